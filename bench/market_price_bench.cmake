# get_market_price over the fake game API, warm and cold cache, beside the raw request.
add_executable(veskar-bench-market-price ${CMAKE_CURRENT_SOURCE_DIR}/market_price_bench.cpp)
target_link_libraries(veskar-bench-market-price PRIVATE core_tools test_fakes test_support benchmark::benchmark veskar_warnings)
