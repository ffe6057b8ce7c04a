#ifndef VESKAR_CORE_BRAIN_TOOL_LOOP_INTERNAL_H_
#define VESKAR_CORE_BRAIN_TOOL_LOOP_INTERNAL_H_

// What tool_loop.h keeps apart for its tests: the rest of the tree uses
// tool_loop.h alone.

#include "core/brain/tool_loop.h"

namespace veskar::brain {

struct ExecutedCall {
  nlohmann::json message;  // the tool message
  std::optional<platform::Error> err;
};

struct NamedArgs {
  std::string name;
  nlohmann::json args;
};

// One last call without tools, after an instruction to answer now. Tool calls in the
// reply are ignored, and call markup written into its text is stripped. The text may be
// empty.
platform::Result<std::string> ForceFinalProse(const platform::Context& ctx, ports::Chat& chat,
                                              const std::vector<nlohmann::json>& messages);

// Reads, repairs and runs one call; the tool message holds the tool's text, or
// "tool error: " and the error's text.
ExecutedCall ExecuteToolCall(const platform::Context& ctx, const ToolLoopSetup& setup,
                             const nlohmann::json& call, int round);

// The argument object of a call: an object as it is, a text decoded as an object,
// anything else (or a text that is not an object) an empty object.
nlohmann::json ParseToolCallArgs(std::string_view tool, const nlohmann::json& arguments, int round);

// The call's name and repaired arguments, as execution would see them; for the
// repeated-call check only.
NamedArgs CallNameAndNormalizedArgs(const nlohmann::json& call, const tools::Deps* deps);

// name, a NUL byte, and the arguments as JSON with sorted keys, so two calls with the
// same arguments in another key order (or 587 written as 587.0) share one key.
std::string DedupKey(std::string_view tool, const nlohmann::json& args);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_TOOL_LOOP_INTERNAL_H_
