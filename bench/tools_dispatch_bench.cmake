# Tool dispatch overhead.
add_executable(tools_dispatch_bench tools_dispatch_bench.cpp)
target_link_libraries(tools_dispatch_bench PRIVATE core_tools benchmark::benchmark benchmark::benchmark_main veskar_warnings)
