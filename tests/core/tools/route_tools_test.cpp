// The route, region and station tools over a small hand-made map.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/sde/sde.h"
#include "core/tools/dispatch.h"
#include "core/tools/handlers.h"
#include "core/tools/route_texts_internal.h"
#include "platform/text.h"
#include "tests/core/tools/sde_suite.h"
#include "tests/core/tools/tool_test_text.h"
#include "tests/support/sde_fixture.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using testing::SDEFixture;

// Heimatar: Alpha-Bravo-Charlie-Delta-Kilo is the short road, through Delta at 0.44;
// Charlie-Foxtrot-Golf-Kilo is a safe detour one jump longer. Echo (0.4) hangs off
// Delta, so no safe road reaches it. Xray sits exactly on 0.45, Minus at -0.04.
// Oneway jumps to Otherway but not back; Lonely has no gates; Nowhere has no region.
// Big holds 75 systems; Hub has 31 stations.
constexpr std::string_view kMap = R"sql(
INSERT INTO mapRegions (regionID, regionName) VALUES
  (10000001, 'Heimatar'), (10000002, 'Big'), (10000003, 'Small');
INSERT INTO mapConstellations (constellationID, constellationName) VALUES (20000001, 'Hed');
INSERT INTO mapSolarSystems (solarSystemID, solarSystemName, security, regionID,
                             constellationID) VALUES
  (30000001, 'Alpha', 0.9, 10000001, 20000001),
  (30000002, 'Bravo', 0.5, 10000001, 20000001),
  (30000003, 'Charlie', 0.46, 10000001, 20000001),
  (30000004, 'Delta', 0.44, 10000001, 20000001),
  (30000005, 'Echo', 0.4, 10000001, 20000001),
  (30000006, 'Foxtrot', 0.7, 10000001, 20000001),
  (30000007, 'Golf', 0.6, 10000001, 20000001),
  (30000008, 'Kilo', 0.9, 10000001, 20000001),
  (30000009, 'Xray', 0.45, 10000001, 20000001),
  (30000010, 'Minus', -0.04, 10000001, 20000001),
  (30000011, 'Oneway', 0.8, 10000001, 20000001),
  (30000012, 'Otherway', 0.8, 10000001, 20000001),
  (30000013, 'Lonely', 0.3, 10000001, 20000001),
  (30000014, 'Nowhere', 0.7, NULL, 20000001),
  (30000015, 'Ämärr Prime', 1.0, 10000001, 20000001),
  (30000020, 'Hub', 0.9, 10000001, 20000001),
  (30000021, 'Quiet', 0.9, 10000001, 20000001),
  (30000031, 'Sun', 1.0, 10000003, 20000001),
  (30000032, 'Moon', 0.45, 10000003, 20000001),
  (30000033, 'Void', -0.04, 10000003, 20000001),
  (30000034, 'Unknowable', NULL, 10000003, 20000001);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 75)
INSERT INTO mapSolarSystems (solarSystemID, solarSystemName, security, regionID, constellationID)
  SELECT 30100000 + i, printf('Big-%03d', i), (i % 10) / 10.0, 10000002, 20000001 FROM n;
INSERT INTO mapSolarSystemJumps (fromSolarSystemID, toSolarSystemID) VALUES
  (30000001, 30000002), (30000002, 30000001), (30000002, 30000003), (30000003, 30000002),
  (30000003, 30000004), (30000004, 30000003), (30000004, 30000008), (30000008, 30000004),
  (30000004, 30000005), (30000005, 30000004), (30000003, 30000006), (30000006, 30000003),
  (30000006, 30000007), (30000007, 30000006), (30000007, 30000008), (30000008, 30000007),
  (30000002, 30000009), (30000009, 30000002), (30000008, 30000010), (30000010, 30000008),
  (30000001, 30000014), (30000014, 30000001), (30000001, 30000015), (30000015, 30000001),
  (30000011, 30000012);
INSERT INTO staServices (serviceID, serviceName) VALUES
  (1, 'Bounty Missions'), (2, 'Assassination Missions'), (3, 'Courier Missions'),
  (4, 'Interbus'), (6, 'Reprocessing Plant'), (7, 'Refinery'), (8, 'Market'),
  (9, 'Black Market');
INSERT INTO staOperationServices (operationID, serviceID) VALUES
  (1, 1), (1, 2), (1, 3), (1, 4), (1, 5), (1, 6), (1, 7), (1, 8), (1, 9), (3, 8);
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
INSERT INTO staStations (stationID, solarSystemID, corporationID, stationName, operationID)
  SELECT 60000000 + i, 30000020, 1000001, printf('Hub Station %02d', i), 1 FROM n;
INSERT INTO staStations (stationID, solarSystemID, corporationID, stationName, operationID) VALUES
  (60000000, 30000020, 1000001, 'Hub Station 00', 0),
  (60000001, 30000020, 1000001, 'Hub Station 01', 2);
)sql";

// The suite builds the map from kMap once and opens it once, before its first test. Every test
// then reads the same file through sde(), so a test that changed the data would change it for the
// tests that follow.
class RouteToolsTest : public SDESuite {
 protected:
  static void SetUpTestSuite() { OpenSDE(kMap); }
};

// Each case fixes the whole answer text. The header repeats the names as typed, while the rows
// show the stored names padded to one column width. Each row carries the security, signed and
// rounded to one decimal, with its class beside it. Lookup ignores case but not surrounding
// spaces. When both names are unknown, only the start is reported.
TEST_F(RouteToolsTest, JumpsBetween) {
  struct Case {
    std::string name;
    std::string from, to;
    bool prefer;
    std::string want;
  };
  // Worked road: Charlie's 0.46 prints +0.5 and is highsec, while Delta's 0.44 prints +0.4 and is
  // lowsec. With the preference held, the route swings round Delta through Foxtrot and Golf,
  // taking 5 jumps instead of 4. Echo can only be reached through Delta, so there the preference
  // falls back to any security and adds the closing note. Where no road exists at all, the plain
  // no-route text comes back without that note.
  const std::vector<Case> cases = {
      {"same system", "Alpha", "Alpha", false,
       "Route from **Alpha** to **Alpha** (0 jumps):\n"
       "  ► Alpha                    (+0.9, highsec)"},
      {"same system with the preference", "alpha", "ALPHA", true,
       "Route from **alpha** to **ALPHA** (highsec-only 0 jumps):\n"
       "  ► Alpha                    (+0.9, highsec)"},
      {"neighbours, names as typed", "alpha", "bravo", false,
       "Route from **alpha** to **bravo** (1 jump):\n"
       "  ► Alpha                    (+0.9, highsec)\n"
       "  ◄ Bravo                    (+0.5, highsec)"},
      {"shortest road through 0.44; 0.46 shows as highsec", "Alpha", "Kilo", false,
       "Route from **Alpha** to **Kilo** (4 jumps):\n"
       "  ► Alpha                    (+0.9, highsec)\n"
       "  → Bravo                    (+0.5, highsec)\n"
       "  → Charlie                  (+0.5, highsec)\n"
       "  → Delta                    (+0.4, lowsec)\n"
       "  ◄ Kilo                     (+0.9, highsec)"},
      {"preference held: the longer safe road, no lowsec on it", "Alpha", "Kilo", true,
       "Route from **Alpha** to **Kilo** (highsec-only 5 jumps):\n"
       "  ► Alpha                    (+0.9, highsec)\n"
       "  → Bravo                    (+0.5, highsec)\n"
       "  → Charlie                  (+0.5, highsec)\n"
       "  → Foxtrot                  (+0.7, highsec)\n"
       "  → Golf                     (+0.6, highsec)\n"
       "  ◄ Kilo                     (+0.9, highsec)"},
      {"preference not held: any road, then the note", "Alpha", "Echo", true,
       "Route from **Alpha** to **Echo** (highsec preferred but no pure-highsec route exists; "
       "showing any-sec — 4 jumps):\n"
       "  ► Alpha                    (+0.9, highsec)\n"
       "  → Bravo                    (+0.5, highsec)\n"
       "  → Charlie                  (+0.5, highsec)\n"
       "  → Delta                    (+0.4, lowsec)\n"
       "  ◄ Echo                     (+0.4, lowsec)\n"
       "\n"
       "Note: at least one hop crosses lowsec/nullsec/wormhole. Plan accordingly (no autopilot, "
       "watch local, scout ahead)."},
      {"0.45 is entered by the safe road and printed as highsec", "Alpha", "Xray", true,
       "Route from **Alpha** to **Xray** (highsec-only 2 jumps):\n"
       "  ► Alpha                    (+0.9, highsec)\n"
       "  → Bravo                    (+0.5, highsec)\n"
       "  ◄ Xray                     (+0.5, highsec)"},
      {"-0.04 prints as -0.0 and stays nullsec", "Kilo", "Minus", false,
       "Route from **Kilo** to **Minus** (1 jump):\n"
       "  ► Kilo                     (+0.9, highsec)\n"
       "  ◄ Minus                    (-0.0, nullsec)"},
      {"a system without a region shows its id and no security", "Alpha", "Nowhere", false,
       "Route from **Alpha** to **Nowhere** (1 jump):\n"
       "  ► Alpha                    (+0.9, highsec)\n"
       "  ◄ 30000014                 (+0.0, lowsec)"},
      {"padding counts code points, not bytes", "Alpha", "Ämärr Prime", false,
       "Route from **Alpha** to **Ämärr Prime** (1 jump):\n"
       "  ► Alpha                    (+0.9, highsec)\n"
       "  ◄ Ämärr Prime              (+1.0, highsec)"},
      {"a one-way gate goes forward", "Oneway", "Otherway", false,
       "Route from **Oneway** to **Otherway** (1 jump):\n"
       "  ► Oneway                   (+0.8, highsec)\n"
       "  ◄ Otherway                 (+0.8, highsec)"},
      {"a one-way gate does not go back", "Otherway", "Oneway", false,
       "No route found from Otherway to Oneway (disconnected wormhole space?)."},
      {"no gates", "Alpha", "Lonely", false,
       "No route found from Alpha to Lonely (disconnected wormhole space?)."},
      {"no gates with the preference: no note either", "Alpha", "Lonely", true,
       "No route found from Alpha to Lonely (disconnected wormhole space?)."},
      {"unknown start is named first", "Nope", "Neither", false, "Unknown system: Nope."},
      {"unknown destination", "Alpha", "Neither", false, "Unknown system: Neither."},
      {"names are not trimmed", " Alpha", "Bravo", false, "Unknown system:  Alpha."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Answer(GetJumpsBetween(sde(), c.from, c.to, c.prefer)), c.want) << c.name;
  }
}

// This test builds its own database because it drops the jumps table. SDE::Open still succeeds on
// it, and the missing table shows only as a no-route answer for every pair.
TEST(RouteTools, WithoutJumpDataEveryRouteIsMissing) {
  SDEFixture db(R"sql(
    INSERT INTO mapRegions VALUES (10000001, 'Heimatar');
    INSERT INTO mapConstellations VALUES (20000001, 'Hed');
    INSERT INTO mapSolarSystems (solarSystemID, solarSystemName, security, regionID,
                                 constellationID) VALUES
      (30000001, 'Alpha', 0.9, 10000001, 20000001), (30000002, 'Bravo', 0.5, 10000001, 20000001);
    DROP TABLE mapSolarSystemJumps;
  )sql");
  auto sde = sde::SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_EQ(Answer(GetJumpsBetween(&sde.value(), "Alpha", "Bravo", true)),
            "No route found from Alpha to Bravo (disconnected wormhole space?).");
  // A start equal to the destination needs no gates, but without the table nothing routes.
  EXPECT_EQ(Answer(GetJumpsBetween(&sde.value(), "Alpha", "Alpha", false)),
            "No route found from Alpha to Alpha (disconnected wormhole space?).");
}

// The class printed beside a system must agree with the security printed on the same
// line: highsec exactly when that one-decimal value is 0.5 or more.
TEST(RouteTools, SecurityClassAgreesWithThePrintedSecurity) {
  struct Case {
    double security;
    std::string_view want;
  };
  // The boundary sits at 0.45: that value prints as 0.5 and is highsec, while the next double
  // below it prints 0.4 and is lowsec. Zero of either sign is lowsec. Nullsec begins below zero,
  // so -0.04 is nullsec even though it prints as -0.0.
  const std::vector<Case> cases = {
      {1.0, "highsec"},
      {0.5, "highsec"},
      {0.46, "highsec"},
      {0.45, "highsec"},
      {std::nextafter(0.45, 0.0), "lowsec"},
      {0.44, "lowsec"},
      {0.0, "lowsec"},
      {-0.0, "lowsec"},
      {-0.04, "nullsec"},
      {-1.0, "nullsec"},
  };
  for (const Case& c : cases) EXPECT_EQ(SecClass(c.security), c.want) << c.security;

  // The sweep runs from -1.000 to 1.000 in thousandths, plus the neighbouring double on each side
  // of every step. That makes 2001 × 3 = 6003 values, which together cover every rounding edge of
  // the one-decimal text.
  for (int i = -1000; i <= 1000; ++i) {
    for (double s :
         {i / 1000.0, std::nextafter(i / 1000.0, 2.0), std::nextafter(i / 1000.0, -2.0)}) {
      // Parsing the printed text back and comparing it with 0.5 states the rule in terms of what
      // the reader sees, not the raw value.
      const bool printed_high = std::stod(platform::FormatFixed(s, 1)) >= 0.5;
      EXPECT_EQ(SecClass(s) == "highsec", printed_high) << s;
    }
  }
}

// The sign is written even for zero, and a small negative that rounds to zero keeps its minus
// sign.
TEST(RouteTools, SignedFixedAlwaysShowsTheSign) {
  EXPECT_EQ(SignedFixed(0.46, 1), "+0.5");
  EXPECT_EQ(SignedFixed(-0.04, 1), "-0.0");
  EXPECT_EQ(SignedFixed(0.0, 2), "+0.00");
  EXPECT_EQ(SignedFixed(-0.04, 2), "-0.04");
  EXPECT_EQ(SignedFixed(0.125, 2), "+0.12");  // exact ties go to even
}

// The header shows both bounds at one decimal, and its band label follows the class of the lower
// bound alone. Each row shows a system's security signed to two decimals. Unknowable has no
// security and is never listed, so Small counts 3 of its 4 systems.
TEST_F(RouteToolsTest, SystemsInRegion) {
  struct Case {
    std::string name;
    std::string region;
    double lowest, highest;
    std::string want;
  };
  // Filtering uses the raw bounds, not the printed ones. With a lower bound of 0.44, Moon's 0.45
  // is kept. Between 0.5 and 0.7, Moon's 0.45 is below and Sun's 1.0 above, so the empty answer
  // comes back.
  const std::vector<Case> cases = {
      {"defaults list every system with a security", "Small", -1.0, 1.0,
       "Systems in **Small** with security -1.0 ≤ s ≤ 1.0 (nullsec/lowsec/highsec, 3 total):\n"
       "  Sun                    +1.00\n"
       "  Moon                   +0.45\n"
       "  Void                   -0.04"},
      {"a lower bound of 0.45 is a highsec band", "small", 0.45, 1.0,
       "Systems in **small** with security 0.5 ≤ s ≤ 1.0 (highsec, 2 total):\n"
       "  Sun                    +1.00\n"
       "  Moon                   +0.45"},
      {"a lower bound of 0.44 is a lowsec band", "Small", 0.44, 1.0,
       "Systems in **Small** with security 0.4 ≤ s ≤ 1.0 (lowsec, 2 total):\n"
       "  Sun                    +1.00\n"
       "  Moon                   +0.45"},
      {"the label goes by the lower bound alone", "Small", 0.5, 0.7,
       "No systems found in Small with security 0.5 ≤ s ≤ 0.7."},
      {"a lower bound just below 0 reaches nullsec", "Small", -0.04, 0.0,
       "Systems in **Small** with security -0.0 ≤ s ≤ 0.0 (nullsec/lowsec/highsec, 1 total):\n"
       "  Void                   -0.04"},
      {"unknown region", "Nowhere", -1.0, 1.0, "Unknown region: Nowhere."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Answer(GetSystemsInRegion(sde(), c.region, c.lowest, c.highest)), c.want) << c.name;
  }
}

// Rows stop at 60, so Big's 75 systems give a header, 60 rows and one line for the other 15: 62
// lines in all.
TEST_F(RouteToolsTest, SystemsInRegionShowsSixtyRowsThenTheRest) {
  const std::vector<std::string> lines = Lines(Answer(GetSystemsInRegion(sde(), "Big", -1, 1)));
  ASSERT_EQ(lines.size(), 62u);
  EXPECT_EQ(lines[0],
            "Systems in **Big** with security -1.0 ≤ s ≤ 1.0 (nullsec/lowsec/highsec, 75 total):");
  EXPECT_EQ(lines[1], "  Big-009                +0.90");  // highest first, then by name
  EXPECT_EQ(lines[2], "  Big-019                +0.90");
  EXPECT_EQ(lines[61], "  ... (15 more)");
  // Big-i has security (i % 10) / 10. From 0.5 upward, i % 10 must be 5 to 9: that is 35 systems
  // in 1–70 plus Big-075, giving 36 rows and no trailing line.
  EXPECT_EQ(Lines(Answer(GetSystemsInRegion(sde(), "Big", 0.5, 1))).size(), 1u + 36u);
}

// Hub's 31 stations are listed by name, up to 30 of them, each with a services line: 1 + 60 + 1
// lines. The header keeps the system name as typed.
TEST_F(RouteToolsTest, NPCStationsShowThirtyWithSixServicesEach) {
  const std::vector<std::string> lines = Lines(Answer(GetNPCStations(sde(), "hub")));
  ASSERT_EQ(lines.size(), 1u + 60u + 1u);
  EXPECT_EQ(lines[0], "NPC stations in **hub** (31 total):");
  EXPECT_EQ(lines[1], "  • Hub Station 00");
  EXPECT_EQ(lines[2], "    Services: no listed services");  // operation 0
  EXPECT_EQ(lines[3], "  • Hub Station 01");
  EXPECT_EQ(lines[4], "    Services: no listed services");  // an operation without services
  EXPECT_EQ(lines[5], "  • Hub Station 02");
  // Operation 1 maps to nine service ids, and only the first six are listed. Id 5 has no row in
  // staServices, so it is printed as service_5.
  EXPECT_EQ(lines[6],
            "    Services: Bounty Missions, Assassination Missions, Courier Missions, Interbus, "
            "service_5, Reprocessing Plant");
  EXPECT_EQ(lines[59], "  • Hub Station 29");
  EXPECT_EQ(lines[60], lines[6]);
  // Hub Station 30 is the 31st by name, so it is counted in the trailing line instead of being
  // listed.
  EXPECT_EQ(lines[61], "  ... (1 more)");

  // A known system without stations gets an answer of its own, distinct from the one for an
  // unknown name.
  EXPECT_EQ(Answer(GetNPCStations(sde(), "Quiet")), "No NPC stations in Quiet.");
  EXPECT_EQ(Answer(GetNPCStations(sde(), "Nope")), "Unknown system: Nope.");
}

// In this schema staOperationServices is gone and staServices carries operationID itself. Services
// come from the rows whose operationID matches the station's, so Fitting, under operation 8, is
// left out for operation 7.
TEST(RouteTools, NPCStationServicesFromAServicesTableThatNamesTheOperation) {
  SDEFixture db(R"sql(
    DROP TABLE staOperationServices;
    ALTER TABLE staServices ADD COLUMN operationID INTEGER;
    INSERT INTO mapSolarSystems (solarSystemID, solarSystemName, security) VALUES
      (30000142, 'Jita', 0.9);
    INSERT INTO staStations VALUES (60003760, 30000142, 1000035, 'Jita IV - Moon 4', 7);
    INSERT INTO staServices (serviceID, serviceName, operationID) VALUES
      (8, 'Market', 7), (10, 'Repair Facilities', 7), (11, 'Fitting', 8);
  )sql");
  auto sde = sde::SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_EQ(Answer(GetNPCStations(&sde.value(), "Jita")),
            "NPC stations in **Jita** (1 total):\n"
            "  • Jita IV - Moon 4\n"
            "    Services: Market, Repair Facilities");
}

// Each tool is called with both missing handles, null and closed, and each names what it cannot
// do.
TEST(RouteTools, WithoutStaticDataEveryToolSaysSo) {
  const MissingStaticData missing;
  for (const sde::SDE* handle : missing.handles()) {
    EXPECT_EQ(Answer(GetJumpsBetween(handle, "Jita", "Amarr", true)),
              "SDE not loaded — routing unavailable.");
    EXPECT_EQ(Answer(GetSystemsInRegion(handle, "The Forge", -1, 1)),
              "SDE not loaded — region query unavailable.");
    EXPECT_EQ(Answer(GetNPCStations(handle, "Jita")),
              "SDE not loaded — station query unavailable.");
  }
}

// Arguments arrive as JSON and are read by their type. A boolean true turns the preference on, but
// the string "true" does not. A string "high" for sec_max leaves the upper bound at 1.0, and a
// number given where a system name belongs becomes an empty name.
TEST_F(RouteToolsTest, ExecuteToolReadsTheArguments) {
  Deps deps;
  // Deps takes the suite's shared handle, which lives until TearDownTestSuite.
  deps.SDE = sde_;
  const auto ctx = platform::Context::Background();
  struct Case {
    std::string tool;
    json args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {"get_jumps_between",
       {{"from_system", "Alpha"}, {"to_system", "Kilo"}, {"prefer_high_sec", true}},
       "Route from **Alpha** to **Kilo** (highsec-only 5 jumps):"},
      {"get_jumps_between",
       {{"from_system", "Alpha"}, {"to_system", "Kilo"}, {"prefer_high_sec", "true"}},
       "Route from **Alpha** to **Kilo** (4 jumps):"},
      {"get_systems_in_region",
       {{"region_name", "Small"}},
       "Systems in **Small** with security -1.0 ≤ s ≤ 1.0 (nullsec/lowsec/highsec, 3 total):"},
      {"get_systems_in_region",
       {{"region_name", "Small"}, {"sec_min", 0}, {"sec_max", "high"}},
       "Systems in **Small** with security 0.0 ≤ s ≤ 1.0 (lowsec, 2 total):"},
      {"get_npc_stations", {{"system_name", "Hub"}}, "NPC stations in **Hub** (31 total):"},
      {"get_npc_stations", {{"system_name", 5}}, "Unknown system: ."},
  };
  for (const Case& c : cases) {
    const std::string text = Answer(ExecuteTool(ctx, &deps, c.tool, c.args));
    // Only the first line is compared; the bodies are pinned by the direct tool tests above.
    EXPECT_EQ(Lines(text).front(), c.first_line) << c.tool << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace veskar::tools
