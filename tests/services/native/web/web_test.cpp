// The transport-neutral web core: routing, the error reply, cookies and body caps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/native/web/cookie.h"
#include "services/native/web/recorder.h"
#include "services/native/web/request.h"
#include "services/native/web/response.h"
#include "services/native/web/router.h"

namespace veskar::native::web {
namespace {

// Writes its own name, then " key=value" for each path parameter the router bound, so a reply
// shows both the route that answered and its captures. For example, "/api/tool/{name}" hit with
// "/api/tool/get_type_info" writes "tool name=get_type_info". The result of Write is ignored.
Handler Named(std::string name) {
  return [name](Request& r, ResponseWriter& w) {
    std::string text = name;
    for (const auto& [k, v] : r.params) text += " " + k + "=" + v;
    (void)w.Write(text);
  };
}

TEST(Router, MatchesByPathThenMethod) {
  Router router;
  router.Handle("GET", "/", Named("page"));
  router.Handle("POST", "/chat", Named("chat"));
  router.Handle("POST", "/api/tool/{name}", Named("tool"));
  router.Handle("GET", "/api/fits/search", Named("search"));
  router.Mount("/static/", Named("static"));
  const Handler h = router.Build();

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
    const char* allow;
  };
  // The path is matched before the method: a known path with the wrong method gets 405 with Allow
  // naming the registered one, and HEAD does not fall back to GET. "{name}" takes exactly one
  // non-empty segment, and a trailing slash never matches. The query string is ignored. The
  // "/static/" mount takes any method and any deeper path, but not "/static" itself.
  const Case cases[] = {
      {"GET", "/", 200, "page", ""},
      {"POST", "/", 405, "method not allowed\n", "GET"},
      {"HEAD", "/", 405, "method not allowed\n", "GET"},
      {"GET", "/chat", 405, "method not allowed\n", "POST"},
      {"POST", "/chat", 200, "chat", ""},
      {"POST", "/chat/", 404, "not found\n", ""},
      {"GET", "/nope", 404, "not found\n", ""},
      {"POST", "/api/tool/get_type_info", 200, "tool name=get_type_info", ""},
      {"POST", "/api/tool/", 404, "not found\n", ""},
      {"POST", "/api/tool/a/b", 404, "not found\n", ""},
      {"GET", "/api/fits/search?ship=Rifter", 200, "search", ""},
      {"GET", "/static/js/app.js", 200, "static", ""},
      {"DELETE", "/static/x", 200, "static", ""},
      {"GET", "/static", 404, "not found\n", ""},
  };
  for (const Case& c : cases) {
    // Labels each failure with the method and target of its case.
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Request req = NewRequest(c.method, c.target);
    ResponseRecorder rec;
    Serve(h, req, rec);
    EXPECT_EQ(rec.status(), c.status);
    EXPECT_EQ(rec.body(), c.body);
    // The header is empty on 200 and 404, so only 405 replies carry Allow.
    EXPECT_EQ(rec.sent_headers().Get("Allow"), c.allow);
  }
}

TEST(Router, MiddlewareWrapsEveryAnswerOutermostFirst) {
  Router router;
  std::vector<std::string> order;
  auto mark = [&order](std::string name) -> Middleware {
    return [&order, name](Handler next) -> Handler {
      return [&order, name, next](Request& r, ResponseWriter& w) {
        order.push_back(name);
        next(r, w);
      };
    };
  };
  // Registered first, so it wraps the second and runs before it.
  router.Use(mark("outer"));
  router.Use(mark("inner"));
  router.Handle("GET", "/x", Named("x"));
  const Handler h = router.Build();
  // No route matches this path, so the check shows that the middlewares also wrap the router's own
  // 404.
  Request req = NewRequest("GET", "/missing");
  ResponseRecorder rec;
  Serve(h, req, rec);
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
}

TEST(ReplyError, PlainTextWithNosniffAndNoLength) {
  ResponseRecorder rec;
  // Stale headers from an earlier attempt: ReplyError must replace the type and drop the length.
  rec.headers().Set("Content-Length", "99");
  rec.headers().Set("Content-Type", "application/json");
  ReplyError(rec, 502, "upstream cloud (401): Unauthorized");
  // The checks read sent_headers, what was committed, after Finish.
  rec.Finish();
  EXPECT_EQ(rec.status(), 502);
  // A newline is appended to the message.
  EXPECT_EQ(rec.body(), "upstream cloud (401): Unauthorized\n");
  const HeaderMap h = rec.sent_headers();
  EXPECT_EQ(h.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(h.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(h.Has("Content-Length"));
}

TEST(ReasonPhrase, ClassicPhrasesAndNoneForUnknownCodes) {
  struct Case {
    int status;
    const char* want;
  };
  // Status 0 and unlisted codes such as 299 and 599 give an empty phrase rather than one for their
  // class. 413 keeps the older wording.
  const Case cases[] = {{0, ""},
                        {200, "OK"},
                        {401, "Unauthorized"},
                        {413, "Request Entity Too Large"},
                        {418, "I'm a teapot"},
                        {422, "Unprocessable Entity"},
                        {503, "Service Unavailable"},
                        {299, ""},
                        {599, ""}};
  for (const Case& c : cases) EXPECT_EQ(ReasonPhrase(c.status), c.want) << c.status;
}

TEST(ReadBody, CapIsInclusive) {
  // 8 * 1024 * 1024 = 8388608 bytes. A body of exactly that size passes, and one byte more fails
  // with kTooLarge.
  constexpr std::size_t kCap = 8 * 1024 * 1024;
  Request exact = NewRequest("POST", "/chat", std::string(kCap, 'a'));
  auto ok = ReadBody(exact, kCap);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), kCap);

  Request over = NewRequest("POST", "/chat", std::string(kCap + 1, 'a'));
  auto too_large = ReadBody(over, kCap);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "request body too large");
  EXPECT_TRUE(too_large.error().Is(platform::ErrorKind::kTooLarge));
}

TEST(NewRequest, SplitsAndDecodesTheTarget) {
  // The path is percent-decoded ("%20" becomes a space), while raw_query keeps the text after '?'
  // as it was and Query() parses it.
  Request r = NewRequest("GET", "/static/a%20b.js?v=dev&x=1");
  EXPECT_EQ(r.path, "/static/a b.js");
  EXPECT_EQ(r.raw_query, "v=dev&x=1");
  EXPECT_EQ(r.Query().Get("v"), "dev");
}

TEST(Cookie, SetCookieKeepsTheAttributeOrder) {
  struct Case {
    Cookie cookie;
    const char* want;
  };
  // Attributes come out as Path, Max-Age, HttpOnly, Secure, SameSite. A negative max age is
  // written as Max-Age=0. An empty path, a zero max age, false flags and kDefault are left out. A
  // value holding "; " is quoted and its semicolon dropped.
  const Case cases[] = {
      {{"veskar_auth_state", "abc", "/auth", 600, true, true, SameSite::kLax},
       "veskar_auth_state=abc; Path=/auth; Max-Age=600; HttpOnly; Secure; SameSite=Lax"},
      {{"veskar_session", "", "/", -1, true, true, SameSite::kLax},
       "veskar_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax"},
      // A value cannot smuggle attributes in.
      {{"c", "x; Path=/evil", "", 0, false, false, SameSite::kDefault}, "c=\"x Path=/evil\""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSetCookie(c.cookie), c.want);
}

TEST(Cookie, ReadsTheFirstValidValue) {
  struct Case {
    std::vector<const char*> headers;
    const char* name;
    std::optional<std::string> want;
  };
  // Names are case-sensitive, and surrounding quotes are stripped. An empty value still counts as
  // present, so it gives "" rather than nullopt. A value with a backslash is skipped, so a later
  // valid one wins.
  const Case cases[] = {
      {{"a=1; veskar_session=xyz.sig"}, "veskar_session", "xyz.sig"},
      {{"a=1", "veskar_session=second"}, "veskar_session", "second"},
      {{"veskar_session=\"quoted\""}, "veskar_session", "quoted"},
      {{"veskar_session="}, "veskar_session", ""},
      {{"VESKAR_SESSION=x"}, "veskar_session", std::nullopt},
      {{"veskar_session=a\\b; veskar_session=ok"}, "veskar_session", "ok"},
      {{}, "veskar_session", std::nullopt},
  };
  for (const Case& c : cases) {
    Request r = NewRequest("GET", "/");
    // Each string becomes a separate Cookie header line, so the search spans all lines in order.
    for (const char* h : c.headers) r.headers.Add("Cookie", h);
    EXPECT_EQ(ReadCookie(r, c.name), c.want);
  }
}

TEST(ResponseRecorder, OnlyFlushedBytesAreDelivered) {
  ResponseRecorder rec;
  // Write only buffers; delivered() shows just the bytes a Flush has pushed out.
  ASSERT_TRUE(rec.Write("a\n"));
  EXPECT_EQ(rec.delivered(), "");
  ASSERT_TRUE(rec.Flush());
  EXPECT_EQ(rec.delivered(), "a\n");
  rec.Disconnect();
  EXPECT_FALSE(rec.Write("b\n"));
  EXPECT_FALSE(rec.Flush());
}

TEST(ResponseRecorder, AnAbortBeforeAnyFlushTakesEverythingBack) {
  ResponseRecorder rec;
  rec.headers().Set("Content-Type", "application/json");
  rec.WriteHeader(200);
  ASSERT_TRUE(rec.Write("{\"a\":"));
  // With nothing flushed yet, Abort resets the status, headers and body, so a clean error reply
  // can replace the partial one.
  ASSERT_TRUE(rec.Abort());
  EXPECT_FALSE(rec.HeaderWritten());
  EXPECT_EQ(rec.status(), 0);
  EXPECT_EQ(rec.body(), "");
  ReplyError(rec, 502, "gone");
  rec.Finish();
  EXPECT_EQ(rec.status(), 502);
  EXPECT_EQ(rec.sent_headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(rec.delivered(), "gone\n");
  EXPECT_FALSE(rec.broken());
}

TEST(ResponseRecorder, AnAbortAfterAFlushLeavesTheExchangeBroken) {
  ResponseRecorder rec;
  ASSERT_TRUE(rec.Write("a\n"));
  ASSERT_TRUE(rec.Flush());
  ASSERT_TRUE(rec.Write("b\n"));
  // Bytes already left with the flush, so Abort fails and the exchange stays broken. Later writes
  // and flushes fail too, and the unflushed "b\n" is never delivered.
  EXPECT_FALSE(rec.Abort());
  EXPECT_TRUE(rec.broken());
  EXPECT_FALSE(rec.Write("c\n"));
  EXPECT_FALSE(rec.Flush());
  // A second abort cannot start it afresh either.
  EXPECT_FALSE(rec.Abort());
  rec.Finish();
  // 200 although WriteHeader was never called: the first Write implied it.
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.delivered(), "a\n");
}

}  // namespace
}  // namespace veskar::native::web
