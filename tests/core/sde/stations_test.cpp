/*
 * Tests the SDE station queries against fixture databases that each test builds from SQL and opens
 * with SDE::Open. kStations fills the station, operation-service and service tables, including
 * rows with NULLs, to show which rows each query skips. The tests check the GetNPCStations
 * filters, order and cap, and where GetStationServices finds the operation-to-service link. They
 * also check GetServiceNames and the results when tables or columns are missing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sde/sde.h"
#include "tests/support/sde_fixture.h"

namespace veskar::sde {
namespace {

using testing::SDEFixture;

// One station has a NULL corporation, one a lower-case name and one another system; operation 14
// also links a NULL service, and service 7 has a NULL name.
constexpr std::string_view kStations = R"sql(
INSERT INTO staStations (stationID, solarSystemID, corporationID, stationName, operationID) VALUES
  (60003760, 30000142, 1000035, 'Jita IV - Moon 4 - Caldari Navy Assembly Plant', 14),
  (60003761, 30000142, 1000035, 'Jita I - Caldari Navy Logistic Support', 15),
  (60000001, 30000142, 1000002, 'Jita II - CBD Corporation Storage', 26),
  (60000002, 30000142, 1000002, 'jita lower case', 26),
  (60000003, 30000142, NULL, 'Jita Broken Station', 26),
  (60000004, 30002780, 1000002, 'Muvolailen X - Moon 3 - CBD Corporation Storage', 26);
INSERT INTO staOperationServices (operationID, serviceID) VALUES
  (14, 5), (14, 1), (14, 3), (15, 7), (14, NULL);
INSERT INTO staServices (serviceID, serviceName) VALUES
  (1, 'Bounty Missions'), (3, 'Courier Missions'), (5, 'Reprocessing Plant'), (7, NULL);
)sql";

// Reduces results to ids, so one vector comparison checks both membership and order.
std::vector<std::int64_t> StationIds(const std::vector<NPCStation>& stations) {
  std::vector<std::int64_t> out;
  for (const auto& s : stations) out.push_back(s.station_id);
  return out;
}

TEST(NPCStations, FiltersJoinWithAndAndOrderByName) {
  SDEFixture db(kStations);
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  struct Case {
    std::string_view what;
    std::optional<std::int64_t> system, corporation, operation;
    std::vector<std::int64_t> want;
  };
  // Filters combine with AND, and names sort by bytes: "Jita I - ..." < "Jita II - ..." < "Jita IV
  // - ..." < "Muvolailen ..." < "jita lower case"; the NULL-corporation station appears in no
  // case, not even with no filter.
  const Case cases[] = {
      // Byte order: upper case before lower; the row with a NULL corporation is skipped.
      {"system", 30000142, std::nullopt, std::nullopt, {60003761, 60000001, 60003760, 60000002}},
      {"system and corporation", 30000142, 1000002, std::nullopt, {60000001, 60000002}},
      {"corporation and operation", std::nullopt, 1000002, 26, {60000001, 60000004, 60000002}},
      {"operation", std::nullopt, std::nullopt, 14, {60003760}},
      {"system without stations", 30000001, std::nullopt, std::nullopt, {}},
      {"no filter",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {60003761, 60000001, 60003760, 60000004, 60000002}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StationIds(sde->GetNPCStations(c.system, c.corporation, c.operation)), c.want)
        << c.what;
  }
  // Operation 14 matches one station; its fields show each column reaches the right NPCStation
  // member.
  auto jita44 = sde->GetNPCStations(std::nullopt, std::nullopt, 14);
  ASSERT_EQ(jita44.size(), 1u);
  EXPECT_EQ(jita44[0].system_id, 30000142);
  EXPECT_EQ(jita44[0].corporation_id, 1000035);
  EXPECT_EQ(jita44[0].station_name, "Jita IV - Moon 4 - Caldari Navy Assembly Plant");
  EXPECT_EQ(jita44[0].operation_id, 14);
}

TEST(NPCStations, AtMostFiveHundred) {
  // 501 rows get zero-padded names, so name order equals number order; the result stops at 500,
  // keeping the first 500 by name and dropping "Station 501".
  SDEFixture db(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
      "INSERT INTO staStations SELECT i, 1, 2, printf('Station %03d', i), 3 FROM n;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  auto stations = sde->GetNPCStations(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(stations.size(), 500u);
  EXPECT_EQ(stations.front().station_name, "Station 001");
  EXPECT_EQ(stations.back().station_name, "Station 500");
}

TEST(StationServices, ComeFromWhicheverTableLinksOperations) {
  struct Case {
    std::string_view what;
    std::string sql;
    std::vector<std::int64_t> want;
  };
  // The link table gives 5, 1, 3 in row order and drops its NULL service. Without that table the
  // services table's own operationID column is used, but only when the column name matches exactly
  // in case; otherwise, or with no tables at all, the result is empty.
  const Case cases[] = {
      {"the link table, in row order", std::string(kStations), {5, 1, 3}},
      {"the link table wins over a services table with operations",
       std::string(kStations) +
           "ALTER TABLE staServices ADD COLUMN operationID INTEGER;"
           "INSERT INTO staServices (serviceID, serviceName, operationID) VALUES (9, 'X', 14);",
       {5, 1, 3}},
      {"a services table that carries the operation",
       std::string(kStations) +
           "DROP TABLE staOperationServices;"
           "ALTER TABLE staServices ADD COLUMN operationID INTEGER;"
           "UPDATE staServices SET operationID = 14 WHERE serviceID IN (1, 5);",
       {1, 5}},
      {"no link anywhere", std::string(kStations) + "DROP TABLE staOperationServices;", {}},
      {"a column named in another case is not the link",
       std::string(kStations) + "DROP TABLE staOperationServices;"
                                "ALTER TABLE staServices ADD COLUMN OperationId INTEGER;"
                                "UPDATE staServices SET OperationId = 14;",
       {}},
      {"no services table at all",
       std::string(kStations) + "DROP TABLE staOperationServices; DROP TABLE staServices;",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own fixture because its SQL alters or drops tables.
    SDEFixture db(c.sql);
    auto sde = SDE::Open(db.path());
    ASSERT_TRUE(sde.ok());
    EXPECT_EQ(sde->GetStationServices(14), c.want);
  }
}

TEST(ServiceNames, NeedAServiceNameColumn) {
  {
    SDEFixture db(kStations);
    auto sde = SDE::Open(db.path());
    ASSERT_TRUE(sde.ok());
    const std::map<std::int64_t, std::string> want = {{1, "Bounty Missions"},
                                                      {5, "Reprocessing Plant"}};
    // Id 7 has a NULL name and 99 no row, so neither appears; the result is keyed and ordered by
    // id.
    EXPECT_EQ(sde->GetServiceNames({5, 1, 7, 99}), want);  // 7 has no name
    EXPECT_TRUE(sde->GetServiceNames({}).empty());
  }
  {
    // The text column here is not named serviceName, so even an existing id gets no name.
    SDEFixture db(
        "DROP TABLE staServices; CREATE TABLE staServices (serviceID INTEGER, label TEXT);"
        "INSERT INTO staServices VALUES (1, 'Bounty Missions');");
    auto sde = SDE::Open(db.path());
    ASSERT_TRUE(sde.ok());
    EXPECT_TRUE(sde->GetServiceNames({1}).empty());
  }
}

TEST(NPCStations, MissingStationTableGivesNothing) {
  // SDE::Open still succeeds without staStations, and the query gives an empty result instead of
  // an error.
  SDEFixture db("DROP TABLE staStations;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_TRUE(sde->GetNPCStations(30000142, std::nullopt, std::nullopt).empty());
}

}  // namespace
}  // namespace veskar::sde
