#include "tools/sde_import/schema.h"

namespace veskar::sde_import {

namespace {

constexpr std::string_view kTables[] = {
    "invCategories",
    "invGroups",
    "invTypes",
    "invMetaGroups",
    "invMetaTypes",
    "invTraits",
    "dgmAttributeTypes",
    "dgmTypeAttributes",
    "dgmTypeEffects",
    "invTypeMaterials",
    "industryBlueprints",
    "industryActivity",
    "industryActivityMaterials",
    "industryActivityProducts",
    "industryActivitySkills",
    "mapRegions",
    "mapConstellations",
    "mapSolarSystems",
    "mapSolarSystemJumps",
    "staServices",
    "staOperations",
    "staOperationServices",
    "staStations",
};

constexpr std::string_view kCreate[] = {
    "CREATE TABLE invCategories (categoryID INTEGER PRIMARY KEY, categoryName TEXT, "
    "published INTEGER)",
    "CREATE TABLE invGroups (groupID INTEGER PRIMARY KEY, categoryID INTEGER, groupName TEXT, "
    "published INTEGER)",
    // published is 1/0 as an integer: the lookups test published = 1.
    "CREATE TABLE invTypes (typeID INTEGER PRIMARY KEY, groupID INTEGER, typeName TEXT, "
    "published INTEGER, portionSize INTEGER, marketGroupID INTEGER, metaGroupID INTEGER, "
    "variationParentTypeID INTEGER, raceID INTEGER, volume REAL, capacity REAL, mass REAL)",
    "CREATE TABLE invMetaGroups (metaGroupID INTEGER PRIMARY KEY, metaGroupName TEXT)",
    "CREATE TABLE invMetaTypes (typeID INTEGER PRIMARY KEY, parentTypeID INTEGER, "
    "metaGroupID INTEGER)",
    // skillID -1 marks a role bonus and -2 a miscellaneous one.
    "CREATE TABLE invTraits (traitID INTEGER PRIMARY KEY, typeID INTEGER, skillID INTEGER, "
    "bonus REAL, bonusText TEXT, unitID INTEGER, importance INTEGER)",
    "CREATE TABLE dgmAttributeTypes (attributeID INTEGER PRIMARY KEY, attributeName TEXT, "
    "displayName TEXT, defaultValue REAL, unitID INTEGER, published INTEGER, "
    "highIsGood INTEGER, stackable INTEGER)",
    // The export gives every value as a real; valueInt stays NULL so that readers preferring
    // either column see the same number.
    "CREATE TABLE dgmTypeAttributes (typeID INTEGER, attributeID INTEGER, valueInt INTEGER, "
    "valueFloat REAL)",
    "CREATE TABLE dgmTypeEffects (typeID INTEGER, effectID INTEGER, isDefault INTEGER)",
    "CREATE TABLE invTypeMaterials (typeID INTEGER, materialTypeID INTEGER, quantity INTEGER)",
    "CREATE TABLE industryBlueprints (blueprint_typeID INTEGER PRIMARY KEY, "
    "maxProductionLimit INTEGER)",
    "CREATE TABLE industryActivity (blueprint_typeID INTEGER, activityID INTEGER, time INTEGER)",
    "CREATE TABLE industryActivityMaterials (blueprint_typeID INTEGER, activityID INTEGER, "
    "material_typeID INTEGER, quantity INTEGER)",
    "CREATE TABLE industryActivityProducts (blueprint_typeID INTEGER, activityID INTEGER, "
    "product_typeID INTEGER, quantity INTEGER, probability REAL)",
    "CREATE TABLE industryActivitySkills (blueprint_typeID INTEGER, activityID INTEGER, "
    "skill_typeID INTEGER, level INTEGER)",
    "CREATE TABLE mapRegions (regionID INTEGER PRIMARY KEY, regionName TEXT, factionID INTEGER)",
    "CREATE TABLE mapConstellations (constellationID INTEGER PRIMARY KEY, regionID INTEGER, "
    "constellationName TEXT, factionID INTEGER)",
    // security is the export's raw value, never rounded: the route threshold and the
    // security classes compare against it.
    "CREATE TABLE mapSolarSystems (solarSystemID INTEGER PRIMARY KEY, regionID INTEGER, "
    "constellationID INTEGER, solarSystemName TEXT, security REAL, securityClass TEXT, "
    "factionID INTEGER)",
    "CREATE TABLE mapSolarSystemJumps (fromRegionID INTEGER, fromConstellationID INTEGER, "
    "fromSolarSystemID INTEGER, toSolarSystemID INTEGER, toConstellationID INTEGER, "
    "toRegionID INTEGER)",
    "CREATE TABLE staServices (serviceID INTEGER PRIMARY KEY, serviceName TEXT)",
    "CREATE TABLE staOperations (operationID INTEGER PRIMARY KEY, activityID INTEGER, "
    "operationName TEXT)",
    "CREATE TABLE staOperationServices (operationID INTEGER, serviceID INTEGER)",
    "CREATE TABLE staStations (stationID INTEGER PRIMARY KEY, security REAL, "
    "stationTypeID INTEGER, corporationID INTEGER, solarSystemID INTEGER, "
    "constellationID INTEGER, regionID INTEGER, stationName TEXT, operationID INTEGER)",
};

// Equal-key rows of an index come back in rowid order, which is insertion order, so these
// change no lookup's "row order".
constexpr std::string_view kIndexes[] = {
    "CREATE INDEX invTypes_typeName ON invTypes (typeName COLLATE NOCASE)",
    "CREATE INDEX invTypes_groupID ON invTypes (groupID)",
    "CREATE INDEX invGroups_categoryID ON invGroups (categoryID)",
    // Covering: a type's dogma is read from the index alone, without a table seek per row.
    "CREATE INDEX dgmTypeAttributes_type ON dgmTypeAttributes "
    "(typeID, attributeID, valueInt, valueFloat)",
    // The expression is the one the hull-restriction lookup compares with, so that lookup
    // seeks straight to the items naming a ship instead of reading every restriction row.
    "CREATE INDEX dgmTypeAttributes_attribute ON dgmTypeAttributes "
    "(attributeID, CAST(COALESCE(valueInt, valueFloat) AS INTEGER))",
    "CREATE INDEX dgmTypeEffects_type ON dgmTypeEffects (typeID)",
    "CREATE INDEX invTraits_type ON invTraits (typeID)",
    // The trait and meta lookups compare ids converted to integers (some exports store
    // them as texts); these indexes serve exactly those comparisons.
    "CREATE INDEX invTraits_type_integer ON invTraits (CAST(typeID AS INTEGER))",
    "CREATE INDEX invMetaTypes_type_integer ON invMetaTypes (CAST(typeID AS INTEGER))",
    "CREATE INDEX invTypeMaterials_type ON invTypeMaterials (typeID)",
    "CREATE INDEX industryActivity_blueprint ON industryActivity (blueprint_typeID, activityID)",
    "CREATE INDEX industryActivityMaterials_blueprint ON industryActivityMaterials "
    "(blueprint_typeID, activityID)",
    "CREATE INDEX industryActivityProducts_blueprint ON industryActivityProducts "
    "(blueprint_typeID, activityID)",
    "CREATE INDEX industryActivityProducts_product ON industryActivityProducts "
    "(product_typeID, activityID)",
    "CREATE INDEX industryActivitySkills_blueprint ON industryActivitySkills "
    "(blueprint_typeID, activityID)",
    "CREATE INDEX mapSolarSystems_name ON mapSolarSystems (solarSystemName COLLATE NOCASE)",
    "CREATE INDEX mapSolarSystems_region ON mapSolarSystems (regionID)",
    "CREATE INDEX mapRegions_name ON mapRegions (regionName COLLATE NOCASE)",
    "CREATE INDEX mapSolarSystemJumps_from ON mapSolarSystemJumps (fromSolarSystemID)",
    "CREATE INDEX staStations_system ON staStations (solarSystemID)",
    "CREATE INDEX staOperationServices_operation ON staOperationServices (operationID)",
};

}  // namespace

std::span<const std::string_view> TableNames() { return kTables; }
std::span<const std::string_view> TableStatements() { return kCreate; }
std::span<const std::string_view> IndexStatements() { return kIndexes; }

}  // namespace veskar::sde_import
