#include "core/brain/guards/pipeline.h"

#include <exception>
#include <utility>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/guard_support.h"
#include "core/brain/guards/guards.h"
#include "platform/log.h"

namespace veskar::guards {

using platform::Context;

bool SwitchOn(const GuardInput& input, std::string_view key, bool when_absent) {
  if (!input.Toggles) return when_absent;
  auto it = input.Toggles->find(std::string(key));
  return it == input.Toggles->end() ? when_absent : it->second;
}

namespace {

GuardStep Step(std::string name,
               std::function<std::string(const Context&, const GuardInput&)> run) {
  GuardStep step;
  step.name = std::move(name);
  step.run = std::move(run);
  return step;
}

// For guards that never use the run's context.
GuardStep Step(std::string name, std::string (*run)(const GuardInput&)) {
  return Step(std::move(name), [run](const Context&, const GuardInput& in) { return run(in); });
}

GuardStep Switched(GuardStep step, std::string_view key, bool on_when_absent) {
  step.skip_when_streaming = true;
  step.switch_key = std::string(key);
  step.on_when_absent = on_when_absent;
  return step;
}

std::vector<GuardStep> BuildDefaultSteps() {
  std::vector<GuardStep> steps;
  steps.push_back(Switched(
      Step("typo_repair",
           [](const Context& ctx, const GuardInput& in) { return MaybeTypoRepair(ctx, in); }),
      kTypoRepairSwitch, true));
  steps.push_back(Switched(
      Step("fit_repair_loop",
           [](const Context& ctx, const GuardInput& in) { return MaybeFitRepairLoop(ctx, in); }),
      kFitRepairLoopSwitch, true));
  steps.push_back(Step("dedupe_repeated_lines", MaybeDedupeRepeatedLines));
  steps.push_back(Step("validate_fitting_footer", MaybeValidateFittingFooter));
  steps.push_back(Step("numerical_guard_footer", MaybeNumericalGuardFooter));
  GuardStep hull = Step("enforce_hull_mandates", MaybeEnforceHullMandates);
  hull.empty_keeps_answer = true;
  steps.push_back(std::move(hull));
  steps.push_back(Step("enforce_magic_14_completeness", MaybeEnforceMagic14Completeness));
  steps.push_back(Step("inject_missing_sources", MaybeInjectMissingSources));
  steps.push_back(Step("sources_audit_footer", MaybeSourcesAuditFooter));
  steps.push_back(Step("transparency_violation_log", MaybeTransparencyViolationLog));
  steps.push_back(
      Switched(Step("self_critique_footer", MaybeSelfCritiqueFooter), kSelfCritiqueSwitch, false));
  return steps;
}

bool ShouldRun(const GuardStep& step, const GuardInput& input) {
  if (step.skip_when_streaming && input.Stream) return false;
  if (!step.switch_key.empty() && !SwitchOn(input, step.switch_key, step.on_when_absent)) {
    return false;
  }
  return true;
}

void LogGuardFailure(const GuardStep& step, std::string_view what) {
  platform::DefaultLogger().Warn("guard_step_failed",
                                 {{"guard", step.name}, {"error", std::string(what)}});
}

}  // namespace

const std::vector<GuardStep>& DefaultSteps() {
  static const std::vector<GuardStep> steps = BuildDefaultSteps();
  return steps;
}

std::string RunPipeline(const Context& ctx, GuardInput input, const std::vector<GuardStep>& steps) {
  // One reading of the answer's fits for every guard of the run.
  if (!input.Fits) input.Fits = std::make_shared<FitReadings>(SDEOf(input), ctx);
  for (const GuardStep& step : steps) {
    // A request that has ended takes no answer: no guard works for it any more.
    if (ctx.Done()) {
      platform::DefaultLogger().Info("guard_pipeline_request_ended", {{"before", step.name}});
      break;
    }
    if (!step.run || !ShouldRun(step, input)) continue;
    // A JSON or regex library that throws inside one guard must not end the worker or
    // lose the answer: that guard's input goes on to the next one.
    try {
      std::string out = step.run(ctx, input);
      if (step.empty_keeps_answer && out.empty()) continue;
      input.Response = std::move(out);
    } catch (const std::exception& e) {
      LogGuardFailure(step, e.what());
    } catch (...) {
      LogGuardFailure(step, "unknown exception");
    }
  }
  return std::move(input.Response);
}

std::string RunPipeline(const Context& ctx, GuardInput input) {
  return RunPipeline(ctx, std::move(input), DefaultSteps());
}

}  // namespace veskar::guards
