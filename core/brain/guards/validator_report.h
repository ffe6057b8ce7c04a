#ifndef VESKAR_CORE_BRAIN_GUARDS_VALIDATOR_REPORT_H_
#define VESKAR_CORE_BRAIN_GUARDS_VALIDATOR_REPORT_H_

// The fit guards' side of the fitting validator: running it on one block, and sorting
// its report's violations by kind so the repair rules, the repair request and the
// refusal can act on each kind.
//
// The verdict is the report's first line and nothing else (tools::ReadValidatorReport):
// module names are echoed into the report as written, so a word further down proves
// nothing. The violation lines are the ones that reader lists.
//
// Names inside violations stand between apostrophes without escaping, and many real
// names hold apostrophes ("Large 'Sheriff' Shield Extender"). NamesInViolation therefore
// checks each name it reads against the block and, when one names no line of it, looks
// for the block's own module names quoted whole in the violation instead.
//
// Pure apart from the validator call; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"

namespace veskar::sde {
class SDE;
}

namespace veskar::tools {
struct Deps;
}

namespace veskar::guards {

// Dogma attributes a resource violation is about.
inline constexpr int kPowerGridAttribute = 30;  // MW
inline constexpr int kCPUAttribute = 50;        // tf

struct BlockValidation {
  std::string report;  // "" when the call failed
  bool valid = false;  // the report's first line says VALID
  std::string error;   // the call's error text when it failed
};

// Runs validate_fitting on the block. A failed call gives an empty report that is not
// valid. The validator answers a hull it cannot resolve with a failure text, not a verdict;
// when the static data is usable and holds no published type of the block's hull's name, the result is the
// UnknownHullReport of that hull: a fit for a ship the game does not have is illegal.
BlockValidation ValidateBlock(const platform::Context& ctx, const tools::Deps* deps,
                              std::string_view block, bool alpha_clone);

// The static data is usable and knows no published type named `ship`.
bool IsUnknownHull(const sde::SDE* sde, std::string_view ship);
// An INVALID report in the validator's form whose one violation says that `ship` is no
// hull the static data knows.
std::string UnknownHullReport(std::string_view ship);

// The violations of one report, sorted by kind. A later line of a one-line kind
// replaces an earlier one. Lines keep their case.
struct ViolationBuckets {
  std::vector<std::string> unknown{};  // module names the validator does not know
  std::string cpu{};
  std::string pg{};
  std::string hi{};
  std::string mid{};
  std::string low{};
  std::string rig{};
  std::vector<std::string> hardpoint{};
  std::vector<std::string> maxGroup{};
  std::vector<std::string> other{};

  bool HasAny() const;
};

ViolationBuckets ParseValidatorViolations(std::string_view report);

// The names an unknown-module line lists after its first ":", each trimmed and without
// trailing "." and ",", kept when 1 to 79 bytes long; in line order, repeats kept.
std::vector<std::string> UnknownModuleNames(std::string_view line);

// kPowerGridAttribute for a power-grid line, else kCPUAttribute.
int ResourceForViolation(std::string_view line);

// The amount after "over by" in a CPU or power-grid line (12.5 for "over by 12.5 tf");
// 0 when there is none. Dots after the first are skipped.
double OverageFromViolation(std::string_view line);

// What a violation's quoted name should be read as in a given block.
enum class QuotedForm {
  kRemoveList,   // the names after "Remove:" (slot lines)
  kConsumers,    // the "'name' (x tf)" entries (CPU and power-grid lines)
  kGroupModule,  // the module of an "only N module(s) of 'name' ... found M" line
};

// The block's module names the violation quotes, each once, in the violation's order. A
// name read from the violation that is no module name of the block gives way to the
// block's module names that stand in the violation between apostrophes.
std::vector<std::string> NamesInViolation(std::string_view violation, QuotedForm form,
                                          std::string_view block);

// One name of a slot line's Remove list with the copies it names: "'A'" one copy, "'A' x2"
// two.
struct NamedCopies {
  std::string name;
  std::int64_t copies = 1;
  bool operator==(const NamedCopies&) const = default;
};
// The block's module names the slot line's Remove list quotes (as NamesInViolation reads
// them), each with its copies, in the list's order.
std::vector<NamedCopies> SurplusInRemoveList(std::string_view violation, std::string_view block);

// The limit and the count found of a group-limit line; false when the line is not one.
struct GroupLimit {
  std::int64_t limit = 0;
  std::int64_t found = 0;  // as large as a count a fit line may write
};
bool ReadGroupLimit(std::string_view violation, GroupLimit* out);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_VALIDATOR_REPORT_H_
