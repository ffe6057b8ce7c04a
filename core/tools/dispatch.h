#ifndef VESKAR_CORE_TOOLS_DISPATCH_H_
#define VESKAR_CORE_TOOLS_DISPATCH_H_

// ExecuteTool: the single entry point that runs one tool call of the model by name.
// Nothing checks the arguments against the catalogue first; each argument is read with
// a fixed rule and a default, and the rest are ignored:
//   text     a JSON string as it is, else "";
//   integer  a JSON number truncated toward zero (saturating at the int64 range), else
//            the default;
//   number   a JSON number as a double, else the default;
//   boolean  true only for the JSON literal true;
//   object   only a JSON object.
// Which arguments a tool reads, and which handler runs it, is its record's.
// Stateless and safe to call from many tasks at once.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/tools/deps.h"
#include "core/tools/handlers.h"
#include "core/tools/tool_records.h"
#include "platform/context.h"

namespace veskar::tools {

// Reads the arguments `tool` needs from `args` (any JSON value; a non-object has no
// keys) and applies the defaults. Pure.
ToolCall ReadArgs(const ToolRecord& tool, const nlohmann::json& args);

// Runs the handler of a read call.
ToolResult Invoke(const platform::Context& ctx, const Deps& deps, const ToolCall& call);

// Runs tool `name` with the model's argument object, under the deadline of
// `deps->ToolTimeout` (every caller alike: the tool loop, the guards, the tool
// endpoint). Past the deadline the call ends: a tool whose record lets its late answer
// stand (a report built from what arrived in time) gives that answer, any other the
// one-line ToolTimeoutText; the handlers keep nothing from a call that ended early.
// Errors: "unknown tool: NAME" for a name outside the catalogue (checked first);
// "deterministic layer unavailable (SDE not loaded)" for a known name when `deps` is
// null; otherwise whatever the handler returns.
ToolResult ExecuteTool(const platform::Context& ctx, const Deps* deps, std::string_view name,
                       const nlohmann::json& args);

// The answer of a call stopped at its deadline without a result to give.
std::string ToolTimeoutText(std::string_view tool_name, std::chrono::milliseconds limit);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_DISPATCH_H_
