# Benchmark of notifications (src/notify). Included from bench/CMakeLists.txt.
add_executable(notify_bench ${CMAKE_CURRENT_LIST_DIR}/notify_bench.cpp)
target_link_libraries(notify_bench PRIVATE tw_notify tw_syncengine tw_test_support)
