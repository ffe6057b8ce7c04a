/*
 * Checks the process-wide real clock and the test FakeClock against the Clock interface: Now for
 * monotonic time, SystemNow for wall time, and SleepFor, which returns false when its context is
 * done. FakeClock never really waits. Its Sleep and Advance move both of its times forward, and
 * Sleeps records each requested sleep, including those that did not move time.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/context.h"
#include "tests/support/fake_clock.h"

namespace veskar::platform {
namespace {

using namespace std::chrono_literals;

TEST(RealClockTest, IsOneMonotonicInstance) {
  EXPECT_EQ(&RealClock(), &RealClock());
  const auto a = RealClock().Now();
  const auto b = RealClock().Now();
  EXPECT_LE(a, b);
  // The one-hour bound only checks that SystemNow reads wall time, not how precise it is.
  EXPECT_LT(std::chrono::abs(RealClock().SystemNow() - std::chrono::system_clock::now()), 1h);
}

TEST(RealClockTest, SleepForEndsWithContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_TRUE(RealClock().SleepFor(ctx, 1ms));
  cancel();
  // The context is already cancelled, so the one-hour sleep must return false at once instead of
  // blocking.
  EXPECT_FALSE(RealClock().SleepFor(ctx, 1h));
}

TEST(FakeClockTest, SleepAdvancesAndRecords) {
  testing::FakeClock clock;
  const auto start = clock.Now();
  const auto wall_start = clock.SystemNow();
  clock.Sleep(250ms);
  clock.Advance(1s);  // moves time, is not a sleep
  clock.Sleep(-5ms);  // returns at once, time does not go back
  clock.Sleep(0ms);
  // 250ms slept plus 1s advanced gives 1250ms; the -5ms and 0ms sleeps add nothing.
  EXPECT_EQ(clock.Now() - start, 1250ms);
  EXPECT_EQ(clock.SystemNow() - wall_start, 1250ms);
  EXPECT_EQ(clock.Sleeps(), (std::vector<Clock::Duration>{250ms, -5ms, 0ms}));
}

TEST(FakeClockTest, SleepForOnDoneContextDoesNotSleep) {
  testing::FakeClock clock;
  const auto start = clock.Now();
  EXPECT_TRUE(clock.SleepFor(Context::Background(), 2s));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The refused 3s sleep neither moves time nor appears in Sleeps.
  EXPECT_FALSE(clock.SleepFor(ctx, 3s));
  EXPECT_EQ(clock.Now() - start, 2s);
  EXPECT_EQ(clock.Sleeps(), (std::vector<Clock::Duration>{2s}));
}

TEST(FakeClockTest, StartsFarFromTheEpoch) {
  testing::FakeClock clock;
  EXPECT_GT(clock.Now().time_since_epoch(), 1h);
  EXPECT_GT(clock.SystemNow().time_since_epoch(), 24h * 365);
}

}  // namespace
}  // namespace veskar::platform
