# The battle breakdown (aggregation and formatting) beside a plain pass over the same killmails.
add_executable(veskar-bench-battle-breakdown ${CMAKE_CURRENT_SOURCE_DIR}/battle_breakdown_bench.cpp)
target_link_libraries(veskar-bench-battle-breakdown PRIVATE core_tools benchmark::benchmark
  benchmark::benchmark_main veskar_warnings)
