#ifndef VESKAR_TESTS_FAKES_FAKE_JANICE_H_
#define VESKAR_TESTS_FAKES_FAKE_JANICE_H_

// A loopback stand-in for the Janice appraisal service: POST /api/rest/v1/appraisal
// with the items as a plain-text body and the key in X-ApiKey, answered with
// {code, buyTotal, sellTotal, splitTotal} and a few members the tools do not read.
// A request with another key, path or method is refused as the service refuses it.
//
// Modes change the reply: an appraisal without a code, another status with a body of
// the test's choosing (401, 500, an HTML page), a body that is not JSON, a redirect to
// another address, any reply the test builds (a gzip-encoded error), and a hold that keeps every
// reply back until ReleaseHolds (to count requests in flight). Every request is recorded with its
// headers and body, so tests can check what was sent and what was not (Accept-Encoding, a query).
//
//   FakeJanice janice("the-key");
//   tools::ClientOptions options;
//   options.endpoints.janice = janice.Address();
//
// Thread-safe; the server answers on threads of its own.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_http_server.h"

namespace veskar::testing {

class FakeJanice {
 public:
  static constexpr const char* kPath = "/api/rest/v1/appraisal";

  enum class Mode {
    kAppraisal,  // 200 with the appraisal set below
    kNoCode,     // 200 with the totals and an empty code
    kStatus,     // SetStatus's status and body
    kMalformed,  // 200 with a body that is not JSON
    kRedirect,   // 302 to SetRedirect's location
    kReply,      // SetReply's reply, exactly as built (a gzip-encoded error, say)
  };

  explicit FakeJanice(std::string api_key);
  FakeJanice(const FakeJanice&) = delete;
  FakeJanice& operator=(const FakeJanice&) = delete;

  std::string Address() const { return server_.BaseURL(); }

  void SetAppraisal(std::string code, double buy, double sell, double split);
  void SetMode(Mode mode);
  void SetStatus(int status, std::string body);  // also switches to kStatus
  void SetRedirect(std::string location);        // also switches to kRedirect
  void SetReply(FakeReply reply);                // also switches to kReply
  void Hold();                                   // until ReleaseHolds
  void ReleaseHolds() { server_.ReleaseStalls(); }

  std::vector<FakeRequest> Requests() const { return server_.Requests(); }
  std::size_t RequestCount() const { return server_.RequestCount(); }
  bool WaitForRequests(std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return server_.WaitForRequests(n, timeout);
  }

 private:
  FakeReply Answer(const FakeRequest& request);

  const std::string api_key_;
  mutable std::mutex mu_;
  Mode mode_ = Mode::kAppraisal;
  std::string code_ = "Xq7Lm2";
  double buy_ = 1000000.0;
  double sell_ = 1250000.5;
  double split_ = 1125000.25;
  int status_ = 500;
  std::string status_body_;
  std::string location_;
  FakeReply reply_;
  bool hold_ = false;

  FakeHttpServer server_;  // last: stops before the state it reads goes away
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_JANICE_H_
