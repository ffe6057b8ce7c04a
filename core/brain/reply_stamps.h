#ifndef VESKAR_CORE_BRAIN_REPLY_STAMPS_H_
#define VESKAR_CORE_BRAIN_REPLY_STAMPS_H_

// The id and time every chat reply carries. Thread-safe.

#include <cstdint>
#include <string>

namespace veskar::brain {

// "chatcmpl-" and 32 lower-case hexadecimal digits from 16 cryptographically random bytes
// (from the clock and a count, still unique, should no random source answer).
std::string NewChatID();
// The current time in whole Unix seconds.
std::int64_t TimeNowUnix();

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_REPLY_STAMPS_H_
