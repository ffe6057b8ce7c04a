#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_byte_stream.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_http_server.h"

namespace veskar::platform {
namespace {

using testing::BlackHole;
using ::testing::ElementsAre;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeResponseWriter;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Long enough never to fire on a loaded machine; only a hang reaches it.
constexpr auto kHangGuard = 60s;

struct Lines {
  std::vector<std::string> lines;
  StreamHandlers Handlers(std::size_t max_line_bytes = 1 << 20) {
    StreamHandlers h;
    h.on_line = [this](std::string_view line) {
      lines.emplace_back(line);
      return true;
    };
    h.max_line_bytes = max_line_bytes;
    return h;
  }
};

HttpRequest Req(std::string url, std::string method = "GET") {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

HttpClientOptions Opts(const std::function<void(HttpClientOptions&)>& set) {
  HttpClientOptions o;
  set(o);
  return o;
}

// Declared after the future of a call against `server`: a failed assertion then ends
// the stalls before the future's destructor waits for the call.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(testing::FakeHttpServer& server) : server_(server) {}
  ~ReleaseOnExit() { server_.ReleaseStalls(); }

 private:
  testing::FakeHttpServer& server_;
};

Result<HttpResponse> Get(const std::string& url, HttpClientOptions options = {},
                         const Context& ctx = Context::Background()) {
  return HttpClient(std::move(options)).Do(ctx, Req(url));
}

TEST(HeaderMap, NamesCompareWithoutCase) {
  HeaderMap h;
  h.Add("Content-Type", "text/plain");
  h.Add("x-pages", "3");
  h.Add("X-Pages", "4");
  EXPECT_EQ(h.Get("content-type"), "text/plain");
  EXPECT_EQ(h.Get("X-PAGES"), "3");
  EXPECT_THAT(h.Values("x-Pages"), ElementsAre("3", "4"));
  EXPECT_TRUE(h.Has("CONTENT-TYPE"));
  EXPECT_EQ(h.Get("Content-Length"), "");
  EXPECT_FALSE(h.Has("Content-Length"));

  h.Set("X-PAGES", "9");
  EXPECT_THAT(h.Values("x-pages"), ElementsAre("9"));
  h.Del("content-TYPE");
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_EQ(h.entries().size(), 1u);
}

TEST(HttpClient, ReadsStatusHeadersAndBody) {
  testing::FakeHttpServer server;
  server.Reply("GET", "/hello",
               FakeReply::Text(201, "hello there")
                   .WithHeader("X-Pages", "2")
                   .WithHeader("x-pages", "5")
                   .WithHeader("Set-Cookie", "a=1"));
  auto r = Get(server.BaseURL() + "/hello");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "hello there");
  EXPECT_EQ(r->headers.Get("x-PAGES"), "2");
  EXPECT_THAT(r->headers.Values("X-Pages"), ElementsAre("2", "5"));
  EXPECT_EQ(r->headers.Get("content-type"), "text/plain");
  EXPECT_EQ(r->headers.Get("Content-Length"), "11");
}

TEST(HttpClient, ReportsErrorStatusesAsResponses) {
  testing::FakeHttpServer server;
  for (int status : {400, 404, 429, 500, 503}) {
    server.Reply("GET", "/s", FakeReply::Text(status, "nope"));
    auto r = Get(server.BaseURL() + "/s");
    ASSERT_TRUE(r.ok()) << status << ": " << r.error().message();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, "nope");
  }
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  struct Case {
    std::string method;
    std::string body;
    std::string content_type;  // "" sends none
  };
  const Case cases[] = {
      {"GET", "", ""},    {"POST", R"({"q":1})", "application/json"},
      {"POST", "", ""},   {"PUT", "payload", "text/plain"},
      {"DELETE", "", ""}, {"PATCH", "x=1", ""},
  };
  testing::FakeHttpServer server;
  server.HandleUnrouted([](const FakeRequest&, FakeResponseWriter& w) { w.Body("ok"); });
  HttpClient client(Opts([&](HttpClientOptions& o) { o.user_agent = "veskar-test"; }));
  for (const Case& c : cases) {
    HttpRequest req = Req(server.BaseURL() + "/echo?b=2&a=1&a=0", c.method);
    req.body = c.body;
    req.headers.Add("Authorization", "Bearer t0ken");
    if (!c.content_type.empty()) req.headers.Add("Content-Type", c.content_type);
    auto r = client.Do(Context::Background(), req);
    ASSERT_TRUE(r.ok()) << c.method << ": " << r.error().message();

    const FakeRequest got = server.Requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.path, "/echo");
    EXPECT_EQ(got.target, "/echo?b=2&a=1&a=0");
    EXPECT_EQ(got.body, c.body) << c.method;
    EXPECT_EQ(got.headers.Get("authorization"), "Bearer t0ken");
    EXPECT_EQ(got.headers.Get("User-Agent"), "veskar-test");
    // libcurl's own form Content-Type and Expect are never added.
    EXPECT_EQ(got.headers.Get("Content-Type"), c.content_type) << c.method;
    EXPECT_FALSE(got.headers.Has("Expect"));
    EXPECT_FALSE(got.headers.Has("Accept-Encoding"));
  }
}

TEST(HttpClient, RequestUserAgentWinsOverTheClients) {
  testing::FakeHttpServer server;
  HttpRequest req = Req(server.BaseURL() + "/ua");
  req.headers.Add("User-Agent", "mine/1.0");
  auto r = HttpClient(Opts([&](HttpClientOptions& o) {
             o.user_agent = "default/1.0";
           })).Do(Context(), req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_THAT(server.Requests().back().headers.Values("user-agent"), ElementsAre("mine/1.0"));
}

TEST(HttpClient, RefusesHeadersAndMethodsThatWouldSplitTheRequest) {
  testing::FakeHttpServer server;
  struct Case {
    std::string method, name, value, want;
  };
  const Case cases[] = {
      {"GET", "X-Key", "abc\r\nX-Injected: 1", "invalid header field value for \"X-Key\""},
      {"GET", "X-Key", "abc\nX-Injected: 1", "invalid header field value for \"X-Key\""},
      {"GET", "X-Key: 1\r\nX-Injected", "2", "invalid header field name"},
      {"GET", "", "v", "invalid header field name"},
      {"GET / HTTP/1.1\r\nX-Injected: 1\r\n", "X-Ok", "v", "invalid method"},
      {"", "X-Ok", "v", "invalid method"},
  };
  for (const Case& c : cases) {
    HttpRequest req = Req(server.BaseURL() + "/x", c.method);
    req.headers.Add(c.name, c.value);
    auto r = HttpClient().Do(Context(), req);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_THAT(r.error().message(), HasSubstr(c.want));
    EXPECT_THAT(r.error().message(), Not(HasSubstr("abc")));  // the value may be a secret
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpClient, FollowsRedirectsUnlessTurnedOff) {
  testing::FakeHttpServer server;
  server.Reply(
      "GET", "/old",
      FakeReply::Text(302, "moved").WithHeader("Location", "/new").WithHeader("X-Hop", "first"));
  server.Reply("GET", "/new", FakeReply::Text(200, "arrived").WithHeader("X-Final", "yes"));

  auto followed = Get(server.BaseURL() + "/old");
  ASSERT_TRUE(followed.ok()) << followed.error().message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(followed->headers.Get("X-Final"), "yes");
  EXPECT_FALSE(followed->headers.Has("X-Hop"));  // headers of the last hop only
  EXPECT_FALSE(followed->headers.Has("Location"));

  auto kept = Get(server.BaseURL() + "/old",
                  Opts([&](HttpClientOptions& o) { o.follow_redirects = false; }));
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->headers.Get("location"), "/new");
  EXPECT_EQ(kept->body, "moved");
  EXPECT_EQ(server.RequestCount(), 3u);
}

TEST(HttpClient, StopsAfterTenRedirects) {
  testing::FakeHttpServer server;
  server.Reply("GET", "/loop", FakeReply::Text(302, "").WithHeader("Location", "/loop"));
  auto r = Get(server.BaseURL() + "/loop");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kTransport)) << r.error().message();
  EXPECT_EQ(server.RequestCount(), 11u);
}

TEST(HttpClient, FollowsRedirectsOnlyToTheWeb) {
  testing::FakeHttpServer server;
  for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    server.Reply("GET", "/jump", FakeReply::Text(302, "").WithHeader("Location", target));
    auto r = Get(server.BaseURL() + "/jump");
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_TRUE(r.error().Is(ErrorKind::kTransport)) << r.error().message();
  }
  auto direct = Get("file:///etc/passwd");
  ASSERT_FALSE(direct.ok());
}

TEST(HttpClient, DecodesGzipOnlyWhenAsked) {
  const std::string text(5000, 'x');
  testing::FakeHttpServer server;
  server.Reply("GET", "/z", FakeReply::Gzip(200, text));

  auto decoded =
      Get(server.BaseURL() + "/z", Opts([&](HttpClientOptions& o) { o.accept_gzip = true; }));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->body, text);
  EXPECT_FALSE(decoded->headers.Has("Content-Encoding"));
  EXPECT_FALSE(decoded->headers.Has("Content-Length"));
  EXPECT_EQ(server.Requests().back().headers.Get("Accept-Encoding"), "gzip");

  auto raw = Get(server.BaseURL() + "/z");
  ASSERT_TRUE(raw.ok()) << raw.error().message();
  EXPECT_EQ(raw->body, testing::GzipCompress(text));
  EXPECT_EQ(raw->headers.Get("content-encoding"), "gzip");
  EXPECT_FALSE(server.Requests().back().headers.Has("Accept-Encoding"));
}

TEST(HttpClient, CapsBodiesReadWhole) {
  struct Case {
    std::size_t cap;
    std::size_t body;
    bool gzip;
    bool ok;
  };
  const Case cases[] = {
      {0, 100000, false, true}, {10, 10, false, true},        {10, 11, false, false},
      {1000, 999, true, true},  {1000, 1 << 20, true, false},  // decoded size counts
  };
  testing::FakeHttpServer server;
  for (const Case& c : cases) {
    const std::string body(c.body, 'a');
    server.Reply("GET", "/big", c.gzip ? FakeReply::Gzip(200, body) : FakeReply::Text(200, body));
    auto r = Get(server.BaseURL() + "/big", Opts([&](HttpClientOptions& o) {
                   o.accept_gzip = c.gzip;
                   o.max_body_bytes = c.cap;
                 }));
    SCOPED_TRACE(std::to_string(c.cap) + "/" + std::to_string(c.body));
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->body.size(), c.body);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().Is(ErrorKind::kTooLarge));
      EXPECT_THAT(r.error().message(), HasSubstr("exceeds " + std::to_string(c.cap) + " bytes"));
    }
  }
}

TEST(HttpClient, ClientTimeOutIsNotAContextError) {
  BlackHole hole;
  auto r = Get(hole.BaseURL() + "/x", Opts([&](HttpClientOptions& o) { o.timeout = 200ms; }));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kTimeout)) << r.error().message();
  EXPECT_FALSE(r.error().IsContextError());
}

TEST(HttpClient, ContextDeadlineGivesTheContextsError) {
  BlackHole hole;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  auto r = Get(hole.BaseURL() + "/x", Opts([&](HttpClientOptions& o) { o.timeout = 60s; }), ctx);
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded)) << r.error().message();
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_EQ(hole.Accepted(), 1u);
}

TEST(HttpClient, DoneContextSendsNothing) {
  testing::FakeHttpServer server;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto r = Get(server.BaseURL() + "/x", {}, ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpClient, CancelWhileStalledReturnsTheContextsError) {
  // Whole: cancelled once the request is in. Streamed: once the headers are in, so the
  // status is known while the body has not started.
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    testing::FakeHttpServer server;
    server.Reply("GET", "/stall", FakeReply::Stalled(202));
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::promise<int> headers_in;
    StreamHandlers handlers;
    handlers.on_headers = [&](int status, const HeaderMap&) {
      headers_in.set_value(status);
      return true;
    };
    auto call = std::async(std::launch::async, [&, ctx = ctx] {
      const HttpClient client;
      return streamed ? client.DoStream(ctx, Req(server.BaseURL() + "/stall"), handlers)
                      : client.Do(ctx, Req(server.BaseURL() + "/stall"));
    });
    ReleaseOnExit release(server);
    if (streamed) {
      auto status = headers_in.get_future();
      ASSERT_EQ(status.wait_for(kHangGuard), std::future_status::ready);
      EXPECT_EQ(status.get(), 202);
    } else {
      ASSERT_TRUE(server.WaitForRequests(1));
    }
    cancel();
    const bool returned = call.wait_for(kHangGuard) == std::future_status::ready;
    ASSERT_TRUE(returned);
    auto r = call.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "context canceled");
    EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled));
  }
}

TEST(HttpClient, CancelMidStreamEndsTheStream) {
  testing::FakeHttpServer server;
  server.Reply("POST", "/v1/chat/completions",
               FakeReply::Stream({"data: one\n\n", "data: two\n\n"}).ThenStall());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<void> four_lines;
  std::vector<std::string> lines;
  StreamHandlers handlers;
  handlers.on_line = [&](std::string_view line) {
    lines.emplace_back(line);
    if (lines.size() == 4) four_lines.set_value();
    return true;
  };
  auto call = std::async(std::launch::async, [&, ctx = ctx] {
    return HttpClient().DoStream(ctx, Req(server.BaseURL() + "/v1/chat/completions", "POST"),
                                 handlers);
  });
  ReleaseOnExit release(server);
  ASSERT_EQ(four_lines.get_future().wait_for(kHangGuard), std::future_status::ready);
  cancel();
  const bool returned = call.wait_for(kHangGuard) == std::future_status::ready;
  ASSERT_TRUE(returned);
  auto r = call.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_THAT(lines, ElementsAre("data: one", "", "data: two", ""));
}

TEST(HttpClient, StreamsLines) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"events", {"data: a\n\ndata: b\n\n"}, {"data: a", "", "data: b", ""}},
      {"crlf", {"data: a\r\n\r\ndata: b\r\n"}, {"data: a", "", "data: b"}},
      {"split line", {"da", "ta: a", "\n", "\n"}, {"data: a", ""}},
      {"split crlf", {"data: a\r", "\n"}, {"data: a"}},
      {"final line without lf", {"data: a\n", "data: [DONE]"}, {"data: a", "data: [DONE]"}},
      {"final line with cr only", {"x\r"}, {"x"}},
      {"inner cr kept", {"a\rb\n"}, {"a\rb"}},
      {"empty body", {}, {}},
  };
  testing::FakeHttpServer server;
  for (const Case& c : cases) {
    server.Reply("GET", "/sse", FakeReply::Stream(c.chunks));
    Lines got;
    auto r = HttpClient().DoStream(Context(), Req(server.BaseURL() + "/sse"), got.Handlers());
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->headers.Get("content-type"), "text/event-stream") << c.name;
    EXPECT_EQ(got.lines, c.want) << c.name;
  }
}

// The byte stream hands the body on exactly as it came: no line cutting, no line limit.
TEST(HttpClient, StreamsBytesAsTheyCame) {
  testing::FakeHttpServer server;
  const std::string long_line(3 << 20, 'x');  // beyond any line limit
  const std::vector<std::string> chunks = {"a\r\n\r\nb", "\rc\n", long_line, "end"};
  server.Reply("GET", "/raw", FakeReply::Stream(chunks));
  int status = 0;
  std::string got;
  ByteStreamHandlers handlers;
  handlers.on_headers = [&](int s, const HeaderMap&) {
    status = s;
    EXPECT_TRUE(got.empty());  // before any body byte
    return true;
  };
  handlers.on_bytes = [&](std::string_view bytes) {
    got.append(bytes);
    return true;
  };
  auto r = DoStreamBytes(HttpClient(), Context(), Req(server.BaseURL() + "/raw"), handlers);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(got, "a\r\n\r\nb\rc\n" + long_line + "end");
  EXPECT_TRUE(r->body.empty());

  // false stops the transfer without error, also with a peer that would stall.
  server.Reply("GET", "/stall", FakeReply::Stream({"first"}).ThenStall());
  handlers.on_headers = [](int, const HeaderMap&) { return true; };
  handlers.on_bytes = [](std::string_view) { return false; };
  auto call = std::async(std::launch::async, [&] {
    return DoStreamBytes(HttpClient(), Context(), Req(server.BaseURL() + "/stall"), handlers);
  });
  ReleaseOnExit release(server);
  ASSERT_TRUE(call.wait_for(kHangGuard) == std::future_status::ready);
  auto stopped = call.get();
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_EQ(stopped->status, 200);
}

TEST(HttpClient, RejectsOverLongLines) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    bool ok;
  };
  const std::string max(16, 'm');
  const Case cases[] = {
      {"at the limit", {max + "\n"}, true},
      {"at the limit with cr", {max + "\r\n"}, true},
      {"at the limit, last", {max}, true},
      {"one over", {max + "x\n"}, false},
      {"one over, across chunks", {max, "x", "\n"}, false},
      {"one over, no line feed yet", {max + "xy"}, false},
      {"one over, last", {max + "x"}, false},
  };
  testing::FakeHttpServer server;
  for (const Case& c : cases) {
    server.Reply("GET", "/sse", FakeReply::Stream(c.chunks));
    Lines got;
    auto r =
        HttpClient().DoStream(Context(), Req(server.BaseURL() + "/sse"), got.Handlers(max.size()));
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      EXPECT_THAT(got.lines, ElementsAre(max)) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_TRUE(r.error().Is(ErrorKind::kTooLarge)) << c.name << ": " << r.error().message();
      EXPECT_THAT(r.error().message(), HasSubstr("line exceeds 16 bytes"));
      EXPECT_TRUE(got.lines.empty()) << c.name;
    }
  }
}

TEST(HttpClient, OnLineFalseStopsWithoutError) {
  testing::FakeHttpServer server;
  // The server would stall after the lines: only the stop can end the call.
  server.Reply("GET", "/sse", FakeReply::Stream({"a\nb\nc\n", "d\n"}).ThenStall());
  std::vector<std::string> lines;
  StreamHandlers handlers;
  handlers.on_line = [&](std::string_view line) {
    lines.emplace_back(line);
    return line != "b";
  };
  auto call = std::async(std::launch::async, [&] {
    return HttpClient().DoStream(Context(), Req(server.BaseURL() + "/sse"), handlers);
  });
  ReleaseOnExit release(server);
  const bool returned = call.wait_for(kHangGuard) == std::future_status::ready;
  ASSERT_TRUE(returned);
  auto r = call.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(lines, ElementsAre("a", "b"));
  EXPECT_EQ(r->body, "c\n");  // what was not read as lines
}

TEST(HttpClient, StatusAndHeadersComeBeforeTheBody) {
  testing::FakeHttpServer server;
  server.Reply("GET", "/sse", FakeReply::Stream({"x\n", "y\n"}).WithHeader("X-Request-Id", "r1"));
  server.Reply("GET", "/moved", FakeReply::Text(307, "").WithHeader("Location", "/sse"));
  // A followed redirect is not the reply: its status never reaches the caller.
  for (const char* path : {"/sse", "/moved"}) {
    std::vector<std::string> events;
    StreamHandlers handlers;
    handlers.on_headers = [&](int status, const HeaderMap& headers) {
      events.push_back("headers " + std::to_string(status) + " " + headers.Get("x-request-id"));
      return true;
    };
    handlers.on_line = [&](std::string_view line) {
      events.push_back("line " + std::string(line));
      return true;
    };
    auto r = HttpClient().DoStream(Context(), Req(server.BaseURL() + path), handlers);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error().message();
    EXPECT_THAT(events, ElementsAre("headers 200 r1", "line x", "line y")) << path;
  }
}

TEST(HttpClient, OnHeadersFalseReadsTheBodyWhole) {
  struct Case {
    FakeReply reply;
    std::string want_body;
  };
  const Case cases[] = {
      {FakeReply::Json(503, "{\"error\":\"overloaded\"}\nretry later\n"),
       "{\"error\":\"overloaded\"}\nretry later\n"},
      {FakeReply::Text(204, ""), ""},
      {FakeReply::Stream({"data: partial\n", "more"}), "data: partial\nmore"},
  };
  testing::FakeHttpServer server;
  for (const Case& c : cases) {
    server.Reply("POST", "/chat", c.reply);
    int header_calls = 0;
    int seen_status = 0;
    bool saw_line = false;
    StreamHandlers handlers;
    handlers.on_headers = [&](int status, const HeaderMap&) {
      ++header_calls;
      seen_status = status;
      return false;
    };
    handlers.on_line = [&](std::string_view) {
      saw_line = true;
      return true;
    };
    auto r = HttpClient().DoStream(Context(), Req(server.BaseURL() + "/chat", "POST"), handlers);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(header_calls, 1);
    EXPECT_EQ(seen_status, c.reply.status);
    EXPECT_EQ(r->status, c.reply.status);
    EXPECT_EQ(r->body, c.want_body);
    EXPECT_FALSE(saw_line);
  }
}

TEST(HttpClient, RefusedConnectionIsATransportError) {
  const std::string url = testing::DeadURL() + "/v1/items?key=s3cret&x=1";
  auto r = Get(url);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kTransport)) << r.error().message();
  // The system's reason, not libcurl's "Couldn't connect to server".
  EXPECT_THAT(r.error().message(),
              HasSubstr("Get \"" + testing::DeadURL() + "/v1/items\": connection refused"));
  EXPECT_THAT(r.error().message(), Not(HasSubstr("s3cret")));

  const std::string with_user =
      "http://user:pa55@127.0.0.1:" + std::to_string(testing::DeadPort()) + "/p";
  auto u = Get(with_user);
  ASSERT_FALSE(u.ok());
  EXPECT_THAT(u.error().message(), Not(HasSubstr("pa55")));
}

TEST(HttpClient, TruncatedBodyIsAnError) {
  testing::FakeHttpServer server;
  server.Reply("GET", "/cut", FakeReply::Truncated(200, "data: a\npartial", 1000));

  auto whole = Get(server.BaseURL() + "/cut");
  ASSERT_FALSE(whole.ok());
  EXPECT_TRUE(whole.error().Is(ErrorKind::kTransport)) << whole.error().message();

  Lines got;
  auto streamed = HttpClient().DoStream(Context(), Req(server.BaseURL() + "/cut"), got.Handlers());
  ASSERT_FALSE(streamed.ok());
  EXPECT_TRUE(streamed.error().Is(ErrorKind::kTransport)) << streamed.error().message();
  EXPECT_THAT(got.lines, ElementsAre("data: a"));  // a cut-off last line is not a line
}

TEST(HttpClient, InvalidUTF8PassesThroughUntouched) {
  const std::string bytes = "ok \xff\xfe \xc3 \xe2\x80 end";
  testing::FakeHttpServer server;
  server.Reply("GET", "/raw", FakeReply::Text(200, bytes));
  server.Reply("GET", "/sse", FakeReply::Stream({"data: " + bytes + "\n"}));

  auto r = Get(server.BaseURL() + "/raw");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, bytes);

  Lines got;
  auto s = HttpClient().DoStream(Context(), Req(server.BaseURL() + "/sse"), got.Handlers());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_THAT(got.lines, ElementsAre("data: " + bytes));
}

TEST(HttpClient, ExceptionsFromHandlersReachTheCaller) {
  testing::FakeHttpServer server;
  server.Reply("GET", "/sse", FakeReply::Stream({"a\n"}));
  StreamHandlers handlers;
  handlers.on_line = [](std::string_view) -> bool { throw std::runtime_error("bad line"); };
  HttpClient client;
  EXPECT_THROW((void)client.DoStream(Context(), Req(server.BaseURL() + "/sse"), handlers),
               std::runtime_error);
  auto after = client.Do(Context(), Req(server.BaseURL() + "/sse"));
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->body, "a\n");
}

// Sets an environment variable for one test and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClient, LoopbackAndResolvedNamesBypassAProxy) {
  testing::FakeHttpServer server;
  server.Reply("GET", "/r", FakeReply::Text(200, "direct"));
  // A proxy that refuses everything: any request sent through it fails.
  ScopedEnv proxy("http_proxy", testing::DeadURL());
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");

  auto loopback = Get(server.BaseURL() + "/r");
  ASSERT_TRUE(loopback.ok()) << loopback.error().message();
  EXPECT_EQ(loopback->body, "direct");

  const std::string port = std::to_string(server.port());
  auto named = Get("http://esi.fake.test:" + port + "/r", Opts([&](HttpClientOptions& o) {
                     o.resolve = {"esi.fake.test:" + port + ":127.0.0.1"};
                   }));
  ASSERT_TRUE(named.ok()) << named.error().message();
  EXPECT_EQ(named->body, "direct");
  EXPECT_EQ(server.Requests().back().headers.Get("Host"), "esi.fake.test:" + port);
}

TEST(HttpClient, OneClientServesManyThreads) {
  testing::FakeHttpServer server;
  server.Handle("GET", "/n", [](const FakeRequest& req, FakeResponseWriter& w) {
    w.Body("n=" + req.Param("i"));
  });
  const HttpClient client;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string id = std::to_string(t * 100 + i);
        auto r = client.Do(Context(), Req(server.BaseURL() + "/n?i=" + id));
        if (r.ok() && r->body == "n=" + id) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 80);
}

TEST(FakeHttpServer, SlowReplyArrivesWhole) {
  testing::FakeHttpServer server;
  server.Reply("GET", "/slow", FakeReply::Json(200, "{\"ok\":true}").WithDelay(100ms));
  auto r = Get(server.BaseURL() + "/slow");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "{\"ok\":true}");
  EXPECT_EQ(r->headers.Get("Content-Type"), "application/json");
}

TEST(FakeHttpServer, UnroutedRequestsGetNotFoundAndAreRecorded) {
  testing::FakeHttpServer server;
  auto r = Get(server.BaseURL() + "/missing?a=1");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 404);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].Param("a"), "1");
  EXPECT_FALSE(server.Requests()[0].headers.Has("REMOTE_ADDR"));
}

TEST(FakeHttpServer, ThrowingHandlerAnswers500) {
  testing::FakeHttpServer server;
  server.Handle("*", "/boom",
                [](const FakeRequest&, FakeResponseWriter&) { throw std::runtime_error("kaput"); });
  auto r = Get(server.BaseURL() + "/boom");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 500);
  EXPECT_THAT(r->body, HasSubstr("kaput"));
}

TEST(FakeHttpServer, ReleasedStallFinishesTheReply) {
  testing::FakeHttpServer server;
  FakeReply reply = FakeReply::Stream({"data: a\n"}).ThenStall();
  server.Reply("GET", "/sse", reply);
  Lines got;
  auto call = std::async(std::launch::async, [&] {
    return HttpClient().DoStream(Context(), Req(server.BaseURL() + "/sse"), got.Handlers());
  });
  ReleaseOnExit release(server);
  ASSERT_TRUE(server.WaitForRequests(1));
  server.ReleaseStalls();
  ASSERT_EQ(call.wait_for(kHangGuard), std::future_status::ready);
  auto r = call.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_THAT(got.lines, ElementsAre("data: a"));
}

}  // namespace
}  // namespace veskar::platform
