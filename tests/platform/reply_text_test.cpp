#include "platform/reply_text.h"

#include <gtest/gtest.h>

#include <string>

namespace veskar::platform {
namespace {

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

}  // namespace
}  // namespace veskar::platform
