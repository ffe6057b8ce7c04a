add_executable(veskar-bench-brain ${CMAKE_CURRENT_SOURCE_DIR}/brain_bench.cpp)
target_link_libraries(veskar-bench-brain PRIVATE core_brain test_fakes benchmark::benchmark veskar_warnings)
