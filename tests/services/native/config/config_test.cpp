/*
 * Checks how Load turns environment variables into a Config and how ParseDuration reads duration
 * text. Each test gets a fake variable lookup instead of the process environment, so no case
 * depends on the real environment or on another case.
 */
#include "services/native/config/config.h"

#include <gtest/gtest.h>

#include <map>

namespace veskar::native::config {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Lookups go through a std::less<> map, so a string_view name is found without building a string;
// a name missing from the map yields nullopt, which Load treats as unset.
EnvLookup FakeEnv(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ServiceConfig, DefaultsWhenNothingIsSet) {
  Config c = Load(FakeEnv({}));
  EXPECT_EQ(c.Listen, ":8090");
  EXPECT_EQ(c.APIBaseURL, "http://127.0.0.1:8000");
  EXPECT_EQ(c.DataURL, kDefaultDataURL);
  EXPECT_EQ(c.APIToken, "");
  EXPECT_EQ(c.RequestTimeout, seconds(120));
  EXPECT_EQ(c.OIDCClientID, "native-web");
  EXPECT_EQ(c.OIDCRedirectURL, "http://127.0.0.1:8090/auth/callback");
  EXPECT_FALSE(c.AuthEnabled);
  EXPECT_EQ(c.GithubRepo, kDefaultGithubRepo);
  EXPECT_EQ(c.Core.QdrantCollection, "veskar_knowledge");
}

// An empty value falls back to the default just like a missing one, but a value with spaces is
// kept byte for byte.
TEST(ServiceConfig, EmptyCountsAsUnsetAndNothingIsTrimmed) {
  Config c = Load(FakeEnv({{"VESKAR_API_URL", ""},
                           {"VESKAR_OIDC_CLIENT_ID", ""},
                           {"VESKAR_API_TOKEN", " tok "},
                           {"VESKAR_GITHUB_REPO", " a/b "}}));
  EXPECT_EQ(c.APIBaseURL, "http://127.0.0.1:8000");
  EXPECT_EQ(c.OIDCClientID, "native-web");
  EXPECT_EQ(c.APIToken, " tok ");
  EXPECT_EQ(c.GithubRepo, " a/b ");
}

TEST(ServiceConfig, RequestTimeout) {
  struct Case {
    const char* value;
    nanoseconds want;
  };
  // A bare integer, signed or zero, is read as seconds, and text with units is read as a duration:
  // "1.5h" is 1.5 × 3600 = 5400 s and "1m30s" is 60 + 30 = 90 s. A bare fraction, a leading space,
  // trailing text and an integer too large to hold all fall back to the 120 s default.
  const Case cases[] = {
      {"30", seconds(30)},
      {"+7", seconds(7)},
      {"-5", seconds(-5)},
      {"0", seconds(0)},
      {"1m", seconds(60)},
      {"1m30s", seconds(90)},
      {"1.5h", seconds(5400)},
      {"300ms", milliseconds(300)},
      {"abc", seconds(120)},
      {"1.5", seconds(120)},
      {"", seconds(120)},
      {" 30", seconds(120)},
      {"30abc", seconds(120)},
      {"99999999999999999999", seconds(120)},
  };
  for (const Case& c : cases) {
    Config got = Load(FakeEnv({{"VESKAR_REQUEST_TIMEOUT_S", c.value}}));
    EXPECT_EQ(got.RequestTimeout, c.want) << "value " << c.value;
  }
}

TEST(ServiceConfig, AuthEnabledTakesOnlyBooleanSpellings) {
  struct Case {
    const char* value;
    bool want;
  };
  // Only 1, t, T, true, True and TRUE turn auth on; "yes", "on" and a leading space all leave it
  // off.
  const Case cases[] = {{"TRUE", true},   {"True", true},   {"true", true}, {"1", true},
                        {"t", true},      {"T", true},      {"yes", false}, {" true", false},
                        {"false", false}, {"", false},      {"on", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Load(FakeEnv({{"AUTH_ENABLED", c.value}})).AuthEnabled, c.want)
        << "value '" << c.value << "'";
  }
}

TEST(ServiceConfig, RedirectURL) {
  // Trailing slashes on the public URL are dropped before /auth/callback is appended, and an
  // explicit redirect URL wins over the public one.
  EXPECT_EQ(Load(FakeEnv({{"VESKAR_PUBLIC_URL", "http://h:1///"}})).OIDCRedirectURL,
            "http://h:1/auth/callback");
  EXPECT_EQ(Load(FakeEnv({{"VESKAR_PUBLIC_URL", "http://h:1"},
                          {"VESKAR_OIDC_REDIRECT_URL", "https://x/cb"}}))
                .OIDCRedirectURL,
            "https://x/cb");
}

TEST(ParseDuration, RejectsMalformedDurations) {
  // Each number needs a unit and each unit a number, so a lone number, a lone unit, an unknown
  // unit or digits left after the last unit are rejected.
  for (const char* text : {"", "s", "1", "1x", ".s", "1..5s", "--1s", "1s2"}) {
    EXPECT_FALSE(ParseDuration(text).has_value()) << text;
  }
  // A leading sign covers the whole sequence, so "-1h2m" is -(3600 + 120) = -3720 s, and a
  // fraction may begin with its dot.
  EXPECT_EQ(ParseDuration("-1h2m").value(), -(seconds(3720)));
  EXPECT_EQ(ParseDuration(".5s").value(), milliseconds(500));
}

}  // namespace
}  // namespace veskar::native::config
