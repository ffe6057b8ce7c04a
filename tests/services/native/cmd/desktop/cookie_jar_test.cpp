#include "services/native/cmd/desktop/cookie_jar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::native::desktop {
namespace {

using std::chrono::seconds;

// A jar on a clock the test moves.
struct JarOnClock {
  std::chrono::steady_clock::time_point now =
      std::chrono::steady_clock::time_point() + std::chrono::hours(1000);
  CookieJar jar{[this] { return now; }};
};

TEST(CookieJarTest, PathDefaultsAndMatching) {
  struct Case {
    const char* cookie_path;
    const char* request_path;
    bool want;
  };
  const Case cases[] = {
      {"/", "/", true},
      {"/", "/auth/callback", true},
      {"/auth", "/auth", true},
      {"/auth", "/auth/callback", true},
      {"/auth/", "/auth/callback", true},
      {"/auth", "/authx", false},
      {"/auth", "/", false},
      {"/auth/callback", "/auth", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CookiePathMatches(c.cookie_path, c.request_path), c.want)
        << c.cookie_path << " vs " << c.request_path;
  }
  struct Default {
    const char* request_path;
    const char* want;
  };
  const Default defaults[] = {
      {"/", "/"},         {"/login", "/"}, {"/auth/login", "/auth"},
      {"/a/b/c", "/a/b"}, {"", "/"},       {"x/y", "/"},
  };
  for (const Default& d : defaults) {
    EXPECT_EQ(DefaultCookiePath(d.request_path), d.want) << d.request_path;
  }
}

TEST(CookieJarTest, SendsOnlyCookiesWhosePathMatchesLongestFirst) {
  JarOnClock j;
  j.jar.Absorb("/", "root=1; Path=/");
  j.jar.Absorb("/auth/login", "state=abc; Path=/auth; HttpOnly; Secure; SameSite=Lax");
  j.jar.Absorb("/other/x", "other=2; Path=/other");
  j.jar.Absorb("/auth/login", "implicit=3");  // defaults to /auth

  EXPECT_EQ(j.jar.CookieHeader("/"), "root=1");
  EXPECT_EQ(j.jar.CookieHeader("/auth/callback"), "state=abc; implicit=3; root=1");
  EXPECT_EQ(j.jar.CookieHeader("/other"), "other=2; root=1");
  EXPECT_EQ(j.jar.CookieHeader("/authority"), "root=1");
}

TEST(CookieJarTest, KeepsAttributesAndReplacesByNameAndPath) {
  JarOnClock j;
  j.jar.Absorb("/", "session=old; Path=/; HttpOnly; Secure; SameSite=Lax");
  j.jar.Absorb("/", "other=x; Path=/");
  j.jar.Absorb("/", "session=new; Path=/; HttpOnly; Secure; SameSite=Lax");
  j.jar.Absorb("/", "session=elsewhere; Path=/auth");

  auto cookies = j.jar.Cookies();
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0].name, "session");
  EXPECT_EQ(cookies[0].value, "new");
  EXPECT_TRUE(cookies[0].http_only);
  EXPECT_TRUE(cookies[0].secure);
  EXPECT_EQ(cookies[0].same_site, "Lax");
  // A replaced cookie keeps its place: it still comes before "other" on the same path.
  EXPECT_EQ(j.jar.CookieHeader("/"), "session=new; other=x");
  EXPECT_EQ(j.jar.CookieHeader("/auth"), "session=elsewhere; session=new; other=x");
}

TEST(CookieJarTest, MaxAgeExpiresAndRemoves) {
  struct Case {
    const char* set_cookie;
    seconds advance;
    const char* want;
  };
  const Case cases[] = {
      {"a=1; Max-Age=60", seconds(59), "a=1"},
      {"a=1; Max-Age=60", seconds(60), ""},
      {"a=1; Max-Age=0", seconds(0), ""},
      {"a=1; Max-Age=-5", seconds(0), ""},
      {"a=1; max-age=60", seconds(61), ""},               // attribute names ignore case
      {"a=1; Max-Age=abc", seconds(86400 * 365), "a=1"},  // ignored: a session cookie
      {"a=1; Max-Age=99999999999999999999", seconds(86400 * 365), "a=1"},
  };
  for (const Case& c : cases) {
    JarOnClock j;
    j.jar.Absorb("/", c.set_cookie);
    j.now += c.advance;
    EXPECT_EQ(j.jar.CookieHeader("/"), c.want) << c.set_cookie;
  }
}

TEST(CookieJarTest, MaxAgeZeroDeletesAnEarlierCookie) {
  JarOnClock j;
  j.jar.Absorb("/", "veskar_session=tok; Path=/; HttpOnly");
  j.jar.Absorb("/", "keep=1; Path=/");
  j.jar.Absorb("/auth/logout", "veskar_session=; Path=/; Max-Age=0; HttpOnly");
  EXPECT_EQ(j.jar.CookieHeader("/"), "keep=1");
  // Same name on another path is another cookie, untouched by the deletion.
  j.jar.Absorb("/", "keep=2; Path=/x");
  j.jar.Absorb("/", "keep=; Path=/; Max-Age=0");
  EXPECT_EQ(j.jar.CookieHeader("/x"), "keep=2");
}

TEST(CookieJarTest, IgnoresMalformedValues) {
  // Control bytes in a name or value would be replayed into the Cookie header: a CR or LF
  // ends the line there, and a NUL cuts it short for C-string readers.
  constexpr std::string_view bad[] = {
      "",
      "novalue",
      "=value",
      " ; Path=/",
      ";a=1",
      "a=1\r\nX-Injected: 1",
      "a=1\nb=2",
      "a\r=1",
      "a\n=1",
      std::string_view("a=1\0b", 5),
      std::string_view("a\0=1", 4),
      "a=1\x7f",
      "a\x7f=1",
      "a=\x01; Path=/",
  };
  for (std::string_view set_cookie : bad) {
    JarOnClock j;
    j.jar.Absorb("/", set_cookie);
    EXPECT_TRUE(j.jar.Cookies().empty()) << ::testing::PrintToString(std::string(set_cookie));
    EXPECT_EQ(j.jar.CookieHeader("/"), "") << ::testing::PrintToString(std::string(set_cookie));
  }
  // A tab inside a value is allowed; blanks and tabs at its ends are trimmed.
  JarOnClock tabbed;
  tabbed.jar.Absorb("/", "t=a\tb; Path=/");
  EXPECT_EQ(tabbed.jar.CookieHeader("/"), "t=a\tb");
  JarOnClock j;
  j.jar.Absorb("/", " spaced = v ; Path = /p ");
  ASSERT_EQ(j.jar.Cookies().size(), 1u);
  EXPECT_EQ(j.jar.CookieHeader("/p"), "spaced=v");
  // A Path that is not absolute falls back to the default path.
  j.jar.Absorb("/a/b", "rel=1; Path=relative");
  EXPECT_EQ(j.jar.CookieHeader("/a"), "rel=1");
}

}  // namespace
}  // namespace veskar::native::desktop
