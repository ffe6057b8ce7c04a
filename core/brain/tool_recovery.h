#ifndef VESKAR_CORE_BRAIN_TOOL_RECOVERY_H_
#define VESKAR_CORE_BRAIN_TOOL_RECOVERY_H_

// Recovers tool calls that a model wrote into its answer text instead of the structured
// field, as open models often do: tagged JSON, tool-code blocks, a bare JSON object,
// keyword-argument calls (`name(key=value, ...)`) and slash commands. All patterns are
// RE2 (linear time on model text) and compiled once.

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::brain {

// The tools whose calls may be read from text, in the order of the name alternation.
inline constexpr std::array<std::string_view, 16> kLeakPatternToolNames = {
    "get_market_price",    "get_type_info",         "search_item_by_name", "get_ship_stats",
    "validate_fitting",    "appraise_items",        "analyze_battle",      "get_production_chain",
    "get_jumps_between",   "get_systems_in_region", "get_npc_stations",    "get_reprocessing_yield",
    "get_required_skills", "get_sovereignty",       "get_system_activity", "convert_isk_to_real",
};

// Each call is {"function": {"name": ..., "arguments": <JSON value, usually an object>}},
// without id or type. The first of six forms that yields a call wins; empty when none.
std::vector<nlohmann::json> ExtractLeakedToolCalls(std::string_view text);

// The text without its tool-code and tool-call blocks, trimmed.
std::string StripLeakedToolCallText(std::string_view text);

// key=value pairs of a keyword-argument call: quoted texts, integers, reals and bare words.

nlohmann::json ParsePythonKwargs(std::string_view text);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_TOOL_RECOVERY_H_
