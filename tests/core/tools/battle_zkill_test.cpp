// Killboard related-kills reports: the two-team summary, the escalation to the detailed
// breakdown, the killmail fetch from ESI with its four slots, and the battle cache.

#include <gtest/gtest.h>

#include <thread>

#include "core/tools/battle.h"
#include "core/tools/battle_cache_internal.h"
#include "core/tools/handlers.h"
#include "tests/core/tools/battle_rig.h"
#include "tests/core/tools/sde_suite.h"
#include "tests/core/tools/tool_test_text.h"
#include "tests/core/tools/waits.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using testing::FakeReply;
using testing::FakeZKillboard;
using testing::KillmailFixture;

const std::string kHash1 = "0123456789abcdef0123456789abcdef01234567";

// Pads n's digits on the left with 'a' to 40 characters: Hash(2) is 39 'a's then "2". This gives
// distinct hashes the length of kHash1 that pass the target check, as the rotated one in
// MissingKillmailsAndBadHashes shows by reaching ESI.
std::string Hash(int n) {
  std::string h = std::to_string(n);
  return std::string(40 - h.size(), 'a') + h;
}

// A victim entry of the related-kills list. Its killmail_id and zkb.hash form the target that full
// mode fetches from ESI, and aticker gives the side its bracketed label.
json Victim(std::int64_t character, const char* ship, const char* ticker, std::int64_t kid,
            const std::string& hash) {
  return {{"characterID", character}, {"shipName", ship},       {"shipTypeID", 587},
          {"isVictim", true},         {"aticker", ticker},      {"corporationName", "A Corp"},
          {"killmail_id", kid},       {"zkb", {{"hash", hash}}}};
}

// A non-victim entry: it counts as a participant but is never fetched.
json Pilot(std::int64_t character, const char* ship, const char* ticker) {
  return {{"characterID", character}, {"shipName", ship}, {"aticker", ticker}, {"isVictim", false}};
}

// One side of the page. totalShips prints as ships lost and sums into the kill total, and a
// non-zero pilotCount replaces the list's count. total_price is the side's ISK lost, and groupIDs
// feed the per-group lines.
json Team(json list, double ships, std::int64_t pilots, double price,
          json groups = json::object()) {
  // A braced list of one entry may arrive as the entry itself.
  if (!list.is_array()) list = json::array({list});
  return {{"list", std::move(list)},
          {"totals",
           {{"totalShips", ships},
            {"pilotCount", pilots},
            {"total_price", price},
            {"groupIDs", std::move(groups)}}}};
}

// The title ignores systemName, which is "Unknown" here. The expected reports say Jita, which the
// system id in the URL gives through the SDE. regionName is shown in parentheses, and exHours is
// the window.
json Related(json team_a, json team_b) {
  return {{"systemName", "Unknown"},
          {"regionName", "The Forge"},
          {"time", "2024-05-01 12:00"},
          {"exHours", 1},
          {"summary", {{"teamA", std::move(team_a)}, {"teamB", std::move(team_b)}}}};
}

// The notes' example battle: one Rifter lost by ALPHA, a Guristas NPC on its side.
json ExampleBattle(double price = 350000000.0) {
  // price sets team A's ISK and so the battle's total for the escalation cases. The Capsule group
  // is fielded yet left out of the report, and team B's pilotCount of 5 outweighs its one entry.
  return Related(
      Team({Victim(90000001, "Rifter", "ALPHA", 120000001, kHash1),
            {{"characterID", 3500000},
             {"shipName", "Guristas Pithi"},
             {"corporationName", "Guristas Pirates"},
             {"isVictim", false}}},
           1, 0, price,
           {{"25", {{"groupName", "Frigate"}, {"count", 1}, {"fielded", {{"90000001", 1}}}}},
            {"29", {{"groupName", "Capsule"}, {"count", 1}, {"fielded", {{"90000001", 1}}}}}}),
      Team({Pilot(90000002, "Rifter", "BRAVO")}, 0, 5, 0));
}

// The ESI side of the example: its id and hash match kHash1's list entry. Its single attacker and
// high-slot item produce kExampleBreakdown.
KillmailFixture ExampleKillmail(std::int64_t id = 120000001, const std::string& hash = kHash1) {
  KillmailFixture k;
  k.killmail_id = id;
  k.hash = hash;
  k.solar_system_id = 30000142;
  k.victim_ship_type_id = 587;
  k.victim_alliance_id = 99000002;
  k.items = {{27, 2873, 0, 1}, {5, 34, 100, 0}};
  k.attackers = {{90000001, 98000001, 99000001, 0, 587, 2873, 800, true}};
  return k;
}

// "2 pilots (incl. 1 NPC)" counts list entries because pilotCount is 0, but Participants lists
// only ticker holders, so the NPC adds nothing there. Kills and ISK destroyed add up both sides'
// totalShips and total_price.
const char* const kExampleSummary =
    "## Battle Report — Jita (The Forge)\n"
    "**Time:** 2024-05-01 12:00 UTC  |  **Window:** 1h\n"
    "**Total:** 1 kills  |  **ISK destroyed:** 350M ISK\n"
    "\n"
    "**[ALPHA]** — 2 pilots (incl. 1 NPC), 1 ship(s) lost, 350M ISK lost\n"
    "  Participants: [ALPHA] (1)\n"
    "  NPC ships present: Guristas Pithi ×1 (AI-controlled — exclude from tactical analysis)\n"
    "  • Frigate: 1 fielded, 1 killed\n"
    "  Losses: Rifter ×1\n"
    "\n"
    "**[BRAVO]** — 5 pilots, 0 ship(s) lost, 0M ISK lost\n"
    "  Participants: [BRAVO] (1)";

// Killboard sides are named Side A and Side B. Only Side A appears because the one killmail comes
// from team A's list.
const char* const kExampleBreakdown =
    "\n\n### Damage by weapon type\n"
    "**Side A** — top weapons used against it by damage dealt:\n"
    "  • 125mm Gatling AutoCannon II — 800 dmg across 1 kill(s)\n"
    "\n### Modules destroyed by slot\n"
    "**Side A** — most destroyed modules:\n"
    "  High slots:\n"
    "    • 125mm Gatling AutoCannon II ×1";

// Stands in for the breakdown whenever full mode ends with no killmail fetched.
const char* const kNoKillmailsNote =
    "_(Detail mode: no killmails could be fetched from ESI — the battle may be too old or the "
    "hashes have rotated.)_";

class ZKillTest : public SDESuite {
 protected:
  static void SetUpTestSuite() {
    OpenSDE(R"sql(
      INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
        (2873, 55, '125mm Gatling AutoCannon II', 1), (587, 25, 'Rifter', 1);
      INSERT INTO mapSolarSystems (solarSystemID, solarSystemName, security, regionID)
        VALUES (30000142, 'Jita', 0.9, 10000002);
    )sql");
  }

  // Runs the killboard URL built from path with the suite's SDE and returns only the answer text.
  std::string Run(BattleRig& rig, const std::string& path, const std::string& detail,
                  const platform::Context& ctx = platform::Context()) {
    return Answer(AnalyzeBattle(ctx, *rig.client, sde(), rig.endpoints().zkill + path, detail));
  }
  // Counts only ESI killmail fetches and ignores every other ESI path.
  std::size_t KillmailRequests(const BattleRig& rig) {
    std::size_t n = 0;
    for (const auto& r : rig.esi.Requests()) n += r.path.rfind("/latest/killmails/", 0) == 0;
    return n;
  }
};

// A summary reads the related page once, asking for gzip and JSON, and makes no ESI call. Labels
// and tickers come from the page itself.
TEST_F(ZKillTest, SummaryOfTheBattle) {
  BattleRig rig;
  rig.zkill.SetRelated("30000142", "202405011200", ExampleBattle());
  EXPECT_EQ(Run(rig, "/related/30000142/202405011200/", "summary"), kExampleSummary);
  ASSERT_EQ(rig.zkill.Requests().size(), 1u);
  const auto requests = rig.zkill.Requests();
  const auto& request = requests[0];
  EXPECT_EQ(request.target, "/api/related/30000142/202405011200/");
  EXPECT_EQ(request.headers.Get("User-Agent"), kBattleUserAgent);
  EXPECT_EQ(request.headers.Get("Accept-Encoding"), "gzip");
  EXPECT_EQ(request.headers.Get("Accept"), "application/json");
  EXPECT_EQ(rig.esi.RequestCount(), 0u);
}

// requests[0] is the killmail fetch, so full mode asks ESI for nothing before it. Its path carries
// the list entry's id and hash.
TEST_F(ZKillTest, FullAddsTheBreakdownOfTheFetchedKillmails) {
  BattleRig rig;
  rig.zkill.SetRelated("30000142", "202405011200", ExampleBattle());
  rig.esi.AddKillmail(ExampleKillmail());
  EXPECT_EQ(Run(rig, "/related/30000142/202405011200/", "full"),
            std::string(kExampleSummary) + kExampleBreakdown);
  // The related-kills page is read once for the report and once for the killmail list.
  EXPECT_EQ(rig.zkill.RequestsTo(FakeZKillboard::RelatedPath("30000142", "202405011200")), 2u);
  ASSERT_EQ(KillmailRequests(rig), 1u);
  const auto requests = rig.esi.Requests();
  const auto& request = requests[0];
  EXPECT_EQ(request.target, "/latest/killmails/120000001/" + kHash1 + "/?datasource=tranquility");
  EXPECT_EQ(request.headers.Get("User-Agent"), kBattleUserAgent);
}

// The body is decoded whether it arrives gzip-labelled, gzip-labelled with the header name in
// capitals, or plain.
TEST_F(ZKillTest, ReadsEveryEncodingTheSiteSends) {
  for (auto encoding :
       {FakeZKillboard::Encoding::kGzip, FakeZKillboard::Encoding::kGzipHeaderInCapitals,
        FakeZKillboard::Encoding::kPlain}) {
    BattleRig rig;
    rig.zkill.SetRelated("30000142", "1", ExampleBattle(), encoding);
    EXPECT_EQ(Run(rig, "/related/30000142/1/", "summary"), kExampleSummary);
  }
}

// Every failure is one line of text, and no ESI request is made. Transport and gzip failures carry
// the "zKillboard API error:" prefix. A body that decodes but is an array, an empty object or not
// JSON is an "Unexpected response", though SummaryOfTheWrongShapeStillReports shows an object
// holding a null summary is accepted.
TEST_F(ZKillTest, FailuresAreAnsweredAsText) {
  const std::string path = FakeZKillboard::RelatedPath("30000142", "1");
  FakeReply bad_gzip = FakeReply::Json(200, "this is not gzip");
  bad_gzip.WithHeader("Content-Encoding", "gzip");
  // A real gzip stream cut to its first 40 bytes, unlike bad_gzip, which is not gzip at all. Both
  // get the same prefix.
  FakeReply cut_gzip =
      FakeReply::Json(200, testing::GzipCompress(ExampleBattle().dump()).substr(0, 40));
  cut_gzip.WithHeader("Content-Encoding", "gzip");
  struct Case {
    const char* name;
    FakeReply reply;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"server error", FakeReply::Json(500, "{}"), "zKillboard API error: HTTP 500"},
      {"not found", FakeReply::Json(404, "{}"), "zKillboard API error: HTTP 404"},
      {"bad gzip", bad_gzip, "zKillboard API error: zkill gzip: "},
      {"cut-off gzip", cut_gzip, "zKillboard API error: zkill gzip: "},
      {"stall", FakeReply::Stalled(200), "zKillboard API error: "},
      {"array", FakeReply::Gzip(200, "[]"), "Unexpected response from zKillboard API."},
      {"no summary", FakeReply::Gzip(200, "{}"), "Unexpected response from zKillboard API."},
      {"not json", FakeReply::Gzip(200, "<html>"), "Unexpected response from zKillboard API."},
  };
  for (const Case& c : cases) {
    // Only a stalled reply needs the short time-out; a loaded machine may be slow otherwise.
    BattleRig rig(c.reply.stall ? std::chrono::milliseconds(300) : std::chrono::seconds(30));
    rig.zkill.SetRelatedReply("30000142", "1", c.reply);
    std::string text = Run(rig, "/related/30000142/1/", "full");
    EXPECT_EQ(text.rfind(c.want_prefix, 0), 0u) << c.name << ": " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(rig.esi.RequestCount(), 0u) << c.name;
    rig.zkill.ReleaseHolds();
  }
}

// Members of the wrong type fall back to defaults instead of failing. The title still comes from
// the SDE, the time is empty, the window is 1h, and both sides print as an empty "Team" with
// zeros.
TEST_F(ZKillTest, SummaryOfTheWrongShapeStillReports) {
  BattleRig rig;
  rig.zkill.SetRelated("30000142", "1", {{"summary", nullptr}, {"systemName", 7}});
  EXPECT_EQ(Run(rig, "/related/30000142/1/", "summary"),
            "## Battle Report — Jita\n**Time:**  UTC  |  **Window:** 1h\n"
            "**Total:** 0 kills  |  **ISK destroyed:** 0M ISK\n\n"
            "**Team** — 0 pilots, 0 ship(s) lost, 0M ISK lost\n\n"
            "**Team** — 0 pilots, 0 ship(s) lost, 0M ISK lost");
}

// A /br/ URL is recognised but has no endpoint to read, so the answer points to the host's related
// form. A /kill/ URL is a parse error, and neither sends a request.
TEST_F(ZKillTest, URLsWithoutAnAPIAreExplainedWithoutARequest) {
  BattleRig rig;
  const std::string site = rig.endpoints().zkill;
  EXPECT_EQ(Run(rig, "/br/123/", "summary"),
            "Battle report /br/123/ has no public API endpoint. Please use the /related/ URL "
            "instead: open the battle on " +
                rig.ZKillHost() +
                ", then copy the URL from your browser — it should contain '/related/'.");
  EXPECT_EQ(Run(rig, "/kill/120000001/", "summary"),
            "Could not parse battle URL. Expected: " + site +
                "/related/{systemID}/{timestamp}/ or " + site + "/br/{id}/");
  EXPECT_EQ(rig.zkill.RequestCount(), 0u);
}

// Each case puts team_a against an empty team B and checks fragments that must, or must not,
// appear in the summary.
TEST_F(ZKillTest, TeamLines) {
  struct Case {
    const char* name;
    json team_a;
    std::vector<std::string> want;  // lines that must be there
    std::vector<std::string> absent;
  };
  // NPCs are found by character id (3500000 even in a player corporation) or by corporation
  // CONCORD or alliance EDENCOM after trimming, and tied NPC ships list in name order. Groups
  // named capsule in any case, Structure, or with nothing fielded are dropped. The label takes the
  // most common ticker, victims included, with the corporation ticker standing in when the
  // alliance one is missing. Losses keep the four most frequent.
  const Case cases[] = {
      {"npc by id range in a player corporation and by trimmed corporation",
       Team({{{"characterID", 3500000},
              {"shipName", "Drone"},
              {"corporationName", "Player Corp"},
              {"aticker", "PLAY"}},
             {{"characterID", 91}, {"shipName", "Police"}, {"corporationName", " CONCORD "}},
             {{"characterID", 92}, {"shipName", "Cruiser"}, {"allianceName", "EDENCOM "}},
             Pilot(93, "Rifter", "ALPHA")},
            0, 0, 0),
       {"**[ALPHA]** — 4 pilots (incl. 3 NPC), 0 ship(s) lost, 0M ISK lost",
        "  Participants: [ALPHA] (1)",
        "  NPC ships present: Cruiser ×1, Drone ×1, Police ×1 (AI-controlled — exclude from "
        "tactical analysis)"},
       {}},
      {"pilot count given",
       Team({Pilot(1, "Rifter", "A")}, 0, 7, 0),
       {"**[A]** — 7 pilots, 0 ship(s) lost, 0M ISK lost"},
       {}},
      {"groups: capsule, structure and unfielded are left out; most fielded first",
       Team({Pilot(1, "Rifter", "A")}, 2, 0, 0,
            {{"1", {{"groupName", "capsule"}, {"count", 1}, {"fielded", {{"1", 1}}}}},
             {"2", {{"groupName", "Structure"}, {"count", 1}, {"fielded", {{"1", 1}}}}},
             {"3", {{"groupName", "Destroyer"}, {"count", 0}, {"fielded", json::object()}}},
             {"4", {{"groupName", "Frigate"}, {"count", 1}, {"fielded", {{"1", 1}}}}},
             {"5", {{"groupName", "Cruiser"}, {"count", 2}, {"fielded", {{"1", 1}, {"2", 1}}}}}}),
       {"  • Cruiser: 2 fielded, 2 killed\n  • Frigate: 1 fielded, 1 killed"},
       {"apsule", "Structure", "Destroyer"}},
      {"label counts victims too; a corporation ticker stands in for a missing alliance one",
       Team({Victim(1, "Rifter", "", 0, ""),
             Victim(2, "Rifter", "", 0, ""),
             {{"characterID", 3}, {"shipName", "Slasher"}, {"cticker", "CORP"}},
             {{"characterID", 4}, {"shipName", "Slasher"}, {"cticker", "CORP"}},
             Pilot(5, "Slasher", "ZED")},
            2, 0, 0),
       {"**[CORP]** — 5 pilots, 2 ship(s) lost, 0M ISK lost",
        "  Participants: [CORP] (2), [ZED] (1)", "  Losses: Rifter ×2"},
       {}},
      {"no ticker at all",
       Team({Victim(1, "Rifter", "", 0, "")}, 1, 0, 0),
       {"**Team** — 1 pilots, 1 ship(s) lost, 0M ISK lost"},
       {"Participants"}},
      {"losses: the four most frequent",
       Team({Victim(1, "A", "T", 0, ""), Victim(2, "B", "T", 0, ""), Victim(3, "B", "T", 0, ""),
             Victim(4, "C", "T", 0, ""), Victim(5, "D", "T", 0, ""), Victim(6, "E", "T", 0, "")},
            6, 0, 0),
       {"  Losses: B ×2, A ×1, C ×1, D ×1"},
       {}},
  };
  for (const Case& c : cases) {
    BattleRig rig;
    rig.zkill.SetRelated("30000142", "1", Related(c.team_a, Team(json::array(), 0, 0, 0)));
    std::string text = Run(rig, "/related/30000142/1/", "summary");
    // find is used instead of HasLine because the groups case expects two lines joined by a
    // newline.
    for (const auto& want : c.want)
      EXPECT_NE(text.find(want), std::string::npos) << c.name << "\n" << text;
    for (const auto& absent : c.absent) EXPECT_EQ(text.find(absent), std::string::npos) << c.name;
  }
}

TEST_F(ZKillTest, WindowDefaultsToOneHour) {
  BattleRig rig;
  json reply = ExampleBattle();
  reply.erase("exHours");
  rig.zkill.SetRelated("30000142", "1", reply);
  EXPECT_TRUE(HasLine(Run(rig, "/related/30000142/1/", "summary"),
                      "**Time:** 2024-05-01 12:00 UTC  |  **Window:** 1h"));
}

// Only detail "summary" escalates, and only when both sides' prices sum to 50B or more; 49.9B does
// not. "full" gives the breakdown without the note. "FULL" and "" match neither word, so they give
// the summary alone and fetch no killmails, even at 60B.
TEST_F(ZKillTest, EscalatesOnlyASummaryOfFiftyBillionAndMore) {
  const std::string note =
      "_(detail='summary' auto-escalated to 'full' — battle ≥50B ISK destroyed; per-killmail "
      "breakdown attached below)_";
  struct Case {
    const char* detail;
    double price;
    bool escalated;
    bool breakdown;
  };
  const Case cases[] = {
      {"summary", 49.9e9, false, false}, {"summary", 50e9, true, true}, {"full", 60e9, false, true},
      {"FULL", 60e9, false, false},      {"", 60e9, false, false},
  };
  for (const Case& c : cases) {
    BattleRig rig;
    rig.zkill.SetRelated("30000142", "1", ExampleBattle(c.price));
    rig.esi.AddKillmail(ExampleKillmail());
    std::string text = Run(rig, "/related/30000142/1/", c.detail);
    EXPECT_EQ(HasLine(text, note), c.escalated) << c.detail << " " << c.price;
    EXPECT_EQ(HasLine(text, "### Damage by weapon type"), c.breakdown)
        << c.detail << " " << c.price;
    EXPECT_EQ(KillmailRequests(rig), c.breakdown ? 1u : 0u);
    if (c.escalated) {
      // When escalated, the note sits between the summary and the breakdown, with a blank line on
      // each side.
      EXPECT_NE(text.find("  Participants: [BRAVO] (1)\n\n" + note + "\n\n###"), std::string::npos);
    }
  }
}

// Fetched killmails are cached per battle for 30 minutes, inclusive. A run at exactly 30 minutes
// reuses them, and one second later they are fetched again.
TEST_F(ZKillTest, KillmailsAreCachedForThirtyMinutes) {
  BattleRig rig;
  rig.zkill.SetRelated("30000142", "1", ExampleBattle());
  rig.esi.AddKillmail(ExampleKillmail());
  std::string first = Run(rig, "/related/30000142/1/", "full");
  rig.clock.Advance(std::chrono::minutes(30));
  EXPECT_EQ(Run(rig, "/related/30000142/1/", "full"), first);
  EXPECT_EQ(KillmailRequests(rig), 1u);
  // The summary itself is read on every call; the cached list spares the second read.
  EXPECT_EQ(rig.zkill.RequestCount(), 3u);
  rig.clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Run(rig, "/related/30000142/1/", "full"), first);
  EXPECT_EQ(KillmailRequests(rig), 2u);
}

// A killmail on both lists is fetched once and credited to the later side, B, so Side A gets no
// breakdown.
TEST_F(ZKillTest, AKillmailListedTwiceIsFetchedAndCountedOnceOnItsLastSide) {
  BattleRig rig;
  rig.zkill.SetRelated("30000142", "1",
                       Related(Team({Victim(1, "Rifter", "ALPHA", 120000001, kHash1)}, 1, 0, 0),
                               Team({Victim(1, "Rifter", "BRAVO", 120000001, kHash1)}, 1, 0, 0)));
  rig.esi.AddKillmail(ExampleKillmail());
  std::string text = Run(rig, "/related/30000142/1/", "full");
  EXPECT_EQ(KillmailRequests(rig), 1u);
  EXPECT_TRUE(HasLine(text, "**Side B** — top weapons used against it by damage dealt:")) << text;
  EXPECT_TRUE(HasLine(text, "  • 125mm Gatling AutoCannon II — 800 dmg across 1 kill(s)")) << text;
  EXPECT_FALSE(HasLine(text, "**Side A** — most destroyed modules:"));
}

// Targets are checked before fetching: id 0, an empty hash and a hash holding path characters
// never reach ESI. The rotated hash reaches ESI and fails, so only the registered killmail enters
// the breakdown.
TEST_F(ZKillTest, MissingKillmailsAndBadHashes) {
  BattleRig rig;
  rig.zkill.SetRelated(
      "30000142", "1",
      Related(Team({Victim(1, "Rifter", "A", 120000001, kHash1),
                    Victim(2, "Rifter", "A", 120000002, Hash(2)),  // rotated: ESI says 422
                    Victim(3, "Rifter", "A", 120000003, "../../characters/1"),
                    Victim(4, "Rifter", "A", 0, Hash(4)), Victim(5, "Rifter", "A", 120000005, "")},
                   5, 0, 0),
              Team(json::array(), 0, 0, 0)));
  rig.esi.AddKillmail(ExampleKillmail());
  std::string text = Run(rig, "/related/30000142/1/", "full");
  EXPECT_TRUE(HasLine(text, "  • 125mm Gatling AutoCannon II — 800 dmg across 1 kill(s)")) << text;
  // Only well-formed targets reach ESI: the good one and the rotated one.
  EXPECT_EQ(KillmailRequests(rig), 2u);
}

// When every fetch fails, by 404, 422, 500 or a malformed body, the note replaces the breakdown
// and nothing is cached. Once the fake recovers, the next call fetches again and succeeds, giving
// two killmail requests in all.
TEST_F(ZKillTest, NothingFetchedIsNotedAndNotCached) {
  for (int status : {404, 422, 500}) {
    BattleRig rig;
    rig.zkill.SetRelated("30000142", "1", ExampleBattle());
    rig.esi.AddKillmail(ExampleKillmail());
    // "*" applies the status to every ESI path until ClearSwitches.
    rig.esi.SetStatus("*", status);
    std::string text = Run(rig, "/related/30000142/1/", "full");
    EXPECT_EQ(text, std::string(kExampleSummary) + "\n\n" + kNoKillmailsNote);
    rig.esi.ClearSwitches();
    EXPECT_EQ(Run(rig, "/related/30000142/1/", "full"),
              std::string(kExampleSummary) + kExampleBreakdown);
    EXPECT_EQ(KillmailRequests(rig), 2u);
  }
  BattleRig rig;
  rig.zkill.SetRelated("30000142", "1", ExampleBattle());
  rig.esi.AddKillmail(ExampleKillmail());
  rig.esi.SetMalformed("*");
  EXPECT_EQ(Run(rig, "/related/30000142/1/", "full"),
            std::string(kExampleSummary) + "\n\n" + kNoKillmailsNote);
  EXPECT_EQ(rig.client->battle_caches().zkill_km_cache.size(), 0u);
}

// A list with no victim has nothing to fetch. The same note appears, with no error and an empty
// cache.
TEST_F(ZKillTest, NoListedKillmailIsNeitherCachedNorAnError) {
  BattleRig rig;
  rig.zkill.SetRelated(
      "30000142", "1",
      Related(Team({Pilot(1, "Rifter", "A")}, 0, 0, 0), Team(json::array(), 0, 0, 0)));
  std::string text = Run(rig, "/related/30000142/1/", "full");
  EXPECT_TRUE(HasLine(text, kNoKillmailsNote));
  EXPECT_EQ(rig.client->battle_caches().zkill_km_cache.size(), 0u);
}

// Adds n victims with distinct ids and hashes to team A and registers each killmail with ESI.
json ManyKillmails(BattleRig& rig, int n) {
  json list = json::array();
  for (int i = 1; i <= n; ++i) {
    list.push_back(Victim(i, "Rifter", "A", 120000000 + i, Hash(i)));
    rig.esi.AddKillmail(ExampleKillmail(120000000 + i, Hash(i)));
  }
  return Related(Team(list, n, 0, 0), Team(json::array(), 0, 0, 0));
}

// 8 of the battle's 50 killmails cannot be fetched (ESI refuses them): the breakdown
// covers the rest and says so, and the battle is kept only two minutes.
TEST_F(ZKillTest, APartialBreakdownIsNotedAndKeptBriefly) {
  BattleRig rig;
  json list = json::array();
  for (int i = 1; i <= 50; ++i) {
    list.push_back(Victim(i, "Rifter", "A", 120000000 + i, Hash(i)));
    // Multiples of 6 up to 48 are left unregistered: 6, 12, …, 48 make 8 killmails. So 42 are
    // fetched, and the damage is 42 × 800 = 33,600.
    if (i % 6 != 0 || i > 48) rig.esi.AddKillmail(ExampleKillmail(120000000 + i, Hash(i)));
  }
  rig.zkill.SetRelated("30000142", "1",
                       Related(Team(list, 50, 0, 0), Team(json::array(), 0, 0, 0)));
  const std::string text = Run(rig, "/related/30000142/1/", "full");
  EXPECT_TRUE(HasLine(text, "  • 125mm Gatling AutoCannon II — 33,600 dmg across 42 kill(s)"))
      << text;
  // The shortfall is reported as the answer's last line, giving the failed and total counts.
  EXPECT_EQ(Lines(text).back(),
            "Note: 8 of 50 killmails could not be fetched; totals cover the rest.");
  EXPECT_EQ(KillmailRequests(rig), 50u);

  // At exactly two minutes the partial result is still served from the cache, with no new killmail
  // request.
  rig.clock.Advance(std::chrono::minutes(2));
  EXPECT_EQ(Run(rig, "/related/30000142/1/", "full"), text);
  EXPECT_EQ(KillmailRequests(rig), 50u);

  // With the 8 now registered, one more second expires the partial entry. The refetch asks for all
  // 50 again, not only the 8 missing, bringing the count to 100. The complete result is then kept
  // for the full 30 minutes.
  for (int i = 6; i <= 48; i += 6) rig.esi.AddKillmail(ExampleKillmail(120000000 + i, Hash(i)));
  rig.clock.Advance(std::chrono::seconds(1));
  const std::string whole = Run(rig, "/related/30000142/1/", "full");
  EXPECT_EQ(KillmailRequests(rig), 100u);
  EXPECT_TRUE(HasLine(whole, "  • 125mm Gatling AutoCannon II — 40,000 dmg across 50 kill(s)"))
      << whole;
  EXPECT_EQ(whole.find("could not be fetched"), std::string::npos) << whole;
  rig.clock.Advance(std::chrono::minutes(30));
  EXPECT_EQ(Run(rig, "/related/30000142/1/", "full"), whole);
  EXPECT_EQ(KillmailRequests(rig), 100u);
}

// Nine killmails with every ESI reply held: exactly four requests go out and none waits in the
// client's throttle, so the fan-out caps fetches at four. After release all nine arrive, and 9 ×
// 800 gives 7,200.
TEST_F(ZKillTest, FetchesFourKillmailsAtATime) {
  BattleRig rig;
  rig.zkill.SetRelated("30000142", "1", ManyKillmails(rig, 9));
  rig.esi.Hold("*");
  std::string text;
  std::thread call([&] { text = Run(rig, "/related/30000142/1/", "full"); });
  ASSERT_TRUE(rig.esi.WaitForRequests(4));
  EXPECT_EQ(rig.esi.RequestCount(), 4u);
  EXPECT_EQ(rig.client->throttle().Waiting("esi"), 0u);
  rig.esi.ReleaseHolds();
  call.join();
  EXPECT_EQ(KillmailRequests(rig), 9u);
  EXPECT_TRUE(HasLine(text, "  • 125mm Gatling AutoCannon II — 7,200 dmg across 9 kill(s)"))
      << text;
}

// Cancelling while four fetches are held ends the call without their replies. With nothing fetched
// the note appears and nothing is cached. The request count is only bounded above because it
// depends on how far the fan-out got.
TEST_F(ZKillTest, CancellingMidFetchEndsPromptlyAndCachesNothing) {
  BattleRig rig;
  rig.zkill.SetRelated("30000142", "1", ManyKillmails(rig, 9));
  rig.esi.Hold("*");
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::string text;
  std::thread call([&, ctx = ctx] { text = Run(rig, "/related/30000142/1/", "full", ctx); });
  ASSERT_TRUE(rig.esi.WaitForRequests(4));
  cancel();
  call.join();  // the held replies are never released: only the cancellation ends the call
  EXPECT_TRUE(HasLine(text, kNoKillmailsNote)) << text;
  EXPECT_EQ(rig.client->battle_caches().zkill_km_cache.size(), 0u);
  EXPECT_LE(KillmailRequests(rig), 9u);
  rig.esi.ReleaseHolds();
}

// The last flag decides whether an entry exactly at its 30-minute age still counts. The inclusive
// cache returns it and the exclusive one does not; one second later both have expired.
TEST(BattleCacheTest, AgesEvictionAndReplacement) {
  testing::FakeClock clock;
  BoundedTtlCache<int> inclusive(clock, 3, std::chrono::minutes(30), true);
  BoundedTtlCache<int> exclusive(clock, 3, std::chrono::minutes(30), false);
  inclusive.Set("a", 1);
  exclusive.Set("a", 1);
  clock.Advance(std::chrono::minutes(30));
  EXPECT_EQ(inclusive.Get("a"), 1);
  EXPECT_EQ(exclusive.Get("a"), std::nullopt);
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(inclusive.Get("a"), std::nullopt);

  BoundedTtlCache<int> cache(clock, 3, std::chrono::minutes(30), true);
  for (const char* key : {"a", "b", "c"}) {
    cache.Set(key, 1);
    // A second between inserts gives each entry a distinct age, so the oldest is unambiguous.
    clock.Advance(std::chrono::seconds(1));
  }
  cache.Set("d", 4);  // the oldest, "a", goes
  EXPECT_EQ(cache.Get("a"), std::nullopt);
  EXPECT_EQ(cache.Get("b"), 1);
  cache.Set("c", 5);  // full: the oldest, "b", goes even though "c" is replaced
  EXPECT_EQ(cache.Get("b"), std::nullopt);
  EXPECT_EQ(cache.Get("c"), 5);
  // Size two: "b" was evicted and "c" replaced in place, leaving "c" and "d".
  EXPECT_EQ(cache.size(), 2u);
}

// The battle cache holds 32 battles keyed "<system>:<timestamp>", so the 33rd evicts the oldest,
// timestamp 1. One second between runs keeps the ages distinct while all stay far inside 30
// minutes.
TEST_F(ZKillTest, TheThirtyThirdBattleEvictsTheOldest) {
  BattleRig rig;
  rig.esi.AddKillmail(ExampleKillmail());
  for (int ts = 1; ts <= 33; ++ts) {
    rig.zkill.SetRelated("30000142", std::to_string(ts), ExampleBattle());
    // Each run uses full detail so that it caches its battle's killmail.
    Run(rig, "/related/30000142/" + std::to_string(ts) + "/", "full");
    rig.clock.Advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(rig.client->battle_caches().zkill_km_cache.size(), 32u);
  EXPECT_FALSE(rig.client->battle_caches().zkill_km_cache.Get("30000142:1").has_value());
  EXPECT_TRUE(rig.client->battle_caches().zkill_km_cache.Get("30000142:2").has_value());
}

}  // namespace
}  // namespace veskar::tools
