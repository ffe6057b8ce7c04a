// Ship facts: hull classes, bonus traits, meta tiers, canonical module names, loose
// ship names, and the hull-facts record that gathers them.

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/sde/handle_internal.h"
#include "core/sde/text_rules_internal.h"
#include "platform/text.h"

namespace veskar::sde {
namespace {

using platform::Contains;
using platform::HasSuffix;

constexpr std::int64_t kShipCategory = 6;
constexpr int kDefaultModuleLimit = 8;
constexpr int kBonusedModuleLimit = 5;

struct ClassGroups {
  std::string_view hull_class;
  std::array<std::int64_t, 8> groups;  // 0 pads the shorter lists
};
constexpr std::array<ClassGroups, 5> kShipClassByGroup = {{
    {"frigate", {25, 324, 830, 831, 834, 893, 1283, 1527}},
    {"destroyer", {420, 541, 1305, 1534}},
    {"cruiser", {26, 358, 832, 833, 894, 906, 963}},
    {"battlecruiser", {419, 540, 1201}},
    {"battleship", {27, 898, 900}},
}};

std::optional<std::string> ShipClassOfGroup(std::int64_t group_id) {
  if (group_id == 0) return std::nullopt;
  for (const ClassGroups& c : kShipClassByGroup) {
    if (std::find(c.groups.begin(), c.groups.end(), group_id) != c.groups.end()) {
      return std::string(c.hull_class);
    }
  }
  return std::nullopt;
}

std::optional<std::string> HullSizeOfClass(const std::optional<std::string>& hull_class) {
  if (!hull_class) return std::nullopt;
  if (*hull_class == "frigate" || *hull_class == "destroyer") return "Small";
  if (*hull_class == "cruiser" || *hull_class == "battlecruiser") return "Medium";
  if (*hull_class == "battleship") return "Large";
  return std::nullopt;
}

// A phrase of the bonus texts and the module family it favours. A sized family comes
// in hull sizes; where the game names the sizes by other words (propulsion by its
// thrust, the large neutralizer "Heavy") those words are given for Small, Medium and
// Large. Order matters: a family is tried once, by its first phrase that matches, and
// a matched phrase is taken out of the text so the local "armor repairer" does not
// match inside "remote armor repairer". A local family also skips names holding its
// remote variant's word, which its pattern would otherwise take in.
struct BonusModuleRule {
  std::string_view phrase;
  std::string_view family;
  bool sized;
  std::array<std::string_view, 3> size_words{};
  std::string_view excluded_word{};
};

constexpr std::array<BonusModuleRule, 42> kBonusModuleRules = {{
    {"entropic disintegrator damage", "Entropic Radiation Sink", false},
    {"entropic disintegrator rate of fire", "Entropic Radiation Sink", false},
    {"entropic disintegrator optimal", "Entropic Radiation Sink", false},
    {"entropic disintegrator tracking", "Tracking Enhancer", false},
    {"hybrid turret damage", "Magnetic Field Stabilizer", false},
    {"hybrid turret rate of fire", "Magnetic Field Stabilizer", false},
    {"hybrid turret tracking", "Tracking Enhancer", false},
    {"hybrid turret falloff", "Tracking Computer", false},
    {"hybrid turret optimal", "Tracking Computer", false},
    {"energy turret damage", "Heat Sink", false},
    {"energy turret rate of fire", "Heat Sink", false},
    {"energy turret tracking", "Tracking Enhancer", false},
    {"projectile turret damage", "Gyrostabilizer", false},
    {"projectile turret rate of fire", "Gyrostabilizer", false},
    {"projectile turret tracking", "Tracking Enhancer", false},
    {"missile damage", "Ballistic Control System", false},
    {"missile rate of fire", "Ballistic Control System", false},
    {"missile velocity", "Missile Guidance Computer", false},
    {"missile precision", "Missile Guidance Computer", false},
    {"drone damage", "Drone Damage Amplifier", false},
    {"drone hitpoints", "Drone Damage Amplifier", false},
    {"armor plate hitpoints", "Steel Plates", true},
    {"armor resistances", "Multispectrum Energized Membrane", false},
    {"remote armor repairer", "Remote Armor Repairer", true},
    {"armor repairer", "Armor Repairer", true, {}, "remote"},
    {"shield extender hitpoints", "Shield Extender", true},
    {"shield resistances", "Multispectrum Shield Hardener", false},
    {"remote shield boost", "Remote Shield Booster", true},
    {"shield boost", "Shield Booster", true, {}, "remote"},
    {"shield recharge", "Shield Power Relay", false},
    {"stasis webifier", "Stasis Webifier", false},
    {"warp disruptor", "Warp Disruptor", false},
    {"warp scrambler", "Warp Scrambler", false},
    {"energy neutralizer", "Energy Neutralizer", true, {"Small", "Medium", "Heavy"}},
    {"smart bomb", "Smartbomb", true},
    {"microwarpdrive", "Microwarpdrive", true, {"5MN", "50MN", "500MN"}},
    {"afterburner", "Afterburner", true, {"1MN", "10MN", "100MN"}},
    {"remote capacitor", "Remote Capacitor Transmitter", true},
    {"capacitor injector", "Capacitor Booster", true, {"Small", "Medium", "Heavy"}},
    {"sensor strength", "Signal Amplifier", false},
    {"targeting range", "Sensor Booster", false},
    {"scan resolution", "Sensor Booster", false},
}};

// The word that names a hull size within a family's module names.
std::string SizeWord(const BonusModuleRule& rule, const std::string& hull_size) {
  if (rule.size_words[0].empty()) return hull_size;
  if (hull_size == "Small") return std::string(rule.size_words[0]);
  if (hull_size == "Medium") return std::string(rule.size_words[1]);
  if (hull_size == "Large") return std::string(rule.size_words[2]);
  return hull_size;
}

// Takes every occurrence of `phrase` out of `text`; true when there was one.
bool TakePhrase(std::string& text, std::string_view phrase) {
  bool found = false;
  for (std::size_t at = text.find(phrase); at != std::string::npos;
       at = text.find(phrase, at + 1)) {
    text.replace(at, phrase.size(), phrase.size(), '\n');
    found = true;
  }
  return found;
}

// "a,b,c" of the hull-lock attribute ids, for an IN list of fixed numbers.
template <std::size_t N>
std::string IDList(const std::array<std::int64_t, N>& ids) {
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// turretFitted and launcherFitted: the item takes a turret or a launcher hardpoint.
constexpr std::string_view kHardpointEffects = "42,40";

bool ModuleNameKept(std::string_view name) {
  const std::string lower = platform::ToLower(name);
  return !HasSuffix(lower, " blueprint") && !HasSuffix(lower, " operation") &&
         !Contains(lower, " skin") && !Contains(lower, "specialization") &&
         !Contains(lower, "mutaplasmid");
}

// Items restricted to this hull by its type or its group, sorted into the three lists
// of the record. The hits are gathered first, through the (attribute, value) index,
// and only then joined to their types: joined the other way round, SQLite would walk
// every published type.
void RestrictedItems(Connection& c, std::int64_t ship_id, std::optional<std::int64_t> group_id,
                     HullFacts& h) {
  static const std::string kSql =
      "WITH hits(typeID, locked) AS MATERIALIZED (SELECT typeID, attributeID IN (" +
      IDList(kCanFitShipTypeAttributes) +
      ") FROM dgmTypeAttributes WHERE "
      "(attributeID IN (" +
      IDList(kCanFitShipGroupAttributes) +
      ") AND CAST(COALESCE(valueInt, valueFloat) AS INTEGER) = ?1) OR "
      "(attributeID IN (" +
      IDList(kCanFitShipTypeAttributes) +
      ") AND CAST(COALESCE(valueInt, valueFloat) AS INTEGER) = ?2)) "
      "SELECT t.typeID, t.typeName, MAX(h.locked), EXISTS (SELECT 1 FROM dgmTypeEffects e "
      "WHERE e.typeID = t.typeID AND e.effectID IN (" +
      std::string(kHardpointEffects) +
      ")) FROM hits h CROSS JOIN invTypes t ON t.typeID = h.typeID WHERE t.published = 1 "
      "GROUP BY t.typeID ORDER BY LENGTH(t.typeName), t.typeID";
  Statement st = c.Prepare(kSql);
  // A hull without a group matches no group restriction.
  st.BindAll(group_id, ship_id);
  std::vector<TypeRecord> weapons, locked, by_group;
  bool ok = detail::ForEachRow(st, [&](Statement& row) {
    auto item = row.Int(0);
    auto name = row.Text(1);
    if (!item || !name) return;
    const std::string lower = platform::ToLower(*name);
    if (HasSuffix(lower, " blueprint") || Contains(lower, " skin")) return;
    TypeRecord record{*item, std::move(*name)};
    if (row.Int(2).value_or(0) == 0) {
      by_group.push_back(std::move(record));
    } else if (row.Int(3).value_or(0) != 0) {
      weapons.push_back(std::move(record));
    } else {
      locked.push_back(std::move(record));
    }
  });
  if (!ok) return;
  h.compatible_weapons = std::move(weapons);
  h.other_locked_items = std::move(locked);
  h.group_items = std::move(by_group);
}

std::vector<ShipTrait> ShipTraits(Connection& c, std::int64_t type_id) {
  if (!detail::HasTable(c, "invTraits")) return {};
  // Exports store these ids as numbers or as texts; both sides are made integers.
  Statement st = c.Prepare(
      "SELECT t.skillID, t.bonus, t.bonusText, t.unitID, s.typeName "
      "FROM invTraits t LEFT JOIN invTypes s ON s.typeID = CAST(t.skillID AS INTEGER) "
      "WHERE CAST(t.typeID AS INTEGER) = ? ORDER BY CAST(t.traitID AS INTEGER)");
  st.BindAll(type_id);
  std::vector<ShipTrait> out;
  bool ok = detail::ForEachRow(st, [&](Statement& row) {
    ShipTrait t;
    std::optional<std::string> text = row.Text(2);
    t.text = text ? CleanTraitText(*text) : std::string();
    t.bonus = SafeFloatText(row.Text(1));
    t.unit_id = SafeIntText(row.Text(3));
    // A skill id of 0 or less marks a role bonus, which has no skill.
    if (auto skill = SafeIntText(row.Text(0)); skill && *skill > 0) {
      t.skill_id = skill;
      t.skill_name = row.Text(4);
    }
    out.push_back(std::move(t));
  });
  if (!ok) return {};
  return out;
}

std::vector<TypeRecord> CanonicalModules(Connection& c, std::string_view raw_keyword,
                                         std::optional<std::string_view> raw_size, int limit,
                                         std::string_view excluded_word = {}) {
  const std::string_view keyword = platform::TrimSpace(raw_keyword);
  if (keyword.empty()) return {};
  if (limit <= 0) limit = kDefaultModuleLimit;

  std::optional<std::string> size;
  if (raw_size) {
    if (std::string_view trimmed = platform::TrimSpace(*raw_size); !trimmed.empty()) {
      size = Capitalize(trimmed);
    }
  }

  // The keyword and size are bound; their "%" and "_" still act as LIKE wildcards,
  // which only widens a search that the LIMIT bounds.
  std::string sql = "SELECT typeID, typeName FROM invTypes WHERE published = 1 AND typeName LIKE ?";
  std::string first_word, middle_word;
  if (size) {
    sql += " AND (typeName LIKE ? OR typeName LIKE ?)";
    first_word = *size + " %";
    middle_word = "% " + *size + " %";
    // Plates are sized by thickness, not by a size word.
    if (HasSuffix(platform::ToLower(keyword), "steel plates")) {
      std::string_view thickness;
      if (*size == "Small") thickness = "200mm";
      if (*size == "Medium") thickness = "800mm";
      if (*size == "Large") thickness = "1600mm";
      if (!thickness.empty()) {
        first_word = "%" + std::string(thickness) + "%";
        middle_word = first_word;
      }
    }
  }
  sql += " ORDER BY LENGTH(typeName), typeID LIMIT ?";
  Statement st = c.Prepare(sql);
  int index = 1;
  st.Bind(index++, "%" + std::string(keyword) + "%");
  if (size) {
    st.Bind(index++, first_word);
    st.Bind(index++, middle_word);
  }
  st.Bind(index++, 2 * limit);

  std::vector<TypeRecord> out;
  bool ok = detail::ForEachRow(st, [&](Statement& row) {
    auto id = row.Int(0);
    auto name = row.Text(1);
    if (!id || !name || !ModuleNameKept(*name)) return;
    if (!excluded_word.empty() && Contains(platform::ToLower(*name), excluded_word)) return;
    if (out.size() < static_cast<std::size_t>(limit)) out.push_back({*id, std::move(*name)});
  });
  if (!ok) return {};
  return out;
}

// The rule's family names for one size, looked up once per handle.
std::vector<TypeRecord> FamilyModules(SDE::Impl& impl, Connection& c, std::size_t rule_index,
                                      const std::optional<std::string>& size_word) {
  std::pair<std::size_t, std::string> key(rule_index, size_word.value_or(""));
  {
    std::lock_guard lock(impl.families_mu);
    if (auto it = impl.families.find(key); it != impl.families.end()) return it->second;
  }
  // Looked up outside the lock; two first callers may both look, and find the same.
  const BonusModuleRule& rule = kBonusModuleRules[rule_index];
  std::vector<TypeRecord> found =
      CanonicalModules(c, rule.family, size_word, kBonusedModuleLimit, rule.excluded_word);
  std::lock_guard lock(impl.families_mu);
  impl.families.emplace(std::move(key), found);
  return found;
}

}  // namespace

std::optional<std::string> SDE::GetShipClass(std::int64_t type_id) const {
  auto group = GetGroupID(type_id);
  if (!group) return std::nullopt;
  return ShipClassOfGroup(*group);
}

std::vector<ShipTrait> SDE::GetShipTraits(std::int64_t type_id) const {
  ConnectionLease c = Acquire();
  if (!c) return {};
  return ShipTraits(*c, type_id);
}

std::optional<std::string> SDE::GetItemMetaTier(std::int64_t type_id) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "invMetaTypes") || !detail::HasTable(*c, "invMetaGroups")) {
    return std::nullopt;
  }
  {
    Statement st = c->Prepare(
        "SELECT g.metaGroupName FROM invMetaTypes m JOIN invMetaGroups g "
        "ON CAST(g.metaGroupID AS INTEGER) = CAST(m.metaGroupID AS INTEGER) "
        "WHERE CAST(m.typeID AS INTEGER) = ? LIMIT 1");
    st.BindAll(type_id);
    if (st.Step() == Statement::StepResult::kRow) {
      if (auto name = st.Text(0); name && !name->empty()) return name;
    }
  }
  Statement st = c->Prepare("SELECT 1 FROM invTypes WHERE typeID = ? LIMIT 1");
  st.BindAll(type_id);
  if (st.Step() == Statement::StepResult::kRow) return "Tech I";
  return std::nullopt;
}

std::vector<TypeRecord> SDE::FindCanonicalModule(std::string_view keyword,
                                                 std::optional<std::string_view> size,
                                                 int limit) const {
  ConnectionLease c = Acquire();
  if (!c) return {};
  return CanonicalModules(*c, keyword, size, limit);
}

std::optional<std::string> SDE::ResolveShipName(std::string_view raw_text) const {
  const std::string text(platform::TrimSpace(raw_text));
  if (text.empty()) return std::nullopt;
  ConnectionLease c = Acquire();
  if (!c) return std::nullopt;
  // Exact (as a pattern), then prefix, then anywhere in the name; the shortest ship
  // name wins each step. Typed "%" and "_" act as wildcards but stay bound values.
  for (const std::string& pattern : {text, text + "%", "%" + text + "%"}) {
    Statement st = c->Prepare(
        "SELECT t.typeName FROM invTypes t JOIN invGroups g ON g.groupID = t.groupID "
        "WHERE t.published = 1 AND g.categoryID = ? AND lower(t.typeName) LIKE lower(?) "
        "ORDER BY LENGTH(t.typeName) LIMIT 1");
    st.BindAll(kShipCategory, pattern);
    if (st.Step() == Statement::StepResult::kRow) {
      if (auto name = st.Text(0); name && !name->empty()) return name;
    }
  }
  for (const NamePair& p : detail::FuzzyMatch(*c, text, 5, 0.55)) {
    if (detail::GetCategoryID(*c, p.type_id) == kShipCategory) return p.type_name;
  }
  return std::nullopt;
}

std::optional<HullFacts> SDE::GetHullFacts(std::string_view raw_name) const {
  const std::string name(platform::TrimSpace(raw_name));
  if (name.empty()) return std::nullopt;
  ConnectionLease c = Acquire();
  if (!c) return std::nullopt;

  std::optional<std::int64_t> id;
  if (auto exact = detail::ResolveNames(*c, {name}); exact.contains(name)) {
    id = exact[name];
  } else if (auto fuzzy = detail::FuzzyMatch(*c, name, 1, 0.6); !fuzzy.empty()) {
    id = fuzzy[0].type_id;
  }
  if (!id) return std::nullopt;

  HullFacts h;
  h.ship_id = *id;
  std::optional<std::int64_t> group_id;
  {
    Statement st = c->Prepare(
        "SELECT t.typeName, g.groupName, c.categoryName, t.groupID FROM invTypes t "
        "LEFT JOIN invGroups g ON g.groupID = t.groupID "
        "LEFT JOIN invCategories c ON c.categoryID = g.categoryID WHERE t.typeID = ?");
    st.BindAll(*id);
    std::optional<std::string> ship_name;
    if (st.Step() == Statement::StepResult::kRow) {
      ship_name = st.Text(0);
      group_id = st.Int(3);
      if (ship_name) {
        h.group = st.Text(1).value_or("");
        h.category = st.Text(2).value_or("");
      }
    }
    if (!ship_name) ship_name = detail::GetTypeName(*c, *id);
    // A record without a ship name would print as a nameless hull; no record instead.
    if (!ship_name) return std::nullopt;
    h.ship_name = std::move(*ship_name);
  }

  {
    Statement st = c->Prepare(
        "SELECT attributeID, COALESCE(valueInt, valueFloat) FROM dgmTypeAttributes "
        "WHERE typeID = ? AND attributeID IN (14, 13, 12, 1137, 102, 101, 283, 1271)");
    st.BindAll(*id);
    std::map<std::int64_t, double> a;
    bool ok = detail::ForEachRow(st, [&](Statement& row) {
      auto attribute = row.Int(0);
      auto value = row.Real(1);
      if (attribute && value) a[*attribute] = *value;
    });
    if (!ok) a.clear();
    auto count = [&](std::int64_t attribute) {
      auto it = a.find(attribute);
      return it == a.end() ? 0 : static_cast<std::int64_t>(it->second);
    };
    auto amount = [&](std::int64_t attribute) {
      auto it = a.find(attribute);
      return it == a.end() ? 0.0 : it->second;
    };
    h.slots = {count(14), count(13), count(12), count(1137)};
    h.hardpoints = {count(102), count(101)};
    h.drone_bay = {amount(283), amount(1271)};
  }

  RestrictedItems(*c, *id, group_id, h);

  h.role_bonuses = ShipTraits(*c, *id);
  h.hull_class = group_id ? ShipClassOfGroup(*group_id) : std::nullopt;
  const std::optional<std::string> hull_size = HullSizeOfClass(h.hull_class);

  if (!h.role_bonuses.empty()) {
    std::string text;
    for (const ShipTrait& t : h.role_bonuses) {
      if (!text.empty()) text.push_back('\n');
      text += t.text;
    }
    text = platform::ToLower(text);
    std::unordered_set<std::string_view> seen;
    for (std::size_t r = 0; r < kBonusModuleRules.size(); ++r) {
      const BonusModuleRule& rule = kBonusModuleRules[r];
      if (!TakePhrase(text, rule.phrase)) continue;
      // Marked before the lookup: a family that finds nothing is not retried.
      if (!seen.insert(rule.family).second) continue;
      const bool use_size = rule.sized && hull_size.has_value();
      std::optional<std::string> size_word;
      if (use_size) size_word = SizeWord(rule, *hull_size);
      std::vector<TypeRecord> found = FamilyModules(*impl_, *c, r, size_word);
      if (found.empty()) continue;
      BonusedModule entry;
      entry.trigger = std::string(rule.phrase);
      entry.family = std::string(rule.family);
      for (TypeRecord& r : found) entry.canonical.push_back(std::move(r.name));
      if (use_size) entry.size = hull_size;
      h.bonused_modules.push_back(std::move(entry));
    }
  }
  return h;
}

}  // namespace veskar::sde
