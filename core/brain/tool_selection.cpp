/*
 * Chooses which tool schemas the model is offered each round. ActiveTools tries two rules that
 * narrow the offer to analyze_battle, a battle link in the latest user text and then a follow-up
 * question about a battle linked earlier. Both apply only while no assistant message has called
 * analyze_battle yet. Failing those, it withholds the ship-fact tools when the system text carries
 * an abysstracker or workbench heading, and otherwise returns the catalogue unchanged. Both
 * patterns are built once as function-local statics.
 */
#include "core/brain/tool_selection.h"

#include <re2/re2.h>

#include "core/tools/battle.h"
#include "core/tools/tool_records.h"
#include "platform/regex.h"

namespace veskar::brain {
namespace {

using nlohmann::json;

// The forms analyze_battle serves, built from the battle tools' hosts and URL forms so the
// two cannot drift: a killboard /related/ or /br/ page (never a /kill/ page, which is a
// fit link), a WarBeacon report, an EVE Tools report. Hosts match in their own case, as
// the tool's site choice does; the scheme is optional there too.
const RE2& BattleURLPattern() {
  // The scheme and the EVE Tools path match in any case, while every other part must match
  // exactly. The trailing \S* takes the rest of the link, so BattleURLInHistory returns the whole
  // URL and not just its prefix.
  static const RE2 re(
      "(?i:https?://)?(?:" + RE2::QuoteMeta(tools::kZKillboardHost) +
      "(?:" + std::string(tools::kZKillRelatedPath) + "|" + std::string(tools::kZKillBRPath) +
      ")|" + RE2::QuoteMeta(tools::kWarBeaconHost) + std::string(tools::kWarBeaconReportPath) +
      "|" + RE2::QuoteMeta(tools::kEveToolsBattleHost) +
      "(?i:" + std::string(tools::kEveToolsReportPath) + "))\\S*");
  return re;
}

const RE2& BattleFollowupPattern() {
  static const RE2 re(
      R"((?i)(?:per[-\s]?weapon|weapons?\s+(?:damage|breakdown|by\s+(?:type|side))|damage\s+breakdown|modules?\s+(?:were\s+)?(?:most\s+)?destroyed|most\s+destroyed\s+modules?|fleet\s+doctrine|what\s+killed|killing\s+blow|breakdown\s+for\s+(?:that|the)\s+(?:battle|fight)|that\s+(?:battle|fight)))");
  return re;
}

// This runs during static initialization, so both patterns are built before the first request. The
// value itself is never read.
[[maybe_unused]] const bool kPatternsCompiled =
    BattleURLPattern().ok() && BattleFollowupPattern().ok();

// Yields an empty view for a non-object, a missing key or a non-string value. The view points into
// obj and is valid only while obj lives unchanged.
std::string_view TextField(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// Serves both tool schemas and tool calls, since each nests its name under "function".
std::string_view FunctionName(const json& tool_or_call) {
  if (!tool_or_call.is_object()) return {};
  auto fn = tool_or_call.find("function");
  if (fn == tool_or_call.end()) return {};
  return TextField(*fn, "name");
}

// A name with no record counts as no ship fact, so its tool stays on offer.
bool IsShipFactTool(std::string_view name) {
  const tools::ToolRecord* tool = tools::ToolByName(name);
  return tool != nullptr && tool->ship_fact;
}

// Keeps every schema of that name in catalogue order. If the catalogue lacks the tool, the result
// is empty and the model gets no tools.
std::vector<json> Only(const std::vector<json>& catalogue, std::string_view tool) {
  std::vector<json> out;
  for (const json& schema : catalogue) {
    if (FunctionName(schema) == tool) out.push_back(schema);
  }
  return out;
}

}  // namespace

bool HasBattleURL(std::string_view text) { return platform::MatchString(BattleURLPattern(), text); }

bool AssistantCalledTool(const std::vector<json>& messages, std::string_view tool) {
  // Only assistant messages with a tool_calls array count; a call list that is not an array is
  // skipped.
  for (const json& m : messages) {
    if (TextField(m, "role") != "assistant") continue;
    auto calls = m.find("tool_calls");
    if (calls == m.end() || !calls->is_array()) continue;
    for (const json& call : *calls) {
      if (FunctionName(call) == tool) return true;
    }
  }
  return false;
}

bool IsBattleFollowupIntent(std::string_view text) {
  return platform::MatchString(BattleFollowupPattern(), text);
}

std::string BattleURLInHistory(const std::vector<json>& messages) {
  // Walks from newest to oldest so the latest linked report wins, and reads user messages only.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (TextField(*it, "role") != "user") continue;
    std::string_view content = TextField(*it, "content");
    std::optional<platform::RegexMatch> m = platform::FindFirst(BattleURLPattern(), content);
    if (m) return std::string(m->Group(content, 0));
  }
  return "";
}

std::vector<json> ActiveTools(const std::vector<json>& catalogue, std::string_view system_text,
                              std::string_view last_user_text, const std::vector<json>& messages) {
  // After one analyze_battle call, neither battle rule narrows the offer, so the model gets its
  // other tools back.
  bool called_before = AssistantCalledTool(messages, "analyze_battle");
  if (!called_before && HasBattleURL(last_user_text)) return Only(catalogue, "analyze_battle");
  // For example, "what killed him in that fight" narrows the offer to analyze_battle only if an
  // earlier user message still holds a battle link.
  if (!called_before && !messages.empty() && !last_user_text.empty() &&
      IsBattleFollowupIntent(last_user_text) && !BattleURLInHistory(messages).empty()) {
    return Only(catalogue, "analyze_battle");
  }
  // Each heading includes its trailing space.
  if (system_text.find("### abysstracker ") != std::string_view::npos ||
      system_text.find("### workbench ") != std::string_view::npos) {
    std::vector<json> out;
    for (const json& schema : catalogue) {
      if (!IsShipFactTool(FunctionName(schema))) out.push_back(schema);
    }
    return out;
  }
  return catalogue;
}

}  // namespace veskar::brain
