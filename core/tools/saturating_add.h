#ifndef VESKAR_CORE_TOOLS_SATURATING_ADD_H_
#define VESKAR_CORE_TOOLS_SATURATING_ADD_H_

// Sums of figures read from outside replies (ISK values, damage, quantities): a hostile
// or broken reply must not overflow a signed integer, so a sum stops at the end of the
// range instead. Pure.

#include <cstdint>
#include <limits>

namespace veskar::tools {

inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_SATURATING_ADD_H_
