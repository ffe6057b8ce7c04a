/*
 * Answers every request the server gets through Answer, which builds the reply from fields read
 * under mu_. Path, method and the X-ApiKey header are checked in that order, and only then does
 * the mode choose the body. Setters change these fields under the same lock, and those that carry
 * their own data also switch the mode. A hold adds a delay to whatever reply was chosen.
 */
#include "tests/fakes/fake_janice.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace veskar::testing {

using nlohmann::json;

namespace {

// Long enough to outlast any test; ReleaseHolds ends it early.
constexpr std::chrono::minutes kHoldFor{10};

}  // namespace

FakeJanice::FakeJanice(std::string api_key) : api_key_(std::move(api_key)) {
  server_.HandleUnrouted(
      [this](const FakeRequest& request, FakeResponseWriter& w) { w.Reply(Answer(request)); });
}

void FakeJanice::SetAppraisal(std::string code, double buy, double sell, double split) {
  std::lock_guard lock(mu_);
  code_ = std::move(code);
  buy_ = buy;
  sell_ = sell;
  split_ = split;
  mode_ = Mode::kAppraisal;
}

void FakeJanice::SetMode(Mode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
}

void FakeJanice::SetStatus(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  status_body_ = std::move(body);
  mode_ = Mode::kStatus;
}

void FakeJanice::SetRedirect(std::string location) {
  std::lock_guard lock(mu_);
  location_ = std::move(location);
  mode_ = Mode::kRedirect;
}

void FakeJanice::SetReply(FakeReply reply) {
  std::lock_guard lock(mu_);
  reply_ = std::move(reply);
  mode_ = Mode::kReply;
}

void FakeJanice::Hold() {
  std::lock_guard lock(mu_);
  hold_ = true;
}

FakeReply FakeJanice::Answer(const FakeRequest& request) {
  std::lock_guard lock(mu_);
  FakeReply reply;
  // A wrong path gets 404 even with a bad method or key, and a wrong method gets 405 before the
  // key is checked.
  if (request.path != kPath) {
    reply = FakeReply::Text(404, "Not Found");
  } else if (request.method != "POST") {
    reply = FakeReply::Text(405, "Method Not Allowed");
  } else if (request.headers.Get("X-ApiKey") != api_key_) {
    reply = FakeReply::Json(401, R"({"title":"Unauthorized","status":401})");
  } else {
    switch (mode_) {
      case Mode::kAppraisal:
      case Mode::kNoCode:
        // kNoCode reuses the appraisal body with an empty code; the totals are the ones
        // SetAppraisal last set.
        reply = FakeReply::Json(200, json{{"id", 4242},
                                          {"code", mode_ == Mode::kNoCode ? std::string() : code_},
                                          {"market", {{"id", 2}, {"name", "Jita 4-4"}}},
                                          {"buyTotal", buy_},
                                          {"sellTotal", sell_},
                                          {"splitTotal", split_},
                                          {"items", json::array()}}
                                         .dump());
        break;
      case Mode::kStatus:
        reply = FakeReply::Text(status_, status_body_);
        break;
      case Mode::kMalformed:
        reply = FakeReply::Json(200, R"({"code": "Xq7Lm2", "buyTotal": )");
        break;
      case Mode::kRedirect:
        reply = FakeReply::Text(302, "").WithHeader("Location", location_);
        break;
      case Mode::kReply:
        reply = reply_;
        break;
    }
  }
  // hold_ is never cleared here, so after Hold() every later reply, refusals included, carries the
  // delay.
  if (hold_) reply.delay = kHoldFor;
  return reply;
}

}  // namespace veskar::testing
