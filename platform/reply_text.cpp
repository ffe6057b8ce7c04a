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
  const std::string coding(TrimSpace(headers.Get("Content-Encoding")));
  const bool encoded = !coding.empty() && !EqualFold(coding, "identity");
  if (encoded || !IsReplyText(body)) {
    return "(non-text reply, " + std::to_string(body.size()) + " bytes)";
  }
  if (body.size() <= kReplyTextBytes) return std::string(body);
  return std::string(CutUTF8(body, kReplyTextBytes)) + "…";
}

}  // namespace veskar::platform
