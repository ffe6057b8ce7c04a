#ifndef VESKAR_TESTS_CORE_TOOLS_BATTLE_RIG_H_
#define VESKAR_TESTS_CORE_TOOLS_BATTLE_RIG_H_

// The battle tests' world: fakes for ESI and the three sites, a clock moved by hand
// (throttle spacing and cache ages), and a Client whose endpoints name each fake by its
// site's real host name on the fake's port, resolved to loopback, so host matching and
// letter case behave as in production while nothing leaves the machine.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/tools/battle.h"
#include "core/tools/client.h"
#include "tests/fakes/fake_battle_sites.h"
#include "tests/fakes/fake_esi.h"
#include "tests/support/fake_clock.h"

namespace veskar::tools {

// Never answered: nothing listens on port 1.
inline constexpr const char* kDeadEndpoint = "http://127.0.0.1:1";

struct BattleRig {
  explicit BattleRig(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    ClientOptions options;
    options.timeout = timeout;
    options.endpoints.esi = Named("esi.evetech.net", esi.port(), options.resolve);
    options.endpoints.zkill = Named("zkillboard.com", zkill.port(), options.resolve);
    options.endpoints.evetools = Named("br.evetools.org", evetools.port(), options.resolve);
    options.endpoints.warbeacon = Named("warbeacon.net", warbeacon.port(), options.resolve);
    options.endpoints.janice = kDeadEndpoint;
    options.endpoints.frankfurter = kDeadEndpoint;
    options.clock = &clock;
    client = std::make_unique<Client>(std::move(options));
  }

  const Endpoints& endpoints() const { return client->endpoints(); }
  // "zkillboard.com:PORT" and the like: what the answer texts call the site's host.
  std::string ZKillHost() const { return HostPortOf(endpoints().zkill); }
  std::string EveToolsHost() const { return HostPortOf(endpoints().evetools); }
  std::string WarBeaconHost() const { return HostPortOf(endpoints().warbeacon); }

  testing::FakeEsi esi;
  testing::FakeZKillboard zkill;
  testing::FakeEveTools evetools;
  testing::FakeWarBeacon warbeacon;
  testing::FakeClock clock;
  std::unique_ptr<Client> client;

 private:
  static std::string Named(const std::string& host, int port, std::vector<std::string>& resolve) {
    resolve.push_back(host + ":" + std::to_string(port) + ":127.0.0.1");
    return "http://" + host + ":" + std::to_string(port);
  }
};

}  // namespace veskar::tools

#endif  // VESKAR_TESTS_CORE_TOOLS_BATTLE_RIG_H_
