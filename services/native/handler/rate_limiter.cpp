#include "services/native/handler/rate_limiter.h"

namespace veskar::native::handler {

RateLimiter::RateLimiter(int limit, platform::Clock::Duration window,
                         const platform::Clock* clock)
    : limit_(limit), window_(window), clock_(clock) {}

bool RateLimiter::Allow(std::string_view key) {
  std::lock_guard lock(mu_);
  const platform::Clock::Time now = clock_->Now();
  const platform::Clock::Time cutoff = now - window_;
  auto it = hits_.find(key);
  if (it == hits_.end()) it = hits_.emplace(std::string(key), std::deque<platform::Clock::Time>{}).first;
  std::deque<platform::Clock::Time>& times = it->second;
  // Oldest first, so the expired ones are at the front. A time exactly at the cut-off
  // has left the window.
  while (!times.empty() && times.front() <= cutoff) times.pop_front();
  if (static_cast<int>(times.size()) >= limit_) return false;
  times.push_back(now);
  return true;
}

Limiters NewLimiters(const platform::Clock* clock) {
  return {std::make_shared<RateLimiter>(kBugReportLimit, kBugReportWindow, clock),
          std::make_shared<RateLimiter>(kFitDetailLimit, kFitDetailWindow, clock),
          std::make_shared<RateLimiter>(kFitSearchLimit, kFitSearchWindow, clock)};
}

}  // namespace veskar::native::handler
