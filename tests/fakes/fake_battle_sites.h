#ifndef VESKAR_TESTS_FAKES_FAKE_BATTLE_SITES_H_
#define VESKAR_TESTS_FAKES_FAKE_BATTLE_SITES_H_

// Loopback stand-ins for the three battle-report sites, each serving the paths the
// battle tools read:
//  - FakeZKillboard: GET /api/related/{system}/{timestamp}/, the related-kills summary,
//    gzip-encoded by default as the site sends it (or with the header in capitals, plain,
//    or any reply the test builds: a bad gzip stream, an error status, a stall);
//  - FakeEveTools: GET /newapi/br/composition/{id} and GET /newapi/killmail/{id};
//  - FakeWarBeacon: GET /api/br/report/{uuid}.
// Unknown paths answer 404. Each fake records every request (headers included) and can
// hold its replies back until ReleaseHolds, so a test can count requests in flight.
//
//   FakeZKillboard zkill;
//   zkill.SetRelated("30000142", "202405011200", related_json);
//   options.endpoints.zkill = zkill.Address();
//
// Thread-safe; the servers answer on threads of their own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fake_http_server.h"

namespace veskar::testing {

// What the three fakes share: canned replies per path, holds and the request log.
class FakeBattleSite {
 public:
  FakeBattleSite();
  FakeBattleSite(const FakeBattleSite&) = delete;
  FakeBattleSite& operator=(const FakeBattleSite&) = delete;

  std::string Address() const { return server_.BaseURL(); }  // "http://127.0.0.1:PORT"
  int port() const { return server_.port(); }

  // Holds every reply (or those of paths starting with `prefix`) until ReleaseHolds.
  void Hold(std::string prefix = "/");
  void ReleaseHolds() { server_.ReleaseStalls(); }

  std::vector<FakeRequest> Requests() const { return server_.Requests(); }
  std::size_t RequestCount() const { return server_.RequestCount(); }
  // Requests whose path is `path`.
  std::size_t RequestsTo(const std::string& path) const;
  bool WaitForRequests(std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return server_.WaitForRequests(n, timeout);
  }

 protected:
  void Serve(const std::string& path, FakeReply reply);

 private:
  FakeReply Answer(const FakeRequest& request);

  mutable std::mutex mu_;
  std::map<std::string, FakeReply> replies_;
  std::vector<std::string> holds_;
  FakeHttpServer server_{FakeHttpServerOptions{.keep_alive = false, .worker_threads = 32}};
};

class FakeZKillboard : public FakeBattleSite {
 public:
  enum class Encoding { kGzip, kGzipHeaderInCapitals, kPlain };

  void SetRelated(const std::string& system, const std::string& timestamp,
                  const nlohmann::json& reply, Encoding encoding = Encoding::kGzip);
  void SetRelatedReply(const std::string& system, const std::string& timestamp, FakeReply reply);
  static std::string RelatedPath(const std::string& system, const std::string& timestamp);
};

class FakeEveTools : public FakeBattleSite {
 public:
  void SetComposition(const std::string& id, const nlohmann::json& reply);
  void SetCompositionReply(const std::string& id, FakeReply reply);
  // {"items": items} for one killmail.
  void SetItems(std::int64_t killmail_id, const nlohmann::json& items);
  void SetItemsReply(std::int64_t killmail_id, FakeReply reply);
  static std::string CompositionPath(const std::string& id);
  static std::string ItemsPath(std::int64_t killmail_id);
};

class FakeWarBeacon : public FakeBattleSite {
 public:
  void SetReport(const std::string& uuid, const nlohmann::json& reply);
  void SetReportReply(const std::string& uuid, FakeReply reply);
  static std::string ReportPath(const std::string& uuid);
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_BATTLE_SITES_H_
