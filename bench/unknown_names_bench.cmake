# Whole and streamed answers whose fits hold many names the static data does not know,
# through the guard pipeline, beside the validator alone and a legal fit's answer (needs the
# imported data).
add_executable(veskar-bench-unknown-names ${CMAKE_CURRENT_SOURCE_DIR}/unknown_names_bench.cpp)
target_link_libraries(veskar-bench-unknown-names PRIVATE core_brain_guards core_tools core_config benchmark::benchmark veskar_warnings)
