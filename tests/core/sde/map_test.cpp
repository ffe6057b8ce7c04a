/*
 * Tests map lookups over a small fixture galaxy: jump routes with an optional preference for
 * systems at 0.45 security or above, case-insensitive name resolution, system metadata joined from
 * the region and constellation tables, and region listings within a security band. A route result
 * pairs an optional list of system ids with preference_held. One test runs first route calls from
 * several threads at once, and the schema tests drop tables to show which lookups fall back to
 * nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/sde/sde.h"
#include "tests/core/sde/sde_printers.h"
#include "tests/support/sde_fixture.h"

namespace veskar::sde {
namespace {

using testing::SDEFixture;
using Route = std::vector<std::int64_t>;

// A short road through low security (1-2-3-4) beside a longer safe one (1-5-6-7-4),
// and a shortcut through 8 at 0.44 (1-8-4). 6 sits exactly on the 0.45 line.
// 11 reaches 14 through 12 (0.6, listed first) or 13 (0.9). 15 -> 16 is one-way.
// 9 is isolated; 17 has no security value.
constexpr std::string_view kMap = R"sql(
INSERT INTO mapRegions (regionID, regionName) VALUES (100, 'The Forge'), (101, 'Domain');
INSERT INTO mapConstellations (constellationID, constellationName) VALUES (200, 'Kimotoro');
INSERT INTO mapSolarSystems (solarSystemID, solarSystemName, security, securityClass, regionID,
                             constellationID, factionID) VALUES
  (1, 'Jita', 1.0, 'B', 100, 200, 500001),
  (2, 'Bravo', 0.9, NULL, 100, 200, NULL),
  (3, 'Charlie', 0.4, NULL, 100, 200, NULL),
  (4, 'Delta', 0.8, NULL, 100, 200, NULL),
  (5, 'Echo', 0.5, NULL, 100, 200, NULL),
  (6, 'Foxtrot', 0.45, NULL, 100, 200, NULL),
  (7, 'Golf', 0.6, NULL, 100, 200, NULL),
  (8, 'Hotel', 0.44, NULL, 100, 200, NULL),
  (9, 'India', 1.0, NULL, 100, 200, NULL),
  (11, 'Kilo', 0.7, NULL, 101, 200, NULL),
  (12, 'Lima', 0.6, NULL, 101, 200, NULL),
  (13, 'Mike', 0.9, NULL, 101, 200, NULL),
  (14, 'November', 1.0, NULL, 101, 200, NULL),
  (15, 'Oscar', 0.5, NULL, 101, 200, NULL),
  (16, 'Papa', 0.5, NULL, 101, 200, NULL),
  (17, 'Quebec', NULL, NULL, 101, 200, NULL),
  (18, 'Romeo', 0.1, NULL, NULL, 200, NULL),
  (19, 'Sierra', 0.1, NULL, 100, 299, NULL);
INSERT INTO mapSolarSystemJumps (fromSolarSystemID, toSolarSystemID) VALUES
  (1, 2), (2, 1), (2, 3), (3, 2), (3, 4), (4, 3),
  (1, 5), (5, 1), (5, 6), (6, 5), (6, 7), (7, 6), (7, 4), (4, 7),
  (1, 8), (8, 1), (8, 4), (4, 8),
  (11, 12), (11, 13), (12, 14), (13, 14), (12, 11), (13, 11), (14, 12), (14, 13),
  (15, 16),
  (1, 17);
)sql";

class MapTest : public ::testing::Test {
 protected:
  MapTest() : db_(kMap), sde_(SDE::Open(db_.path())) {}
  const SDE& sde() {
    EXPECT_TRUE(sde_.ok());
    return *sde_;
  }
  SDEFixture db_;
  platform::Result<SDE> sde_;
};

TEST_F(MapTest, JumpsPathReturnPairs) {
  struct Case {
    std::string_view what;
    std::int64_t from, to;
    bool prefer;
    std::optional<Route> want_route;
    bool want_held;
  };
  // Without a preference, the shortest route wins and ties follow row order (11 goes through 12).
  // With a preference, systems below 0.45 are avoided, where 0.45 itself is allowed, and ties take
  // the higher-security neighbour. A destination below the line or without security still gets the
  // plain route, with preference_held false. The start system is never tested. A same-system call
  // returns that id even when it is unknown.
  const Case cases[] = {
      {"same system", 1, 1, true, Route{1}, true},
      {"same unknown system", 999, 999, false, Route{999}, true},
      {"neighbours", 1, 2, false, Route{1, 2}, true},
      {"shortest through 0.44", 1, 4, false, Route{1, 8, 4}, true},
      {"safe detour through exactly 0.45", 1, 4, true, Route{1, 5, 6, 7, 4}, true},
      {"destination at 0.4", 1, 3, true, Route{1, 2, 3}, false},
      {"destination without security", 1, 17, true, Route{1, 17}, false},
      {"start below the line is never tested", 3, 4, true, Route{3, 4}, true},
      {"no route, no preference", 1, 9, false, std::nullopt, true},
      {"no route at all with preference", 1, 9, true, std::nullopt, false},
      {"unknown destination", 1, 999, false, std::nullopt, true},
      {"row order outside safe mode", 11, 14, false, Route{11, 12, 14}, true},
      {"highest security first in safe mode", 11, 14, true, Route{11, 13, 14}, true},
      {"one-way jump forwards", 15, 16, false, Route{15, 16}, true},
      {"one-way jump backwards", 16, 15, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JumpsPath got = sde().GetJumpsPath(c.from, c.to, c.prefer);
    EXPECT_EQ(got.route, c.want_route);
    EXPECT_EQ(got.preference_held, c.want_held);
  }
}

TEST(MapJumps, WithoutTheJumpsTableEveryRouteIsNullAndHeld) {
  // Without the table even a same-system call gives no route, unlike the fixture case that returns
  // Route{1}, and the preference always counts as held.
  SDEFixture db(std::string(kMap) + "DROP TABLE mapSolarSystemJumps;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  for (bool prefer : {false, true}) {
    for (auto [from, to] : {std::pair{1, 2}, std::pair{1, 1}}) {
      JumpsPath got = sde->GetJumpsPath(from, to, prefer);
      EXPECT_EQ(got.route, std::nullopt);
      EXPECT_TRUE(got.preference_held);
    }
  }
}

// Concurrent first callers share one build of the graph and all see it finished.
TEST(MapJumps, ConcurrentFirstRoutesAgree) {
  SDEFixture db(kMap);
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  constexpr int kThreads = 8;
  std::vector<JumpsPath> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own slot, so the vector needs no lock, and every join happens
    // before any result is read.
    threads.emplace_back([&, i] { got[i] = sde->GetJumpsPath(1, 4, true); });
  }
  for (auto& t : threads) t.join();
  for (const JumpsPath& p : got) {
    EXPECT_EQ(p.route, (Route{1, 5, 6, 7, 4}));
    EXPECT_TRUE(p.preference_held);
  }
}

TEST_F(MapTest, NamesMatchExactlyApartFromAsciiCase) {
  // Matching is whole-name equality with only ASCII case folded. A trailing blank, a prefix or "%"
  // finds nothing, so no pattern matching is involved.
  EXPECT_EQ(sde().ResolveSystemName("Jita"), 1);
  EXPECT_EQ(sde().ResolveSystemName("jita"), 1);
  EXPECT_EQ(sde().ResolveSystemName("JITA"), 1);
  EXPECT_EQ(sde().ResolveSystemName("Jita "), std::nullopt);
  EXPECT_EQ(sde().ResolveSystemName("Jit"), std::nullopt);
  EXPECT_EQ(sde().ResolveSystemName("J%"), std::nullopt);
  EXPECT_EQ(sde().ResolveRegionName("the forge"), 100);
  EXPECT_EQ(sde().ResolveRegionName("Forge"), std::nullopt);
  EXPECT_EQ(sde().GetSystemName(4), "Delta");
  EXPECT_EQ(sde().GetSystemName(999), std::nullopt);
}

TEST_F(MapTest, SystemMetadataJoinsRegionAndConstellation) {
  auto jita = sde().GetSystemMetadata(1);
  ASSERT_TRUE(jita.has_value());
  EXPECT_EQ(jita->system_id, 1);
  EXPECT_EQ(jita->system_name, "Jita");
  EXPECT_EQ(jita->security, 1.0);
  EXPECT_EQ(jita->security_class, "B");
  EXPECT_EQ(jita->region_id, 100);
  EXPECT_EQ(jita->region_name, "The Forge");
  EXPECT_EQ(jita->constellation_id, 200);
  EXPECT_EQ(jita->constellation_name, "Kimotoro");
  EXPECT_EQ(jita->faction_id, 500001);

  // Quebec's NULL security, class and faction come back as nullopt, while its region name still
  // joins.
  auto quebec = sde().GetSystemMetadata(17);
  ASSERT_TRUE(quebec.has_value());
  EXPECT_EQ(quebec->security, std::nullopt);
  EXPECT_EQ(quebec->security_class, std::nullopt);
  EXPECT_EQ(quebec->faction_id, std::nullopt);
  EXPECT_EQ(quebec->region_name, "Domain");

  // A constellation the table does not know stays a bare id.
  auto sierra = sde().GetSystemMetadata(19);
  ASSERT_TRUE(sierra.has_value());
  EXPECT_EQ(sierra->constellation_name, std::nullopt);

  // A NULL region id drops the whole record, whereas Sierra's unknown constellation keeps the
  // record with only that name missing.
  EXPECT_EQ(sde().GetSystemMetadata(18), std::nullopt);  // no region id
  EXPECT_EQ(sde().GetSystemMetadata(999), std::nullopt);
}

TEST_F(MapTest, SystemsInRegionInclusiveBandBySecurityThenName) {
  auto names = [&](double lowest, double highest) {
    std::vector<std::string> out;
    for (const RegionSystem& s : sde().GetSystemsInRegion(100, lowest, highest)) {
      out.push_back(s.name);
    }
    return out;
  };
  // Both ends of the band are inclusive, and results sort by security descending, then by name.
  // India and Jita both have 1.0, so India comes first, followed by 0.9, 0.8, 0.6 and 0.5.
  EXPECT_EQ(names(0.5, 1.0),
            (std::vector<std::string>{"India", "Jita", "Bravo", "Delta", "Golf", "Echo"}));
  EXPECT_EQ(names(0.44, 0.45), (std::vector<std::string>{"Foxtrot", "Hotel"}));
  // A band whose lowest end is above its highest is not swapped and matches nothing.
  EXPECT_TRUE(names(1.0, 0.5).empty());
  // A system without security never matches, even the widest band.
  for (const RegionSystem& s : sde().GetSystemsInRegion(101, -1.0, 1.0)) {
    EXPECT_NE(s.system_id, 17);
  }
  auto first = sde().GetSystemsInRegion(100, 1.0, 1.0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].system_id, 9);
  EXPECT_EQ(first[0].security, 1.0);
}

TEST(MapSchema, MissingTablesGiveNothing) {
  // With the systems and regions tables gone, every name and metadata lookup returns nothing.
  SDEFixture db(std::string(kMap) + "DROP TABLE mapSolarSystems; DROP TABLE mapRegions;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_EQ(sde->ResolveSystemName("Jita"), std::nullopt);
  EXPECT_EQ(sde->ResolveRegionName("The Forge"), std::nullopt);
  EXPECT_EQ(sde->GetSystemName(1), std::nullopt);
  EXPECT_EQ(sde->GetSystemMetadata(1), std::nullopt);
  EXPECT_TRUE(sde->GetSystemsInRegion(100, -1, 1).empty());
  // Routes still run over the jumps; every security counts as 0, so nothing is safe.
  JumpsPath route = sde->GetJumpsPath(1, 4, true);
  EXPECT_EQ(route.route, (Route{1, 8, 4}));
  EXPECT_FALSE(route.preference_held);
}

TEST(MapSchema, WithoutConstellationsMetadataFails) {
  // Metadata needs the constellation join and fails without it, while the plain name lookup still
  // answers from the systems table.
  SDEFixture db(std::string(kMap) + "DROP TABLE mapConstellations;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_EQ(sde->GetSystemMetadata(1), std::nullopt);
  EXPECT_EQ(sde->GetSystemName(1), "Jita");
}

}  // namespace
}  // namespace veskar::sde
