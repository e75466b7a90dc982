# Benchmarks of the cron search (src/scheduler). Included from bench/CMakeLists.txt.
find_package(benchmark REQUIRED)
add_executable(scheduler_cron_bench ${CMAKE_CURRENT_LIST_DIR}/scheduler_cron.cpp)
target_include_directories(scheduler_cron_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(scheduler_cron_bench PRIVATE tw_scheduler benchmark::benchmark)
