#ifndef VESKAR_TESTS_CORE_TOOLS_WAITS_H_
#define VESKAR_TESTS_CORE_TOOLS_WAITS_H_

// Bounded waits for the client tests, which watch requests move between threads.

#include <chrono>
#include <functional>
#include <thread>

#include "platform/context.h"

namespace veskar::tools {

// True once `condition` holds; false when it has not after about 30 seconds, so a lost
// wake-up fails its test instead of hanging the run.
inline bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 30000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A context that ends long after any correct test has finished: a leaked slot shows as
// a failed Acquire instead of a hung test.
inline platform::Context Guard() {
  static auto guard =
      platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(60));
  return guard.first;
}

}  // namespace veskar::tools

#endif  // VESKAR_TESTS_CORE_TOOLS_WAITS_H_
