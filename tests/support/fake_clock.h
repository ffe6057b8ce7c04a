#ifndef VESKAR_TESTS_SUPPORT_FAKE_CLOCK_H_
#define VESKAR_TESTS_SUPPORT_FAKE_CLOCK_H_

// A Clock that moves only when told to. Sleep advances it by the slept time at
// once and records the duration, so a test can check spacing and back-off
// exactly, with no real waiting. SleepFor on a context that has already ended
// returns false without sleeping. Thread-safe.

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/context.h"

namespace veskar::testing {

class FakeClock final : public platform::Clock {
 public:
  // Starts far from the epoch, so "a zero time point" never reads as "just now".
  FakeClock()
      : now_(Time() + std::chrono::hours(1000)),
        system_now_(SystemTime() + std::chrono::hours(24 * 365 * 50)) {}

  Time Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  SystemTime SystemNow() const override {
    std::lock_guard lock(mu_);
    return system_now_;
  }
  void Sleep(Duration d) override {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    AdvanceLocked(d);
  }
  bool SleepFor(const platform::Context& ctx, Duration d) override {
    if (ctx.Done()) return false;
    Sleep(d);
    return true;
  }

  // Moves both clocks forward without recording a sleep.
  void Advance(Duration d) {
    std::lock_guard lock(mu_);
    AdvanceLocked(d);
  }
  void SetSystemNow(SystemTime t) {
    std::lock_guard lock(mu_);
    system_now_ = t;
  }
  std::vector<Duration> Sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  void AdvanceLocked(Duration d) {
    if (d <= Duration::zero()) return;  // a negative sleep returns at once, like the real one
    now_ += d;
    system_now_ += std::chrono::duration_cast<SystemTime::duration>(d);
  }

  mutable std::mutex mu_;
  Time now_;
  SystemTime system_now_;
  std::vector<Duration> sleeps_;
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_SUPPORT_FAKE_CLOCK_H_
