// POST /api/bug-report: the order of its checks, the limit, the cuts and labels, and the
// issue it files at the fake tracker.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/native/handler/handlers.h"
#include "services/native/handler/handlers_internal.h"
#include "services/native/web/recorder.h"
#include "tests/fakes/fake_github.h"
#include "tests/support/fake_clock.h"

namespace veskar::native::handler {
namespace {

using veskar::testing::FakeGitHub;

// Key handed to the session store built in the harness.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
// Default client address; the report limit is counted per address, so passing another one starts a
// fresh count.
constexpr const char* kAddress = "192.0.2.7";

std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Wires one Handlers to the fake tracker, to a rate limiter and session store that share the fake
// clock, and to a sink that captures every log record from debug up.
struct Harness {
  explicit Harness(bool auth_enabled = false, std::string pat = "ghp-test-token")
      : sink(std::make_shared<platform::CaptureSink>()) {
    github::ClientOptions o;
    o.base_url = tracker.BaseURL();
    // A blank pat leaves this client unconfigured, which is how the 503 cases are built.
    h.Reporter =
        std::make_shared<github::Client>(github::NewClient(pat, "veskar-app/veskar", o));
    h.Limits = NewLimiters(&clock);
    h.Log = platform::Logger(sink, platform::LogLevel::kDebug);
    h.AuthEnabled = auth_enabled;
    h.Sessions = std::make_shared<auth::SessionStore>(kKey, std::chrono::hours(12), true, clock);
  }

  std::string TesterCookie() {
    web::ResponseRecorder rec;
    // The session carries the veskar-testers group, which the gate lets through in the gated
    // tester case.
    EXPECT_TRUE(h.Sessions->Save(rec, auth::Session{"u1", "Ana", {{"veskar-testers"}}, "tok", 0}));
    const std::string set = rec.headers().Get("Set-Cookie");
    // Keeps only the name=value part before the first ';', the part a browser sends back, and
    // drops the cookie attributes.
    return set.substr(0, set.find(';'));
  }

  web::ResponseRecorder& Send(std::string body, std::string cookie = "",
                              std::string method = "POST", std::string address = kAddress) {
    web::Request req = web::NewRequest(method, "/api/bug-report", std::move(body));
    // The limiter counts by remote_addr, so each call can pose as a different client.
    req.remote_addr = std::move(address);
    if (!cookie.empty()) req.headers.Set("Cookie", cookie);
    // Recorders sit behind unique_ptr, so the reference returned here stays valid when later sends
    // grow the vector.
    recorders.push_back(std::make_unique<web::ResponseRecorder>());
    web::Serve([this](web::Request& r, web::ResponseWriter& w) { h.BugReport(r, w); }, req,
               *recorders.back());
    return *recorders.back();
  }

  // The one issue filed so far.
  platform::Json Filed() const {
    auto issues = tracker.Issues();
    EXPECT_EQ(issues.size(), 1u);
    // Returns an empty Json when nothing was filed, so a failed expectation still leaves the
    // caller a value to index.
    return issues.empty() ? platform::Json() : issues.back().json;
  }

  testing::FakeClock clock;
  FakeGitHub tracker;
  std::shared_ptr<platform::CaptureSink> sink;
  Handlers h;
  std::vector<std::unique_ptr<web::ResponseRecorder>> recorders;
};

constexpr const char* kReport = R"({"title":"Undock crash","body":"It crashed.","surface":"desktop","appVersion":"1.2.3"})";

TEST(BugReport, AFiledReportAnswers201WithTheIssue) {
  Harness t;
  web::ResponseRecorder& rec = t.Send(kReport);
  EXPECT_EQ(rec.status(), 201);
  EXPECT_EQ(rec.sent_headers().Get("Content-Type"), "application/json");
  // The reply is the tracker's issue URL and number as JSON, with a trailing newline.
  EXPECT_EQ(rec.body(),
            R"({"issueUrl":"https://github.test/veskar-app/veskar/issues/41","number":41})"
            "\n");
  platform::Json filed = t.Filed();
  EXPECT_EQ(filed["title"], "Undock crash");
  // The filed body is the sent text, then a --- separator, then the surface and version context
  // lines.
  EXPECT_EQ(filed["body"], "It crashed.\n\n---\n- surface: `desktop`\n- version: `1.2.3`\n");
  EXPECT_EQ(filed["labels"], platform::Json({"bug-report", "from:desktop"}));
}

TEST(BugReport, ChecksComeInOrder) {
  struct Case {
    const char* name;
    const char* method;
    bool auth;
    const char* pat;
    bool session;
    std::string body;
    int want_status;
    std::string want_body;
  };
  const std::string gate = std::string(kGateRefusal);
  // Rows follow the handler's order of checks: the method, then the configuration (checked before
  // the auth gate), then the gate, then JSON decoding, then the title.
  const Case cases[] = {
      {"GET", "GET", false, "pat", false, kReport, 405, "method not allowed\n"},
      {"unconfigured before the gate", "POST", true, "  ", false, kReport, 503,
       "bug reporting not configured\n"},
      {"unconfigured, gate off", "POST", false, "", false, kReport, 503,
       "bug reporting not configured\n"},
      {"gate on, no session", "POST", true, "ghp-test-token", false, kReport, 401, gate},
      {"gate on, tester", "POST", true, "ghp-test-token", true, kReport, 201, ""},
      {"malformed", "POST", false, "ghp-test-token", false, "{", 400, "invalid json\n"},
      {"empty body", "POST", false, "ghp-test-token", false, "", 400, "invalid json\n"},
      {"an array", "POST", false, "ghp-test-token", false, "[1]", 400, "invalid json\n"},
      {"a number title", "POST", false, "ghp-test-token", false, R"({"title":5})", 400,
       "invalid json\n"},
      {"a number surface", "POST", false, "ghp-test-token", false,
       R"({"title":"t","surface":1})", 400, "invalid json\n"},
      {"over a mebibyte", "POST", false, "ghp-test-token", false,
       R"({"title":"t","body":")" + std::string(1024 * 1024, 'a') + R"("})", 400,
       "invalid json\n"},
      {"null has no title", "POST", false, "ghp-test-token", false, "null", 400,
       "title required\n"},
      {"blank title", "POST", false, "ghp-test-token", false, R"({"title":" \t\n"})", 400,
       "title required\n"},
      {"Unicode blanks only", "POST", false, "ghp-test-token", false,
       "{\"title\":\"\u3000\u00a0\u2003\"}", 400, "title required\n"},
      {"only the first value counts", "POST", false, "ghp-test-token", false,
       R"({"title":"t"} trailing)", 201, ""},
  };
  // Wrong field types, non-objects and a body past one mebibyte all fail decoding as invalid json.
  // null decodes to a report with no title, a title made only of Unicode spaces counts as blank,
  // and text after the first JSON value is ignored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness t(c.auth, c.pat);
    web::ResponseRecorder& rec = t.Send(c.body, c.session ? t.TesterCookie() : "", c.method);
    EXPECT_EQ(rec.status(), c.want_status);
    // Success is judged by the filed issue; every refusal must match the expected body and send
    // nothing to the tracker.
    if (c.want_status == 201) {
      EXPECT_EQ(t.tracker.Issues().size(), 1u);
    } else {
      EXPECT_EQ(rec.body(), c.want_body);
      EXPECT_EQ(t.tracker.RequestCount(), 0u);
    }
  }
}

TEST(BugReport, TheSixthReportInAnHourIsRefused) {
  Harness t(/*auth_enabled=*/true);
  const std::string cookie = t.TesterCookie();
  // Refused by the gate: not counted.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.Send(kReport).status(), 401);
  // A failure at the tracker and a malformed report both count.
  t.tracker.SetMode(FakeGitHub::Mode::kUnprocessable);
  EXPECT_EQ(t.Send(kReport, cookie).status(), 502);
  t.tracker.SetMode(FakeGitHub::Mode::kCreated);
  EXPECT_EQ(t.Send("{", cookie).status(), 400);
  EXPECT_EQ(t.Send(kReport, cookie).status(), 201);
  EXPECT_EQ(t.Send(kReport, cookie).status(), 201);
  EXPECT_EQ(t.Send(kReport, cookie).status(), 201);
  // The 502, the 400 and three filed reports make five counted within the hour, so this sixth one
  // is refused.
  web::ResponseRecorder& refused = t.Send(kReport, cookie);
  EXPECT_EQ(refused.status(), 429);
  EXPECT_EQ(refused.body(), "too many reports, try later\n");
  // Another address has its own count.
  EXPECT_EQ(t.Send(kReport, cookie, "POST", "198.51.100.1").status(), 201);
  // An hour after the first counted report, one more may go.
  t.clock.Advance(std::chrono::hours(1));
  EXPECT_EQ(t.Send(kReport, cookie).status(), 201);
  // Six issues reached the tracker: the attempt answered 422, three filed from the first address,
  // one from the second, and one after the hour.
  EXPECT_EQ(t.tracker.Issues().size(), 6u);
}

TEST(BugReport, ATrackerFailureIs502AndAWarning) {
  Harness t;
  t.tracker.SetMode(FakeGitHub::Mode::kUnprocessable);
  web::ResponseRecorder& rec = t.Send(kReport);
  EXPECT_EQ(rec.status(), 502);
  EXPECT_EQ(rec.body(), "could not file the report\n");
  // The warning names the event and carries the client's error text, while the reply stays generic
  // and the log never holds the token.
  auto warned = t.sink->Find("bug_report_create_failed");
  ASSERT_EQ(warned.size(), 1u) << t.sink->Dump();
  EXPECT_EQ(warned[0].level, platform::LogLevel::kWarn);
  ASSERT_NE(warned[0].Find("error"), nullptr);
  EXPECT_EQ(warned[0].Find("error")->String(), "github issue create returned 422");
  EXPECT_EQ(t.sink->Dump().find("ghp-test-token"), std::string::npos);
}

TEST(BugReport, LabelsFollowTheSurfaceAndTheCategory) {
  struct Case {
    const char* surface;
    const char* category;
    std::vector<std::string> want;
  };
  // from:desktop needs the surface to be exactly "desktop", case included, and anything else,
  // empty too, gives from:web. Only a category of exactly "idea" adds enhancement.
  const Case cases[] = {
      {"desktop", "", {"bug-report", "from:desktop"}},
      {"Desktop", "", {"bug-report", "from:web"}},
      {"", "", {"bug-report", "from:web"}},
      {"web", "bug", {"bug-report", "from:web"}},
      {"desktop", "idea", {"bug-report", "from:desktop", "enhancement"}},
      {"web", "Idea", {"bug-report", "from:web"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.surface) + "/" + c.category);
    Harness t;
    platform::Json body = {{"title", "t"}, {"surface", c.surface}, {"category", c.category}};
    ASSERT_EQ(t.Send(body.dump()).status(), 201);
    EXPECT_EQ(t.Filed()["labels"], platform::Json(c.want));
  }
}

TEST(BugReport, TitleAndBodyAreCutInCodePoints) {
  struct Case {
    const char* name;
    std::string title;
    std::string body;
    std::string want_title;
    std::string want_body;  // before the context block
  };
  // Marker appended after a body that was cut to its limit.
  const std::string mark = "\n\n_[truncated]_";
  // The title keeps 160 code points and the body 60,000, counted in code points, not bytes. For
  // example, 200 two-byte é make 400 bytes and are cut to 160 é, or 320 bytes. A body one past the
  // limit is cut and marked; the title is trimmed of Unicode spaces, but the body is not.
  const Case cases[] = {
      {"200 two-byte letters keep 160", Repeat("é", 200), "b", Repeat("é", 160), "b"},
      {"160 stay whole", Repeat("界", 160), "b", Repeat("界", 160), "b"},
      {"the title is trimmed, the body is not", " \u3000 hi \t", "  body  ", "hi", "  body  "},
      {"60,000 code points stay whole", "t", Repeat("é", 60'000), "t", Repeat("é", 60'000)},
      {"60,001 get the mark", "t", Repeat("a", 60'001), "t", Repeat("a", 60'000) + mark},
      {"four-byte runes count once", "t", Repeat("🚀", 60'001), "t", Repeat("🚀", 60'000) + mark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness t;
    platform::Json body = {{"title", c.title}, {"body", c.body}, {"appVersion", "v"}};
    ASSERT_EQ(t.Send(body.dump()).status(), 201);
    platform::Json filed = t.Filed();
    EXPECT_EQ(filed["title"], c.want_title);
    // An empty surface still produces its context line, with empty backticks.
    EXPECT_EQ(filed["body"], c.want_body + "\n\n---\n- surface: ``\n- version: `v`\n");
  }
}

TEST(BugReport, InvalidBytesCountAsOneCodePointEach) {
  // Cutting at 3 keeps a, b and the first invalid byte, which comes back as the three-byte
  // replacement character. A string already within the limit comes back unchanged, invalid byte
  // and all.
  EXPECT_EQ(FirstRunes("ab\xff\xfe" "cd", 3), "ab\xef\xbf\xbd");
  EXPECT_EQ(FirstRunes("ab\xff", 3), "ab\xff");
  EXPECT_EQ(FirstRunes("", 0), "");
  EXPECT_EQ(FirstRunes("é", 0), "");
}

TEST(BugReport, IssueBodyCarriesTheContextLines) {
  struct Case {
    const char* name;
    std::string body;
    BugReportRequest req;
    std::string want;
  };
  // Surface and version lines always appear; inference and answer-ref appear only when they are
  // set. The values in the aggregate's fourth to seventh places become surface, version, inference
  // and answer-ref, and the first three leave no line. Each value is cut to its own limit: 25 s
  // become 20, 45 v become 40, 31 i become 30 and 70 é become 64.
  const Case cases[] = {
      {"surface and version only, also when empty",
       "Body",
       {},
       "Body\n\n---\n- surface: ``\n- version: ``\n"},
      {"all four lines, values as sent",
       "",
       {"ignored title", "ignored body", "idea", "desktop", "0.9.1", "local_brain", "ans-42"},
       "\n\n---\n- surface: `desktop`\n- version: `0.9.1`\n- inference: `local_brain`\n"
       "- answer-ref: `ans-42`\n"},
      {"each value cut to its limit",
       "x",
       {"", "", "", Repeat("s", 25), Repeat("v", 45), Repeat("i", 31), Repeat("é", 70)},
       "x\n\n---\n- surface: `" + Repeat("s", 20) + "`\n- version: `" + Repeat("v", 40) +
           "`\n- inference: `" + Repeat("i", 30) + "`\n- answer-ref: `" + Repeat("é", 64) +
           "`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildIssueBody(c.body, c.req), c.want);
  }
}

}  // namespace
}  // namespace veskar::native::handler
