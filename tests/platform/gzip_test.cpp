// Hand decoding of gzip bodies: whole streams, several members, broken and cut-off
// streams, and the cap on what a small body may expand to.

#include "platform/gzip.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_http_server.h"

namespace veskar::platform {
namespace {

TEST(GunzipTest, DecodesWholeStreamsAndConcatenatedMembers) {
  const std::string text(100000, 'x');
  auto one = GunzipString(testing::GzipCompress(text), 0);
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(*one, text);
  auto two = GunzipString(testing::GzipCompress("ab") + testing::GzipCompress("cd"), 0);
  ASSERT_TRUE(two.ok()) << two.error().message();
  EXPECT_EQ(*two, "abcd");
}

TEST(GunzipTest, BrokenStreamsAreDecodeErrors) {
  const std::string whole = testing::GzipCompress(std::string(5000, 'y') + "tail");
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not gzip", "{\"summary\":{}}"},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"corrupt body", whole.substr(0, 12) + std::string(40, '\xff')},
  };
  for (const Case& c : cases) {
    auto r = GunzipString(c.data, 0);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::kDecode) << c.name << ": " << r.error().message();
  }
}

TEST(GunzipTest, StopsOnceTheCapIsPassed) {
  const std::string bomb = testing::GzipCompress(std::string(1 << 20, '\0'));
  auto capped = GunzipString(bomb, 4096);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().kind(), ErrorKind::kTooLarge);
  auto exact = GunzipString(testing::GzipCompress(std::string(4096, 'z')), 4096);
  EXPECT_TRUE(exact.ok());
}

}  // namespace
}  // namespace veskar::platform
