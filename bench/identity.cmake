# Benchmarks of password hashes and tokens (src/auth). Included from bench/CMakeLists.txt.
find_package(benchmark REQUIRED)
foreach(bench auth_password_bench auth_token_bench)
  add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
  target_link_libraries(${bench} PRIVATE tw_auth benchmark::benchmark)
endforeach()
