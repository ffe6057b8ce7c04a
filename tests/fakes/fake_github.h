#ifndef VESKAR_TESTS_FAKES_FAKE_GITHUB_H_
#define VESKAR_TESTS_FAKES_FAKE_GITHUB_H_

// A loopback stand-in for the issue tracker's REST API: POST /repos/{owner}/{name}/issues.
// Like the real one it refuses a request without the bearer token it was given, or
// without the JSON media types and the API version header (401 / 415 / 400), so a test
// sees the request shape fail, not just the fake's bookkeeping. Replies per mode:
// 201 {"number","html_url",...}, 422, 500, a 201 whose body is not JSON, a 201 that holds
// back its reply until released (for the client's time limit), or a 307 to another repo.
// Every request is recorded (headers and parsed body). Thread-safe.

#include <memory>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/json.h"
#include "tests/support/fake_http_server.h"

namespace veskar::testing {

struct IssueRequest {
  std::string owner;
  std::string repo;
  platform::HeaderMap headers;
  std::string body;
  platform::Json json;  // the parsed body, or null when it was not JSON
};

class FakeGitHub {
 public:
  enum class Mode { kCreated, kUnprocessable, kServerError, kBadJSON, kSlow, kRedirect };

  explicit FakeGitHub(std::string token = "ghp-test-token");
  ~FakeGitHub();

  std::string BaseURL() const { return server_.BaseURL(); }
  const std::string& token() const { return token_; }
  void SetMode(Mode mode);
  // Ends held replies now and later.
  void Release() { server_.ReleaseStalls(); }

  std::vector<IssueRequest> Issues() const;
  std::size_t RequestCount() const { return server_.RequestCount(); }

  // The html_url the fake gives issue `number` of owner/repo.
  std::string IssueURL(const std::string& owner, const std::string& repo, int number) const;

 private:
  void Serve(const FakeRequest& req, FakeResponseWriter& w);

  const std::string token_;
  mutable std::mutex mu_;
  Mode mode_ = Mode::kCreated;
  int next_number_ = 41;
  std::vector<IssueRequest> issues_;
  FakeHttpServer server_;  // last: stopped before the state goes
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_GITHUB_H_
