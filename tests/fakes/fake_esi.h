#ifndef VESKAR_TESTS_FAKES_FAKE_ESI_H_
#define VESKAR_TESTS_FAKES_FAKE_ESI_H_

// A loopback stand-in for the game API (ESI), serving the operations the tools call
// under "/latest": market orders (paged, with "X-Pages"), types with dogma attributes,
// groups, alliances, the sovereignty map, system kills, names to ids, ids to names and
// killmails. Unknown ids answer as ESI does (404, or 422 for a killmail).
//
// Per path switches change a reply: another status, a malformed body, a delay, or a
// hold that keeps the reply back until ReleaseHolds (to count requests in flight). The
// request log shows what the client sent (query included), so tests can check
// datasource=tranquility and language=en. Once ReleaseHolds has run, holds and delays
// no longer wait (the server's stalls stay released).
//
//   FakeEsi esi;
//   esi.SetOrders(34, {{5.1, false}, {4.9, true}});
//   tools::ClientOptions options;
//   options.endpoints.esi = esi.Address();
//
// Thread-safe; the server answers on threads of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_http_server.h"

namespace veskar::testing {

struct EsiOrderFixture {
  double price = 0;
  bool is_buy_order = false;
};

struct EsiTypeFixture {
  std::int64_t type_id = 0;
  std::string name{};
  std::string description{};
  double volume = 0;
  double mass = 0;
  std::int64_t group_id = 0;
  std::vector<std::pair<std::int64_t, double>> dogma{};  // (attribute_id, value)
};

struct KillmailItemFixture {
  std::int64_t flag = 0;
  std::int64_t item_type_id = 0;
  std::int64_t quantity_destroyed = 0;
  std::int64_t quantity_dropped = 0;
};

struct KillmailAttackerFixture {
  std::int64_t character_id = 0;
  std::int64_t corporation_id = 0;
  std::int64_t alliance_id = 0;  // 0: none, left out of the record
  std::int64_t faction_id = 0;   // 0: none, left out of the record
  std::int64_t ship_type_id = 0;
  std::int64_t weapon_type_id = 0;
  std::int64_t damage_done = 0;
  bool final_blow = false;
};

struct KillmailFixture {
  std::int64_t killmail_id = 0;
  std::string hash{};  // 40 hexadecimal digits
  std::string killmail_time = "2024-01-15T19:00:00Z";
  std::int64_t solar_system_id = 0;
  std::int64_t victim_ship_type_id = 0;
  std::int64_t victim_character_id = 0;
  std::int64_t victim_corporation_id = 0;
  std::int64_t victim_alliance_id = 0;
  std::int64_t victim_faction_id = 0;
  std::int64_t damage_taken = 0;
  std::vector<KillmailItemFixture> items{};
  std::vector<KillmailAttackerFixture> attackers{};
};

struct SovereigntyFixture {
  std::int64_t system_id = 0;
  std::int64_t alliance_id = 0;  // 0: member left out, as ESI does
  std::int64_t corporation_id = 0;
  std::int64_t faction_id = 0;
};

struct SystemKillsFixture {
  std::int64_t system_id = 0;
  std::int64_t ship_kills = 0;
  std::int64_t pod_kills = 0;
  std::int64_t npc_kills = 0;
};

class FakeEsi {
 public:
  FakeEsi();
  FakeEsi(const FakeEsi&) = delete;
  FakeEsi& operator=(const FakeEsi&) = delete;

  // The address to put in the tools' endpoints ("http://127.0.0.1:PORT", no "/latest").
  std::string Address() const { return server_.BaseURL(); }
  int port() const { return server_.port(); }

  // The Forge's orders of a type, cut into pages of `page_size`.
  void SetOrders(std::int64_t type_id, std::vector<EsiOrderFixture> orders,
                 std::size_t page_size = 1000);
  void AddType(EsiTypeFixture type);
  void AddGroup(std::int64_t group_id, std::string name);
  void AddAlliance(std::int64_t alliance_id, std::string ticker);
  void SetSovereignty(std::vector<SovereigntyFixture> entries);
  void SetSystemKills(std::vector<SystemKillsFixture> entries);
  // A name that /universe/ids/ resolves as an inventory type (matched ignoring ASCII case).
  void AddInventoryType(std::string name, std::int64_t type_id);
  // An id that /universe/names/ resolves. Any unknown id fails the whole call with 404.
  void AddName(std::int64_t id, std::string name, std::string category = "character");
  void AddKillmail(KillmailFixture killmail);

  // Switches for one path below "/latest" (such as "/universe/types/34/"), or "*" for
  // every path. They add up: a held reply can also carry another status.
  void SetStatus(const std::string& path, int status);  // body {"error": "..."}
  void SetMalformed(const std::string& path);           // a body that is not JSON
  void SetDelay(const std::string& path, std::chrono::milliseconds delay);
  void Hold(const std::string& path);  // until ReleaseHolds
  // The same switches for one page of the market orders, on top of the path's own.
  void SetPageStatus(std::int64_t page, int status);
  void SetPageMalformed(std::int64_t page);
  void ReleaseHolds() { server_.ReleaseStalls(); }
  void ClearSwitches();

  std::vector<FakeRequest> Requests() const { return server_.Requests(); }
  std::size_t RequestCount() const { return server_.RequestCount(); }
  bool WaitForRequests(std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return server_.WaitForRequests(n, timeout);
  }

  // The reply records, for tests that serve them some other way.
  static nlohmann::json OrdersJson(const std::vector<EsiOrderFixture>& orders);
  static nlohmann::json TypeJson(const EsiTypeFixture& type);
  static nlohmann::json KillmailJson(const KillmailFixture& killmail);

 private:
  struct Switch {
    std::optional<int> status;
    bool malformed = false;
    std::chrono::milliseconds delay{0};
    bool hold = false;
  };
  FakeReply Answer(const FakeRequest& request);
  FakeReply Route(const FakeRequest& request, const std::string& path);
  void ApplySwitches(const FakeRequest& request, const std::string& path, FakeReply& reply);
  static std::string PageKey(std::int64_t page);

  mutable std::mutex mu_;
  std::map<std::int64_t, std::pair<std::vector<EsiOrderFixture>, std::size_t>> orders_;
  std::map<std::int64_t, EsiTypeFixture> types_;
  std::map<std::int64_t, std::string> groups_;
  std::map<std::int64_t, std::string> alliances_;
  std::vector<SovereigntyFixture> sovereignty_{};
  std::vector<SystemKillsFixture> system_kills_{};
  std::vector<std::pair<std::string, std::int64_t>> inventory_types_{};
  std::map<std::int64_t, std::pair<std::string, std::string>> names_;  // id -> (name, category)
  std::map<std::pair<std::int64_t, std::string>, KillmailFixture> killmails_;
  std::map<std::string, Switch> switches_;

  FakeHttpServer server_;  // last: stops before the state it reads goes away
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_ESI_H_
