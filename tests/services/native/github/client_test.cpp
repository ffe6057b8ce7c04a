// The issue reporter against the fake tracker: the request it sends, each reply it can
// get, and what it refuses to send at all.

#include "services/native/github/client.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/fake_github.h"
#include "tests/support/black_hole.h"

namespace veskar::native::github {
namespace {

using testing::FakeGitHub;

// Points the client at the fake tracker and uses the fake's own token so its auth check passes;
// the repository defaults to a valid owner/name pair.
Client ClientFor(const FakeGitHub& fake, std::string repo = "veskar-app/veskar") {
  ClientOptions o;
  o.base_url = fake.BaseURL();
  return NewClient(fake.token(), repo, o);
}

TEST(GitHubClient, FilesTheIssueWithTheFourHeadersAndReadsTheReply) {
  FakeGitHub fake;
  Client client = ClientFor(fake);
  // Issue is built as title, body and labels; the fake replies with issue number 41 and records
  // the repository split into owner and name.
  Issue issue{"Crash on undock", "It crashed.\n\n---\n", {"bug-report", "from:web"}};
  auto created = client.CreateIssue(platform::Context::Background(), issue);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->number, 41);
  EXPECT_EQ(created->html_url, fake.IssueURL("veskar-app", "veskar", 41));

  auto issues = fake.Issues();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].owner, "veskar-app");
  EXPECT_EQ(issues[0].repo, "veskar");
  EXPECT_EQ(issues[0].headers.Get("Authorization"), "Bearer ghp-test-token");
  EXPECT_EQ(issues[0].headers.Get("Accept"), "application/vnd.github+json");
  EXPECT_EQ(issues[0].headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(issues[0].headers.Get("X-GitHub-Api-Version"), "2022-11-28");
  // Fields are encoded in the order title, body, labels, with the newlines escaped inside the JSON
  // string.
  EXPECT_EQ(issues[0].body,
            R"({"title":"Crash on undock","body":"It crashed.\n\n---\n","labels":["bug-report","from:web"]})");
}

TEST(GitHubClient, LeavesLabelsOutWhenThereAreNone) {
  // An empty label list drops the labels key entirely, while an empty body is still sent as an
  // empty string.
  EXPECT_EQ(EncodeIssue({"t", "b", {}}), R"({"title":"t","body":"b"})");
  EXPECT_EQ(EncodeIssue({"t", "", {"x"}}), R"({"title":"t","body":"","labels":["x"]})");
}

TEST(GitHubClient, FailuresNameTheirCauseAndNeverTheToken) {
  struct Case {
    const char* name;
    FakeGitHub::Mode mode;
    std::string want_prefix;
    bool exact;
  };
  // An error status gives exactly "github issue create returned <code>" with nothing from the
  // reply appended, and a 307 is treated as an error rather than followed. A reply that is not
  // JSON keeps the parser's detail after its prefix.
  const Case cases[] = {
      {"422", FakeGitHub::Mode::kUnprocessable, "github issue create returned 422", true},
      {"500", FakeGitHub::Mode::kServerError, "github issue create returned 500", true},
      {"not JSON", FakeGitHub::Mode::kBadJSON, "parse github response: ", false},
      {"redirect is not followed", FakeGitHub::Mode::kRedirect,
       "github issue create returned 307", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub fake;
    fake.SetMode(c.mode);
    auto created = ClientFor(fake).CreateIssue(platform::Context::Background(), {"t", "b", {}});
    ASSERT_FALSE(created);
    const std::string& text = created.error().message();
    if (c.exact) {
      EXPECT_EQ(text, c.want_prefix);
    } else {
      EXPECT_EQ(text.rfind(c.want_prefix, 0), 0u) << text;
    }
    // No message may carry the token, and one request per case shows the client neither retries
    // nor follows the redirect.
    EXPECT_EQ(text.find(fake.token()), std::string::npos) << text;
    EXPECT_EQ(fake.RequestCount(), 1u);
  }
}

TEST(GitHubClient, ATransportFailureIsAPostFailure) {
  ClientOptions o;
  o.base_url = testing::DeadURL();
  auto created =
      NewClient("secret-pat", "a/b", o).CreateIssue(platform::Context::Background(), {"t", "", {}});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message().rfind("github post failed: ", 0), 0u)
      << created.error().message();
  // With no tracker reachable, the error is tagged kTransport and worded as a post failure,
  // without the token.
  EXPECT_TRUE(created.error().Is(platform::ErrorKind::kTransport));
  EXPECT_EQ(created.error().message().find("secret-pat"), std::string::npos);
}

TEST(GitHubClient, ASlowTrackerEndsAtTheTimeLimit) {
  FakeGitHub fake;
  fake.SetMode(FakeGitHub::Mode::kSlow);
  ClientOptions o;
  o.base_url = fake.BaseURL();
  // The slow fake does not answer within this 200 ms limit, so the timeout must surface with the
  // same post-failure wording as a transport error.
  o.timeout = std::chrono::milliseconds(200);
  auto created =
      NewClient(fake.token(), "a/b", o).CreateIssue(platform::Context::Background(), {"t", "", {}});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message().rfind("github post failed: ", 0), 0u)
      << created.error().message();
}

TEST(GitHubClient, ACancelledCallerEndsTheRequest) {
  FakeGitHub fake;
  fake.SetMode(FakeGitHub::Mode::kSlow);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  // The context is cancelled before CreateIssue starts, so the error must be a context error even
  // though the fake is slow.
  cancel();
  auto created = ClientFor(fake).CreateIssue(ctx, {"t", "", {}});
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().IsContextError()) << created.error().message();
}

TEST(GitHubClient, NotConfiguredSendsNothing) {
  FakeGitHub fake;
  struct Case {
    const char* token;
    const char* repo;
  };
  // A token or repository that is blank after trimming disables the client, and CreateIssue then
  // fails with a fixed message.
  const Case cases[] = {{"  ", "a/b"}, {"", "a/b"}, {"pat", " \t"}, {"pat", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.token) + "|" + c.repo);
    ClientOptions o;
    o.base_url = fake.BaseURL();
    Client client = NewClient(c.token, c.repo, o);
    EXPECT_FALSE(client.Enabled());
    auto created = client.CreateIssue(platform::Context::Background(), {"t", "", {}});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "github client not configured");
  }
  // The fake is shared by all four cases, so a count of zero proves that none of them sent
  // anything.
  EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST(GitHubClient, TrimsTheTokenAndTheRepository) {
  FakeGitHub fake;
  ClientOptions o;
  // A trailing slash on the base URL and whitespace or a newline around the token and repository
  // are tolerated, and the trimmed values still file the issue.
  o.base_url = fake.BaseURL() + "/";
  Client client = NewClient("  " + fake.token() + "\n", " veskar-app/veskar ", o);
  EXPECT_TRUE(client.Enabled());
  EXPECT_EQ(client.repo(), "veskar-app/veskar");
  auto created = client.CreateIssue(platform::Context::Background(), {"t", "", {}});
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_EQ(fake.Issues().size(), 1u);
  EXPECT_EQ(fake.Issues()[0].repo, "veskar");
}

TEST(GitHubClient, ARepositoryThatIsNotOwnerSlashNameIsNeverSent) {
  FakeGitHub fake;
  for (const char* repo :
       {"veskar", "a/b/c", "../x", "a/..", "a/.", "a/b?x=1", "a/b#f", "a /b", "/b", "a/", "a%2Fb/c"}) {
    SCOPED_TRACE(repo);
    EXPECT_FALSE(IsRepoName(repo));
    auto created = ClientFor(fake, repo).CreateIssue(platform::Context::Background(), {"t", "", {}});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message().rfind("build request: ", 0), 0u)
        << created.error().message();
  }
  EXPECT_EQ(fake.RequestCount(), 0u);
  // Dots are allowed inside a segment as long as the segment is not exactly "." or "..".
  for (const char* repo : {"veskar-app/veskar", "a_b/c.d", "A-1/.github", "o/..x"}) {
    EXPECT_TRUE(IsRepoName(repo)) << repo;
  }
}

}  // namespace
}  // namespace veskar::native::github
