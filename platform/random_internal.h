#ifndef VESKAR_PLATFORM_RANDOM_INTERNAL_H_
#define VESKAR_PLATFORM_RANDOM_INTERNAL_H_

// For tests: makes every random source refuse while in scope, so a caller's answer
// to a failing source can be checked. Scopes do not nest across threads; use one at a time.

namespace veskar::platform::detail {

class ScopedRandomFailure {
 public:
  ScopedRandomFailure();
  ~ScopedRandomFailure();
  ScopedRandomFailure(const ScopedRandomFailure&) = delete;
  ScopedRandomFailure& operator=(const ScopedRandomFailure&) = delete;
};

}  // namespace veskar::platform::detail

#endif  // VESKAR_PLATFORM_RANDOM_INTERNAL_H_
