// Route, region and NPC-station tools over the static data. Every failure is an answer
// text; none of them returns an error. Names are echoed as the caller typed them.

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/sde/sde.h"
#include "core/tools/handlers.h"
#include "core/tools/route_texts_internal.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

using platform::FormatFixed;
using platform::PadRight;

// The game rounds security to one decimal for display, and a stored double is at or
// above 0.45 exactly when its one-decimal rendering is 0.5 or more (0.45 itself is
// stored a little above 0.45), so this one comparison matches the printed value.
constexpr double kHighSecurity = 0.45;

// Row caps for the region and station listings. The header still counts every match, and a final
// line reports how many rows were left out.
constexpr std::size_t kRegionRows = 60;
constexpr std::size_t kStationRows = 30;
// Services listed per station; any further ids are dropped before their names are looked up.
constexpr std::size_t kServicesShown = 6;

// Builds the comma-separated service list for one station operation from at most kServicesShown
// ids, kept in the order GetStationServices returned them.
std::string StationServices(const sde::SDE& sde, std::int64_t operation_id) {
  if (operation_id == 0) return "no listed services";
  std::vector<std::int64_t> ids = sde.GetStationServices(operation_id);
  // Truncating before the empty check and the name query keeps the query to the ids actually
  // shown.
  if (ids.size() > kServicesShown) ids.resize(kServicesShown);
  if (ids.empty()) return "no listed services";
  const std::map<std::int64_t, std::string> names = sde.GetServiceNames(ids);
  std::vector<std::string> shown;
  for (std::int64_t id : ids) {
    auto it = names.find(id);
    // An id without a name still appears, as its number: id 42 with no name shows as service_42.
    shown.push_back(it != names.end() ? it->second : "service_" + std::to_string(id));
  }
  return platform::Join(shown, ", ");
}

}  // namespace

// For example, 0.45 gives highsec, 0.44 lowsec, 0.0 lowsec, and -0.04 nullsec although it prints
// as -0.0.
std::string_view SecClass(double security) {
  if (security >= kHighSecurity) return "highsec";
  if (security >= 0) return "lowsec";
  return "nullsec";
}

// Uses the same thresholds as SecClass, applied to the band's lower bound, so sec_min 0.3 labels
// the band lowsec whatever its upper bound.
std::string_view RegionBandLabel(double lowest) {
  if (lowest >= kHighSecurity) return "highsec";
  if (lowest >= 0) return "lowsec";
  return "nullsec/lowsec/highsec";
}

std::string SignedFixed(double x, int decimals) {
  std::string text = FormatFixed(x, decimals);
  // Only a missing sign is added: 0.5 with one decimal gives +0.5, while a leading minus from
  // FormatFixed is kept as written.
  if (text.empty() || (text[0] != '-' && text[0] != '+')) text.insert(0, 1, '+');
  return text;
}

// Resolves both names, asks the static data for a path, and renders one line per system with its
// printed security and class.
ToolResult GetJumpsBetween(const sde::SDE* sde, const std::string& from_system,
                           const std::string& to_system, bool prefer_high_sec) {
  if (!sde::IsAvailable(sde)) return ToolResult::NoData("SDE not loaded — routing unavailable.");
  const std::optional<std::int64_t> start = sde->ResolveSystemName(from_system);
  if (!start) return ToolResult::NoData("Unknown system: " + from_system + ".");
  const std::optional<std::int64_t> destination = sde->ResolveSystemName(to_system);
  if (!destination) return ToolResult::NoData("Unknown system: " + to_system + ".");

  const sde::JumpsPath path = sde->GetJumpsPath(*start, *destination, prefer_high_sec);
  // A path without a route means the two systems are not connected. An empty route is still
  // rendered, as 0 jumps.
  if (!path.route) {
    return "No route found from " + from_system + " to " + to_system +
           " (disconnected wormhole space?).";
  }
  const std::vector<std::int64_t>& route = *path.route;

  std::string qualifier;
  if (prefer_high_sec) {
    qualifier = path.preference_held
                    ? "highsec-only "
                    : "highsec preferred but no pure-highsec route exists; showing any-sec — ";
  }
  // Jumps count the hops between systems, so a route of 5 systems is 4 jumps and a one-system
  // route is 0.
  const std::size_t jumps = route.empty() ? 0 : route.size() - 1;
  std::vector<std::string> lines;
  lines.push_back("Route from **" + from_system + "** to **" + to_system + "** (" + qualifier +
                  std::to_string(jumps) + (jumps == 1 ? " jump" : " jumps") + "):");

  for (std::size_t i = 0; i < route.size(); ++i) {
    std::string name = std::to_string(route[i]);
    double security = 0;
    // A system without metadata is shown by its numeric id with security 0, which prints as +0.0,
    // lowsec.
    if (std::optional<sde::SystemMetadata> m = sde->GetSystemMetadata(route[i])) {
      if (m->system_name) name = *m->system_name;
      if (m->security) security = *m->security;
    }
    // The first system gets the start marker even when it is also the last, as in a one-system
    // route.
    const char* marker = i == 0 ? "►" : (i + 1 == route.size() ? "◄" : "→");
    lines.push_back(std::string("  ") + marker + " " + PadRight(name, 24) + " (" +
                    SignedFixed(security, 1) + ", " + std::string(SecClass(security)) + ")");
  }

  // The warning is appended whenever the path reports its preference as not held.
  if (!path.preference_held) {
    lines.emplace_back();
    lines.emplace_back(
        "Note: at least one hop crosses lowsec/nullsec/wormhole. Plan accordingly (no autopilot, "
        "watch local, scout ahead).");
  }
  return platform::Join(lines, "\n");
}

ToolResult GetSystemsInRegion(const sde::SDE* sde, const std::string& region_name, double sec_min,
                              double sec_max) {
  if (!sde::IsAvailable(sde))
    return ToolResult::NoData("SDE not loaded — region query unavailable.");
  const std::optional<std::int64_t> region = sde->ResolveRegionName(region_name);
  if (!region) return ToolResult::NoData("Unknown region: " + region_name + ".");

  const std::vector<sde::RegionSystem> systems = sde->GetSystemsInRegion(*region, sec_min, sec_max);
  // The band is echoed at one decimal, so sec_min -1 and sec_max 1 read -1.0 ≤ s ≤ 1.0.
  const std::string band = FormatFixed(sec_min, 1) + " ≤ s ≤ " + FormatFixed(sec_max, 1);
  if (systems.empty()) {
    return "No systems found in " + region_name + " with security " + band + ".";
  }

  std::vector<std::string> lines;
  lines.push_back("Systems in **" + region_name + "** with security " + band + " (" +
                  std::string(RegionBandLabel(sec_min)) + ", " + std::to_string(systems.size()) +
                  " total):");
  // Each row shows two decimals; a system without stored security shows +0.00.
  for (std::size_t i = 0; i < systems.size() && i < kRegionRows; ++i) {
    lines.push_back("  " + PadRight(systems[i].name, 22) + " " +
                    SignedFixed(systems[i].security.value_or(0), 2));
  }
  // With 75 matches, 60 rows are listed and this line reads ... (15 more).
  if (systems.size() > kRegionRows) {
    lines.push_back("  ... (" + std::to_string(systems.size() - kRegionRows) + " more)");
  }
  return platform::Join(lines, "\n");
}

ToolResult GetNPCStations(const sde::SDE* sde, const std::string& system_name) {
  if (!sde::IsAvailable(sde))
    return ToolResult::NoData("SDE not loaded — station query unavailable.");
  const std::optional<std::int64_t> system = sde->ResolveSystemName(system_name);
  if (!system) return ToolResult::NoData("Unknown system: " + system_name + ".");

  const std::vector<sde::NPCStation> stations =
      sde->GetNPCStations(*system, std::nullopt, std::nullopt);
  if (stations.empty()) return "No NPC stations in " + system_name + ".";

  std::vector<std::string> lines;
  lines.push_back("NPC stations in **" + system_name + "** (" + std::to_string(stations.size()) +
                  " total):");
  // Stations of one system often share an operation; its services are read once.
  std::unordered_map<std::int64_t, std::string> services_by_operation;
  for (std::size_t i = 0; i < stations.size() && i < kStationRows; ++i) {
    const sde::NPCStation& station = stations[i];
    // try_emplace inserts an empty text only for an unseen operation, which is then filled once.
    // Later stations with that operation reuse it.
    auto [it, inserted] = services_by_operation.try_emplace(station.operation_id);
    if (inserted) it->second = StationServices(*sde, station.operation_id);
    lines.push_back("  • " + station.station_name);
    lines.push_back("    Services: " + it->second);
  }
  if (stations.size() > kStationRows) {
    lines.push_back("  ... (" + std::to_string(stations.size() - kStationRows) + " more)");
  }
  return platform::Join(lines, "\n");
}

}  // namespace veskar::tools
