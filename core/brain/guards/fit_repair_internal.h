#ifndef VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_INTERNAL_H_
#define VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_INTERNAL_H_

// What fit_repair.h keeps apart for its tests: each rule and the steps they share,
// so one can be checked alone. The rest of the tree uses fit_repair.h alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/brain/guards/fit_repair.h"

namespace veskar::guards {

struct RuleResult {
  std::string block;
  bool changed = false;
};

// ---- The rules ----

// Unknown names become their launcher ("Heavy Assault Missile II") or the
// static data's first suggestion, when that is something a fit can hold. Only names not
// in `asked` are looked up, each then added to it, and only while it holds fewer than
// kNamesSearched: one set per fit bounds the fit's searches. Ends with no change as soon
// as the context does. The names written in place of unknown ones are added to `written`
// when it is given.
RuleResult ApplyUnknownModuleSubstitution(const platform::Context& ctx, std::string_view block,
                                          const std::vector<std::string>& unknown,
                                          const sde::SDE* sde, std::set<std::string>& asked,
                                          std::vector<std::string>* written = nullptr);
// Takes the copies the slot line's "Remove:" list names ("'A'" one, "'A' x2" two) off the
// last lines of each name, in one pass however long the list.
RuleResult ApplySlotOverflowRemoval(const platform::Context& ctx, std::string_view block,
                                    std::string_view slot_line);
// Takes as many copies as the slot line's "Remove:" list holds off the lines that a
// substitution wrote (`substituted`, their names) whose modules take `slot` ("high",
// "mid", "low", "rig"), last lines first: a name the rules could not read is what an
// overflow of its rack takes, never a module the model named right.
RuleResult ApplySubstitutedOverflowRemoval(const platform::Context& ctx, std::string_view block,
                                           std::string_view slot_line, std::string_view slot,
                                           const std::vector<std::string>& substituted,
                                           const sde::SDE* sde);
// Takes the surplus copies of a group-limited module off its last lines, all in one step,
// never a weapon, never below three modules (a counted line counts its copies), and never
// a protected Drone Damage Amplifier.
RuleResult ApplyMaxGroupRemoval(const platform::Context& ctx, std::string_view block,
                                std::string_view group_line, const sde::SDE* sde,
                                std::string_view ship, bool protect_dda);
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
// Removes one non-weapon module (one copy of a counted line): of those whose need covers
// the overage the smallest, otherwise the largest; a module fitted more than once goes
// first.
RuleResult RemoveLowestImpactNonWeapon(std::string_view block, int attribute,
                                       const tools::Deps* deps, std::string_view ship,
                                       bool protect_dda, double overage);

// ---- Supporting functions ----

// One module line as the rules rewrite it, read as the validator reads it. Models write a
// count after the charge ("200mm AutoCannon II, EMP S x3") or before it
// ("200mm AutoCannon II x3, EMP S"); both are the same three turrets. When both are
// written the count before the charge is the line's count, and the one after stays with
// the charge as written.
struct FitLine {
  std::string indent;  // the leading blanks and tabs
  std::string name;    // the module name, as NormalizeModuleName reads it
  std::string charge;  // the text after the first comma without the line's count; "" for none
  std::int64_t count = 1;
  bool counted = false;              // the line writes its count
  bool count_before_charge = false;  // ... before the charge rather than at the end
  bool operator==(const FitLine&) const = default;
};
FitLine ReadFitLine(std::string_view line);
// The line again: indentation, name, the count where it stood, and ", " and the charge.
std::string WriteFitLine(const FitLine& line);

// Whether the module can load the charge, by the static data: one of the module's charge
// groups is the charge's group and, when the module has a charge size, the charge has the
// same size. False when either name is unknown.
bool CanLoadCharge(const sde::SDE* sde, std::string_view module, std::string_view charge);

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

// Takes one copy off line `index` (the whole line when it holds one) and logs the
// removal.
RuleResult DoRemove(std::vector<std::string> lines, std::size_t index, int attribute);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_INTERNAL_H_
