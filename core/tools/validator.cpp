// The fitting validator and its fixed-form report.

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/sde/sde.h"
#include "core/tools/esi.h"
#include "core/tools/fit_report.h"
#include "core/tools/handlers.h"
#include "core/tools/validator_internal.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

using Attributes = std::map<std::int64_t, double>;
using platform::FormatFixed;

constexpr std::string_view kNoHeader =
    "Could not parse EFT: missing header line [Ship Name, Fit Name].";
constexpr std::string_view kNote =
    "Note: skill profile = Power Grid Management V + CPU Management V (+25% PG/CPU), Weapon "
    "Upgrades V (-25% turret/launcher CPU), Advanced Weapon Upgrades V (-10% turret/launcher PG), "
    "Energy Grid Upgrades V (-25% power-core CPU). Implants and faction-specific bonuses NOT "
    "modelled. Data: ";

// Hull attributes.
constexpr std::int64_t kPowerOutput = 11;
constexpr std::int64_t kCPUOutput = 48;
constexpr std::int64_t kHighSlots = 14;
constexpr std::int64_t kMidSlots = 13;
constexpr std::int64_t kLowSlots = 12;
constexpr std::int64_t kRigSlots = 1137;
constexpr std::int64_t kTurretHardpoints = 102;
constexpr std::int64_t kLauncherHardpoints = 101;
constexpr std::int64_t kCalibrationOutput = 1132;
// What a subsystem adds to the hull's slots and hardpoints (its CPU and power grid use
// the hull's own attribute ids).
constexpr std::int64_t kSubsystemHighSlots = 1374;
constexpr std::int64_t kSubsystemMidSlots = 1375;
constexpr std::int64_t kSubsystemLowSlots = 1376;
constexpr std::int64_t kSubsystemTurretHardpoints = 1368;
constexpr std::int64_t kSubsystemLauncherHardpoints = 1369;
// Module attributes (rig size is also a hull attribute).
constexpr std::int64_t kCPUNeed = 50;
constexpr std::int64_t kPowerNeed = 30;
constexpr std::int64_t kMaxGroupFitted = 1544;
constexpr std::int64_t kCalibrationNeed = 1153;
constexpr std::int64_t kRigSize = 1547;
// Effects that take a hardpoint.
constexpr std::int64_t kTurretFitted = 42;
constexpr std::int64_t kLauncherFitted = 40;
// A subsystem names the one hull it fits here.
constexpr std::int64_t kFitsToShipType = 1380;
constexpr std::int64_t kShipCategory = 6;
// Hulls that take subsystems carry this (the number of subsystem slots, 5 on every such
// hull). It is no limit of its own: each subsystem group takes one.
constexpr std::int64_t kMaxSubsystems = 1367;

double Attr(const Attributes& a, std::int64_t id) {
  auto it = a.find(id);
  return it == a.end() ? 0.0 : it->second;
}

// Slot counts are whole numbers stored as reals; anything out of range reads as 0.
std::int64_t Whole(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return 0;
  return static_cast<std::int64_t>(v);
}
std::int64_t Count(const Attributes& a, std::int64_t id) { return Whole(Attr(a, id)); }

template <std::size_t N>
bool In(const std::array<std::int64_t, N>& ids, std::optional<std::int64_t> id) {
  return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
}

// Tested in order; the first match decides.
const std::vector<std::unique_ptr<RE2>>& AlphaRestrictedPatterns() {
  static const std::vector<std::unique_ptr<RE2>> patterns = [] {
    std::vector<std::unique_ptr<RE2>> p;
    for (
        const char* text : {
            R"((?i)\bI{2}\s*$)",
            R"((?i)\b(?:Imperial Navy|Republic Fleet|Caldari Navy|Federation Navy|Khanid Navy|Ammatar Navy|Mordu's Legion|Concord)\b)",
            R"((?i)\b(?:Gist(?:um|ii|i)|Pith(?:um|ii|i)|Cent(?:um|ii|i)|Corel(?:ii|um|i)|Dread Guristas|Ashimmu|Khanid Imperial|Pith\b|Gist\b|Cent\b)\b)",
            R"((?i)'(?:Augmented|Integrated)')",
            // An apostrophe ends the owner's name, and no word boundary follows it.
            R"((?i)\b(?:Estamel's\b|Tobias'|Mizuro's\b|Hakim's\b|Setele's\b|Vepas'))",
            R"(\b[A-Z]-Type\b)",
        }) {
      p.push_back(std::make_unique<RE2>(text));
    }
    return p;
  }();
  return patterns;
}

// What the validation needs of one type. The slot is looked up first, alone, since
// the bay and cargo need nothing more; the rest only for types that are fitted.
struct TypeFacts {
  std::optional<std::string> slot;
  bool fitting_loaded = false;
  Attributes attributes;
  std::optional<std::int64_t> group;
  bool turret = false;
  bool launcher = false;
};

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

struct CountedLine {
  std::string name;
  std::int64_t count = 1;
};

// A rack's (or any count's) total and the lines counted there, in module order.
struct Rack {
  std::int64_t used = 0;
  std::vector<CountedLine> lines;
  void Add(const std::string& name, std::int64_t count = 1) {
    used = SaturatingAdd(used, count);
    lines.push_back({name, count});
  }
};

// A module line's name as an unquoted list shows it: "name", or "name xN" for N > 1.
std::string CountedName(std::string_view name, std::int64_t count) {
  std::string out(name);
  if (count > 1) out += " x" + std::to_string(count);
  return out;
}

// "'name'", or "'name' xN" for N > 1 copies: the count stays outside the quotes, so a
// reader of the quoted name finds the module line.
std::string QuotedCount(const std::string& name, std::int64_t count) {
  return "'" + name + "'" + (count > 1 ? " x" + std::to_string(count) : "");
}

// The copies from position `capacity` + 1 on, each line once with how many of its
// copies lie there, quoted: "'A', 'B' x2".
std::string Surplus(const Rack& rack, std::int64_t capacity) {
  std::vector<std::string> out;
  std::int64_t before = 0;
  for (const CountedLine& line : rack.lines) {
    const std::int64_t after = SaturatingAdd(before, line.count);
    if (after > capacity) {
      const std::int64_t over = after - std::max(before, capacity);
      out.push_back(QuotedCount(line.name, over));
    }
    before = after;
  }
  return platform::Join(out, ", ");
}

std::string OverLine(std::string_view label, std::string_view what, const Rack& rack,
                     std::int64_t capacity) {
  return std::string(label) + " " + std::string(what) + " over: " + std::to_string(rack.used) +
         " used, " + std::to_string(capacity) + " available. Remove: " + Surplus(rack, capacity) +
         ".";
}

std::string ResourceLine(std::string_view what, std::string_view unit, double total,
                         double capacity, const std::vector<ModLoad>& loads) {
  const std::string u(unit);
  return std::string(what) + " over by " + FormatFixed(total - capacity, 1) + " " + u + " (" +
         FormatFixed(total, 1) + "/" + FormatFixed(capacity, 1) + " " + u +
         "). Top consumers: " + FmtModLoads(TopModLoads(loads, 3), unit) +
         ". Remove or downgrade one of these.";
}

void AddOnce(std::vector<std::string>& lines, std::set<std::string>& seen, std::string line) {
  if (seen.insert(line).second) lines.push_back(std::move(line));
}

// How many of `count` copies that each need `need` go beyond `capacity` when `used` is
// taken already. Worked out in whole steps from an estimate, so a copy is over exactly
// when adding it makes the total exceed the capacity.
std::int64_t CopiesOver(double used, double need, std::int64_t count, double capacity) {
  if (need <= 0) return used > capacity ? count : 0;
  double estimate = std::floor((capacity - used) / need);
  std::int64_t fit = estimate <= 0                            ? 0
                     : estimate >= static_cast<double>(count) ? count
                                                              : static_cast<std::int64_t>(estimate);
  while (fit > 0 && used + need * static_cast<double>(fit) > capacity) --fit;
  while (fit < count && used + need * static_cast<double>(fit + 1) <= capacity) ++fit;
  return count - fit;
}

std::string StatusLine(const std::string& ship, std::size_t violations) {
  if (violations == 0) return std::string(kReportValidPrefix) + ship;
  return std::string(kReportInvalidPrefix) + std::to_string(violations) + " violation(s)) \u2014 " +
         ship;
}

void AppendViolations(std::vector<std::string>& lines, const std::vector<std::string>& violations) {
  if (violations.empty()) return;
  lines.emplace_back();
  lines.emplace_back(kReportViolationsLine);
  for (const std::string& v : violations) lines.push_back(std::string(kReportBullet) + v);
}

// A header that names a module, a drone or anything else but a ship: no figures, since
// there is no hull to measure the fit against.
std::string NotAShipReport(const std::string& ship, std::optional<std::int64_t> group,
                           const sde::SDE& sde, const std::string& note) {
  std::optional<std::string> group_name;
  if (group) group_name = sde.GetGroupName(*group);
  const std::string what = group_name ? " (its group is " + *group_name + ")" : "";
  std::vector<std::string> lines = {StatusLine(ship, 1)};
  AppendViolations(lines, {"'" + ship + "' is not a ship" + what +
                           ": the header must name the hull the modules are fitted to"});
  lines.push_back(note);
  return platform::Join(lines, "\n");
}

}  // namespace

FittingLoad SkilledLoad(std::optional<std::int64_t> group_id, double cpu, double pg) {
  if (In(kWeaponGroupIDs, group_id)) return {cpu * 0.75, pg * 0.9};
  if (In(kExtraCPUReducedWeaponGroupIDs, group_id)) {
    return {cpu * 0.75, In(kExtraPGReducedWeaponGroupIDs, group_id) ? pg * 0.9 : pg};
  }
  if (In(kPowerCoreGroupIDs, group_id)) return {cpu * 0.75, pg};
  return {cpu, pg};
}

std::vector<std::string> DetectAlphaRestricted(const std::vector<EFTEntry>& entries) {
  std::vector<std::string> out;
  for (const EFTEntry& e : entries) {
    if (e.empty_slot || platform::TrimSpace(e.name).empty()) continue;
    for (const auto& re : AlphaRestrictedPatterns()) {
      if (platform::MatchString(*re, e.name)) {
        out.push_back(e.name);
        break;
      }
    }
  }
  return out;
}

std::string SlotStatus(std::int64_t used, std::int64_t capacity) {
  std::string out = std::to_string(used) + "/" + std::to_string(capacity);
  if (used > capacity) return out + " [OVER]";
  if (used == capacity) return out + " [FULL]";
  return out;
}

std::vector<ModLoad> TopModLoads(const std::vector<ModLoad>& loads, std::size_t n) {
  std::vector<ModLoad> out = loads;
  std::stable_sort(out.begin(), out.end(),
                   [](const ModLoad& a, const ModLoad& b) { return a.val > b.val; });
  if (out.size() > n) out.resize(n);
  return out;
}

std::string FmtModLoads(const std::vector<ModLoad>& loads, std::string_view unit) {
  std::string out;
  for (const ModLoad& l : loads) {
    if (!out.empty()) out += ", ";
    out +=
        QuotedCount(l.name, l.count) + " (" + FormatFixed(l.val, 1) + " " + std::string(unit) + ")";
  }
  return out;
}

HullCapacity CapacityOf(const Attributes& hull, const std::vector<FittedSubsystem>& subsystems) {
  // The hull's attribute plus the subsystems' own attribute for the same figure, summed
  // as reals and then cut to a whole count the way a single hull's figure is.
  auto total = [&](std::int64_t hull_id, std::int64_t subsystem_id) {
    double sum = Attr(hull, hull_id);
    for (const FittedSubsystem& s : subsystems) {
      sum += Attr(*s.attributes, subsystem_id) * static_cast<double>(s.count);
    }
    return sum;
  };
  auto whole = [&](std::int64_t hull_id, std::int64_t subsystem_id) {
    return Whole(total(hull_id, subsystem_id));
  };
  HullCapacity c;
  c.cpu = total(kCPUOutput, kCPUOutput) * 1.25;
  c.pg = total(kPowerOutput, kPowerOutput) * 1.25;
  c.high = whole(kHighSlots, kSubsystemHighSlots);
  c.mid = whole(kMidSlots, kSubsystemMidSlots);
  c.low = whole(kLowSlots, kSubsystemLowSlots);
  c.rig = Count(hull, kRigSlots);
  c.turrets = whole(kTurretHardpoints, kSubsystemTurretHardpoints);
  c.launchers = whole(kLauncherHardpoints, kSubsystemLauncherHardpoints);
  return c;
}

bool HullTakesSubsystem(std::int64_t hull_id, const Attributes& hull, const Attributes& subsystem) {
  if (Attr(hull, kMaxSubsystems) <= 0) return false;
  auto fits = subsystem.find(kFitsToShipType);
  return fits == subsystem.end() || Whole(fits->second) == hull_id;
}

std::string MissingSubsystemsLine(const std::string& ship,
                                  const std::vector<std::optional<std::int64_t>>& fitted_groups) {
  std::vector<std::string_view> missing;
  for (const SubsystemKind& kind : kSubsystemKinds) {
    if (std::find(fitted_groups.begin(), fitted_groups.end(), kind.group) == fitted_groups.end()) {
      missing.push_back(kind.name);
    }
  }
  if (missing.empty()) return "";
  std::string line = "subsystems missing: " + ship +
                     " gets its slots and hardpoints from one Core, Defensive, Offensive and "
                     "Propulsion subsystem each, and ";
  if (fitted_groups.empty()) return line + "none is fitted";
  line += "no ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) line += i + 1 == missing.size() ? " or " : ", ";
    line += missing[i];
  }
  return line + " subsystem is fitted";
}

platform::Result<std::map<std::string, std::int64_t>> EsiResolveNames(
    const platform::Context& ctx, const Client& client, const std::vector<std::string>& names) {
  std::map<std::string, std::int64_t> out;
  if (names.empty()) return out;
  auto reply = EsiNamesToIDs(ctx, client, names);
  if (!reply) return reply.error();
  if (reply->Status != 200) return out;
  auto decoded = DecodeEsiInventoryTypes(reply->Body);
  if (!decoded) return out;
  for (const EsiNameID& n : *decoded) out[n.name] = n.id;
  return out;
}

platform::Result<std::map<std::int64_t, double>> EsiGetDogma(const platform::Context& ctx,
                                                             const Client& client,
                                                             std::int64_t type_id) {
  auto reply = EsiType(ctx, client, type_id, /*english=*/true);
  const int status = reply ? reply->Status : 0;
  if (!reply || status != 200) {
    return platform::Error("ESI dogma fetch failed for " + std::to_string(type_id) +
                               ": status=" + std::to_string(status),
                           reply ? platform::ErrorKind::kOther : reply.error().kind());
  }
  auto decoded = DecodeEsiType(reply->Body);
  if (!decoded) return decoded.error();
  std::map<std::int64_t, double> out;
  for (const EsiDogmaAttribute& a : decoded->dogma_attributes) out[a.attribute_id] = a.value;
  return out;
}

ToolResult ValidateFitting(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                           const std::string& eft_text, bool alpha_clone) {
  EFTFit fit = ParseEFT(eft_text);
  if (fit.ship_name.empty()) return ToolResult::NoData(std::string(kNoHeader));

  // Free-slot lines are the game's own markers, never names to look up.
  std::vector<const EFTEntry*> items;
  for (const EFTEntry& e : fit.entries) {
    if (!e.empty_slot && !platform::TrimSpace(e.name).empty()) items.push_back(&e);
  }

  // A full cargo hold brings hundreds of names, so the distinct ones are found by hash,
  // without copying them.
  std::vector<std::string> names;
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(items.size() + 1);
    seen.insert(fit.ship_name);
    names.push_back(fit.ship_name);
    for (const EFTEntry* e : items) {
      if (seen.insert(e->name).second) names.push_back(e->name);
    }
  }

  const bool static_data = sde != nullptr && sde->Available();
  std::map<std::string, std::int64_t> resolved;
  // Types the static data resolved by name: it knows them, so the game API is never
  // asked about them, whatever attributes they lack (minerals have none).
  std::unordered_set<std::int64_t> known;
  bool all_resolved = false;
  if (static_data) {
    // An item the static data holds only unpublished (a module the game removed, such as
    // the old warfare links) is no item a fit can hold: it stays unresolved, and the game
    // API, which still names such types, is not asked about it.
    std::vector<std::string> unpublished;
    resolved = sde->ResolvePublishedNames(names, &unpublished);
    const std::unordered_set<std::string_view> removed(unpublished.begin(), unpublished.end());
    known.reserve(resolved.size());
    for (const auto& [name, id] : resolved) known.insert(id);
    // The data answers for the given names only, so a full answer leaves none to seek.
    all_resolved = resolved.size() == names.size();
    std::vector<std::string> missing;
    for (const std::string& n : names) {
      if (all_resolved) break;
      if (!resolved.contains(n) && !removed.contains(n)) missing.push_back(n);
    }
    if (!missing.empty()) {
      if (auto more = EsiResolveNames(ctx, client, missing)) {
        for (auto& [name, id] : *more) resolved.emplace(name, id);
      }
    }
  } else {
    auto found = EsiResolveNames(ctx, client, names);
    if (!found) {
      return ToolResult::NoData("Could not resolve names via ESI: " + found.error().message());
    }
    resolved = std::move(*found);
  }
  const std::string data_label = static_data ? "SDE" : "ESI";
  const std::string note = std::string(kNote) + data_label + ".";

  const auto hull_it = resolved.find(fit.ship_name);
  if (hull_it == resolved.end()) {
    return ToolResult::NoData("Could not resolve ship '" + fit.ship_name + "' to a type_id.");
  }
  const std::int64_t hull_id = hull_it->second;
  if (static_data) {
    if (auto category = sde->GetCategoryID(hull_id); category && *category != kShipCategory) {
      return NotAShipReport(fit.ship_name, sde->GetGroupID(hull_id), *sde, note);
    }
  }

  // Attributes for the hull and fitted types only: the bay and cargo need none.
  auto dogma = [&](std::int64_t id) {
    Attributes a;
    if (static_data) a = sde->GetDogma(id);
    const bool data_knows =
        static_data && (known.contains(id) || (a.empty() && sde->GetGroupID(id).has_value()));
    if (a.empty() && !data_knows) {
      if (auto fetched = EsiGetDogma(ctx, client, id); fetched && !fetched->empty()) {
        a = std::move(*fetched);
      }
    }
    return a;
  };
  std::map<std::int64_t, TypeFacts> facts;
  auto facts_of = [&](std::int64_t id) -> TypeFacts& {
    auto [it, added] = facts.try_emplace(id);
    if (added && static_data) it->second.slot = sde->GetModuleSlot(id);
    return it->second;
  };
  auto load_fitting = [&](std::int64_t id, TypeFacts& t) {
    if (t.fitting_loaded) return;
    t.fitting_loaded = true;
    t.attributes = dogma(id);
    if (!static_data || !t.slot) return;
    t.group = sde->GetGroupID(id);
    // Only high-slot modules take hardpoints.
    if (t.slot == "high") {
      const std::vector<std::int64_t> effects = sde->GetTypeEffects(id);
      auto has = [&](std::int64_t e) {
        return std::find(effects.begin(), effects.end(), e) != effects.end();
      };
      t.turret = has(kTurretFitted);
      t.launcher = has(kLauncherFitted);
    }
  };

  const Attributes hull = dogma(hull_id);

  // Which groups of quantity lines are racks: only the data can tell.
  SettleBays(fit, [&](const EFTEntry& e) {
    auto it = resolved.find(e.name);
    if (it == resolved.end() || !static_data || !known.contains(it->second)) {
      return ItemKind::kUnknown;
    }
    TypeFacts& t = facts_of(it->second);
    const ItemKind kind = ItemKindOfSlot(t.slot);
    if (kind != ItemKind::kSubsystem) return kind;
    load_fitting(it->second, t);
    return HullTakesSubsystem(hull_id, hull, t.attributes) ? kind : ItemKind::kNotFitted;
  });

  std::vector<std::string> unresolved;
  for (const EFTEntry* e : items) {
    if (all_resolved) break;
    if (!resolved.contains(e->name)) unresolved.push_back(e->name);
  }

  std::map<std::string, Rack> racks;
  double cpu_total = 0;
  double pg_total = 0;
  std::vector<ModLoad> cpu_loads;
  std::vector<ModLoad> pg_loads;
  // Modules counted in a rack, with their types: the checks below read only these.
  std::vector<std::pair<const EFTEntry*, const TypeFacts*>> fitted;
  std::vector<FittedSubsystem> subsystems;
  for (const EFTEntry* e : items) {
    // Drone bay and cargo hold: carried, not fitted.
    if (!e->MayBeFitted()) continue;
    auto it = resolved.find(e->name);
    if (it == resolved.end()) {
      racks[e->group].Add(e->name);
      continue;
    }
    TypeFacts& t = facts_of(it->second);
    std::string slot = e->group;
    if (static_data) {
      if (!t.slot) continue;  // drones, charges and other items take no rack
      slot = *t.slot;
    }
    load_fitting(it->second, t);
    // A quantity on a fitted line is that many modules, counted, never copied.
    const std::int64_t count = e->quantity;
    const double copies = static_cast<double>(count);
    racks[slot].Add(e->name, count);
    const double cpu = Attr(t.attributes, kCPUNeed);
    const double pg = Attr(t.attributes, kPowerNeed);
    const FittingLoad load = static_data ? SkilledLoad(t.group, cpu, pg) : FittingLoad{cpu, pg};
    cpu_total += load.cpu * copies;
    pg_total += load.pg * copies;
    if (load.cpu > 0) cpu_loads.push_back({e->name, load.cpu * copies, count});
    if (load.pg > 0) pg_loads.push_back({e->name, load.pg * copies, count});
    fitted.emplace_back(e, &t);
    if (slot == "subsystem") subsystems.push_back({&t.attributes, count});
  }
  const HullCapacity capacity = CapacityOf(hull, subsystems);

  struct RackLine {
    std::string_view slot;
    std::string_view label;
    std::int64_t capacity;
  };
  const std::array<RackLine, 4> rack_lines = {{
      {"high", "hi", capacity.high},
      {"mid", "mid", capacity.mid},
      {"low", "low", capacity.low},
      {"rig", "rig", capacity.rig},
  }};

  std::vector<std::string> violations;
  // First, since every other line of such a fit follows from it. The hull needs one
  // subsystem of each kind, whatever its number of subsystem slots says.
  if (static_data && Attr(hull, kMaxSubsystems) > 0) {
    std::vector<std::optional<std::int64_t>> subsystem_groups;
    for (const auto& [e, t] : fitted) {
      if (t->slot == "subsystem") subsystem_groups.push_back(t->group);
    }
    if (std::string line = MissingSubsystemsLine(fit.ship_name, subsystem_groups); !line.empty()) {
      violations.push_back(std::move(line));
    }
  }
  if (capacity.cpu > 0 && cpu_total > capacity.cpu) {
    violations.push_back(ResourceLine("CPU", "tf", cpu_total, capacity.cpu, cpu_loads));
  }
  if (capacity.pg > 0 && pg_total > capacity.pg) {
    violations.push_back(ResourceLine("PG", "MW", pg_total, capacity.pg, pg_loads));
  }
  for (const RackLine& r : rack_lines) {
    const Rack& rack = racks[std::string(r.slot)];
    if (rack.used > r.capacity) violations.push_back(OverLine(r.label, "slots", rack, r.capacity));
  }

  // What the game refuses beyond slots and resources. These need the data's effects and
  // a hull whose attributes are known.
  if (static_data && !hull.empty()) {
    Rack turrets;
    Rack launchers;
    double calibration = 0;
    const double calibration_capacity = Attr(hull, kCalibrationOutput);
    std::vector<std::string> calibration_surplus;
    for (const auto& [e, t] : fitted) {
      if (t->turret) turrets.Add(e->name, e->quantity);
      if (t->launcher) launchers.Add(e->name, e->quantity);
      if (t->slot == "rig") {
        const double need = Attr(t->attributes, kCalibrationNeed);
        const std::int64_t over = CopiesOver(calibration, need, e->quantity, calibration_capacity);
        calibration += need * static_cast<double>(e->quantity);
        if (over > 0) calibration_surplus.push_back(QuotedCount(e->name, over));
      }
    }
    if (turrets.used > capacity.turrets) {
      violations.push_back(OverLine("turret", "hardpoints", turrets, capacity.turrets));
    }
    if (launchers.used > capacity.launchers) {
      violations.push_back(OverLine("launcher", "hardpoints", launchers, capacity.launchers));
    }
    if (calibration > calibration_capacity) {
      violations.push_back(
          "calibration over by " + FormatFixed(calibration - calibration_capacity, 0) + " (" +
          FormatFixed(calibration, 0) + "/" + FormatFixed(calibration_capacity, 0) +
          "). Remove: " + platform::Join(calibration_surplus, ", ") + ".");
    }

    std::set<std::string> seen;
    if (auto hull_size = hull.find(kRigSize); hull_size != hull.end()) {
      for (const auto& [e, t] : fitted) {
        auto size = t->attributes.find(kRigSize);
        if (t->slot == "rig" && size != t->attributes.end() && size->second != hull_size->second) {
          AddOnce(violations, seen, "'" + e->name + "' is a rig of another size than the hull's");
        }
      }
    }

    std::optional<std::optional<std::int64_t>> hull_group;  // looked up on first need
    for (const auto& [e, t] : fitted) {
      bool locked = false;
      bool allowed = false;
      auto type_lock = [&, &t = t](std::int64_t a) {
        if (auto v = t->attributes.find(a); v != t->attributes.end()) {
          locked = true;
          allowed = allowed || static_cast<std::int64_t>(v->second) == hull_id;
        }
      };
      for (std::int64_t a : sde::kCanFitShipTypeAttributes) type_lock(a);
      type_lock(kFitsToShipType);
      for (std::int64_t a : sde::kCanFitShipGroupAttributes) {
        if (auto v = t->attributes.find(a); v != t->attributes.end()) {
          locked = true;
          if (!hull_group) hull_group = sde->GetGroupID(hull_id);
          allowed =
              allowed || (*hull_group && static_cast<std::int64_t>(v->second) == **hull_group);
        }
      }
      if (locked && !allowed) {
        AddOnce(violations, seen,
                "'" + e->name + "' cannot be fitted to " + fit.ship_name +
                    " (restricted to other hulls)");
      }
    }
  }

  if (static_data && !items.empty()) {
    struct Group {
      Rack modules;
      std::optional<std::int64_t> limit;
    };
    std::vector<std::int64_t> order;
    std::map<std::int64_t, Group> groups;
    for (const auto& [e, t] : fitted) {
      if (!t->group) continue;
      auto [it, added] = groups.try_emplace(*t->group);
      if (added) order.push_back(*t->group);
      Group& g = it->second;
      g.modules.Add(e->name, e->quantity);
      std::optional<std::int64_t> limit;
      if (t->attributes.contains(kMaxGroupFitted)) limit = Count(t->attributes, kMaxGroupFitted);
      // The subsystem rack has one slot per subsystem group.
      if (t->slot == "subsystem") limit = std::min<std::int64_t>(limit.value_or(1), 1);
      if (limit && (!g.limit || *limit < *g.limit)) g.limit = limit;
    }
    for (std::int64_t id : order) {
      const Group& g = groups[id];
      if (!g.limit || *g.limit < 1 || *g.limit >= g.modules.used) continue;
      std::vector<std::string> listed;
      for (const CountedLine& line : g.modules.lines) {
        listed.push_back(CountedName(line.name, line.count));
      }
      violations.push_back(
          "only " + std::to_string(*g.limit) + " module(s) of '" + g.modules.lines.front().name +
          "' (or same group) can be fitted; found " + std::to_string(g.modules.used) + " (" +
          platform::Join(listed, ", ") + ")");
    }
  }

  if (!unresolved.empty()) {
    violations.push_back("unknown module(s) (not in SDE/ESI \u2014 likely fabricated): " +
                         platform::Join(unresolved, ", "));
  }
  if (alpha_clone) {
    std::vector<std::string> restricted = DetectAlphaRestricted(fit.entries);
    std::sort(restricted.begin(), restricted.end());
    restricted.erase(std::unique(restricted.begin(), restricted.end()), restricted.end());
    if (!restricted.empty()) {
      violations.push_back("alpha-clone restricted module(s) (Omega skills required): " +
                           platform::Join(restricted, ", "));
    }
  }

  std::vector<std::string> lines;
  lines.push_back(StatusLine(fit.ship_name, violations.size()));
  lines.emplace_back();
  lines.push_back("CPU: " + FormatFixed(cpu_total, 1) + " / " + FormatFixed(capacity.cpu, 1) +
                  " tf");
  lines.push_back("PG:  " + FormatFixed(pg_total, 1) + " / " + FormatFixed(capacity.pg, 1) + " MW");
  const std::array<std::string_view, 4> headings = {
      "Hi slots:  ", "Mid slots: ", "Low slots: ", "Rigs:      "};
  for (std::size_t i = 0; i < rack_lines.size(); ++i) {
    lines.push_back(
        std::string(headings[i]) +
        SlotStatus(racks[std::string(rack_lines[i].slot)].used, rack_lines[i].capacity));
  }
  AppendViolations(lines, violations);
  if (!unresolved.empty()) {
    lines.push_back("Unresolved modules (not counted): " + platform::Join(unresolved, ", "));
  }
  lines.push_back(note);
  return platform::Join(lines, "\n");
}

}  // namespace veskar::tools
