#ifndef VESKAR_CORE_BRAIN_GUARDS_GUARDS_H_
#define VESKAR_CORE_BRAIN_GUARDS_GUARDS_H_

// The eleven guards that DefaultSteps runs, in pipeline order. Each returns the answer
// the next guard sees, or its input unchanged when its preconditions are not met. None
// throws on purpose and none fails the run. Guards that call the model take the run's
// context; typo repair makes a context of its own from it.

#include <chrono>
#include <string>

#include "core/brain/guards/pipeline.h"
#include "platform/context.h"

namespace veskar::guards {

// How long typo repair waits for the model at most.
inline constexpr std::chrono::seconds kTypoRepairLimit{60};

// Re-asks the model once when the answer misspells a ship or item the user named. The
// call runs on a context of its own that the request's end does not cancel, bounded by
// `limit`.
std::string MaybeTypoRepair(const platform::Context& ctx, const GuardInput& input,
                            platform::Context::Clock::duration limit = kTypoRepairLimit);
// How long the fit repair loop waits for the model at most.
inline constexpr std::chrono::seconds kFitRepairLimit{60};

// Validates the answer's fits and repairs them by rules, then by the model. The model
// call ends with the run's context or after `limit`, whichever comes first.
std::string MaybeFitRepairLoop(const platform::Context& ctx, const GuardInput& input,
                               platform::Context::Clock::duration limit = kFitRepairLimit);
// Collapses ten or more repeated lines into one and a count.
std::string MaybeDedupeRepeatedLines(const GuardInput& input);
// Appends the validator's findings for fits the loop did not repair.
std::string MaybeValidateFittingFooter(const platform::Context& ctx, const GuardInput& input);
// Appends whether the answer's numbers came from this turn's tools.
std::string MaybeNumericalGuardFooter(const GuardInput& input);
// The answer with the hull-mandate notes added, or "" when there is nothing to add.
std::string MaybeEnforceHullMandates(const GuardInput& input);
// Appends the Magic 14 skills an answer about them left out.
std::string MaybeEnforceMagic14Completeness(const GuardInput& input);
// Appends a sources section from the retrieved passages when the answer has none.
std::string MaybeInjectMissingSources(const GuardInput& input);
// Appends the cited sources that the retrieved context does not back.
std::string MaybeSourcesAuditFooter(const GuardInput& input);
// Logs narration phrases the model should not have written; never changes the answer.
std::string MaybeTransparencyViolationLog(const GuardInput& input);
// Asks the model to audit the answer's claims against the context; opt-in.
std::string MaybeSelfCritiqueFooter(const platform::Context& ctx, const GuardInput& input);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_GUARDS_H_
