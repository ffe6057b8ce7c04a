// Guards that are not built yet. Each answers with its input, which is also what the
// guard itself answers whenever its preconditions are not met, so the pipeline keeps
// its order and its footers stay where they belong as each guard arrives.

#include "core/brain/guards/guards.h"

namespace veskar::guards {

std::string MaybeTypoRepair(const GuardInput& input) { return input.Response; }

std::string MaybeFitRepairLoop(const platform::Context&, const GuardInput& input) {
  return input.Response;
}

std::string MaybeDedupeRepeatedLines(const GuardInput& input) { return input.Response; }

std::string MaybeValidateFittingFooter(const platform::Context&, const GuardInput& input) {
  return input.Response;
}

std::string MaybeNumericalGuardFooter(const GuardInput& input) { return input.Response; }

// "" is this guard's "nothing to add"; the pipeline then keeps the answer.
std::string MaybeEnforceHullMandates(const GuardInput&) { return {}; }

std::string MaybeEnforceMagic14Completeness(const GuardInput& input) { return input.Response; }

std::string MaybeInjectMissingSources(const GuardInput& input) { return input.Response; }

std::string MaybeSourcesAuditFooter(const GuardInput& input) { return input.Response; }

std::string MaybeTransparencyViolationLog(const GuardInput& input) { return input.Response; }

std::string MaybeSelfCritiqueFooter(const platform::Context&, const GuardInput& input) {
  return input.Response;
}

}  // namespace veskar::guards
