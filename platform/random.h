#ifndef VESKAR_PLATFORM_RANDOM_H_
#define VESKAR_PLATFORM_RANDOM_H_

// Unguessable bytes for session tokens, sign-in state, ids and temporary names.
// OpenSSL's generator, seeded by the kernel, is the source; should it ever refuse,
// the kernel's own source is asked directly. When both fail the caller gets an error,
// never a weaker or fixed value. Thread-safe.

#include <cstddef>
#include <string>

#include "platform/error.h"

namespace veskar::platform {

// `n` random bytes. Error "random source failed" when no source answers.
Result<std::string> RandomBytes(std::size_t n);

// `n` random bytes as 2n lower-case hex digits.
Result<std::string> RandomHex(std::size_t n);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_RANDOM_H_
