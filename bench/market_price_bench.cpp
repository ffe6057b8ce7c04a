// A get_market_price answer over the loopback fake game API: with the answer cached,
// and with the cache expired so that the page is fetched, decoded and priced again,
// beside the raw request for the same page (no throttle, no decode). The throttle runs
// on a fake clock, so its 250 ms spacing costs no real time; what is left of the cold
// answer over the raw request is the tool's own work.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/tools/client.h"
#include "core/tools/esi.h"
#include "core/tools/handlers.h"
#include "platform/context.h"
#include "platform/http_client.h"
#include "tests/fakes/fake_esi.h"
#include "tests/support/fake_clock.h"

namespace veskar::tools {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kTritanium = 34;

// One market page the size of a busy type's: `orders` orders, half of them buys.
struct Market {
  explicit Market(int orders) {
    std::vector<testing::EsiOrderFixture> book;
    for (int i = 0; i < orders; ++i) book.push_back({4.0 + i * 0.001, i % 2 == 0});
    esi.SetOrders(kTritanium, std::move(book));
    ClientOptions o;
    o.endpoints.esi = esi.Address();
    o.clock = &clock;
    client = std::make_unique<Client>(std::move(o));
  }
  testing::FakeEsi esi;
  testing::FakeClock clock;
  std::unique_ptr<Client> client;
};

void BM_RawOrdersRequest(benchmark::State& state) {
  Market m(static_cast<int>(state.range(0)));
  platform::HttpClient http;
  platform::HttpRequest request;
  request.url = m.client->endpoints().esi +
                "/latest/markets/10000002/orders/"
                "?datasource=tranquility&order_type=all&page=1&type_id=34";
  const auto ctx = platform::Context::Background();
  for (auto _ : state) {
    auto response = http.Do(ctx, request);
    if (!response || response->status != 200) state.SkipWithError("raw request failed");
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_RawOrdersRequest)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_MarketPriceCold(benchmark::State& state) {
  Market m(static_cast<int>(state.range(0)));
  const auto ctx = platform::Context::Background();
  for (auto _ : state) {
    m.clock.Advance(301s);  // past the cache term: every answer is fetched
    auto answer = GetMarketPrice(ctx, *m.client, nullptr, kTritanium);
    if (!answer || answer->rfind("Market data", 0) != 0) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_MarketPriceCold)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_MarketPriceWarm(benchmark::State& state) {
  Market m(static_cast<int>(state.range(0)));
  const auto ctx = platform::Context::Background();
  if (!GetMarketPrice(ctx, *m.client, nullptr, kTritanium)) state.SkipWithError("no answer");
  const std::size_t requests = m.esi.RequestCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetMarketPrice(ctx, *m.client, nullptr, kTritanium));
  }
  if (m.esi.RequestCount() != requests) state.SkipWithError("a warm answer sent a request");
}
BENCHMARK(BM_MarketPriceWarm)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veskar::tools

BENCHMARK_MAIN();
