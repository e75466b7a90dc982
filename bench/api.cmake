# Benchmarks of request decoding (src/api). Included from bench/CMakeLists.txt.
find_package(benchmark REQUIRED)
add_executable(api_body_bench ${CMAKE_CURRENT_LIST_DIR}/api_body_bench.cpp)
target_link_libraries(api_body_bench PRIVATE tw_api benchmark::benchmark)
