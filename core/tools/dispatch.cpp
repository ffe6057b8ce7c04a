#include "core/tools/dispatch.h"

#include <exception>
#include <string>

namespace veskar::tools {

using platform::Error;
using Json = nlohmann::json;

Error NotBuiltError(std::string_view tool_name) {
  return Error("tool not built in this version: " + std::string(tool_name));
}

namespace {

constexpr std::string_view kNoDeps = "deterministic layer unavailable (SDE not loaded)";

}  // namespace

ToolCall ReadArgs(const ToolRecord& tool, const Json& args) {
  ToolCall call;
  call.tool = &tool;
  tool.read_args(args, call);
  return call;
}

ToolResult Invoke(const platform::Context& ctx, const Deps& deps, const ToolCall& c) {
  if (c.tool == nullptr) return Error("invoke: tool value outside the catalogue");
  // A Deps built at start-up always has its client; only a hand-made one lacks it.
  if (c.tool->needs_client && deps.Client == nullptr) {
    return Error(std::string(c.tool->name) + ": tool dependencies have no HTTP client");
  }
  return c.tool->run(ctx, deps, c);
}

ToolResult ExecuteTool(const platform::Context& ctx, const Deps* deps, std::string_view name,
                       const Json& args) {
  const ToolRecord* tool = ToolByName(name);
  if (tool == nullptr) return Error("unknown tool: " + std::string(name));
  if (deps == nullptr) return Error(std::string(kNoDeps));
  ToolCall call = ReadArgs(*tool, args);
  if (std::optional<std::string> refusal = tool->refuse(call)) return std::move(*refusal);
  // Callers are request tasks and the chat worker: nothing a handler throws may end them.
  try {
    return Invoke(ctx, *deps, call);
  } catch (const std::exception& e) {
    return Error(std::string(name) + ": " + e.what());
  }
}

}  // namespace veskar::tools
