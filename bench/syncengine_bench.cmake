# Benchmarks of the sync engine (src/syncengine). Included from bench/CMakeLists.txt.
add_executable(syncengine_copy_bench ${CMAKE_CURRENT_LIST_DIR}/syncengine_copy_bench.cpp)
target_link_libraries(syncengine_copy_bench PRIVATE tw_syncengine tw_test_support)

add_executable(syncengine_line_writer ${CMAKE_CURRENT_LIST_DIR}/syncengine_line_writer.cpp)
add_executable(syncengine_output_bench ${CMAKE_CURRENT_LIST_DIR}/syncengine_output_bench.cpp)
target_link_libraries(syncengine_output_bench PRIVATE tw_syncengine tw_test_support)
add_dependencies(syncengine_output_bench syncengine_line_writer)

add_executable(syncengine_guard_bench ${CMAKE_CURRENT_LIST_DIR}/syncengine_guard_bench.cpp)
target_link_libraries(syncengine_guard_bench PRIVATE tw_syncengine tw_test_support)
