#ifndef VESKAR_PLATFORM_REPLY_TEXT_H_
#define VESKAR_PLATFORM_REPLY_TEXT_H_

// How an outside service's reply body is quoted back into a text that a model, a player
// or a log reads: a hostile or broken service must not fill a model's context with
// megabytes of an error page, nor with compressed or binary bytes. Pure and thread-safe.

#include <cstddef>
#include <functional>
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

// What stands for the quoted part of a body: handed the whole body and the number of its
// first bytes that are quoted, the text to show for them. It may read past them, as a span
// that starts inside may end after the cut.
using QuotedRewrite = std::function<std::string(std::string_view body, std::size_t quoted)>;

// ReplyText with the quoted part rewritten (a secret taken out, say) and nothing else of the
// body rewritten, so that a long body costs no more than its quote. The verdicts are the
// whole body's: whether it is text, its byte count, and "…" when it is longer than the
// quote. The rewritten text is cut to kReplyTextBytes again, with "…", and one that is no
// longer text is reported as non-text.
std::string ReplyText(std::string_view body, const HeaderMap& headers,
                      const QuotedRewrite& rewrite);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_REPLY_TEXT_H_
