#ifndef VESKAR_CORE_TOOLS_VALIDATOR_INTERNAL_H_
#define VESKAR_CORE_TOOLS_VALIDATOR_INTERNAL_H_

// The pieces of the fitting validator (ValidateFitting in handlers.h) that the fit view
// shares and that tests check on their own. The report's fixed pieces and its reader
// are in fit_report.h.
//
// Fitting figures assume every fitting skill at level V: hull CPU and power grid +25%,
// turret and launcher CPU -25% and power grid -10%, power-core module CPU -25%.
//
// Pure and thread-safe, except the two game-API lookups, which go through the shared
// throttled client.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/client.h"
#include "core/tools/eft.h"
#include "platform/context.h"
#include "platform/error.h"

namespace veskar::tools {

// Turret and launcher groups: CPU x0.75 and power grid x0.9.
inline constexpr std::array<std::int64_t, 15> kWeaponGroupIDs = {
    53, 55, 74, 506, 507, 508, 509, 510, 511, 524, 771, 862, 1245, 1673, 1674};
// Weapons outside those groups that the same skills reduce: Precursor weapons and Vorton
// projectors on both figures, smart bombs on CPU only (the game applies no power-grid
// reduction to them).
inline constexpr std::array<std::int64_t, 3> kExtraCPUReducedWeaponGroupIDs = {1986, 4060, 72};
inline constexpr std::array<std::int64_t, 2> kExtraPGReducedWeaponGroupIDs = {1986, 4060};
// Power-core modules: CPU x0.75.
inline constexpr std::array<std::int64_t, 7> kPowerCoreGroupIDs = {43, 61, 285, 766, 767, 768, 769};

// A module's CPU and power-grid need after the skill profile, by its item group.
struct FittingLoad {
  double cpu = 0;
  double pg = 0;
};
FittingLoad SkilledLoad(std::optional<std::int64_t> group_id, double cpu, double pg);

// A hull's fitting room with the skill profile (CPU and power grid +25%). A strategic
// cruiser's hull has no slots or hardpoints and little CPU and power grid of its own:
// each fitted subsystem adds its slot, hardpoint, CPU and power-grid figures, `count`
// times over.
struct HullCapacity {
  double cpu = 0;
  double pg = 0;
  std::int64_t high = 0;
  std::int64_t mid = 0;
  std::int64_t low = 0;
  std::int64_t rig = 0;
  std::int64_t turrets = 0;
  std::int64_t launchers = 0;
};
struct FittedSubsystem {
  const std::map<std::int64_t, double>* attributes = nullptr;
  std::int64_t count = 1;
};
HullCapacity CapacityOf(const std::map<std::int64_t, double>& hull,
                        const std::vector<FittedSubsystem>& subsystems);

// A strategic cruiser's four kinds of subsystem, by item group; the hull needs one of each.
struct SubsystemKind {
  std::int64_t group;
  std::string_view name;
};
inline constexpr std::array<SubsystemKind, 4> kSubsystemKinds = {
    {{958, "Core"}, {954, "Defensive"}, {956, "Offensive"}, {957, "Propulsion"}}};

// Whether the hull takes the subsystem: it has subsystem slots, and the subsystem names
// no other hull.
bool HullTakesSubsystem(std::int64_t hull_id, const std::map<std::int64_t, double>& hull,
                        const std::map<std::int64_t, double>& subsystem);

// The violation text for a strategic cruiser whose fitted subsystems (by their item
// groups, one per fitted line) lack a kind, naming the kinds missing; empty when all four
// are there.
std::string MissingSubsystemsLine(const std::string& ship,
                                  const std::vector<std::optional<std::int64_t>>& fitted_groups);

// The names of entries (free slots aside) that need Omega skills by their look: tech II,
// navy and faction, officer and deadspace names. Repeats kept, in entry order.
std::vector<std::string> DetectAlphaRestricted(const std::vector<EFTEntry>& entries);

// "u/c [OVER]" when used > capacity, "u/c [FULL]" when equal, else "u/c".
std::string SlotStatus(std::int64_t used, std::int64_t capacity);

struct ModLoad {
  std::string name;        // as written in the fit
  double val = 0;          // after reductions, for all the line's copies
  std::int64_t count = 1;  // the line's quantity
  bool operator==(const ModLoad&) const = default;
};
// Highest first, equal loads in their given order, at most n.
std::vector<ModLoad> TopModLoads(const std::vector<ModLoad>& loads, std::size_t n);
// "'name' (12.5 tf), 'other' x3 (30.0 tf), ..." with the given unit.
std::string FmtModLoads(const std::vector<ModLoad>& loads, std::string_view unit);

// Names to type ids through the game API, keyed by the names as the API spells them.
// A refusal or an unreadable reply is an empty map; only the throttle's, transport's
// or context's error is an error. No request for an empty list.
platform::Result<std::map<std::string, std::int64_t>> EsiResolveNames(
    const platform::Context& ctx, const Client& client, const std::vector<std::string>& names);
// A type's dogma attributes through the game API; "ESI dogma fetch failed for <id>:
// status=<n>" (0 when nothing came back) unless the reply is a 200.
platform::Result<std::map<std::int64_t, double>> EsiGetDogma(const platform::Context& ctx,
                                                             const Client& client,
                                                             std::int64_t type_id);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_VALIDATOR_INTERNAL_H_
