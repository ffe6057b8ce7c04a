#ifndef VESKAR_SERVICES_NATIVE_HANDLER_RATE_LIMITER_H_
#define VESKAR_SERVICES_NATIVE_HANDLER_RATE_LIMITER_H_

// A sliding-window rate limit per key: at most `limit` accepted requests in any span of
// `window`. Only accepted requests are recorded, so a client that keeps being refused
// gets through again once its oldest accepted request leaves the window. Keys are the
// client address without its port (the client-address middleware drops it), so a client
// cannot count as many by opening new connections. Keys are never removed; a key's list
// is pruned whenever that key is asked about.
// Thread-safe: one lock, held only for one allow.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace veskar::native::handler {

class RateLimiter {
 public:
  // `clock` is not owned and outlives the limiter.
  RateLimiter(int limit, platform::Clock::Duration window,
              const platform::Clock* clock = &platform::RealClock());

  // Whether a request for `key` may pass now; records it when it may.
  bool Allow(std::string_view key);

 private:
  std::mutex mu_;
  const int limit_;
  const platform::Clock::Duration window_;
  std::map<std::string, std::deque<platform::Clock::Time>, std::less<>> hits_;
  const platform::Clock* clock_;
};

// The three limits of the service.
inline constexpr int kBugReportLimit = 5;
inline constexpr std::chrono::hours kBugReportWindow{1};
inline constexpr int kFitDetailLimit = 60;
inline constexpr std::chrono::seconds kFitDetailWindow{60};
inline constexpr int kFitSearchLimit = 120;
inline constexpr std::chrono::seconds kFitSearchWindow{60};

struct Limiters {
  std::shared_ptr<RateLimiter> BugReport;
  std::shared_ptr<RateLimiter> FitDetail;
  std::shared_ptr<RateLimiter> FitSearch;
};

// Fresh, empty limiters with the limits above, on `clock`.
Limiters NewLimiters(const platform::Clock* clock = &platform::RealClock());

}  // namespace veskar::native::handler

#endif  // VESKAR_SERVICES_NATIVE_HANDLER_RATE_LIMITER_H_
