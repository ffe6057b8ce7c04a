/*
 * Builds the static-data SQLite file from the export folder. Import creates a locked temporary
 * file beside the output, opens it, creates the tables and runs Builder inside one transaction,
 * then builds indexes, commits, counts rows, vacuums, closes and renames the file over the output.
 * Builder reads the id-keyed and listed YAML files through YamlReader one record at a time and
 * inserts each as soon as it is read, with a Fields per record. The map differs: regions,
 * constellations and systems are collected from the universe folder tree first, named from
 * bsd/invNames.yaml, then sorted by id and written with their jumps. Any failure or stop returns
 * early and the temporary file's destructor removes it.
 */
#include "tools/sde_import/importer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/sde/sqlite.h"
#include "tools/sde_import/fields.h"
#include "tools/sde_import/schema.h"
#include "tools/sde_import/yaml_reader.h"

namespace veskar::sde_import {

namespace fs = std::filesystem;
using platform::Error;
using platform::Result;
using platform::Status;
using sde::Connection;
using sde::Statement;

namespace {

// Trait rows of role and miscellaneous bonuses carry no skill; readers show any skill id of
// zero or below as a role bonus.
constexpr int64_t kRoleBonusSkill = -1;
constexpr int64_t kMiscBonusSkill = -2;

// The classic industry activity ids of the SQLite conversion.
struct Activity {
  std::string_view name;
  int64_t id;
};
// Blueprint activities are keyed by name in the export; each name maps to its numeric id here, and
// a name not listed fails the whole record.
constexpr Activity kActivities[] = {
    {"manufacturing", 1}, {"research_time", 3}, {"research_material", 4},
    {"copying", 5},       {"invention", 8},     {"reaction", 11},
};

// Only these keys of each record are built; the rest (descriptions in eight languages,
// masteries, planets) is skipped by the parser, which is most of the export's bytes.
constexpr std::string_view kTypeKeys[] = {"groupID",
                                          "name",
                                          "published",
                                          "portionSize",
                                          "marketGroupID",
                                          "metaGroupID",
                                          "variationParentTypeID",
                                          "raceID",
                                          "volume",
                                          "capacity",
                                          "mass",
                                          "traits"};
// Each key list is handed to the reader as its KeyFilter; keys outside it are skipped before any
// node is built.
constexpr std::string_view kGroupKeys[] = {"categoryID", "name", "published"};
constexpr std::string_view kCategoryKeys[] = {"name", "published"};
constexpr std::string_view kMetaGroupKeys[] = {"nameID"};
constexpr std::string_view kAttributeKeys[] = {
    "name", "displayNameID", "defaultValue", "unitID", "published", "highIsGood", "stackable"};
constexpr std::string_view kDogmaKeys[] = {"dogmaAttributes", "dogmaEffects"};
constexpr std::string_view kMaterialKeys[] = {"materials"};
constexpr std::string_view kBlueprintKeys[] = {"activities", "maxProductionLimit"};
constexpr std::string_view kServiceKeys[] = {"serviceNameID"};
constexpr std::string_view kOperationKeys[] = {"activityID", "operationNameID", "services"};
// Stations are listed records, so their id is one of the kept fields rather than the mapping key.
constexpr std::string_view kStationKeys[] = {"stationID",     "security",      "stationTypeID",
                                             "corporationID", "solarSystemID", "constellationID",
                                             "regionID",      "stationName",   "operationID"};
constexpr std::string_view kNameKeys[] = {"itemID", "itemName"};
constexpr std::string_view kRegionKeys[] = {"regionID", "factionID"};
constexpr std::string_view kConstellationKeys[] = {"constellationID", "factionID"};
// The stargates mapping is kept whole, since WriteMap derives every jump from it.
constexpr std::string_view kSystemKeys[] = {"solarSystemID", "security", "securityClass",
                                            "factionID", "stargates"};

// One region folder; `name` stays empty until Names fills it, and `file` is the path relative to
// the export folder used in messages.
struct Region {
  int64_t id = 0;
  std::optional<int64_t> faction;
  std::string name;
  std::string file;
};

struct Constellation {
  int64_t id = 0;
  int64_t region = 0;
  std::optional<int64_t> faction;
  std::string name;
  std::string file;
};

// Both are stargate ids: `destination` names the gate at the far end, not a system.
struct Gate {
  int64_t id = 0;
  int64_t destination = 0;
};

// `region` and `constellation` come from the folders the system was read under, not from its file.
struct System {
  int64_t id = 0;
  int64_t region = 0;
  int64_t constellation = 0;
  double security = 0;
  std::optional<std::string> security_class;
  std::optional<int64_t> faction;
  std::vector<Gate> gates;
  std::string name;
  std::string file;
};

// Binds `values` to ?1, ?2, ... (an empty optional as NULL), runs the insert once and readies
// the statement for the next row.
template <typename... Args>
Status InsertRow(Statement& insert, const Args&... values) {
  // Binding errors are reported before any step, so a bad bind never inserts a half-bound row.
  insert.BindAll(values...);
  if (!insert.error().empty()) return Error("bind: " + insert.error());
  const bool done = insert.Step() == Statement::StepResult::kDone;
  // The step's error text is taken before Reset, so the message tells why the step failed, and
  // Reset runs on failure too so the statement stays usable.
  const std::string cause = insert.error();
  insert.Reset();
  if (!done) return Error("insert: " + cause);
  return {};
}

Error RecordError(std::string_view file, std::string_view record, const Error& cause) {
  return Error::Wrap(std::string(file) + ": record " + std::string(record), cause);
}

// Subfolders come back in name order, so the map is read, and the first failure met, the same on
// every file system. Iteration stops at the first error and leaves it in `ec` with a partial list,
// which callers check after looping.
std::vector<fs::path> SortedSubfolders(const fs::path& dir, std::error_code* ec) {
  std::vector<fs::path> out;
  for (fs::directory_iterator it(dir, *ec), end; !*ec && it != end; it.increment(*ec)) {
    if (it->is_directory()) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Builds every table inside the caller's transaction.
class Builder {
 public:
  // `db` and `progress` are borrowed and must outlive the builder; `root` is the export folder all
  // file names are resolved against.
  Builder(Connection* db, Progress* progress, fs::path root)
      : db_(db), progress_(progress), root_(std::move(root)) {}

  // Steps run in the listed order and the first failing one ends the build; Universe is last and
  // is the only step that fills the map vectors.
  Status Run() {
    using Step = Status (Builder::*)();
    constexpr Step kSteps[] = {
        &Builder::Categories, &Builder::Groups,     &Builder::MetaGroups,    &Builder::Attributes,
        &Builder::Types,      &Builder::Dogma,      &Builder::TypeMaterials, &Builder::Blueprints,
        &Builder::Services,   &Builder::Operations, &Builder::Stations,      &Builder::Universe,
    };
    for (Step step : kSteps) {
      if (Status s = (this->*step)(); !s) return s;
    }
    return {};
  }

 private:
  // Each table's insert is prepared once and reused for all its rows through InsertRow's Reset.
  Result<Statement> Insert(std::string_view sql) {
    Statement insert = db_->Prepare(sql);
    if (!insert.error().empty()) return Error("prepare: " + insert.error());
    return insert;
  }

  Error Stopped() const { return Error("interrupted"); }

  // Calls `convert(key, record)` for every record of a file that maps ids to records.
  template <typename F>
  Status ForEachEntry(std::string_view file, KeyFilter keep, F&& convert) {
    progress_->Begin(file);
    Result<YamlReader> reader = YamlReader::Open(root_ / file);
    if (!reader) return Error::Wrap(file, reader.error());
    if (Status s = reader->BeginMapping(); !s) return Error::Wrap(file, s.error());
    // `last_key` holds the last record converted; comparing it with `key` after a failed read
    // tells whether the reader had already taken the next record's key.
    std::string key, last_key;
    YamlNode record;
    for (;;) {
      Result<bool> more = reader->NextEntry(&key, &record, keep);
      if (!more) {
        // A failure inside a record names it; one between records names the one before.
        std::string where = key != last_key    ? std::string(file) + ": record " + key
                            : last_key.empty() ? std::string(file)
                                               : std::string(file) + ": after record " + last_key;
        return Error::Wrap(where, more.error());
      }
      // false from NextEntry is the end of the file's top mapping.
      if (!*more) return {};
      if (Status s = convert(std::string_view(key), record); !s) {
        return RecordError(file, key, s.error());
      }
      last_key = key;
      // A false Tick is a stop request; the build returns "interrupted" and the transaction is
      // never committed.
      if (!progress_->Tick()) return Stopped();
    }
  }

  // Calls `convert(record)` for every record of a file that lists records; a record is named
  // by `id_key` in messages.
  template <typename F>
  Status ForEachItem(std::string_view file, KeyFilter keep, std::string_view id_key, F&& convert) {
    progress_->Begin(file);
    Result<YamlReader> reader = YamlReader::Open(root_ / file);
    if (!reader) return Error::Wrap(file, reader.error());
    if (Status s = reader->BeginSequence(); !s) return Error::Wrap(file, s.error());
    YamlNode record;
    std::string last_id;
    for (;;) {
      Result<bool> more = reader->NextItem(&record, keep);
      if (!more) {
        std::string where =
            last_id.empty() ? std::string(file) : std::string(file) + ": after record " + last_id;
        return Error::Wrap(where, more.error());
      }
      if (!*more) return {};
      // The record's own id names it in messages when it is a scalar; otherwise the record's line
      // does.
      const YamlNode* id = record.Find(id_key);
      std::string name = id && id->kind == YamlNode::Kind::kScalar
                             ? id->scalar
                             : "at line " + std::to_string(record.line);
      if (Status s = convert(record); !s) return RecordError(file, name, s.error());
      last_id = std::move(name);
      if (!progress_->Tick()) return Stopped();
    }
  }

  // Turns a Fields' recorded failure into an error status, so each converter reads all fields
  // first and then checks once.
  static Status Check(const Fields& f) {
    if (!f.ok()) return Error(f.error());
    return {};
  }

  Status Categories() {
    Result<Statement> ins = Insert("INSERT INTO invCategories VALUES (?, ?, ?)");
    if (!ins) return ins.error();
    return ForEachEntry("fsd/categories.yaml", kCategoryKeys,
                        [&](std::string_view key, const YamlNode& r) -> Status {
                          Fields f;
                          // The record's id is its key in the top mapping, so it is parsed from
                          // the key text with the record's line for messages.
                          int64_t id = f.IntOfKey(key, r.line, "category id");
                          std::string_view name = f.English(r, "name");
                          std::optional<bool> published = f.OptBool(r, "published");
                          if (Status s = Check(f); !s) return s;
                          // AsInt stores an absent `published` as NULL and true or false as 1 or
                          // 0.
                          return InsertRow(*ins, id, name, AsInt(published));
                        });
  }

  Status Groups() {
    Result<Statement> ins = Insert("INSERT INTO invGroups VALUES (?, ?, ?, ?)");
    if (!ins) return ins.error();
    return ForEachEntry("fsd/groups.yaml", kGroupKeys,
                        [&](std::string_view key, const YamlNode& r) -> Status {
                          Fields f;
                          int64_t id = f.IntOfKey(key, r.line, "group id");
                          int64_t category = f.Int(r, "categoryID");
                          std::string_view name = f.English(r, "name");
                          std::optional<bool> published = f.OptBool(r, "published");
                          if (Status s = Check(f); !s) return s;
                          return InsertRow(*ins, id, category, name, AsInt(published));
                        });
  }

  Status MetaGroups() {
    Result<Statement> ins = Insert("INSERT INTO invMetaGroups VALUES (?, ?)");
    if (!ins) return ins.error();
    // Meta groups name themselves under nameID, not name.
    return ForEachEntry("fsd/metaGroups.yaml", kMetaGroupKeys,
                        [&](std::string_view key, const YamlNode& r) -> Status {
                          Fields f;
                          int64_t id = f.IntOfKey(key, r.line, "meta group id");
                          std::string_view name = f.English(r, "nameID");
                          if (Status s = Check(f); !s) return s;
                          return InsertRow(*ins, id, name);
                        });
  }

  Status Attributes() {
    // Unlike the other names, an attribute's `name` is plain text, while its display name is a
    // language map under displayNameID.
    Result<Statement> ins = Insert("INSERT INTO dgmAttributeTypes VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!ins) return ins.error();
    return ForEachEntry("fsd/dogmaAttributes.yaml", kAttributeKeys,
                        [&](std::string_view key, const YamlNode& r) -> Status {
                          Fields f;
                          int64_t id = f.IntOfKey(key, r.line, "attribute id");
                          std::string_view name = f.Text(r, "name");
                          std::optional<std::string_view> display =
                              f.OptEnglish(r, "displayNameID");
                          std::optional<double> default_value = f.OptReal(r, "defaultValue");
                          std::optional<int64_t> unit = f.OptInt(r, "unitID");
                          std::optional<bool> published = f.OptBool(r, "published");
                          std::optional<bool> high_is_good = f.OptBool(r, "highIsGood");
                          std::optional<bool> stackable = f.OptBool(r, "stackable");
                          if (Status s = Check(f); !s) return s;
                          return InsertRow(*ins, id, name, display, default_value, unit,
                                           AsInt(published), AsInt(high_is_good), AsInt(stackable));
                        });
  }

  Status Types() {
    Result<Statement> type =
        Insert("INSERT INTO invTypes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!type) return type.error();
    Result<Statement> meta = Insert("INSERT INTO invMetaTypes VALUES (?, ?, ?)");
    if (!meta) return meta.error();
    Result<Statement> trait = Insert(
        "INSERT INTO invTraits (typeID, skillID, bonus, bonusText, unitID, importance) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    if (!trait) return trait.error();
    return ForEachEntry(
        "fsd/types.yaml", kTypeKeys, [&](std::string_view key, const YamlNode& r) -> Status {
          Fields f;
          int64_t id = f.IntOfKey(key, r.line, "type id");
          int64_t group = f.Int(r, "groupID");
          std::string_view name = f.English(r, "name");
          // For types `published` is required and always stored as 0 or 1, never NULL.
          bool published = f.Bool(r, "published");
          std::optional<int64_t> portion = f.OptInt(r, "portionSize");
          std::optional<int64_t> market_group = f.OptInt(r, "marketGroupID");
          std::optional<int64_t> meta_group = f.OptInt(r, "metaGroupID");
          std::optional<int64_t> parent = f.OptInt(r, "variationParentTypeID");
          std::optional<int64_t> race = f.OptInt(r, "raceID");
          std::optional<double> volume = f.OptReal(r, "volume");
          std::optional<double> capacity = f.OptReal(r, "capacity");
          std::optional<double> mass = f.OptReal(r, "mass");
          if (Status s = Check(f); !s) return s;
          if (Status s = InsertRow(*type, id, group, name, int64_t{published ? 1 : 0}, portion,
                                   market_group, meta_group, parent, race, volume, capacity, mass);
              !s) {
            return s;
          }
          // The export keeps the meta group on the type; the conversion's own table holds it
          // for the types that have one.
          if (meta_group || parent) {
            if (Status s = InsertRow(*meta, id, parent, meta_group); !s) return s;
          }
          // Traits go in after the type row, with the trait insert passed by pointer from this
          // step's prepared statements.
          return Traits(id, r, &*trait);
        });
  }

  // Flattens traits: per-skill bonuses in the file's order, then role bonuses, then
  // miscellaneous ones; traitID is the order readers list them in.
  Status Traits(int64_t type_id, const YamlNode& record, Statement* ins) {
    Fields f;
    // A type without traits gets the shared empty node, so every loop below runs zero times.
    const YamlNode& traits = f.Mapping(record, "traits");
    if (Status s = Check(f); !s) return s;
    // Each bonus gets its own Fields, so a failure is wrapped with the list it came from, such as
    // "traits.types.3336".
    auto bonuses = [&](const YamlNode& list, int64_t skill, std::string_view what) -> Status {
      if (list.kind != YamlNode::Kind::kSequence && !list.IsNull()) {
        return Error("line " + std::to_string(list.line) + ": " + std::string(what) +
                     ": expected a list");
      }
      for (const YamlNode& b : list.items) {
        Fields g;
        std::optional<double> bonus = g.OptReal(b, "bonus");
        std::string_view text = g.English(b, "bonusText");
        std::optional<int64_t> unit = g.OptInt(b, "unitID");
        std::optional<int64_t> importance = g.OptInt(b, "importance");
        if (Status s = Check(g); !s) return Error::Wrap(what, s.error());
        if (Status s = InsertRow(*ins, type_id, skill, bonus, text, unit, importance); !s) {
          return s;
        }
      }
      return {};
    };
    // Skills are the keys of traits.types, each mapped to its list of bonuses in file order.
    for (const YamlEntry& e : f.Mapping(traits, "types").entries) {
      int64_t skill = f.IntOfKey(e.key, e.value.line, "traits skill id");
      if (Status s = Check(f); !s) return s;
      if (Status s = bonuses(e.value, skill, "traits.types." + e.key); !s) return s;
    }
    if (Status s = bonuses(f.Sequence(traits, "roleBonuses"), kRoleBonusSkill, "roleBonuses"); !s) {
      return s;
    }
    if (Status s = bonuses(f.Sequence(traits, "miscBonuses"), kMiscBonusSkill, "miscBonuses"); !s) {
      return s;
    }
    // A roleBonuses or miscBonuses value that is not a list fails only inside `f` and reaches
    // `bonuses` as the empty node, so it is reported here.
    return Check(f);
  }

  Status Dogma() {
    // The third column is written as NULL; every value goes into the fourth, real column.
    Result<Statement> attr = Insert("INSERT INTO dgmTypeAttributes VALUES (?, ?, NULL, ?)");
    if (!attr) return attr.error();
    Result<Statement> effect = Insert("INSERT INTO dgmTypeEffects VALUES (?, ?, ?)");
    if (!effect) return effect.error();
    return ForEachEntry("fsd/typeDogma.yaml", kDogmaKeys,
                        [&](std::string_view key, const YamlNode& r) -> Status {
                          Fields f;
                          int64_t id = f.IntOfKey(key, r.line, "type id");
                          for (const YamlNode& a : f.Sequence(r, "dogmaAttributes").items) {
                            int64_t attribute = f.Int(a, "attributeID");
                            double value = f.Real(a, "value");
                            if (Status s = Check(f); !s) return s;
                            if (Status s = InsertRow(*attr, id, attribute, value); !s) return s;
                          }
                          // Effects are read after every attribute row of the type has been
                          // inserted.
                          for (const YamlNode& e : f.Sequence(r, "dogmaEffects").items) {
                            int64_t effect_id = f.Int(e, "effectID");
                            std::optional<bool> is_default = f.OptBool(e, "isDefault");
                            if (Status s = Check(f); !s) return s;
                            if (Status s = InsertRow(*effect, id, effect_id, AsInt(is_default)); !s)
                              return s;
                          }
                          // A dogmaAttributes or dogmaEffects value that is not a list left both
                          // loops empty and its failure only in `f`, which this check reports.
                          return Check(f);
                        });
  }

  Status TypeMaterials() {
    Result<Statement> ins = Insert("INSERT INTO invTypeMaterials VALUES (?, ?, ?)");
    if (!ins) return ins.error();
    return ForEachEntry("fsd/typeMaterials.yaml", kMaterialKeys,
                        [&](std::string_view key, const YamlNode& r) -> Status {
                          Fields f;
                          int64_t id = f.IntOfKey(key, r.line, "type id");
                          for (const YamlNode& m : f.Sequence(r, "materials").items) {
                            int64_t material = f.Int(m, "materialTypeID");
                            int64_t quantity = f.Int(m, "quantity");
                            if (Status s = Check(f); !s) return s;
                            if (Status s = InsertRow(*ins, id, material, quantity); !s) return s;
                          }
                          // Catches a materials value that is not a list, which yielded an empty
                          // loop.
                          return Check(f);
                        });
  }

  Status Blueprints() {
    Result<Statement> blueprint = Insert("INSERT INTO industryBlueprints VALUES (?, ?)");
    if (!blueprint) return blueprint.error();
    Result<Statement> activity = Insert("INSERT INTO industryActivity VALUES (?, ?, ?)");
    if (!activity) return activity.error();
    Result<Statement> material =
        Insert("INSERT INTO industryActivityMaterials VALUES (?, ?, ?, ?)");
    if (!material) return material.error();
    Result<Statement> product =
        Insert("INSERT INTO industryActivityProducts VALUES (?, ?, ?, ?, ?)");
    if (!product) return product.error();
    Result<Statement> skill = Insert("INSERT INTO industryActivitySkills VALUES (?, ?, ?, ?)");
    if (!skill) return skill.error();
    // The export lists blueprints by ascending id, which makes "the first blueprint of a
    // product" the lowest id.
    return ForEachEntry(
        "fsd/blueprints.yaml", kBlueprintKeys,
        [&](std::string_view key, const YamlNode& r) -> Status {
          Fields f;
          int64_t id = f.IntOfKey(key, r.line, "blueprint id");
          // The blueprint row goes in before its activities, with a NULL limit when the export has
          // none.
          std::optional<int64_t> limit = f.OptInt(r, "maxProductionLimit");
          const YamlNode& activities = f.Mapping(r, "activities");
          if (Status s = Check(f); !s) return s;
          if (Status s = InsertRow(*blueprint, id, limit); !s) return s;
          for (const YamlEntry& a : activities.entries) {
            auto known = std::find_if(std::begin(kActivities), std::end(kActivities),
                                      [&](const Activity& k) { return k.name == a.key; });
            if (known == std::end(kActivities)) {
              // An unknown activity name ends the record with a failure that names it, instead of
              // being skipped.
              f.Fail(a.value.line, "activities", "unknown activity \"" + a.key + "\"");
              return Check(f);
            }
            const int64_t act = known->id;
            const YamlNode& body = a.value;
            // An activity without `time` gets a NULL time; its materials, products and skills are
            // written in the export's order.
            std::optional<int64_t> time = f.OptInt(body, "time");
            if (Status s = Check(f); !s) return s;
            if (Status s = InsertRow(*activity, id, act, time); !s) return s;
            for (const YamlNode& m : f.Sequence(body, "materials").items) {
              int64_t type = f.Int(m, "typeID");
              int64_t quantity = f.Int(m, "quantity");
              if (Status s = Check(f); !s) return s;
              if (Status s = InsertRow(*material, id, act, type, quantity); !s) return s;
            }
            for (const YamlNode& p : f.Sequence(body, "products").items) {
              int64_t type = f.Int(p, "typeID");
              int64_t quantity = f.Int(p, "quantity");
              // Only products of some activities carry a probability; others get NULL.
              std::optional<double> probability = f.OptReal(p, "probability");
              if (Status s = Check(f); !s) return s;
              if (Status s = InsertRow(*product, id, act, type, quantity, probability); !s) {
                return s;
              }
            }
            for (const YamlNode& k : f.Sequence(body, "skills").items) {
              int64_t type = f.Int(k, "typeID");
              int64_t level = f.Int(k, "level");
              if (Status s = Check(f); !s) return s;
              if (Status s = InsertRow(*skill, id, act, type, level); !s) return s;
            }
          }
          return Check(f);
        });
  }

  Status Services() {
    Result<Statement> ins = Insert("INSERT INTO staServices VALUES (?, ?)");
    if (!ins) return ins.error();
    return ForEachEntry("fsd/stationServices.yaml", kServiceKeys,
                        [&](std::string_view key, const YamlNode& r) -> Status {
                          Fields f;
                          int64_t id = f.IntOfKey(key, r.line, "service id");
                          std::string_view name = f.English(r, "serviceNameID");
                          if (Status s = Check(f); !s) return s;
                          return InsertRow(*ins, id, name);
                        });
  }

  Status Operations() {
    Result<Statement> op = Insert("INSERT INTO staOperations VALUES (?, ?, ?)");
    if (!op) return op.error();
    Result<Statement> service = Insert("INSERT INTO staOperationServices VALUES (?, ?)");
    if (!service) return service.error();
    // The services of an operation are only listed here, so this is the one link between
    // stations and services; the rows keep the list's order.
    return ForEachEntry("fsd/stationOperations.yaml", kOperationKeys,
                        [&](std::string_view key, const YamlNode& r) -> Status {
                          Fields f;
                          int64_t id = f.IntOfKey(key, r.line, "operation id");
                          std::optional<int64_t> activity = f.OptInt(r, "activityID");
                          std::string_view name = f.English(r, "operationNameID");
                          // The services list is checked before the operation row is inserted, so
                          // a malformed list writes no part of the record.
                          const YamlNode& services = f.Sequence(r, "services");
                          if (Status s = Check(f); !s) return s;
                          if (Status s = InsertRow(*op, id, activity, name); !s) return s;
                          for (const YamlNode& item : services.items) {
                            // List elements are service ids; each must be a plain integer.
                            int64_t sid = f.IntOf(item, "services");
                            if (Status s = Check(f); !s) return s;
                            if (Status s = InsertRow(*service, id, sid); !s) return s;
                          }
                          return {};
                        });
  }

  Status Stations() {
    Result<Statement> ins = Insert("INSERT INTO staStations VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!ins) return ins.error();
    return ForEachItem("bsd/staStations.yaml", kStationKeys, "stationID",
                       [&](const YamlNode& r) -> Status {
                         Fields f;
                         // In the listed files every id is a required field of the record itself.
                         int64_t id = f.Int(r, "stationID");
                         std::optional<double> security = f.OptReal(r, "security");
                         std::optional<int64_t> station_type = f.OptInt(r, "stationTypeID");
                         int64_t corporation = f.Int(r, "corporationID");
                         int64_t system = f.Int(r, "solarSystemID");
                         std::optional<int64_t> constellation = f.OptInt(r, "constellationID");
                         std::optional<int64_t> region = f.OptInt(r, "regionID");
                         std::string_view name = f.Text(r, "stationName");
                         int64_t operation = f.Int(r, "operationID");
                         if (Status s = Check(f); !s) return s;
                         return InsertRow(*ins, id, security, station_type, corporation, system,
                                          constellation, region, name, operation);
                       });
  }

  // --- The map: folders give the nesting, bsd/invNames.yaml the names. ---

  Result<YamlNode> ReadSmallFile(const fs::path& path, KeyFilter keep) {
    std::string file = fs::relative(path, root_).string();
    Result<YamlReader> reader = YamlReader::Open(path);
    if (!reader) return Error::Wrap(file, reader.error());
    Result<YamlNode> doc = reader->ReadDocument(keep);
    if (!doc) return Error::Wrap(file, doc.error());
    if (doc->kind != YamlNode::Kind::kMapping) return Error(file + ": expected a mapping");
    return doc;
  }

  // The region is pushed before its constellations are read, so regions_.back() is this region
  // while they are.
  Status ReadRegion(const fs::path& dir) {
    Result<YamlNode> doc = ReadSmallFile(dir / "region.yaml", kRegionKeys);
    if (!doc) return doc.error();
    Region region;
    region.file = fs::relative(dir / "region.yaml", root_).string();
    Fields f;
    region.id = f.Int(*doc, "regionID");
    region.faction = f.OptInt(*doc, "factionID");
    if (!f.ok()) return Error(region.file + ": " + f.error());
    regions_.push_back(std::move(region));

    std::error_code ec;
    for (const fs::path& sub : SortedSubfolders(dir, &ec)) {
      if (Status s = ReadConstellation(sub, regions_.back().id); !s) return s;
    }
    // The folder listing's error is checked only after the loop, since SortedSubfolders returns
    // whatever it listed before the failure.
    if (ec) return Error(fs::relative(dir, root_).string() + ": " + ec.message());
    return {};
  }

  Status ReadConstellation(const fs::path& dir, int64_t region_id) {
    Result<YamlNode> doc = ReadSmallFile(dir / "constellation.yaml", kConstellationKeys);
    if (!doc) return doc.error();
    Constellation c;
    c.file = fs::relative(dir / "constellation.yaml", root_).string();
    Fields f;
    c.id = f.Int(*doc, "constellationID");
    c.faction = f.OptInt(*doc, "factionID");
    if (!f.ok()) return Error(c.file + ": " + f.error());
    c.region = region_id;
    constellations_.push_back(std::move(c));

    std::error_code ec;
    for (const fs::path& sub : SortedSubfolders(dir, &ec)) {
      if (Status s = ReadSystem(sub, region_id, constellations_.back().id); !s) return s;
    }
    if (ec) return Error(fs::relative(dir, root_).string() + ": " + ec.message());
    return {};
  }

  // A system's region and constellation are not in its file; they are the folders it sits in.
  Status ReadSystem(const fs::path& dir, int64_t region_id, int64_t constellation_id) {
    Result<YamlNode> doc = ReadSmallFile(dir / "solarsystem.yaml", kSystemKeys);
    if (!doc) return doc.error();
    System sys;
    sys.file = fs::relative(dir / "solarsystem.yaml", root_).string();
    Fields f;
    sys.id = f.Int(*doc, "solarSystemID");
    sys.security = f.Real(*doc, "security");
    // The class is copied into an owned string because the document node it views is gone once
    // this returns.
    if (std::optional<std::string_view> c = f.OptText(*doc, "securityClass")) {
      sys.security_class = std::string(*c);
    }
    sys.faction = f.OptInt(*doc, "factionID");
    // stargates maps each gate id to a mapping whose `destination` is the far gate's id.
    for (const YamlEntry& g : f.Mapping(*doc, "stargates").entries) {
      Gate gate;
      gate.id = f.IntOfKey(g.key, g.value.line, "stargate id");
      gate.destination = f.Int(g.value, "destination");
      sys.gates.push_back(gate);
    }
    // One check covers every field and gate read above, since Fields keeps only the first failure.
    if (!f.ok()) return Error(sys.file + ": " + f.error());
    sys.region = region_id;
    sys.constellation = constellation_id;
    systems_.push_back(std::move(sys));
    // Ticks count systems, the map's most numerous record.
    if (!progress_->Tick()) return Stopped();
    return {};
  }

  Status Universe() {
    progress_->Begin("universe");
    const fs::path universe = root_ / "universe";
    std::error_code ec;
    if (!fs::is_directory(universe, ec)) return Error("universe: folder not found");
    // Every kind of space (k-space, wormholes, abyssal, void) nests region, constellation and
    // system folders alike; other folders there hold no map.
    for (const fs::path& kind : SortedSubfolders(universe, &ec)) {
      std::error_code sub_ec;
      for (const fs::path& region : SortedSubfolders(kind, &sub_ec)) {
        // Every folder under a kind of space must be a region; one without region.yaml fails the
        // build rather than being skipped.
        if (!fs::exists(region / "region.yaml", sub_ec)) {
          return Error(fs::relative(region, root_).string() + ": no region.yaml");
        }
        if (Status s = ReadRegion(region); !s) return s;
      }
      if (sub_ec) return Error(fs::relative(kind, root_).string() + ": " + sub_ec.message());
    }
    if (ec) return Error("universe: " + ec.message());
    // A universe folder that yields no system fails rather than writing an empty map.
    if (systems_.empty()) return Error("universe: no solar systems found");

    if (Status s = Names(); !s) return s;
    return WriteMap();
  }

  // Region, constellation and system files carry only message ids; the names are in the
  // inventory names list.
  Status Names() {
    // Ids are shared across regions, constellations and systems because one names list covers all
    // three, so a repeated id in any of them fails.
    std::unordered_map<int64_t, std::string*> wanted;
    wanted.reserve(regions_.size() + constellations_.size() + systems_.size());
    auto want = [&](int64_t id, std::string* slot, const std::string& file) -> Status {
      if (!wanted.emplace(id, slot).second) {
        return Error(file + ": id " + std::to_string(id) + " appears twice in the map");
      }
      return {};
    };
    for (Region& r : regions_) {
      if (Status s = want(r.id, &r.name, r.file); !s) return s;
    }
    for (Constellation& c : constellations_) {
      if (Status s = want(c.id, &c.name, c.file); !s) return s;
    }
    for (System& sys : systems_) {
      if (Status s = want(sys.id, &sys.name, sys.file); !s) return s;
    }
    // `found` counts slots filled for the first time; a second names row for the same id
    // overwrites the name without counting again.
    size_t found = 0;
    Status s = ForEachItem("bsd/invNames.yaml", kNameKeys, "itemID", [&](const YamlNode& r) {
      Fields f;
      int64_t id = f.Int(r, "itemID");
      if (!f.ok()) return Check(f);
      auto it = wanted.find(id);
      // Rows for items outside the map are skipped before itemName is read, so their names are
      // never checked.
      if (it == wanted.end()) return Status();
      std::string_view name = f.Text(r, "itemName");
      if (!f.ok()) return Check(f);
      if (it->second->empty()) ++found;
      it->second->assign(name);
      return Status();
    });
    if (!s) return s;
    // When some slot stayed empty, the first one is reported, systems first, then constellations,
    // then regions.
    if (found != wanted.size()) {
      for (const System& sys : systems_) {
        if (sys.name.empty()) return Error("bsd/invNames.yaml: no name for " + sys.file);
      }
      for (const Constellation& c : constellations_) {
        if (c.name.empty()) return Error("bsd/invNames.yaml: no name for " + c.file);
      }
      for (const Region& r : regions_) {
        if (r.name.empty()) return Error("bsd/invNames.yaml: no name for " + r.file);
      }
    }
    return {};
  }

  // Sorting by id fixes row order; it runs after Names, whose pointers into these vectors are gone
  // by then.
  Status WriteMap() {
    std::sort(regions_.begin(), regions_.end(),
              [](const Region& a, const Region& b) { return a.id < b.id; });
    std::sort(constellations_.begin(), constellations_.end(),
              [](const Constellation& a, const Constellation& b) { return a.id < b.id; });
    std::sort(systems_.begin(), systems_.end(),
              [](const System& a, const System& b) { return a.id < b.id; });

    // The lookups are built after sorting, since sorting moves the elements.
    std::unordered_map<int64_t, const Region*> region_by_id;
    std::unordered_map<int64_t, const Constellation*> constellation_by_id;
    for (const Region& r : regions_) region_by_id.emplace(r.id, &r);
    for (const Constellation& c : constellations_) constellation_by_id.emplace(c.id, &c);

    Result<Statement> region = Insert("INSERT INTO mapRegions VALUES (?, ?, ?)");
    if (!region) return region.error();
    for (const Region& r : regions_) {
      if (Status s = InsertRow(*region, r.id, std::string_view(r.name), r.faction); !s) {
        return Error::Wrap(r.file, s.error());
      }
    }
    Result<Statement> constellation = Insert("INSERT INTO mapConstellations VALUES (?, ?, ?, ?)");
    if (!constellation) return constellation.error();
    for (const Constellation& c : constellations_) {
      if (Status s = InsertRow(*constellation, c.id, c.region, std::string_view(c.name), c.faction);
          !s) {
        return Error::Wrap(c.file, s.error());
      }
    }

    // A system without a faction of its own belongs to its constellation's, else its
    // region's, so that an empire system names its empire.
    Result<Statement> system = Insert("INSERT INTO mapSolarSystems VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!system) return system.error();
    std::unordered_map<int64_t, const System*> system_by_gate;
    for (const System& sys : systems_) {
      std::optional<int64_t> faction = sys.faction;
      // at() finds both because a system's ids are those of the folders it was read under, and
      // duplicate ids were already refused in Names.
      if (!faction) faction = constellation_by_id.at(sys.constellation)->faction;
      // For example, a system with no faction in a constellation with none, in a region with
      // 500001, gets 500001.
      if (!faction) faction = region_by_id.at(sys.region)->faction;
      std::optional<std::string_view> security_class;
      if (sys.security_class) security_class = *sys.security_class;
      if (Status s = InsertRow(*system, sys.id, sys.region, sys.constellation,
                               std::string_view(sys.name), sys.security, security_class, faction);
          !s) {
        return Error::Wrap(sys.file, s.error());
      }
      for (const Gate& g : sys.gates) {
        // Gate ids must be unique across the whole map, since each jump looks its far gate up by
        // id alone.
        if (!system_by_gate.emplace(g.id, &sys).second) {
          return Error(sys.file + ": stargate " + std::to_string(g.id) + " appears twice");
        }
      }
    }

    // A gate's destination is the gate at the far end; one jump row per gate, sorted so that
    // breadth-first searches, which follow row order, give the same route every build.
    struct Jump {
      const System* from;
      const System* to;
    };
    std::vector<Jump> jumps;
    jumps.reserve(system_by_gate.size());
    for (const System& sys : systems_) {
      for (const Gate& g : sys.gates) {
        auto far = system_by_gate.find(g.destination);
        if (far == system_by_gate.end()) {
          return Error(sys.file + ": stargate " + std::to_string(g.id) + ": destination gate " +
                       std::to_string(g.destination) + " is in no solar system");
        }
        // Jumps can be made only after every system's gates are registered, hence this second
        // pass.
        jumps.push_back({&sys, far->second});
      }
    }
    // For example, jumps (30002, 30001) and (30001, 30005) are written with 30001 first.
    std::sort(jumps.begin(), jumps.end(), [](const Jump& a, const Jump& b) {
      return std::pair(a.from->id, a.to->id) < std::pair(b.from->id, b.to->id);
    });
    Result<Statement> jump = Insert("INSERT INTO mapSolarSystemJumps VALUES (?, ?, ?, ?, ?, ?)");
    if (!jump) return jump.error();
    for (const Jump& j : jumps) {
      // Columns run from-region, from-constellation, from-system, to-system, to-constellation,
      // to-region.
      if (Status s = InsertRow(*jump, j.from->region, j.from->constellation, j.from->id, j.to->id,
                               j.to->constellation, j.to->region);
          !s) {
        return Error::Wrap(j.from->file, s.error());
      }
    }
    return {};
  }

  // Turns an optional flag into 1, 0 or NULL for the SQLite columns.
  static std::optional<int64_t> AsInt(std::optional<bool> b) {
    if (!b) return std::nullopt;
    return *b ? 1 : 0;
  }

  // Borrowed; the builder neither opens nor closes the connection.
  Connection* db_;
  Progress* progress_;
  fs::path root_;
  // Filled by Universe's folder walk, named by Names and written, sorted, by WriteMap.
  std::vector<Region> regions_;
  std::vector<Constellation> constellations_;
  std::vector<System> systems_;
};

// The temporary file is named as the output plus this infix plus six characters from mkstemp;
// RemoveStrayTemps matches that shape.
constexpr std::string_view kTempInfix = "-import-";
constexpr std::size_t kTempUniqueChars = 6;  // what mkstemp puts for "XXXXXX"

// Whether another process holds the temporary file's lock, i.e. an import into the same
// output is running. A file that cannot be opened counts as held, so it is left alone.
bool HeldByLiveImport(const fs::path& temp) {
  // A missing temporary file is not held, so side files left without it count as strays.
  int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  // Closing drops any lock just taken, so the check itself never holds the file.
  close(fd);
  return held;
}

// An import killed outright (SIGKILL, power loss) never reaches its clean-up, so its
// temporary file and SQLite's side files of it stay beside the output. They are removed
// here unless an import that is still running holds them.
void RemoveStrayTemps(const fs::path& output) {
  // An output given as a bare file name is beside the current folder.
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  const std::string prefix = output.filename().string() + std::string(kTempInfix);
  std::error_code ec;
  std::vector<fs::path> strays;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Names too short to hold the six unique characters are skipped before substr could run past
    // them.
    if (!name.starts_with(prefix) || name.size() < prefix.size() + kTempUniqueChars) continue;
    const std::string_view side = std::string_view(name).substr(prefix.size() + kTempUniqueChars);
    // Only the temporary file itself and SQLite's journal, WAL and shared-memory files of it
    // qualify.
    if (side != "" && side != "-journal" && side != "-wal" && side != "-shm") continue;
    const fs::path temp = folder / name.substr(0, prefix.size() + kTempUniqueChars);
    // Each side file is judged by its main temporary file's lock, so a running import's side files
    // stay.
    if (!HeldByLiveImport(temp)) strays.push_back(it->path());
  }
  // Removal waits until the listing is done, so deleting never disturbs the iterator; failures of
  // either are ignored.
  for (const fs::path& stray : strays) fs::remove(stray, ec);
}

// The temporary file beside the output; removed unless the import committed it. It is
// locked for as long as it exists here, so a later run can tell it from a stray one.
class TempFile {
 public:
  static Result<TempFile> Create(const fs::path& output) {
    // Strays are swept before this run's file exists, so the sweep never judges its own file.
    RemoveStrayTemps(output);
    std::string pattern = output.string() + std::string(kTempInfix) + "XXXXXX";
    // mkostemp writes the unique characters into `pattern` in place, so afterwards it is the
    // file's path.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      return Error("create temporary file beside " + output.string() + ": " + std::strerror(errno));
    }
    // Wrapping the file at once means every failure return below unlinks it through the
    // destructor.
    TempFile temp(pattern, fd);
    // The file was just created, so failing to lock it is an error rather than another import.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      return Error("lock " + pattern + ": " + std::strerror(errno));
    }
    // mkstemp makes the file private; the output is an ordinary file for every reader.
    mode_t mask = umask(0);
    umask(mask);
    // For example, a mask of 022 gives 0644.
    if (fchmod(fd, 0666 & ~mask) != 0) {
      return Error("set permissions of " + pattern + ": " + std::strerror(errno));
    }
    return temp;
  }
  // The source is left with an empty path and -1, so its destructor neither unlinks nor closes
  // anything.
  TempFile(TempFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), lock_fd_(std::exchange(other.lock_fd_, -1)) {}
  TempFile& operator=(TempFile&&) = delete;
  // The file is unlinked before its lock is released, so a concurrent sweep never finds it
  // unlocked.
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
    if (lock_fd_ >= 0) close(lock_fd_);
  }

  const std::string& path() const { return path_; }

  // The file's bytes reach the disk before the rename makes them the output, so a crash
  // right after cannot leave an output that is only partly written.
  Status CommitTo(const fs::path& output) {
    int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) {
      std::string cause = std::strerror(errno);
      if (fd >= 0) close(fd);
      return Error("sync " + path_ + ": " + cause);
    }
    close(fd);
    // The temporary file sits in the output's folder, so the rename replaces the output in one
    // step.
    if (rename(path_.c_str(), output.c_str()) != 0) {
      return Error("rename " + path_ + " to " + output.string() + ": " + std::strerror(errno));
    }
    // Clearing the path keeps the destructor from unlinking what is now the output; it still
    // closes the lock descriptor.
    path_.clear();
    return {};
  }

 private:
  TempFile(std::string path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::string path_;
  int lock_fd_;
};

// The row count of a table named by the schema (never by input).
Result<int64_t> CountRows(Connection& db, std::string_view table) {
  Statement count = db.Prepare("SELECT COUNT(*) FROM " + std::string(table));
  if (!count.error().empty()) return Error("prepare: " + count.error());
  if (count.Step() != Statement::StepResult::kRow) return Error("query: " + count.error());
  return count.Int(0).value_or(0);
}

}  // namespace

// Every failure returns before CommitTo, so the output is either left as it was or replaced whole.
Result<ImportSummary> Import(const fs::path& export_dir, const fs::path& output,
                             const ImportOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(export_dir, ec)) {
    return Error("sde import: export folder " + export_dir.string() + " not found");
  }
  Progress progress(options.progress, options.now, options.stop);

  // From here on an early return destroys `temp` and removes the partial file.
  Result<TempFile> temp = TempFile::Create(output);
  if (!temp) return Error::Wrap("sde import", temp.error());
  Result<std::unique_ptr<Connection>> opened = Connection::OpenForWriting(temp->path());
  if (!opened) return Error::Wrap("sde import: open " + temp->path(), opened.error());
  // `opened` is declared after `temp`, so on an early return the connection is destroyed before
  // the file is unlinked.
  Connection& db = **opened;

  // Nothing reads the file while it is built and a failed build is thrown away, so the
  // journal and syncing are pure cost here.
  constexpr std::string_view kSetup[] = {
      "PRAGMA journal_mode = OFF",       "PRAGMA synchronous = OFF",
      "PRAGMA locking_mode = EXCLUSIVE", "PRAGMA temp_store = MEMORY",
      "PRAGMA cache_size = -262144",     "BEGIN",
  };
  for (std::string_view sql : kSetup) {
    if (Status s = db.Exec(sql); !s) return Error::Wrap("sde import: exec", s.error());
  }
  // Tables are created inside the open transaction, so a failed build commits nothing.
  for (std::string_view sql : TableStatements()) {
    if (Status s = db.Exec(sql); !s) {
      return Error::Wrap("sde import: create tables: exec", s.error());
    }
  }

  Builder builder(&db, &progress, export_dir);
  if (Status s = builder.Run(); !s) return Error::Wrap("sde import", s.error());

  progress.Begin("indexes");
  // Indexes are built only after all rows are in, each counted as a progress tick.
  for (std::string_view sql : IndexStatements()) {
    if (Status s = db.Exec(sql); !s)
      return Error::Wrap("sde import: create index: exec", s.error());
    if (!progress.Tick()) return Error("sde import: interrupted");
  }
  if (Status s = db.Exec("COMMIT"); !s) return Error::Wrap("sde import: commit: exec", s.error());

  ImportSummary summary;
  // Rows are counted after the commit, from the finished tables.
  for (std::string_view table : TableNames()) {
    Result<int64_t> n = CountRows(db, table);
    if (!n) return Error::Wrap("sde import: count " + std::string(table), n.error());
    summary.tables.push_back({std::string(table), *n});
  }
  // Indexes built after the data leave their pages scattered; a rebuild packs the file.
  if (Status s = db.Exec("VACUUM"); !s) return Error::Wrap("sde import: vacuum: exec", s.error());
  // The connection is closed before the rename, so every page is written to the temporary file
  // first.
  if (Status s = db.Close(); !s) return Error::Wrap("sde import: close", s.error());
  // A stop that arrives during the vacuum or close still discards the file rather than publishing
  // it.
  if (progress.StopRequested()) return Error("sde import: interrupted");
  if (Status s = temp->CommitTo(output); !s) return Error::Wrap("sde import", s.error());
  // The elapsed time includes the sync and rename.
  summary.seconds = progress.ElapsedSeconds();
  return summary;
}

}  // namespace veskar::sde_import
