/*
 * Answers currency-rate requests for a loopback server from a mode, a rate and a status that the
 * setters change under one mutex. The constructor sends every request the server has no route for
 * through Answer. Answer reads the same fields under that lock, so a test may switch modes between
 * requests while the server threads keep answering.
 */
#include "tests/fakes/fake_rates.h"

#include <nlohmann/json.hpp>

namespace veskar::testing {

using nlohmann::json;

FakeRates::FakeRates() {
  server_.HandleUnrouted(
      [this](const FakeRequest& request, FakeResponseWriter& w) { w.Reply(Answer(request)); });
}

void FakeRates::SetRate(double eur_per_usd) {
  std::lock_guard lock(mu_);
  rate_ = eur_per_usd;
  mode_ = Mode::kRate;
}

void FakeRates::SetMode(Mode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
}

void FakeRates::SetStatus(int status) {
  std::lock_guard lock(mu_);
  status_ = status;
  mode_ = Mode::kStatus;
}

FakeReply FakeRates::Answer(const FakeRequest& request) {
  // Anything but GET /latest gets a 404 before the lock is taken, whatever the mode.
  if (request.method != "GET" || request.path != "/latest") {
    return FakeReply::Json(404, R"({"message":"not found"})");
  }
  std::lock_guard lock(mu_);
  const std::string to = request.Param("to");
  switch (mode_) {
    case Mode::kRate: {
      json rates = json::object();
      // The euro rate appears only when no target or "EUR" is asked for; to=GBP, for example,
      // gives 200 with an empty rates object.
      if (to.empty() || to == "EUR") rates["EUR"] = rate_;
      return FakeReply::Json(200, json{{"amount", 1.0},
                                       {"base", request.Param("from")},
                                       {"date", "2024-01-15"},
                                       {"rates", rates}}
                                      .dump());
    }
    case Mode::kStatus:
      return FakeReply::Json(status_, R"({"message":"internal error"})");
    case Mode::kNoEuro:
      return FakeReply::Json(
          200, R"({"amount":1.0,"base":"USD","date":"2024-01-15","rates":{"GBP":0.79}})");
    case Mode::kMalformed:
      return FakeReply::Json(200, R"({"rates": {"EUR": 0.9)");
    case Mode::kStall:
      return FakeReply::Stalled(200);
  }
  // Not reached for the five enumerators, each of which returns inside the switch.
  return FakeReply::Json(500, "{}");
}

}  // namespace veskar::testing
