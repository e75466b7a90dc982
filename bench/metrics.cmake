# Benchmark of the metrics textfile (src/metrics). Included from bench/CMakeLists.txt.
add_executable(metrics_textfile_bench ${CMAKE_CURRENT_LIST_DIR}/metrics_textfile_bench.cpp)
target_link_libraries(metrics_textfile_bench PRIVATE tw_metrics tw_test_support benchmark::benchmark)
