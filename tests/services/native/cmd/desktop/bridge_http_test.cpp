/*
 * Checks the desktop bridge between the window's custom-scheme requests and the web router.
 * NewBridgeRequest turns a method, URI and header map into a router request. MapResponseHead turns
 * the router's status and headers into a response head with cookies and redirects taken out.
 * RedirectPage builds a page that follows a redirect target only for web and app URLs.
 * JSStringLiteral quotes text so it can sit inside a script element.
 */
#include "services/native/cmd/desktop/bridge_http.h"

#include <gtest/gtest.h>

#include <string>

namespace veskar::native::desktop {
namespace {

TEST(BridgeRequestTest, CarriesMethodPathQueryHeadersAndMakesUpHost) {
  platform::HeaderMap headers;
  headers.Add("Content-Type", "application/json");
  headers.Add("X-Inference-Mode", "cloud");
  headers.Add("Accept", "text/event-stream");
  headers.Add("Cookie", "forged=1");  // only the jar speaks for cookies
  headers.Add("Host", "evil.example");
  // The path is percent-decoded ("get%20route" becomes "get route"), but raw_query keeps its
  // escapes until Query() decodes "Amarr%20". Host is taken from the URI and replaces the supplied
  // one, leaving a single value. Cookie is dropped. Lookups ignore case ("accept"). remote_addr is
  // a fixed loopback address.
  auto r =
      NewBridgeRequest("POST", "veskar://app/api/tool/get%20route?from=Jita&to=Amarr%20", headers);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/api/tool/get route");
  EXPECT_EQ(r->raw_query, "from=Jita&to=Amarr%20");
  EXPECT_EQ(r->Query().Get("to"), "Amarr ");
  EXPECT_EQ(r->host, "app");
  EXPECT_EQ(r->headers.Get("Host"), "app");
  EXPECT_EQ(r->headers.Values("Host").size(), 1u);
  EXPECT_FALSE(r->headers.Has("Cookie"));
  EXPECT_EQ(r->headers.Get("X-Inference-Mode"), "cloud");
  EXPECT_EQ(r->headers.Get("accept"), "text/event-stream");
  EXPECT_EQ(r->remote_addr, "127.0.0.1:1");
}

TEST(BridgeRequestTest, RootAndDefaultsAndBadURIs) {
  struct Case {
    const char* method;
    const char* uri;
    const char* want_method;
    const char* want_path;
  };
  // An empty method becomes GET, a missing path becomes "/", the query is kept off the path, and
  // unusual methods pass through unchanged.
  const Case cases[] = {
      {"GET", "veskar://app", "GET", "/"},
      {"", "veskar://app/", "GET", "/"},
      {"HEAD", "veskar://app/static/css/app.css?v=1", "HEAD", "/static/css/app.css"},
      {"PROPFIND", "veskar://app/x", "PROPFIND", "/x"},
  };
  for (const Case& c : cases) {
    auto r = NewBridgeRequest(c.method, c.uri, {});
    ASSERT_TRUE(r) << c.uri;
    EXPECT_EQ(r->method, c.want_method) << c.uri;
    EXPECT_EQ(r->path, c.want_path) << c.uri;
  }
  // An empty URI and a URI without a scheme are both rejected.
  EXPECT_FALSE(NewBridgeRequest("GET", "", {}));
  EXPECT_FALSE(NewBridgeRequest("GET", "no scheme here", {}));
}

TEST(ResponseHeadTest, SplitsTypeCookiesAndRedirects) {
  platform::HeaderMap h;
  h.Add("Content-Type", "text/event-stream");
  h.Add("Cache-Control", "no-cache");
  h.Add("Set-Cookie", "a=1; Path=/");
  h.Add("set-cookie", "b=2; Path=/auth");
  h.Add("Content-Length", "42");
  h.Add("X-Request-Id", "r1");
  // Set-Cookie values in either case are gathered in order into set_cookies and removed from
  // headers. Content-Length is removed too, while other headers stay. Status 201 gets the reason
  // "Created".
  ResponseHead head = MapResponseHead(201, h);
  EXPECT_EQ(head.status, 201);
  EXPECT_EQ(head.reason, "Created");
  EXPECT_EQ(head.content_type, "text/event-stream");
  EXPECT_EQ(head.headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(head.headers.Get("X-Request-Id"), "r1");
  EXPECT_FALSE(head.headers.Has("Set-Cookie"));
  EXPECT_FALSE(head.headers.Has("Content-Length"));
  EXPECT_EQ(head.set_cookies, (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/auth"}));
  EXPECT_FALSE(head.location);

  struct Case {
    int status;
    const char* location;
    int want_status;
    bool want_redirect;
  };
  // 302 and 303 with a Location count as redirects. 307 with no Location and 200 with one are
  // passed on as they are. Status 0 and status 42 both come out as 200.
  const Case cases[] = {
      {302, "https://id.example.org/authorize?x=1", 302, true},
      {303, "/", 303, true},
      {307, "", 307, false},  // no Location: passed on as it is
      {200, "/elsewhere", 200, false},
      {0, "", 200, false},  // nothing written: 200
      {42, "", 200, false},
  };
  for (const Case& c : cases) {
    platform::HeaderMap rh;
    // The header is added only for a non-empty location, so the empty cases test a reply with no
    // Location at all.
    if (*c.location != '\0') rh.Add("Location", c.location);
    ResponseHead r = MapResponseHead(c.status, rh);
    EXPECT_EQ(r.status, c.want_status) << c.status;
    EXPECT_EQ(r.location.has_value(), c.want_redirect) << c.status << " " << c.location;
    if (c.want_redirect) {
      EXPECT_EQ(*r.location, c.location);
    }
  }
}

TEST(RedirectPageTest, ReplacesTheLocationWithTheTargetEscaped) {
  auto page = RedirectPage("https://id.example.org/authorize?a=1&b=</script><x>\"'");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_NE(page->find("location.replace(\"https://id.example.org/authorize?a=1\\u0026b="
                       "\\u003c/script\\u003e\\u003cx\\u003e\\\"'\");"),
            std::string::npos)
      << *page;
  EXPECT_NE(page->find("href=\"https://id.example.org/authorize?a=1&amp;b=&lt;/script&gt;"
                       "&lt;x&gt;&quot;&#39;\""),
            std::string::npos)
      << *page;
  // One script element, which the target could not end early.
  EXPECT_EQ(page->find("</script>"), page->rfind("</script>"));
}

TEST(RedirectPageTest, FollowsOnlyWebAndAppTargets) {
  struct Case {
    const char* location;
    bool ok;
  };
  // Accepted targets are relative paths, a bare query, http and https in any case, the app's own
  // scheme, and colons inside a path. Rejected targets are javascript in any case, even with a tab
  // inside or a leading space, data, vbscript, empty, and a newline in the path.
  const Case cases[] = {
      {"/", true},
      {"/auth/callback?x=1", true},
      {"relative/path", true},
      {"?q=1", true},
      {"https://example.org/", true},
      {"HTTP://example.org/", true},
      {"veskar://app/", true},
      {"/path:with:colons", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"java\tscript:alert(1)", false},
      {" javascript:alert(1)", false},
      {"data:text/html,<script>1</script>", false},
      {"vbscript:x", false},
      {"", false},
      {"/\n/evil", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedirectPage(c.location).ok(), c.ok) << c.location;
  }
}

TEST(JSStringLiteralTest, EscapesWhatCouldEndTheStringOrTheScript) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"</script>", "\"\\u003c/script\\u003e\""},
      {"<!--", "\"\\u003c!--\""},
      {"a&b", "\"a\\u0026b\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xff", "\"\\ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JSStringLiteral(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace veskar::native::desktop
