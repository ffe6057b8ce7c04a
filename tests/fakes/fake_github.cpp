/*
 * Fakes an issue-creation endpoint: every POST to /repos/{owner}/{repo}/issues is logged with its
 * headers, raw body and parsed JSON. It is then checked for the token, the media types, the API
 * version and a title, in that order, before the current mode picks the reply. The log, the mode
 * and the issue counter share mu_, and each logged request takes the next number even when a later
 * check fails.
 */
#include "tests/fakes/fake_github.h"

#include <utility>

#include "platform/text.h"

namespace veskar::testing {

FakeGitHub::FakeGitHub(std::string token) : token_(std::move(token)) {
  server_.HandleUnrouted(
      [this](const FakeRequest& req, FakeResponseWriter& w) { Serve(req, w); });
}

// Stalls are released first, so a kSlow reply still waiting out its five minutes is let go before
// the server stops.
FakeGitHub::~FakeGitHub() { server_.ReleaseStalls(); }

void FakeGitHub::SetMode(Mode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
}

std::vector<IssueRequest> FakeGitHub::Issues() const {
  std::lock_guard lock(mu_);
  return issues_;
}

std::string FakeGitHub::IssueURL(const std::string& owner, const std::string& repo,
                                 int number) const {
  // Uses a fixed host, not this server's address.
  return "https://github.test/" + owner + "/" + repo + "/issues/" + std::to_string(number);
}

void FakeGitHub::Serve(const FakeRequest& req, FakeResponseWriter& w) {
  // /repos/{owner}/{repo}/issues and nothing else.
  const std::vector<std::string_view> parts = platform::Split(req.path, "/");
  // "/repos/o/r/issues" splits into an empty first part and four more, so a trailing slash or an
  // extra segment makes six parts and a 404; such requests are not logged.
  if (req.method != "POST" || parts.size() != 5 || !parts[0].empty() || parts[1] != "repos" ||
      parts[4] != "issues" || parts[2].empty() || parts[3].empty()) {
    w.Json(404, R"({"message":"Not Found"})");
    return;
  }
  IssueRequest issue;
  issue.owner = std::string(parts[2]);
  issue.repo = std::string(parts[3]);
  issue.headers = req.headers;
  issue.body = req.body;
  auto parsed = platform::ParseJson(req.body);
  // An unparsable body is recorded as null, which later fails the title check with 422.
  issue.json = parsed ? *parsed : platform::Json(nullptr);
  Mode mode;
  int number;
  {
    std::lock_guard lock(mu_);
    issues_.push_back(issue);
    mode = mode_;
    // The number is taken before any check: if a request failing auth takes n, the next created
    // issue gets n + 1.
    number = next_number_++;
  }
  // Credentials are checked before media types, version and body, so a bad token always gives 401.
  if (req.headers.Get("Authorization") != "Bearer " + token_) {
    w.Json(401, R"({"message":"Bad credentials"})");
    return;
  }
  if (req.headers.Get("Accept") != "application/vnd.github+json" ||
      req.headers.Get("Content-Type") != "application/json") {
    w.Json(415, R"({"message":"Unsupported Media Type"})");
    return;
  }
  if (req.headers.Get("X-GitHub-Api-Version") != "2022-11-28") {
    w.Json(400, R"({"message":"Unsupported API version"})");
    return;
  }
  if (!issue.json.is_object() || !issue.json.contains("title")) {
    w.Json(422, R"({"message":"Validation Failed"})");
    return;
  }
  switch (mode) {
    case Mode::kCreated: {
      // The id is 9000 plus the number; the title is echoed as sent, whatever its JSON type.
      platform::OrderedJson reply = {{"id", 9000 + number},
                                     {"number", number},
                                     {"html_url", IssueURL(issue.owner, issue.repo, number)},
                                     {"title", issue.json["title"]},
                                     {"state", "open"}};
      w.Json(201, reply.dump());
      return;
    }
    case Mode::kUnprocessable:
      w.Json(422, R"({"message":"Validation Failed","errors":[{"code":"invalid"}]})");
      return;
    case Mode::kServerError:
      w.Json(500, R"({"message":"Server Error"})");
      return;
    case Mode::kBadJSON:
      // Status 201 with a body that is not JSON.
      w.Json(201, "<html>created, probably</html>");
      return;
    case Mode::kSlow:
      w.Reply(FakeReply::Json(201, R"({"number":1,"html_url":"late"})").WithDelay(
          std::chrono::minutes(5)));
      return;
    case Mode::kRedirect:
      // Location points back at this server under another repo, so a client following it reaches
      // Serve again with owner "elsewhere".
      w.Reply(FakeReply::Json(307, R"({"message":"Moved"})")
                  .WithHeader("Location", BaseURL() + "/repos/elsewhere/moved/issues"));
      return;
  }
}

}  // namespace veskar::testing
