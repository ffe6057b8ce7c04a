/*
 * Fixes how ReadArgs turns a model's loosely typed JSON arguments into a ToolCall, how StringSlice
 * reads text lists, and how ExecuteTool refuses calls before any handler runs. ReadCases is a
 * table of tool, arguments and the full expected ToolCall, so any field a row leaves unset must
 * stay at ToolCall's default. The rows show the recurring rules: numbers truncate toward zero and
 * clamp at the int64 bounds, text never stands in for a number or boolean, fallback keys fill an
 * empty primary key, and several fields take defaults. ExecuteTool checks the name first, then the
 * dependencies, then get_market_price's type_id.
 */
#include "core/tools/dispatch.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/tools/deps.h"

namespace veskar::tools {
namespace {

using nlohmann::json;

// The bounds that out-of-range numbers clamp to in the rows below.
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();

// tool is what ReadArgs receives. want is the whole expected ToolCall, compared with operator==.
struct ReadCase {
  std::string name;  // what the case shows
  const ToolRecord* tool;
  json args;
  ToolCall want;
};

// Numeric rows: type_id 34.9 reads as 34 and -34.9 as -34, 1e300 and the largest uint64 both
// become the int64 maximum, runs of -1e30 becomes the minimum, station_rig_level 2.7 gives 2, and
// quantity 100.5 gives 100.
std::vector<ReadCase> ReadCases() {
  // Defaults in the rows: runs 1 (also for 0, while negatives stay), me_level 10, sec_min -1 and
  // sec_max 1, quantity 1 for 0, refining_efficiency_pct 50, detail "summary", purpose "fly",
  // currency "BOTH". Only JSON true sets a boolean, so "true" and 1 leave it false. Fallback keys
  // url, eft_block and name fill a blank battle_url, eft_text and names. get_fits receives its
  // arguments object unchanged, and non-object arguments read as having no keys.
  return {
      {"fraction truncates",
       ToolByName("get_type_info"),
       {{"type_id", 34.9}},
       {.tool = ToolByName("get_type_info"), .type_id = 34}},
      {"negative fraction truncates toward zero",
       ToolByName("get_type_info"),
       {{"type_id", -34.9}},
       {.tool = ToolByName("get_type_info"), .type_id = -34}},
      {"number as text is not a number",
       ToolByName("get_type_info"),
       {{"type_id", "34"}},
       {.tool = ToolByName("get_type_info"), .type_id = 0}},
      {"huge number saturates",
       ToolByName("get_market_price"),
       {{"type_id", 1e300}},
       {.tool = ToolByName("get_market_price"), .type_id = kInt64Max}},
      {"huge unsigned saturates",
       ToolByName("get_market_price"),
       {{"type_id", std::numeric_limits<std::uint64_t>::max()}},
       {.tool = ToolByName("get_market_price"), .type_id = kInt64Max}},
      {"non-object arguments have no keys",
       ToolByName("get_type_info"),
       json::array({34}),
       {.tool = ToolByName("get_type_info"), .type_id = 0}},
      {"names drops blanks and non-strings, keeps spacing",
       ToolByName("search_item_by_name"),
       {{"names", json::array({" ", "Gila", 5, " Vexor "})}},
       {.tool = ToolByName("search_item_by_name"), .names = {"Gila", " Vexor "}}},
      {"name used when names is empty",
       ToolByName("search_item_by_name"),
       {{"names", json::array({" "})}, {"name", "Gila"}},
       {.tool = ToolByName("search_item_by_name"), .names = {"Gila"}}},
      {"name as a list",
       ToolByName("search_item_by_name"),
       {{"name", json::array({"Gila", "Rifter"})}},
       {.tool = ToolByName("search_item_by_name"), .names = {"Gila", "Rifter"}}},
      {"no names at all",
       ToolByName("search_item_by_name"),
       json::object(),
       {.tool = ToolByName("search_item_by_name")}},
      {"ship name not a text",
       ToolByName("get_ship_stats"),
       {{"ship_name", 7}},
       {.tool = ToolByName("get_ship_stats")}},
      {"ship name kept untrimmed",
       ToolByName("get_hull_facts"),
       {{"ship_name", " Gila "}},
       {.tool = ToolByName("get_hull_facts"), .ship_name = " Gila "}},
      {"empty size is no size",
       ToolByName("find_canonical_module"),
       {{"family", "Armor Repairer"}, {"size", ""}},
       {.tool = ToolByName("find_canonical_module"), .family = "Armor Repairer"}},
      {"size passed on",
       ToolByName("find_canonical_module"),
       {{"family", "Armor Repairer"}, {"size", "medium"}},
       {.tool = ToolByName("find_canonical_module"), .family = "Armor Repairer", .size = "medium"}},
      {"fit tools get the whole object",
       ToolByName("get_fits"),
       {{"ship_name", "Gila"}, {"limit", "3"}},
       {.tool = ToolByName("get_fits"), .args = {{"ship_name", "Gila"}, {"limit", "3"}}}},
      {"url stands in for battle_url, detail defaults",
       ToolByName("analyze_battle"),
       {{"battle_url", ""}, {"url", "https://zkillboard.com/related/1/2/"}, {"detail", ""}},
       {.tool = ToolByName("analyze_battle"),
        .battle_url = "https://zkillboard.com/related/1/2/",
        .detail = "summary"}},
      {"detail of another kind defaults",
       ToolByName("analyze_battle"),
       {{"battle_url", "u"}, {"detail", 1}},
       {.tool = ToolByName("analyze_battle"), .battle_url = "u", .detail = "summary"}},
      {"eft_block stands in, alpha as text is false",
       ToolByName("validate_fitting"),
       {{"eft_text", ""}, {"eft_block", "[Rifter, x]"}, {"alpha_clone", "true"}},
       {.tool = ToolByName("validate_fitting"), .eft_text = "[Rifter, x]", .alpha_clone = false}},
      {"alpha literal true",
       ToolByName("validate_fitting"),
       {{"eft_text", "[Rifter, x]"}, {"alpha_clone", true}},
       {.tool = ToolByName("validate_fitting"), .eft_text = "[Rifter, x]", .alpha_clone = true}},
      {"production defaults",
       ToolByName("get_production_chain"),
       {{"item_name", "Vexor"}},
       {.tool = ToolByName("get_production_chain"),
        .item_name = "Vexor",
        .runs = 1,
        .me_level = 10}},
      {"zero runs is one run, negatives pass",
       ToolByName("get_production_chain"),
       {{"item_name", "Vexor"}, {"runs", 0}, {"me_level", -3}},
       {.tool = ToolByName("get_production_chain"),
        .item_name = "Vexor",
        .runs = 1,
        .me_level = -3}},
      {"negative runs stay",
       ToolByName("get_production_chain"),
       {{"runs", -3}},
       {.tool = ToolByName("get_production_chain"), .runs = -3, .me_level = 10}},
      {"runs far out of range saturate",
       ToolByName("get_production_chain"),
       {{"runs", -1e30}},
       {.tool = ToolByName("get_production_chain"), .runs = kInt64Min, .me_level = 10}},
      {"skills object read",
       ToolByName("get_production_chain"),
       {{"industry_skills", {{"production_efficiency", 3}}},
        {"system_cost_index", 0.05},
        {"station_rig_level", 2.7}},
       {.tool = ToolByName("get_production_chain"),
        .runs = 1,
        .me_level = 10,
        .station_rig_level = 2,
        .system_cost_index = 0.05,
        .production_efficiency = 3}},
      {"skills as text ignored",
       ToolByName("get_production_chain"),
       {{"industry_skills", "PE 5"}},
       {.tool = ToolByName("get_production_chain"), .runs = 1, .me_level = 10}},
      {"route",
       ToolByName("get_jumps_between"),
       {{"from_system", "Jita"}, {"to_system", "Amarr"}, {"prefer_high_sec", 1}},
       {.tool = ToolByName("get_jumps_between"), .from_system = "Jita", .to_system = "Amarr"}},
      {"region band defaults",
       ToolByName("get_systems_in_region"),
       {{"region_name", "The Forge"}},
       {.tool = ToolByName("get_systems_in_region"),
        .region_name = "The Forge",
        .sec_min = -1,
        .sec_max = 1}},
      {"region band integers",
       ToolByName("get_systems_in_region"),
       {{"sec_min", 0}, {"sec_max", "1"}},
       {.tool = ToolByName("get_systems_in_region"), .sec_min = 0, .sec_max = 1}},
      {"reprocessing defaults",
       ToolByName("get_reprocessing_yield"),
       {{"quantity", 0}},
       {.tool = ToolByName("get_reprocessing_yield"),
        .quantity = 1,
        .refining_efficiency_pct = 50}},
      {"reprocessing values",
       ToolByName("get_reprocessing_yield"),
       {{"item_name", "Veldspar"}, {"quantity", 100.5}, {"refining_efficiency_pct", 72.5}},
       {.tool = ToolByName("get_reprocessing_yield"),
        .item_name = "Veldspar",
        .quantity = 100,
        .refining_efficiency_pct = 72.5}},
      {"purpose defaults to fly",
       ToolByName("get_required_skills"),
       {{"item_name", "Gila"}, {"purpose", ""}},
       {.tool = ToolByName("get_required_skills"), .item_name = "Gila", .purpose = "fly"}},
      {"purpose kept as given",
       ToolByName("get_required_skills"),
       {{"purpose", "Build"}},
       {.tool = ToolByName("get_required_skills"), .purpose = "Build"}},
      {"system tools",
       ToolByName("get_sovereignty"),
       {{"system_name", "1DQ1-A"}},
       {.tool = ToolByName("get_sovereignty"), .system_name = "1DQ1-A"}},
      {"isk amount as text is zero, currency defaults",
       ToolByName("convert_isk_to_real"),
       {{"isk_amount", "95_000_000_000"}},
       {.tool = ToolByName("convert_isk_to_real"), .isk_amount = 0, .currency = "BOTH"}},
      {"isk amount number",
       ToolByName("convert_isk_to_real"),
       {{"isk_amount", 95000000000}, {"currency", "eur"}},
       {.tool = ToolByName("convert_isk_to_real"), .isk_amount = 95e9, .currency = "eur"}},
  };
}

TEST(ReadArgsTest, ReadsEachArgumentWithItsRuleAndDefault) {
  for (const auto& c : ReadCases()) {
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure names the row and its arguments but
    // not which field differs.
    ToolCall got = ReadArgs(*c.tool, c.args);
    EXPECT_TRUE(got == c.want) << c.name << " (args " << c.args.dump() << ")";
  }
}

TEST(StringSliceTest, ReadsListsAndSingleTexts) {
  struct Case {
    json value;
    std::vector<std::string> want;
  };
  // An array keeps only non-blank strings, with their spacing intact. A single string becomes a
  // one-element list unless it is blank, and any other kind, including objects and null, gives an
  // empty list.
  const std::vector<Case> cases = {
      {json::array({"Gila", "", "\t", nullptr, true, "Rifter"}), {"Gila", "Rifter"}},
      {"  Gila ", {"  Gila "}},
      {" \u3000", {}},  // Unicode white space is blank too
      {"", {}},
      {5, {}},
      {json::object({{"name", "Gila"}}), {}},
      {nullptr, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(StringSlice(c.value), c.want) << c.value.dump();
}

TEST(ExecuteToolTest, EveryKnownToolNeedsTheDependencies) {
  auto ctx = platform::Context::Background();
  for (auto name : kToolNames) {
    // Null dependencies with each known name. type_id 0 shows that the dependency check comes
    // before get_market_price's own type_id refusal.
    auto result = ExecuteTool(ctx, nullptr, name, json{{"type_id", 0}});
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error().message(), "deterministic layer unavailable (SDE not loaded)") << name;
  }
}

TEST(ExecuteToolTest, UnknownNamesAreRefusedWithOrWithoutDependencies) {
  auto ctx = platform::Context::Background();
  Deps deps;
  // Names that differ only by case or a trailing space are unknown, so lookup is exact. With null
  // dependencies the name refusal still comes first.
  for (std::string name : {"Get_fits", "foo", "", "get_fits "}) {
    for (const Deps* d : std::vector<const Deps*>{nullptr, &deps}) {
      auto result = ExecuteTool(ctx, d, name, json::object());
      ASSERT_FALSE(result.ok()) << name;
      EXPECT_EQ(result.error().message(), "unknown tool: " + name);
    }
  }
}

TEST(ExecuteToolTest, MarketPriceWithoutTypeIDAnswersWithoutAHandler) {
  auto ctx = platform::Context::Background();
  Deps deps;  // no client: a handler call would fail differently
  // No key, zero, text, a fraction that truncates to zero, and type_name alone all count as having
  // no type_id.
  for (const json& args : {json::object(), json{{"type_id", 0}}, json{{"type_id", "34"}},
                           json{{"type_id", 0.7}}, json{{"type_name", "PLEX"}}}) {
    auto result = ExecuteTool(ctx, &deps, "get_market_price", args);
    // The refusal is an ok result carrying a message for the model, not an error, and GotData
    // separates it from an answer backed by data.
    ASSERT_TRUE(result.ok()) << args.dump() << ": " << result.error().message();
    EXPECT_EQ(*result, "type_id required for get_market_price");
    EXPECT_FALSE(result.GotData()) << args.dump();  // refused arguments bring no data
  }
}

}  // namespace
}  // namespace veskar::tools
