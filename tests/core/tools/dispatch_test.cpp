#include "core/tools/dispatch.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/tools/deps.h"

namespace veskar::tools {
namespace {

using nlohmann::json;

constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();

struct ReadCase {
  std::string name;  // what the case shows
  Tool tool;
  json args;
  ToolCall want;
};

std::vector<ReadCase> ReadCases() {
  return {
      {"fraction truncates",
       Tool::kGetTypeInfo,
       {{"type_id", 34.9}},
       {.tool = Tool::kGetTypeInfo, .type_id = 34}},
      {"negative fraction truncates toward zero",
       Tool::kGetTypeInfo,
       {{"type_id", -34.9}},
       {.tool = Tool::kGetTypeInfo, .type_id = -34}},
      {"number as text is not a number",
       Tool::kGetTypeInfo,
       {{"type_id", "34"}},
       {.tool = Tool::kGetTypeInfo, .type_id = 0}},
      {"huge number saturates",
       Tool::kGetMarketPrice,
       {{"type_id", 1e300}},
       {.tool = Tool::kGetMarketPrice, .type_id = kInt64Max}},
      {"huge unsigned saturates",
       Tool::kGetMarketPrice,
       {{"type_id", std::numeric_limits<std::uint64_t>::max()}},
       {.tool = Tool::kGetMarketPrice, .type_id = kInt64Max}},
      {"non-object arguments have no keys",
       Tool::kGetTypeInfo,
       json::array({34}),
       {.tool = Tool::kGetTypeInfo, .type_id = 0}},
      {"names drops blanks and non-strings, keeps spacing",
       Tool::kSearchItemByName,
       {{"names", json::array({" ", "Gila", 5, " Vexor "})}},
       {.tool = Tool::kSearchItemByName, .names = {"Gila", " Vexor "}}},
      {"name used when names is empty",
       Tool::kSearchItemByName,
       {{"names", json::array({" "})}, {"name", "Gila"}},
       {.tool = Tool::kSearchItemByName, .names = {"Gila"}}},
      {"name as a list",
       Tool::kSearchItemByName,
       {{"name", json::array({"Gila", "Rifter"})}},
       {.tool = Tool::kSearchItemByName, .names = {"Gila", "Rifter"}}},
      {"no names at all",
       Tool::kSearchItemByName,
       json::object(),
       {.tool = Tool::kSearchItemByName}},
      {"ship name not a text",
       Tool::kGetShipStats,
       {{"ship_name", 7}},
       {.tool = Tool::kGetShipStats}},
      {"ship name kept untrimmed",
       Tool::kGetHullFacts,
       {{"ship_name", " Gila "}},
       {.tool = Tool::kGetHullFacts, .ship_name = " Gila "}},
      {"empty size is no size",
       Tool::kFindCanonicalModule,
       {{"family", "Armor Repairer"}, {"size", ""}},
       {.tool = Tool::kFindCanonicalModule, .family = "Armor Repairer"}},
      {"size passed on",
       Tool::kFindCanonicalModule,
       {{"family", "Armor Repairer"}, {"size", "medium"}},
       {.tool = Tool::kFindCanonicalModule, .family = "Armor Repairer", .size = "medium"}},
      {"fit tools get the whole object",
       Tool::kGetFits,
       {{"ship_name", "Gila"}, {"limit", "3"}},
       {.tool = Tool::kGetFits, .args = {{"ship_name", "Gila"}, {"limit", "3"}}}},
      {"url stands in for battle_url, detail defaults",
       Tool::kAnalyzeBattle,
       {{"battle_url", ""}, {"url", "https://zkillboard.com/related/1/2/"}, {"detail", ""}},
       {.tool = Tool::kAnalyzeBattle,
        .battle_url = "https://zkillboard.com/related/1/2/",
        .detail = "summary"}},
      {"detail of another kind defaults",
       Tool::kAnalyzeBattle,
       {{"battle_url", "u"}, {"detail", 1}},
       {.tool = Tool::kAnalyzeBattle, .battle_url = "u", .detail = "summary"}},
      {"eft_block stands in, alpha as text is false",
       Tool::kValidateFitting,
       {{"eft_text", ""}, {"eft_block", "[Rifter, x]"}, {"alpha_clone", "true"}},
       {.tool = Tool::kValidateFitting, .eft_text = "[Rifter, x]", .alpha_clone = false}},
      {"alpha literal true",
       Tool::kValidateFitting,
       {{"eft_text", "[Rifter, x]"}, {"alpha_clone", true}},
       {.tool = Tool::kValidateFitting, .eft_text = "[Rifter, x]", .alpha_clone = true}},
      {"production defaults",
       Tool::kGetProductionChain,
       {{"item_name", "Vexor"}},
       {.tool = Tool::kGetProductionChain, .item_name = "Vexor", .runs = 1, .me_level = 10}},
      {"zero runs is one run, negatives pass",
       Tool::kGetProductionChain,
       {{"item_name", "Vexor"}, {"runs", 0}, {"me_level", -3}},
       {.tool = Tool::kGetProductionChain, .item_name = "Vexor", .runs = 1, .me_level = -3}},
      {"negative runs stay",
       Tool::kGetProductionChain,
       {{"runs", -3}},
       {.tool = Tool::kGetProductionChain, .runs = -3, .me_level = 10}},
      {"runs far out of range saturate",
       Tool::kGetProductionChain,
       {{"runs", -1e30}},
       {.tool = Tool::kGetProductionChain, .runs = kInt64Min, .me_level = 10}},
      {"skills object read",
       Tool::kGetProductionChain,
       {{"industry_skills", {{"production_efficiency", 3}}},
        {"system_cost_index", 0.05},
        {"station_rig_level", 2.7}},
       {.tool = Tool::kGetProductionChain,
        .runs = 1,
        .me_level = 10,
        .station_rig_level = 2,
        .system_cost_index = 0.05,
        .production_efficiency = 3}},
      {"skills as text ignored",
       Tool::kGetProductionChain,
       {{"industry_skills", "PE 5"}},
       {.tool = Tool::kGetProductionChain, .runs = 1, .me_level = 10}},
      {"route",
       Tool::kGetJumpsBetween,
       {{"from_system", "Jita"}, {"to_system", "Amarr"}, {"prefer_high_sec", 1}},
       {.tool = Tool::kGetJumpsBetween, .from_system = "Jita", .to_system = "Amarr"}},
      {"region band defaults",
       Tool::kGetSystemsInRegion,
       {{"region_name", "The Forge"}},
       {.tool = Tool::kGetSystemsInRegion,
        .region_name = "The Forge",
        .sec_min = -1,
        .sec_max = 1}},
      {"region band integers",
       Tool::kGetSystemsInRegion,
       {{"sec_min", 0}, {"sec_max", "1"}},
       {.tool = Tool::kGetSystemsInRegion, .sec_min = 0, .sec_max = 1}},
      {"reprocessing defaults",
       Tool::kGetReprocessingYield,
       {{"quantity", 0}},
       {.tool = Tool::kGetReprocessingYield, .quantity = 1, .refining_efficiency_pct = 50}},
      {"reprocessing values",
       Tool::kGetReprocessingYield,
       {{"item_name", "Veldspar"}, {"quantity", 100.5}, {"refining_efficiency_pct", 72.5}},
       {.tool = Tool::kGetReprocessingYield,
        .item_name = "Veldspar",
        .quantity = 100,
        .refining_efficiency_pct = 72.5}},
      {"purpose defaults to fly",
       Tool::kGetRequiredSkills,
       {{"item_name", "Gila"}, {"purpose", ""}},
       {.tool = Tool::kGetRequiredSkills, .item_name = "Gila", .purpose = "fly"}},
      {"purpose kept as given",
       Tool::kGetRequiredSkills,
       {{"purpose", "Build"}},
       {.tool = Tool::kGetRequiredSkills, .purpose = "Build"}},
      {"system tools",
       Tool::kGetSovereignty,
       {{"system_name", "1DQ1-A"}},
       {.tool = Tool::kGetSovereignty, .system_name = "1DQ1-A"}},
      {"isk amount as text is zero, currency defaults",
       Tool::kConvertISKToReal,
       {{"isk_amount", "95_000_000_000"}},
       {.tool = Tool::kConvertISKToReal, .isk_amount = 0, .currency = "BOTH"}},
      {"isk amount number",
       Tool::kConvertISKToReal,
       {{"isk_amount", 95000000000}, {"currency", "eur"}},
       {.tool = Tool::kConvertISKToReal, .isk_amount = 95e9, .currency = "eur"}},
  };
}

TEST(ReadArgsTest, ReadsEachArgumentWithItsRuleAndDefault) {
  for (const auto& c : ReadCases()) {
    ToolCall got = ReadArgs(c.tool, c.args);
    EXPECT_TRUE(got == c.want) << c.name << " (args " << c.args.dump() << ")";
  }
}

TEST(StringSliceTest, ReadsListsAndSingleTexts) {
  struct Case {
    json value;
    std::vector<std::string> want;
  };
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
    auto result = ExecuteTool(ctx, nullptr, name, json{{"type_id", 0}});
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error().message(), "deterministic layer unavailable (SDE not loaded)") << name;
  }
}

TEST(ExecuteToolTest, UnknownNamesAreRefusedWithOrWithoutDependencies) {
  auto ctx = platform::Context::Background();
  Deps deps;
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
  for (const json& args : {json::object(), json{{"type_id", 0}}, json{{"type_id", "34"}},
                           json{{"type_id", 0.7}}, json{{"type_name", "PLEX"}}}) {
    auto result = ExecuteTool(ctx, &deps, "get_market_price", args);
    ASSERT_TRUE(result.ok()) << args.dump() << ": " << result.error().message();
    EXPECT_EQ(*result, "type_id required for get_market_price");
  }
}

}  // namespace
}  // namespace veskar::tools
