#ifndef VESKAR_CORE_TOOLS_ENDPOINTS_H_
#define VESKAR_CORE_TOOLS_ENDPOINTS_H_

// Where the tools reach each outside service: scheme, host and optional port, without a
// trailing slash. The defaults are the services' real secure addresses; production
// never changes them, and tests point them at loopback fakes. The same addresses give
// the throttle its domains, so two fakes on different ports are two domains.

#include <string>
#include <string_view>

namespace veskar::tools {

struct Endpoints {
  std::string esi = "https://esi.evetech.net";              // the game API
  std::string zkill = "https://zkillboard.com";             // zKillboard
  std::string janice = "https://janice.e-351.com";          // the Janice appraisal service
  std::string frankfurter = "https://api.frankfurter.app";  // currency rates
  std::string warbeacon = "https://warbeacon.net";          // WarBeacon battle reports
  std::string evetools = "https://br.evetools.org";         // EVE Tools battle reports

  // The address of throttle domain `key` ("esi", "zkill", ...), or "" for another key.
  const std::string& AddressOf(std::string_view key) const;
};

// "host" or "host:port" of an address as written (case kept), or "" when it has none.
std::string HostPortOf(std::string_view address);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_ENDPOINTS_H_
