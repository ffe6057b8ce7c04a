// Per-type facts: dogma attributes, group and category, fitting slot, blueprints,
// required skills and reprocessing.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "core/sde/handle_internal.h"

namespace veskar::sde {
namespace {

// Used as the activityID of every industry query here except GetBlueprintSkills, which takes its
// activity from the caller.
constexpr std::int64_t kManufacturing = 1;

// Slot effects in the order they are tested; a type with several takes the first.
struct SlotEffect {
  std::int64_t effect_id;
  std::string_view slot;
};
constexpr std::array<SlotEffect, 5> kSlotEffects = {{
    {12, "high"},
    {13, "mid"},
    {11, "low"},
    {2663, "rig"},
    {3772, "subsystem"},
}};

// (required skill attribute, its level attribute). The last two pairs are crossed in
// the game's numbering: 1289 goes with 1287 and 1290 with 1288.
constexpr std::array<std::pair<std::int64_t, std::int64_t>, 6> kSkillAttributes = {{
    {182, 277},
    {183, 278},
    {184, 279},
    {1285, 1286},
    {1289, 1287},
    {1290, 1288},
}};

// Builds each Row by aggregate initialisation from the first two integer columns. A row where
// either column gives no integer is skipped silently. A failed step discards the rows already
// read, so a partial list is never returned.
template <typename Row>
std::vector<Row> ReadIntPairs(Statement& st) {
  std::vector<Row> out;
  bool ok = detail::ForEachRow(st, [&](Statement& row) {
    auto first = row.Int(0);
    auto second = row.Int(1);
    if (first && second) out.push_back({*first, *second});
  });
  if (!ok) return {};
  return out;
}

// The model picks runs and quantities, and the tools hand on any 64-bit value, so a
// product can leave the int64 range; converting such a double is undefined, so the
// amount saturates instead.
std::int64_t SaturatingInt(double value) {
  // 2^63 is exactly representable as a double, while INT64_MAX is not (it rounds up to 2^63).
  // Comparing against 2^63 therefore catches every double that would overflow. Example: 1e19 gives
  // INT64_MAX; -2^63 itself still converts exactly.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(value)) return 0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  // Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
  return static_cast<std::int64_t>(value);
}

// Only the first row is read; a query with no row, or one that fails, gives nullopt.
std::optional<std::int64_t> SingleInt(Statement& st) {
  if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
  return st.Int(0);
}

}  // namespace

namespace detail {

// Each attribute takes valueFloat, or valueInt when the float column gives nothing; a row with
// neither is dropped. If an attribute appears in several rows, the last one read wins. A failed
// query gives an empty map, the same as a type with no attributes.
std::map<std::int64_t, double> GetDogma(Connection& c, std::int64_t type_id) {
  Statement st =
      c.Prepare("SELECT attributeID, valueFloat, valueInt FROM dgmTypeAttributes WHERE typeID = ?");
  st.BindAll(type_id);
  std::map<std::int64_t, double> out;
  bool ok = ForEachRow(st, [&](Statement& row) {
    auto attribute = row.Int(0);
    std::optional<double> value = row.Real(1);
    if (!value) {
      if (auto whole = row.Int(2)) value = static_cast<double>(*whole);
    }
    if (attribute && value) out[*attribute] = *value;
  });
  if (!ok) return {};
  return out;
}

std::optional<std::int64_t> GetGroupID(Connection& c, std::int64_t type_id) {
  Statement st = c.Prepare("SELECT groupID FROM invTypes WHERE typeID = ?");
  st.BindAll(type_id);
  return SingleInt(st);
}

// The inner join means a type whose group row is missing gives nullopt, as an unknown type does.
std::optional<std::int64_t> GetCategoryID(Connection& c, std::int64_t type_id) {
  Statement st = c.Prepare(
      "SELECT g.categoryID FROM invTypes t JOIN invGroups g ON g.groupID = t.groupID "
      "WHERE t.typeID = ?");
  st.BindAll(type_id);
  return SingleInt(st);
}

}  // namespace detail

// Each public lookup leases its own pooled connection; when no lease is available the result is
// the empty form rather than an error.
std::map<std::int64_t, double> SDE::GetDogma(std::int64_t type_id) const {
  ConnectionLease c = Acquire();
  if (!c) return {};
  return detail::GetDogma(*c, type_id);
}

std::optional<std::int64_t> SDE::GetGroupID(std::int64_t type_id) const {
  ConnectionLease c = Acquire();
  if (!c) return std::nullopt;
  return detail::GetGroupID(*c, type_id);
}

std::optional<std::string> SDE::GetGroupName(std::int64_t group_id) const {
  ConnectionLease c = Acquire();
  if (!c) return std::nullopt;
  Statement st = c->Prepare("SELECT groupName FROM invGroups WHERE groupID = ?");
  st.BindAll(group_id);
  // A missing group and a NULL name both come back empty.
  if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
  return st.Text(0);
}

std::optional<double> SDE::GetTypeCapacity(std::int64_t type_id) const {
  ConnectionLease c = Acquire();
  if (!c) return std::nullopt;
  Statement st = c->Prepare("SELECT capacity FROM invTypes WHERE typeID = ?");
  st.BindAll(type_id);
  if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
  return st.Real(0);
}

std::optional<std::int64_t> SDE::GetCategoryID(std::int64_t type_id) const {
  ConnectionLease c = Acquire();
  if (!c) return std::nullopt;
  return detail::GetCategoryID(*c, type_id);
}

std::optional<std::string> SDE::GetModuleSlot(std::int64_t type_id) const {
  // A closed handle answers nothing, cached or not.
  ConnectionLease c = Acquire();
  if (!c) return std::nullopt;
  {
    std::lock_guard lock(impl_->slots_mu);
    // A cached nullopt means the type was read and has no slot effect; it is returned without
    // querying again.
    if (auto it = impl_->slots.find(type_id); it != impl_->slots.end()) return it->second;
  }
  // The query runs outside the lock, so two callers may both read the same type; emplace keeps
  // whichever entry is stored first and leaves it unchanged.
  Statement st = c->Prepare("SELECT effectID FROM dgmTypeEffects WHERE typeID = ?");
  st.BindAll(type_id);
  std::unordered_set<std::int64_t> effects;
  bool ok = detail::ForEachRow(st, [&](Statement& row) {
    if (auto effect = row.Int(0)) effects.insert(*effect);
  });
  // A failed read is not kept: the next call reads again.
  if (!ok) return std::nullopt;
  std::optional<std::string> slot;
  // The first listed effect found decides the slot: a type carrying both 12 and 2663 is reported
  // as "high".
  for (const SlotEffect& s : kSlotEffects) {
    if (effects.contains(s.effect_id)) {
      slot = std::string(s.slot);
      break;
    }
  }
  std::lock_guard lock(impl_->slots_mu);
  impl_->slots.emplace(type_id, slot);
  return slot;
}

std::vector<std::int64_t> SDE::GetTypeEffects(std::int64_t type_id) const {
  ConnectionLease c = Acquire();
  if (!c) return {};
  Statement st =
      c->Prepare("SELECT effectID FROM dgmTypeEffects WHERE typeID = ? ORDER BY effectID");
  st.BindAll(type_id);
  std::vector<std::int64_t> effects;
  bool ok = detail::ForEachRow(st, [&](Statement& row) {
    if (auto effect = row.Int(0)) effects.push_back(*effect);
  });
  if (!ok) return {};
  return effects;
}

std::optional<std::int64_t> SDE::GetBlueprintForProduct(std::int64_t product_type_id) const {
  ConnectionLease c = Acquire();
  // Checking the table first means an export without industry tables gives nothing instead of a
  // prepare failure.
  if (!c || !detail::HasTable(*c, "industryActivityProducts")) return std::nullopt;
  Statement st = c->Prepare(
      "SELECT blueprint_typeID FROM industryActivityProducts "
      "WHERE product_typeID = ? AND activityID = ? LIMIT 1");
  st.BindAll(product_type_id, kManufacturing);
  // LIMIT 1 without ORDER BY: when several blueprints make the product, the row SQLite returns
  // first is used.
  return SingleInt(st);
}

std::optional<std::int64_t> SDE::GetBlueprintUnitsPerRun(std::int64_t blueprint_type_id) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "industryActivityProducts")) return std::nullopt;
  // Conversions without a quantity column fail to prepare this and give nothing.
  Statement st = c->Prepare(
      "SELECT quantity FROM industryActivityProducts "
      "WHERE blueprint_typeID = ? AND activityID = ? LIMIT 1");
  st.BindAll(blueprint_type_id, kManufacturing);
  std::optional<std::int64_t> units = SingleInt(st);
  // A zero or negative quantity is reported as no answer, so every value returned is at least 1.
  if (units && *units < 1) return std::nullopt;
  return units;
}

std::vector<MaterialQuantity> SDE::GetBlueprintMaterials(std::int64_t blueprint_type_id,
                                                         std::int64_t runs,
                                                         std::int64_t material_efficiency) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "industryActivityMaterials")) return {};
  Statement st = c->Prepare(
      "SELECT material_typeID, quantity FROM industryActivityMaterials "
      "WHERE blueprint_typeID = ? AND activityID = ?");
  st.BindAll(blueprint_type_id, kManufacturing);
  std::vector<MaterialQuantity> out = ReadIntPairs<MaterialQuantity>(st);
  // In floating point: an integer division would make level 10 a factor of 1.
  const double factor = std::max(0.0, 1.0 - static_cast<double>(material_efficiency) / 100.0);
  for (MaterialQuantity& m : out) {
    // Example with level 50: quantity 100 over 3 runs gives ceil(150) = 150. Quantity 1 over 10
    // runs gives ceil(5) = 5, which the next line raises to the run count, 10.
    const double scaled =
        std::ceil(static_cast<double>(m.quantity) * static_cast<double>(runs) * factor);
    // Every material needs at least one unit per run, however efficient the print.
    m.quantity = std::max(runs, SaturatingInt(scaled));
  }
  return out;
}

std::vector<SkillLevel> SDE::GetBlueprintSkills(std::int64_t blueprint_type_id,
                                                std::int64_t activity_id) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "industryActivitySkills")) return {};
  Statement st = c->Prepare(
      "SELECT skill_typeID, level FROM industryActivitySkills "
      "WHERE blueprint_typeID = ? AND activityID = ?");
  st.BindAll(blueprint_type_id, activity_id);
  // A failed query gives an empty list, the same as a blueprint with no skills.
  return ReadIntPairs<SkillLevel>(st);
}

std::vector<SkillLevel> SDE::GetRequiredSkillsFromDogma(std::int64_t type_id) const {
  // GetDogma leases and releases its own connection before this loop, so this lookup never holds
  // two connections at once.
  const std::map<std::int64_t, double> dogma = GetDogma(type_id);
  std::vector<SkillLevel> out;
  for (auto [skill_attribute, level_attribute] : kSkillAttributes) {
    auto skill = dogma.find(skill_attribute);
    auto level = dogma.find(level_attribute);
    // A pair counts only when both its attributes are present. Results follow the order of
    // kSkillAttributes, and dogma doubles are converted by saturation: 3300.0 and 5.0 give skill
    // 3300 at level 5.
    if (skill == dogma.end() || level == dogma.end()) continue;
    out.push_back({SaturatingInt(skill->second), SaturatingInt(level->second)});
  }
  return out;
}

std::vector<MaterialQuantity> SDE::GetReprocessingYield(std::int64_t type_id, std::int64_t quantity,
                                                        double yield_percent) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "invTypeMaterials")) return {};

  // Materials are listed per portion (100 units of ore, 100 rounds of ammunition), and
  // only whole portions reprocess. An export without portion sizes counts every type
  // as a portion of one.
  std::int64_t portion = 1;
  {
    Statement st = c->Prepare("SELECT portionSize FROM invTypes WHERE typeID = ?");
    st.BindAll(type_id);
    if (auto size = SingleInt(st); size && *size > 0) portion = *size;
  }
  // Integer division drops the part of a portion left over: 250 units with a portion of 100 make 2
  // portions, and the remaining 50 yield nothing.
  const std::int64_t portions = quantity / portion;

  Statement st =
      c->Prepare("SELECT materialTypeID, quantity FROM invTypeMaterials WHERE typeID = ?");
  st.BindAll(type_id);
  std::vector<MaterialQuantity> out = ReadIntPairs<MaterialQuantity>(st);
  // Percent is clamped to 0 to 100. Example at 50 percent: a material listed as 400 per portion,
  // with 2 portions, gives floor(400 x 2 x 0.5) = 400.
  double fraction = std::clamp(yield_percent / 100.0, 0.0, 1.0);
  if (std::isnan(fraction)) fraction = 0;  // a NaN percent would make every amount undefined
  for (MaterialQuantity& m : out) {
    m.quantity = SaturatingInt(
        std::floor(static_cast<double>(m.quantity) * static_cast<double>(portions) * fraction));
  }
  return out;
}

}  // namespace veskar::sde
