/*
 * Escapes text, lets URLs through by scheme, and buffers rendered markup for a Writer in chunks of
 * about 32 KiB. Every HtmlOut write goes through Append, which drops everything once status_ holds
 * an error. Flush checks the context before each hand-off, so a cancelled request stops sending.
 * Finish flushes the tail and frees the buffer.
 */
#include "services/native/view/html.h"

#include "platform/text.h"

namespace veskar::native::view {

namespace {

// Large enough that a whole page goes out in a handful of writes.
constexpr std::size_t kBufferSize = 32 * 1024;

// The first character of a scheme must be a letter; later ones may also be digits, '+', '-' or
// '.'.
bool IsSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.front());
    // ASCII bytes are taken one at a time, and only the five special characters change.
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "&quot;";
          break;
        case '&':
          out += "&amp;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        default:
          out += static_cast<char>(c);
      }
      text.remove_prefix(1);
      continue;
    }
    platform::DecodedRune r = platform::DecodeRune(text);
    // An invalid byte is reported as kRuneError with a size of at most 1. It becomes U+FFFD, and
    // only that byte is consumed, so decoding resumes at the next byte. A real U+FFFD in the input
    // decodes with size 3 and is copied unchanged.
    if (r.rune == platform::kRuneError && r.size <= 1) {
      platform::AppendRune(out, platform::kRuneError);
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, r.size));
      text.remove_prefix(r.size);
    }
  }
  return out;
}

std::string SafeURL(std::string_view url) {
  std::string_view u = platform::TrimSpace(url);
  // Browsers drop tabs and line breaks inside a scheme ("java\tscript:"), so a URL
  // holding any control character is refused rather than parsed the way they do.
  for (char c : u) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::string(kInertURL);
  }
  // Whichever delimiter comes first decides the case. "/a:b" hits '/' first and is relative.
  // "javascript:x" hits ':' at index 10, so its scheme is "javascript", which is refused.
  std::size_t end = u.find_first_of(":/?#");
  if (end == std::string_view::npos || u[end] != ':') return std::string(u);  // relative
  std::string_view scheme = u.substr(0, end);
  bool valid = !scheme.empty();
  for (std::size_t i = 0; i < scheme.size() && valid; ++i) valid = IsSchemeChar(scheme[i], i == 0);
  if (!valid) return std::string(kInertURL);
  // The comparison is made on the lowercased scheme, so "HTTPS:" passes and is returned in its
  // original case.
  std::string lower = platform::AsciiToLower(scheme);
  if (lower == "http" || lower == "https" || lower == "mailto" || lower == "tel") {
    return std::string(u);
  }
  return std::string(kInertURL);
}

platform::Status StringWriter::Write(std::string_view bytes) {
  out_.append(bytes);
  return {};
}

HtmlOut::HtmlOut(const platform::Context& ctx, Writer& writer) : ctx_(ctx), writer_(writer) {
  // If the context has already ended, the output starts out failed, so Render writes no bytes at
  // all.
  if (auto err = ctx_.Err()) status_ = *err;
}

void HtmlOut::Raw(TrustedHtml markup) { Append(markup.text()); }

void HtmlOut::Text(std::string_view text) { Append(EscapeHTML(text)); }

void HtmlOut::Attr(TrustedHtml name, std::string_view value) {
  Append(" ");
  Append(name.text());
  Append("=\"");
  Append(EscapeHTML(value));
  Append("\"");
}

void HtmlOut::URLAttr(TrustedHtml name, std::string_view url) { Attr(name, SafeURL(url)); }

void HtmlOut::Append(std::string_view bytes) {
  if (failed()) return;
  buffer_.append(bytes);
  // The check runs after appending, so one large Append can leave a hand-off bigger than
  // kBufferSize.
  if (buffer_.size() >= kBufferSize) Flush();
}

void HtmlOut::Flush() {
  if (failed() || buffer_.empty()) return;
  if (auto err = ctx_.Err()) {
    status_ = *err;
    return;
  }
  platform::Status st = writer_.Write(buffer_);
  // The buffer is cleared even after a failed write; the error then sticks, so nothing more is
  // sent.
  buffer_.clear();
  if (!st.ok()) status_ = platform::Error::Wrap("write page", st.error());
}

platform::Status HtmlOut::Finish() {
  Flush();
  buffer_.clear();
  // Releasing the capacity keeps the finished HtmlOut from holding up to a full buffer of memory.
  buffer_.shrink_to_fit();
  return status_;
}

}  // namespace veskar::native::view
