#ifndef VESKAR_SERVICES_NATIVE_VIEW_HTML_H_
#define VESKAR_SERVICES_NATIVE_VIEW_HTML_H_

// The pieces every server-rendered component is written with:
//  - EscapeHTML, the one escaper for element text and double-quoted attribute values;
//  - SafeURL, which lets a URL through only when its scheme is harmless;
//  - TrustedHtml, markup that is program text and so is written unescaped. It can be
//    made only from a string literal (checked at compile time) or from the embedded
//    component files, never from a runtime string, so request data cannot reach the
//    page raw;
//  - Writer, where rendered bytes go, and HtmlOut, the buffered writer over it.

#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"

namespace veskar::native::view {

// `"` -> &quot;  & -> &amp;  ' -> &#39;  < -> &lt;  > -> &gt;; every byte that is not
// valid UTF-8 becomes U+FFFD, so the page is always valid UTF-8.
std::string EscapeHTML(std::string_view text);

// The URL written in place of one that SafeURL refuses: it names no resource.
inline constexpr std::string_view kInertURL = "about:invalid#unsafe";

// `url` when it is relative (no scheme before the first '/', '?' or '#') or its scheme
// is http, https, mailto or tel (any case, surrounding white space ignored); else
// kInertURL. The result still needs attribute escaping.
std::string SafeURL(std::string_view url);

class ComponentMarkup;

class TrustedHtml {
 public:
  // Only a constant expression converts: a literal, never a std::string's c_str().
  consteval TrustedHtml(const char* literal) : text_(literal) {}  // NOLINT: implicit by design

  std::string_view text() const { return text_; }

 private:
  friend class ComponentMarkup;  // hands out the embedded component files
  struct Embedded {};
  constexpr TrustedHtml(Embedded, std::string_view text) : text_(text) {}

  std::string_view text_;
};

// A destination for rendered bytes (an HTTP response body, a string in tests).
class Writer {
 public:
  virtual ~Writer() = default;
  // An error means the bytes could not be delivered (the client went away).
  virtual platform::Status Write(std::string_view bytes) = 0;
};

// Collects everything written. Handy for tests and for callers that need the whole page.
class StringWriter : public Writer {
 public:
  platform::Status Write(std::string_view bytes) override;
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

// Buffers output for one component and hands it to a Writer in large pieces.
// The first failed write, or the context ending, sticks: later calls write nothing and
// Finish returns that error. Not thread-safe; one per render.
class HtmlOut {
 public:
  HtmlOut(const platform::Context& ctx, Writer& writer);
  HtmlOut(const HtmlOut&) = delete;
  HtmlOut& operator=(const HtmlOut&) = delete;

  void Raw(TrustedHtml markup);
  void Text(std::string_view text);  // escaped element text
  // ` name="value"` with the value escaped. `name` is program text.
  void Attr(TrustedHtml name, std::string_view value);
  // Like Attr, after SafeURL.
  void URLAttr(TrustedHtml name, std::string_view url);

  bool failed() const { return !status_.ok(); }
  // Flushes what is buffered and returns the first error, if any.
  platform::Status Finish();

 private:
  void Append(std::string_view bytes);
  void Flush();

  const platform::Context& ctx_;
  Writer& writer_;
  std::string buffer_;
  platform::Status status_;
};

}  // namespace veskar::native::view

#endif  // VESKAR_SERVICES_NATIVE_VIEW_HTML_H_
