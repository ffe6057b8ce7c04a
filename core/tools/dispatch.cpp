#include "core/tools/dispatch.h"

#include <exception>
#include <string>
#include <utility>

namespace veskar::tools {

using platform::Error;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kNoDeps = "deterministic layer unavailable (SDE not loaded)";

// "60 s", or "250 ms" for a limit that is not whole seconds.
std::string LimitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

ToolResult RunHandler(const platform::Context& ctx, const Deps& deps, const ToolCall& call) {
  // Callers are request tasks and the chat worker: nothing a handler throws may end them.
  try {
    return Invoke(ctx, deps, call);
  } catch (const std::exception& e) {
    return Error(std::string(call.tool->name) + ": " + e.what());
  }
}

}  // namespace

std::string ToolTimeoutText(std::string_view tool_name, std::chrono::milliseconds limit) {
  return "Tool " + std::string(tool_name) + " timed out after " + LimitText(limit) +
         " with no result.";
}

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
  if (std::optional<std::string> refusal = tool->refuse(call)) {
    return ToolResult::NoData(std::move(*refusal));
  }
  if (deps->ToolTimeout <= std::chrono::milliseconds::zero()) return RunHandler(ctx, *deps, call);

  // The handler's requests end at once on the call's ended context, so the handler
  // returns promptly after the deadline with whatever it had.
  auto [call_ctx, cancel] = platform::WithTimeout(ctx, deps->ToolTimeout);
  ToolResult result = RunHandler(call_ctx, *deps, call);
  const bool timed_out = call_ctx.Done() && !ctx.Done();
  cancel();
  if (!timed_out) return result;
  if (result.ok() && tool->stands_past_deadline != nullptr && tool->stands_past_deadline(*result)) {
    return result;
  }
  // Timed out with nothing that stands: no data, whatever the handler's text was.
  return ToolResult::NoData(ToolTimeoutText(tool->name, deps->ToolTimeout));
}

}  // namespace veskar::tools
