# A whole answer whose Tengu writes a huge subsystem count, through the guard pipeline, beside
# the validator alone and the legal Tengu's answer (needs the imported data).
add_executable(veskar-bench-fit-repair ${CMAKE_CURRENT_SOURCE_DIR}/fit_repair_bench.cpp)
target_link_libraries(veskar-bench-fit-repair PRIVATE core_brain_guards core_tools core_config benchmark::benchmark veskar_warnings)
