# The appraisal key's scrub over 1 MiB beside a plain find of the raw key in the same body.
add_executable(veskar-bench-appraisal-key ${CMAKE_CURRENT_SOURCE_DIR}/appraisal_key_bench.cpp)
target_link_libraries(veskar-bench-appraisal-key PRIVATE core_tools benchmark::benchmark veskar_warnings)
