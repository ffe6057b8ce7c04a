/*
 * Turns an EFT fit text into a FitDetail for display: the ship, slot rows with tier labels,
 * resource totals against hull capacity, notes and, optionally, an appraisal. BuildFitDetail
 * parses the text, resolves every distinct name in one static-data call, lets SettleBays tell bay
 * from racks, then fills the rows, sums the loads and pads each row up to the hull's capacity.
 * Type facts are fetched lazily, cached per type id and shared by the SettleBays callback and the
 * main loop. ToJSON writes the result with its keys in a fixed order.
 */
#include "core/tools/fit_detail.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/sde/sde.h"
#include "core/tools/eft.h"
#include "core/tools/handlers.h"
#include "core/tools/validator_internal.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

using Attributes = std::map<std::int64_t, double>;
using OrderedJson = nlohmann::ordered_json;

// Pad never pads past this, and the fill loop stops once a row grows beyond it.
constexpr std::size_t kMaxCellsPerRow = 8;

// A missing attribute reads as 0.
double Attr(const Attributes& a, std::int64_t id) {
  auto it = a.find(id);
  return it == a.end() ? 0.0 : it->second;
}

// Example: capacity 5 with 3 cells adds two empty cells; capacity -1 adds none; capacity 12 pads
// only to 8. Longer rows are left alone.
void Pad(std::vector<FitCell>& row, std::int64_t capacity) {
  const auto want = static_cast<std::size_t>(
      std::clamp<std::int64_t>(capacity, 0, static_cast<std::int64_t>(kMaxCellsPerRow)));
  while (row.size() < want) row.push_back({"", "", true});
}

OrderedJson Row(const std::vector<FitCell>& row) {
  // An empty row is written as null, not [].
  if (row.empty()) return nullptr;
  OrderedJson out = OrderedJson::array();
  for (const FitCell& c : row) {
    OrderedJson cell;
    cell["name"] = c.name;
    cell["tier"] = c.tier;
    cell["empty"] = c.empty;
    out.push_back(std::move(cell));
  }
  return out;
}

}  // namespace

// Ordered JSON keeps keys in insertion order; cost_text and notes are left out when they are
// empty.
OrderedJson FitDetail::ToJSON() const {
  OrderedJson j;
  j["ship_name"] = ship_name;
  j["ship_type_id"] = ship_type_id;
  j["ship_class"] = ship_class;
  OrderedJson s;
  s["high"] = Row(slots.high);
  s["mid"] = Row(slots.mid);
  s["low"] = Row(slots.low);
  s["rig"] = Row(slots.rig);
  j["slots"] = std::move(s);
  OrderedJson r;
  r["cpu_used"] = resources.cpu_used;
  r["cpu_cap"] = resources.cpu_cap;
  r["pg_used"] = resources.pg_used;
  r["pg_cap"] = resources.pg_cap;
  r["calib_used"] = resources.calib_used;
  r["calib_cap"] = resources.calib_cap;
  j["resources"] = std::move(r);
  OrderedJson caps;
  caps["high"] = slot_caps.high;
  caps["mid"] = slot_caps.mid;
  caps["low"] = slot_caps.low;
  caps["rig"] = slot_caps.rig;
  j["slot_caps"] = std::move(caps);
  if (!cost_text.empty()) j["cost_text"] = cost_text;
  j["eft"] = eft;
  if (!notes.empty()) j["notes"] = notes;
  return j;
}

// The meta group is tried first; when it is missing or holds none of the marks, the name's " II"
// or " I" suffix decides, else "".
std::string MetaTierLabel(const std::optional<std::string>& meta_group, std::string_view name) {
  if (meta_group) {
    // "Tech III" holds "II" too, so the longer mark is tested first.
    if (platform::Contains(*meta_group, "III")) return "T3";
    if (platform::Contains(*meta_group, "II")) return "T2";
    if (platform::Contains(*meta_group, "I")) return "T1";
  }
  if (platform::HasSuffix(name, " II")) return "T2";
  if (platform::HasSuffix(name, " I")) return "T1";
  return "";
}

FitDetail BuildFitDetail(const platform::Context& ctx, const Deps* deps, const std::string& eft,
                         bool with_cost) {
  FitDetail d;
  d.eft = eft;
  EFTFit fit = ParseEFT(eft);
  // Without a header, only the text and this note are filled.
  if (fit.ship_name.empty()) {
    d.notes.emplace_back(kFitDetailNoHeader);
    return d;
  }
  d.ship_name = fit.ship_name;
  const sde::SDE* sde = deps != nullptr ? deps->SDE.get() : nullptr;
  if (sde == nullptr || !sde->Available()) {
    d.notes.emplace_back(kFitDetailNoSDE);
    return d;
  }

  // The hull first, then each distinct item name once, free slots excluded, all resolved in one
  // call.
  std::vector<std::string> names{fit.ship_name};
  for (const EFTEntry& e : fit.entries) {
    if (!e.empty_slot && std::find(names.begin(), names.end(), e.name) == names.end()) {
      names.push_back(e.name);
    }
  }
  const std::map<std::string, std::int64_t> resolved = sde->ResolveNames(names);
  // An unresolved hull leaves the type id at 0, the hull attributes empty and the class "".
  if (auto hull = resolved.find(fit.ship_name); hull != resolved.end()) {
    d.ship_type_id = hull->second;
  }
  const Attributes hull = d.ship_type_id != 0 ? sde->GetDogma(d.ship_type_id) : Attributes{};
  if (d.ship_type_id != 0) d.ship_class = sde->GetShipClass(d.ship_type_id).value_or("");

  struct TypeFacts {
    std::optional<std::string> slot;
    bool loaded = false;
    Attributes attributes;
    std::optional<std::int64_t> group;
    std::optional<std::string> meta;
  };
  std::map<std::int64_t, TypeFacts> facts;
  // A std::map keeps references valid across later inserts, so a TypeFacts& survives further
  // lookups; the slot is asked once per type id.
  auto facts_of = [&](std::int64_t id) -> TypeFacts& {
    auto [it, added] = facts.try_emplace(id);
    if (added) it->second.slot = sde->GetModuleSlot(id);
    return it->second;
  };
  // Dogma, group and meta are loaded only for types that need them, and at most once each.
  auto load_facts = [&](std::int64_t id, TypeFacts& t) {
    if (t.loaded) return;
    t.loaded = true;
    t.attributes = sde->GetDogma(id);
    t.group = sde->GetGroupID(id);
    t.meta = sde->GetItemMetaTier(id);
  };
  // The validator's reading of the racks and the bay.
  SettleBays(fit, [&](const EFTEntry& e) {
    auto it = resolved.find(e.name);
    if (it == resolved.end()) return ItemKind::kUnknown;
    TypeFacts& t = facts_of(it->second);
    const ItemKind kind = ItemKindOfSlot(t.slot);
    // A subsystem this hull cannot take is reported as not fitted, so SettleBays may keep its
    // group as a bay.
    if (kind != ItemKind::kSubsystem) return kind;
    load_facts(it->second, t);
    return HullTakesSubsystem(d.ship_type_id, hull, t.attributes) ? kind : ItemKind::kNotFitted;
  });

  std::vector<std::string> unresolved;
  std::vector<FittedSubsystem> subsystems;
  for (const EFTEntry& e : fit.entries) {
    // Free slots are padding, and the drone bay and cargo are carried, not fitted.
    if (!e.MayBeFitted()) continue;
    auto it = resolved.find(e.name);
    if (it == resolved.end()) {
      if (std::find(unresolved.begin(), unresolved.end(), e.name) == unresolved.end()) {
        unresolved.push_back(e.name);
      }
      continue;
    }
    TypeFacts& t = facts_of(it->second);
    // Known items with no slot are skipped here and are not reported as unresolved.
    if (!t.slot) continue;  // drones, charges and other items take no rack
    load_facts(it->second, t);
    // Each copy counts: a line with x3 adds three times the load.
    const double copies = static_cast<double>(e.quantity);
    const FittingLoad load = SkilledLoad(t.group, Attr(t.attributes, 50), Attr(t.attributes, 30));
    d.resources.cpu_used += load.cpu * copies;
    d.resources.pg_used += load.pg * copies;
    d.resources.calib_used += Attr(t.attributes, 1153) * copies;
    // The pointer refers to a map node, which stays put until `facts` goes out of scope after
    // CapacityOf.
    if (*t.slot == "subsystem") subsystems.push_back({&t.attributes, e.quantity});
    std::vector<FitCell>* row = nullptr;
    if (*t.slot == "high") row = &d.slots.high;
    if (*t.slot == "mid") row = &d.slots.mid;
    if (*t.slot == "low") row = &d.slots.low;
    if (*t.slot == "rig") row = &d.slots.rig;
    // Subsystems have no row; they count only toward resources and capacity.
    if (row == nullptr) continue;
    // One cell per copy, but a huge count draws no more than one row too many.
    const std::string tier = MetaTierLabel(t.meta, e.name);
    std::int64_t cells = 0;
    // Always at least one cell, even for a quantity of 0. Example: a row with 7 cells and x1000
    // reaches 9 cells and stops.
    do {
      row->push_back({e.name, tier, false});
    } while (++cells < e.quantity && row->size() <= kMaxCellsPerRow);
  }
  // Notes follow the order in which the names first appeared.
  for (const std::string& name : unresolved) d.notes.push_back("Unresolved: " + name);

  const HullCapacity capacity = CapacityOf(hull, subsystems);
  d.slot_caps = {capacity.high, capacity.mid, capacity.low, capacity.rig};
  Pad(d.slots.high, d.slot_caps.high);
  Pad(d.slots.mid, d.slot_caps.mid);
  Pad(d.slots.low, d.slot_caps.low);
  Pad(d.slots.rig, d.slot_caps.rig);
  d.resources.cpu_cap = capacity.cpu;
  d.resources.pg_cap = capacity.pg;
  d.resources.calib_cap = Attr(hull, 1132);
  d.notes.emplace_back(kFitDetailNotModelled);

  // `deps` is non-null here, because the static data was taken from it.
  if (with_cost && deps->Client && !deps->JaniceAPIKey.empty()) {
    std::vector<std::string> lines;
    for (const EFTEntry& e : fit.entries) {
      if (e.empty_slot) continue;
      // Bay and cargo lines are appraised too; only free slots are skipped, and " xN" is written
      // back only where the line had a count.
      lines.push_back(e.has_quantity ? e.name + " x" + std::to_string(e.quantity) : e.name);
    }
    if (!lines.empty()) {
      auto cost =
          AppraiseItems(ctx, *deps->Client, platform::Join(lines, "\n"), deps->JaniceAPIKey);
      // A failed appraisal leaves cost_text empty, and no note is added.
      if (cost) d.cost_text = *cost;
    }
  }
  return d;
}

}  // namespace veskar::tools
