# get_jumps_between through dispatch beside the route search alone (needs the imported data).
add_executable(veskar-bench-route-tools ${CMAKE_CURRENT_SOURCE_DIR}/route_tools_bench.cpp)
target_link_libraries(veskar-bench-route-tools PRIVATE core_tools core_config benchmark::benchmark veskar_warnings)
