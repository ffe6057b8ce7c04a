#ifndef VESKAR_CORE_BRAIN_TOOL_RECOVERY_H_
#define VESKAR_CORE_BRAIN_TOOL_RECOVERY_H_

// Recovers tool calls that a model wrote into its answer text instead of the structured
// field, as open models often do: tagged JSON, tool-code blocks, a bare JSON object,
// keyword-argument calls (`name(key=value, ...)`) and slash commands. Which tools may be read
// from text, and which argument a bare call fills, are the tools' records
// (core/tools/tool_records.h). All patterns are RE2 (linear time on model text) and compiled once.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::brain {

// Each call is {"function": {"name": ..., "arguments": <JSON value, usually an object>}},
// without id or type. The first of six forms that yields a call wins; empty when none.
std::vector<nlohmann::json> ExtractLeakedToolCalls(std::string_view text);

// The text without its tool-code and tool-call blocks, trimmed.
std::string StripLeakedToolCallText(std::string_view text);

// key=value pairs of a keyword-argument call: quoted texts, integers, reals and bare words.

nlohmann::json ParsePythonKwargs(std::string_view text);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_TOOL_RECOVERY_H_
