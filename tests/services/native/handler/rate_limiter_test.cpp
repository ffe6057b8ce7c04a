// The sliding window of the rate limiter on a hand-moved clock.

#include "services/native/handler/rate_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"

namespace veskar::native::handler {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One call to Allow: `at` is the offset from the clock's starting instant, `key` is the key the
// call counts under, and `want` is the answer Allow must give.
struct Step {
  milliseconds at;  // since the start
  const char* key;
  bool want;
};

// One scenario. A fresh limiter of `limit` calls per `window` runs through `steps` in order, so
// each step's answer depends on the calls that earlier steps had allowed.
struct Case {
  const char* name;
  int limit;
  milliseconds window;
  std::vector<Step> steps;
};

// Trace of the sliding case, with limit 2 and a 60 s window: 0 s and 30 s are allowed. At 59 s
// both are still inside, so the call is refused. At 60 s the 0 s entry is exactly a window old and
// no longer counts, so 60 s is allowed. At 89 s the 30 s and 60 s entries are inside, so it is
// refused. At 90 s the 30 s entry leaves.
TEST(RateLimiter, AllowsLimitPerWindowPerKey) {
  const Case cases[] = {
      {"five pass, the sixth is refused",
       5,
       seconds(3600),
       {{milliseconds(0), "a", true},
        {milliseconds(1), "a", true},
        {milliseconds(2), "a", true},
        {milliseconds(3), "a", true},
        {milliseconds(4), "a", true},
        {milliseconds(5), "a", false},
        {seconds(3599), "a", false}}},
      {"a time exactly at the cut-off has left the window",
       1,
       seconds(10),
       {{seconds(0), "a", true},
        {seconds(10) - milliseconds(1), "a", false},
        {seconds(10), "a", true}}},
      {"a refused request is not recorded",
       2,
       seconds(10),
       {{seconds(0), "a", true},
        {seconds(1), "a", true},
        {seconds(5), "a", false},
        // Only the request at 1 s is left; had 5 s been kept this would be refused.
        {seconds(10), "a", true},
        {seconds(10), "a", false},
        {seconds(11), "a", true}}},
      {"keys count apart",
       1,
       seconds(60),
       {{seconds(0), "192.0.2.1", true},
        {seconds(0), "192.0.2.2", true},
        {seconds(1), "192.0.2.1", false},
        {seconds(1), "", true},
        {seconds(2), "", false}}},
      {"the window keeps sliding",
       2,
       seconds(60),
       {{seconds(0), "a", true},
        {seconds(30), "a", true},
        {seconds(59), "a", false},
        {seconds(60), "a", true},
        {seconds(89), "a", false},
        {seconds(90), "a", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own clock and limiter, so no recorded call carries over from another
    // case.
    testing::FakeClock clock;
    const auto start = clock.Now();
    RateLimiter limiter(c.limit, c.window, &clock);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // Advance takes a duration, not a time: the target minus now. The steps are listed in
      // non-decreasing time, so the duration is never negative. For two steps at the same instant
      // it is zero.
      clock.Advance(start + s.at - clock.Now());
      EXPECT_EQ(limiter.Allow(s.key), s.want) << "step " << i;
    }
  }
}

// Each limiter from NewLimiters is driven as follows: `limit` calls at one instant pass, and the
// next is refused. One millisecond short of a window later it is still refused, and at exactly a
// window it passes.
TEST(RateLimiter, TheServiceLimitsAreFiveAnHourAndSixtyAndOneTwentyAMinute) {
  testing::FakeClock clock;
  Limiters limits = NewLimiters(&clock);
  struct Case {
    RateLimiter* limiter;
    int limit;
    seconds window;
  };
  const Case cases[] = {{limits.BugReport.get(), 5, seconds(3600)},
                        {limits.FitDetail.get(), 60, seconds(60)},
                        {limits.FitSearch.get(), 120, seconds(60)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // The start is taken again for each case because the earlier cases have already moved the
    // shared clock.
    const auto start = clock.Now();
    for (int i = 0; i < c.limit; ++i) EXPECT_TRUE(c.limiter->Allow("k"));
    EXPECT_FALSE(c.limiter->Allow("k"));
    // The clock stays still during the loop, so every recorded call sits at `start`. At window
    // minus 1 ms they are all still inside.
    clock.Advance(start + c.window - milliseconds(1) - clock.Now());
    EXPECT_FALSE(c.limiter->Allow("k"));
    // Now every entry at `start` is exactly a window old and has left, so one more call fits.
    clock.Advance(milliseconds(1));
    EXPECT_TRUE(c.limiter->Allow("k"));
  }
}

}  // namespace
}  // namespace veskar::native::handler
