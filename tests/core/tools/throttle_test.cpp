/*
 * Tests the per-service throttle. DomainFor maps a URL to one of six service keys by finding a
 * configured endpoint inside it, and Acquire hands out a Permit that holds one of that domain's
 * slots until it is released. The expected slot counts and spacings come from kServiceLimits.
 * Loopback endpoints, fake or gated clocks, and polling through Eventually on Waiting or on a
 * clock's pause count put threads in order without timing guesses. Cancelled and expired contexts
 * must end both slot waits and spacing pauses without leaking a slot, and no domain may hold back
 * another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tools/client.h"
#include "tests/core/tools/service_limits.h"
#include "tests/core/tools/waits.h"
#include "tests/support/fake_clock.h"

namespace veskar::tools {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using platform::ErrorKind;

// Distinct loopback ports stand for the six services.
Endpoints LoopbackEndpoints() {
  Endpoints e;
  e.esi = "http://127.0.0.1:4001";
  e.zkill = "http://127.0.0.1:4002";
  e.janice = "http://127.0.0.1:4003";
  e.frankfurter = "http://127.0.0.1:4004";
  e.warbeacon = "http://127.0.0.1:4005";
  e.evetools = "http://127.0.0.1:4006";
  return e;
}

std::string URLOf(const Endpoints& e, std::string_view key) {
  // The path after the address shows that trailing text does not change the domain.
  return e.AddressOf(key) + "/some/path/";
}

TEST(DomainForTest, MatchesEachEndpointsHostAndPort) {
  struct Case {
    std::string url;
    std::string want;
  };
  // A default Endpoints holds the public service addresses, as the first table's cases show.
  Endpoints real;
  Endpoints loop = LoopbackEndpoints();
  const std::vector<std::pair<Endpoints, std::vector<Case>>> tables = {
      {real,
       {
           {"https://esi.evetech.net/latest/universe/types/34/", "esi"},
           {"https://zkillboard.com/api/related/30002187/202401151900/", "zkill"},
           {"https://janice.e-351.com/api/rest/v1/appraisal", "janice"},
           {"https://api.frankfurter.app/latest?from=USD&to=EUR", "frankfurter"},
           {"https://warbeacon.net/api/br/report/x", "warbeacon"},
           {"https://br.evetools.org/newapi/br/composition/x", "evetools"},
           {"https://evetools.org/br/x", ""},  // only the battle-report sub-domain
           {"http://127.0.0.1:4001/latest/", ""},
           // The rule is a substring test over the whole text.
           {"https://example.com/?next=https://zkillboard.com/", "zkill"},
           // Table order decides when two hosts occur.
           {"https://zkillboard.com/?u=esi.evetech.net", "esi"},
       }},
      {loop,
       {
           {"http://127.0.0.1:4001/latest/universe/types/34/", "esi"},
           {"http://127.0.0.1:4002/api/", "zkill"},
           {"http://127.0.0.1:4006", "evetools"},
           {"http://127.0.0.1:40011/latest/", ""},  // a longer port is another host
           {"http://127.0.0.1:4007/", ""},
           {"https://esi.evetech.net/latest/", ""},
       }},
  };
  // Both the free DomainFor and the throttle's own method are checked against each table, so the
  // two must agree.
  for (const auto& [endpoints, cases] : tables) {
    Throttle throttle(endpoints);
    for (const auto& c : cases) {
      EXPECT_EQ(DomainFor(endpoints, c.url), c.want) << c.url;
      EXPECT_EQ(throttle.DomainFor(c.url), c.want) << c.url;
    }
  }
}

// A URL outside every domain gets a permit at once, holding no slot, even on a cancelled context.
// Ten such permits are held together and none of them blocks.
TEST(ThrottleTest, UnthrottledURLNeitherWaitsNorReadsTheContext) {
  Throttle throttle(LoopbackEndpoints());
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  cancel();
  std::vector<Permit> held;
  for (int i = 0; i < 10; ++i) {
    auto permit = throttle.Acquire(ctx, "http://127.0.0.1:9999/x");
    ASSERT_TRUE(permit.ok());
    EXPECT_FALSE(permit->holds_slot());
    held.push_back(std::move(*permit));
  }
}

// For a throttled domain, the context is checked before a slot is taken. A cancelled caller
// therefore fails with kCanceled even when every slot is free.
TEST(ThrottleTest, EndedContextFailsEvenWithFreeSlots) {
  auto endpoints = LoopbackEndpoints();
  Throttle throttle(endpoints);
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  cancel();
  for (const auto& row : kServiceLimits) {
    auto permit = throttle.Acquire(ctx, URLOf(endpoints, row.key));
    ASSERT_FALSE(permit.ok()) << row.key;
    EXPECT_TRUE(permit.error().Is(ErrorKind::kCanceled)) << row.key;
    EXPECT_EQ(permit.error().message(), "context canceled");
  }
}

// The throttle has a domain for each service, and no other.
TEST(ThrottleTest, EveryServiceHasItsDomain) {
  // Keys are compared position by position, so the throttle's table must also keep kServiceLimits'
  // order.
  ASSERT_EQ(kDomainLimits.size(), kServiceLimits.size());
  for (std::size_t i = 0; i < kServiceLimits.size(); ++i) {
    EXPECT_EQ(kDomainLimits[i].key, kServiceLimits[i].key);
  }
}

TEST(ThrottleTest, EachDomainHoldsItsLimitAndTheNextWaitsForARelease) {
  auto endpoints = LoopbackEndpoints();
  testing::FakeClock clock;
  Throttle throttle(endpoints, clock);
  for (const auto& row : kServiceLimits) {
    SCOPED_TRACE(std::string(row.key));
    std::string url = URLOf(endpoints, row.key);
    std::vector<Permit> held;
    // Fewer slots than the service allows would leave one of these waiting: the short
    // context turns that into a failure rather than a hung test.
    auto [fill, cancel] = platform::WithTimeout(Context::Background(), 5s);
    for (std::int64_t i = 0; i < row.slots; ++i) {
      auto permit = throttle.Acquire(fill, url);
      ASSERT_TRUE(permit.ok()) << "slot " << i << " of " << row.slots;
      held.push_back(std::move(*permit));
    }
    // released is set before the Release call. If the waiter still read it as false, it was
    // granted while every slot was held.
    std::atomic<bool> released{false};
    std::atomic<bool> granted_before_release{false};
    std::thread next([&] {
      auto permit = throttle.Acquire(Guard(), url);
      EXPECT_TRUE(permit.ok());
      granted_before_release = !released.load();
    });
    // A waiting count of one proves the thread is parked on the full domain before a slot is
    // freed. Without this check, the release could come first and the test would pass however the
    // throttle behaved.
    ASSERT_TRUE(Eventually([&] { return throttle.Waiting(row.key) == 1; }));
    released = true;
    held.back().Release();
    next.join();
    EXPECT_FALSE(granted_before_release);
  }
}

// zkill has one slot, so the second caller must wait. Cancelling that caller must return the
// context error and remove it from the waiting count. The final Acquire after Release checks that
// no slot was lost along the way.
TEST(ThrottleTest, CancelledWaiterGetsTheContextErrorAndLeaksNoSlot) {
  auto endpoints = LoopbackEndpoints();
  testing::FakeClock clock;
  Throttle throttle(endpoints, clock);
  std::string url = URLOf(endpoints, "zkill");
  auto first = throttle.Acquire(Guard(), url);
  ASSERT_TRUE(first.ok());

  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  auto waiter = std::async(std::launch::async, [&, c = ctx] { return throttle.Acquire(c, url); });
  ASSERT_TRUE(Eventually([&] { return throttle.Waiting("zkill") == 1; }));
  cancel();
  auto result = waiter.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(result.error().message(), "context canceled");
  EXPECT_EQ(throttle.Waiting("zkill"), 0u);

  first->Release();
  auto third = throttle.Acquire(Guard(), url);
  EXPECT_TRUE(third.ok()) << third.error().message();
}

// A clock whose pauses last until the caller's context ends.
class EndlessClock final : public platform::Clock {
 public:
  // Time never moves, so after one zkill start each later start owes the full spacing and has to
  // pause.
  Time Now() const override { return Time() + std::chrono::hours(1); }
  SystemTime SystemNow() const override { return SystemTime(); }
  // Sleep takes no context, so a caller could not leave such a pause; the test fails if the
  // throttle uses it.
  void Sleep(Duration) override { ADD_FAILURE() << "a pause that ignores the caller"; }
  // The counter shows the test when a caller is inside the pause. The pause lasts until ctx ends,
  // and false is always returned, as for a pause cut short.
  bool SleepFor(const Context& ctx, Duration) override {
    ++pausing_;
    platform::SleepFor(ctx, std::chrono::hours(1));
    --pausing_;
    return false;
  }
  int Pausing() const { return pausing_; }

 private:
  std::atomic<int> pausing_ = 0;
};

// A caller that goes during its spacing pause sends nothing: it stops waiting, gets its
// context's error and gives its slot back.
TEST(ThrottleTest, ACallerThatGoesStopsItsSpacingPause) {
  auto endpoints = LoopbackEndpoints();
  EndlessClock clock;
  Throttle throttle(endpoints, clock);
  std::string url = URLOf(endpoints, "zkill");
  // The permit is a temporary, so its slot goes back at once; this start only sets the spacing
  // that the next caller must pause for.
  ASSERT_TRUE(throttle.Acquire(Guard(), url).ok());

  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  auto pausing = std::async(std::launch::async, [&, c = ctx] { return throttle.Acquire(c, url); });
  ASSERT_TRUE(Eventually([&] { return clock.Pausing() == 1; }));
  cancel();
  auto result = pausing.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(ErrorKind::kCanceled));
  // zkill's one slot is free again: the next caller gets it and pauses in turn.
  auto [next, leave] = platform::WithCancel(Context::Background());
  // Had the cancelled caller kept its slot, this caller would wait for the slot instead, and
  // Pausing would stay at zero.
  auto after = std::async(std::launch::async, [&, c = next] { return throttle.Acquire(c, url); });
  EXPECT_TRUE(Eventually([&] { return clock.Pausing() == 1; }));
  leave();
  // Ending the second pause the same way leaves no thread blocked once the test ends.
  EXPECT_FALSE(after.get().ok());
}

// frankfurter has one slot and no spacing, so the second caller waits only for the slot. Its 20 ms
// deadline passes on the real clock.
TEST(ThrottleTest, WaiterPastItsDeadlineGetsDeadlineExceeded) {
  auto endpoints = LoopbackEndpoints();
  Throttle throttle(endpoints);
  std::string url = URLOf(endpoints, "frankfurter");
  auto held = throttle.Acquire(Guard(), url);
  ASSERT_TRUE(held.ok());
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 20ms);
  auto result = throttle.Acquire(ctx, url);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(ErrorKind::kDeadlineExceeded));
  held->Release();
  EXPECT_TRUE(throttle.Acquire(Guard(), url).ok());
}

TEST(ThrottleTest, ReleaseIsIdempotentAndMovesWithThePermit) {
  auto endpoints = LoopbackEndpoints();
  testing::FakeClock clock;
  Throttle throttle(endpoints, clock);
  std::string url = URLOf(endpoints, "zkill");
  {
    auto permit = throttle.Acquire(Guard(), url);
    ASSERT_TRUE(permit.ok());
    // The moved-to permit now holds the slot, and the moved-from one holds nothing.
    Permit moved = std::move(*permit);
    moved.Release();
    moved.Release();
  }  // the moved-from permit gives nothing back again
  // A second give-back would have failed the semaphore; the one slot is free again.
  auto again = throttle.Acquire(Guard(), url);
  EXPECT_TRUE(again.ok());
}

// Worked with esi's 250 ms: the second start comes at the same instant and pauses 250 ms. Fifty ms
// later the third start owes 200 ms more. After a further 500 ms the fourth owes nothing. A zero
// spacing pauses no caller at all.
TEST(ThrottleTest, StartsOfOneDomainAreSpacedByItsInterval) {
  auto endpoints = LoopbackEndpoints();
  for (const auto& row : kServiceLimits) {
    SCOPED_TRACE(std::string(row.key));
    testing::FakeClock clock;
    Throttle throttle(endpoints, clock);
    std::string url = URLOf(endpoints, row.key);
    const platform::Clock::Duration interval = row.spacing;

    ASSERT_TRUE(throttle.Acquire(Guard(), url).ok());
    EXPECT_TRUE(clock.Sleeps().empty()) << "the first start does not wait";

    ASSERT_TRUE(throttle.Acquire(Guard(), url).ok());
    clock.Advance(interval / 5);
    ASSERT_TRUE(throttle.Acquire(Guard(), url).ok());
    clock.Advance(interval * 2);
    ASSERT_TRUE(throttle.Acquire(Guard(), url).ok());

    std::vector<platform::Clock::Duration> want;
    if (interval > 0ms) want = {interval, interval - interval / 5};
    EXPECT_EQ(clock.Sleeps(), want);
  }
}

// esi's four slots let all four threads in at once, so whatever they wait for is spacing alone.
TEST(ThrottleTest, ConcurrentStartsAreSpacedOneAfterAnother) {
  auto endpoints = LoopbackEndpoints();
  testing::FakeClock clock;
  Throttle throttle(endpoints, clock);
  std::string url = URLOf(endpoints, "esi");
  std::vector<std::thread> threads;
  // The vector is sized before the threads start, so each thread fills only its own element.
  std::vector<Permit> permits(4);
  for (auto& slot : permits) {
    threads.emplace_back([&] {
      auto permit = throttle.Acquire(Guard(), url);
      ASSERT_TRUE(permit.ok());
      slot = std::move(*permit);
    });
  }
  for (auto& t : threads) t.join();
  // The clock moves only by the pauses, so each start after the first waited the whole
  // interval: the starts are 250 ms apart.
  EXPECT_EQ(clock.Sleeps(), std::vector<platform::Clock::Duration>(3, LimitOf("esi").spacing));
}

// A clock whose pauses last until the test opens them.
class GatedClock final : public platform::Clock {
 public:
  Time Now() const override { return Time() + std::chrono::hours(1); }
  SystemTime SystemNow() const override { return SystemTime(); }
  // This counts the sleeper, wakes the test's check, and blocks until Open; after that, every
  // Sleep returns at once.
  void Sleep(Duration) override {
    std::unique_lock lock(mu_);
    ++sleeping_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    --sleeping_;
  }
  // The context is ignored, so a caller in its spacing pause stays there until Open.
  bool SleepFor(const Context&, Duration d) override {
    Sleep(d);
    return true;
  }
  int Sleeping() {
    std::lock_guard lock(mu_);
    return sleeping_;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int sleeping_ = 0;
  bool open_ = false;
};

// janice's second start is held in its spacing pause, and zkill's second caller waits for its one
// slot. With both stuck, each remaining domain's first start must still finish, which shows that
// pauses and slot waits are kept per domain.
TEST(ThrottleTest, OneDomainsPauseOrFullSlotsNeverHoldBackAnother) {
  auto endpoints = LoopbackEndpoints();
  GatedClock clock;
  Throttle throttle(endpoints, clock);
  const std::string zkill = URLOf(endpoints, "zkill");

  // janice: a start is stuck in its spacing pause; zkill: its one slot is taken and
  // the next caller waits for it...
  auto first = throttle.Acquire(Guard(), URLOf(endpoints, "janice"));
  ASSERT_TRUE(first.ok());
  first->Release();
  // The clock never moves, so this start owes janice's spacing and parks in Sleep until the gate
  // opens.
  auto pausing = std::async(std::launch::async, [&] {
    auto p = throttle.Acquire(Guard(), URLOf(endpoints, "janice"));
    return p.ok();
  });
  ASSERT_TRUE(Eventually([&] { return clock.Sleeping() == 1; }));
  auto zkill_held = throttle.Acquire(Guard(), zkill);
  ASSERT_TRUE(zkill_held.ok());
  auto zkill_waiting = std::async(std::launch::async, [&] {
    auto p = throttle.Acquire(Guard(), zkill);
    return p.ok();
  });
  ASSERT_TRUE(Eventually([&] { return throttle.Waiting("zkill") == 1; }));

  // ...while every other domain's first start goes straight through.
  for (std::string_view key : {"esi", "frankfurter", "warbeacon", "evetools"}) {
    auto other = std::async(std::launch::async,
                            [&] { return throttle.Acquire(Guard(), URLOf(endpoints, key)).ok(); });
    // While the gate is shut, a domain that waited on another would never finish; the 30 s bound
    // turns that into a failure.
    ASSERT_EQ(other.wait_for(30s), std::future_status::ready) << key << " waited on another domain";
    EXPECT_TRUE(other.get()) << key;
  }

  // Opening the gate and freeing zkill's slot let both stuck callers finish before the test ends.
  clock.Open();
  zkill_held->Release();
  EXPECT_TRUE(pausing.get());
  EXPECT_TRUE(zkill_waiting.get());
}

}  // namespace
}  // namespace veskar::tools
