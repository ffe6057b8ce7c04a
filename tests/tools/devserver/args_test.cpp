#include "tools/devserver/args.h"

#include <gtest/gtest.h>

namespace veskar::devserver {
namespace {

TEST(ParseArgs, LoopbackOnly) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int port;
    bool desktop;
  };
  const Case cases[] = {
      {{"--listen", "127.0.0.1:0"}, true, 0, false},
      {{"--listen=127.0.0.1:8090", "--desktop"}, true, 8090, true},
      {{"--desktop", "--listen", "127.0.0.1:65535"}, true, 65535, true},
      {{"--listen", "0.0.0.0:8090"}, false, 0, false},
      {{"--listen", "localhost.evil:80"}, false, 0, false},
      {{"--listen", "127.0.0.1:65536"}, false, 0, false},
      {{"--listen", "127.0.0.1:"}, false, 0, false},
      {{"--listen", "127.0.0.1:8x"}, false, 0, false},
      {{"--listen"}, false, 0, false},
      {{}, false, 0, false},
      {{"--listen", "127.0.0.1:1", "--verbose"}, false, 0, false},
  };
  for (const Case& c : cases) {
    auto got = ParseArgs(c.args);
    ASSERT_EQ(got.ok(), c.ok) << (c.args.empty() ? "" : c.args.back());
    if (!c.ok) continue;
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->desktop, c.desktop);
  }
}

TEST(ParseArgs, OutsideAddressesAreReplaceable) {
  auto got = ParseArgs({"--listen", "127.0.0.1:0", "--tools-api", "http://127.0.0.1:9",
                        "--github-api", "http://127.0.0.1:8"});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->tools_api, "http://127.0.0.1:9");
  EXPECT_EQ(got->github_api, "http://127.0.0.1:8");
  EXPECT_FALSE(ParseArgs({"--listen", "127.0.0.1:0", "--tools-api"}).ok());
  auto plain = ParseArgs({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->tools_api, "");
}

}  // namespace
}  // namespace veskar::devserver
