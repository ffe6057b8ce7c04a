// Every tool call runs under its deadline, through ExecuteTool: past it the call ends, a
// battle report answers with what came in before it, any other tool with its one-line
// time-out text, and nothing of the call is kept.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tools/battle.h"
#include "core/tools/battle_cache_internal.h"
#include "core/tools/dispatch.h"
#include "tests/core/tools/battle_rig.h"
#include "tests/core/tools/tool_test_text.h"

namespace veskar::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::chrono::milliseconds kDeadline = 300ms;
const std::string kReportID = "65a1b2c3d4e5f60718293a4b";

// Six losses of team 2 to team 1, each with one attacker.
json EveToolsBattle() {
  json kms = json::array();
  for (int i = 1; i <= 6; ++i) {
    kms.push_back({{"id", i},
                   {"totalValue", i * 1000},
                   {"victim", {{"ship", 587}, {"ally", 2}}},
                   {"atts", json::array({{{"weap", 2873}, {"dmg", 1}, {"ally", 1}}})}});
  }
  return {{"teams", json::parse(R"([["1"], ["2"]])")},
          {"relateds", json::array({{{"kms", kms}}})},
          {"totalLost", 21000}};
}

// Six listed losses of team A, each with a well-formed hash.
json KillboardBattle() {
  json list = json::array();
  for (int i = 1; i <= 6; ++i) {
    std::string hash = std::to_string(i);
    hash = std::string(40 - hash.size(), 'a') + hash;
    list.push_back({{"characterID", i},
                    {"shipName", "Rifter"},
                    {"isVictim", true},
                    {"aticker", "A"},
                    {"killmail_id", 120000000 + i},
                    {"zkb", {{"hash", hash}}}});
  }
  json team_a = {{"list", list}, {"totals", {{"totalShips", 6}, {"total_price", 0}}}};
  json team_b = {{"list", json::array()}, {"totals", json::object()}};
  return {{"systemName", "Jita"}, {"summary", {{"teamA", team_a}, {"teamB", team_b}}}};
}

TEST(ToolDeadlineTest, ACallHeldPastItsDeadlineEndsAndKeepsNothing) {
  struct Case {
    std::string name;
    std::function<void(BattleRig&)> arrange;  // what the fakes hold back
    std::string tool;
    std::function<json(const BattleRig&)> args;
    // The answer's own text, or "" when it must be a report that ends with `last_line`.
    std::string want;
    std::string last_line;
  };
  const std::string timed_out_battle = "Tool analyze_battle timed out after 300 ms with no result.";
  const std::vector<Case> cases = {
      {"market pages",
       [](BattleRig& rig) {
         rig.esi.SetOrders(34, {{5.0, false}});
         rig.esi.Hold("/markets/10000002/orders/");
       },
       "get_market_price",
       [](const BattleRig&) {
         return json{{"type_id", 34}};
       },
       "Tool get_market_price timed out after 300 ms with no result.", ""},
      {"a battle's composition",
       [&](BattleRig& rig) {
         rig.evetools.SetComposition(kReportID, EveToolsBattle());
         rig.evetools.Hold("/newapi/br/composition/");
       },
       "analyze_battle",
       [](const BattleRig& rig) {
         return json{{"battle_url", rig.endpoints().evetools + "/br/" + kReportID},
                     {"detail", "full"}};
       },
       timed_out_battle, ""},
      {"a battle's item lists",
       [&](BattleRig& rig) {
         rig.evetools.SetComposition(kReportID, EveToolsBattle());
         for (int i = 1; i <= 6; ++i) rig.evetools.SetItems(i, json::array());
         rig.evetools.Hold("/newapi/killmail/");
       },
       "analyze_battle",
       [](const BattleRig& rig) {
         return json{{"battle_url", rig.endpoints().evetools + "/br/" + kReportID},
                     {"detail", "full"}};
       },
       "", "Note: 6 of 6 killmails could not be fetched; totals cover the rest."},
      {"a killboard battle's killmails",
       [](BattleRig& rig) {
         rig.zkill.SetRelated("30000142", "1", KillboardBattle());
         rig.esi.Hold("*");
       },
       "analyze_battle",
       [](const BattleRig& rig) {
         return json{{"battle_url", rig.endpoints().zkill + "/related/30000142/1/"},
                     {"detail", "full"}};
       },
       "",
       "_(Detail mode: no killmails could be fetched from ESI — the battle may be too old or "
       "the hashes have rotated.)_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BattleRig rig;
    c.arrange(rig);
    Deps deps;
    deps.Client = std::shared_ptr<Client>(std::shared_ptr<Client>(), rig.client.get());
    deps.ToolTimeout = kDeadline;
    // The held replies would last ten minutes: only the deadline ends the call.
    const ToolResult result =
        ExecuteTool(platform::Context::Background(), &deps, c.tool, c.args(rig));
    const std::string got = Answer(result);
    // The time-out text fetched nothing; a report that stands is data, partial or not.
    EXPECT_EQ(result.GotData(), c.want.empty()) << got;
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_TRUE(IsBattleReport(got)) << got;
      EXPECT_EQ(Lines(got).back(), c.last_line) << got;
    }
    EXPECT_FALSE(rig.client->market_cache().GetMarketPriceCached(34).found);
    EXPECT_EQ(rig.client->battle_caches().eve_tools_cache.size(), 0u);
    EXPECT_EQ(rig.client->battle_caches().zkill_km_cache.size(), 0u);
    rig.esi.ReleaseHolds();
    rig.evetools.ReleaseHolds();
  }
}

TEST(ToolDeadlineTest, TheTimeOutTextNamesTheToolAndItsLimit) {
  EXPECT_EQ(ToolTimeoutText("get_type_info", std::chrono::seconds(60)),
            "Tool get_type_info timed out after 60 s with no result.");
  EXPECT_EQ(ToolTimeoutText("analyze_battle", 1500ms),
            "Tool analyze_battle timed out after 1500 ms with no result.");
}

}  // namespace
}  // namespace veskar::tools
