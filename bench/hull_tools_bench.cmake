# get_hull_facts through dispatch beside the hull-facts record (needs the imported data).
add_executable(veskar-bench-hull-tools ${CMAKE_CURRENT_SOURCE_DIR}/hull_tools_bench.cpp)
target_link_libraries(veskar-bench-hull-tools PRIVATE core_tools core_config benchmark::benchmark veskar_warnings)
