// Checks the imported static-data file against facts of the game's export that were counted
// from the YAML with other tools, and against long-standing game facts (the Rifter, Jita).
// Runs only after set-up has built data/sde/sde.sqlite; skipped, saying so, when it is absent.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// A relative path, so the file is found only when the test runs from the directory that holds
// data/; from anywhere else every case skips.
const char kPath[] = "data/sde/sde.sqlite";

using Rows = std::vector<std::vector<std::string>>;

// Deleter that lets db_ own the handle and close it when the fixture is destroyed.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

class SdeImportRealDataTest : public ::testing::Test {
 protected:
  // The existence check comes first, so a missing file skips each case instead of failing it, and
  // no open is tried on a path that is not there.
  void SetUp() override {
    if (!std::filesystem::exists(kPath)) {
      GTEST_SKIP() << kPath << " is absent; scripts/setup builds it from the game's export";
    }
    sqlite3* raw = nullptr;
    // Read-only twice over: mode=ro in the URI and SQLITE_OPEN_READONLY in the flags. No case can
    // write to the file or create an empty one.
    int rc = sqlite3_open_v2((std::string("file:") + kPath + "?mode=ro").c_str(), &raw,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // Given to db_ before the assertion, so the handle is closed even when the open failed and the
    // assertion ends SetUp early.
    db_.reset(raw);
    // A failed assertion here ends SetUp, and the case body does not run; sqlite3_errmsg puts the
    // open error in the message.
    ASSERT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(raw);
  }

  // Every row as texts; SQL NULL reads "NULL".
  Rows Q(const std::string& sql) {
    // Left empty when the statement fails to prepare, so the comparison that follows also fails
    // and shows an empty result.
    Rows rows;
    sqlite3_stmt* stmt = nullptr;
    // A failure that does not stop the case: the SQL text goes into the message, and the other
    // checks in the case still run.
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_.get());
      return rows;
    }
    // The loop stops at the first result that is not SQLITE_ROW, so an error in mid-query ends
    // quietly with the rows read so far.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // sqlite3_column_text turns numbers into text: integers read as "1" and reals as "41.0".
        // The expected strings in every case rely on this form.
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
    }
    // Finalized after every stepped query. The early return above leaves no statement to finalize.
    sqlite3_finalize(stmt);
    return rows;
  }

  // The single cell of a one-row, one-column result. Zero rows, extra rows or extra columns record
  // a failure and return "", which then also fails the caller's comparison.
  std::string One(const std::string& sql) {
    Rows rows = Q(sql);
    if (rows.size() != 1 || rows[0].size() != 1) {
      ADD_FAILURE() << sql << ": expected one value";
      return "";
    }
    return rows[0][0];
  }

  // Opened anew by each case in SetUp and closed when that case's fixture is destroyed.
  std::unique_ptr<sqlite3, DbCloser> db_;
};

// Exact counts of the imported rows, so a change in the export or in what the importer keeps or
// filters moves at least one of them.
TEST_F(SdeImportRealDataTest, RowCountsMatchTheExport) {
  struct Case {
    const char* what;
    const char* sql;
    const char* want;
  };
  const Case cases[] = {
      {"types", "SELECT COUNT(*) FROM invTypes", "48037"},
      {"published types", "SELECT COUNT(*) FROM invTypes WHERE published = 1", "24396"},
      {"names with outer blanks", "SELECT COUNT(*) FROM invTypes WHERE typeName != trim(typeName)",
       "23"},
      {"meta types", "SELECT COUNT(*) FROM invMetaTypes", "12534"},
      {"meta groups", "SELECT COUNT(*) FROM invMetaGroups", "13"},
      {"skill traits", "SELECT COUNT(*) FROM invTraits WHERE skillID > 0", "1540"},
      {"role traits", "SELECT COUNT(*) FROM invTraits WHERE skillID = -1", "1672"},
      {"misc traits", "SELECT COUNT(*) FROM invTraits WHERE skillID = -2", "332"},
      {"dogma values", "SELECT COUNT(*) FROM dgmTypeAttributes", "602605"},
      {"dogma effects", "SELECT COUNT(*) FROM dgmTypeEffects", "50619"},
      {"blueprints", "SELECT COUNT(*) FROM industryBlueprints", "4782"},
      {"regions", "SELECT COUNT(*) FROM mapRegions", "112"},
      {"constellations", "SELECT COUNT(*) FROM mapConstellations", "1174"},
      {"systems", "SELECT COUNT(*) FROM mapSolarSystems", "8436"},
      {"systems with a class",
       "SELECT COUNT(*) FROM mapSolarSystems WHERE securityClass IS NOT NULL", "5140"},
      {"jumps (one per gate)", "SELECT COUNT(*) FROM mapSolarSystemJumps", "13776"},
      {"stations", "SELECT COUNT(*) FROM staStations", "5154"},
      {"operations", "SELECT COUNT(*) FROM staOperations", "66"},
      {"services", "SELECT COUNT(*) FROM staServices", "27"},
  };
  // Every query returns one number, so `what` names which count differs, and one mismatch does not
  // hide the rest.
  for (const Case& c : cases) EXPECT_EQ(One(c.sql), c.want) << c.what;
}

TEST_F(SdeImportRealDataTest, RifterHull) {
  // Type 587 joined through its group to its category; the one expected row shows both joins
  // matched.
  EXPECT_EQ(Q("SELECT t.typeName, t.published, g.groupName, c.categoryName FROM invTypes t "
              "JOIN invGroups g USING (groupID) JOIN invCategories c USING (categoryID) "
              "WHERE t.typeID = 587"),
            (Rows{{"Rifter", "1", "Frigate", "Ship"}}));
  // High, mid, low and rig slots; turret and launcher hardpoints; CPU; power grid. Every
  // value is a real in valueFloat.
  EXPECT_EQ(Q("SELECT attributeID, valueInt, valueFloat FROM dgmTypeAttributes "
              "WHERE typeID = 587 AND attributeID IN (14, 13, 12, 1137, 102, 101, 48, 11) "
              "ORDER BY attributeID"),
            (Rows{{"11", "NULL", "41.0"},
                  {"12", "NULL", "4.0"},
                  {"13", "NULL", "3.0"},
                  {"14", "NULL", "3.0"},
                  {"48", "NULL", "130.0"},
                  {"101", "NULL", "2.0"},
                  {"102", "NULL", "3.0"},
                  {"1137", "NULL", "3.0"}}));
  // Reads back the names of two of the attribute IDs queried above (14 and 48), so those numbers
  // are tied to slot and CPU meaning.
  EXPECT_EQ(Q("SELECT attributeName FROM dgmAttributeTypes WHERE attributeID IN (14, 48) "
              "ORDER BY attributeID"),
            (Rows{{"hiSlots"}, {"cpuOutput"}}));
  // Vexor drone bay and bandwidth.
  EXPECT_EQ(Q("SELECT valueFloat FROM dgmTypeAttributes WHERE typeID = 626 "
              "AND attributeID IN (283, 1271) ORDER BY attributeID"),
            (Rows{{"125.0"}, {"75.0"}}));
}

TEST_F(SdeImportRealDataTest, RifterBlueprintAndReprocessing) {
  // Activity 1 of blueprint 691 produces type 587. The next two queries key on that blueprint id
  // and that activity.
  EXPECT_EQ(Q("SELECT blueprint_typeID FROM industryActivityProducts "
              "WHERE product_typeID = 587 AND activityID = 1"),
            (Rows{{"691"}}));
  // ORDER BY rowid checks that the import keeps the export's order of materials, not only the set
  // of them.
  EXPECT_EQ(Q("SELECT material_typeID, quantity FROM industryActivityMaterials "
              "WHERE blueprint_typeID = 691 AND activityID = 1 ORDER BY rowid"),
            (Rows{{"34", "32000"}, {"35", "6000"}, {"36", "2500"}, {"37", "500"}}));
  // One skill row, at level 1, for this blueprint and activity.
  EXPECT_EQ(Q("SELECT skill_typeID, level FROM industryActivitySkills "
              "WHERE blueprint_typeID = 691 AND activityID = 1"),
            (Rows{{"3380", "1"}}));
  EXPECT_EQ(One("SELECT portionSize FROM invTypes WHERE typeID = 1230"), "100");  // Veldspar
}

// Ordered by traitID, so the role row (skillID -1, with a NULL bonus) must be stored after the
// five bonuses tied to skills.
TEST_F(SdeImportRealDataTest, IshtarTraitsEndWithItsRoleBonus) {
  EXPECT_EQ(Q("SELECT skillID, bonus FROM invTraits WHERE typeID = 12005 ORDER BY traitID"),
            (Rows{{"3332", "5.0"},
                  {"3332", "7.5"},
                  {"3332", "10.0"},
                  {"16591", "5.0"},
                  {"16591", "5000.0"},
                  {"-1", "NULL"}}));
  // The role text is stored as exported, with its showinfo link markup untouched.
  EXPECT_EQ(One("SELECT bonusText FROM invTraits WHERE typeID = 12005 AND skillID = -1"),
            "Can fit <a href=showinfo:47254>Assault Damage Controls</a>");
}

TEST_F(SdeImportRealDataTest, MetaTiers) {
  // One row per name is expected, and in typeID order; each name maps to its meta group's name.
  EXPECT_EQ(Q("SELECT t.typeName, g.metaGroupName FROM invMetaTypes m "
              "JOIN invTypes t USING (typeID) JOIN invMetaGroups g USING (metaGroupID) "
              "WHERE t.typeName IN ('Rifter', 'Damage Control II', 'Tengu') AND t.published = 1 "
              "ORDER BY t.typeID"),
            (Rows{{"Rifter", "Tech I"}, {"Damage Control II", "Tech II"}, {"Tengu", "Tech III"}}));
  // A type with no meta entry stays without a row; the import does not fill in a default tier.
  EXPECT_EQ(One("SELECT COUNT(*) FROM invMetaTypes WHERE typeID = 34"), "0");  // Tritanium
}

TEST_F(SdeImportRealDataTest, JitaWithItsRegionConstellationAndEmpire) {
  // The faction is the Caldari State's, inherited from The Forge; security is the raw value.
  EXPECT_EQ(Q("SELECT s.solarSystemName, s.securityClass, s.regionID, r.regionName, "
              "s.constellationID, c.constellationName, s.factionID FROM mapSolarSystems s "
              "LEFT JOIN mapRegions r USING (regionID) "
              "LEFT JOIN mapConstellations c USING (constellationID) "
              "WHERE s.solarSystemID = 30000142"),
            (Rows{{"Jita", "B", "10000002", "The Forge", "20000020", "Kimotoro", "500001"}}));
  // SQLite returns the comparison as 1 or 0. Exact equality with the long literal means security
  // is stored without rounding.
  EXPECT_EQ(One("SELECT security = 0.945913116665 FROM mapSolarSystems "
                "WHERE solarSystemID = 30000142"),
            "1");
  // The station count for Jita; the lookup and tool tests compare their own counts against this
  // same table.
  EXPECT_EQ(One("SELECT COUNT(*) FROM staStations WHERE solarSystemID = 30000142"), "15");
  // A lookup by exact name. The lookup and tool tests use this same id for Amarr.
  EXPECT_EQ(One("SELECT solarSystemID FROM mapSolarSystems WHERE solarSystemName = 'Amarr'"),
            "30002187");
}

TEST_F(SdeImportRealDataTest, EverySystemIsPlacedAndSecurityIsRaw) {
  // Counts every system that has no name or no security, no region row, or a constellation that is
  // missing or belongs to another region. The count must be zero.
  EXPECT_EQ(One("SELECT COUNT(*) FROM mapSolarSystems s WHERE s.solarSystemName IS NULL "
                "OR s.security IS NULL "
                "OR NOT EXISTS (SELECT 1 FROM mapRegions r WHERE r.regionID = s.regionID) "
                "OR NOT EXISTS (SELECT 1 FROM mapConstellations c "
                "WHERE c.constellationID = s.constellationID AND c.regionID = s.regionID)"),
            "0");
  // The extremes must be exactly -1.0 and 1.0, the ends of the raw range.
  EXPECT_EQ(Q("SELECT MIN(security), MAX(security) FROM mapSolarSystems"), (Rows{{"-1.0", "1.0"}}));
  // Rounding would move every one of these to 0.5.
  EXPECT_EQ(One("SELECT COUNT(*) FROM mapSolarSystems WHERE security >= 0.45 AND security < 0.5"),
            "119");
}

TEST_F(SdeImportRealDataTest, JumpsAreSymmetricWithoutDuplicates) {
  // Counts the jumps whose reverse row is missing; zero means every gate can be used both ways.
  EXPECT_EQ(One("SELECT COUNT(*) FROM mapSolarSystemJumps a WHERE NOT EXISTS (SELECT 1 FROM "
                "mapSolarSystemJumps b WHERE b.fromSolarSystemID = a.toSolarSystemID "
                "AND b.toSolarSystemID = a.fromSolarSystemID)"),
            "0");
  // Pairs that appear more than once; a duplicate would put a gate into the graph twice.
  EXPECT_EQ(One("SELECT COUNT(*) FROM (SELECT 1 FROM mapSolarSystemJumps "
                "GROUP BY fromSolarSystemID, toSolarSystemID HAVING COUNT(*) > 1)"),
            "0");
  // Jumps from a system to itself; there must be none.
  EXPECT_EQ(One("SELECT COUNT(*) FROM mapSolarSystemJumps "
                "WHERE fromSolarSystemID = toSolarSystemID"),
            "0");
  // Rows are stored sorted, so routes that follow row order are the same every build.
  EXPECT_EQ(One("SELECT COUNT(*) FROM mapSolarSystemJumps a JOIN mapSolarSystemJumps b "
                "ON b.rowid = a.rowid + 1 WHERE (b.fromSolarSystemID, b.toSolarSystemID) < "
                "(a.fromSolarSystemID, a.toSolarSystemID)"),
            "0");
  // Jita's neighbours include Perimeter.
  EXPECT_EQ(One("SELECT COUNT(*) FROM mapSolarSystemJumps "
                "WHERE fromSolarSystemID = 30000142 AND toSolarSystemID = 30000144"),
            "1");
}

TEST_F(SdeImportRealDataTest, JitaFourFourServicesInListOrder) {
  // Station 60003760 runs operation 14, which the service query below uses as its key.
  EXPECT_EQ(Q("SELECT stationName, operationID FROM staStations WHERE stationID = 60003760"),
            (Rows{{"Jita IV - Moon 4 - Caldari Navy Assembly Plant", "14"}}));
  // ORDER BY rowid reads the services in the order they were stored, which is the list order the
  // tools print.
  Rows services =
      Q("SELECT serviceID FROM staOperationServices WHERE operationID = 14 "
        "ORDER BY rowid");
  // The expected ids, one column per row, in the same Rows shape that Q returns.
  Rows want;
  for (const char* id :
       {"1", "3", "5", "7", "13", "14", "17", "19", "21", "22", "23", "25", "26", "27"}) {
    want.push_back({id});
  }
  EXPECT_EQ(services, want);
  // The names of the first six services in the list, in serviceID order, which here is also their
  // list order.
  EXPECT_EQ(Q("SELECT serviceName FROM staServices WHERE serviceID IN (1, 3, 5, 7, 13, 14) "
              "ORDER BY serviceID"),
            (Rows{{"Bounty Missions"},
                  {"Courier Missions"},
                  {"Reprocessing Plant"},
                  {"Market"},
                  {"Repair Facilities"},
                  {"Factory"}}));
}

}  // namespace
