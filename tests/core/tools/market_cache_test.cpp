/*
 * Checks the market-price cache against a fake clock, and the ISK amount formatter. Each cache
 * case stores one entry under a type id, moves the clock, then reads it back. An entry holds a
 * text and a price and lasts 300 seconds from its latest store. The formatter cases pin digit
 * grouping, two decimals, rounding, signs and the spellings of the infinities and NaN.
 */
#include "core/tools/market_cache.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/tools/isk_internal.h"
#include "tests/support/fake_clock.h"

namespace veskar::tools {
namespace {

using namespace std::chrono_literals;

TEST(MarketCacheTest, EntryLivesThroughItsLastSecond) {
  struct Case {
    std::chrono::milliseconds after;
    bool found;
  };
  const std::vector<Case> cases = {
      {0ms, true}, {299s, true}, {300s, true}, {300001ms, false}, {301s, false}};
  for (const auto& c : cases) {
    // A new clock and cache for each case keep one case's advance out of the next.
    testing::FakeClock clock;
    MarketCache cache(clock);
    cache.SetMarketPriceCache(34, "Market data", 0);
    clock.Advance(c.after);
    auto hit = cache.GetMarketPriceCached(34);
    EXPECT_EQ(hit.found, c.found) << c.after.count() << " ms";
    EXPECT_EQ(hit.text, c.found ? "Market data" : "");
    EXPECT_EQ(cache.GetMarketPriceCached(35).found, false);
  }
}

TEST(MarketCacheTest, LaterStoreReplacesAndRestartsTheTerm) {
  testing::FakeClock clock;
  MarketCache cache(clock);
  cache.SetMarketPriceCache(44992, "old", 1.5);
  clock.Advance(200s);
  cache.SetMarketPriceCache(44992, "new", 2.5);
  clock.Advance(200s);  // past the first entry's term, inside the second's
  auto hit = cache.GetMarketPriceCached(44992);
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.text, "new");
  EXPECT_EQ(hit.price, 2.5);
  // The clock now stands 301 s after the second store, one second past its term.
  clock.Advance(101s);
  EXPECT_FALSE(cache.GetMarketPriceCached(44992).found);
  cache.SetMarketPriceCache(44992, "fresh", 0);  // an expired entry is overwritten
  EXPECT_EQ(cache.GetMarketPriceCached(44992).text, "fresh");
}

TEST(FmtISKTest, GroupsDigitsAndRoundsHalfToEven) {
  struct Case {
    double amount;
    std::string want;
  };
  // Rounding acts on the double's binary value. A negative that rounds to zero keeps its sign, so
  // -0.001 gives -0.00.
  const std::vector<Case> cases = {
      {100, "100.00"},
      {1000, "1,000.00"},
      {999, "999.00"},
      {0, "0.00"},
      {1234567.891, "1,234,567.89"},
      {-1234.5, "-1,234.50"},
      {-0.5, "-0.50"},
      {-999999.999, "-1,000,000.00"},
      {0.125, "0.12"},  // exactly halfway in binary: to even
      {0.375, "0.38"},
      {2.675, "2.67"},  // just below halfway in binary
      {-0.001, "-0.00"},
      {123456, "123,456.00"},
      {1e15, "1,000,000,000,000,000.00"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FmtISK(c.amount), c.want) << c.amount;
}

}  // namespace
}  // namespace veskar::tools
