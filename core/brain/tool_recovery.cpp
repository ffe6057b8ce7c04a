#include "core/brain/tool_recovery.h"

#include <re2/re2.h>

#include <charconv>
#include <map>
#include <set>

#include "core/brain/config.h"
#include "platform/json.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::brain {
namespace {

using nlohmann::json;

// The one argument that a bare call fills.
const std::map<std::string_view, std::string_view>& PrimaryArgs() {
  static const std::map<std::string_view, std::string_view> table = {
      {"get_market_price", "type_id"},          {"get_type_info", "type_id"},
      {"search_item_by_name", "names"},         {"get_ship_stats", "ship_name"},
      {"get_ship_bonuses", "ship_name"},        {"validate_fitting", "eft_text"},
      {"analyze_battle", "battle_url"},         {"get_production_chain", "item_name"},
      {"get_systems_in_region", "region_name"}, {"get_npc_stations", "system_name"},
      {"get_reprocessing_yield", "item_name"},  {"get_required_skills", "item_name"},
      {"get_sovereignty", "system_name"},       {"get_system_activity", "system_name"},
  };
  return table;
}

std::string NamesAlternation() {
  std::string out;
  for (std::string_view name : kLeakPatternToolNames) {
    if (!out.empty()) out += '|';
    out += name;
  }
  return out;
}

const RE2& ToolCallTagPattern() {
  static const RE2 re(R"((?s)<tool_call>\s*(\{.*?\})\s*</tool_call>)");
  return re;
}

const RE2& ToolCodeTagPattern() {
  static const RE2 re(R"((?s)<tool_code>\s*(.*?)\s*</tool_code>)");
  return re;
}

const RE2& KeywordLinePattern() {
  static const RE2 re("(?m)^(" + NamesAlternation() + R"()\s*\(([^)]*)\)\s*$)");
  return re;
}

const RE2& InlineCallPattern() {
  static const RE2 re(R"re(\b()re" + NamesAlternation() +
                      R"re()\s*\(\s*['"]?([^,'")]+?)['"]?\s*\))re");
  return re;
}

const RE2& SlashCommandPattern() {
  static const RE2 re("(?m)^/(" + NamesAlternation() + R"()\s+(.+?)\s*$)");
  return re;
}

const RE2& KwargPattern() {
  static const RE2 re(R"re((\w+)\s*=\s*(?:"([^"]*)"|'([^']*)'|(-?\d+(?:\.\d+)?)|(\w+)))re");
  return re;
}

[[maybe_unused]] const bool kPatternsCompiled =
    ToolCallTagPattern().ok() && ToolCodeTagPattern().ok() && KeywordLinePattern().ok() &&
    InlineCallPattern().ok() && SlashCommandPattern().ok() && KwargPattern().ok();

json Call(std::string_view name, json arguments) {
  return json{{"function", json{{"name", std::string(name)}, {"arguments", std::move(arguments)}}}};
}

// A decoded object with a non-empty text `name`, or null.
json DecodeNamedObject(std::string_view text) {
  platform::Result<json> parsed = platform::ParseJson(text);
  if (!parsed || !parsed->is_object()) return nullptr;
  auto name = parsed->find("name");
  if (name == parsed->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return nullptr;
  }
  return std::move(*parsed);
}

// `arguments` when present (whatever its type), else `parameters`, else {}.
json ArgumentsOf(const json& obj) {
  if (auto it = obj.find("arguments"); it != obj.end()) return *it;
  if (auto it = obj.find("parameters"); it != obj.end()) return *it;
  return json::object();
}

std::vector<json> FromToolCallTags(std::string_view text) {
  std::vector<json> calls;
  for (const platform::RegexMatch& m : platform::FindAll(ToolCallTagPattern(), text)) {
    json obj = DecodeNamedObject(m.Group(text, 1));
    if (obj.is_null()) continue;
    calls.push_back(Call(obj["name"].get<std::string>(), ArgumentsOf(obj)));
  }
  return calls;
}

std::vector<json> FromToolCodeTags(std::string_view text) {
  std::vector<json> calls;
  for (const platform::RegexMatch& m : platform::FindAll(ToolCodeTagPattern(), text)) {
    for (json& call : ExtractLeakedToolCalls(m.Group(text, 1))) calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<json> FromBareJson(std::string_view text) {
  std::string_view trimmed = platform::TrimSpace(text);
  if (!platform::HasPrefix(trimmed, "{") || !platform::HasSuffix(trimmed, "}")) return {};
  json obj = DecodeNamedObject(trimmed);
  if (obj.is_null() || (!obj.contains("arguments") && !obj.contains("parameters"))) return {};
  return {Call(obj["name"].get<std::string>(), ArgumentsOf(obj))};
}

std::vector<json> FromKeywordLines(std::string_view text) {
  std::vector<json> calls;
  for (const platform::RegexMatch& m : platform::FindAll(KeywordLinePattern(), text)) {
    json args = ParsePythonKwargs(m.Group(text, 2));
    if (args.empty()) continue;
    calls.push_back(Call(m.Group(text, 1), std::move(args)));
  }
  return calls;
}

std::vector<json> FromInlineCalls(std::string_view text) {
  std::vector<json> calls;
  std::set<std::string_view> seen;
  for (const platform::RegexMatch& m : platform::FindAll(InlineCallPattern(), text)) {
    std::string_view name = m.Group(text, 1);
    if (!seen.insert(name).second) continue;  // only the first call of each tool counts
    std::string_view value = platform::TrimSpace(m.Group(text, 2));
    auto primary = PrimaryArgs().find(name);
    if (primary == PrimaryArgs().end() || value.empty()) continue;
    json arg;
    std::int64_t number = 0;
    if (primary->second == "names") {
      arg = json::array({std::string(value)});
    } else if (primary->second == "type_id" && ParseGoInt(value, &number)) {
      arg = number;
    } else {
      arg = std::string(value);
    }
    calls.push_back(Call(name, json{{std::string(primary->second), std::move(arg)}}));
  }
  return calls;
}

std::vector<json> FromSlashCommands(std::string_view text) {
  std::vector<json> calls;
  for (const platform::RegexMatch& m : platform::FindAll(SlashCommandPattern(), text)) {
    std::string_view name = m.Group(text, 1);
    std::string_view value = platform::TrimRunes(platform::TrimSpace(m.Group(text, 2)), "'\"");
    auto primary = PrimaryArgs().find(name);
    if (primary == PrimaryArgs().end()) continue;
    json arg =
        primary->second == "names" ? json::array({std::string(value)}) : json(std::string(value));
    calls.push_back(Call(name, json{{std::string(primary->second), std::move(arg)}}));
  }
  return calls;
}

}  // namespace

std::vector<json> ExtractLeakedToolCalls(std::string_view text) {
  if (text.empty()) return {};
  using Form = std::vector<json> (*)(std::string_view);
  static constexpr Form kForms[] = {FromToolCallTags, FromToolCodeTags, FromBareJson,
                                    FromKeywordLines, FromInlineCalls,  FromSlashCommands};
  for (Form form : kForms) {
    std::vector<json> calls = form(text);
    if (!calls.empty()) return calls;
  }
  return {};
}

std::string StripLeakedToolCallText(std::string_view text) {
  std::string out = platform::ReplaceAllLiteral(ToolCodeTagPattern(), text, "");
  out = platform::ReplaceAllLiteral(ToolCallTagPattern(), out, "");
  return std::string(platform::TrimSpace(out));
}

json ParsePythonKwargs(std::string_view text) {
  json out = json::object();
  if (platform::TrimSpace(text).empty()) return out;
  for (const platform::RegexMatch& m : platform::FindAll(KwargPattern(), text)) {
    std::string key(m.Group(text, 1));
    std::string_view dq = m.Group(text, 2);
    std::string_view sq = m.Group(text, 3);
    std::string_view num = m.Group(text, 4);
    std::string_view word = m.Group(text, 5);
    if (!dq.empty()) {
      out[key] = std::string(dq);
    } else if (!sq.empty()) {
      out[key] = std::string(sq);
    } else if (!num.empty()) {
      if (num.find('.') != std::string_view::npos) {
        double d = 0;
        auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
        if (ec == std::errc() && ptr == num.data() + num.size()) out[key] = d;
      } else {
        std::int64_t n = 0;
        if (ParseGoInt(num, &n)) out[key] = n;
      }
    } else if (!word.empty()) {
      out[key] = std::string(word);
    }
  }
  return out;
}

}  // namespace veskar::brain
