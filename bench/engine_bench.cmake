# The system prompt build and the engine's own overhead per run.
add_executable(veskar-bench-engine ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp)
target_link_libraries(veskar-bench-engine PRIVATE core_brain benchmark::benchmark
  benchmark::benchmark_main veskar_warnings)
