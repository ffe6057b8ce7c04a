# The guard pipeline on a four-fit answer beside the validator alone (needs the imported data).
add_executable(veskar-bench-guard-pipeline ${CMAKE_CURRENT_SOURCE_DIR}/guard_pipeline_bench.cpp)
target_link_libraries(veskar-bench-guard-pipeline PRIVATE core_brain_guards core_tools core_config benchmark::benchmark veskar_warnings)
