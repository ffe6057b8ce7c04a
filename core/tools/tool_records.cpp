/*
 * Defines the fixed table of tool records that maps each tool name to its argument reader, refusal
 * check, runner and flags, plus the lookups over that table. Each read_args lambda copies the
 * model's JSON arguments into the ToolCall fields its tool uses, through the readers at the top.
 * Those readers never fail: a missing or wrongly typed argument becomes an empty string, false, or
 * a stated default. Each run lambda takes the ToolCall with the Deps and calls one tool function.
 * The name list and the by-name search both follow table order.
 */
#include "core/tools/tool_records.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/tools/battle.h"
#include "core/tools/client.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

using Json = nlohmann::json;
using platform::Context;

// ---- Argument readers: each reads one argument with a fixed rule ----

// An absent key reads like a value of the wrong kind.
const Json* Member(const Json& args, std::string_view key) {
  // Arguments that are not an object give null for every key, so each reader then falls back just
  // as it does for a missing key.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string TextArg(const Json& args, std::string_view key) {
  const Json* v = Member(args, key);
  // A number or boolean under a text key reads as empty, not as its JSON rendering.
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::string TextArgOr(const Json& args, std::string_view key, std::string_view when_empty) {
  std::string text = TextArg(args, key);
  // An empty string from the model is treated like a missing one, so detail "" becomes summary.
  return text.empty() ? std::string(when_empty) : text;
}

// The model may send any number at all; converting an out-of-range double to an
// integer is undefined behaviour, so the value saturates first.
std::int64_t IntArg(const Json& args, std::string_view key, std::int64_t fallback) {
  const Json* v = Member(args, key);
  // Non-numeric values, such as "5" sent as a string, give the fallback.
  if (v == nullptr || !v->is_number()) return fallback;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Unsigned values above the signed maximum, such as 2^64-1, clamp to the maximum.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // Fractional numbers truncate toward zero: 2.9 reads 2 and -2.9 reads -2.
  double d = std::trunc(v->get<double>());
  // NaN reads as 0, not as the fallback.
  if (std::isnan(d)) return 0;
  // 2^63 is one past the largest int64 and is exactly representable as a double, so any value at
  // or above it clamps. -2^63 itself is valid and converts, and infinities take these two
  // branches.
  if (d >= 9223372036854775808.0) return kMax;  // 2^63
  if (d < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(d);
}

double NumberArg(const Json& args, std::string_view key, double fallback) {
  const Json* v = Member(args, key);
  // Integers and floats alike convert to double with no range check, so a value like sec_min 5
  // reaches the tool as sent.
  return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

bool BoolArg(const Json& args, std::string_view key) {
  const Json* v = Member(args, key);
  // Only a JSON true counts; the string "true" or the number 1 reads as false.
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Zero means one, a negative count stays as sent: the zero rule applies after the default.
std::int64_t AtLeastOneUnlessNegative(std::int64_t n) { return n == 0 ? 1 : n; }

// Refusal check of every record except get_market_price; it never returns a message.
std::optional<std::string> NeverRefused(const ToolCall&) { return std::nullopt; }

// ---- What the brain may repair ----

constexpr std::string_view kShipAliases[] = {"name", "ship", "shipname", "ship_type"};
// Alternative argument keys handed to the recovery rules of the records below; kShipAliases above
// is shared by two ship records.
constexpr std::string_view kChainItemAliases[] = {"name", "item", "type_name", "product"};
constexpr std::string_view kRegionAliases[] = {"region", "name"};
constexpr std::string_view kSystemAliases[] = {"system", "name"};
constexpr std::string_view kReprocessItemAliases[] = {"name", "item", "type_name"};
constexpr std::string_view kSkillItemAliases[] = {"name", "item", "ship_name", "type_name"};

// Rules shared by several records: kTypeIDCall by the two type-id tools, kShipCall by
// get_ship_stats, and kSystemCall by the three system-name tools.
constexpr RecoveryRule kTypeIDCall{true, "type_id", ArgRepair::kTypeID};
constexpr RecoveryRule kShipCall{true, "ship_name", ArgRepair::kPrimaryText, kShipAliases};
constexpr RecoveryRule kSystemCall{true, "system_name", ArgRepair::kPrimaryText, kSystemAliases};

// ---- The records, in catalogue order ----

constexpr ToolRecord kRecords[] = {
    {
        .name = "get_market_price",
        .read_args = [](const Json& a, ToolCall& c) { c.type_id = IntArg(a, "type_id", 0); },
        .refuse = [](const ToolCall& c) -> std::optional<std::string> {
          // type_id 0 is also what a missing, non-numeric or fractional value below one reads as,
          // so all of these get this one message.
          if (c.type_id != 0) return std::nullopt;
          return "type_id required for get_market_price";
        },
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              // Records with needs_client set are exactly those whose runner dereferences
              // d.Client. The others use only the SDE, the retriever or Deps as a whole.
              return GetMarketPrice(ctx, *d.Client, d.SDE.get(), c.type_id);
            },
        .needs_client = true,
        .recovery = kTypeIDCall,
    },
    {
        .name = "get_type_info",
        .read_args = [](const Json& a, ToolCall& c) { c.type_id = IntArg(a, "type_id", 0); },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              // get_type_info has no refusal, so type_id 0 reaches GetTypeInfo as it is.
              return GetTypeInfo(ctx, *d.Client, d.SDE.get(), c.type_id);
            },
        .needs_client = true,
        .recovery = kTypeIDCall,
    },
    {
        .name = "search_item_by_name",
        .read_args =
            [](const Json& a, ToolCall& c) {
              // The names key wins. Only when it yields no usable entry (absent, of the wrong
              // kind, or all blank) is the single name key tried, and either key may hold a string
              // or an array.
              const Json* names = Member(a, "names");
              if (names != nullptr) c.names = StringSlice(*names);
              if (c.names.empty()) {
                const Json* name = Member(a, "name");
                if (name != nullptr) c.names = StringSlice(*name);
              }
            },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              return SearchItemByName(ctx, *d.Client, d.SDE.get(), c.names);
            },
        .needs_client = true,
        .recovery = {true, "names", ArgRepair::kNameList},
    },
    {
        .name = "get_ship_stats",
        .read_args = [](const Json& a, ToolCall& c) { c.ship_name = TextArg(a, "ship_name"); },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              return GetShipStats(ctx, *d.Client, d.SDE.get(), c.ship_name);
            },
        .needs_client = true,
        .recovery = kShipCall,
        .ship_fact = true,
    },
    {
        .name = "get_ship_bonuses",
        .read_args = [](const Json& a, ToolCall& c) { c.ship_name = TextArg(a, "ship_name"); },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              // get_ship_bonuses runs the same GetHullFacts as get_hull_facts; the two records
              // differ only in their recovery rule and ship_fact flag.
              return GetHullFacts(ctx, d.SDE.get(), d.Retriever.get(), c.ship_name);
            },
        .needs_client = false,
        .recovery = {false, "ship_name", ArgRepair::kPrimaryText, kShipAliases},
        .ship_fact = true,
    },
    {
        .name = "find_canonical_module",
        .read_args =
            [](const Json& a, ToolCall& c) {
              c.family = TextArg(a, "family");
              std::string size = TextArg(a, "size");
              // A blank size leaves the ToolCall's default size in place instead of clearing it.
              if (!size.empty()) c.size = std::move(size);
            },
        .refuse = NeverRefused,
        .run = [](const Context&, const Deps& d,
                  const ToolCall& c) { return FindCanonicalModule(d.SDE.get(), c.family, c.size); },
        .needs_client = false,
        .recovery = {},
    },
    {
        .name = "get_hull_facts",
        .read_args = [](const Json& a, ToolCall& c) { c.ship_name = TextArg(a, "ship_name"); },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              return GetHullFacts(ctx, d.SDE.get(), d.Retriever.get(), c.ship_name);
            },
        .needs_client = false,
        .recovery = {},
    },
    {
        .name = "get_fits",
        .read_args = [](const Json& a, ToolCall& c) { c.args = a; },
        .refuse = NeverRefused,
        .run = [](const Context& ctx, const Deps& d,
                  const ToolCall& c) { return GetFits(ctx, d, c.args); },
        .needs_client = false,
        .recovery = {},
    },
    {
        .name = "list_fits",
        .read_args = [](const Json& a, ToolCall& c) { c.args = a; },
        .refuse = NeverRefused,
        .run = [](const Context& ctx, const Deps& d,
                  const ToolCall& c) { return ListFits(ctx, d, c.args); },
        .needs_client = false,
        .recovery = {},
    },
    {
        .name = "analyze_battle",
        .read_args =
            [](const Json& a, ToolCall& c) {
              // battle_url is read first and url is the fallback key; detail defaults to summary
              // when it is absent or empty.
              c.battle_url = TextArg(a, "battle_url");
              if (c.battle_url.empty()) c.battle_url = TextArg(a, "url");
              c.detail = TextArgOr(a, "detail", "summary");
            },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              return AnalyzeBattle(ctx, *d.Client, d.SDE.get(), c.battle_url, c.detail);
            },
        .needs_client = true,
        .recovery = {true, "battle_url"},
        .stands_past_deadline = IsBattleReport,
    },
    {
        .name = "validate_fitting",
        .read_args =
            [](const Json& a, ToolCall& c) {
              // eft_block is accepted as a second key for the fitting text.
              c.eft_text = TextArg(a, "eft_text");
              if (c.eft_text.empty()) c.eft_text = TextArg(a, "eft_block");
              // alpha_clone follows the BoolArg rule, so only a JSON true turns it on.
              c.alpha_clone = BoolArg(a, "alpha_clone");
            },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              return ValidateFitting(ctx, *d.Client, d.SDE.get(), c.eft_text, c.alpha_clone);
            },
        .needs_client = true,
        .recovery = {true, "eft_text"},
    },
    {
        .name = "appraise_items",
        .read_args = [](const Json& a, ToolCall& c) { c.items = TextArg(a, "items"); },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              // The items text goes through unparsed, together with the appraisal key held in
              // Deps.
              return AppraiseItems(ctx, *d.Client, c.items, d.JaniceAPIKey);
            },
        .needs_client = true,
        .recovery = {true},
    },
    {
        .name = "get_production_chain",
        .read_args =
            [](const Json& a, ToolCall& c) {
              c.item_name = TextArg(a, "item_name");
              // runs defaults to 1, and 0 also becomes 1, while -3 stays -3. me_level defaults to
              // 10.
              c.runs = AtLeastOneUnlessNegative(IntArg(a, "runs", 1));
              c.me_level = IntArg(a, "me_level", 10);
              c.station_rig_level = IntArg(a, "station_rig_level", 0);
              c.system_cost_index = NumberArg(a, "system_cost_index", 0);
              // production_efficiency is read only from an industry_skills object; otherwise it
              // keeps the ToolCall default.
              const Json* skills = Member(a, "industry_skills");
              if (skills != nullptr && skills->is_object()) {
                c.production_efficiency = IntArg(*skills, "production_efficiency", 0);
              }
            },
        .refuse = NeverRefused,
        .run =
            [](const Context&, const Deps& d, const ToolCall& c) {
              return GetProductionChain(d.SDE.get(), c.item_name, c.runs, c.me_level,
                                        c.station_rig_level, c.production_efficiency,
                                        c.system_cost_index);
            },
        .needs_client = false,
        .recovery = {true, "item_name", ArgRepair::kPrimaryText, kChainItemAliases},
    },
    {
        .name = "get_jumps_between",
        .read_args =
            [](const Json& a, ToolCall& c) {
              c.from_system = TextArg(a, "from_system");
              c.to_system = TextArg(a, "to_system");
              // prefer_high_sec is true only for a JSON true; anything else asks for any route.
              c.prefer_high_sec = BoolArg(a, "prefer_high_sec");
            },
        .refuse = NeverRefused,
        .run =
            [](const Context&, const Deps& d, const ToolCall& c) {
              // The route tool gets the raw names; name resolution and unknown-name answers happen
              // there.
              return GetJumpsBetween(d.SDE.get(), c.from_system, c.to_system, c.prefer_high_sec);
            },
        .needs_client = false,
        .recovery = {true},
    },
    {
        .name = "get_systems_in_region",
        .read_args =
            [](const Json& a, ToolCall& c) {
              c.region_name = TextArg(a, "region_name");
              // With neither bound given, the answer's band reads -1.0 ≤ s ≤ 1.0.
              c.sec_min = NumberArg(a, "sec_min", -1);
              c.sec_max = NumberArg(a, "sec_max", 1);
            },
        .refuse = NeverRefused,
        .run =
            [](const Context&, const Deps& d, const ToolCall& c) {
              // A sec_min above sec_max is passed through unchanged.
              return GetSystemsInRegion(d.SDE.get(), c.region_name, c.sec_min, c.sec_max);
            },
        .needs_client = false,
        .recovery = {true, "region_name", ArgRepair::kPrimaryText, kRegionAliases},
    },
    {
        .name = "get_npc_stations",
        .read_args = [](const Json& a, ToolCall& c) { c.system_name = TextArg(a, "system_name"); },
        .refuse = NeverRefused,
        .run = [](const Context&, const Deps& d,
                  const ToolCall& c) { return GetNPCStations(d.SDE.get(), c.system_name); },
        .needs_client = false,
        .recovery = kSystemCall,
    },
    {
        .name = "get_reprocessing_yield",
        .read_args =
            [](const Json& a, ToolCall& c) {
              c.item_name = TextArg(a, "item_name");
              // quantity follows the same rule as runs; the refining efficiency defaults to 50.
              c.quantity = AtLeastOneUnlessNegative(IntArg(a, "quantity", 1));
              c.refining_efficiency_pct = NumberArg(a, "refining_efficiency_pct", 50);
            },
        .refuse = NeverRefused,
        .run =
            [](const Context&, const Deps& d, const ToolCall& c) {
              return GetReprocessingYield(d.SDE.get(), c.item_name, c.quantity,
                                          c.refining_efficiency_pct);
            },
        .needs_client = false,
        .recovery = {true, "item_name", ArgRepair::kPrimaryText, kReprocessItemAliases},
    },
    {
        .name = "get_required_skills",
        .read_args =
            [](const Json& a, ToolCall& c) {
              c.item_name = TextArg(a, "item_name");
              // purpose defaults to fly when it is absent or empty.
              c.purpose = TextArgOr(a, "purpose", "fly");
            },
        .refuse = NeverRefused,
        .run =
            [](const Context&, const Deps& d, const ToolCall& c) {
              return GetRequiredSkills(d.SDE.get(), c.item_name, c.purpose);
            },
        .needs_client = false,
        .recovery = {true, "item_name", ArgRepair::kPrimaryText, kSkillItemAliases},
    },
    {
        .name = "get_sovereignty",
        .read_args = [](const Json& a, ToolCall& c) { c.system_name = TextArg(a, "system_name"); },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              return GetSovereignty(ctx, *d.Client, d.SDE.get(), c.system_name);
            },
        .needs_client = true,
        .recovery = kSystemCall,
    },
    {
        .name = "get_system_activity",
        .read_args = [](const Json& a, ToolCall& c) { c.system_name = TextArg(a, "system_name"); },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              return GetSystemActivity(ctx, *d.Client, d.SDE.get(), c.system_name);
            },
        .needs_client = true,
        .recovery = kSystemCall,
    },
    {
        .name = "convert_isk_to_real",
        .read_args =
            [](const Json& a, ToolCall& c) {
              c.isk_amount = NumberArg(a, "isk_amount", 0);
              // isk_amount defaults to 0 and currency to BOTH.
              c.currency = TextArgOr(a, "currency", "BOTH");
            },
        .refuse = NeverRefused,
        .run =
            [](const Context& ctx, const Deps& d, const ToolCall& c) {
              return ConvertISKToReal(ctx, *d.Client, c.currency, c.isk_amount);
            },
        .needs_client = true,
        .recovery = {true},
    },
};

// Built at compile time from the table, so kToolNames keeps catalogue order and its size always
// matches kToolCount.
constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kRecords)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kRecords[i].name;
  return names;
}();

}  // namespace

// Exposes the whole table; the span points at static storage, so it stays valid for the program's
// life.
std::span<const ToolRecord> ToolRecords() { return kRecords; }

const std::size_t kToolCount = std::size(kRecords);
const std::span<const std::string_view> kToolNames = kNames;

// Linear scan with an exact, case-sensitive comparison; an unknown name gives nullptr.
const ToolRecord* ToolByName(std::string_view name) {
  for (const ToolRecord& record : kRecords) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

// Turns a string or an array of strings into a list, keeping only entries that are not blank after
// trimming, and storing them untrimmed. ["Rifter", " ", 3] gives ["Rifter"], and any other JSON
// kind gives an empty list.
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

}  // namespace veskar::tools
