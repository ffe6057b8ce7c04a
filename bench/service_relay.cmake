# The chat relay's overhead per event-stream line, and the time to the first byte out.
add_executable(veskar-bench-service-relay ${CMAKE_CURRENT_SOURCE_DIR}/service_relay_bench.cpp)
target_link_libraries(veskar-bench-service-relay PRIVATE native_server benchmark::benchmark
  benchmark::benchmark_main veskar_warnings)
