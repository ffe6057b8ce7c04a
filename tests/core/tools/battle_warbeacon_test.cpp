// WarBeacon battle reports: sides from the report's metadata, entity labels, ship groups
// through two ESI fan-outs, and the breakdown over the report's killmails.

#include <gtest/gtest.h>

#include <thread>

#include "core/tools/battle.h"
#include "core/tools/handlers.h"
#include "tests/core/tools/battle_rig.h"
#include "tests/core/tools/sde_suite.h"
#include "tests/core/tools/tool_test_text.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using testing::FakeEsi;
using testing::FakeReply;
using testing::KillmailFixture;

// The report id serves both in the URL and as the fake's key. A shortened, capitalised form of it
// is refused as unparseable in FailuresAreAnsweredAsText.
const std::string kUUID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Builds an ESI-shaped killmail through the fake's serializer and adds total_value, the ISK figure
// read from WarBeacon killmails (5e9 prints as 5.00B). Every killmail gets the same items and
// single attacker. These produce the "125mm Gatling AutoCannon II — 800 dmg" and high-slot module
// lines.
json Killmail(std::int64_t id, std::int64_t ship, std::int64_t alliance, std::int64_t corporation,
              double value) {
  KillmailFixture k;
  k.killmail_id = id;
  // 30000142 is the system the suite inserts as Jita. WithoutLocations needs it to name the battle
  // from the killmail once the report has no locations.
  k.solar_system_id = 30000142;
  k.victim_ship_type_id = ship;
  k.victim_alliance_id = alliance;
  k.victim_corporation_id = corporation;
  k.items = {{27, 2873, 0, 1}, {5, 34, 100, 0}};
  k.attackers = {{90000001, 98000001, 99000001, 0, 587, 2873, 800, true}};
  json j = FakeEsi::KillmailJson(k);
  j["total_value"] = value;
  return j;
}

// A successful report in which teamsMetadata and teams are parallel arrays, one entry per side.
// Team keys are "<kind>_<id>" mapped to a pilot count. Its one killmail is lost by alliance
// 99000002, which sits on side 2, so full breakdowns fall under Side 2.
json Report() {
  json data = json::parse(R"({
    "teamsMetadata": [{"totalLosses": 1, "totalLossValue": 350000000, "participantCount": 12,
                       "topShipTypes": [{"shipTypeId": 587, "usageCount": 8},
                                        {"shipTypeId": 24698, "usageCount": 3}]},
                      {"totalLosses": 0, "totalLossValue": 0, "participantCount": 4,
                       "topShipTypes": []}],
    "teams": [{"alliance_99000001": 10, "corporation_98000001": 2}, {"alliance_99000002": 4}],
    "locations": [{"name": "Jita", "startTime": "2024-05-01T12:00:00Z",
                   "endTime": "2024-05-01T12:45:00Z", "totalLossValue": 350000000}]})");
  data["killmails"] = json::array({Killmail(120000001, 587, 99000002, 98000002, 350000000.0)});
  json report = json::object();
  report["success"] = true;
  report["data"] = data;
  return report;
}

// Registers every lookup the summary makes: one bulk names call for ship and entity names, one
// ticker request per alliance, and a type request then a group request for each top ship.
void AddESI(BattleRig& rig) {
  rig.esi.AddName(587, "Rifter", "inventory_type");
  rig.esi.AddName(24698, "Drake", "inventory_type");
  rig.esi.AddName(99000001, "Alpha Alliance", "alliance");
  rig.esi.AddName(99000002, "Bravo Alliance", "alliance");
  rig.esi.AddName(98000001, "A Corp", "corporation");
  rig.esi.AddAlliance(99000001, "ALPHA");
  rig.esi.AddAlliance(99000002, "BRAVO");
  rig.esi.AddType({.type_id = 587, .name = "Rifter", .group_id = 25});
  rig.esi.AddType({.type_id = 24698, .name = "Drake", .group_id = 419});
  rig.esi.AddGroup(25, "Frigate");  // group 419 is unknown: the Drake shows no group
}

// Side labels join bracketed alliance tickers and corporation names with " / ". Participants run
// from the largest count down. A top ship shows its group only when that group is known.
std::string Summary(const BattleRig& rig) {
  return "## Battle Report — Jita\n"
         "Time: 2024-05-01 12:00 – 2024-05-01 12:45 UTC | Total ISK destroyed: 350M\n"
         "Source: " +
         rig.endpoints().warbeacon + "/br/report/" + kUUID +
         "\n"
         "\n"
         "**Side 1 — [ALPHA] / A Corp** — 12 pilots, 1 ship(s) lost, 350M ISK lost\n"
         "  Participants: [ALPHA] (10), A Corp (2)\n"
         "  Top ships: Rifter ×8 [Frigate], Drake ×3\n"
         "\n"
         "**Side 2 — [BRAVO]** — 4 pilots, 0 ship(s) lost, 0M ISK lost\n"
         "  Participants: [BRAVO] (4)";
}

// Loads the weapon type and Jita into the suite's SDE once for all its tests.
class WarBeaconTest : public SDESuite {
 protected:
  static void SetUpTestSuite() {
    OpenSDE(R"sql(
      INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
        (2873, 55, '125mm Gatling AutoCannon II', 1);
      INSERT INTO mapSolarSystems (solarSystemID, solarSystemName, security, regionID)
        VALUES (30000142, 'Jita', 0.9, 10000002);
    )sql");
  }

  // Points AnalyzeBattle at the report URL with the suite's SDE and returns only the answer text.
  // Callers pass their own context to exercise cancellation.
  std::string Run(BattleRig& rig, const std::string& detail,
                  const platform::Context& ctx = platform::Context()) {
    return Answer(AnalyzeBattle(ctx, *rig.client, sde(),
                                rig.endpoints().warbeacon + "/br/report/" + kUUID, detail));
  }
};

// A summary reads the report once from /api/br/report/<uuid>. Its single names POST lists the ship
// type ids before the entity ids, each once.
TEST_F(WarBeaconTest, SummaryOfTheBattle) {
  BattleRig rig;
  AddESI(rig);
  rig.warbeacon.SetReport(kUUID, Report());
  EXPECT_EQ(Run(rig, "summary"), Summary(rig));
  ASSERT_EQ(rig.warbeacon.RequestCount(), 1u);
  const auto requests = rig.warbeacon.Requests();
  const auto& request = requests[0];
  EXPECT_EQ(request.target, "/api/br/report/" + kUUID);
  EXPECT_EQ(request.headers.Get("User-Agent"), kBattleUserAgent);
  EXPECT_EQ(request.headers.Get("Accept"), "application/json");
  for (const auto& r : rig.esi.Requests()) {
    if (r.path == "/latest/universe/names/") {
      EXPECT_EQ(r.body, "[587,24698,99000001,99000002,98000001]");
    }
  }
}

// The breakdown is built from the killmails embedded in the report. The fake ESI has no killmails
// registered, so none are fetched.
TEST_F(WarBeaconTest, FullAddsTheBreakdownOverEveryKillmail) {
  BattleRig rig;
  AddESI(rig);
  rig.warbeacon.SetReport(kUUID, Report());
  EXPECT_EQ(Run(rig, "full"), Summary(rig) +
                                  "\n\n\n### Damage by weapon type\n"
                                  "**Side 2** — top weapons used against it by damage dealt:\n"
                                  "  • 125mm Gatling AutoCannon II — 800 dmg across 1 kill(s)\n"
                                  "\n### Modules destroyed by slot\n"
                                  "**Side 2** — most destroyed modules:\n"
                                  "  High slots:\n"
                                  "    • 125mm Gatling AutoCannon II ×1");
}

// Every failure becomes a single text answer and no ESI request is made. Bodies that parse to the
// wrong shape read as "not found", just as unparseable JSON does: success false, null data, or a
// total_value given as a string. Error statuses and a stall are reported as API errors.
TEST_F(WarBeaconTest, FailuresAreAnsweredAsText) {
  const std::string not_found =
      "Battle report not found on WarBeacon (may have expired or never existed).";
  json refused = Report();
  refused["success"] = false;
  json no_data = Report();
  no_data["data"] = nullptr;
  json wrong_type = Report();
  wrong_type["data"]["killmails"][0]["total_value"] = "1e9";
  struct Case {
    const char* name;
    FakeReply reply;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"refused with data", FakeReply::Json(200, refused.dump()), not_found},
      {"data null", FakeReply::Json(200, no_data.dump()), not_found},
      {"a member of the wrong type", FakeReply::Json(200, wrong_type.dump()), not_found},
      {"not json", FakeReply::Json(200, "{\"success\": tr"), not_found},
      {"not found", FakeReply::Json(404, "{}"), "WarBeacon API error: HTTP 404"},
      {"server error", FakeReply::Json(500, "{}"), "WarBeacon API error: HTTP 500"},
      {"stall", FakeReply::Stalled(200), "WarBeacon API error: "},
  };
  for (const Case& c : cases) {
    // Only a stalled reply needs the short time-out; a loaded machine may be slow otherwise.
    BattleRig rig(c.reply.stall ? std::chrono::milliseconds(300) : std::chrono::seconds(30));
    rig.warbeacon.SetReportReply(kUUID, c.reply);
    std::string text = Run(rig, "full");
    // rfind at position 0 is a starts-with check. The stall's wording after the prefix comes from
    // the client's time-out and is left unpinned.
    EXPECT_EQ(text.rfind(c.want_prefix, 0), 0u) << c.name << ": " << text;
    EXPECT_EQ(rig.esi.RequestCount(), 0u) << c.name;
    // Frees any reply the fake still holds before the rig goes out of scope.
    rig.warbeacon.ReleaseHolds();
  }
  BattleRig rig;
  EXPECT_EQ(Answer(AnalyzeBattle(platform::Context(), *rig.client, nullptr,
                                 rig.endpoints().warbeacon + "/br/report/0F8FAD5B", "summary")),
            "Could not parse WarBeacon URL. Expected: " + rig.endpoints().warbeacon +
                "/br/report/{uuid}");
}

// Without locations, the title comes from the killmail's system through the SDE and both times
// print as "?". Total ISK is then the sum of the sides' totalLossValue: 350M + 1,000M = 1.35B.
TEST_F(WarBeaconTest, WithoutLocations) {
  BattleRig rig;
  json report = Report();
  report["data"].erase("locations");
  report["data"]["teamsMetadata"][1]["totalLossValue"] = 1000000000;
  rig.warbeacon.SetReport(kUUID, report);
  std::string text = Run(rig, "summary");
  EXPECT_TRUE(HasLine(text, "## Battle Report — Jita")) << text;
  EXPECT_TRUE(HasLine(text, "Time: ? – ? UTC | Total ISK destroyed: 1.35B")) << text;
}

// "2024-05-01T12:0" is too short to give a date and minute, so it prints "?". "2024-05-01T12:45",
// without seconds or zone, is long enough for "2024-05-01 12:45".
TEST_F(WarBeaconTest, ShortTimesPrintAQuestionMark) {
  BattleRig rig;
  json report = Report();
  report["data"]["locations"][0]["startTime"] = "2024-05-01T12:0";
  report["data"]["locations"][0]["endTime"] = "2024-05-01T12:45";
  rig.warbeacon.SetReport(kUUID, report);
  EXPECT_TRUE(
      HasLine(Run(rig, "summary"), "Time: ? – 2024-05-01 12:45 UTC | Total ISK destroyed: 350M"));
}

// A null team falls back to the label "Team 1". A side label shows only the three largest entries,
// 98100040 (140) first. The participants line keeps all 40 in descending count.
TEST_F(WarBeaconTest, SideLabelsAndParticipants) {
  BattleRig rig;
  json report = Report();
  json big = json::object();
  for (int i = 1; i <= 40; ++i) big["corporation_" + std::to_string(98100000 + i)] = 100 + i;
  report["data"]["teams"] = json::array({nullptr, big});
  rig.warbeacon.SetReport(kUUID, report);
  std::string text = Run(rig, "summary");
  // No names are known: a corporation prints as its id.
  EXPECT_TRUE(HasLine(text, "**Side 1 — Team 1** — 12 pilots, 1 ship(s) lost, 350M ISK lost"))
      << text;
  EXPECT_TRUE(HasLine(text,
                      "**Side 2 — 98100040 / 98100039 / 98100038** — 4 pilots, 0 ship(s) "
                      "lost, 0M ISK lost"))
      << text;
  std::string participants;
  for (const auto& line : Lines(text)) {
    if (line.rfind("  Participants: ", 0) == 0) participants = line;
  }
  // Forty opening brackets mean no participant was cut, unlike the three-entry label.
  EXPECT_EQ(std::count(participants.begin(), participants.end(), '('), 40) << participants;
  EXPECT_EQ(participants.find("  Participants: 98100040 (140), 98100039 (139)"), 0u);
}

// A killmail whose victim is in no team goes under "Unknown", yet the Fortizar's strategic line
// still appears. Its attacker alliance prints as a bare id because this test registers no names or
// tickers.
TEST_F(WarBeaconTest, KillmailSidesFollowTheTeamsInOrder) {
  BattleRig rig;
  json report = Report();
  // The victim's corporation is on side 1 and its alliance on side 2: side 1 wins.
  report["data"]["teams"] =
      json::parse(R"([{"corporation_98000002": 1}, {"alliance_99000002": 1}])");
  // A structure lost by nobody's side is still called out.
  report["data"]["killmails"].push_back(Killmail(120000002, 35833, 99000009, 98000009, 5e9));
  rig.warbeacon.SetReport(kUUID, report);
  std::string text = Run(rig, "full");
  EXPECT_TRUE(HasLine(text, "**Side 1** — top weapons used against it by damage dealt:")) << text;
  EXPECT_TRUE(HasLine(text, "**Unknown** — top weapons used against it by damage dealt:")) << text;
  EXPECT_TRUE(
      HasLine(text, "  ⚠️ **Fortizar destroyed** (5.00B ISK) — destroyed by 99000001"))
      << text;
}

// An empty killmail array adds no damage section, even in full mode.
TEST_F(WarBeaconTest, FullWithoutKillmailsAddsNoBreakdown) {
  BattleRig rig;
  json report = Report();
  report["data"]["killmails"] = json::array();
  rig.warbeacon.SetReport(kUUID, report);
  EXPECT_EQ(Run(rig, "full").find("### Damage"), std::string::npos);
}

// Two entries with one killmail id are merged, and the later one's 2e9 value is the one shown. Its
// damage counts once: 800 across 1 kill, not 1,600 across 2.
TEST_F(WarBeaconTest, AKillmailListedTwiceCountsOnce) {
  BattleRig rig;
  json report = Report();
  report["data"]["killmails"] = json::array(
      {Killmail(7, 35834, 99000002, 98000002, 1e9), Killmail(7, 35834, 99000002, 98000002, 2e9)});
  rig.warbeacon.SetReport(kUUID, report);
  std::string text = Run(rig, "full");
  EXPECT_EQ(text.find("Keepstar destroyed** (1.00B"), std::string::npos) << text;
  EXPECT_NE(text.find("Keepstar destroyed** (2.00B"), std::string::npos) << text;
  EXPECT_TRUE(HasLine(text, "  • 125mm Gatling AutoCannon II — 800 dmg across 1 kill(s)")) << text;
}

// Eight top ship types, each with its type request held. Types 1001 and 1002 have group 0, and the
// rest alternate between 501 ("Cruiser") and 500 (empty name). With no names registered, ships
// print as ids.
TEST_F(WarBeaconTest, ShipGroupsFourAtATimeAndOnlyKnownOnesShown) {
  BattleRig rig;
  json report = Report();
  json ships = json::array();
  for (int i = 1; i <= 8; ++i) {
    ships.push_back({{"shipTypeId", 1000 + i}, {"usageCount", 10 - i}});
    rig.esi.Hold("/universe/types/" + std::to_string(1000 + i) + "/");
    rig.esi.AddType({.type_id = 1000 + i, .name = "Ship", .group_id = i <= 2 ? 0 : 500 + (i % 2)});
  }
  report["data"]["teamsMetadata"][0]["topShipTypes"] = ships;
  report["data"]["teams"] = json::array();
  rig.esi.AddGroup(501, "Cruiser");
  rig.esi.AddGroup(500, "");
  rig.warbeacon.SetReport(kUUID, report);
  std::string text;
  // The call runs on its own thread because the held replies block it until the main thread
  // releases them.
  std::thread call([&] { text = Run(rig, "summary"); });
  // The names lookup (it fails: no names are known), then four type requests at once.
  ASSERT_TRUE(rig.esi.WaitForRequests(5));
  // Five requests and no more: the names call plus exactly four type requests in flight, with the
  // rest waiting for a slot.
  EXPECT_EQ(rig.esi.RequestCount(), 5u);
  // Nothing queues in the client's throttle, so the limit of four comes from the fan-out itself.
  EXPECT_EQ(rig.client->throttle().Waiting("esi"), 0u);
  rig.esi.ReleaseHolds();
  call.join();
  // Groups 0 are dropped, an empty group name prints no bracket; six ships at most.
  EXPECT_TRUE(HasLine(text,
                      "  Top ships: 1001 ×9, 1002 ×8, 1003 ×7 [Cruiser], 1004 ×6, "
                      "1005 ×5 [Cruiser], 1006 ×4"))
      << text;
  std::size_t group_requests = 0;
  for (const auto& r : rig.esi.Requests())
    group_requests += r.path.rfind("/latest/universe/groups/", 0) == 0;
  // Only groups 500 and 501 are requested, once each. Group 0 is never asked for, and a group
  // shared by several ships is asked once.
  EXPECT_EQ(group_requests, 2u);
}

// Cancelling while both type requests are held ends the call without their replies, and a summary
// still comes back. Ship names come from the names lookup, with no group brackets since no type
// reply arrived.
TEST_F(WarBeaconTest, CancellingMidLookupEndsPromptly) {
  BattleRig rig;
  AddESI(rig);
  rig.esi.Hold("/universe/types/587/");
  rig.esi.Hold("/universe/types/24698/");
  rig.warbeacon.SetReport(kUUID, Report());
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::string text;
  // The thread gets its own copy of the context, which cancel() still reaches.
  std::thread call([&, ctx = ctx] { text = Run(rig, "summary", ctx); });
  ASSERT_TRUE(rig.esi.WaitForRequests(5));  // names, two tickers, two types
  cancel();
  call.join();  // the held replies are never released: only the cancellation ends the call
  EXPECT_TRUE(HasLine(text, "  Top ships: Rifter ×8, Drake ×3")) << text;
  rig.esi.ReleaseHolds();
}

}  // namespace
}  // namespace veskar::tools
