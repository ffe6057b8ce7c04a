# Retrieval's context formatting, ranking and title matching.
add_executable(veskar-bench-rag ${CMAKE_CURRENT_SOURCE_DIR}/rag_bench.cpp)
target_link_libraries(veskar-bench-rag PRIVATE core_rag benchmark::benchmark veskar_warnings)
