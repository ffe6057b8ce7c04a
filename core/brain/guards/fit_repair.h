#ifndef VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_H_
#define VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_H_

// Repair of one invalid fit block without the model: one edit at a time, each
// chosen from the validator's report and checked by validating again, for at
// most kMaxRepairEdits edits. Substitution and downgrade come before removal:
// unknown names are completed or replaced by the static data's suggestion, slot
// overflow and group limits are cut back as the report asks, and a CPU or
// power-grid overrun is cured by the cheapest variant of a top consumer's own
// family, then of a weapon's, and only last by removing one non-weapon module.
//
// A result counts only when it is still a fit for the same hull, and a
// drone-bonused hull that came with a Drone Damage Amplifier keeps one.
//
// Each rule returns the block and whether it changed it; a rule that cannot act
// (no static data, a tool error, nothing to match) leaves the block as it was.
// Rewritten lines keep their indentation and lose what stood after the name
// (charges included); a substituted line keeps its quantity suffix. Safe from
// any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"

namespace veskar::sde {
class SDE;
}
namespace veskar::tools {
struct Deps;
}

namespace veskar::guards {

inline constexpr int kMaxRepairEdits = 12;

struct RepairedFit {
  std::string block;  // "" when the repair failed
  bool ok = false;
};

// Repairs a generous fit block that failed validation (alpha_clone: validate
// for an alpha-clone account).
RepairedFit DeterministicFitRepair(const platform::Context& ctx, const tools::Deps* deps,
                                   std::string_view block, bool alpha_clone);

struct RuleResult {
  std::string block;
  bool changed = false;
};

// ---- The rules ----

// Unknown names become their launcher ("Heavy Assault Missile II") or the
// static data's first suggestion, when that is something a fit can hold.
RuleResult ApplyUnknownModuleSubstitution(std::string_view block,
                                          const std::vector<std::string>& unknown,
                                          const sde::SDE* sde);
// Removes the last line of each name the slot line's "Remove:" list quotes.
RuleResult ApplySlotOverflowRemoval(std::string_view block, std::string_view slot_line);
// Removes the surplus of a group-limited module, never a weapon, never below
// three module lines, and never a protected Drone Damage Amplifier.
RuleResult ApplyMaxGroupRemoval(std::string_view block, std::string_view group_line,
                                const sde::SDE* sde, std::string_view ship, bool protect_dda);
// Swaps the first top consumer that has a cheaper variant of its own family
// (non-weapons before weapons).
RuleResult ApplyTopConsumerDowngrade(const platform::Context& ctx, std::string_view block,
                                     std::string_view resource_line, const tools::Deps* deps,
                                     int attribute);
// Swaps the first weapon (top consumers first, then the block's other lines)
// that has a cheaper variant of its own weapon group.
RuleResult ApplyWeaponInFamilyDowngrade(const platform::Context& ctx, std::string_view block,
                                        std::string_view resource_line, const tools::Deps* deps,
                                        int attribute);
// Removes one non-weapon module: of those whose need covers the overage the
// smallest, otherwise the largest; a module on two or more lines goes first.
RuleResult RemoveLowestImpactNonWeapon(std::string_view block, int attribute,
                                       const tools::Deps* deps, std::string_view ship,
                                       bool protect_dda, double overage);

// ---- Supporting functions ----

// The name's type is in a weapon group (Precursor weapons included).
bool IsWeaponName(const sde::SDE* sde, std::string_view name);
// The name without a trailing tier word ("Heavy Assault Missile II" gives
// "Heavy Assault Missile"); the trimmed name when it has none.
std::string StripTrailingTier(std::string_view name);
// The launcher a charge-like unknown name means, or "".
std::string CompleteWeaponName(const sde::SDE* sde, std::string_view name);
// The type's need of the attribute, with the skills' cut for turrets and
// launchers.
std::optional<double> ModuleLoad(const sde::SDE* sde, std::int64_t type_id, int attribute);
// The name's size words, lower-cased ("200mm", "heavy", "dual heavy", ...).
std::set<std::string> ModuleSizeTokens(std::string_view name);
// A candidate shares a size word with the module, or the module has none.
bool SameSizeClass(std::string_view name, std::string_view candidate);
// Both names are weapons of one group.
bool SameWeaponGroup(const sde::SDE* sde, std::string_view a, std::string_view b);

struct FamilyAndSize {
  std::string family;
  std::string size;  // "" when the name has no size word
};
// "Heavy Energy Neutralizer II" gives ("Energy Neutralizer", "Heavy"); "1600mm
// Steel Plates II" gives ("Steel Plates", "Large").
FamilyAndSize DeriveFamilyAndSize(std::string_view name);
// The variants find_canonical_module lists for the name's family and size.
std::vector<std::string> CandidateVariantsFor(const platform::Context& ctx, const tools::Deps* deps,
                                              std::string_view name);

struct Variant {
  std::string name;  // "" when no candidate needs less
  double load = -1;
};
// The candidate that needs least of the attribute, strictly less than the
// module itself, passing over other sizes, faction, role and modified items,
// and for a weapon other weapon groups.
Variant PickCheapestFittingVariant(const sde::SDE* sde, std::string_view name,
                                   const std::vector<std::string>& candidates, int attribute);

// Removes line `index` and logs the removal.
RuleResult DoRemove(std::vector<std::string> lines, std::size_t index, int attribute);

// The entries that name a Drone Damage Amplifier.
int CountDDA(const std::vector<std::string>& entries);

// Whether the hull's bonuses are built around drones (exact name).
bool IsDroneBonusedHull(std::string_view ship);

// The name without the first drone size suffix that ends it and the blanks
// before it
// ("Hammerhead II Medium Drone" gives "Hammerhead II").
std::string WithoutDroneSuffix(std::string_view name);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_H_
