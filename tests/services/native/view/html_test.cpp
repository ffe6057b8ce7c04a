/*
 * Covers the view layer's escaping helpers and its buffered writer. EscapeHTML and SafeURL are
 * checked against tables of inputs. HtmlOut is run against FlakyWriter, which counts calls and
 * fails after a set number of successes, to show that a cancelled context stops all output, that
 * the first write error is kept and ends later writes, and that small pieces are joined into one
 * write. StringWriter captures attribute output to show quoting, escaping and URL replacement.
 */
#include "services/native/view/html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/context.h"

namespace veskar::native::view {
namespace {

TEST(EscapeHTML, EscapesMarkupCharactersAndRepairsUTF8) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Each invalid byte becomes U+FFFD, written as the three bytes EF BF BD. A lone 0xFF therefore
  // grows by two bytes, and the two-byte start of a three-byte sequence yields two replacements.
  const Case kCases[] = {
      {"plain text", "plain text"},
      {"a<b>c", "a&lt;b&gt;c"},
      {"Tom & \"Jerry\" 'x'", "Tom &amp; &quot;Jerry&quot; &#39;x&#39;"},
      {"</title><script>x</script>", "&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;"},
      {"&amp;", "&amp;amp;"},  // already-escaped text is text, escaped again
      {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
      {"bad\xff"
       "byte",
       "bad\xef\xbf\xbd"
       "byte"},
      {"\xe2\x80", "\xef\xbf\xbd\xef\xbf\xbd"},  // a cut sequence: one U+FFFD per byte
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(EscapeHTML(c.in), c.want) << c.in;
}

TEST(SafeURL, KeepsHarmlessSchemesAndRelativeURLs) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string inert(kInertURL);
  // Every rejected URL becomes kInertURL. Leading and trailing spaces are trimmed, letter case is
  // ignored, a tab inside the scheme does not let it through, and a scheme starting with a digit
  // is refused.
  const Case kCases[] = {
      {"/static/css/app.css?v=dev", "/static/css/app.css?v=dev"},
      {"css/app.css", "css/app.css"},
      {"?q=a:b", "?q=a:b"},
      {"#frag:x", "#frag:x"},
      {"https://example.test/a", "https://example.test/a"},
      {"  HTTP://example.test/  ", "HTTP://example.test/"},
      {"mailto:a@example.test", "mailto:a@example.test"},
      {"tel:+123", "tel:+123"},
      {"javascript:alert(1)", inert},
      {"JavaScript:alert(1)", inert},
      {" javascript:alert(1)", inert},
      {"java\tscript:alert(1)", inert},
      {"data:text/html,<script>", inert},
      {"vbscript:x", inert},
      {"1http:x", inert},
  };
  for (const Case& c : kCases) EXPECT_EQ(SafeURL(c.in), c.want) << c.in;
}

// Fails every write after the first `ok_writes`, like a client that went away.
class FlakyWriter : public Writer {
 public:
  explicit FlakyWriter(int ok_writes) : ok_writes_(ok_writes) {}
  platform::Status Write(std::string_view bytes) override {
    ++calls;
    // ok_writes_ falls by one on every call. With 1, the first call succeeds (1 to 0) and every
    // later call fails (0 and below).
    if (ok_writes_-- <= 0) return platform::Error("broken pipe", platform::ErrorKind::kTransport);
    got.append(bytes);
    return {};
  }
  int calls = 0;
  std::string got;

 private:
  int ok_writes_;
};

TEST(HtmlOut, CancelledContextWritesNothingAndReturnsItsError) {
  // The context is cancelled before HtmlOut is built, so no Raw or Text call reaches the writer
  // and Finish reports the cancellation.
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  FlakyWriter w(100);
  HtmlOut out(ctx, w);
  out.Raw("<p>");
  out.Text("x");
  platform::Status st = out.Finish();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(platform::ErrorKind::kCanceled));
  EXPECT_EQ(w.calls, 0);
}

TEST(HtmlOut, FirstFailedWriteSticksAndEndsOutput) {
  FlakyWriter w(1);
  HtmlOut out(platform::Context::Background(), w);
  const std::string big(40 * 1024, 'a');  // over the buffer: forces a flush per call
  out.Text(big);
  out.Text(big);
  out.Text(big);
  // Each 40 KiB piece goes straight to the writer. The first write succeeds, the second fails, and
  // the third is never attempted, so exactly one copy arrives.
  platform::Status st = out.Finish();
  ASSERT_FALSE(st.ok());
  // The writer's error is wrapped with "write page: " but keeps its transport kind.
  EXPECT_EQ(st.error().message(), "write page: broken pipe");
  EXPECT_TRUE(st.error().Is(platform::ErrorKind::kTransport));
  EXPECT_EQ(w.calls, 2);  // the failure stopped every later write
  EXPECT_EQ(w.got, big);
}

TEST(HtmlOut, BuffersSmallPiecesIntoOneWrite) {
  FlakyWriter w(100);
  HtmlOut out(platform::Context::Background(), w);
  for (int i = 0; i < 100; ++i) out.Raw("<i></i>");
  ASSERT_TRUE(out.Finish().ok());
  // 100 pieces of 7 bytes make 700, all sent by the single flush in Finish.
  EXPECT_EQ(w.calls, 1);
  EXPECT_EQ(w.got.size(), 700u);
}

TEST(HtmlOut, AttributesAreQuotedEscapedAndURLChecked) {
  StringWriter w;
  HtmlOut out(platform::Context::Background(), w);
  out.Attr("title", "\"><script>");
  out.URLAttr("href", "javascript:alert(1)");
  out.URLAttr("src", "/a.js?v=\"x\"");
  ASSERT_TRUE(out.Finish().ok());
  // The title value has its quote and angle brackets escaped, the javascript: href is replaced by
  // the inert URL, and the safe src is kept with only its quotes escaped.
  EXPECT_EQ(w.str(),
            " title=\"&quot;&gt;&lt;script&gt;\" href=\"about:invalid#unsafe\""
            " src=\"/a.js?v=&quot;x&quot;\"");
}

}  // namespace
}  // namespace veskar::native::view
