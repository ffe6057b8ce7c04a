#ifndef VESKAR_CORE_BRAIN_GUARDS_PIPELINE_H_
#define VESKAR_CORE_BRAIN_GUARDS_PIPELINE_H_

// The guard pipeline: the checks and repairs a chat run's final answer goes through
// before it leaves the engine. One GuardInput passes through the guards in a fixed
// order; each guard reads the current answer and the other fields and returns the answer
// the next guard sees. Footers are appended in step order, so a later guard sees what an
// earlier one added.
//
// No guard fails the run: a guard whose preconditions are not met returns its input,
// one whose work fails returns the best answer it has, and a guard that throws is
// logged and its input kept. Runs on the run's worker thread, one guard after another;
// each run has its own GuardInput.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bootstrap/bootstrap.h"
#include "core/ports/chat.h"
#include "platform/context.h"

namespace veskar::guards {

class FitReadings;

// The switch keys of Toggles.
inline constexpr std::string_view kTypoRepairSwitch = "typo_repair";         // on unless false
inline constexpr std::string_view kFitRepairLoopSwitch = "fit_repair_loop";  // on unless false
inline constexpr std::string_view kSelfCritiqueSwitch = "self_critique";     // off unless true

struct GuardInput {
  std::string Response;     // the answer; each guard's result is written back here
  std::string UserMessage;  // the last question, think triggers stripped
  // The turn's messages as the tool loop left them: system prompt, request messages,
  // and the assistant tool-call, tool and nudge messages of every round.
  std::vector<nlohmann::json> Messages;
  std::vector<nlohmann::json> Sources;          // {"title", "url"} per retrieved passage
  std::string RAGContext;                       // the context given to the model; may be empty
  std::shared_ptr<const bootstrap::Deps> Deps;  // may be null
  std::shared_ptr<ports::Chat> Chat;            // for the guards' own model calls; may be null
  bool AlphaClone = false;
  // Per-call switches; absent and empty both leave every switch at its default.
  std::optional<std::map<std::string, bool>> Toggles;
  bool Stream = false;  // the request asked for a streamed reply
  // The fits this run has read, shared by its guards (fit_reading.h); RunPipeline makes
  // one when it is absent.
  std::shared_ptr<FitReadings> Fits;
};

// Whether switch `key` is on: its value when present in Toggles, else `when_absent`.
bool SwitchOn(const GuardInput& input, std::string_view key, bool when_absent);

// One guard of the pipeline.
struct GuardStep {
  std::string name;  // snake_case, for the log line of a guard that throws
  std::function<std::string(const platform::Context&, const GuardInput&)> run;
  bool skip_when_streaming = false;
  // The Toggles key that turns the step off or on; empty for a step without a switch.
  std::string switch_key;
  bool on_when_absent = true;
  // The step returns "" for "nothing to add", which keeps the answer as it was.
  bool empty_keeps_answer = false;
};

// The eleven guards in their order: typo repair, fit repair loop, repeated-line collapse,
// validation footer, numerical footer, hull mandates, Magic 14 completeness, sources
// injection, sources audit, transparency log, self-critique. Typo repair, fit repair
// and self-critique are skipped for streamed requests, and only they have switches.
const std::vector<GuardStep>& DefaultSteps();

// Runs `steps` in order over `input`, writing each result into Response, and returns
// the final Response. A skipped step leaves the answer as it is. Once `ctx` has ended no
// further step runs: the request takes no answer.
std::string RunPipeline(const platform::Context& ctx, GuardInput input,
                        const std::vector<GuardStep>& steps);
// With DefaultSteps().
std::string RunPipeline(const platform::Context& ctx, GuardInput input);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_PIPELINE_H_
