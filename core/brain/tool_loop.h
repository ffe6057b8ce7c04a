#ifndef VESKAR_CORE_BRAIN_TOOL_LOOP_H_
#define VESKAR_CORE_BRAIN_TOOL_LOOP_H_

// The tool loop: rounds of model calls that turn a chat run's message list into the
// final answer text. Each round offers the tools that suit the turn, collects the text
// and the tool calls (recovering calls the model wrote as text), runs every call and
// appends the results as tool messages, until the model answers in text. It stops a
// model that repeats a call, nudges a thinking model that produced nothing, and when
// nothing else works forces a last answer without tools.
//
// Every tool call of an assistant message the loop appends is answered by a tool
// message, also calls it skipped; calls read from text get ids of the loop's own making;
// and every call carries the arguments it ran with (after decoding and repair) as JSON
// text, not the model's own text, which may not be JSON. So the history stays valid for a
// strict chat-completions server. A reply of white space alone counts as empty.
//
// Each tool message carries the engine's mark of whether its tool got its data
// (guards::kGotDataKey), for the guards; it is taken off every list the model is sent.
//
// Runs on the caller's thread; tool calls of a round run one after another.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/brain/guards/tables.h"
#include "core/ports/chat.h"
#include "core/tools/tool_result.h"
#include "platform/context.h"
#include "platform/error.h"

namespace veskar::tools {
struct Deps;
}

namespace veskar::brain {

// The nudge lives with the guards, whose turn scans must recognise it.
using guards::kNudgeMessage;

inline constexpr std::string_view kForceFinalMessage =
    "Tools are disabled now. Write the complete answer to the user's last question from the "
    "tool results above. Reproduce every community fit that get_fits returned verbatim, in EFT "
    "format, each with its source URL. If no community fit was found, theorycraft a complete "
    "EFT block from the ship knowledge of earlier rounds (slot counts, racial bonuses). Do not "
    "call any further tools. Give a concrete, actionable answer instead of asking the user for "
    "clarification.";

// The answer of a tool call the loop did not run.
inline constexpr std::string_view kRepeatedCallSkipped =
    "tool error: skipped: this call repeats an earlier call with the same arguments";
inline constexpr std::string_view kCallAfterRepeatSkipped =
    "tool error: skipped: tool calls stopped after a repeated call";

// Runs one tool by name with its repaired arguments: the tool's text, or its error.
using ToolExecutor = std::function<tools::ToolResult(
    const platform::Context& ctx, std::string_view name, const nlohmann::json& args)>;

struct ToolLoopSetup {
  ports::Chat* chat = nullptr;        // not owned; required
  std::int64_t max_tool_rounds = 15;  // below 1 means 15
  const tools::Deps* deps = nullptr;  // not owned; may be absent
  ToolExecutor execute;               // empty: tools::ExecuteTool over `deps`
  // The tools to choose from; empty: the whole catalogue.
  std::vector<nlohmann::json> catalogue;
};

struct ToolLoopResult {
  std::string text;  // may be empty; the caller has its own fallback
  // The list as the loop left it: with a forced answer, without its instruction.
  std::vector<nlohmann::json> messages;
};

// Errors: a model call that fails, or whose reply broke off ("engine: chat.Stream round
// %d: %w" / "engine: force-final chat.Stream: %w"), and the context's own error at the
// start of a round.
platform::Result<ToolLoopResult> ToolLoop(const platform::Context& ctx,
                                          std::vector<nlohmann::json> messages, bool thinking,
                                          const ToolLoopSetup& setup);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_TOOL_LOOP_H_
