// The whole router in memory: the route table, the sign-in decision, the page route, and
// the chat stream relayed line by line through every middleware.

#include "services/native/server/router.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "services/native/web/recorder.h"
#include "tests/fakes/fake_hosted_backend.h"
#include "tests/services/native/inference/fake_runner.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_clock.h"

namespace veskar::native::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using veskar::testing::FakeHostedBackend;

// Turns a map into an environment lookup. The map is moved into the lambda, so the lookup owns it,
// and std::less<> lets find take the string_view name without building a string. Unknown names
// give nullopt.
config::EnvLookup Env(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Builds the full router against a fake hosted back end, a fake clock and a capturing log sink,
// and serves requests through it in memory. clock and backend are declared before router, so they
// exist when the constructor body uses them. They are also destroyed after the router, whose stats
// cache keeps a pointer to the clock.
struct Service {
  explicit Service(std::map<std::string, std::string, std::less<>> env = {},
                   RouterOptions options = {}, bool desktop = false,
                   std::shared_ptr<inference::ChatRunner> engine = nullptr)
      : sink(std::make_shared<platform::CaptureSink>()) {
    // Points the app at the fake back end unless a case sets its own URL.
    if (!env.contains("VESKAR_API_URL")) env["VESKAR_API_URL"] = backend.BaseURL();
    RouterDeps deps;
    deps.Config = config::Load(Env(env));
    deps.Version = "dev";
    // Debug level, so records of every level reach the sink and the tests can find them.
    deps.Log = platform::Logger(sink, platform::LogLevel::kDebug);
    deps.Engine = std::move(engine);
    deps.IsDesktop = desktop;
    // The router's own lookup sees no variables, so nothing from the process environment reaches
    // it.
    options.env = Env({});
    // Unless the caller passes one, the stats cache runs on the fake clock, which no test here
    // advances. Its 30-second figure is what ChatView's reload check relies on.
    if (!options.stats) {
      options.stats = std::make_shared<handler::StatsCache>(
          handler::StatsCache::Options{&clock, milliseconds(2000), seconds(30)});
    }
    auto built = NewRouter(std::move(deps), std::move(options));
    // A build failure is reported with its message, and router is then left unset.
    EXPECT_TRUE(built) << built.error().message();
    if (built) router = std::move(*built);
  }

  // Recorders are kept in unique_ptrs, so the returned reference stays valid while later requests
  // add more.
  web::ResponseRecorder& Do(web::Request req) {
    recorders.push_back(std::make_unique<web::ResponseRecorder>());
    web::Serve(router, req, *recorders.back());
    return *recorders.back();
  }
  web::ResponseRecorder& Do(std::string method, std::string target, std::string body = "") {
    return Do(web::NewRequest(std::move(method), target, std::move(body)));
  }

  testing::FakeClock clock;
  FakeHostedBackend backend;
  std::shared_ptr<platform::CaptureSink> sink;
  web::Handler router;
  std::vector<std::unique_ptr<web::ResponseRecorder>> recorders;
};

// type_prefix is matched as a prefix of the sent Content-Type, so plain-text errors may carry a
// charset. With no sign-in configured, the /auth routes are 404, and HEAD is not served as GET. A
// directory under /static gets an HTML listing, and a query string on a file still finds the file.
TEST(RouteTable, EveryRouteAndStatus) {
  Service s;
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* type_prefix;
  };
  const Case cases[] = {
      {"GET", "/", "", 200, "text/html; charset=utf-8"},
      {"POST", "/", "", 405, "text/plain; charset=utf-8"},
      {"HEAD", "/", "", 405, "text/plain"},
      {"GET", "/health", "", 200, "text/html; charset=utf-8"},
      {"GET", "/api/health", "", 200, "application/json"},
      {"POST", "/chat", "{}", 400, "text/plain"},
      {"GET", "/chat", "", 405, "text/plain"},
      {"POST", "/api/tool/get_type_info", "{}", 503, "text/plain"},
      {"GET", "/api/tool/get_type_info", "", 405, "text/plain"},
      {"POST", "/api/bug-report", "{}", 503, "text/plain"},
      {"GET", "/api/bug-report", "", 405, "text/plain"},
      {"GET", "/api/fits/search?ship=Rifter", "", 503, "text/plain"},
      {"POST", "/api/fits/detail", "{}", 503, "text/plain"},
      {"GET", "/nope", "", 404, "text/plain"},
      {"GET", "/auth/login", "", 404, "text/plain"},
      {"GET", "/auth/me", "", 404, "text/plain"},
      {"GET", "/static/js/", "", 200, "text/html; charset=utf-8"},
      {"GET", "/static/nothing.js", "", 404, "text/plain"},
      {"GET", "/static/js/chat.js?v=dev", "", 200, "text/javascript; charset=utf-8"},
      {"GET", "/static/css/app.css", "", 200, "text/css; charset=utf-8"},
      {"POST", "/static/js/chat.js", "", 405, "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    web::ResponseRecorder& rec = s.Do(c.method, c.target, c.body);
    EXPECT_EQ(rec.status(), c.status);
    // rfind from position 0 only accepts a match at the very start, so this is a starts-with
    // check.
    EXPECT_EQ(rec.sent_headers().Get("Content-Type").rfind(c.type_prefix, 0), 0u)
        << rec.sent_headers().Get("Content-Type");
  }
  EXPECT_EQ(s.Do("GET", "/nope").body(), "not found\n");
  EXPECT_EQ(s.Do("GET", "/chat").body(), "method not allowed\n");
  EXPECT_EQ(s.Do("GET", "/chat").sent_headers().Get("Allow"), "POST");
  // The listing links each file by its bare name.
  EXPECT_NE(s.Do("GET", "/static/js/").body().find("<a href=\"chat.js\">chat.js</a>"),
            std::string::npos);
  // A preflight is answered by CORS, not by the 405.
  web::Request preflight = web::NewRequest("OPTIONS", "/chat");
  preflight.headers.Set("Origin", "http://localhost:5173");
  preflight.headers.Set("Access-Control-Request-Method", "POST");
  web::ResponseRecorder& pre = s.Do(std::move(preflight));
  EXPECT_EQ(pre.status(), 204);
  EXPECT_EQ(pre.sent_headers().Get("Access-Control-Allow-Origin"), "http://localhost:5173");
}

// The same gzip-accepting client gets compressed JSON from /api/health, but receives the chat
// stream byte for byte as the back end sent it.
TEST(RouteTable, JSONIsCompressedAndTheChatStreamIsNot) {
  Service s;
  web::Request health = web::NewRequest("GET", "/api/health");
  health.headers.Set("Accept-Encoding", "gzip");
  EXPECT_EQ(s.Do(std::move(health)).sent_headers().Get("Content-Encoding"), "gzip");
  web::Request chat = web::NewRequest(
      "POST", "/chat", R"({"messages":[{"role":"user","content":"hi"}],"stream":true})");
  chat.headers.Set("Accept-Encoding", "gzip");
  web::ResponseRecorder& rec = s.Do(std::move(chat));
  EXPECT_EQ(rec.sent_headers().Get("Content-Encoding"), "");
  EXPECT_EQ(rec.body(), FakeHostedBackend::DefaultChatStream());
}

// In lock step the fake sends one line per Step, so the test can see whether each line is
// delivered before the next one exists.
TEST(ChatStream, HostedLinesArriveOneByOne) {
  Service s;
  s.backend.SetChatMode(FakeHostedBackend::ChatMode::kLockStep);
  const std::vector<std::string> lines = FakeHostedBackend::DefaultChatLines();
  web::Request req = web::NewRequest(
      "POST", "/chat", R"({"messages":[{"role":"user","content":"hi"}],"stream":true})");
  req.headers.Set("Accept-Encoding", "gzip, deflate");
  web::ResponseRecorder rec;
  // Serving runs on its own thread because Serve returns only when the stream ends, while this
  // thread drives the fake.
  std::thread serving([&] { web::Serve(s.router, req, rec); });
  // On a failure below, let the fake finish so the serving thread can be joined.
  struct Joiner {
    FakeHostedBackend& backend;
    std::thread& thread;
    // On an early return from a failed ASSERT, this releases the fake and joins, so the thread is
    // never destroyed while joinable, which would call std::terminate. After the normal join
    // below, it only releases the fake.
    ~Joiner() {
      backend.Release();
      if (thread.joinable()) thread.join();
    }
  } joiner{s.backend, serving};
  std::string want;
  for (const std::string& line : lines) {
    want += line + "\n";
    s.backend.Step();
    // The next line is sent only once this one has come through: a relay that holds
    // lines back never shows it, and the watchdog ends the test as a failure.
    ASSERT_TRUE(rec.WaitDelivered([&](std::string_view d) { return d == want; }, seconds(20)))
        << "delivered so far: " << rec.delivered();
  }
  // All lines went out, so the stream ends and the serving thread finishes.
  serving.join();
  EXPECT_EQ(rec.body(), want);
  EXPECT_EQ(rec.sent_headers().Get("Content-Encoding"), "");
  // The hosted back end is reported as cloud mode.
  EXPECT_EQ(rec.sent_headers().Get("X-Inference-Mode"), "cloud");
}

// The X-Inference-Mode header selects the in-process engine. Its two scripted events, one with
// content and one that ends the run, come out as chat.completion.chunk frames followed by [DONE].
TEST(ChatStream, InProcessFramesThroughTheRouter) {
  auto runner =
      std::make_shared<inference::testing::FakeRunner>(inference::testing::FakeRunner::Script{
          {inference::StreamEvent{"<b>Rifter</b> & co", std::nullopt, false},
           inference::StreamEvent{"", std::nullopt, true}}});
  Service s({}, {}, false, runner);
  web::Request req = web::NewRequest(
      "POST", "/chat", R"({"messages":[{"role":"user","content":"hi"}],"stream":true})");
  req.headers.Set("X-Inference-Mode", "local_brain");
  web::ResponseRecorder& rec = s.Do(std::move(req));
  ASSERT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.sent_headers().Get("X-Inference-Mode"), "local_brain");
  std::string body = rec.body();
  // Pin the id and the times, which the adapter stamps itself.
  const std::size_t id_at = body.find("chatcmpl-");
  ASSERT_NE(id_at, std::string::npos);
  // The id is taken as the 41 characters starting at its prefix, then every copy in the body is
  // replaced by ID.
  const std::string id = body.substr(id_at, 41);
  // Searching from the start each time is enough, because each copy found is replaced.
  for (std::size_t at = body.find(id); at != std::string::npos; at = body.find(id))
    body.replace(at, id.size(), "ID");
  for (std::size_t at = body.find("\"created\":"); at != std::string::npos;
       at = body.find("\"created\":", at + 1)) {
    const std::size_t end = body.find(',', at);
    // at + 10 skips the ten characters of "created":, so the number up to the next comma becomes
    // T. For example, "created":123, turns into "created":T,.
    body.replace(at + 10, end - at - 10, "T");
  }
  EXPECT_EQ(
      body,
      R"(data: {"id":"ID","object":"chat.completion.chunk","created":T,"model":"local_brain","choices":[{"index":0,"delta":{"content":"\u003cb\u003eRifter\u003c/b\u003e \u0026 co"},"finish_reason":null}]})"
      "\n\n"
      R"(data: {"id":"ID","object":"chat.completion.chunk","created":T,"model":"local_brain","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
      "\n\n"
      "data: [DONE]\n\n");
}

// The sign-in hook runs once while the router is built, and each case must leave exactly one
// record of its kind. Without both issuer and key, the hook is not used and /auth/me is 404. If
// discovery fails, hangs past discovery_limit, or the hook is absent, a warning names the error
// and the login routes stay off while the rest is served.
TEST(SignIn, RoutesAreDecidedOnceAtBuild) {
  auto me = [](web::Request&, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "application/json");
    (void)w.Write("{\"signed_in\":false,\"is_tester\":false}\n");
  };
  // Registers one signed-out answer on all four auth paths, so a 200 from /auth/me shows the
  // routes were added.
  AuthRoutes adds = [me](const platform::Context&, web::Router& router, const RouterDeps&) {
    for (const char* path : {"/auth/login", "/auth/callback", "/auth/logout", "/auth/me"}) {
      router.Handle("GET", path, me);
    }
    return platform::Status();
  };
  AuthRoutes fails = [](const platform::Context&, web::Router&, const RouterDeps&) {
    return platform::Status(platform::Error("oidc discovery (http://idp): 500 Internal"));
  };
  AuthRoutes hangs = [](const platform::Context& ctx, web::Router&, const RouterDeps&) {
    std::mutex m;
    std::unique_lock l(m);
    std::condition_variable_any cv;
    // The predicate is always false, so the wait ends only when the context is stopped, here by
    // the discovery deadline.
    cv.wait(l, ctx.StopToken(), [] { return false; });
    return platform::Status(platform::Error::Wrap("oidc discovery (http://idp)", *ctx.Err()));
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    AuthRoutes routes;
    const char* want_record;
    int want_me;
    const char* want_error;
  };
  const std::map<std::string, std::string, std::less<>> both = {
      {"VESKAR_OIDC_ISSUER", "http://idp"}, {"VESKAR_SESSION_KEY", std::string(32, 'k')}};
  const Case cases[] = {
      {"no key", {{"VESKAR_OIDC_ISSUER", "http://idp"}}, adds, "auth_disabled", 404, ""},
      {"no issuer", {{"VESKAR_SESSION_KEY", std::string(32, 'k')}}, adds, "auth_disabled", 404, ""},
      {"discovery succeeds", both, adds, "auth_enabled", 200, ""},
      {"discovery fails", both, fails, "auth_oidc_discovery_failed", 404,
       "oidc discovery (http://idp): 500 Internal"},
      {"discovery hangs past its limit", both, hangs, "auth_oidc_discovery_failed", 404,
       "oidc discovery (http://idp): context deadline exceeded"},
      {"sign-in not in this build", both, nullptr, "auth_oidc_discovery_failed", 404,
       "oidc discovery (http://idp): web sign-in is not built in this version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterOptions options;
    options.auth_routes = c.routes;
    // Short enough that the hanging case ends quickly.
    options.discovery_limit = milliseconds(100);
    Service s(c.env, options);
    auto records = s.sink->Find(c.want_record);
    ASSERT_EQ(records.size(), 1u) << s.sink->Dump();
    EXPECT_EQ(s.Do("GET", "/auth/me").status(), c.want_me);
    if (std::string(c.want_record) == "auth_disabled") {
      EXPECT_EQ(records[0].Find("reason")->String(),
                "VESKAR_OIDC_ISSUER or VESKAR_SESSION_KEY unset");
    } else if (std::string(c.want_record) == "auth_enabled") {
      EXPECT_EQ(records[0].Find("issuer")->String(), "http://idp");
      EXPECT_EQ(records[0].Find("client_id")->String(), "native-web");
    } else {
      EXPECT_EQ(records[0].level, platform::LogLevel::kWarn);
      EXPECT_EQ(records[0].Find("error")->String(), c.want_error);
      EXPECT_EQ(records[0].Find("hint")->String(),
                "login routes disabled this boot; the app still serves unauthenticated");
    }
  }
}

// With sign-in enabled but no session key, start-up logs an empty-key record and the chat gate
// answers 401. A short key is logged by its length, 5 bytes for "short", and never by its value.
TEST(SignIn, WeakSessionKeysAreReportedAtStart) {
  {
    Service s(std::map<std::string, std::string, std::less<>>{{"AUTH_ENABLED", "true"}});
    EXPECT_TRUE(s.sink->Has("auth_session_key_empty"));
    // And the gate refuses: no session can be valid.
    web::ResponseRecorder& rec =
        s.Do("POST", "/chat", R"({"messages":[{"role":"user","content":"hi"}]})");
    EXPECT_EQ(rec.status(), 401);
  }
  {
    Service s(std::map<std::string, std::string, std::less<>>{{"VESKAR_SESSION_KEY", "short"}});
    auto short_key = s.sink->Find("auth_session_key_short");
    ASSERT_EQ(short_key.size(), 1u);
    EXPECT_EQ(short_key[0].Find("bytes")->String(), "5");
    // If the key were logged as a string value, the dump would show it followed by a closing
    // quote.
    EXPECT_EQ(s.sink->Dump().find("short\""), std::string::npos);  // never the key itself
  }
}

// The page's status bar follows the back end. When it is up, the bar shows the gpu runtime and the
// back end's version. When it is down, a browser page shows degraded, and the desktop program
// shows local with engine_version.
TEST(ChatView, StatusBarOfThePage) {
  struct Case {
    const char* name;
    bool backend_up;
    bool desktop;
    std::string want_runtime;
    std::string want_version;
  };
  const Case cases[] = {
      {"hosted back end up", true, false, "veskar · gpu", "<span>v0.11.4</span>"},
      {"down, in a browser", false, false, "veskar · degraded", "<span>\xE2\x80\x94</span>"},
      {"down, in the desktop program", false, true, "veskar · local", "<span>v9.9.9</span>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterOptions options;
    options.engine_version = "9.9.9";
    std::map<std::string, std::string, std::less<>> env;
    // Sends the back-end calls to an address where nothing answers.
    if (!c.backend_up) env["VESKAR_API_URL"] = veskar::testing::DeadURL();
    Service s(env, options, c.desktop);
    web::ResponseRecorder& rec = s.Do("GET", "/");
    ASSERT_EQ(rec.status(), 200);
    const std::string page = rec.body();
    EXPECT_NE(page.find(c.want_runtime), std::string::npos);
    EXPECT_NE(page.find(c.want_version), std::string::npos);
    if (c.backend_up) {
      s.Do("GET", "/");  // a reload within 30 s asks nothing new
      // The fake clock has not moved, so the stats cache answers the reload, and the back end saw
      // a single /v1/stats call.
      EXPECT_EQ(s.backend.Hits("/v1/stats"), 1u);
    }
  }
}

}  // namespace
}  // namespace veskar::native::server
