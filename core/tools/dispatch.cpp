#include "core/tools/dispatch.h"

#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "platform/text.h"

namespace veskar::tools {

using platform::Error;
using Json = nlohmann::json;

const std::array<std::string_view, kToolCount> kToolNames = {
    "get_market_price",
    "get_type_info",
    "search_item_by_name",
    "get_ship_stats",
    "get_ship_bonuses",
    "find_canonical_module",
    "get_hull_facts",
    "get_fits",
    "list_fits",
    "analyze_battle",
    "validate_fitting",
    "appraise_items",
    "get_production_chain",
    "get_jumps_between",
    "get_systems_in_region",
    "get_npc_stations",
    "get_reprocessing_yield",
    "get_required_skills",
    "get_sovereignty",
    "get_system_activity",
    "convert_isk_to_real",
};

std::optional<Tool> ToolByName(std::string_view name) {
  for (std::size_t i = 0; i < kToolNames.size(); ++i) {
    if (kToolNames[i] == name) return static_cast<Tool>(i);
  }
  return std::nullopt;
}

Error NotBuiltError(std::string_view tool_name) {
  return Error("tool not built in this version: " + std::string(tool_name));
}

namespace {

constexpr std::string_view kNoDeps = "deterministic layer unavailable (SDE not loaded)";
constexpr std::string_view kTypeIDRequired = "type_id required for get_market_price";

// An absent key reads like a value of the wrong kind.
const Json* Member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string TextArg(const Json& args, std::string_view key) {
  const Json* v = Member(args, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::string TextArgOr(const Json& args, std::string_view key, std::string_view when_empty) {
  std::string text = TextArg(args, key);
  return text.empty() ? std::string(when_empty) : text;
}

// The model may send any number at all; converting an out-of-range double to an
// integer is undefined behaviour, so the value saturates first.
std::int64_t IntArg(const Json& args, std::string_view key, std::int64_t fallback) {
  const Json* v = Member(args, key);
  if (v == nullptr || !v->is_number()) return fallback;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  double d = std::trunc(v->get<double>());
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return kMax;  // 2^63
  if (d < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(d);
}

double NumberArg(const Json& args, std::string_view key, double fallback) {
  const Json* v = Member(args, key);
  return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

bool BoolArg(const Json& args, std::string_view key) {
  const Json* v = Member(args, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// The zero rule applies after the default: a given 0 becomes 1, a negative stays.

std::int64_t AtLeastOneUnlessNegative(std::int64_t n) { return n == 0 ? 1 : n; }

}  // namespace

std::vector<std::string> StringSlice(const Json& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    for (const auto& element : value) {
      if (!element.is_string()) continue;
      const auto& text = element.get_ref<const std::string&>();
      if (!platform::TrimSpace(text).empty()) out.push_back(text);
    }
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!platform::TrimSpace(text).empty()) out.push_back(text);
  }
  return out;
}

ToolCall ReadArgs(Tool tool, const Json& args) {
  ToolCall call;
  call.tool = tool;
  switch (tool) {
    case Tool::kGetMarketPrice:
    case Tool::kGetTypeInfo:
      call.type_id = IntArg(args, "type_id", 0);
      break;
    case Tool::kSearchItemByName: {
      const Json* names = Member(args, "names");
      if (names != nullptr) call.names = StringSlice(*names);
      if (call.names.empty()) {
        const Json* name = Member(args, "name");
        if (name != nullptr) call.names = StringSlice(*name);
      }
      break;
    }
    case Tool::kGetShipStats:
    case Tool::kGetShipBonuses:
    case Tool::kGetHullFacts:
      call.ship_name = TextArg(args, "ship_name");
      break;
    case Tool::kFindCanonicalModule: {
      call.family = TextArg(args, "family");
      std::string size = TextArg(args, "size");
      if (!size.empty()) call.size = std::move(size);
      break;
    }
    case Tool::kGetFits:
    case Tool::kListFits:
      call.args = args;
      break;
    case Tool::kAnalyzeBattle:
      call.battle_url = TextArg(args, "battle_url");
      if (call.battle_url.empty()) call.battle_url = TextArg(args, "url");
      call.detail = TextArgOr(args, "detail", "summary");
      break;
    case Tool::kValidateFitting:
      call.eft_text = TextArg(args, "eft_text");
      if (call.eft_text.empty()) call.eft_text = TextArg(args, "eft_block");
      call.alpha_clone = BoolArg(args, "alpha_clone");
      break;
    case Tool::kAppraiseItems:
      call.items = TextArg(args, "items");
      break;
    case Tool::kGetProductionChain: {
      call.item_name = TextArg(args, "item_name");
      call.runs = AtLeastOneUnlessNegative(IntArg(args, "runs", 1));
      call.me_level = IntArg(args, "me_level", 10);
      call.station_rig_level = IntArg(args, "station_rig_level", 0);
      call.system_cost_index = NumberArg(args, "system_cost_index", 0);
      const Json* skills = Member(args, "industry_skills");
      if (skills != nullptr && skills->is_object()) {
        call.production_efficiency = IntArg(*skills, "production_efficiency", 0);
      }
      break;
    }
    case Tool::kGetJumpsBetween:
      call.from_system = TextArg(args, "from_system");
      call.to_system = TextArg(args, "to_system");
      call.prefer_high_sec = BoolArg(args, "prefer_high_sec");
      break;
    case Tool::kGetSystemsInRegion:
      call.region_name = TextArg(args, "region_name");
      call.sec_min = NumberArg(args, "sec_min", -1);
      call.sec_max = NumberArg(args, "sec_max", 1);
      break;
    case Tool::kGetNPCStations:
    case Tool::kGetSovereignty:
    case Tool::kGetSystemActivity:
      call.system_name = TextArg(args, "system_name");
      break;
    case Tool::kGetReprocessingYield:
      call.item_name = TextArg(args, "item_name");
      call.quantity = AtLeastOneUnlessNegative(IntArg(args, "quantity", 1));
      call.refining_efficiency_pct = NumberArg(args, "refining_efficiency_pct", 50);
      break;
    case Tool::kGetRequiredSkills:
      call.item_name = TextArg(args, "item_name");
      call.purpose = TextArgOr(args, "purpose", "fly");
      break;
    case Tool::kConvertISKToReal:
      call.isk_amount = NumberArg(args, "isk_amount", 0);
      call.currency = TextArgOr(args, "currency", "BOTH");
      break;
  }
  return call;
}

ToolResult Invoke(const platform::Context& ctx, const Deps& deps, const ToolCall& c) {
  const sde::SDE* sde = deps.SDE.get();
  if (deps.Client == nullptr) {
    // A Deps built at start-up always has its client; only a hand-made one lacks it.
    switch (c.tool) {
      case Tool::kGetMarketPrice:
      case Tool::kGetTypeInfo:
      case Tool::kSearchItemByName:
      case Tool::kGetShipStats:
      case Tool::kAnalyzeBattle:
      case Tool::kValidateFitting:
      case Tool::kAppraiseItems:
      case Tool::kGetSovereignty:
      case Tool::kGetSystemActivity:
      case Tool::kConvertISKToReal:
        return Error(std::string(kToolNames[static_cast<std::size_t>(c.tool)]) +
                     ": tool dependencies have no HTTP client");
      default:
        break;
    }
  }
  const Client* client = deps.Client.get();
  switch (c.tool) {
    case Tool::kGetMarketPrice:
      return GetMarketPrice(ctx, *client, sde, c.type_id);
    case Tool::kGetTypeInfo:
      return GetTypeInfo(ctx, *client, sde, c.type_id);
    case Tool::kSearchItemByName:
      return SearchItemByName(ctx, *client, sde, c.names);
    case Tool::kGetShipStats:
      return GetShipStats(ctx, *client, sde, c.ship_name);
    case Tool::kGetShipBonuses:
    case Tool::kGetHullFacts:
      return GetHullFacts(ctx, sde, deps.Retriever.get(), c.ship_name);
    case Tool::kFindCanonicalModule:
      return FindCanonicalModule(sde, c.family, c.size);
    case Tool::kGetFits:
      return GetFits(ctx, deps, c.args);
    case Tool::kListFits:
      return ListFits(ctx, deps, c.args);
    case Tool::kAnalyzeBattle:
      return AnalyzeBattle(ctx, *client, sde, c.battle_url, c.detail);
    case Tool::kValidateFitting:
      return ValidateFitting(ctx, *client, sde, c.eft_text, c.alpha_clone);
    case Tool::kAppraiseItems:
      return AppraiseItems(ctx, *client, c.items, deps.JaniceAPIKey);
    case Tool::kGetProductionChain:
      return GetProductionChain(sde, c.item_name, c.runs, c.me_level, c.station_rig_level,
                                c.production_efficiency, c.system_cost_index);
    case Tool::kGetJumpsBetween:
      return GetJumpsBetween(sde, c.from_system, c.to_system, c.prefer_high_sec);
    case Tool::kGetSystemsInRegion:
      return GetSystemsInRegion(sde, c.region_name, c.sec_min, c.sec_max);
    case Tool::kGetNPCStations:
      return GetNPCStations(sde, c.system_name);
    case Tool::kGetReprocessingYield:
      return GetReprocessingYield(sde, c.item_name, c.quantity, c.refining_efficiency_pct);
    case Tool::kGetRequiredSkills:
      return GetRequiredSkills(sde, c.item_name, c.purpose);
    case Tool::kGetSovereignty:
      return GetSovereignty(ctx, *client, sde, c.system_name);
    case Tool::kGetSystemActivity:
      return GetSystemActivity(ctx, *client, sde, c.system_name);
    case Tool::kConvertISKToReal:
      return ConvertISKToReal(ctx, *client, c.currency, c.isk_amount);
  }
  return Error("invoke: tool value outside the catalogue");
}

ToolResult ExecuteTool(const platform::Context& ctx, const Deps* deps, std::string_view name,
                       const Json& args) {
  std::optional<Tool> tool = ToolByName(name);
  if (!tool) return Error("unknown tool: " + std::string(name));
  if (deps == nullptr) return Error(std::string(kNoDeps));
  ToolCall call = ReadArgs(*tool, args);
  if (call.tool == Tool::kGetMarketPrice && call.type_id == 0) {
    return std::string(kTypeIDRequired);
  }
  // Callers are request tasks and the chat worker: nothing a handler throws may end them.
  try {
    return Invoke(ctx, *deps, call);
  } catch (const std::exception& e) {
    return Error(std::string(name) + ": " + e.what());
  }
}

}  // namespace veskar::tools
