#ifndef VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_LOOP_INTERNAL_H_
#define VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_LOOP_INTERNAL_H_

// What fit_repair_loop.h keeps apart for its tests: the rest of the tree uses
// fit_repair_loop.h alone.

#include <string>
#include <string_view>
#include <vector>

#include "core/brain/guards/fit_repair_loop.h"
#include "platform/context.h"

namespace veskar::guards {

// The request to edit the previous answer in place: each fit's report (with
// suggestions under its unknown names), then the rules the repaired fits must keep.
std::string BuildFitRepairUserMessage(const platform::Context& ctx,
                                      const std::vector<InvalidFit>& fits, const sde::SDE* sde);

// The report with the static data's closest names listed under its unknown-module line:
// for its first kNamesSearched names; the others, and every name once the context has
// ended, are listed as not looked up.
std::string AugmentValidatorOutputWithSDESuggestions(const platform::Context& ctx,
                                                     std::string_view report, const sde::SDE* sde);

// What the user reads instead of fits that could not be made legal: the first fit's
// problems by kind, the closest real names for unknown ones, and what to try instead.
// "" for no fit.
std::string FormatFitRepairHardBlockProse(const std::vector<InvalidFit>& fits, const sde::SDE* sde);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_FIT_REPAIR_LOOP_INTERNAL_H_
