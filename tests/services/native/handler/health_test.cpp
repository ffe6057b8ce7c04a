// /api/health, the /health strip and the status bar's data and cache.

#include "services/native/handler/health.h"

#include <gtest/gtest.h>

#include <string>

#include "services/native/handler/handlers.h"
#include "services/native/handler/handlers_internal.h"
#include "services/native/view/html.h"
#include "services/native/web/recorder.h"
#include "tests/fakes/fake_hosted_backend.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_http_server.h"

namespace veskar::native::handler {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using veskar::testing::FakeHostedBackend;

// Checks the status bar helpers and both health endpoints against fake back ends. FormatEval,
// FormatVersion and MapStats turn a decoded stats reply into StatusbarData fields, with kDash as
// the placeholder. StatsCache wraps that fetch with a per-base-URL lifetime that the tests advance
// on a fake clock. The /api/health handler calls through the hosted client and shapes its JSON by
// the request Host, which IsLoopbackHostHeader judges. HealthView renders an HTML strip through a
// plain client with its own time limit.
const std::string kDash = "\xE2\x80\x94";

// Both inputs are trimmed. A blank rate or kDash gives kDash, an empty or kDash total gives the
// rate alone, and otherwise " 97% " and " 190 " give "97% / 190 Q".
TEST(FormatEval, Table) {
  struct Case {
    std::string rate, total, want;
  };
  const Case cases[] = {
      {"97%", "190", "97% / 190 Q"},
      {"97%", kDash, "97%"},
      {"97%", "", "97%"},
      {"", "190", kDash},
      {kDash, "190", kDash},
      {" 97% ", " 190 ", "97% / 190 Q"},
      {"  ", "190", kDash},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatEval(c.rate, c.total), c.want) << c.rate << c.total;
}

// Input is trimmed and blank gives kDash. A "v" is added unless the text starts with v or V, so
// "V2" stays and " 3.1 " becomes "v3.1".
TEST(FormatVersion, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {{"0.11.4", "v0.11.4"}, {"v1.0", "v1.0"}, {"V2", "V2"},
                        {"  ", kDash},         {"", kDash},      {" 3.1 ", "v3.1"}};
  for (const Case& c : cases) EXPECT_EQ(FormatVersion(c.in), c.want) << c.in;
}

TEST(MapStats, Table) {
  struct Case {
    const char* body;
    StatusbarData want;
  };
  // A missing runtime reads "degraded". A tools_count of 0 shows kDash, the same as a missing one.
  // Unknown keys are ignored, and "null" decodes to all defaults.
  const Case cases[] = {
      {R"({"runtime":"gpu","tools_count":21,"eval_pass_rate":"97%","eval_total":"190",)"
       R"("chat_model":"gemma","version":"0.11.4"})",
       {"gpu", "21", "gemma", "97% / 190 Q", "v0.11.4"}},
      {R"({"tools_count":0})", {"degraded", kDash, kDash, kDash, kDash}},
      {R"({"runtime":"cpu","unknown":[1,2]})", {"cpu", kDash, kDash, kDash, kDash}},
      {"null", {"degraded", kDash, kDash, kDash, kDash}},
  };
  for (const Case& c : cases) {
    auto stats = DecodeStats(c.body);
    ASSERT_TRUE(stats) << c.body;
    const StatusbarData got = MapStats(*stats);
    EXPECT_EQ(got.Runtime, c.want.Runtime);
    EXPECT_EQ(got.Tools, c.want.Tools);
    EXPECT_EQ(got.Model, c.want.Model);
    EXPECT_EQ(got.Eval, c.want.Eval);
    EXPECT_EQ(got.Version, c.want.Version);
  }
  // tools_count must be a whole number; anything else fails the decode (the placeholder).
  for (const char* bad :
       {R"({"tools_count":"21"})", R"({"tools_count":21.5})", "[1]", R"({"runtime":7})"}) {
    EXPECT_FALSE(DecodeStats(bad)) << bad;
  }
}

TEST(StatsCache, ThirtySecondsPerBaseURLFailuresIncluded) {
  FakeHostedBackend backend;
  testing::FakeClock clock;
  // Options carry the clock, a fetch time limit and the 30 s lifetime the hits below bear out.
  StatsCache cache(StatsCache::Options{&clock, milliseconds(2000), seconds(30)});
  const auto ctx = platform::Context::Background();

  StatusbarData first = cache.FetchStatusbar(ctx, backend.BaseURL());
  EXPECT_EQ(first.Tools, "21");
  clock.Advance(seconds(29));
  // Blanks and a trailing "/" name the same entry.
  EXPECT_EQ(cache.FetchStatusbar(ctx, "  " + backend.BaseURL() + "//  ").Tools, "21");
  EXPECT_EQ(backend.Hits("/v1/stats"), 1u);

  backend.SetStatsMode(FakeHostedBackend::StatsMode::kNotOK);
  // At 29 + 1 = 30 s the entry is stale, so a second request goes out and now fails.
  clock.Advance(seconds(1));  // 30 s: stale
  EXPECT_EQ(cache.FetchStatusbar(ctx, backend.BaseURL()).Runtime, "degraded");
  EXPECT_EQ(backend.Hits("/v1/stats"), 2u);
  // The failure is remembered too.
  EXPECT_EQ(cache.FetchStatusbar(ctx, backend.BaseURL()).Runtime, "degraded");
  EXPECT_EQ(backend.Hits("/v1/stats"), 2u);

  // The cache hands out copies.
  StatusbarData mine = cache.FetchStatusbar(ctx, backend.BaseURL());
  mine.Runtime = "local";
  EXPECT_EQ(cache.FetchStatusbar(ctx, backend.BaseURL()).Runtime, "degraded");
}

TEST(StatsCache, AnEmptyBaseIsThePlaceholderAndNeverCached) {
  testing::FakeClock clock;
  StatsCache cache(StatsCache::Options{&clock, milliseconds(2000), seconds(30)});
  // " / " normalizes to an empty base, and the placeholder comes back with no fetch.
  const StatusbarData d = cache.FetchStatusbar(platform::Context::Background(), " / ");
  EXPECT_EQ(d.Runtime, "degraded");
  EXPECT_EQ(d.Version, kDash);
}

// FetchStatusbarUncached skips the cache. Missing keys or zero tools keep the runtime with kDash
// tools, while a non-200, a slow reply or nothing listening give "degraded".
TEST(StatsCache, FetchFailures) {
  struct Case {
    const char* name;
    FakeHostedBackend::StatsMode mode;
    bool dead;
    std::string want_runtime;
    std::string want_tools;
  };
  const Case cases[] = {
      {"full", FakeHostedBackend::StatsMode::kFull, false, "gpu", "21"},
      {"keys missing", FakeHostedBackend::StatsMode::kMissingKeys, false, "cpu", kDash},
      {"no tools", FakeHostedBackend::StatsMode::kZeroTools, false, "cpu", kDash},
      {"not 200", FakeHostedBackend::StatsMode::kNotOK, false, "degraded", kDash},
      {"too slow", FakeHostedBackend::StatsMode::kSlow, false, "degraded", kDash},
      {"nothing listening", FakeHostedBackend::StatsMode::kFull, true, "degraded", kDash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHostedBackend backend;
    backend.SetStatsMode(c.mode);
    // The slow fake holds its reply until the test ends, so the limit only needs to be wide
    // enough for a loaded machine to answer the other cases within it.
    StatsCache cache(StatsCache::Options{&platform::RealClock(), milliseconds(1500), seconds(30)});
    const StatusbarData d = cache.FetchStatusbarUncached(
        platform::Context::Background(), c.dead ? veskar::testing::DeadURL() : backend.BaseURL());
    EXPECT_EQ(d.Runtime, c.want_runtime);
    EXPECT_EQ(d.Tools, c.want_tools);
    // The stats request asks for JSON, carries no token, and uses a User-Agent other than the
    // product one.
    if (!c.dead) {
      ASSERT_GE(backend.Requests().size(), 1u);
      const platform::HeaderMap h = backend.Requests()[0].headers;
      EXPECT_EQ(h.Get("Accept"), "application/json");
      EXPECT_FALSE(h.Has("Authorization"));
      EXPECT_NE(h.Get("User-Agent"), client::kUserAgent);
    }
  }
}

// The token "cfg" is what the health tests expect as "Bearer cfg".
Handlers HealthHandlers(const std::string& base) {
  Handlers h;
  h.API =
      std::make_shared<client::Client>(base, "cfg", seconds(5), std::string(client::kUserAgent));
  return h;
}

// Host comes from the argument, and every answer must be JSON whatever the shape.
std::pair<int, std::string> GetAPIHealth(const Handlers& h, std::string host) {
  web::Request req = web::NewRequest("GET", "/api/health");
  req.host = std::move(host);
  web::ResponseRecorder rec;
  web::Serve([&h](web::Request& r, web::ResponseWriter& w) { h.Health(r, w); }, req, rec);
  EXPECT_EQ(rec.sent_headers().Get("Content-Type"), "application/json");
  return {rec.status(), rec.body()};
}

TEST(APIHealth, ShapesByHostAndReply) {
  struct Case {
    const char* name;
    FakeHostedBackend::HealthMode mode;
    const char* host;
    std::string want;
  };
  const std::string good = FakeHostedBackend::GoodHealthBody();
  // Loopback hosts get native, the back end reply spliced in raw (even when it is not JSON), and
  // api_status. Any other host gets the compact form with the api status alone, "unknown" when the
  // reply has none, and with api ahead of native.
  const Case cases[] = {
      {"loopback with port sees the raw reply", FakeHostedBackend::HealthMode::kGood,
       "127.0.0.1:8090", R"({"native":"ok","api":)" + good + R"(,"api_status":200})"},
      {"a reply that is not JSON is inserted as it came", FakeHostedBackend::HealthMode::kNotJSON,
       "127.0.0.1:8090", R"({"native":"ok","api":<b>up</b>,"api_status":200})"},
      {"localhost", FakeHostedBackend::HealthMode::kError, "localhost",
       R"({"native":"ok","api":{"status":"error"},"api_status":500})"},
      {"IPv6 loopback", FakeHostedBackend::HealthMode::kGood, "[::1]:8090",
       R"({"native":"ok","api":)" + good + R"(,"api_status":200})"},
      {"another host gets the compact form", FakeHostedBackend::HealthMode::kGood, "example.test",
       R"({"api":{"status":"ok"},"native":"ok"})"},
      {"a host that only begins like loopback is another host",
       FakeHostedBackend::HealthMode::kGood, "localhost.attacker.test",
       R"({"api":{"status":"ok"},"native":"ok"})"},
      {"the window's made-up authority", FakeHostedBackend::HealthMode::kGood, "app",
       R"({"api":{"status":"ok"},"native":"ok"})"},
      {"a status that is not there reads unknown", FakeHostedBackend::HealthMode::kNotJSON,
       "example.test", R"({"api":{"status":"unknown"},"native":"ok"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHostedBackend backend;
    backend.SetHealthMode(c.mode);
    auto [status, body] = GetAPIHealth(HealthHandlers(backend.BaseURL()), c.host);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, c.want);
    // The hosted client: token and product User-Agent.
    ASSERT_EQ(backend.Requests().size(), 1u);
    EXPECT_EQ(backend.Requests()[0].headers.Get("Authorization"), "Bearer cfg");
    EXPECT_EQ(backend.Requests()[0].headers.Get("User-Agent"), client::kUserAgent);
  }
}

// A back end that refuses still gives 200. The api object reads "down" with an error text that
// names the /health path.
TEST(APIHealth, ABackEndThatRefusesIsDownWithTheErrorAsJSON) {
  auto [status, body] = GetAPIHealth(HealthHandlers(veskar::testing::DeadURL()), "127.0.0.1");
  EXPECT_EQ(status, 200);
  const std::string prefix = R"({"native":"ok","api":{"status":"down","error":")";
  ASSERT_EQ(body.substr(0, prefix.size()), prefix) << body;
  auto parsed = nlohmann::json::parse(body);
  EXPECT_NE(parsed["api"]["error"].get<std::string>().find("/health"), std::string::npos);
}

TEST(LoopbackHostHeader, WholeHostOnly) {
  struct Case {
    const char* host;
    bool want;
  };
  // Only the whole host matches, optionally with a digit port; ::1 must be bracketed, a port with
  // a letter fails, and uppercase fails.
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8090", true},
      {"localhost", true},
      {"localhost:1", true},
      {"[::1]", true},
      {"[::1]:8090", true},
      {"localhost.evil.test", false},
      {"127.0.0.1.nip.io", false},
      {"[::1].evil", false},
      {"127.0.0.1:80x", false},
      {"::1", false},
      {"", false},
      {"LOCALHOST", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHostHeader(c.host), c.want) << c.host;
}

// "dev" is the version the strip shows; limit bounds the back end call.
std::string GetStrip(const std::string& base, milliseconds limit = milliseconds(3000)) {
  HealthView view(base, "dev", limit);
  web::Request req = web::NewRequest("GET", "/health");
  web::ResponseRecorder rec;
  web::Serve(view, req, rec);
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.sent_headers().Get("Content-Type"), "text/html; charset=utf-8");
  return rec.body();
}

// Builds the expected strip HTML, with each value placed as given, already escaped.
std::string Strip(const std::string& status, const std::string& backend, const std::string& model,
                  const std::string& version) {
  return R"(<div class="status-strip"><span class="key">native</span><span class="val">ok</span>)"
         R"(<span class="key">api-py</span><span class="val">)" +
         status + R"(</span><span class="key">backend</span><span class="val">)" + backend +
         R"(</span><span class="key">model</span><span class="val">)" + model +
         R"(</span><span class="key">version</span><span class="val">)" + version + "</span></div>";
}

TEST(HealthStrip, Shapes) {
  {
    FakeHostedBackend backend;
    EXPECT_EQ(GetStrip(backend.BaseURL()), Strip("ok", "vllm", "gemma-4-31b", "dev"));
    // A plain client: no token, no product User-Agent.
    EXPECT_FALSE(backend.Requests()[0].headers.Has("Authorization"));
    EXPECT_NE(backend.Requests()[0].headers.Get("User-Agent"), client::kUserAgent);
  }
  {
    veskar::testing::FakeHttpServer server;
    server.Reply("GET", "/health",
                 veskar::testing::FakeReply::Json(
                     200, R"({"status":"ok","backend":"<b>&'\"","model":"m\u00ff"})"));
    // Backend text is HTML-escaped, and the JSON escape in model comes out as the raw bytes shown.
    EXPECT_EQ(GetStrip(server.BaseURL()),
              Strip("ok", "&lt;b&gt;&amp;&#39;&quot;", "m\xC3\xBF", "dev"));
  }
  {
    FakeHostedBackend backend;
    backend.SetHealthMode(FakeHostedBackend::HealthMode::kError);
    // An error reply, non-JSON or a reply slower than the 150 ms limit all show "down" with empty
    // backend and model.
    EXPECT_EQ(GetStrip(backend.BaseURL()), Strip("down", "", "", "dev"));
  }
  {
    FakeHostedBackend backend;
    backend.SetHealthMode(FakeHostedBackend::HealthMode::kNotJSON);
    EXPECT_EQ(GetStrip(backend.BaseURL()), Strip("down", "", "", "dev"));
  }
  {
    FakeHostedBackend backend;
    backend.SetHealthMode(FakeHostedBackend::HealthMode::kSlow);
    EXPECT_EQ(GetStrip(backend.BaseURL(), milliseconds(150)), Strip("down", "", "", "dev"));
  }
}

TEST(HtmlEscape, InvalidBytesBecomeOneReplacementEach) {
  // Each invalid byte becomes its own replacement sequence, and the '<' after them is still
  // escaped.
  EXPECT_EQ(view::EscapeHTML("a\xff\xfe<"), "a\xEF\xBF\xBD\xEF\xBF\xBD&lt;");
}

}  // namespace
}  // namespace veskar::native::handler
