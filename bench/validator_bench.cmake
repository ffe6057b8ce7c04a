# The fitting validator on a 20-module fit beside the raw lookups it needs (needs the imported data).
add_executable(veskar-bench-validator ${CMAKE_CURRENT_SOURCE_DIR}/validator_bench.cpp)
target_link_libraries(veskar-bench-validator PRIVATE core_tools core_config SQLite::SQLite3 benchmark::benchmark veskar_warnings)
