#ifndef VESKAR_TESTS_FAKES_FAKE_RATES_H_
#define VESKAR_TESTS_FAKES_FAKE_RATES_H_

// A loopback stand-in for the currency-rate service: GET /latest?from=USD&to=EUR
// answered {"amount":1.0,"base":"USD","date":...,"rates":{"EUR":<rate>}}. Modes give
// the failure shapes: another status, a reply without the euro, a body that is not
// JSON, and a stall (headers, then nothing until ReleaseHolds or the server stops).
// Every request is recorded with its query.
//
// Thread-safe; the server answers on threads of its own.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_http_server.h"

namespace veskar::testing {

class FakeRates {
 public:
  enum class Mode {
    kRate,       // 200 with the rate
    kStatus,     // SetStatus's status
    kNoEuro,     // 200 with rates that lack "EUR"
    kMalformed,  // 200 with a body that is not JSON
    kStall,      // 200 headers, then no body
  };

  FakeRates();
  FakeRates(const FakeRates&) = delete;
  FakeRates& operator=(const FakeRates&) = delete;

  std::string Address() const { return server_.BaseURL(); }

  void SetRate(double eur_per_usd);  // also switches to kRate
  void SetMode(Mode mode);
  void SetStatus(int status);  // also switches to kStatus
  void ReleaseHolds() { server_.ReleaseStalls(); }

  std::vector<FakeRequest> Requests() const { return server_.Requests(); }
  std::size_t RequestCount() const { return server_.RequestCount(); }

 private:
  FakeReply Answer(const FakeRequest& request);

  mutable std::mutex mu_;
  Mode mode_ = Mode::kRate;
  double rate_ = 0.9;
  int status_ = 500;

  FakeHttpServer server_;  // last: stops before the state it reads goes away
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_RATES_H_
