#ifndef VESKAR_CORE_SDE_SDE_H_
#define VESKAR_CORE_SDE_SDE_H_

// SDE is the handle on the game's static data: one SQLite file opened read-only and
// queried through a small pool of connections. Every static-data lookup of the system
// is a method here.
//
// Lookups take no context, run to completion and never report an error: a failed
// query gives the lookup's "nothing" (nullopt, an empty list or an empty map), and a
// row whose required columns cannot be read (a NULL id or name) is skipped while the
// other rows are kept. Lookups over optional tables first check HasTable, once per
// call; nothing is cached except the jump graph, built on the first route query.
//
// Result forms. A lookup whose answer has fixed fields returns a plain struct whose
// field names are the snake_case keys the tools print; a field that may be null is a
// std::optional. Single values that may be absent are std::optional; collections are
// std::vector (in the order the lookup defines) or std::map (keyed by id or name).
// Nobody serialises these; the tools format them as text.
//
// Thread-safety: Open and Close are called once each, from start-up and shut-down.
// Every other method is const and safe to call from many threads at once; each call
// holds one pooled connection for the length of its queries. After Close, Available
// is false and every lookup gives nothing.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.h"

namespace veskar::sde {

class ConnectionLease;

// Attributes that lock an item to some hulls: their values are the ship groups
// (canFitShipGroup01 to 20) or the ship types (canFitShipType1 to 11) it may fit.
inline constexpr std::array<std::int64_t, 20> kCanFitShipGroupAttributes = {
    1298, 1299, 1300, 1301, 1872, 1879, 1880, 1881, 2065, 2396,
    2476, 2477, 2478, 2479, 2480, 2481, 2482, 2483, 2484, 2485};
inline constexpr std::array<std::int64_t, 11> kCanFitShipTypeAttributes = {
    1302, 1303, 1304, 1305, 1944, 2103, 2463, 2486, 2487, 2488, 2758};

// ---- Result types ----

// A type id with its name as the database stores it.
struct NamePair {
  std::int64_t type_id = 0;
  std::string type_name;
  bool operator==(const NamePair&) const = default;
};

// A phrase of the caller's own words and the type id it names.
struct PhrasePair {
  std::string phrase;
  std::int64_t type_id = 0;
  bool operator==(const PhrasePair&) const = default;
};

// A material (or product of reprocessing) and its amount.
struct MaterialQuantity {
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  bool operator==(const MaterialQuantity&) const = default;
};

// A skill and the level it is needed at.
struct SkillLevel {
  std::int64_t skill_id = 0;
  std::int64_t level = 0;
  bool operator==(const SkillLevel&) const = default;
};

struct SystemMetadata {
  std::int64_t system_id = 0;
  std::optional<std::string> system_name;
  std::optional<double> security;
  std::optional<std::string> security_class;
  std::int64_t region_id = 0;
  std::optional<std::string> region_name;
  std::int64_t constellation_id = 0;
  std::optional<std::string> constellation_name;
  std::optional<std::int64_t> faction_id;
};

// One system of a region listing.
struct RegionSystem {
  std::int64_t system_id = 0;
  std::string name;
  std::optional<double> security;
};

// A stargate route, both ends included, and whether a high-security preference could
// be kept. No route (nullopt) with the flag true also stands for "no jump data".
struct JumpsPath {
  std::optional<std::vector<std::int64_t>> route;
  bool preference_held = true;
};

// One bonus line of a ship. A role bonus has no skill.
struct ShipTrait {
  std::optional<std::string> skill_name;
  std::optional<std::int64_t> skill_id;
  std::optional<double> bonus;
  std::optional<std::int64_t> unit_id;
  std::string text;  // without markup, trimmed; empty when the data has none
};

// A module (or any item) by id and name.
struct TypeRecord {
  std::int64_t type_id = 0;
  std::string name;
  bool operator==(const TypeRecord&) const = default;
};

struct HullSlots {
  std::int64_t hi = 0;
  std::int64_t mid = 0;
  std::int64_t low = 0;
  std::int64_t rig = 0;
};

struct Hardpoints {
  std::int64_t turret = 0;
  std::int64_t launcher = 0;
};

struct DroneBay {
  double capacity_m3 = 0;
  double bandwidth_mbit = 0;
};

// A module family that a hull's bonus text favours, with its canonical names.
struct BonusedModule {
  std::string trigger;  // the phrase of the bonus text that matched
  std::string family;
  std::vector<std::string> canonical;
  std::optional<std::string> size;  // "Small", "Medium" or "Large" for sized families
};

struct HullFacts {
  std::int64_t ship_id = 0;
  std::string ship_name;
  std::optional<std::string> hull_class;
  std::string group;     // empty when unknown
  std::string category;  // empty when unknown
  HullSlots slots;
  Hardpoints hardpoints;
  DroneBay drone_bay;
  std::vector<ShipTrait> role_bonuses;
  // Items whose fitting names this hull's own type (canFitShipType), split by whether
  // they take a turret or launcher hardpoint: a hull locked to cloaks or compressors
  // has no weapon lock.
  std::vector<TypeRecord> compatible_weapons;
  std::vector<TypeRecord> other_locked_items;
  // Items restricted to ship groups, one of which is this hull's (canFitShipGroup) and
  // not locked to its type. Such items usually fit several groups.
  std::vector<TypeRecord> group_items;
  std::vector<BonusedModule> bonused_modules;
};

struct NPCStation {
  std::int64_t station_id = 0;
  std::int64_t system_id = 0;
  std::int64_t corporation_id = 0;
  std::string station_name;
  std::int64_t operation_id = 0;
};

class SDE {
 public:
  // Opens `path` read-only (never creating it) and reads its schema catalogue once,
  // so a missing file or one that is not a database fails here. The error text is
  // SQLite's own; callers add their context.
  static platform::Result<SDE> Open(const std::string& path);

  SDE(SDE&&) noexcept;
  SDE& operator=(SDE&&) noexcept;
  ~SDE();

  // Refuses new lookups and closes the connections; one still in use is closed when
  // its lookup ends. A second Close does nothing.
  platform::Status Close();

  // True when the file can be read now (a catalogue query on a pooled connection).
  bool Available() const;

  // True when the catalogue lists a table (not a view) of exactly this name.
  bool HasTable(std::string_view name) const;

  // ---- Names ----

  std::optional<std::string> GetTypeName(std::int64_t type_id) const;
  // Names of the ids found, in one query; unknown ids are absent.
  std::map<std::int64_t, std::string> GetTypeNames(const std::vector<std::int64_t>& ids) const;
  // Each given name (spelled as given) that equals a type name apart from ASCII
  // letter case, to its type id. A published type beats unpublished namesakes, and
  // among equals the lowest id wins.
  std::map<std::string, std::int64_t> ResolveNames(const std::vector<std::string>& names) const;
  // The given names that equal a published type name apart from ASCII letter case, as
  // ResolveNames. A name whose only namesakes are unpublished (an item the game removed or
  // never offered) is left out, and added to `unpublished` when that is given.
  std::map<std::string, std::int64_t> ResolvePublishedNames(
      const std::vector<std::string>& names, std::vector<std::string>* unpublished) const;
  // The longest leading run of the text's words that ResolveNames knows, dropping at
  // most `max_dropped_words` trailing words (<= 0 means 5). The phrase is the caller's
  // words joined by single blanks.
  std::optional<PhrasePair> ResolveNameLoose(std::string_view text, int max_dropped_words) const;
  // Published types that share the name's first two characters, ranked by
  // SequencerRatio, best first; at most `limit` (<= 0 means 5) with a ratio of at
  // least `lowest_ratio` (exactly 0 means 0.6). Only the 500 lowest ids of the prefix
  // are scored.
  std::vector<NamePair> FuzzyMatch(std::string_view name, int limit, double lowest_ratio) const;
  // The words that the names of published types of these categories are made of, each
  // as NameWordKey gives it, counting only words a name writes capitalised or starting
  // with a digit (so "of" and "the" are none). Read once per handle and category list;
  // empty when the file cannot be read.
  std::shared_ptr<const std::unordered_set<std::string>> NameWords(
      const std::vector<std::int64_t>& categories) const;
  // A word as NameWords keeps it: without the quotes, brackets and marks around it,
  // ASCII lower-cased, a plural's final "s" dropped ("Plates" and "plate" are one word).
  static std::string NameWordKey(std::string_view word);
  // Plausible canonical replacements for a name that may not exist: the exact type
  // alone when there is one; else types containing the name's core phrase, then the
  // charges of the launcher a charge name points at, then fuzzy matches. Blueprints,
  // SKINs, specializations and operations are never suggested. `limit` <= 0 means 5.
  std::vector<NamePair> SuggestCanonical(std::string_view name, int limit) const;

  // ---- Types and dogma ----

  // Attribute id to value (valueFloat, else valueInt).
  std::map<std::int64_t, double> GetDogma(std::int64_t type_id) const;
  std::optional<std::int64_t> GetGroupID(std::int64_t type_id) const;
  // The item group's name ("Damage Control", "Frigate", ...).
  std::optional<std::string> GetGroupName(std::int64_t group_id) const;
  // The type's cargo hold in m³ (invTypes.capacity; no dogma attribute carries it for
  // ships); nothing when the type is unknown or the column is NULL.
  std::optional<double> GetTypeCapacity(std::int64_t type_id) const;
  std::optional<std::int64_t> GetCategoryID(std::int64_t type_id) const;
  // "high", "mid", "low", "rig" or "subsystem", from the type's slot effects.
  std::optional<std::string> GetModuleSlot(std::int64_t type_id) const;
  // The type's dogma effect ids, ascending.
  std::vector<std::int64_t> GetTypeEffects(std::int64_t type_id) const;
  // The blueprint that manufactures the product.
  std::optional<std::int64_t> GetBlueprintForProduct(std::int64_t product_type_id) const;
  // How many units one manufacturing run of the blueprint makes; nothing when the
  // export does not say (then one run makes one unit).
  std::optional<std::int64_t> GetBlueprintUnitsPerRun(std::int64_t blueprint_type_id) const;
  // Manufacturing materials for `runs` runs at a material-efficiency level: each
  // max(runs, ceil(base * runs * max(0, 1 - level/100))).
  std::vector<MaterialQuantity> GetBlueprintMaterials(std::int64_t blueprint_type_id,
                                                      std::int64_t runs,
                                                      std::int64_t material_efficiency) const;
  std::vector<SkillLevel> GetBlueprintSkills(std::int64_t blueprint_type_id,
                                             std::int64_t activity_id) const;
  // The skills a type requires, from its six required-skill attribute pairs.
  std::vector<SkillLevel> GetRequiredSkillsFromDogma(std::int64_t type_id) const;
  // What reprocessing `quantity` units gives at a yield percent (clamped to 0..100).
  // Only whole portions reprocess: 100 units of an ore with a portion size of 100
  // are one portion.
  std::vector<MaterialQuantity> GetReprocessingYield(std::int64_t type_id, std::int64_t quantity,
                                                     double yield_percent) const;

  // ---- Map and routes ----

  // Exact names apart from ASCII letter case; no trimming.
  std::optional<std::int64_t> ResolveSystemName(std::string_view name) const;
  std::optional<std::int64_t> ResolveRegionName(std::string_view name) const;
  std::optional<std::string> GetSystemName(std::int64_t system_id) const;
  // Nothing when the system is unknown or lacks a region or constellation id.
  std::optional<SystemMetadata> GetSystemMetadata(std::int64_t system_id) const;
  // The region's systems with lowest <= security <= highest, highest security first,
  // then by name.
  std::vector<RegionSystem> GetSystemsInRegion(std::int64_t region_id, double lowest,
                                               double highest) const;
  // The fewest-jumps route. With the preference, only systems of security 0.45 and up
  // may be entered; when no such route exists the unrestricted route is given with
  // preference_held false.
  JumpsPath GetJumpsPath(std::int64_t start, std::int64_t destination,
                         bool prefer_high_security) const;

  // ---- Ships ----

  // "frigate", "destroyer", "cruiser", "battlecruiser" or "battleship".
  std::optional<std::string> GetShipClass(std::int64_t type_id) const;
  std::vector<ShipTrait> GetShipTraits(std::int64_t type_id) const;
  // The type's meta group name ("Tech II", "Faction", ...), or "Tech I" for a known
  // type without one.
  std::optional<std::string> GetItemMetaTier(std::int64_t type_id) const;
  // Published modules whose names contain the keyword, optionally of one size (as
  // a word of the name, or the plate thickness for steel plates), shortest names
  // first. `limit` <= 0 means 8.
  std::vector<TypeRecord> FindCanonicalModule(std::string_view keyword,
                                              std::optional<std::string_view> size,
                                              int limit) const;
  // The stored name of the ship a loosely written text means.
  std::optional<std::string> ResolveShipName(std::string_view text) const;
  // Slots, hardpoints, drone bay, bonuses, hull-restricted items and the module
  // families the bonuses favour, for a ship named exactly or fuzzily.
  std::optional<HullFacts> GetHullFacts(std::string_view ship_name) const;

  // ---- Stations ----

  // NPC stations matching every filter given, by name, at most 500.
  std::vector<NPCStation> GetNPCStations(std::optional<std::int64_t> system_id,
                                         std::optional<std::int64_t> corporation_id,
                                         std::optional<std::int64_t> operation_id) const;
  // The service ids an operation offers, in the data's order.
  std::vector<std::int64_t> GetStationServices(std::int64_t operation_id) const;
  std::map<std::int64_t, std::string> GetServiceNames(
      const std::vector<std::int64_t>& service_ids) const;

  struct Impl;  // defined in handle_internal.h, for the lookup files only

 private:
  explicit SDE(std::unique_ptr<Impl> impl);
  ConnectionLease Acquire() const;

  std::unique_ptr<Impl> impl_;
};

// Whether a handle that may be absent is there and can be read now.
inline bool IsAvailable(const SDE* sde) { return sde != nullptr && sde->Available(); }

}  // namespace veskar::sde

#endif  // VESKAR_CORE_SDE_SDE_H_
