# Benchmarks of the repositories (src/models). Included from bench/CMakeLists.txt.
find_package(SQLite3 REQUIRED)
foreach(bench models_insert_batch_bench models_job_list_bench)
  add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
  target_link_libraries(${bench} PRIVATE tw_models tw_test_support SQLite::SQLite3)
endforeach()
