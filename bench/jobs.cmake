# Benchmarks of the job endpoints and live event streams (src/api). Included
# from bench/CMakeLists.txt.
add_executable(jobs_line_writer ${CMAKE_CURRENT_LIST_DIR}/jobs_line_writer.cpp)
foreach(bench jobs_stream_bench jobs_list_bench)
  add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
  target_link_libraries(${bench} PRIVATE tw_api tw_test_support)
endforeach()
add_dependencies(jobs_stream_bench jobs_line_writer)
target_compile_definitions(jobs_stream_bench PRIVATE
  LINE_WRITER="$<TARGET_FILE:jobs_line_writer>")
