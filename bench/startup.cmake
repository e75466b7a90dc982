# Start-up time and idle memory of the server binary. Included from
# bench/CMakeLists.txt.
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp
                             ${PROJECT_SOURCE_DIR}/tests/integration/child.cpp)
target_include_directories(startup_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/integration)
target_link_libraries(startup_bench PRIVATE tw_common tw_test_support)
target_compile_definitions(startup_bench PRIVATE TIDEWELL_BINARY="$<TARGET_FILE:tidewell>")
add_dependencies(startup_bench tidewell)
