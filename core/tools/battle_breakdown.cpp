// The per-side breakdown of a battle's killmails: the weapons that hit each side's ships
// and the modules each side lost, slot by slot.

#include <algorithm>
#include <set>

#include "core/sde/sde.h"
#include "core/tools/battle.h"
#include "core/tools/saturating_add.h"
#include "platform/text.h"

namespace veskar::tools {

namespace {

// After sorting, each side's weapon list and each slot's module list are cut to these lengths.
constexpr std::size_t kTopWeapons = 10;
constexpr std::size_t kTopModules = 10;

// Killmails missing from the lookup are grouped under "Unknown". A static is returned so the
// reference stays valid after the call.
const std::string& SideOf(const SideLookup& sides, std::int64_t killmail_id) {
  static const std::string kUnknown = "Unknown";
  auto it = sides.find(killmail_id);
  return it == sides.end() ? kUnknown : it->second;
}

// Returns the label of the first range whose inclusive bounds contain the flag. A flag in no range
// gives an empty view, and AggregateDestroyedModules skips that item.
std::string_view SlotOf(std::int64_t flag) {
  for (const auto& range : kSlotFlagRanges) {
    if (flag >= range.first && flag <= range.last) return range.label;
  }
  return {};
}

// A missing or empty name falls back to the id, so type 12345 with no name prints as "Type#12345".
std::string TypeName(const std::map<std::int64_t, std::string>& names, std::int64_t id) {
  auto it = names.find(id);
  if (it == names.end() || it->second.empty()) return "Type#" + std::to_string(id);
  return it->second;
}

}  // namespace

// Slots are printed in the order of this list. Bounds are inclusive, so "High slots" covers flags
// 27 through 34.
const std::vector<SlotFlagRange> kSlotFlagRanges = {
    {"High slots", 27, 34}, {"Mid slots", 19, 26},    {"Low slots", 11, 18},
    {"Rigs", 92, 94},       {"Subsystems", 125, 128},
};

// Tallies by losing side, then by weapon type. An attacker with weapon type 0 or with no damage
// adds nothing.
WeaponBreakdown AggregateDamageByWeapon(const std::vector<Killmail>& kms, const SideLookup& sides) {
  std::map<std::string, std::map<std::int64_t, WeaponEntry>> acc;
  for (const Killmail& km : kms) {
    // operator[] creates the side even when no attacker qualifies. That side then gets an empty
    // list, which the formatter skips.
    auto& side = acc[SideOf(sides, km.KillmailID)];
    // Holds the type ids already counted on this killmail. KillCount is therefore the number of
    // killmails a type appears on, not the number of attackers: three attackers using one type on
    // one killmail add 1.
    std::set<std::int64_t> counted;
    for (const KillmailAttacker& a : km.Attackers) {
      if (a.WeaponTypeID == 0 || a.DamageDone == 0) continue;
      WeaponEntry& e = side[a.WeaponTypeID];
      e.WeaponTypeID = a.WeaponTypeID;
      e.TotalDamage = SaturatingAdd(e.TotalDamage, a.DamageDone);
      if (counted.insert(a.WeaponTypeID).second) ++e.KillCount;
    }
  }
  WeaponBreakdown out;
  for (auto& [label, by_type] : acc) {
    std::vector<WeaponEntry> list;
    list.reserve(by_type.size());
    for (const auto& [id, entry] : by_type) list.push_back(entry);
    // Equal totals keep ascending type ids, so a report reads the same every time.
    std::stable_sort(list.begin(), list.end(), [](const WeaponEntry& a, const WeaponEntry& b) {
      return a.TotalDamage > b.TotalDamage;
    });
    if (list.size() > kTopWeapons) list.resize(kTopWeapons);
    out[label] = std::move(list);
  }
  return out;
}

// Counts the victims' lost items per side, per slot label and per item type. Items outside every
// slot range, or with type 0, are skipped.
ModuleBreakdown AggregateDestroyedModules(const std::vector<Killmail>& kms,
                                          const SideLookup& sides) {
  std::map<std::string, std::map<std::string, std::map<std::int64_t, std::int64_t>>> acc;
  for (const Killmail& km : kms) {
    auto& side = acc[SideOf(sides, km.KillmailID)];
    for (const KillmailVictimItem& item : km.Victim.Items) {
      std::string_view slot = SlotOf(item.Flag);
      if (slot.empty() || item.ItemTypeID == 0) continue;
      // Dropped and destroyed both count as lost. An item with both quantities zero still counts
      // once: drop 0 and destroy 0 add 1, while drop 2 and destroy 1 add 3.
      std::int64_t n = SaturatingAdd(item.QuantityDropped, item.QuantityDestroyed);
      if (n == 0) n = 1;
      auto& count = side[std::string(slot)][item.ItemTypeID];
      count = SaturatingAdd(count, n);
    }
  }
  ModuleBreakdown out;
  for (auto& [label, by_slot] : acc) {
    auto& side = out[label];
    for (auto& [slot, by_type] : by_slot) {
      std::vector<ModuleEntry> list;
      for (const auto& [id, count] : by_type) list.push_back({id, count});
      // Ties again keep ascending type ids, because the list is filled from a map ordered by id.
      std::stable_sort(list.begin(), list.end(), [](const ModuleEntry& a, const ModuleEntry& b) {
        return a.Count > b.Count;
      });
      if (list.size() > kTopModules) list.resize(kTopModules);
      side[slot] = std::move(list);
    }
  }
  return out;
}

// First gathers every type id from both breakdowns so that all names come from one SDE call. With
// no SDE available, every entry prints as "Type#<id>".
std::string FormatBattleBreakdown(const sde::SDE* sde, const WeaponBreakdown& weapons,
                                  const ModuleBreakdown& modules) {
  std::set<std::int64_t> ids;
  for (const auto& [label, list] : weapons) {
    for (const auto& e : list) ids.insert(e.WeaponTypeID);
  }
  for (const auto& [label, slots] : modules) {
    for (const auto& [slot, list] : slots) {
      for (const auto& e : list) ids.insert(e.TypeID);
    }
  }
  std::map<std::int64_t, std::string> names;
  if (!ids.empty() && sde::IsAvailable(sde)) {
    names = sde->GetTypeNames(std::vector<std::int64_t>(ids.begin(), ids.end()));
  }

  std::vector<std::string> lines;
  // The text starts with an empty line, so the joined result begins with a newline.
  lines.emplace_back();
  lines.emplace_back("### Damage by weapon type");
  // The map is empty only when no killmail reached the aggregation. A side whose list is empty is
  // skipped without a note.
  if (weapons.empty()) {
    lines.emplace_back("  (no killmails resolved)");
  } else {
    // Sides come out in string order of their labels, so "Side 10" precedes "Side 2" and "Unknown"
    // follows the "Side" labels.
    for (const auto& [label, list] : weapons) {
      if (list.empty()) continue;
      // The side is its losses: these weapons were used against it.
      lines.push_back("**" + label + "** — top weapons used against it by damage dealt:");
      for (const auto& e : list) {
        lines.push_back("  • " + TypeName(names, e.WeaponTypeID) + " — " +
                        FmtThousands(e.TotalDamage) + " dmg across " + std::to_string(e.KillCount) +
                        " kill(s)");
      }
    }
  }
  lines.emplace_back();
  lines.emplace_back("### Modules destroyed by slot");
  if (modules.empty()) {
    lines.emplace_back("  (no killmails resolved)");
  } else {
    for (const auto& [label, slots] : modules) {
      if (slots.empty()) continue;
      lines.push_back("**" + label + "** — most destroyed modules:");
      // Slots are printed in kSlotFlagRanges order, not in the map's alphabetical order.
      for (const auto& range : kSlotFlagRanges) {
        auto it = slots.find(std::string(range.label));
        if (it == slots.end() || it->second.empty()) continue;
        lines.push_back("  " + std::string(range.label) + ":");
        for (const auto& e : it->second) {
          lines.push_back("    • " + TypeName(names, e.TypeID) + " ×" + std::to_string(e.Count));
        }
      }
    }
  }
  return platform::Join(lines, "\n");
}

std::string FmtThousands(std::int64_t n) { return platform::FormatWithCommas(n); }

// Returns the SDE name of the first killmail that has a non-zero system id and a non-empty name.
// The result is empty when the SDE is unavailable or no killmail resolves.
std::string ResolveSystemNameFromKillmails(const sde::SDE* sde, const std::vector<Killmail>& kms) {
  if (!sde::IsAvailable(sde)) return "";
  for (const Killmail& km : kms) {
    if (km.SolarSystemID == 0) continue;
    auto name = sde->GetSystemName(km.SolarSystemID);
    if (name && !name->empty()) return *name;
  }
  return "";
}

}  // namespace veskar::tools
