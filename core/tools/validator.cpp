// The fitting validator and its fixed-form report.

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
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
// Module attributes (rig size is also a hull attribute).
constexpr std::int64_t kCPUNeed = 50;
constexpr std::int64_t kPowerNeed = 30;
constexpr std::int64_t kMaxGroupFitted = 1544;
constexpr std::int64_t kCalibrationNeed = 1153;
constexpr std::int64_t kRigSize = 1547;
// Effects that take a hardpoint.
constexpr std::int64_t kTurretFitted = 42;
constexpr std::int64_t kLauncherFitted = 40;

double Attr(const Attributes& a, std::int64_t id) {
  auto it = a.find(id);
  return it == a.end() ? 0.0 : it->second;
}

// Slot counts are whole numbers stored as reals; anything out of range reads as 0.
std::int64_t Count(const Attributes& a, std::int64_t id) {
  const double v = Attr(a, id);
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return 0;
  return static_cast<std::int64_t>(v);
}

template <std::size_t N>
bool In(const std::array<std::int64_t, N>& ids, std::optional<std::int64_t> id) {
  return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
}

std::string Quoted(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += "'" + n + "'";
  }
  return out;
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
            R"((?i)\b(?:Estamel's|Tobias'|Mizuro's|Hakim's|Setele's|Vepas')\b)",
            R"(\b[A-Z]-Type\b)",
        }) {
      p.push_back(std::make_unique<RE2>(text));
    }
    return p;
  }();
  return patterns;
}

// What the validation needs of one type.
struct TypeFacts {
  Attributes attributes;
  std::optional<std::int64_t> group;
  std::optional<std::string> slot;
  bool turret = false;
  bool launcher = false;
};

// A rack's count and the names counted there, in module order.
struct Rack {
  std::int64_t used = 0;
  std::vector<std::string> names;
  void Add(const std::string& name) {
    ++used;
    names.push_back(name);
  }
};

// The names from position `capacity` + 1 on.
std::vector<std::string> Surplus(const std::vector<std::string>& names, std::int64_t capacity) {
  const std::size_t from = static_cast<std::size_t>(
      std::clamp<std::int64_t>(capacity, 0, static_cast<std::int64_t>(names.size())));
  return {names.begin() + static_cast<std::ptrdiff_t>(from), names.end()};
}

std::string OverLine(std::string_view label, std::string_view what, const Rack& rack,
                     std::int64_t capacity) {
  return std::string(label) + " " + std::string(what) + " over: " + std::to_string(rack.used) +
         " used, " + std::to_string(capacity) +
         " available. Remove: " + Quoted(Surplus(rack.names, capacity)) + ".";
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
    out += "'" + l.name + "' (" + FormatFixed(l.val, 1) + " " + std::string(unit) + ")";
  }
  return out;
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
  const EFTFit fit = ParseEFT(eft_text);
  if (fit.ship_name.empty()) return std::string(kNoHeader);

  // Free-slot lines are the game's own markers, never names to look up.
  std::vector<const EFTEntry*> items;
  for (const EFTEntry& e : fit.entries) {
    if (!e.empty_slot && !platform::TrimSpace(e.name).empty()) items.push_back(&e);
  }

  std::vector<std::string> names;
  {
    std::set<std::string> seen{fit.ship_name};
    names.push_back(fit.ship_name);
    for (const EFTEntry* e : items) {
      if (seen.insert(e->name).second) names.push_back(e->name);
    }
  }

  const bool static_data = sde != nullptr && sde->Available();
  std::map<std::string, std::int64_t> resolved;
  if (static_data) {
    resolved = sde->ResolveNames(names);
    std::vector<std::string> missing;
    for (const std::string& n : names) {
      if (!resolved.contains(n)) missing.push_back(n);
    }
    if (!missing.empty()) {
      if (auto more = EsiResolveNames(ctx, client, missing)) {
        for (auto& [name, id] : *more) resolved.emplace(name, id);
      }
    }
  } else {
    auto found = EsiResolveNames(ctx, client, names);
    if (!found) return "Could not resolve names via ESI: " + found.error().message();
    resolved = std::move(*found);
  }
  const std::string data_label = static_data ? "SDE" : "ESI";

  const auto hull_it = resolved.find(fit.ship_name);
  if (hull_it == resolved.end()) {
    return "Could not resolve ship '" + fit.ship_name + "' to a type_id.";
  }
  const std::int64_t hull_id = hull_it->second;

  // The hull first, then each module type once, in first-seen order.
  std::vector<std::int64_t> ids{hull_id};
  std::vector<std::string> unresolved;
  for (const EFTEntry* e : items) {
    auto it = resolved.find(e->name);
    if (it == resolved.end()) {
      unresolved.push_back(e->name);
    } else if (std::find(ids.begin(), ids.end(), it->second) == ids.end()) {
      ids.push_back(it->second);
    }
  }
  std::map<std::int64_t, TypeFacts> facts;
  for (std::int64_t id : ids) {
    TypeFacts& t = facts[id];
    if (static_data) t.attributes = sde->GetDogma(id);
    if (t.attributes.empty()) {
      if (auto fetched = EsiGetDogma(ctx, client, id); fetched && !fetched->empty()) {
        t.attributes = std::move(*fetched);
      }
    }
    if (static_data && id != hull_id) {
      t.slot = sde->GetModuleSlot(id);
      if (t.slot) t.group = sde->GetGroupID(id);
      // Only high-slot modules take hardpoints.
      if (t.slot == "high") {
        const std::vector<std::int64_t> effects = sde->GetTypeEffects(id);
        auto has = [&](std::int64_t e) {
          return std::find(effects.begin(), effects.end(), e) != effects.end();
        };
        t.turret = has(kTurretFitted);
        t.launcher = has(kLauncherFitted);
      }
    }
  }
  const Attributes& hull = facts[hull_id].attributes;
  const double pg_capacity = Attr(hull, kPowerOutput) * 1.25;
  const double cpu_capacity = Attr(hull, kCPUOutput) * 1.25;

  std::map<std::string, Rack> racks;
  double cpu_total = 0;
  double pg_total = 0;
  std::vector<ModLoad> cpu_loads;
  std::vector<ModLoad> pg_loads;
  // Modules counted in a rack, with their types: the checks below read only these.
  std::vector<std::pair<const EFTEntry*, const TypeFacts*>> fitted;
  for (const EFTEntry* e : items) {
    auto it = resolved.find(e->name);
    if (it == resolved.end()) {
      if (e->MayBeFitted()) racks[e->group].Add(e->name);
      continue;
    }
    // Drone bay and cargo hold: carried, not fitted.
    if (!e->MayBeFitted()) continue;
    const TypeFacts& t = facts[it->second];
    std::string slot = e->group;
    if (static_data) {
      if (!t.slot) continue;  // drones, charges and other items take no rack
      slot = *t.slot;
    }
    racks[slot].Add(e->name);
    const double cpu = Attr(t.attributes, kCPUNeed);
    const double pg = Attr(t.attributes, kPowerNeed);
    const FittingLoad load = static_data ? SkilledLoad(t.group, cpu, pg) : FittingLoad{cpu, pg};
    cpu_total += load.cpu;
    pg_total += load.pg;
    if (load.cpu > 0) cpu_loads.push_back({e->name, load.cpu});
    if (load.pg > 0) pg_loads.push_back({e->name, load.pg});
    fitted.emplace_back(e, &t);
  }

  struct RackLine {
    std::string_view slot;
    std::string_view label;
    std::int64_t capacity;
  };
  const std::array<RackLine, 4> rack_lines = {{
      {"high", "hi", Count(hull, kHighSlots)},
      {"mid", "mid", Count(hull, kMidSlots)},
      {"low", "low", Count(hull, kLowSlots)},
      {"rig", "rig", Count(hull, kRigSlots)},
  }};

  std::vector<std::string> violations;
  if (cpu_capacity > 0 && cpu_total > cpu_capacity) {
    violations.push_back(ResourceLine("CPU", "tf", cpu_total, cpu_capacity, cpu_loads));
  }
  if (pg_capacity > 0 && pg_total > pg_capacity) {
    violations.push_back(ResourceLine("PG", "MW", pg_total, pg_capacity, pg_loads));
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
    Rack rigs;
    double calibration = 0;
    const double calibration_capacity = Attr(hull, kCalibrationOutput);
    std::vector<std::string> calibration_surplus;
    for (const auto& [e, t] : fitted) {
      if (t->turret) turrets.Add(e->name);
      if (t->launcher) launchers.Add(e->name);
      if (t->slot == "rig") {
        rigs.Add(e->name);
        calibration += Attr(t->attributes, kCalibrationNeed);
        if (calibration > calibration_capacity) calibration_surplus.push_back(e->name);
      }
    }
    const std::int64_t turret_capacity = Count(hull, kTurretHardpoints);
    const std::int64_t launcher_capacity = Count(hull, kLauncherHardpoints);
    if (turrets.used > turret_capacity) {
      violations.push_back(OverLine("turret", "hardpoints", turrets, turret_capacity));
    }
    if (launchers.used > launcher_capacity) {
      violations.push_back(OverLine("launcher", "hardpoints", launchers, launcher_capacity));
    }
    if (calibration > calibration_capacity) {
      violations.push_back("calibration over by " +
                           FormatFixed(calibration - calibration_capacity, 0) + " (" +
                           FormatFixed(calibration, 0) + "/" + FormatFixed(calibration_capacity, 0) +
                           "). Remove: " + Quoted(calibration_surplus) + ".");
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
      for (std::int64_t a : sde::kCanFitShipTypeAttributes) {
        if (auto v = t->attributes.find(a); v != t->attributes.end()) {
          locked = true;
          allowed = allowed || static_cast<std::int64_t>(v->second) == hull_id;
        }
      }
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
      std::vector<std::string> names;
      std::optional<std::int64_t> limit;
    };
    std::vector<std::int64_t> order;
    std::map<std::int64_t, Group> groups;
    for (const auto& [e, t] : fitted) {
      if (!t->group) continue;
      auto [it, added] = groups.try_emplace(*t->group);
      if (added) order.push_back(*t->group);
      Group& g = it->second;
      g.names.push_back(e->name);
      if (t->attributes.contains(kMaxGroupFitted)) {
        const std::int64_t limit = Count(t->attributes, kMaxGroupFitted);
        if (!g.limit || limit < *g.limit) g.limit = limit;
      }
    }
    for (std::int64_t id : order) {
      const Group& g = groups[id];
      if (!g.limit || *g.limit < 1 || *g.limit >= static_cast<std::int64_t>(g.names.size())) {
        continue;
      }
      violations.push_back("only " + std::to_string(*g.limit) + " module(s) of '" +
                           g.names.front() + "' (or same group) can be fitted; found " +
                           std::to_string(g.names.size()) + " (" + platform::Join(g.names, ", ") +
                           ")");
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
  if (violations.empty()) {
    lines.push_back(std::string(kReportValidPrefix) + fit.ship_name);
  } else {
    lines.push_back(std::string(kReportInvalidPrefix) + std::to_string(violations.size()) +
                    " violation(s)) \u2014 " + fit.ship_name);
  }
  lines.emplace_back();
  lines.push_back("CPU: " + FormatFixed(cpu_total, 1) + " / " + FormatFixed(cpu_capacity, 1) + " tf");
  lines.push_back("PG:  " + FormatFixed(pg_total, 1) + " / " + FormatFixed(pg_capacity, 1) + " MW");
  const std::array<std::string_view, 4> headings = {
      "Hi slots:  ", "Mid slots: ", "Low slots: ", "Rigs:      "};
  for (std::size_t i = 0; i < rack_lines.size(); ++i) {
    lines.push_back(
        std::string(headings[i]) +
        SlotStatus(racks[std::string(rack_lines[i].slot)].used, rack_lines[i].capacity));
  }
  if (!violations.empty()) {
    lines.emplace_back();
    lines.emplace_back(kReportViolationsLine);
    for (const std::string& v : violations) lines.push_back(std::string(kReportBullet) + v);
  }
  if (!unresolved.empty()) {
    lines.push_back("Unresolved modules (not counted): " + platform::Join(unresolved, ", "));
  }
  lines.push_back(std::string(kNote) + data_label + ".");
  return platform::Join(lines, "\n");
}

}  // namespace veskar::tools
