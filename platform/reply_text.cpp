/*
 * Turns a reply body into a bounded quote. A body that carries a content coding, or fails
 * IsReplyText, becomes a note giving its size. Otherwise its first whole characters, up to
 * kReplyTextBytes, go through the rewrite callback and are checked and cut again.
 */
#include "platform/reply_text.h"

#include <algorithm>

#include "platform/strings.h"
#include "platform/utf8.h"

namespace veskar::platform {

bool IsReplyText(std::string_view body) {
  const bool controls = std::any_of(body.begin(), body.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7f;
  });
  return !controls && IsValidUTF8(body);
}

std::string ReplyText(std::string_view body, const HeaderMap& headers) {
  return ReplyText(body, headers, [](std::string_view whole, std::size_t quoted) {
    return std::string(whole.substr(0, quoted));
  });
}

std::string ReplyText(std::string_view body, const HeaderMap& headers,
                      const QuotedRewrite& rewrite) {
  const std::string non_text = "(non-text reply, " + std::to_string(body.size()) + " bytes)";
  const std::string coding(TrimSpace(headers.Get("Content-Encoding")));
  // Only "identity", compared case-insensitively, counts as no coding.
  const bool encoded = !coding.empty() && !EqualFold(coding, "identity");
  if (encoded || !IsReplyText(body)) return non_text;
  // Example: a 600-byte ASCII body gives quoted = 512, so the result is 512 bytes plus "…".
  const std::size_t quoted = CutUTF8(body, kReplyTextBytes).size();
  std::string text = rewrite(body, quoted);
  if (!IsReplyText(text)) return non_text;
  const bool cut = quoted < body.size() || text.size() > kReplyTextBytes;
  text.resize(CutUTF8(text, kReplyTextBytes).size());
  if (cut) text += "…";
  return text;
}

}  // namespace veskar::platform
