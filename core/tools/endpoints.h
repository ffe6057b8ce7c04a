#ifndef VESKAR_CORE_TOOLS_ENDPOINTS_H_
#define VESKAR_CORE_TOOLS_ENDPOINTS_H_

// Where the tools reach each outside service: scheme, host and optional port, without a
// trailing slash. The defaults are the services' real secure addresses; production
// never changes them, and tests point them at loopback fakes. The same addresses give
// the throttle its domains, so two fakes on different ports are two domains.

#include <string>
#include <string_view>

namespace veskar::tools {

// The battle-report sites' host names: the one source for the addresses below and for
// the brain's recognition of battle-report links.
inline constexpr std::string_view kZKillboardHost = "zkillboard.com";
inline constexpr std::string_view kWarBeaconHost = "warbeacon.net";
inline constexpr std::string_view kEveToolsBattleHost = "br.evetools.org";

struct Endpoints {
  std::string esi = "https://esi.evetech.net";  // the game API
  std::string zkill = "https://" + std::string(kZKillboardHost);
  std::string janice = "https://janice.e-351.com";          // the Janice appraisal service
  std::string frankfurter = "https://api.frankfurter.app";  // currency rates
  std::string warbeacon = "https://" + std::string(kWarBeaconHost);
  std::string evetools = "https://" + std::string(kEveToolsBattleHost);

  // The address of throttle domain `key` ("esi", "zkill", ...), or "" for another key.
  const std::string& AddressOf(std::string_view key) const;
};

// "host" or "host:port" of an address as written (case kept), or "" when it has none.
std::string HostPortOf(std::string_view address);

// Whether `host_port` occurs anywhere in `text`, case-sensitively. A needle ending in a
// port does not match a longer port ("127.0.0.1:80" is not in "127.0.0.1:8080"), so
// fakes on different loopback ports stay apart. An empty needle is never found.
bool ContainsHost(std::string_view text, std::string_view host_port);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_ENDPOINTS_H_
