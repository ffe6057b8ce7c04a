#include "tools/sde_import/importer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sde_import/cli.h"
#include "tools/sde_import/schema.h"

namespace veskar::sde_import {
namespace {

namespace fs = std::filesystem;

// Two regions, three systems joined by gates, a ship with traits of every kind, a blueprint
// with several activities and a station operation with services.
const fs::path kFixture = "tests/tools/sde_import/testdata/sde";

using Rows = std::vector<std::vector<std::string>>;

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sde-import-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

Db OpenReadOnly(const fs::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(raw);
  return db;
}

// Every row as texts; SQL NULL reads "NULL".
Rows Query(sqlite3* db, const std::string& sql) {
  Rows rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::vector<std::string> FolderEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The fixture imported once for the whole suite; the tests only read it.
class ImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    platform::Result<ImportSummary> summary = Import(kFixture, dir_->path() / "sde.sqlite", {});
    ASSERT_TRUE(summary.ok()) << summary.error().message();
    summary_ = std::make_unique<ImportSummary>(*summary);
  }
  static void TearDownTestSuite() {
    summary_.reset();
    dir_.reset();
  }
  void SetUp() override {
    ASSERT_NE(summary_, nullptr);
    db_ = OpenReadOnly(dir_->path() / "sde.sqlite");
  }
  Rows Q(const std::string& sql) { return Query(db_.get(), sql); }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<ImportSummary> summary_;
  Db db_;
};
std::unique_ptr<TempDir> ImportTest::dir_;
std::unique_ptr<ImportSummary> ImportTest::summary_;

TEST_F(ImportTest, SummaryCountsEveryTable) {
  const std::vector<std::pair<std::string, int64_t>> want = {
      {"invCategories", 3},
      {"invGroups", 3},
      {"invTypes", 6},
      {"invMetaGroups", 2},
      {"invMetaTypes", 2},
      {"invTraits", 5},
      {"dgmAttributeTypes", 2},
      {"dgmTypeAttributes", 3},
      {"dgmTypeEffects", 2},
      {"invTypeMaterials", 2},
      {"industryBlueprints", 1},
      {"industryActivity", 3},
      {"industryActivityMaterials", 3},
      {"industryActivityProducts", 2},
      {"industryActivitySkills", 2},
      {"mapRegions", 2},
      {"mapConstellations", 2},
      {"mapSolarSystems", 3},
      {"mapSolarSystemJumps", 4},
      {"staServices", 3},
      {"staOperations", 1},
      {"staOperationServices", 3},
      {"staStations", 1},
  };
  std::vector<std::pair<std::string, int64_t>> got;
  for (const TableCount& t : summary_->tables) got.emplace_back(t.table, t.rows);
  EXPECT_EQ(got, want);
  for (const auto& [table, rows] : want) {
    EXPECT_EQ(Q("SELECT COUNT(*) FROM " + table), Rows{{std::to_string(rows)}}) << table;
  }
}

// The program probes tables by exact, case-sensitive name in the catalogue and reads these
// columns; a view, a lower-case name or a missing column would make its lookups find nothing.
TEST_F(ImportTest, HasEveryTableAndColumnTheProgramReads) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> read = {
      {"invTypes", {"typeID", "groupID", "typeName", "published", "portionSize"}},
      {"invGroups", {"groupID", "categoryID", "groupName"}},
      {"invCategories", {"categoryID", "categoryName"}},
      {"dgmTypeAttributes", {"typeID", "attributeID", "valueInt", "valueFloat"}},
      {"dgmTypeEffects", {"typeID", "effectID"}},
      {"dgmAttributeTypes", {"attributeID", "attributeName", "displayName"}},
      {"invMetaTypes", {"typeID", "metaGroupID"}},
      {"invMetaGroups", {"metaGroupID", "metaGroupName"}},
      {"invTraits", {"traitID", "typeID", "skillID", "bonus", "bonusText", "unitID"}},
      {"industryActivityProducts", {"blueprint_typeID", "product_typeID", "activityID"}},
      {"industryActivityMaterials",
       {"blueprint_typeID", "activityID", "material_typeID", "quantity"}},
      {"industryActivitySkills", {"blueprint_typeID", "activityID", "skill_typeID", "level"}},
      {"invTypeMaterials", {"typeID", "materialTypeID", "quantity"}},
      {"mapSolarSystems",
       {"solarSystemID", "solarSystemName", "security", "securityClass", "regionID",
        "constellationID", "factionID"}},
      {"mapRegions", {"regionID", "regionName"}},
      {"mapConstellations", {"constellationID", "constellationName"}},
      {"mapSolarSystemJumps", {"fromSolarSystemID", "toSolarSystemID"}},
      {"staStations",
       {"stationID", "solarSystemID", "corporationID", "stationName", "operationID"}},
      {"staOperationServices", {"operationID", "serviceID"}},
      {"staServices", {"serviceID", "serviceName"}},
  };
  for (const auto& [table, columns] : read) {
    EXPECT_EQ(Q("SELECT type FROM sqlite_master WHERE name = '" + table + "'"), Rows{{"table"}})
        << table;
    Rows info = Q("PRAGMA table_info(" + table + ")");
    std::vector<std::string> have;
    for (const auto& row : info) have.push_back(row[1]);
    for (const std::string& c : columns) {
      EXPECT_NE(std::find(have.begin(), have.end(), c), have.end()) << table << "." << c;
    }
  }
}

TEST_F(ImportTest, TypesKeepNamesExactlyAndPublishedAsInteger) {
  EXPECT_EQ(Q("SELECT typeID, groupID, typeName, published, typeof(published), portionSize "
              "FROM invTypes WHERE typeID IN (587, 691, 50097) ORDER BY typeID"),
            (Rows{{"587", "25", "Rifter", "1", "integer", "1"},
                  {"691", "105", "Rifter Blueprint", "0", "integer", "1"},
                  {"50097", "25", " Rifter ", "0", "integer", "1"}}));
  EXPECT_EQ(Q("SELECT COUNT(*) FROM invTypes WHERE published = 1"), Rows{{"4"}});
}

TEST_F(ImportTest, MetaTypesOnlyForTypesThatCarryOne) {
  // Jaguar's meta group is written "2.0" in the export; it is still the integer 2.
  EXPECT_EQ(Q("SELECT typeID, parentTypeID, metaGroupID, typeof(metaGroupID) FROM invMetaTypes "
              "ORDER BY typeID"),
            (Rows{{"587", "NULL", "1", "integer"}, {"11400", "587", "2", "integer"}}));
  EXPECT_EQ(Q("SELECT metaGroupID, metaGroupName FROM invMetaGroups ORDER BY metaGroupID"),
            (Rows{{"1", "Tech I"}, {"2", "Tech II"}}));
}

TEST_F(ImportTest, TraitsFlattenPerSkillThenRoleThenMisc) {
  // Skills in the file's order (3330 before 3329), each list in order; role bonuses at -1
  // and miscellaneous ones at -2, with their markup kept.
  EXPECT_EQ(
      Q("SELECT traitID, typeID, skillID, bonus, bonusText, unitID, importance FROM invTraits "
        "ORDER BY traitID"),
      (Rows{
          {"1", "587", "3330", "5.0", "bonus to armor hitpoints", "105", "1"},
          {"2", "587", "3329", "7.5",
           "bonus to <a href=showinfo:3302>Small Projectile Turret</a> rate of fire", "105", "1"},
          {"3", "587", "3329", "10.0",
           "bonus to <a href=showinfo:3302>Small Projectile Turret</a> falloff", "105", "2"},
          {"4", "587", "-1", "NULL", "Can fit <a href=showinfo:47254>Assault Damage Controls</a>",
           "NULL", "1"},
          {"5", "587", "-2", "33.0", "reduction in <b><u>Microwarpdrive</b></u> signature penalty",
           "105", "1"},
      }));
}

TEST_F(ImportTest, DogmaValuesGoToValueFloatOnly) {
  EXPECT_EQ(Q("SELECT typeID, attributeID, valueInt, valueFloat FROM dgmTypeAttributes "
              "ORDER BY rowid"),
            (Rows{{"587", "48", "NULL", "130.0"},
                  {"587", "14", "NULL", "3.0"},
                  {"11400", "14", "NULL", "4.0"}}));
  EXPECT_EQ(Q("SELECT typeID, effectID, isDefault FROM dgmTypeEffects ORDER BY rowid"),
            (Rows{{"587", "12", "0"}, {"587", "16", "1"}}));
  EXPECT_EQ(Q("SELECT attributeID, attributeName, displayName, unitID FROM dgmAttributeTypes "
              "ORDER BY attributeID"),
            (Rows{{"14", "hiSlots", "NULL", "NULL"}, {"48", "cpuOutput", "CPU Output", "106"}}));
}

TEST_F(ImportTest, BlueprintActivitiesUseTheClassicIds) {
  EXPECT_EQ(Q("SELECT activityID, time FROM industryActivity ORDER BY rowid"),
            (Rows{{"5", "4800"}, {"8", "63900"}, {"1", "6000"}}));
  EXPECT_EQ(Q("SELECT activityID, material_typeID, quantity FROM industryActivityMaterials "
              "WHERE blueprint_typeID = 691 ORDER BY rowid"),
            (Rows{{"8", "20410", "2"}, {"1", "34", "32000"}, {"1", "35", "6000"}}));
  EXPECT_EQ(Q("SELECT activityID, product_typeID, quantity, probability "
              "FROM industryActivityProducts WHERE blueprint_typeID = 691 ORDER BY rowid"),
            (Rows{{"8", "11401", "10", "0.3"}, {"1", "587", "1", "NULL"}}));
  EXPECT_EQ(Q("SELECT activityID, skill_typeID, level FROM industryActivitySkills "
              "WHERE blueprint_typeID = 691 ORDER BY rowid"),
            (Rows{{"8", "3402", "1"}, {"1", "3380", "1"}}));
  EXPECT_EQ(Q("SELECT typeID, materialTypeID, quantity FROM invTypeMaterials ORDER BY rowid"),
            (Rows{{"587", "34", "13333"}, {"587", "35", "3333"}}));
}

TEST_F(ImportTest, OperationServicesKeepTheListOrder) {
  EXPECT_EQ(Q("SELECT operationID, serviceID FROM staOperationServices ORDER BY rowid"),
            (Rows{{"14", "5"}, {"14", "1"}, {"14", "3"}}));
  EXPECT_EQ(
      Q("SELECT serviceID, serviceName FROM staServices ORDER BY serviceID"),
      (Rows{{"1", "Bounty Missions"}, {"3", "Courier Missions"}, {"5", "Reprocessing Plant"}}));
  EXPECT_EQ(Q("SELECT stationID, solarSystemID, corporationID, stationName, operationID "
              "FROM staStations"),
            (Rows{{"60003760", "30000001", "1000035", "Sys One IV - Moon 4 - Navy Assembly Plant",
                   "14"}}));
}

TEST_F(ImportTest, SystemsTakeRegionAndConstellationFromTheirFolders) {
  // Names come from the names list, not the folder names; a system without a faction takes
  // its constellation's, else its region's.
  EXPECT_EQ(Q("SELECT solarSystemID, solarSystemName, regionID, constellationID, "
              "securityClass, factionID FROM mapSolarSystems ORDER BY solarSystemID"),
            (Rows{{"30000001", "Sys One", "10000001", "20000001", "B", "500002"},
                  {"30000002", "Sys Two", "10000001", "20000001", "C", "500001"},
                  {"30000003", "Sys Three", "10000002", "20000002", "NULL", "500003"}}));
  EXPECT_EQ(Q("SELECT regionID, regionName FROM mapRegions ORDER BY regionID"),
            (Rows{{"10000001", "Heimatar"}, {"10000002", "Metropolis"}}));
  EXPECT_EQ(Q("SELECT constellationID, regionID, constellationName FROM mapConstellations "
              "ORDER BY constellationID"),
            (Rows{{"20000001", "10000001", "Ortner"}, {"20000002", "10000002", "Hed"}}));
}

TEST_F(ImportTest, SecurityIsStoredRaw) {
  struct Case {
    int64_t system;
    double security;
  };
  for (Case c :
       {Case{30000001, 0.945913116665}, Case{30000002, 0.4501924356}, Case{30000003, -0.2}}) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(),
                                 "SELECT security FROM mapSolarSystems WHERE solarSystemID = ?", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(stmt, 1, c.system);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_double(stmt, 0), c.security) << c.system;
    sqlite3_finalize(stmt);
  }
}

TEST_F(ImportTest, GatesBecomeSortedSystemToSystemJumps) {
  // Destinations are gate ids; each maps to the system holding that gate. Rows are sorted by
  // (from, to) even though Sys Three lists its gate to Sys Two first.
  EXPECT_EQ(Q("SELECT fromRegionID, fromConstellationID, fromSolarSystemID, toSolarSystemID, "
              "toConstellationID, toRegionID FROM mapSolarSystemJumps ORDER BY rowid"),
            (Rows{{"10000001", "20000001", "30000001", "30000003", "20000002", "10000002"},
                  {"10000001", "20000001", "30000002", "30000003", "20000002", "10000002"},
                  {"10000002", "20000002", "30000003", "30000001", "20000001", "10000001"},
                  {"10000002", "20000002", "30000003", "30000002", "20000001", "10000001"}}));
}

// --- Failures: each breaks one file of a copy of the fixture. ---

struct Breakage {
  std::string name;
  std::string file;               // relative to the export folder
  std::string find;               // text to replace ("" with cut: the file is removed)
  std::string replace;            // its replacement
  bool cut = false;               // the file ends where `find` starts instead
  std::vector<std::string> want;  // every one must be in the error text
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Breakage& b, std::ostream* os) { *os << b.name; }

void Break(const fs::path& root, const Breakage& b) {
  fs::path file = root / b.file;
  if (b.cut && b.find.empty()) {
    fs::remove(file);
    return;
  }
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.find(b.find);
  ASSERT_NE(at, std::string::npos) << b.name << ": " << b.find << " not in " << b.file;
  if (b.cut) {
    text.resize(at);
  } else {
    text.replace(at, b.find.size(), b.replace);
  }
  std::ofstream(file, std::ios::trunc) << text;
}

class ImportFailureTest : public ::testing::TestWithParam<Breakage> {};

TEST_P(ImportFailureTest, FailsNamingTheFileAndRecordAndKeepsThePreviousOutput) {
  const Breakage& b = GetParam();
  TempDir work;
  fs::copy(kFixture, work.path() / "sde", fs::copy_options::recursive);
  Break(work.path() / "sde", b);
  fs::path out_dir = work.path() / "out";
  fs::create_directory(out_dir);
  fs::path output = out_dir / "sde.sqlite";

  // Without an earlier file nothing at all is left behind.
  ASSERT_FALSE(Import(work.path() / "sde", output, {}).ok());
  EXPECT_TRUE(FolderEntries(out_dir).empty());

  std::ofstream(output) << "previous build";
  platform::Result<ImportSummary> r = Import(work.path() / "sde", output, {});
  ASSERT_FALSE(r.ok());
  for (const std::string& w : b.want) {
    EXPECT_NE(r.error().message().find(w), std::string::npos)
        << "want \"" << w << "\" in: " << r.error().message();
  }
  // The earlier file is untouched and no temporary file is left beside it.
  std::ifstream in(output);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "previous build");
  EXPECT_EQ(FolderEntries(out_dir), std::vector<std::string>{"sde.sqlite"});
}

INSTANTIATE_TEST_SUITE_P(
    Breakages, ImportFailureTest,
    ::testing::Values(
        Breakage{"CutMidLine",
                 "fsd/types.yaml",
                 "Small Projectile Turret</a> falloff",
                 "",
                 true,
                 {"fsd/types.yaml", "cut short"}},
        Breakage{"CutInsideAQuotedText",
                 "fsd/types.yaml",
                 "    en: ' Rifter '\n",
                 "    en: ' Rifter\n",
                 false,
                 {"fsd/types.yaml: record 50097", "quoted scalar"}},
        Breakage{"CutInsideAList",
                 "fsd/stationOperations.yaml",
                 "  services:\n  - 5\n  - 1\n  - 3\n",
                 "  services: [5, 1,\n",
                 false,
                 {"fsd/stationOperations.yaml: record 14", "line"}},
        Breakage{"MissingFile",
                 "fsd/typeDogma.yaml",
                 "",
                 "",
                 true,
                 {"fsd/typeDogma.yaml", "No such file"}},
        Breakage{"MissingRequiredField",
                 "fsd/types.yaml",
                 "  groupID: 25\n  masteries:",
                 "  masteries:",
                 false,
                 {"fsd/types.yaml: record 587", "groupID: missing"}},
        Breakage{"MissingEnglishName",
                 "fsd/groups.yaml",
                 "    en: Frigate\n",
                 "",
                 false,
                 {"fsd/groups.yaml: record 25", "name.en: missing"}},
        Breakage{"NotANumber",
                 "fsd/typeDogma.yaml",
                 "value: 130.0",
                 "value: lots",
                 false,
                 {"fsd/typeDogma.yaml: record 587", "value: not a number", "\"lots\""}},
        Breakage{"FractionalId",
                 "fsd/typeMaterials.yaml",
                 "quantity: 3333",
                 "quantity: 3.5",
                 false,
                 {"fsd/typeMaterials.yaml: record 587", "quantity: not an integer"}},
        Breakage{"UnknownActivity",
                 "fsd/blueprints.yaml",
                 "    copying:",
                 "    cloning:",
                 false,
                 {"fsd/blueprints.yaml: record 691", "unknown activity \"cloning\""}},
        Breakage{"StationWithoutName",
                 "bsd/staStations.yaml",
                 "  stationName: Sys One IV - Moon 4 - Navy Assembly Plant\n",
                 "",
                 false,
                 {"bsd/staStations.yaml: record 60003760", "stationName: missing"}},
        Breakage{"GateToNowhere",
                 "universe/eve/Heimatar/Ortner/SysOne/solarsystem.yaml",
                 "destination: 50000003",
                 "destination: 59999999",
                 false,
                 {"universe/eve/Heimatar/Ortner/SysOne/solarsystem.yaml",
                  "destination gate 59999999 is in no solar system"}},
        Breakage{"SystemWithoutSecurity",
                 "universe/eve/Metropolis/Hed/SysThree/solarsystem.yaml",
                 "security: -0.2\n",
                 "",
                 false,
                 {"universe/eve/Metropolis/Hed/SysThree/solarsystem.yaml", "security: missing"}},
        Breakage{"SystemWithoutName",
                 "bsd/invNames.yaml",
                 "- itemID: 30000002\n  itemName: Sys Two\n",
                 "",
                 false,
                 {"bsd/invNames.yaml", "no name for universe/eve/Heimatar/Ortner/SysTwo"}},
        Breakage{"RegionFolderWithoutRegionFile",
                 "universe/eve/Metropolis/region.yaml",
                 "",
                 "",
                 true,
                 {"universe/eve/Metropolis: no region.yaml"}}),
    [](const ::testing::TestParamInfo<Breakage>& info) { return info.param.name; });

TEST(ImportStopTest, StopRequestLeavesNoFile) {
  TempDir out;
  std::atomic<bool> stop{true};
  ImportOptions options;
  options.stop = &stop;
  platform::Result<ImportSummary> r = Import(kFixture, out.path() / "sde.sqlite", options);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("interrupted"), std::string::npos) << r.error().message();
  EXPECT_TRUE(FolderEntries(out.path()).empty());
}

TEST(ImportStopTest, MissingExportFolderNamesIt) {
  TempDir out;
  platform::Result<ImportSummary> r =
      Import(out.path() / "no-such-export", out.path() / "sde.sqlite", {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("no-such-export"), std::string::npos);
  EXPECT_TRUE(FolderEntries(out.path()).empty());
}

TEST(ImportOutputTest, ReplacesAnEarlierFileAndIsReadableByOthers) {
  TempDir out;
  fs::path output = out.path() / "sde.sqlite";
  std::ofstream(output) << "stale";
  ASSERT_TRUE(Import(kFixture, output, {}).ok());
  EXPECT_EQ(FolderEntries(out.path()), std::vector<std::string>{"sde.sqlite"});
  Db db = OpenReadOnly(output);
  EXPECT_EQ(Query(db.get(), "SELECT typeName FROM invTypes WHERE typeID = 587"), Rows{{"Rifter"}});
  // A private temporary file must not stay private once it is the output.
  EXPECT_NE(fs::status(output).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST(ImportOutputTest, RemovesWhatKilledRunsLeftButNotARunningImportsFiles) {
  TempDir out;
  const fs::path output = out.path() / "sde.sqlite";
  // A killed run's file and journal, a running import's locked file and journal, and
  // files that only look alike.
  const std::vector<std::string> stray = {"sde.sqlite-import-a1B2c3",
                                          "sde.sqlite-import-a1B2c3-journal",
                                          "sde.sqlite-import-Zz9Yy8-wal"};
  const std::vector<std::string> kept = {"other.sqlite-import-a1B2c3", "sde.sqlite-import-abc",
                                         "sde.sqlite-import-a1B2c3.bak",
                                         "sde.sqlite-import-L1ve00",
                                         "sde.sqlite-import-L1ve00-journal", "notes.txt"};
  for (const auto& name : stray) std::ofstream(out.path() / name) << "x";
  for (const auto& name : kept) std::ofstream(out.path() / name) << "x";
  int live = open((out.path() / "sde.sqlite-import-L1ve00").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);

  ASSERT_TRUE(Import(kFixture, output, {}).ok());
  close(live);

  std::vector<std::string> want = kept;
  want.push_back("sde.sqlite");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(FolderEntries(out.path()), want);
}

// --- The command line ---

TEST(CommandTest, PrintsEveryTableAndTheElapsedTime) {
  TempDir out;
  std::ostringstream stdout_text, stderr_text;
  std::vector<std::string> args = {kFixture.string(), (out.path() / "sde.sqlite").string()};
  EXPECT_EQ(RunImportCommand(args, stdout_text, stderr_text, nullptr), 0) << stderr_text.str();
  const std::string text = stderr_text.str();
  for (std::string_view table : TableNames()) {
    EXPECT_NE(text.find("  " + std::string(table) + " "), std::string::npos) << table;
  }
  EXPECT_NE(text.find("mapSolarSystemJumps"), std::string::npos);
  EXPECT_NE(text.find("23 tables, "), std::string::npos) << text;
  EXPECT_NE(text.find(" s\n"), std::string::npos) << text;
}

TEST(CommandTest, ExitStatusTellsUsageFromFailure) {
  TempDir out;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_has;
    std::string out_has;
  };
  const Case cases[] = {
      {{}, 2, "usage:", ""},
      {{"only-one"}, 2, "usage:", ""},
      {{"--version"}, 0, "", std::string(kImporterVersion) + "\n"},
      {{(out.path() / "missing").string(), (out.path() / "sde.sqlite").string()},
       1,
       "export folder",
       ""},
  };
  for (const Case& c : cases) {
    std::ostringstream o, e;
    EXPECT_EQ(RunImportCommand(c.args, o, e, nullptr), c.status) << e.str();
    EXPECT_NE(e.str().find(c.err_has), std::string::npos) << e.str();
    EXPECT_EQ(o.str(), c.out_has);
  }
}

}  // namespace
}  // namespace veskar::sde_import
