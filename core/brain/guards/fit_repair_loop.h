#ifndef VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_LOOP_H_
#define VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_LOOP_H_

// The texts of the fit repair loop: the request that asks the model to fix its own
// fits, the suggestions it carries under unknown names, and the refusal an answer gets
// when the model's fits still fail. Pure apart from the static-data lookups (usable
// static data only; without it no suggestion is made).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::sde {
class SDE;
}

namespace veskar::guards {

// Appended after a blank line to the answer the loop settled, so that no fit reader takes
// one for a module line; an answer that carries one is not repaired again.
inline constexpr std::string_view kFitRepairDoneMarker = "<!-- fit-repair-done -->";
inline constexpr std::string_view kFitRepairHardBlockMarker = "<!-- fit-repair-hard-block -->";

// One fit of the answer that failed validation.
struct InvalidFit {
  std::string ShipName;
  std::size_t ModuleCount = 0;  // its entries
  std::string Result;           // the validator's report
};

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_LOOP_H_
