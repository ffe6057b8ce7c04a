// The tool and fit endpoints at handler level: the order of their checks, the limiter, the
// query they build, and the data proxy against the fake hosted data origin.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/bootstrap/bootstrap.h"
#include "core/tools/client.h"
#include "services/native/handler/handlers.h"
#include "services/native/handler/handlers_internal.h"
#include "services/native/web/recorder.h"
#include "tests/fakes/fake_esi.h"
#include "tests/fakes/fake_hosted_backend.h"
#include "tests/fakes/fake_qdrant.h"
#include "tests/fakes/fake_raw_origin.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/sde_fixture.h"

namespace veskar::native::handler {
namespace {

using namespace std::chrono_literals;
using veskar::testing::FakeHostedBackend;
using veskar::testing::FakeQdrant;
using veskar::testing::SDEFixture;

// The remote address set on every request that Send builds, so all of the harness's requests come
// from one client.
constexpr const char* kAddress = "192.0.2.7";
constexpr const char* kCollection = "veskar";

// Static data for the fixture: one published ship type in one group. The search resolves a typed
// ship name against it, so the text becomes the canonical "Rifter".
constexpr std::string_view kShips = R"sql(
INSERT INTO invGroups (groupID, categoryID, groupName) VALUES (25, 6, 'Frigate');
INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES (587, 25, 'Rifter', 1);
)sql";

// Handlers wired to a fake clock for their limiters and to a capturing log sink. CoreDeps stays
// empty until WithCore runs, which is the state the 503 tests rely on. Recorders are kept behind
// unique_ptr in a vector, so the references that Send returns stay valid while later Sends grow
// the vector.
struct Harness {
  Harness() : sink(std::make_shared<platform::CaptureSink>()) {
    h.Limits = NewLimiters(&clock);
    h.Log = platform::Logger(sink, platform::LogLevel::kDebug);
  }

  // Core deps over the fixture static data and the fake vector store (an empty corpus);
  // the game API at `esi` (dead when empty), tool calls under `tool_timeout`.
  void WithCore(const std::string& esi = "",
                std::chrono::seconds tool_timeout = std::chrono::seconds(60)) {
    qdrant.CreateCollection(kCollection, veskar::testing::kHashEmbedDim);
    config::CoreConfig cfg;
    cfg.ToolTimeout = tool_timeout;
    cfg.SDEPath = sde.path();
    cfg.QdrantURL = qdrant.BaseURL();
    cfg.QdrantCollection = kCollection;
    // The embedding service and every client endpoint point at a dead address. Any call that
    // reaches one fails with a refused connection instead of waiting.
    cfg.OllamaURL = veskar::testing::DeadURL();
    cfg.EmbedModel = "nomic-embed-text";
    bootstrap::BuildOptions o;
    const std::string dead = veskar::testing::DeadURL();
    o.client.endpoints = {dead, dead, dead, dead, dead, dead};
    // Only the game API endpoint is replaced, and only when the test gives an address.
    if (!esi.empty()) o.client.endpoints.esi = esi;
    o.title_load_limit = 2s;
    auto built = bootstrap::BuildDeps(platform::Context::Background(), cfg, o);
    // An ASSERT in a void helper returns only from WithCore. The calling test keeps running with
    // CoreDeps unset, and later checks then fail on their own.
    ASSERT_TRUE(built) << built.error().message();
    h.CoreDeps = std::make_shared<const bootstrap::Deps>(std::move(*built));
  }

  // Stands in for the router by dispatching on the target's prefix. "/api/tool/<name>" fills the
  // "name" param from the rest of the target. Anything starting "/api/fits/search", query
  // included, goes to search. Every other target goes to detail.
  web::ResponseRecorder& Send(const std::string& method, const std::string& target,
                              std::string body = "",
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    web::Request req = web::NewRequest(method, target, std::move(body));
    req.remote_addr = kAddress;
    for (auto& [k, v] : headers) req.headers.Set(k, v);
    recorders.push_back(std::make_unique<web::ResponseRecorder>());
    web::Handler handler = [this, target](web::Request& r, web::ResponseWriter& w) {
      if (target.starts_with("/api/tool/")) {
        r.params["name"] = target.substr(std::string_view("/api/tool/").size());
        h.Tool(r, w);
      } else if (target.starts_with("/api/fits/search")) {
        h.FitsSearch(r, w);
      } else {
        h.FitsDetail(r, w);
      }
    };
    // Serve runs the handler before it returns, so capturing `this` and a copy of `target` in the
    // lambda is enough.
    web::Serve(handler, req, *recorders.back());
    return *recorders.back();
  }

  testing::FakeClock clock;
  std::shared_ptr<platform::CaptureSink> sink;
  SDEFixture sde{kShips};
  FakeQdrant qdrant;
  Handlers h;
  std::vector<std::unique_ptr<web::ResponseRecorder>> recorders;
};

// The whole text must be an optional sign followed by digits; otherwise the fallback, 24, comes
// back. Spaces at either end, a decimal point, a lone or doubled sign and trailing letters all
// give 24. Leading zeros are fine ("007" gives 7). A value past int's range, such as 99999999999,
// gives 24, while int's own minimum is accepted.
TEST(AtoiDefault, WholeDecimalNumbersOnly) {
  struct Case {
    const char* text;
    int want;
  };
  const Case cases[] = {{"", 24},
                        {"abc", 24},
                        {"-1", -1},
                        {"+5", 5},
                        {" 5", 24},
                        {"5 ", 24},
                        {"5.0", 24},
                        {"0", 0},
                        {"+", 24},
                        {"-", 24},
                        {"+-5", 24},
                        {"12x", 24},
                        {"007", 7},
                        {"99999999999", 24},
                        {"-2147483648", std::numeric_limits<int>::min()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIntOr(c.text, 24), c.want);
  }
}

// Only the first JSON value is read, so junk after the closing brace is ignored, and so are
// unknown keys. A null `eft` reads as empty, with `cost` false. A wrong type for either field
// fails, as do an empty body, an array, a bare string and a truncated object.
TEST(FitDetailRequestBody, TheFirstValueDecidesAndTypesAreChecked) {
  auto full = ParseFitDetailRequest(R"({"eft":"[Rifter, a]","cost":true,"other":1} trailing junk)");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->eft, "[Rifter, a]");
  EXPECT_TRUE(full->cost);
  auto empty = ParseFitDetailRequest(R"({"eft":null})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->eft, "");
  EXPECT_FALSE(empty->cost);
  for (const char* bad : {"", "[]", "\"x\"", R"({"eft":5})", R"({"cost":"yes"})", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseFitDetailRequest(bad));
  }
}

// Without CoreDeps the endpoint refuses with 503 before it looks at the body.
TEST(ToolEndpoint, WithoutCoreAnswers503) {
  Harness t;
  web::ResponseRecorder& rec = t.Send("POST", "/api/tool/get_type_info", "{}");
  EXPECT_EQ(rec.status(), 503);
  EXPECT_EQ(rec.body(), "deterministic layer unavailable (SDE not loaded)\n");
}

// The transport's own words carry how long the refused connection took ("after 2 ms").
std::string WithoutTimings(const std::string& text) {
  // Every "after <digits> ms" is rewritten, so the bodies of two separate calls to dead endpoints
  // can be compared.
  return std::regex_replace(text, std::regex("after [0-9]+ ms"), "after N ms");
}

// Three empty forms, no body, "null" and "{}", get the same status and the same body once timings
// are masked. Unlike the fit detail parser, the tool endpoint rejects trailing text after a valid
// object.
TEST(ToolEndpoint, BodiesAndErrors) {
  Harness t;
  t.WithCore();
  web::ResponseRecorder& none = t.Send("POST", "/api/tool/get_type_info", "");
  web::ResponseRecorder& null = t.Send("POST", "/api/tool/get_type_info", "null");
  web::ResponseRecorder& empty = t.Send("POST", "/api/tool/get_type_info", "{}");
  EXPECT_EQ(none.status(), empty.status());
  EXPECT_EQ(WithoutTimings(none.body()), WithoutTimings(empty.body()));
  EXPECT_EQ(null.status(), empty.status());
  EXPECT_EQ(WithoutTimings(null.body()), WithoutTimings(empty.body()));

  web::ResponseRecorder& unknown = t.Send("POST", "/api/tool/nope", "{}");
  EXPECT_EQ(unknown.status(), 404);
  EXPECT_EQ(unknown.body(), "unknown tool: nope\n");

  for (const char* bad : {"[]", "{\"a\":1} x", "{", "7"}) {
    SCOPED_TRACE(bad);
    web::ResponseRecorder& rec = t.Send("POST", "/api/tool/get_type_info", bad);
    EXPECT_EQ(rec.status(), 400);
    EXPECT_TRUE(rec.body().starts_with("invalid JSON: ")) << rec.body();
  }
  // A body one byte over kToolBodyCap fails while it is being read, before any JSON parsing, hence
  // the "read body: " prefix.
  web::ResponseRecorder& big =
      t.Send("POST", "/api/tool/get_type_info", std::string(kToolBodyCap + 1, ' '));
  EXPECT_EQ(big.status(), 400);
  EXPECT_TRUE(big.body().starts_with("read body: ")) << big.body();
}

// The tool endpoint runs its call under the configured deadline, as the chat does.
TEST(ToolEndpoint, ACallHeldPastTheToolDeadlineAnswersItsTimeOut) {
  // The fake game API gets prices for type 34 and then holds every reply on that orders path.
  veskar::testing::FakeEsi esi;
  esi.SetOrders(34, {{5.0, false}});
  esi.Hold("/markets/10000002/orders/");
  Harness t;
  // The tool deadline is 1 s, so the call ends at 1 s, not when the held reply would come.
  t.WithCore(esi.Address(), std::chrono::seconds(1));
  // The held reply would last ten minutes: only the deadline ends the call.
  web::ResponseRecorder& rec = t.Send("POST", "/api/tool/get_market_price", R"({"type_id":34})");
  // A timed-out call still answers 200. The timeout is reported as the tool's text result.
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "Tool get_market_price timed out after 1 s with no result.");
  // Nothing was cached for type 34, so the price that was held back never entered the market
  // cache.
  EXPECT_FALSE(t.h.CoreDeps->Tools.Client->market_cache().GetMarketPriceCached(34).found);
  // Lets the held handler finish, so the fake server can shut down.
  esi.ReleaseHolds();
}

// The method check comes first: search takes only GET and detail only POST. With no core, the
// local paths answer 503.
TEST(FitEndpoints, WrongMethodAndMissingCore) {
  Harness t;
  EXPECT_EQ(t.Send("POST", "/api/fits/search").status(), 405);
  EXPECT_EQ(t.Send("GET", "/api/fits/detail").status(), 405);
  web::ResponseRecorder& search = t.Send("GET", "/api/fits/search?ship=Rifter");
  EXPECT_EQ(search.status(), 503);
  EXPECT_EQ(search.body(), "fit search unavailable (corpus not loaded)\n");
  web::ResponseRecorder& detail = t.Send("POST", "/api/fits/detail", "{}");
  EXPECT_EQ(detail.status(), 503);
  EXPECT_EQ(detail.body(), "fit detail unavailable (SDE not loaded)\n");
  // "cloud" only, and only with an origin configured.
  t.h.DataURL = "";
  // "cloud" with no origin configured falls through to the local path.
  EXPECT_EQ(t.Send("GET", "/api/fits/search", "", {{"X-Data-Mode", "cloud"}}).status(), 503);
  t.h.DataURL = veskar::testing::DeadURL();
  // The mode value is matched exactly, so "Cloud" is not proxied. The dead origin would have given
  // 502, and the 503 shows the local path ran.
  EXPECT_EQ(t.Send("GET", "/api/fits/search", "", {{"X-Data-Mode", "Cloud"}}).status(), 503);
}

// The ship and q values are decoded and trimmed. A non-numeric "limit" does not fail the request.
// The empty corpus makes the total 0.
TEST(FitsSearch, TheQueryItBuilds) {
  Harness t;
  t.WithCore();
  web::ResponseRecorder& rec =
      t.Send("GET", "/api/fits/search?ship=%20rifter%20&q=%20armor%20&limit=abc&limit=3");
  EXPECT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.sent_headers().Get("Content-Type"), "application/json");
  ASSERT_TRUE(rec.body().ends_with("}\n"));
  auto parsed = platform::ParseJson(rec.body());
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["total"], 0);
  // The canonical name reaches the store as a hard filter.
  bool saw_rifter = false;
  // Every recorded call to the vector store is checked. One must carry the canonical name, and
  // none may carry the untrimmed lower-case text.
  for (const auto& call : t.qdrant.Calls()) {
    if (call.body.dump().find("\"Rifter\"") != std::string::npos) saw_rifter = true;
    EXPECT_EQ(call.body.dump().find("rifter "), std::string::npos);
  }
  EXPECT_TRUE(saw_rifter);
}

TEST(FitsSearch, TheStoreFailingAnswers502) {
  Harness t;
  t.WithCore();
  // Every store call gets a 500, so the search answers a generic 502 and logs the event named
  // below.
  t.qdrant.SetScript([](const FakeQdrant::Call&) {
    veskar::testing::FakeReply reply;
    reply.status = 500;
    reply.body = "boom";
    return std::optional<veskar::testing::FakeReply>(reply);
  });
  web::ResponseRecorder& rec = t.Send("GET", "/api/fits/search");
  EXPECT_EQ(rec.status(), 502);
  EXPECT_EQ(rec.body(), "fit search failed\n");
  EXPECT_TRUE(t.sink->Has("fit_search_failed"));
}

// Five proxied searches go first. All kFitSearchLimit local searches after them still pass, which
// shows that the proxied ones were never counted.
TEST(FitsSearch, The121stSearchInAMinuteIsRefusedAndProxiedOnesDoNotCount) {
  Harness t;
  t.WithCore();
  FakeHostedBackend origin;
  t.h.DataURL = origin.BaseURL();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t.Send("GET", "/api/fits/search", "", {{"X-Data-Mode", "cloud"}}).status(), 200);
  }
  for (int i = 0; i < kFitSearchLimit; ++i) {
    // ASSERT stops the test at the first refusal, naming which search it was.
    ASSERT_EQ(t.Send("GET", "/api/fits/search").status(), 200) << i;
  }
  web::ResponseRecorder& refused = t.Send("GET", "/api/fits/search");
  EXPECT_EQ(refused.status(), 429);
  EXPECT_EQ(refused.body(), "too many requests, slow down\n");
  // Still forwarded while the local limit holds.
  EXPECT_EQ(t.Send("GET", "/api/fits/search", "", {{"X-Data-Mode", "cloud"}}).status(), 200);
  // The clock never moved, so every counted search sits at one instant. 61 s is past the 60 s
  // window of this limiter, so they have all left.
  t.clock.Advance(61s);
  EXPECT_EQ(t.Send("GET", "/api/fits/search").status(), 200);
}

TEST(DataProxy, ForwardsTheRequestAsReceivedWithOnlyItsOwnHeaders) {
  // No WithCore call. The proxy runs before the core check.
  Harness t;  // no core: the proxy comes first
  FakeHostedBackend origin;
  // The extra slashes on the origin address do not show up in the forwarded target, as the check
  // on `got.target` shows.
  t.h.DataURL = origin.BaseURL() + "//";
  // A query with spaces, a plus sign, a repeated key and a non-numeric limit. It must reach the
  // origin byte for byte, not decoded and rebuilt.
  const std::string query = "ship=%20rifter%20&q=a+b&q=c&limit=abc";
  web::ResponseRecorder& rec = t.Send("GET", "/api/fits/search?" + query, "",
                                      {{"X-Data-Mode", "cloud"},
                                       {"Cookie", "veskar_session=secret"},
                                       {"Authorization", "Bearer secret"},
                                       {"X-Other", "1"}});
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.sent_headers().Get("Content-Type"), "application/json");
  // The proxy marks its reply with X-Data-Mode. It does not forward that header to the origin.
  EXPECT_EQ(rec.sent_headers().Get("X-Data-Mode"), "cloud");
  auto requests = origin.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& got = requests[0];
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/api/fits/search?" + query);
  // The session cookie, the authorization, an unrelated header and the mode header are all
  // dropped. The origin sees only the proxy's own Accept and User-Agent.
  EXPECT_FALSE(got.headers.Has("Cookie"));
  EXPECT_FALSE(got.headers.Has("Authorization"));
  EXPECT_FALSE(got.headers.Has("X-Other"));
  EXPECT_FALSE(got.headers.Has("X-Data-Mode"));
  EXPECT_EQ(got.headers.Get("Accept"), "application/json");
  EXPECT_EQ(got.headers.Get("User-Agent"),
            "Mozilla/5.0 (Veskar desktop) AppleWebKit/537.36 (KHTML, like Gecko) veskar");
  // The origin's own reply comes back as it sent it.
  auto echo = platform::ParseJson(rec.body());
  ASSERT_TRUE(echo) << rec.body();
  // The fake origin echoes the query it received, so this compares what the origin read against
  // what was sent.
  EXPECT_EQ((*echo)["query"], query);
}

TEST(DataProxy, ABigDetailBodyIsForwardedWholeButRefusedLocally) {
  Harness t;
  t.WithCore();
  FakeHostedBackend origin;
  t.h.DataURL = origin.BaseURL();
  // An `eft` of 300 KiB.
  const std::string body = R"({"eft":")" + std::string(300 * 1024, 'x') + R"("})";
  web::ResponseRecorder& local =
      t.Send("POST", "/api/fits/detail", body, {{"Content-Type", "application/json"}});
  // The local detail path rejects a body this large as invalid without reaching the origin. The
  // single request counted below is the proxied one.
  EXPECT_EQ(local.status(), 400);
  EXPECT_EQ(local.body(), "invalid request body\n");
  web::ResponseRecorder& cloud = t.Send("POST", "/api/fits/detail", body,
                                        {{"X-Data-Mode", "cloud"}, {"Content-Type", "text/x-eft"}});
  EXPECT_EQ(cloud.status(), 200);
  auto requests = origin.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  // The proxied body arrives unchanged, with the caller's own Content-Type rather than JSON.
  EXPECT_EQ(requests[0].headers.Get("Content-Type"), "text/x-eft");
}

TEST(DataProxy, OriginErrorsPassThroughAndAnUnreachableOriginIs502) {
  Harness t;
  FakeHostedBackend origin;
  // The fake origin answers fit requests with 404 and an HTML body.
  origin.SetFitsMode(FakeHostedBackend::FitsMode::kNotFoundHTML);
  t.h.DataURL = origin.BaseURL();
  web::ResponseRecorder& missing =
      t.Send("POST", "/api/fits/detail", "{}", {{"X-Data-Mode", "cloud"}});
  EXPECT_EQ(missing.status(), 404);
  // The status and body pass through as the origin sent them, while the reply's Content-Type reads
  // application/json.
  EXPECT_EQ(missing.sent_headers().Get("Content-Type"), "application/json");
  EXPECT_EQ(missing.body(), "<html><body>not here</body></html>");

  // With nothing listening, the proxy answers 502 and logs a warning event that includes the
  // request's target and query.
  t.h.DataURL = veskar::testing::DeadURL();
  web::ResponseRecorder& dead =
      t.Send("GET", "/api/fits/search?q=x", "", {{"X-Data-Mode", "cloud"}});
  EXPECT_EQ(dead.status(), 502);
  EXPECT_EQ(dead.body(), "community-fits data source (cloud) unavailable\n");
  EXPECT_TRUE(t.sink->Has("fits_cloud_proxy_failed"));
  EXPECT_NE(t.sink->Dump().find("/api/fits/search?q=x"), std::string::npos);
}

// A redirect from the origin is never followed: the request, body and all, goes nowhere
// else, and the page is told what the origin said.
TEST(DataProxy, ARedirectIsNotFollowed) {
  // For each redirect status, a fresh harness, a target server and an origin that points to it.
  // The origin is hit once, the target never, and the page gets a 502 naming the status.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    Harness t;
    veskar::testing::FakeHttpServer elsewhere;
    elsewhere.Reply("*", "/api/fits/detail", veskar::testing::FakeReply::Json(200, "{}"));
    veskar::testing::FakeHttpServer origin;
    origin.Reply("*", "/api/fits/detail",
                 veskar::testing::FakeReply::Json(status, R"({"moved":true})")
                     .WithHeader("Location", elsewhere.BaseURL() + "/api/fits/detail"));
    t.h.DataURL = origin.BaseURL();
    web::ResponseRecorder& rec =
        t.Send("POST", "/api/fits/detail", R"({"eft":"[Rifter, a]"})", {{"X-Data-Mode", "cloud"}});
    EXPECT_EQ(rec.status(), 502);
    EXPECT_EQ(rec.body(), "community-fits data source (cloud) answered a redirect (HTTP " +
                              std::to_string(status) + ")\n");
    EXPECT_EQ(origin.RequestCount(), 1u);
    EXPECT_EQ(elsewhere.RequestCount(), 0u);
    EXPECT_TRUE(t.sink->Has("fits_cloud_proxy_failed"));
  }
}

// The data client the stalled cases use: the proxy's own, with a short overall limit.
const platform::HttpClient& QuickDataHTTP() {
  // A function-local static is built on first use and lives for the whole process. The pointer put
  // into DataHTTP stays valid after each Harness is destroyed. The 1 s limit ends the stalled
  // transfers quickly, and redirects stay off.
  static const platform::HttpClient client([] {
    platform::HttpClientOptions o;
    o.timeout = 1s;
    o.follow_redirects = false;
    return o;
  }());
  return client;
}

// A reply that fails part-way while the transport still holds all of it is never passed
// on: the page gets the 502 of a source that could not be reached, without the cloud mark.
TEST(DataProxy, AReplyCutWhileStillHeldIs502) {
  using veskar::testing::RawReply;
  struct Case {
    const char* name;
    RawReply reply;
    bool quick;  // the stalled one: under the short limit
  };
  // Only a few bytes, so the failure comes before anything reaches the page. Compare the 100 KiB
  // part in the test further down.
  const std::string part = R"({"fits":[1,)";
  const Case cases[] = {
      {"short of its length", RawReply::CutShort(part, 1000), false},
      {"broken chunks", RawReply::BrokenChunked(part), false},
      {"stalled", RawReply::Stalled(part), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veskar::testing::FakeRawOrigin origin([&](const std::string&) { return c.reply; });
    Harness t;
    t.h.DataURL = origin.BaseURL();
    // Only the stalled case needs the short limit. The two other failures end the transfer on
    // their own.
    if (c.quick) t.h.DataHTTP = &QuickDataHTTP();
    web::ResponseRecorder& rec =
        t.Send("GET", "/api/fits/search?q=x", "", {{"X-Data-Mode", "cloud"}});
    EXPECT_EQ(rec.status(), 502);
    EXPECT_EQ(rec.body(), "community-fits data source (cloud) unavailable\n");
    // The page gets a plain-text 502 built by the proxy: no origin bytes, no cloud mark, and a
    // response that is not broken, because nothing had been written yet.
    EXPECT_EQ(rec.sent_headers().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(rec.sent_headers().Has("X-Data-Mode"));
    EXPECT_FALSE(rec.broken());
    EXPECT_TRUE(t.sink->Has("fits_cloud_proxy_failed"));
    EXPECT_EQ(origin.RequestCount(), 1u);
  }
}

// A status the page could not use as it stands is answered 502 naming it.
TEST(DataProxy, AnInterimOrNotModifiedStatusIs502) {
  using veskar::testing::RawReply;
  struct Case {
    RawReply reply;
    std::string want;
  };
  // A 101 followed by more bytes and a 304 are each refused as 502 naming the status. A 101
  // followed by an immediate close fails the transfer, and the page hears that the source is
  // unavailable.
  const Case cases[] = {
      // What an origin that switched sends next is no reply the page could read.
      {RawReply::HeadOnly(101, "Switching Protocols", {"Upgrade: websocket", "Connection: Upgrade"},
                          "\x81\x05hello"),
       "community-fits data source (cloud) answered an interim status (HTTP 101)\n"},
      {RawReply::HeadOnly(304, "Not Modified", {"ETag: \"a\""}),
       "community-fits data source (cloud) answered not modified (HTTP 304)\n"},
      // Closed at once: the transfer itself fails, and the page hears the source is down.
      {RawReply::HeadOnly(101, "Switching Protocols", {"Upgrade: websocket"}),
       "community-fits data source (cloud) unavailable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    veskar::testing::FakeRawOrigin origin([&](const std::string&) { return c.reply; });
    Harness t;
    t.h.DataURL = origin.BaseURL();
    web::ResponseRecorder& rec =
        t.Send("GET", "/api/fits/search?q=x", "", {{"X-Data-Mode", "cloud"}});
    EXPECT_EQ(rec.status(), 502);
    EXPECT_EQ(rec.body(), c.want);
    EXPECT_FALSE(rec.sent_headers().Has("X-Data-Mode"));
    const auto warned = t.sink->Find("fits_cloud_proxy_failed");
    // Exactly one warning per case, at warn level, so no failure is logged twice.
    ASSERT_EQ(warned.size(), 1u) << t.sink->Dump();
    EXPECT_EQ(warned[0].level, platform::LogLevel::kWarn);
  }
}

// Counts what the page would receive and keeps nothing of it.
class CountingWriter final : public web::ResponseWriter {
 public:
  web::HeaderMap& headers() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  platform::Status Write(std::string_view bytes) override {
    WriteHeader(200);
    for (unsigned char c : bytes) sum_ = sum_ * 31 + c;
    bytes_ += bytes.size();
    return {};
  }
  platform::Status Flush() override { return {}; }
  bool CanFlush() const override { return true; }
  bool HeaderWritten() const override { return status_ != 0; }
  // Every byte counts as received at once, so only an untouched reply can be taken back.
  bool Abort() override {
    // With nothing written, the status is reset so a different response can still be sent. Once
    // bytes have gone out, the writer only records that the response broke.
    if (bytes_ == 0) {
      status_ = 0;
      return true;
    }
    broken_ = true;
    return false;
  }

  int status_ = 0;
  bool broken_ = false;
  std::uint64_t bytes_ = 0;
  std::uint64_t sum_ = 0;
  web::HeaderMap headers_;
};

// ru_maxrss is the peak resident size, read here in KiB. It never falls, so the difference across
// a call bounds what that call added at its highest.
long PeakRSSKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A 50 MB reply passes through whole while the process's peak memory barely moves: the
// reply is streamed, never held. The origin makes its bytes as it sends them.
TEST(DataProxy, ALargeReplyIsStreamedInBoundedMemory) {
  // 50 << 20 bytes sent in 64 KiB pieces: 52,428,800 / 65,536 = 800 pieces, so min() never cuts
  // the last piece short.
  constexpr std::size_t kTotal = 50u << 20;
  constexpr std::size_t kPiece = 64u << 10;
  const std::string piece = [] {
    std::string p(kPiece, '\0');
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>('a' + i % 26);
    return p;
  }();
  httplib::Server origin;
  origin.Get("/api/fits/search", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kTotal, "application/json",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Each call writes at most one piece, always from the start of
                               // `piece`.
                               const std::size_t n = std::min({length, kPiece, kTotal - offset});
                               sink.write(piece.data(), n);
                               return true;
                             });
  });
  const int port = origin.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // The server listens on its own thread. The loop waits until it accepts, so the first send
  // cannot race its start.
  std::thread serving([&] { origin.listen_after_bind(); });
  while (!origin.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Harness t;
  t.h.DataURL = "http://127.0.0.1:" + std::to_string(port);
  auto send = [&](CountingWriter& w) {
    web::Request req = web::NewRequest("GET", "/api/fits/search?q=x");
    req.remote_addr = kAddress;
    req.headers.Set("X-Data-Mode", "cloud");
    t.h.FitsSearch(req, w);
  };
  // The first transfer raises the peak with first-use allocations before `before` is read. Only
  // the second transfer is measured.
  CountingWriter warm_up;  // the transfer machinery's own allocations, before measuring
  send(warm_up);
  const long before = PeakRSSKiB();
  CountingWriter w;
  send(w);
  const long grown = PeakRSSKiB() - before;
  // Stopped and joined before `piece` and `origin` leave scope, since the serving thread reads
  // both by reference.
  origin.stop();
  serving.join();

  std::uint64_t want_sum = 0;
  // Replays the expected bytes with the same fold CountingWriter uses: 800 whole pieces, each one
  // starting again from the start of `piece`.
  for (std::size_t sent = 0; sent < kTotal; sent += kPiece) {
    for (unsigned char c : std::string_view(piece).substr(0, std::min(kPiece, kTotal - sent))) {
      want_sum = want_sum * 31 + c;
    }
  }
  EXPECT_EQ(w.status_, 200);
  EXPECT_EQ(w.headers_.Get("X-Data-Mode"), "cloud");
  EXPECT_EQ(w.bytes_, kTotal);
  EXPECT_EQ(w.sum_, want_sum);
  // Holding the reply even once would add 51,200 KiB.
  EXPECT_LT(grown, 16 * 1024) << "peak RSS grew by " << grown << " KiB";
}

// Once the origin's bytes have reached the page, a failure ends the page's response as
// broken; nothing is appended that could make the cut body look whole.
TEST(DataProxy, AReplyCutAfterItsBytesWentOutEndsBroken) {
  using veskar::testing::RawReply;
  // 100 KiB, enough that the proxy has already passed bytes to the page when the failure comes.
  const std::string part = veskar::testing::NoiseText(100 << 10);
  struct Case {
    const char* name;
    RawReply reply;
    bool quick;
  };
  // Three failures after the bytes went out, plus a control case whose sent length matches its
  // declared length.
  const Case cases[] = {
      {"short of its length", RawReply::CutShort(part, part.size() + 1000), false},
      {"broken chunks", RawReply::BrokenChunked(part), false},
      {"stalled", RawReply::Stalled(part), true},
      {"whole", RawReply::CutShort(part, part.size()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool whole = std::string_view(c.name) == "whole";
    veskar::testing::FakeRawOrigin origin([&](const std::string&) { return c.reply; });
    Harness t;
    t.h.DataURL = origin.BaseURL();
    if (c.quick) t.h.DataHTTP = &QuickDataHTTP();
    web::Request req = web::NewRequest("GET", "/api/fits/search?q=x");
    req.remote_addr = kAddress;
    req.headers.Set("X-Data-Mode", "cloud");
    CountingWriter w;
    t.h.FitsSearch(req, w);
    // In every case the status and the cloud mark were already sent and the whole part arrived.
    // The failures differ only in ending broken and logging the warning, and the control case does
    // neither.
    EXPECT_EQ(w.status_, 200);
    EXPECT_EQ(w.headers_.Get("X-Data-Mode"), "cloud");
    EXPECT_EQ(w.broken_, !whole);
    EXPECT_EQ(w.bytes_, part.size());
    EXPECT_EQ(t.sink->Has("fits_cloud_proxy_failed"), !whole);
  }
}

}  // namespace
}  // namespace veskar::native::handler
