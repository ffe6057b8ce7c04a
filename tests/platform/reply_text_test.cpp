/*
 * Tests how a reply body becomes display text. Text up to 512 bytes is returned as is; longer text
 * is cut on a character boundary and marked with an ellipsis. Bodies with NUL, escape or DEL
 * bytes, invalid UTF-8, or a content coding other than identity are replaced by a note giving only
 * their byte count. An optional rewrite may reshape the quoted part, and its output is bounded and
 * checked as text again.
 */
#include "platform/reply_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace veskar::platform {
namespace {

// CR, LF and tab in the first row pass through, while a single NUL, ESC or DEL turns the whole
// body into the byte-count note.
TEST(ReplyTextTest, TextIsKeptUpToItsBoundAndBinaryIsOnlyMeasured) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // 511 bytes of text, then a euro sign across the bound: the cut falls before it.
  const std::string across = std::string(511, 'a') + euro + "tail";
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"short text", "<h1>down</h1>\r\n\tretry", "<h1>down</h1>\r\n\tretry"},
      {"empty", "", ""},
      {"exactly the bound", std::string(512, 'x'), std::string(512, 'x')},
      {"one byte over", std::string(513, 'x'), std::string(512, 'x') + "…"},
      {"a character across the bound", across, std::string(511, 'a') + "…"},
      {"NUL", std::string("ok\0ok", 5), "(non-text reply, 5 bytes)"},
      {"escape", "ok\x1b[31m", "(non-text reply, 7 bytes)"},
      {"DEL", "ok\x7f", "(non-text reply, 3 bytes)"},
      {"invalid UTF-8", "caf\xE9", "(non-text reply, 4 bytes)"},
      {"gzip magic", "\x1f\x8b\x08", "(non-text reply, 3 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplyText(c.body, HeaderMap()), c.want) << c.name;
  }
}

// Coding names match regardless of case and surrounding spaces, and identity counts as no coding.
// The 13 in the note is the byte length of "plain-looking".
TEST(ReplyTextTest, ABodyStillUnderAContentCodingIsNotText) {
  for (const char* coding : {"gzip", "GZIP", "br", " deflate "}) {
    HeaderMap headers;
    headers.Set("Content-Encoding", coding);
    EXPECT_EQ(ReplyText("plain-looking", headers), "(non-text reply, 13 bytes)") << coding;
  }
  HeaderMap identity;
  identity.Set("Content-Encoding", "identity");
  EXPECT_EQ(ReplyText("plain", identity), "plain");
}

// A rewrite is handed the whole body and how much of it is quoted; its text is bounded and
// judged as text again, while the verdicts on the body stay the body's own.
TEST(ReplyTextTest, ARewriteOfTheQuotedPartKeepsTheBodysVerdicts) {
  const std::string euro = "\xE2\x82\xAC";
  // The rewrite gets the body and the length of its quoted prefix. bracketed wraps that prefix,
  // count exposes the length itself, and half_a_character appends a lone lead byte so its own
  // output is invalid UTF-8.
  const QuotedRewrite bracketed = [](std::string_view body, std::size_t quoted) {
    return "<" + std::string(body.substr(0, quoted)) + ">";
  };
  const QuotedRewrite count = [](std::string_view, std::size_t quoted) {
    return std::to_string(quoted);
  };
  const QuotedRewrite half_a_character = [](std::string_view body, std::size_t quoted) {
    return std::string(body.substr(0, quoted)) + "\xE2";
  };
  struct Case {
    const char* name;
    std::string body;
    QuotedRewrite rewrite;
    std::string want;
  };
  // The rows show three rules. The "…" follows the body's truncation, so count returns "512" and
  // still gets it. Rewrite output is cut to the bound again: "<" plus 511 a's is 512 bytes, so the
  // ">" is lost. Invalid rewrite output, or a non-text body, gives the note.
  const Case cases[] = {
      {"short text", "abc", bracketed, "<abc>"},
      {"a long body: 512 bytes quoted", std::string(5000, 'a'), count, "512…"},
      {"a character across the bound: 511 quoted", std::string(511, 'a') + euro + "tail", count,
       "511…"},
      {"grown past the bound", std::string(511, 'a'), bracketed, "<" + std::string(511, 'a') + "…"},
      {"left half a character", "abc", half_a_character, "(non-text reply, 3 bytes)"},
      {"a non-text body", std::string("ok\0", 3), bracketed, "(non-text reply, 3 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplyText(c.body, HeaderMap(), c.rewrite), c.want) << c.name;
  }
}

}  // namespace
}  // namespace veskar::platform
