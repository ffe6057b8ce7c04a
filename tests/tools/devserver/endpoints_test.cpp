// The bug-report, tool and fit endpoints end to end: the real development server over its
// socket, against loopback fakes only (issue tracker, hosted data origin, vector store, a
// fixture static-data file). Every other address points at a dead loopback port.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/json.h"
#include "tests/fakes/fake_github.h"
#include "tests/fakes/fake_hosted_backend.h"
#include "tests/fakes/fake_qdrant.h"
#include "tests/support/black_hole.h"
#include "tests/support/sde_fixture.h"
#include "tests/tools/devserver/dev_server.h"

namespace veskar::devserver {
namespace {

using testing::DevServer;
using veskar::testing::FakeGitHub;

std::map<std::string, std::string> QuietEnv(const std::string& sde) {
  const std::string dead = veskar::testing::DeadURL();
  return {{"PATH", "/usr/bin:/bin"},        {"HOME", "/tmp"},
          {"VESKAR_API_URL", dead},         {"VESKAR_DATA_URL", dead},
          {"VESKAR_CORE_SDE_PATH", sde},    {"VESKAR_CORE_QDRANT_URL", dead},
          {"VESKAR_CORE_OLLAMA_URL", dead}, {"DEEPINFRA_CHAT_BASE_URL", dead},
          {"no_proxy", "*"}};
}

// Each request on a connection of its own, so the server sees a new source port each time.
platform::Result<platform::HttpResponse> Send(const std::string& method, const std::string& url,
                                              std::string body,
                                              std::vector<std::pair<std::string, std::string>>
                                                  headers = {}) {
  platform::HttpRequest r;
  r.method = method;
  r.url = url;
  r.body = std::move(body);
  r.headers.Set("Connection", "close");
  if (!r.body.empty()) r.headers.Set("Content-Type", "application/json");
  for (auto& [k, v] : headers) r.headers.Set(k, v);
  return platform::HttpClient().Do(platform::Context::Background(), r);
}

constexpr const char* kReport =
    R"({"title":"Fit view blank","body":"Nothing shows.","category":"idea","surface":"web","appVersion":"0.3.0","inferenceMode":"cloud"})";

TEST(Endpoints, ABugReportIsFiledAtTheTracker) {
  FakeGitHub tracker("ghp-devserver-secret");
  veskar::testing::SDEFixture sde("");
  auto env = QuietEnv(sde.path());
  env["VESKAR_GITHUB_PAT"] = tracker.token();
  env["VESKAR_GITHUB_REPO"] = "veskar-app/veskar";
  DevServer server(env, {"--listen", "127.0.0.1:0", "--github-api", tracker.BaseURL()});
  ASSERT_GT(server.port(), 0) << server.Stderr();

  auto reply = Send("POST", server.URL("/api/bug-report"), kReport);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(reply->body, R"({"issueUrl":")" + tracker.IssueURL("veskar-app", "veskar", 41) +
                             R"(","number":41})" "\n");
  auto issues = tracker.Issues();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].json["title"], "Fit view blank");
  EXPECT_EQ(issues[0].json["body"],
            "Nothing shows.\n\n---\n- surface: `web`\n- version: `0.3.0`\n- inference: `cloud`\n");
  EXPECT_EQ(issues[0].json["labels"], platform::Json({"bug-report", "from:web", "enhancement"}));

  tracker.SetMode(FakeGitHub::Mode::kServerError);
  auto failed = Send("POST", server.URL("/api/bug-report"), kReport);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 502);
  EXPECT_EQ(failed->body, "could not file the report\n");
  EXPECT_EQ(failed->headers.Get("Content-Type"), "text/plain; charset=utf-8");

  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("msg=bug_report_create_failed error=\"github issue create returned 500\""),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(tracker.token()), std::string::npos) << log;
}

TEST(Endpoints, TheSixthReportFromOneAddressIsRefusedWhateverItsPort) {
  FakeGitHub tracker;
  veskar::testing::SDEFixture sde("");
  auto env = QuietEnv(sde.path());
  env["VESKAR_GITHUB_PAT"] = tracker.token();
  env["VESKAR_GITHUB_REPO"] = "veskar-app/veskar";
  DevServer server(env, {"--listen", "127.0.0.1:0", "--github-api", tracker.BaseURL()});
  ASSERT_GT(server.port(), 0) << server.Stderr();
  for (int i = 0; i < 5; ++i) {
    auto reply = Send("POST", server.URL("/api/bug-report"), kReport);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, 201) << i;
  }
  auto refused = Send("POST", server.URL("/api/bug-report"), kReport);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body, "too many reports, try later\n");
  EXPECT_EQ(tracker.Issues().size(), 5u);
}

TEST(Endpoints, BugReportsAreOffWithoutTokenOrRepository) {
  FakeGitHub tracker;
  veskar::testing::SDEFixture sde("");
  struct Case {
    const char* pat;
    const char* repo;
  };
  for (const Case& c : {Case{" ", "veskar-app/veskar"}, Case{"ghp-x", " "}}) {
    auto env = QuietEnv(sde.path());
    env["VESKAR_GITHUB_PAT"] = c.pat;
    env["VESKAR_GITHUB_REPO"] = c.repo;
    env["AUTH_ENABLED"] = "1";  // still 503, not the gate's 401
    DevServer server(env, {"--listen", "127.0.0.1:0", "--github-api", tracker.BaseURL()});
    ASSERT_GT(server.port(), 0) << server.Stderr();
    auto reply = Send("POST", server.URL("/api/bug-report"), kReport);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, "bug reporting not configured\n");
  }
  EXPECT_EQ(tracker.RequestCount(), 0u);
}

constexpr std::string_view kShips = R"sql(
INSERT INTO invGroups (groupID, categoryID, groupName) VALUES (25, 6, 'Frigate');
INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES (587, 25, 'Rifter', 1);
)sql";

TEST(Endpoints, ToolsAndFitSearchRunInProcess) {
  veskar::testing::FakeQdrant qdrant;
  qdrant.CreateCollection("veskar", veskar::testing::kHashEmbedDim);
  veskar::testing::SDEFixture sde(kShips);
  auto env = QuietEnv(sde.path());
  env["VESKAR_CORE_QDRANT_URL"] = qdrant.BaseURL();
  env["QDRANT_COLLECTION"] = "veskar";
  DevServer server(env, {"--listen", "127.0.0.1:0"});
  ASSERT_GT(server.port(), 0) << server.Stderr();

  auto unknown = Send("POST", server.URL("/api/tool/nope"), "{}");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "unknown tool: nope\n");

  auto search = Send("GET", server.URL("/api/fits/search?ship=%20rifter%20&limit=-1"), "");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->status, 200) << search->body;
  EXPECT_EQ(search->headers.Get("Content-Type"), "application/json");
  auto result = platform::ParseJson(search->body);
  ASSERT_TRUE(result) << search->body;
  EXPECT_EQ((*result)["hits"], platform::Json::array());
  bool saw_rifter = false;
  for (const auto& call : qdrant.Calls()) {
    if (call.body.dump().find("\"Rifter\"") != std::string::npos) saw_rifter = true;
  }
  EXPECT_TRUE(saw_rifter);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(Endpoints, WithoutStaticDataOnlyTheHostedCorpusAnswers) {
  veskar::testing::FakeHostedBackend origin;
  veskar::testing::SDEFixture folder = veskar::testing::SDEFixture::WithBytes("");
  auto env = QuietEnv(folder.folder() + "/missing.sqlite");
  env["VESKAR_DATA_URL"] = origin.BaseURL() + "/";
  DevServer server(env, {"--listen", "127.0.0.1:0"});
  ASSERT_GT(server.port(), 0) << server.Stderr();

  auto tool = Send("POST", server.URL("/api/tool/get_type_info"), "{}");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->status, 503);
  EXPECT_EQ(tool->body, "deterministic layer unavailable (SDE not loaded)\n");
  auto local = Send("GET", server.URL("/api/fits/search?ship=Rifter"), "");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->status, 503);
  EXPECT_EQ(local->body, "fit search unavailable (corpus not loaded)\n");

  auto cloud = Send("GET", server.URL("/api/fits/search?ship=Rifter&q=a%20b"), "",
                    {{"X-Data-Mode", "cloud"}, {"Cookie", "veskar_session=x"}});
  ASSERT_TRUE(cloud) << cloud.error().message();
  EXPECT_EQ(cloud->status, 200) << cloud->body;
  EXPECT_EQ(cloud->headers.Get("X-Data-Mode"), "cloud");
  auto echo = platform::ParseJson(cloud->body);
  ASSERT_TRUE(echo) << cloud->body;
  EXPECT_EQ((*echo)["query"], "ship=Rifter&q=a%20b");
  auto requests = origin.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].headers.Has("Cookie"));

  origin.SetFitsMode(veskar::testing::FakeHostedBackend::FitsMode::kNotFoundHTML);
  auto missing = Send("POST", server.URL("/api/fits/detail"), "{}", {{"X-Data-Mode", "cloud"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(missing->body, "<html><body>not here</body></html>");
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace veskar::devserver
