#ifndef VESKAR_PLATFORM_REPLY_TEXT_H_
#define VESKAR_PLATFORM_REPLY_TEXT_H_

// How an outside service's reply body is quoted back into a text that a model, a player
// or a log reads: a hostile or broken service must not fill a model's context with
// megabytes of an error page, nor with compressed or binary bytes. Pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace veskar::platform {

// The most of a reply body that is quoted.
inline constexpr std::size_t kReplyTextBytes = 512;

// Whether `body` reads as text: valid UTF-8 without NUL or other control bytes (tab, CR
// and LF are fine; DEL is not).
bool IsReplyText(std::string_view body);

// The body as it may be quoted: its first kReplyTextBytes bytes, cut before a character
// that would not fit whole and followed by "…" when the body is longer; or
// "(non-text reply, N bytes)" when it is not text, or still carries a content coding
// (an HTTP client that decodes a reply drops its Content-Encoding).
std::string ReplyText(std::string_view body, const HeaderMap& headers);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_REPLY_TEXT_H_
