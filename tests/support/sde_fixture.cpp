#include "tests/support/sde_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace veskar::testing {
namespace {

// Ids are plain INTEGER columns rather than primary keys so a test can store a NULL
// id. The trait and meta tables carry no column types: exports differ in whether
// their ids are stored as numbers or texts, and the lookups must cope with both.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE invTypes (typeID INTEGER, groupID INTEGER, typeName TEXT, published INTEGER,
                       portionSize INTEGER DEFAULT 1, capacity REAL);
CREATE TABLE invGroups (groupID INTEGER, categoryID INTEGER, groupName TEXT);
CREATE TABLE invCategories (categoryID INTEGER, categoryName TEXT);
CREATE TABLE dgmTypeAttributes (typeID INTEGER, attributeID INTEGER, valueInt INTEGER,
                                valueFloat REAL);
CREATE TABLE dgmTypeEffects (typeID INTEGER, effectID INTEGER);
CREATE TABLE invMetaTypes (typeID, metaGroupID);
CREATE TABLE invMetaGroups (metaGroupID, metaGroupName);
CREATE TABLE invTraits (traitID, typeID, skillID, bonus, bonusText, unitID);
CREATE TABLE industryActivityProducts (blueprint_typeID INTEGER, product_typeID INTEGER,
                                       activityID INTEGER);
CREATE TABLE industryActivityMaterials (blueprint_typeID INTEGER, activityID INTEGER,
                                        material_typeID INTEGER, quantity INTEGER);
CREATE TABLE industryActivitySkills (blueprint_typeID INTEGER, activityID INTEGER,
                                     skill_typeID INTEGER, level INTEGER);
CREATE TABLE invTypeMaterials (typeID INTEGER, materialTypeID INTEGER, quantity INTEGER);
CREATE TABLE mapSolarSystems (solarSystemID INTEGER, solarSystemName TEXT, security REAL,
                              securityClass TEXT, regionID INTEGER, constellationID INTEGER,
                              factionID INTEGER);
CREATE TABLE mapRegions (regionID INTEGER, regionName TEXT);
CREATE TABLE mapConstellations (constellationID INTEGER, constellationName TEXT);
CREATE TABLE mapSolarSystemJumps (fromSolarSystemID INTEGER, toSolarSystemID INTEGER);
CREATE TABLE staStations (stationID INTEGER, solarSystemID INTEGER, corporationID INTEGER,
                          stationName TEXT, operationID INTEGER);
CREATE TABLE staOperationServices (operationID INTEGER, serviceID INTEGER);
CREATE TABLE staServices (serviceID INTEGER, serviceName TEXT);
)sql";

bool Exec(sqlite3* db, std::string_view sql, std::string* error) {
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

}  // namespace

std::string_view SDEFixture::Schema() { return kSchema; }

void SDEFixture::MakeFolder(const std::string& file_name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "veskar-sde-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "sde fixture: cannot create a temporary folder";
    return;
  }
  folder_ = tmpl;
  path_ = folder_ + "/" + file_name;
}

SDEFixture::SDEFixture(std::string_view sql, SDEFixtureOptions options) {
  MakeFolder(options.file_name);
  if (path_.empty()) return;
  sqlite3* db = nullptr;
  // Opened by plain file name (no URI), so the odd characters of a test's file name
  // are taken literally here.
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << "sde fixture: open " << path_ << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return;
  }
  std::string error;
  if (options.with_schema && !Exec(db, kSchema, &error)) {
    ADD_FAILURE() << "sde fixture: schema: " << error;
  } else if (!Exec(db, sql, &error)) {
    ADD_FAILURE() << "sde fixture: " << error;
  }
  sqlite3_close(db);
}

SDEFixture SDEFixture::WithBytes(std::string_view bytes, std::string file_name) {
  SDEFixture fixture;
  fixture.MakeFolder(file_name);
  if (fixture.path_.empty()) return fixture;
  std::ofstream out(fixture.path_, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "sde fixture: cannot write " << fixture.path_;
  return fixture;
}

SDEFixture::SDEFixture(SDEFixture&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::exchange(other.path_, {})) {}

SDEFixture::~SDEFixture() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace veskar::testing
