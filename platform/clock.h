#ifndef VESKAR_PLATFORM_CLOCK_H_
#define VESKAR_PLATFORM_CLOCK_H_

// A source of time that tests can replace. Code that spaces requests, expires
// cache entries or limits rates asks a Clock rather than the std clocks, so its
// tests can move time by hand instead of sleeping.
// Now() is monotonic and is what intervals and expiry are measured with;
// SystemNow() is the wall clock, for time stamps shown or sent elsewhere.
// Implementations are thread-safe.

#include <chrono>

#include "platform/context.h"

namespace veskar::platform {

class Clock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using SystemTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  virtual Time Now() const = 0;
  virtual SystemTime SystemNow() const = 0;
  // Sleeps for `d` whatever happens meanwhile.
  virtual void Sleep(Duration d) = 0;
  // Sleeps for `d` or until `ctx` ends; false when the context ended first.
  virtual bool SleepFor(const Context& ctx, Duration d) = 0;
};

// The process's real clocks. Never destroyed, so usable from any thread at any time.
Clock& RealClock();

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_CLOCK_H_
