# tidewell_module(NAME SOURCES ... DEPS ...)
# One static library per source folder, target tw_<NAME>, with src/ on the
# include path so headers are included as "folder/header.h".
function(tidewell_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tw_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tw_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tidewell_unit_test(NAME SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest executable per test folder, registered with CTest. Every
# test of the program carries the LABELS: "concurrency" marks the programs
# whose suites run threads against each other, which the ThreadSanitizer
# stage selects (ctest -L concurrency), so a new suite there is never left
# out.
function(tidewell_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(properties ENVIRONMENT "TIDEWELL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# tidewell_embed_dir(OUTPUT_VAR DIR FUNCTION DEPENDS ...)
# Generates a source file embedding every file below DIR, exposed as
# `tidewell::EmbeddedFiles FUNCTION()`. Regenerated when DEPENDS change.
function(tidewell_embed_dir out_var dir function)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  string(MAKE_C_IDENTIFIER "${function}" sym)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${sym}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUTPUT=${output} -DFUNCTION=${function}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedDir.cmake
    DEPENDS ${ARG_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/EmbedDir.cmake
    COMMENT "Embedding ${dir}")
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS "${ARG_DEPENDS}")
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
