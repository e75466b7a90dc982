# The HTTP benchmark server (src/api front door); bench/http_bench.sh drives
# it with wrk beside an nginx. Included from bench/CMakeLists.txt.
add_executable(http_bench_server ${CMAKE_CURRENT_LIST_DIR}/http_bench_server.cpp)
target_link_libraries(http_bench_server PRIVATE tw_api)
