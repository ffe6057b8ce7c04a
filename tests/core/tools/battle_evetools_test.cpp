// EVE Tools battle reports: sides from the composition's teams, the two passes over the
// raw killmails, the items fan-out of the full mode, and the report cache.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "core/tools/battle.h"
#include "core/tools/battle_cache_internal.h"
#include "core/tools/handlers.h"
#include "tests/core/tools/battle_rig.h"
#include "tests/core/tools/sde_suite.h"
#include "tests/core/tools/tool_test_text.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using testing::FakeReply;

// Lower-case form of the report ID. The upper-case test expects requests and cache hits to use
// this form whatever case the caller types.
const std::string kID = "65a1b2c3d4e5f60718293a4b";

// Team 1 is alliance 99000001 plus corp 98000003, and team 2 is alliance 99000002. There are three
// killmails: a Rifter worth 350M lost by team 2, a second killmail keyed by "killmail_id" with
// flat victim fields, and a Keepstar worth 90B lost by team 2 with no weapon data. The totalLost
// of 90350005000 appears as "90.35B".
json Composition() {
  return json::parse(R"({
    "teams": [["99000001", "corp:98000003"], ["99000002"]],
    "relateds": [{"system": {"name": "Jita", "region": "The Forge"},
      "kms": [
        {"id": 120000001, "totalValue": 350000000,
         "victim": {"ship": 587, "ally": 99000002, "corp": 98000002, "char": 90000010, "fctn": 0},
         "atts": [{"weap": 2873, "dmg": 800, "ship": 587, "ally": 99000001, "corp": 98000001,
                   "char": 90000001, "fctn": 0, "blow": true}],
         "solar_system_id": 30000142},
        {"killmail_id": 120000002, "totalValue": 5000, "vship": 670, "vally": 0, "vcorp": 98000003,
         "vchar": 90000011, "vfctn": 0,
         "attackers": [{"weap": 0, "dmg": 0, "ship": 587, "ally": 99000002, "corp": 98000002,
                        "char": 90000020, "blow": false}],
         "systemID": 30000142},
        {"id": 120000003, "totalValue": 90000000000,
         "victim": {"ship": 35834, "ally": 99000002, "corp": 98000002},
         "atts": [{"ally": 99000001, "char": 90000001}, {"ally": 99000001, "char": 90000002},
                  {"ally": 99000005, "char": 90000003}]}]}],
    "timings": [{"start": 1714564800, "end": 1714568400}],
    "totalLost": 90350005000})");
}

// Registers ESI names for both alliances, the corporation and both lost ship types, plus tickers
// for the two alliances. The summary shows [ALPHA] and [BRAVO] by ticker and Charlie Corp by name.
void AddNamesAndTickers(BattleRig& rig) {
  rig.esi.AddName(99000001, "Alpha Alliance", "alliance");
  rig.esi.AddName(99000002, "Bravo Alliance", "alliance");
  rig.esi.AddName(98000003, "Charlie Corp", "corporation");
  rig.esi.AddName(587, "Rifter", "inventory_type");
  rig.esi.AddName(35834, "Keepstar", "inventory_type");
  rig.esi.AddAlliance(99000001, "ALPHA");
  rig.esi.AddAlliance(99000002, "BRAVO");
}

// Built per rig because the Source line embeds the fake's endpoint. The one-hour Time line comes
// from the timings pair 1714564800 to 1714568400. The Keepstar is credited to [ALPHA], the
// alliance of two of its three attackers.
std::string Summary(const BattleRig& rig) {
  return "## Battle Report — Jita (The Forge)\n"
         "Time: 2024-05-01 12:00 – 2024-05-01 13:00 UTC | Total ISK destroyed: 90.35B\n"
         "Source: " +
         rig.endpoints().evetools + "/br/" + kID +
         "\n"
         "\n"
         "### Strategic objective(s) destroyed:\n"
         "  ⚠️ **Keepstar destroyed** (90.00B ISK) — destroyed by [ALPHA]\n"
         "  NOTE: The side that lost the structure lost the strategic objective of this battle, "
         "regardless of ship kill counts or ISK efficiency.\n"
         "\n"
         "**Side 1 — Team 1** — 3 pilots, 0 ship(s) lost, 0M ISK lost\n"
         "  Participants: [ALPHA] (2), Charlie Corp (1)\n"
         "\n"
         "**Side 2 — [BRAVO]** — 2 pilots, 2 ship(s) lost, 90.35B ISK lost\n"
         "  Participants: [BRAVO] (2)\n"
         "  Top losses: Rifter ×1, Keepstar ×1";
}

// Only Side 2 appears, because only killmail 120000001 contributes. Its autocannon dealt 800
// damage, and one entry of its item list gives the single high-slot autocannon.
const char* const kBreakdown =
    "\n\n\n### Damage by weapon type\n"
    "**Side 2** — top weapons used against it by damage dealt:\n"
    "  • 125mm Gatling AutoCannon II — 800 dmg across 1 kill(s)\n"
    "\n### Modules destroyed by slot\n"
    "**Side 2** — most destroyed modules:\n"
    "  High slots:\n"
    "    • 125mm Gatling AutoCannon II ×1";

// Static data for the autocannon, the Rifter and Jita, enough to name the weapon and resolve the
// system.
class EveToolsTest : public SDESuite {
 protected:
  static void SetUpTestSuite() {
    OpenSDE(R"sql(
      INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
        (2873, 55, '125mm Gatling AutoCannon II', 1), (587, 25, 'Rifter', 1);
      INSERT INTO mapSolarSystems (solarSystemID, solarSystemName, security, regionID)
        VALUES (30000142, 'Jita', 0.9, 10000002);
    )sql");
  }

  // Sends the report URL on the fake's endpoint and returns the answer text. The default Context
  // never cancels, so only the cancellation test passes its own.
  std::string Run(BattleRig& rig, const std::string& id, const std::string& detail,
                  const platform::Context& ctx = platform::Context()) {
    return Answer(
        AnalyzeBattle(ctx, *rig.client, sde(), rig.endpoints().evetools + "/br/" + id, detail));
  }
  // Totals traffic to both fakes, so a total that has not changed proves an answer came from the
  // cache.
  static std::size_t AllRequests(const BattleRig& rig) {
    return rig.evetools.RequestCount() + rig.esi.RequestCount();
  }
};

TEST_F(EveToolsTest, SummaryOfTheBattle) {
  BattleRig rig;
  AddNamesAndTickers(rig);
  rig.evetools.SetComposition(kID, Composition());
  EXPECT_EQ(Run(rig, kID, "summary"), Summary(rig));
  // Summary mode asks the site once, for the composition only; no killmail items are read.
  ASSERT_EQ(rig.evetools.RequestCount(), 1u);
  const auto requests = rig.evetools.Requests();
  const auto& request = requests[0];
  EXPECT_EQ(request.target, "/newapi/br/composition/" + kID);
  EXPECT_EQ(request.headers.Get("Accept"), "application/json");
  EXPECT_EQ(request.headers.Get("User-Agent"), kBattleUserAgent);
  // Names: alliances, then corporations, then lost ship types.
  for (const auto& r : rig.esi.Requests()) {
    if (r.path == "/latest/universe/names/") {
      EXPECT_EQ(r.body, "[99000001,99000002,98000003,587,35834]");
    }
  }
}

TEST_F(EveToolsTest, FullAddsTheBreakdownOfTheMostValuableKillmails) {
  BattleRig rig;
  AddNamesAndTickers(rig);
  rig.evetools.SetComposition(kID, Composition());
  // Of these three entries, only the first is expected in the breakdown: the second has type 0 and
  // the third has a non-numeric flag.
  rig.evetools.SetItems(120000001, json::parse(R"([{"flag":27,"type":2873,"drop":1,"dstr":0},
                                                   {"flag":27,"type":0,"drop":1,"dstr":0},
                                                   {"flag":"x","type":2873,"drop":1,"dstr":0}])"));
  // This failure yields the "1 of 2" note. The denominator is 2 because killmail 120000002 carries
  // no "id" and so is never fetched.
  rig.evetools.SetItemsReply(120000003, FakeReply::Json(500, "{}"));
  EXPECT_EQ(Run(rig, kID, "full"),
            Summary(rig) + kBreakdown +
                "\nNote: 1 of 2 killmails could not be fetched; totals cover the rest.");
  EXPECT_EQ(rig.evetools.RequestsTo("/newapi/killmail/120000001"), 1u);
  EXPECT_EQ(rig.evetools.RequestsTo("/newapi/killmail/120000003"), 1u);
  // Known only by "killmail_id": not among the killmails whose items are read.
  EXPECT_EQ(rig.evetools.RequestsTo("/newapi/killmail/120000002"), 0u);
}

// The upper-case ID still yields the expected Source line. The lower-case call afterwards sends no
// request, so both spellings share one cache entry.
TEST_F(EveToolsTest, UpperCaseIdIsRequestedShownAndCachedInLowerCase) {
  BattleRig rig;
  AddNamesAndTickers(rig);
  rig.evetools.SetComposition(kID, Composition());
  std::string upper = "65A1B2C3D4E5F60718293A4B";
  EXPECT_EQ(Run(rig, upper, "summary"), Summary(rig));
  std::size_t before = AllRequests(rig);
  EXPECT_EQ(Run(rig, kID, "summary"), Summary(rig));
  EXPECT_EQ(AllRequests(rig), before);
}

// Entries are keyed by report and mode, and the mode check is case-sensitive, so "FULL" and
// "whatever" both return the cached summary. The cache ends with two entries: the full one and the
// refetched summary.
TEST_F(EveToolsTest, CachedPerReportAndDetailForLessThanThirtyMinutes) {
  BattleRig rig;
  AddNamesAndTickers(rig);
  rig.evetools.SetComposition(kID, Composition());
  rig.evetools.SetItems(120000001, json::array());
  rig.evetools.SetItems(120000003, json::array());
  std::string summary = Run(rig, kID, "summary");
  std::size_t after_summary = AllRequests(rig);
  // Any detail but "full" is the summary, and shares its entry.
  EXPECT_EQ(Run(rig, kID, "FULL"), summary);
  EXPECT_EQ(Run(rig, kID, "whatever"), summary);
  EXPECT_EQ(AllRequests(rig), after_summary);
  std::string full = Run(rig, kID, "full");
  EXPECT_NE(full, summary);
  std::size_t after_full = AllRequests(rig);
  EXPECT_GT(after_full, after_summary);
  // At 29 minutes the full report is still served from the cache.
  rig.clock.Advance(std::chrono::minutes(29));
  EXPECT_EQ(Run(rig, kID, "full"), full);
  EXPECT_EQ(AllRequests(rig), after_full);
  // At exactly 30 minutes the summary entry has expired, so asking again sends new requests.
  rig.clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ(Run(rig, kID, "summary"), summary);
  EXPECT_GT(AllRequests(rig), after_full);
  EXPECT_EQ(rig.client->battle_caches().eve_tools_cache.size(), 2u);
}

// HTTP failures and stalls answer with "<host> API error: " followed by the status; a stall has no
// fixed suffix, so only the prefix is checked. A 200 reply that is an array, lacks "teams" or does
// not parse answers "not found". No case leaves a cache entry.
TEST_F(EveToolsTest, FailuresAreAnsweredAndNotCached) {
  enum Want { kApiError, kNotFound };
  struct Case {
    const char* name;
    FakeReply reply;
    Want want;
    std::string detail;  // after "<host> API error: "
  };
  const Case cases[] = {
      {"not found", FakeReply::Json(404, "{}"), kApiError, "HTTP 404"},
      {"server error", FakeReply::Json(500, "{}"), kApiError, "HTTP 500"},
      {"stall", FakeReply::Stalled(200), kApiError, ""},
      {"array", FakeReply::Json(200, "[]"), kNotFound, ""},
      {"no teams", FakeReply::Json(200, R"({"x":1})"), kNotFound, ""},
      {"not json", FakeReply::Json(200, "{\"teams\": ["), kNotFound, ""},
  };
  for (const Case& c : cases) {
    // Only a stalled reply needs the short time-out; a loaded machine may be slow otherwise.
    BattleRig rig(c.reply.stall ? std::chrono::milliseconds(300) : std::chrono::seconds(30));
    rig.evetools.SetCompositionReply(kID, c.reply);
    const ToolResult result = AnalyzeBattle(platform::Context(), *rig.client, sde(),
                                            rig.endpoints().evetools + "/br/" + kID, "full");
    EXPECT_FALSE(result.GotData()) << c.name;
    std::string text = Answer(result);
    if (c.want == kApiError) {
      EXPECT_EQ(text.rfind(rig.EveToolsHost() + " API error: " + c.detail, 0), 0u)
          << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, "Battle report not found on " + rig.EveToolsHost() +
                          " (may have expired or never existed).")
          << c.name;
    }
    EXPECT_EQ(rig.client->battle_caches().eve_tools_cache.size(), 0u) << c.name;
    // Frees any reply still held for this case before the rig goes out of scope at the end of the
    // iteration.
    rig.evetools.ReleaseHolds();
  }
}

// Teams given as bare numbers rather than strings yield no sides, and so no strategic-objective
// line either, while the header and Source line still print.
TEST_F(EveToolsTest, TeamsOfAnotherShapeGiveNoSides) {
  BattleRig rig;
  AddNamesAndTickers(rig);
  json composition = Composition();
  composition["teams"] = json::parse("[[99000001], [99000002]]");
  rig.evetools.SetComposition(kID, composition);
  std::string text = Run(rig, kID, "summary");
  EXPECT_EQ(text.find("**Side"), std::string::npos) << text;
  EXPECT_EQ(text.find("### Strategic"), std::string::npos) << text;
  EXPECT_TRUE(HasLine(text, "Source: " + rig.endpoints().evetools + "/br/" + kID)) << text;
}

// Victim alliance 3 is on neither team, so its loss counts for no side. The breakdown therefore
// files the damage under "Unknown". With no system and a start time of 0, the header reads
// "Unknown" and the start prints as "?". With no ESI names, attacker alliance 1 shows as
// "Alliance#1".
TEST_F(EveToolsTest, VictimOnNoTeamCountsNowhereAndIsUnknownInTheBreakdown) {
  BattleRig rig;
  json composition = json::parse(R"({
    "teams": [["1"], ["2"]],
    "relateds": [{"kms": [{"id": 5, "totalValue": 100000000,
                           "victim": {"ship": 587, "ally": 3, "corp": 4, "char": 10},
                           "atts": [{"weap": 2873, "dmg": 50, "ally": 1, "char": 11}]}]}],
    "timings": [{"start": 0, "end": 1714568400}], "totalLost": 100000000})");
  rig.evetools.SetComposition(kID, composition);
  rig.evetools.SetItems(5, json::array());
  std::string text = Run(rig, kID, "full");
  EXPECT_TRUE(HasLine(text, "## Battle Report — Unknown")) << text;
  EXPECT_TRUE(HasLine(text, "Time: ? – 2024-05-01 13:00 UTC | Total ISK destroyed: 100M")) << text;
  EXPECT_TRUE(HasLine(text, "**Side 1 — Team 1** — 1 pilots, 0 ship(s) lost, 0M ISK lost")) << text;
  EXPECT_TRUE(HasLine(text, "  Participants: Alliance#1 (1)")) << text;
  EXPECT_TRUE(HasLine(text, "**Side 2 — Team 2** — 0 pilots, 0 ship(s) lost, 0M ISK lost")) << text;
  EXPECT_TRUE(HasLine(text, "**Unknown** — top weapons used against it by damage dealt:")) << text;
}

// With the names lookup failing, IDs stand in as Alliance#, Corp# and Type#, and the Keepstar's
// destroyer is the bare alliance ID. Side 2 keeps [BRAVO] because its ticker is still served. The
// composition's "Unknown" system name falls back to the first killmail's system, resolved through
// static data.
TEST_F(EveToolsTest, WithoutNamesIdsStandIn) {
  BattleRig rig;
  rig.esi.AddAlliance(99000002, "BRAVO");
  rig.esi.SetStatus("/universe/names/", 500);
  json composition = Composition();
  composition["relateds"][0]["system"]["name"] = "Unknown";
  rig.evetools.SetComposition(kID, composition);
  std::string text = Run(rig, kID, "summary");
  // The system comes from the first killmail that names one.
  EXPECT_TRUE(HasLine(text, "## Battle Report — Jita (The Forge)")) << text;
  EXPECT_TRUE(HasLine(text, "  Participants: Alliance#99000001 (2), Corp#98000003 (1)")) << text;
  EXPECT_TRUE(HasLine(text, "  Top losses: Type#587 ×1, Type#35834 ×1")) << text;
  EXPECT_TRUE(
      HasLine(text, "  ⚠️ **Keepstar destroyed** (90.00B ISK) — destroyed by 99000001"))
      << text;
  EXPECT_TRUE(HasLine(text, "**Side 2 — [BRAVO]** — 2 pilots, 2 ship(s) lost, 90.35B ISK lost"))
      << text;
}

// Killmails 1..n worth 1000 ISK per id, lost by alliance 2 (team 2) to alliance 1.
json ManyKillmails(int n) {
  json kms = json::array();
  for (int i = 1; i <= n; ++i) {
    // Each killmail has a distinct attacker character and 1 damage, so the weapon total equals the
    // number of killmails whose items were read.
    json attacker = {{"weap", 2873}, {"dmg", 1}, {"ally", 1}, {"char", 100 + i}};
    json km = json::object();
    km["id"] = i;
    km["totalValue"] = i * 1000;
    km["victim"] = {{"ship", 587}, {"ally", 2}};
    km["atts"] = json::array({attacker});
    kms.push_back(km);
  }
  json related = json::object();
  related["kms"] = kms;
  json composition = json::object();
  // No ESI names are registered, so side 2 is titled by its raw ID "2". With no system and no
  // timings, only the sides and losses matter here.
  composition["teams"] = json::parse(R"([["1"], ["2"]])");
  composition["relateds"] = json::array({related});
  composition["totalLost"] = 0;
  return composition;
}

// The site sends attackers as "atts"; a killmail that names them "attackers" instead is
// read alike in both passes, the strategic-structure line included.
TEST_F(EveToolsTest, EitherAttackerShapeNamesTheStructuresDestroyer) {
  for (const char* shape : {"atts", "attackers"}) {
    BattleRig rig;
    AddNamesAndTickers(rig);
    json composition = Composition();
    json& keepstar = composition["relateds"][0]["kms"][2];
    // Clears both keys before writing the one under test, so each pass sees exactly one attacker
    // shape.
    json attackers = keepstar.contains("atts") ? keepstar["atts"] : keepstar["attackers"];
    keepstar.erase("atts");
    keepstar.erase("attackers");
    keepstar[shape] = attackers;
    rig.evetools.SetComposition(kID, composition);
    EXPECT_EQ(Run(rig, kID, "summary"), Summary(rig)) << shape;
  }
}

// Two losses at the largest ISK value a killmail can carry: the side's sum stops at the
// end of the range instead of wrapping to a negative figure.
TEST_F(EveToolsTest, ISKSumsSaturateInsteadOfOverflowing) {
  // Two losses of INT64_MAX each saturate at 9223372036854775807 ISK, which formats as
  // "9223372036.85B".
  BattleRig rig;
  json composition = ManyKillmails(2);
  for (json& km : composition["relateds"][0]["kms"]) {
    km["totalValue"] = std::numeric_limits<std::int64_t>::max();
  }
  rig.evetools.SetComposition(kID, composition);
  const std::string text = Run(rig, kID, "summary");
  EXPECT_TRUE(HasLine(text, "**Side 2 — 2** — 0 pilots, 2 ship(s) lost, 9223372036.85B ISK lost"))
      << text;
}

// Items of 8 of the 50 killmails cannot be fetched: the report says so after the
// breakdown and is kept only two minutes, so that a retry soon after gets them all.
TEST_F(EveToolsTest, APartialBreakdownIsNotedAndKeptBriefly) {
  BattleRig rig;
  rig.evetools.SetComposition(kID, ManyKillmails(50));
  for (int i = 1; i <= 50; ++i) {
    if (i % 6 != 0 || i > 48) rig.evetools.SetItems(i, json::array());  // 6, 12, ..., 48 fail
  }
  // Killmails 6, 12, ..., 48 have no items set, so their fetches fail and the breakdown covers 42
  // of the 50.
  const std::string partial = Run(rig, kID, "full");
  EXPECT_EQ(Lines(partial).back(),
            "Note: 8 of 50 killmails could not be fetched; totals cover the rest.");
  const std::size_t asked = AllRequests(rig);
  // After 119 seconds the partial report is still served from the cache.
  rig.clock.Advance(std::chrono::seconds(119));
  EXPECT_EQ(Run(rig, kID, "full"), partial);
  EXPECT_EQ(AllRequests(rig), asked);

  for (int i = 6; i <= 48; i += 6) rig.evetools.SetItems(i, json::array());
  // At 120 seconds the short term ends, so the refetch finds all 50 item lists and drops the note.
  rig.clock.Advance(std::chrono::seconds(1));
  const std::string whole = Run(rig, kID, "full");
  EXPECT_GT(AllRequests(rig), asked);
  EXPECT_EQ(whole.find("could not be fetched"), std::string::npos) << whole;
  // The whole report is kept for the full term.
  const std::size_t after_whole = AllRequests(rig);
  rig.clock.Advance(std::chrono::minutes(29));
  EXPECT_EQ(Run(rig, kID, "full"), whole);
  EXPECT_EQ(AllRequests(rig), after_whole);
}

// Killmail i is worth i × 1000 ISK, so the 80 most valuable are 21 to 100. That gives 1
// composition request plus 80 item requests, 81 in all, and 80 damage across 80 kills.
TEST_F(EveToolsTest, FullModeReadsTheEightyMostValuable) {
  BattleRig rig;
  rig.evetools.SetComposition(kID, ManyKillmails(100));
  for (int i = 1; i <= 100; ++i) rig.evetools.SetItems(i, json::array());
  std::string text = Run(rig, kID, "full");
  EXPECT_EQ(rig.evetools.RequestCount(), 81u);
  EXPECT_EQ(rig.evetools.RequestsTo("/newapi/killmail/20"), 0u);
  EXPECT_EQ(rig.evetools.RequestsTo("/newapi/killmail/21"), 1u);
  EXPECT_EQ(rig.evetools.RequestsTo("/newapi/killmail/100"), 1u);
  EXPECT_TRUE(HasLine(text, "  • 125mm Gatling AutoCannon II — 80 dmg across 80 kill(s)")) << text;
}

// With item replies held, only two of the six item requests start, and the throttle has no
// waiters, so the cap of two does not come from callers queued on the throttle. Once released, all
// six are fetched (7 requests in total) and one entry is cached.
TEST_F(EveToolsTest, ItemsAreFetchedTwoAtATime) {
  BattleRig rig;
  rig.evetools.SetComposition(kID, ManyKillmails(6));
  for (int i = 1; i <= 6; ++i) rig.evetools.SetItems(i, json::array());
  rig.evetools.Hold("/newapi/killmail/");
  std::string text;
  std::thread call([&] { text = Run(rig, kID, "full"); });
  ASSERT_TRUE(rig.evetools.WaitForRequests(3));  // the composition and two item requests
  EXPECT_EQ(rig.evetools.RequestCount(), 3u);
  EXPECT_EQ(rig.client->throttle().Waiting("evetools"), 0u);
  rig.evetools.ReleaseHolds();
  call.join();
  EXPECT_EQ(rig.evetools.RequestCount(), 7u);
  EXPECT_EQ(rig.client->battle_caches().eve_tools_cache.size(), 1u);
}

// Cancelling while item replies are held still yields an answer with the breakdown heading, but no
// cache entry.
TEST_F(EveToolsTest, CancellingMidFetchEndsPromptlyAndCachesNothing) {
  BattleRig rig;
  rig.evetools.SetComposition(kID, ManyKillmails(6));
  rig.evetools.Hold("/newapi/killmail/");
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::string text;
  std::thread call([&, ctx = ctx] { text = Run(rig, kID, "full", ctx); });
  ASSERT_TRUE(rig.evetools.WaitForRequests(3));
  cancel();
  call.join();  // the held replies are never released: only the cancellation ends the call
  EXPECT_TRUE(HasLine(text, "### Damage by weapon type")) << text;
  EXPECT_EQ(rig.client->battle_caches().eve_tools_cache.size(), 0u);
  rig.evetools.ReleaseHolds();
}

// No items are set, so all three fetches fail. The answer still carries the breakdown heading, but
// nothing is cached, so a later call retries.
TEST_F(EveToolsTest, NoItemsAtAllIsAnsweredButNotCached) {
  BattleRig rig;
  rig.evetools.SetComposition(kID, ManyKillmails(3));
  std::string text = Run(rig, kID, "full");  // every item request answers 404
  EXPECT_TRUE(HasLine(text, "### Modules destroyed by slot")) << text;
  EXPECT_EQ(rig.client->battle_caches().eve_tools_cache.size(), 0u);
}

// Killmail 2 is listed again in a second related block but counts once: two losses for side 2, one
// fetch of its items, and 2 damage across 2 kills.
TEST_F(EveToolsTest, AKillmailListedTwiceCountsOnce) {
  BattleRig rig;
  json composition = ManyKillmails(2);
  json again = json::object();
  again["kms"] = json::array({composition["relateds"][0]["kms"][1]});
  composition["relateds"].push_back(again);
  rig.evetools.SetComposition(kID, composition);
  rig.evetools.SetItems(1, json::array());
  rig.evetools.SetItems(2, json::array());
  std::string text = Run(rig, kID, "full");
  EXPECT_TRUE(HasLine(text, "**Side 2 — 2** — 0 pilots, 2 ship(s) lost, 0M ISK lost")) << text;
  EXPECT_EQ(rig.evetools.RequestsTo("/newapi/killmail/2"), 1u);
  EXPECT_TRUE(HasLine(text, "  • 125mm Gatling AutoCannon II — 2 dmg across 2 kill(s)")) << text;
}

}  // namespace
}  // namespace veskar::tools
