#ifndef VESKAR_TESTS_CORE_TOOLS_SERVICE_LIMITS_H_
#define VESKAR_TESTS_CORE_TOOLS_SERVICE_LIMITS_H_

// The limits each outside service sets for the whole process, written here as figures
// and not read from the throttle's own table, so that a changed figure there fails the
// throttle and client tests. A shorter spacing gets the player's address rate-limited by
// the service; more slots, likewise.

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace veskar::tools {

struct ServiceLimit {
  std::string_view key;
  std::int64_t slots;                 // requests in flight at once
  std::chrono::milliseconds spacing;  // least time between two starts
};

inline constexpr std::array<ServiceLimit, 6> kServiceLimits = {{
    {"esi", 4, std::chrono::milliseconds(250)},
    {"zkill", 1, std::chrono::milliseconds(500)},
    {"janice", 2, std::chrono::milliseconds(100)},
    {"frankfurter", 1, std::chrono::milliseconds(0)},
    {"warbeacon", 2, std::chrono::milliseconds(100)},
    {"evetools", 2, std::chrono::milliseconds(100)},
}};

inline const ServiceLimit& LimitOf(std::string_view key) {
  for (const ServiceLimit& limit : kServiceLimits) {
    if (limit.key == key) return limit;
  }
  return kServiceLimits.front();  // unreachable for the six keys
}

}  // namespace veskar::tools

#endif  // VESKAR_TESTS_CORE_TOOLS_SERVICE_LIMITS_H_
