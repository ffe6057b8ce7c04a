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
// A counted line ("Nanofiber Internal Structure II x3") stands for its copies: a
// removal takes only the copies the report names. Rewritten lines keep their
// indentation and count; a downgraded line keeps its charge when the lower module
// can load it, a substituted line never does. Safe from any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/brain/guards/validator_report.h"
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

// Repairs a fit block that failed validation (alpha_clone: validate for an
// alpha-clone account). Each edit is validated on the block as the validator reads it
// (ValidatorText). A block in a code fence (in_fence) loses its prose first; outside one
// every line that is no module (a sentence, a title, a label) stays as and where it
// stood. Edited module lines are written as the validator reads them, so a comment beside
// one may go. `checked`, when given, is what the validator said of `checked_text`: a first
// check of that same text is not made again.
RepairedFit DeterministicFitRepair(const platform::Context& ctx, const tools::Deps* deps,
                                   std::string_view block, bool alpha_clone, bool in_fence = true,
                                   std::string_view checked_text = {},
                                   const BlockValidation* checked = nullptr);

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
