#include "core/brain/reply_stamps.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/random.h"

namespace veskar::brain {

std::string NewChatID() {
  if (auto hex = platform::RandomHex(16)) return "chatcmpl-" + *hex;
  // With no random source at all, an id still has to be unique; it never has to be
  // secret, since it only names the reply. The clock and a counter make it so.
  static std::atomic<std::uint64_t> counter{0};
  const auto now =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  char digits[33];
  std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(now),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  return std::string("chatcmpl-") + digits;
}

std::int64_t TimeNowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace veskar::brain
