#include "platform/clock.h"

#include <new>
#include <thread>

namespace veskar::platform {

namespace {

class SystemClocks final : public Clock {
 public:
  Time Now() const override { return std::chrono::steady_clock::now(); }
  SystemTime SystemNow() const override { return std::chrono::system_clock::now(); }
  void Sleep(Duration d) override { std::this_thread::sleep_for(d); }
  bool SleepFor(const Context& ctx, Duration d) override { return platform::SleepFor(ctx, d); }
};

}  // namespace

Clock& RealClock() {
  // Built in place and never destroyed: threads still running at exit may ask
  // for the time after static destructors have run.
  alignas(SystemClocks) static unsigned char storage[sizeof(SystemClocks)];
  static Clock* const instance = new (storage) SystemClocks();
  return *instance;
}

}  // namespace veskar::platform
