// The fitting validator and the fit view's record against the imported game data, on
// fits written the way the game exports them (low slots first, then mid, high, rigs,
// then drones). Every expected figure is worked out here in SQL over the same file, with
// the fitting-skill profile (all level V) written out again, never taken from the code
// under test. The report is read back through the readers the answer guards use, so the
// writer and the readers cannot drift apart. Skipped, saying so, when the file is absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/sde/sde.h"
#include "core/sde/sqlite.h"
#include "core/tools/client.h"
#include "core/tools/eft.h"
#include "core/tools/fit_detail.h"
#include "core/tools/fit_report.h"
#include "core/tools/handlers.h"
#include "core/tools/validator_internal.h"
#include "platform/context.h"
#include "platform/text.h"
#include "tests/fakes/fake_esi.h"
#include "tests/realdata/real_fit_suite.h"
#include "tests/support/black_hole.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using sde::Connection;
using sde::Statement;
using veskar::testing::kRealLegion;
using veskar::testing::kRealTengu;

// Turret and launcher groups (CPU -25%, power grid -10% at Weapon Upgrades V and Advanced
// Weapon Upgrades V) and power-core groups (CPU -25%), as the game's fitting rules have
// them, written out here for the test's own sums.
constexpr const char* kWeaponGroups = "53,55,74,506,507,508,509,510,511,524,771,862,1245,1673,1674";
// Only CPU is scaled for these groups; Use applies the 0.9 power-grid factor to kWeaponGroups
// alone.
constexpr const char* kPowerCoreGroups = "43,61,285,766,767,768,769";

// A legal fit of each size, and broken twins: one high slot too many (with a low slot
// freed, so the CPU still fits), CPU over, power grid over.
const std::string kRifter =
    "[Rifter, Brawler]\n"
    "Damage Control II\nGyrostabilizer II\n200mm Steel Plates II\nSmall Armor Repairer II\n\n"
    "1MN Afterburner II\nWarp Scrambler II\n[Empty Med slot]\n\n"
    "200mm AutoCannon II\n200mm AutoCannon II\n200mm AutoCannon II\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I\n";
// Matches kRifter except for a launcher as a fourth high and an empty low in place of the
// Gyrostabilizer, so the high rack is the one fault.
const std::string kRifterFourthHigh =
    "[Rifter, Brawler]\n"
    "Damage Control II\n[Empty Low slot]\n200mm Steel Plates II\nSmall Armor Repairer II\n\n"
    "1MN Afterburner II\nWarp Scrambler II\n[Empty Med slot]\n\n"
    "200mm AutoCannon II\n200mm AutoCannon II\n200mm AutoCannon II\nRocket Launcher II\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I\n";
// The two blank lines after the rigs leave an empty fifth group, where FifthGroup looks for
// subsystems, before the drones.
const std::string kHurricane =
    "[Hurricane, Autocannons]\n"
    "Gyrostabilizer II\nGyrostabilizer II\nDamage Control II\nTracking Enhancer II\n"
    "Power Diagnostic System II\n[Empty Low slot]\n\n"
    "10MN Afterburner II\nLarge Shield Extender II\nWarp Scrambler II\nStasis Webifier II\n\n"
    "425mm AutoCannon II\n425mm AutoCannon II\n425mm AutoCannon II\n425mm AutoCannon II\n"
    "425mm AutoCannon II\n425mm AutoCannon II\n\n"
    "Medium Core Defense Field Extender I\nMedium Core Defense Field Extender I\n\n\n"
    "Hobgoblin II x5\n";
// A Membrane and two Ballistic Control Systems take the Tracking Enhancer, Power Diagnostic and
// empty low, and a Drone Link Augmentor becomes a seventh high. Since CPU must be the only
// violation, that seventh high has to fit the rack.
const std::string kHurricaneCPUOver =
    "[Hurricane, Autocannons]\n"
    "Gyrostabilizer II\nGyrostabilizer II\nDamage Control II\n"
    "Multispectrum Energized Membrane II\nBallistic Control System II\n"
    "Ballistic Control System II\n\n"
    "10MN Afterburner II\nLarge Shield Extender II\nWarp Scrambler II\nStasis Webifier II\n\n"
    "425mm AutoCannon II\n425mm AutoCannon II\n425mm AutoCannon II\n425mm AutoCannon II\n"
    "425mm AutoCannon II\n425mm AutoCannon II\nDrone Link Augmentor I\n\n"
    "Medium Core Defense Field Extender I\nMedium Core Defense Field Extender I\n\n\n"
    "Hobgoblin II x5\n";
// Only the Drone Link Augmentor is fitted high; the three empty highs count as no use.
const std::string kVexor =
    "[Vexor, Drones]\n"
    "Medium Armor Repairer II\nMedium Armor Repairer II\nMultispectrum Energized Membrane II\n"
    "Damage Control II\nDrone Damage Amplifier II\n\n"
    "10MN Afterburner II\nWarp Scrambler II\nStasis Webifier II\nMedium Capacitor Booster II\n\n"
    "Drone Link Augmentor I\n[Empty High slot]\n[Empty High slot]\n[Empty High slot]\n\n"
    "Medium Auxiliary Nano Pump I\nMedium Trimark Armor Pump I\nMedium Trimark Armor Pump I\n\n\n"
    "Hammerhead II x5\n";
// Differs from kVexor only in 1600mm Steel Plates II in place of the Drone Damage Amplifier, so
// power grid alone goes over.
const std::string kVexorPGOver =
    "[Vexor, Drones]\n"
    "Medium Armor Repairer II\nMedium Armor Repairer II\nMultispectrum Energized Membrane II\n"
    "Damage Control II\n1600mm Steel Plates II\n\n"
    "10MN Afterburner II\nWarp Scrambler II\nStasis Webifier II\nMedium Capacitor Booster II\n\n"
    "Drone Link Augmentor I\n[Empty High slot]\n[Empty High slot]\n[Empty High slot]\n\n"
    "Medium Auxiliary Nano Pump I\nMedium Trimark Armor Pump I\nMedium Trimark Armor Pump I\n\n\n"
    "Hammerhead II x5\n";

// A legal Proteus: 7 high (6 turrets) from the offensive, 2 + 1 + 1 mid and 2 + 3 + 1 low
// from the others.
const std::string kProteus =
    "[Proteus, Blasters]\n"
    "Damage Control II\nMagnetic Field Stabilizer II\nMagnetic Field Stabilizer II\n"
    "Multispectrum Energized Membrane II\nMedium Armor Repairer II\n800mm Steel Plates II\n\n"
    "10MN Afterburner II\nWarp Scrambler II\nStasis Webifier II\nMedium Capacitor Booster II\n\n"
    "Heavy Electron Blaster II\nHeavy Electron Blaster II\nHeavy Electron Blaster II\n"
    "Heavy Electron Blaster II\nHeavy Electron Blaster II\nHeavy Electron Blaster II\n"
    "[Empty High slot]\n\n"
    "Medium Trimark Armor Pump I\nMedium Trimark Armor Pump I\nMedium Trimark Armor Pump I\n\n"
    "Proteus Core - Augmented Fusion Reactor\nProteus Defensive - Augmented Plating\n"
    "Proteus Offensive - Hybrid Encoding Platform\nProteus Propulsion - Localized Injectors\n\n"
    "Hammerhead II x5\n";

// A legal Loki: 7 high (5 turrets) from the offensive, 3 + 2 + 2 mid and 1 + 2 low.
const std::string kLoki =
    "[Loki, Autocannons]\n"
    "Gyrostabilizer II\nGyrostabilizer II\nDamage Control II\n\n"
    "10MN Afterburner II\nWarp Scrambler II\nStasis Webifier II\nLarge Shield Extender II\n"
    "[Empty Med slot]\n[Empty Med slot]\n[Empty Med slot]\n\n"
    "425mm AutoCannon II, EMP M\n425mm AutoCannon II, EMP M\n425mm AutoCannon II, EMP M\n"
    "425mm AutoCannon II, EMP M\n425mm AutoCannon II, EMP M\n[Empty High slot]\n"
    "[Empty High slot]\n\n"
    "Medium Core Defense Field Extender I\nMedium Core Defense Field Extender I\n"
    "Medium Core Defense Field Extender I\n\n"
    "Loki Core - Immobility Drivers\nLoki Defensive - Adaptive Defense Node\n"
    "Loki Offensive - Projectile Scoping Array\nLoki Propulsion - Wake Limiter\n\n"
    "EMP M x1000\n";

// The helpers read expected figures straight from the data through raw_ with their own SQL, and
// run the code under test through deps_, so the two sides never share a calculation.
class RealFits : public veskar::testing::RealFitSuite {
 protected:
  // A failed call is recorded as a test failure and gives an empty report, so later line checks
  // fail instead of dereferencing an error.
  static std::string Validate(const std::string& eft) {
    auto report = ValidateFitting(platform::Context::Background(), *deps_.Client, deps_.SDE.get(),
                                  eft, false);
    EXPECT_TRUE(report.ok());
    return report.ok() ? *report : std::string();
  }

  // Prefers the float column over the int one. A missing type or attribute reads as 0 rather than
  // failing.
  static double AttrOf(std::string_view sql_name, std::int64_t attribute) {
    Statement st = raw_->Prepare(
        "SELECT COALESCE(a.valueFloat, a.valueInt) FROM invTypes t JOIN dgmTypeAttributes a "
        "ON a.typeID = t.typeID WHERE t.typeName = ?1 AND a.attributeID = ?2");
    // BindAll fills ?1 with the name and ?2 with the attribute, in that order.
    st.BindAll(sql_name, attribute);
    return st.Step() == Statement::StepResult::kRow ? st.Real(0).value_or(0) : 0;
  }

  // The fit's CPU and power-grid use after the skill profile, summed in SQL over its
  // fitted modules (drones and free slots aside).
  static std::pair<double, double> Use(const EFTFit& fit) {
    double cpu = 0;
    double pg = 0;
    for (const EFTEntry& e : fit.entries) {
      if (!e.MayBeFitted()) continue;
      // Attribute 50 gives the CPU need and 30 the power need, each 0 when absent. CPU is
      // multiplied by 0.75 for weapon and power-core groups, and power by 0.9 for weapon groups
      // only. A turret needing 10 tf and 100 MW counts 7.5 tf and 90 MW.
      Statement st = raw_->Prepare(
          std::string("SELECT COALESCE((SELECT COALESCE(valueFloat, valueInt) FROM "
                      "dgmTypeAttributes WHERE typeID = t.typeID AND attributeID = 50), 0) * "
                      "CASE WHEN t.groupID IN (") +
          kWeaponGroups + ") OR t.groupID IN (" + kPowerCoreGroups +
          ") THEN 0.75 ELSE 1 END, "
          "COALESCE((SELECT COALESCE(valueFloat, valueInt) FROM dgmTypeAttributes WHERE "
          "typeID = t.typeID AND attributeID = 30), 0) * CASE WHEN t.groupID IN (" +
          kWeaponGroups + ") THEN 0.9 ELSE 1 END FROM invTypes t WHERE t.typeName = ?1");
      st.Bind(1, e.name);
      // A name missing from invTypes fails here, so a typo in a fit constant shows up instead of
      // counting as zero.
      EXPECT_EQ(st.Step(), Statement::StepResult::kRow) << e.name;
      cpu += st.Real(0).value_or(0);
      pg += st.Real(1).value_or(0);
    }
    return {cpu, pg};
  }

  // The hull's room with its subsystems, summed here: slots and hardpoints from each
  // subsystem's modifiers, CPU and power grid from the same attributes as the hull's.
  using Room = HullCapacity;
  static Room RoomOf(const std::string& hull, const std::vector<std::string>& subsystems) {
    // Adds each subsystem's attribute to the hull's. With no subsystems it is just the hull's own
    // figure.
    auto sum = [&](std::int64_t hull_attribute, std::int64_t subsystem_attribute) {
      double total = AttrOf(hull, hull_attribute);
      for (const std::string& s : subsystems) total += AttrOf(s, subsystem_attribute);
      return total;
    };
    Room r;
    // Output is the summed figure times 1.25 under the all-V skill profile, so the Tengu's summed
    // 470 tf becomes 587.5.
    r.cpu = sum(48, 48) * 1.25;
    r.pg = sum(11, 11) * 1.25;
    // Slot counts come from hull attributes 14, 13 and 12 plus per-subsystem modifiers 1374, 1375
    // and 1376, cast to integers by truncation.
    r.high = static_cast<std::int64_t>(sum(14, 1374));
    r.mid = static_cast<std::int64_t>(sum(13, 1375));
    r.low = static_cast<std::int64_t>(sum(12, 1376));
    // Rigs come from the hull alone; subsystems add none here.
    r.rig = static_cast<std::int64_t>(AttrOf(hull, 1137));
    // Turret and launcher hardpoints sum the same way: 102 and 101 on the hull, 1368 and 1369 on
    // each subsystem.
    r.turrets = static_cast<std::int64_t>(sum(102, 1368));
    r.launchers = static_cast<std::int64_t>(sum(101, 1369));
    return r;
  }

  // The names in the fit's fifth group, where the game writes the subsystems.
  static std::vector<std::string> FifthGroup(const EFTFit& fit) {
    std::vector<std::string> out;
    for (const EFTEntry& e : fit.entries) {
      // group_index counts from 0, so 4 is the fifth blank-line-separated group; in kHurricane
      // that group is empty.
      if (e.group_index == 4) out.push_back(e.name);
    }
    return out;
  }

  // Published types sort first, then the lowest id, so a name shared with an unpublished type
  // resolves to the published one.
  static std::int64_t TypeIDOf(std::string_view name) {
    Statement st = raw_->Prepare(
        "SELECT typeID FROM invTypes WHERE typeName = ?1 ORDER BY published DESC, typeID");
    st.Bind(1, name);
    return st.Step() == Statement::StepResult::kRow ? st.Int(0).value_or(0) : 0;
  }

  // Takes the first row with no ordering, and 0 when the name is absent.
  static std::int64_t GroupOf(std::string_view name) {
    Statement st = raw_->Prepare("SELECT groupID FROM invTypes WHERE typeName = ?1");
    st.Bind(1, name);
    return st.Step() == Statement::StepResult::kRow ? st.Int(0).value_or(0) : 0;
  }

  // One line's CPU or power need after the skill profile, times `count`.
  static std::pair<double, double> LineUse(std::string_view name, std::int64_t count) {
    // The Rifter header only makes the line parse as a fit. The line becomes the sole entry, so
    // Use prices that module alone.
    EFTFit one = ParseEFT("[Rifter, x]\n" + std::string(name));
    auto [cpu, pg] = Use(one);
    return {cpu * static_cast<double>(count), pg * static_cast<double>(count)};
  }
};

// Replaces only the first occurrence. A missing needle fails the test and returns the text
// unchanged, so a stale fit constant cannot pass silently.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Formats to one decimal as the report does, so 687 becomes 687.0 and 532.5 stays 532.5.
std::string Fixed1(double x) {
  char out[64];
  std::snprintf(out, sizeof out, "%.1f", x);
  return out;
}

// Compares whole lines, so Mid slots: 2/3 does not match a line ending in [FULL] or [OVER].
bool HasLine(std::string_view text, std::string_view want) {
  for (std::string_view line : platform::SplitLines(text)) {
    if (line == want) return true;
  }
  return false;
}

TEST_F(RealFits, EachFitIsJudgedOnItsOwnFigures) {
  struct Case {
    std::string label;
    const std::string* eft;
    std::string hull;
    // The one violation a broken twin has, by its opening words; empty for a legal fit.
    std::string violation;
  };
  // Each broken twin must carry exactly one violation, matched by its opening words. Its figures
  // after that prefix are checked separately below.
  const Case cases[] = {
      {"frigate", &kRifter, "Rifter", ""},
      {"frigate, a fourth high", &kRifterFourthHigh, "Rifter",
       "hi slots over: 4 used, 3 available. Remove: 'Rocket Launcher II'."},
      {"battlecruiser with drones", &kHurricane, "Hurricane", ""},
      {"battlecruiser, CPU over", &kHurricaneCPUOver, "Hurricane", "CPU over by "},
      {"cruiser with rigs", &kVexor, "Vexor", ""},
      {"cruiser, power grid over", &kVexorPGOver, "Vexor", "PG over by "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string report = Validate(*c.eft);
    const EFTFit fit = ParseEFT(*c.eft);
    ASSERT_FALSE(fit.ship_name.empty());
    const double cpu_cap = AttrOf(c.hull, 48) * 1.25;
    const double pg_cap = AttrOf(c.hull, 11) * 1.25;
    const auto [cpu, pg] = Use(fit);
    // The CPU line has one space after the colon and the PG line two, aligning the figures;
    // HasLine needs that exact spacing.
    EXPECT_TRUE(HasLine(report, "CPU: " + Fixed1(cpu) + " / " + Fixed1(cpu_cap) + " tf")) << report;
    EXPECT_TRUE(HasLine(report, "PG:  " + Fixed1(pg) + " / " + Fixed1(pg_cap) + " MW")) << report;
    EXPECT_TRUE(report.ends_with("Data: SDE.")) << report;

    const ValidatorReport read = ReadValidatorReport(report);
    // The ship name read back must equal ParseEFT's header name, checking the reader against the
    // parser.
    EXPECT_EQ(read.ship_name, fit.ship_name);
    if (c.violation.empty()) {
      EXPECT_LE(cpu, cpu_cap);
      EXPECT_LE(pg, pg_cap);
      EXPECT_EQ(read.status, ReportStatus::kValid) << report;
      EXPECT_TRUE(ReportIsValid(report));
      // A valid report has no violations heading at all, not an empty one.
      EXPECT_EQ(report.find(kReportViolationsLine), std::string::npos) << report;
      continue;
    }
    EXPECT_EQ(read.status, ReportStatus::kInvalid) << report;
    EXPECT_FALSE(ReportIsValid(report));
    ASSERT_EQ(read.violations.size(), 1u) << report;
    // declared_count is the number the report states, and it must agree with the single violation
    // the reader found.
    EXPECT_EQ(read.declared_count, 1u);
    EXPECT_TRUE(read.violations[0].starts_with(c.violation)) << read.violations[0];
    // Only the CPU and PG twins get their excess checked: e.g. a use of 410.3 against a cap of
    // 400.0 must read CPU over by 10.3 tf. The slot twin's message is compared whole in the table.
    if (c.violation.starts_with("CPU")) {
      EXPECT_GT(cpu, cpu_cap);
      EXPECT_TRUE(read.violations[0].starts_with("CPU over by " + Fixed1(cpu - cpu_cap) + " tf"))
          << read.violations[0];
    }
    if (c.violation.starts_with("PG")) {
      EXPECT_GT(pg, pg_cap);
      EXPECT_TRUE(read.violations[0].starts_with("PG over by " + Fixed1(pg - pg_cap) + " MW"))
          << read.violations[0];
    }
  }
}

TEST_F(RealFits, RacksAndHardpointsFollowTheHull) {
  // The Rifter's export: 3 high, 3 mid, 4 low slots, 3 rigs; 3 turret and 2 launcher
  // hardpoints.
  EXPECT_EQ(AttrOf("Rifter", 14), 3);
  EXPECT_EQ(AttrOf("Rifter", 13), 3);
  EXPECT_EQ(AttrOf("Rifter", 12), 4);
  EXPECT_EQ(AttrOf("Rifter", 1137), 3);
  const std::string report = Validate(kRifter);
  // A rack line reads used/available, with [FULL] when the two are equal.
  EXPECT_TRUE(HasLine(report, "Hi slots:  3/3 [FULL]")) << report;
  EXPECT_TRUE(HasLine(report, "Mid slots: 2/3")) << report;  // a free slot is not used
  EXPECT_TRUE(HasLine(report, "Low slots: 4/4 [FULL]")) << report;
  EXPECT_TRUE(HasLine(report, "Rigs:      2/3")) << report;

  // A fourth turret in place of the launcher breaks the hardpoints as well as the rack.
  std::string four_turrets = kRifterFourthHigh;
  // 18 is the length of Rocket Launcher II.
  four_turrets.replace(four_turrets.find("Rocket Launcher II"), 18, "200mm AutoCannon II");
  const ValidatorReport read = ReadValidatorReport(Validate(four_turrets));
  ASSERT_EQ(read.status, ReportStatus::kInvalid);
  // Compared as a set so the order of the two violations does not matter; both name the added
  // turret for removal.
  const std::set<std::string> got(read.violations.begin(), read.violations.end());
  EXPECT_TRUE(got.count("hi slots over: 4 used, 3 available. Remove: '200mm AutoCannon II'."));
  EXPECT_TRUE(
      got.count("turret hardpoints over: 4 used, 3 available. Remove: '200mm AutoCannon II'."));
}

TEST_F(RealFits, GroupLimitsAndApostrophesReadBackWhole) {
  // Damage Control II: group 60, at most one fitted (attribute 1544).
  Statement st = raw_->Prepare("SELECT typeID, groupID FROM invTypes WHERE typeName = ?1");
  st.Bind(1, "Damage Control II");
  ASSERT_EQ(st.Step(), Statement::StepResult::kRow);
  EXPECT_EQ(st.Int(0), 2048);
  EXPECT_EQ(st.Int(1), 60);
  EXPECT_EQ(AttrOf("Damage Control II", 1544), 1);

  // A fifth mid on the Hurricane, a name with apostrophes in it, and a second damage
  // control: two violations, and each name comes back whole from the readers.
  std::string eft = kHurricane;
  // 20 and 19 are the lengths of the replaced text. The second Damage Control breaks its
  // one-per-group limit, and the Sheriff extender makes a fifth mid.
  eft.replace(eft.find("Tracking Enhancer II"), 20, "Damage Control II");
  eft.replace(eft.find("Stasis Webifier II\n"), 19,
              "Stasis Webifier II\nLarge 'Sheriff' Shield Extender\n");
  const std::string report = Validate(eft);
  const ValidatorReport read = ReadValidatorReport(report);
  ASSERT_EQ(read.status, ReportStatus::kInvalid) << report;
  EXPECT_EQ(read.declared_count, read.violations.size());
  std::set<std::string> named;
  for (const std::string& v : read.violations) {
    // The Sheriff name must come back whole although it holds apostrophes of its own, so the
    // reader cannot be splitting at every quote.
    for (const std::string& name : QuotedNames(v)) named.insert(name);
  }
  EXPECT_TRUE(named.count("Large 'Sheriff' Shield Extender")) << report;
  EXPECT_TRUE(named.count("Damage Control II")) << report;
}

TEST_F(RealFits, TheFitViewAgreesWithTheValidator) {
  // The view's rows hold one cell per slot, empties included, so their sizes equal the hull's slot
  // counts.
  const FitDetail d = BuildFitDetail(platform::Context::Background(), &deps_, kRifter, false);
  EXPECT_EQ(d.ship_name, "Rifter");
  EXPECT_EQ(d.ship_type_id, 587);
  EXPECT_EQ(d.ship_class, "frigate");
  EXPECT_EQ(d.slots.high.size(), 3u);
  EXPECT_EQ(d.slots.mid.size(), 3u);
  EXPECT_EQ(d.slots.low.size(), 4u);
  EXPECT_EQ(d.slots.rig.size(), 3u);
  EXPECT_EQ(d.slot_caps.high, 3);
  EXPECT_EQ(d.slot_caps.mid, 3);
  EXPECT_EQ(d.slot_caps.low, 4);
  EXPECT_EQ(d.slot_caps.rig, 3);
  EXPECT_EQ(d.resources.calib_cap, AttrOf("Rifter", 1132));
  EXPECT_EQ(d.resources.calib_cap, 400);
  // Calibration used is two rigs times one rig's cost from attribute 1153.
  EXPECT_EQ(d.resources.calib_used, 2 * AttrOf("Small Projectile Burst Aerator I", 1153));
  // The same figures as the validator's report, worked out again here.
  const EFTFit fit = ParseEFT(kRifter);
  const auto [cpu, pg] = Use(fit);
  EXPECT_NEAR(d.resources.cpu_used, cpu, 1e-9);
  EXPECT_NEAR(d.resources.pg_used, pg, 1e-9);
  EXPECT_NEAR(d.resources.cpu_cap, AttrOf("Rifter", 48) * 1.25, 1e-9);
  EXPECT_NEAR(d.resources.pg_cap, AttrOf("Rifter", 11) * 1.25, 1e-9);
  // The third mid is the export's [Empty Med slot], kept as an empty cell.
  EXPECT_EQ(d.slots.mid[2].empty, true);

  // Tier badges from the meta groups.
  std::map<std::string, std::string> tiers;
  const std::string eft =
      "[Rifter, Tiers]\nDamage Control II\nDamage Control I\nRepublic Fleet Gyrostabilizer\n";
  for (const FitCell& cell :
       BuildFitDetail(platform::Context::Background(), &deps_, eft, false).slots.low) {
    // Empty cells are skipped, so only the three named modules are keyed.
    if (!cell.empty) tiers[cell.name] = cell.tier;
  }
  EXPECT_EQ(tiers["Damage Control II"], "T2");
  EXPECT_EQ(tiers["Damage Control I"], "T1");
  EXPECT_EQ(tiers["Republic Fleet Gyrostabilizer"], "");
}

TEST_F(RealFits, StrategicCruisersAreMeasuredWithTheirSubsystems) {
  struct Case {
    const std::string* eft;
    std::string hull;
    std::int64_t high;  // modules fitted per rack
    std::int64_t mid;
    std::int64_t low;
    std::int64_t launchers;
    std::int64_t turrets;
  };
  // The launcher and turret counts must fit the hardpoints the subsystems add.
  const Case cases[] = {{&kRealTengu, "Tengu", 6, 5, 3, 6, 0},
                        {&kProteus, "Proteus", 6, 4, 6, 0, 6},
                        {&kRealLegion, "Legion", 5, 2, 5, 0, 5},
                        {&kLoki, "Loki", 5, 4, 3, 0, 5}};
  // Renders a rack line's tail as the report does: 6/7, or 3/3 [FULL] when the rack is exactly
  // full.
  auto status = [](std::int64_t used, std::int64_t cap) {
    return std::to_string(used) + "/" + std::to_string(cap) + (used == cap ? " [FULL]" : "");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hull);
    const EFTFit fit = ParseEFT(*c.eft);
    const std::vector<std::string> subsystems = FifthGroup(fit);
    // Every fit here writes its four subsystems as the fifth group.
    ASSERT_EQ(subsystems.size(), 4u);
    std::set<std::int64_t> groups;
    for (const std::string& s : subsystems) groups.insert(GroupOf(s));
    // One subsystem from each group; the later test names these groups Defensive, Offensive,
    // Propulsion and Core.
    EXPECT_EQ(groups, (std::set<std::int64_t>{954, 956, 957, 958}));
    // The hull alone has no slots.
    EXPECT_EQ(AttrOf(c.hull, 14) + AttrOf(c.hull, 13) + AttrOf(c.hull, 12), 0);

    // The room comes from hull and subsystem attributes summed in SQL, never from the validator.
    const Room room = RoomOf(c.hull, subsystems);
    const auto [cpu, pg] = Use(fit);
    // A legal fit stays within its summed room, and the report's CPU and PG lines must show that
    // room as capacity.
    EXPECT_LE(cpu, room.cpu);
    EXPECT_LE(pg, room.pg);
    EXPECT_LE(c.launchers, room.launchers);
    EXPECT_LE(c.turrets, room.turrets);
    const std::string report = Validate(*c.eft);
    EXPECT_TRUE(ReportIsValid(report)) << report;
    EXPECT_TRUE(HasLine(report, "CPU: " + Fixed1(cpu) + " / " + Fixed1(room.cpu) + " tf"))
        << report;
    EXPECT_TRUE(HasLine(report, "PG:  " + Fixed1(pg) + " / " + Fixed1(room.pg) + " MW")) << report;
    EXPECT_TRUE(HasLine(report, "Hi slots:  " + status(c.high, room.high))) << report;
    EXPECT_TRUE(HasLine(report, "Mid slots: " + status(c.mid, room.mid))) << report;
    EXPECT_TRUE(HasLine(report, "Low slots: " + status(c.low, room.low))) << report;
  }

  // The Tengu of the game's export, figure by figure.
  const Room tengu = RoomOf("Tengu", FifthGroup(ParseEFT(kRealTengu)));
  // 587.5 and 762.5 are the summed outputs times 1.25. The 7, 7 and 3 slots all come from
  // subsystems, since the hull has none.
  EXPECT_EQ(tengu.cpu, 587.5);
  EXPECT_EQ(tengu.pg, 762.5);
  EXPECT_EQ(tengu.high, 7);
  EXPECT_EQ(tengu.mid, 7);
  EXPECT_EQ(tengu.low, 3);
  EXPECT_EQ(tengu.launchers, 6);
  const std::string report = Validate(kRealTengu);
  // 532.5 tf used leaves 55 tf spare, and 6 launchers on 7 highs leave the rack short of full.
  EXPECT_TRUE(HasLine(report, "CPU: 532.5 / 587.5 tf")) << report;
  EXPECT_TRUE(HasLine(report, "PG:  687.0 / 762.5 MW")) << report;
  EXPECT_TRUE(HasLine(report, "Hi slots:  6/7")) << report;
  EXPECT_TRUE(HasLine(report, "Mid slots: 5/7")) << report;
  EXPECT_TRUE(HasLine(report, "Low slots: 3/3 [FULL]")) << report;
  EXPECT_TRUE(HasLine(report, "Rigs:      3/3 [FULL]")) << report;
}

TEST_F(RealFits, StrategicCruiserSubsystemsAreOnePerGroupOnTheirOwnHull) {
  const std::string core = "Tengu Core - Electronic Efficiency Gate";
  const std::string other_core = "Tengu Core - Augmented Graviton Reactor";
  const std::string propulsion = "Tengu Propulsion - Fuel Catalyst";
  const std::string loki = "Loki Propulsion - Intercalated Nanofibers";
  ASSERT_EQ(GroupOf(core), GroupOf(other_core));
  // The Loki subsystem's attribute 1380 holds the Loki's type id, which is why it is refused on
  // the Tengu below.
  ASSERT_EQ(AttrOf(loki, 1380), TypeIDOf("Loki"));
  struct Case {
    std::string title;
    std::string eft;
    std::string violation;  // the one the fit must show, whole
  };
  // The first two cases hit the same one-per-group rule, by adding a second core after the
  // propulsion line or putting it in the propulsion's place. Either way the message lists the
  // fitted core first.
  const Case cases[] = {
      {"a fifth subsystem", Replaced(kRealTengu, propulsion, propulsion + "\n" + other_core),
       "only 1 module(s) of '" + core + "' (or same group) can be fitted; found 2 (" + core + ", " +
           other_core + ")"},
      {"two of one group", Replaced(kRealTengu, propulsion, other_core),
       "only 1 module(s) of '" + core + "' (or same group) can be fitted; found 2 (" + core + ", " +
           other_core + ")"},
      {"another hull's subsystem", Replaced(kRealTengu, propulsion, loki),
       "'" + loki + "' cannot be fitted to Tengu (restricted to other hulls)"},
      {"a seventh launcher", Replaced(kRealTengu, "[Empty High slot]", "Heavy Missile Launcher II"),
       "launcher hardpoints over: 7 used, 6 available. Remove: 'Heavy Missile Launcher II'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const ValidatorReport read = ReadValidatorReport(Validate(c.eft));
    EXPECT_EQ(read.status, ReportStatus::kInvalid);
    EXPECT_NE(std::find(read.violations.begin(), read.violations.end(), c.violation),
              read.violations.end())
        << platform::Join(read.violations, "\n");
  }

  // Without its subsystems nothing fits, and the first line says so.
  const std::string bare = kRealTengu.substr(0, kRealTengu.find("\n\n" + core));
  const ValidatorReport read = ReadValidatorReport(Validate(bare));
  ASSERT_EQ(read.status, ReportStatus::kInvalid);
  ASSERT_FALSE(read.violations.empty());
  // The missing-subsystems line comes before any slot violation.
  EXPECT_TRUE(read.violations[0].starts_with("subsystems missing: Tengu ")) << read.violations[0];
  // With no subsystems there are no high slots, so all six launchers are listed for removal.
  EXPECT_NE(std::find(read.violations.begin(), read.violations.end(),
                      "hi slots over: 6 used, 0 available. Remove: 'Heavy Missile Launcher II', "
                      "'Heavy Missile Launcher II', 'Heavy Missile Launcher II', 'Heavy Missile "
                      "Launcher II', 'Heavy Missile Launcher II', 'Heavy Missile Launcher II'."),
            read.violations.end());
}

// The start of the line for a strategic cruiser that lacks a kind of subsystem.
std::string MissingLead(const std::string& ship) {
  // The sentence goes on to list the missing kinds, ending in subsystem is fitted.
  return "subsystems missing: " + ship +
         " gets its slots and hardpoints from one Core, Defensive, Offensive and Propulsion "
         "subsystem each, and ";
}

TEST_F(RealFits, AStrategicCruiserNeedsEachKindOfSubsystem) {
  // The four kinds are the subsystem category's four groups, each named by its kind; every
  // strategic cruiser has five subsystem slots, so that number is no count of kinds.
  Statement groups = raw_->Prepare(
      "SELECT groupID, groupName FROM invGroups WHERE categoryID = 32 AND groupID IN "
      "(SELECT groupID FROM invTypes WHERE published = 1) ORDER BY groupID");
  std::map<std::int64_t, std::string> kind_of_group;
  while (groups.Step() == Statement::StepResult::kRow) {
    const std::string name = groups.Text(1).value_or("");
    // A kind is the first word of its group's name.
    kind_of_group[groups.Int(0).value_or(0)] = name.substr(0, name.find(' '));
  }
  EXPECT_EQ(kind_of_group,
            (std::map<std::int64_t, std::string>{
                {954, "Defensive"}, {956, "Offensive"}, {957, "Propulsion"}, {958, "Core"}}));
  // Attribute 1367 is 5 on every hull here, so the validator must take the kinds from the groups
  // and not from this count.
  for (const char* hull : {"Tengu", "Legion", "Loki", "Proteus"}) EXPECT_EQ(AttrOf(hull, 1367), 5);

  // Each hull's legal fit with one kind taken out: the first line names that kind.
  struct Case {
    const std::string* eft;
    std::string hull;
    std::int64_t dropped_group;
  };
  // Each hull drops a different kind, so across the cases all four names must appear.
  const Case cases[] = {{&kRealTengu, "Tengu", 958},
                        {&kRealLegion, "Legion", 954},
                        {&kLoki, "Loki", 956},
                        {&kProteus, "Proteus", 957}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hull);
    // Each unmodified fit must be valid first, so the dropped kind is the only new fault.
    ASSERT_TRUE(ReportIsValid(Validate(*c.eft)));
    std::string eft = *c.eft;
    std::size_t dropped = 0;
    for (const std::string& name : FifthGroup(ParseEFT(*c.eft))) {
      if (GroupOf(name) != c.dropped_group) continue;
      // Removing the line with its newline keeps the blank-line grouping intact.
      eft = Replaced(eft, name + "\n", "");
      ++dropped;
    }
    ASSERT_EQ(dropped, 1u);
    const ValidatorReport read = ReadValidatorReport(Validate(eft));
    ASSERT_EQ(read.status, ReportStatus::kInvalid);
    ASSERT_FALSE(read.violations.empty());
    EXPECT_EQ(read.violations[0], MissingLead(c.hull) + "no " + kind_of_group[c.dropped_group] +
                                      " subsystem is fitted");
  }

  // A Tengu with one, two and three of its four.
  const std::string core = "Tengu Core - Electronic Efficiency Gate\n";
  const std::string defensive = "Tengu Defensive - Supplemental Screening\n";
  const std::string propulsion = "Tengu Propulsion - Fuel Catalyst\n";
  struct Partial {
    std::string eft;
    std::string missing;
  };
  // Missing kinds follow the lead's Core, Defensive, Offensive, Propulsion order, joined by commas
  // with or before the last.
  const Partial partial[] = {
      {Replaced(Replaced(Replaced(kRealTengu, core, ""), defensive, ""), propulsion, ""),
       "no Core, Defensive or Propulsion subsystem is fitted"},
      {Replaced(Replaced(kRealTengu, core, ""), defensive, ""),
       "no Core or Defensive subsystem is fitted"},
      {Replaced(kRealTengu, defensive, ""), "no Defensive subsystem is fitted"},
  };
  for (const Partial& p : partial) {
    SCOPED_TRACE(p.missing);
    const ValidatorReport read = ReadValidatorReport(Validate(p.eft));
    ASSERT_EQ(read.status, ReportStatus::kInvalid);
    ASSERT_FALSE(read.violations.empty());
    EXPECT_EQ(read.violations[0], MissingLead("Tengu") + p.missing);
  }

  // Four launchers on the offensive alone fit its slots and resources: the missing kinds
  // are the one fault.
  const std::string launchers =
      "[Tengu, Launchers]\n\n\n"
      "Heavy Missile Launcher II, Scourge Heavy Missile\n"
      "Heavy Missile Launcher II, Scourge Heavy Missile\n"
      "Heavy Missile Launcher II, Scourge Heavy Missile\n"
      "Heavy Missile Launcher II, Scourge Heavy Missile\n\n\n"
      "Tengu Offensive - Accelerated Ejection Bay";
  // Only the offensive is fitted, so mids and lows have no room, and 0 of 0 reads as [FULL]
  // because used equals available.
  const std::string report = Validate(launchers);
  EXPECT_TRUE(HasLine(report, "Mid slots: 0/0 [FULL]")) << report;
  EXPECT_TRUE(HasLine(report, "Low slots: 0/0 [FULL]")) << report;
  const ValidatorReport read = ReadValidatorReport(report);
  EXPECT_EQ(read.status, ReportStatus::kInvalid) << report;
  EXPECT_EQ(read.violations,
            (std::vector<std::string>{MissingLead("Tengu") +
                                      "no Core, Defensive or Propulsion subsystem is fitted"}));
}

TEST_F(RealFits, SubsystemsWrittenWithACountAreFitted) {
  for (const std::string* eft : {&kRealTengu, &kProteus}) {
    const EFTFit fit = ParseEFT(*eft);
    SCOPED_TRACE(fit.ship_name);
    std::string counted = *eft;
    for (const std::string& name : FifthGroup(fit)) {
      // Appending x1 to each subsystem must change neither the report nor the view's slot caps.
      counted = Replaced(counted, name + "\n", name + " x1\n");
    }
    const std::string report = Validate(counted);
    EXPECT_TRUE(ReportIsValid(report)) << report;
    EXPECT_EQ(report, Validate(*eft));
    const FitDetail d = BuildFitDetail(platform::Context::Background(), &deps_, counted, false);
    const Room room = RoomOf(fit.ship_name, FifthGroup(fit));
    EXPECT_EQ(d.slot_caps.high, room.high);
    EXPECT_EQ(d.slot_caps.mid, room.mid);
    EXPECT_EQ(d.slot_caps.low, room.low);
  }
}

TEST_F(RealFits, RacksWrittenAfterTheDronesAreRead) {
  // The Tristan: 3 high, 3 mid, 3 low.
  EXPECT_EQ(AttrOf("Tristan", 14), 3);
  EXPECT_EQ(AttrOf("Tristan", 13), 3);
  EXPECT_EQ(AttrOf("Tristan", 12), 3);
  // Effect 13 marks a mid-slot module, per the message below; each module must carry it exactly
  // once.
  for (const char* name : {"Warp Scrambler II", "Stasis Webifier II"}) {
    Statement st = raw_->Prepare(
        "SELECT COUNT(*) FROM invTypes t JOIN dgmTypeEffects e ON e.typeID = t.typeID WHERE "
        "t.typeName = ?1 AND e.effectID = 13");
    st.Bind(1, name);
    ASSERT_EQ(st.Step(), Statement::StepResult::kRow);
    EXPECT_EQ(st.Int(0), 1) << name << " takes a mid slot";
  }
  // The groups are lows, drones, mids, highs. Four mids on three slots make the mid rack the
  // fault, and the last one written, a Stasis Webifier, is named for removal.
  const std::string drones_first =
      "[Tristan, Drones first]\nDrone Damage Amplifier II x2\n\nHammerhead II x2\n\n"
      "Warp Scrambler II x2\nStasis Webifier II x2\n\nLight Neutron Blaster II x2";
  const std::string report = Validate(drones_first);
  // Two blasters on three highs and two amplifiers on three lows; the drones between the racks fit
  // nothing.
  EXPECT_TRUE(HasLine(report, "Hi slots:  2/3")) << report;
  EXPECT_TRUE(HasLine(report, "Mid slots: 4/3 [OVER]")) << report;
  EXPECT_TRUE(HasLine(report, "Low slots: 2/3")) << report;
  const ValidatorReport read = ReadValidatorReport(report);
  ASSERT_EQ(read.status, ReportStatus::kInvalid) << report;
  EXPECT_NE(std::find(read.violations.begin(), read.violations.end(),
                      "mid slots over: 4 used, 3 available. Remove: 'Stasis Webifier II'."),
            read.violations.end())
      << report;

  // Mids of a rack written before the drones stay cargo after them.
  const std::string mids_first =
      "[Tristan, Spares]\nDrone Damage Amplifier II x2\n\nWarp Scrambler II\nStasis Webifier II\n"
      "\nLight Neutron Blaster II x2\n\nHammerhead II x2\n\nWarp Scrambler II x5";
  // The Warp Scrambler x5 after the drones is cargo: dropping that last group gives the same
  // report.
  const std::string spares = Validate(mids_first);
  EXPECT_TRUE(HasLine(spares, "Mid slots: 2/3")) << spares;
  EXPECT_EQ(spares, Validate(mids_first.substr(0, mids_first.rfind("\n\n"))));
  // The Vexor's export with spare mid modules in its cargo reads as the export.
  EXPECT_EQ(Validate(kVexor + "\nWarp Scrambler II x5\nStasis Webifier II x2\n"), Validate(kVexor));
  EXPECT_EQ(Validate(kVexor + "\n\nWarp Scrambler II x5\nStasis Webifier II x2\n"),
            Validate(kVexor));
}

TEST_F(RealFits, ACountBeforeTheChargeIsThatManyTurrets) {
  const std::string three = "200mm AutoCannon II\n200mm AutoCannon II\n200mm AutoCannon II\n";
  const std::string before = Replaced(kRifter, three, "200mm AutoCannon II x3, EMP S\n");
  const std::string after = Replaced(kRifter, three, "200mm AutoCannon II, EMP S x3\n");

  veskar::testing::FakeEsi esi;
  ClientOptions o;
  const std::string dead = veskar::testing::DeadURL();
  // The fake is the first endpoint and the other five are dead addresses; a zero count below means
  // no request reached the fake.
  o.endpoints = {esi.Address(), dead, dead, dead, dead, dead};
  const Client client(std::move(o));
  auto report =
      ValidateFitting(platform::Context::Background(), client, deps_.SDE.get(), before, false);
  ASSERT_TRUE(report.ok());
  // x3 before the charge and x3 after it both mean three turrets, giving the export's own report.
  EXPECT_EQ(*report, Validate(kRifter));
  EXPECT_EQ(*report, Validate(after));
  EXPECT_TRUE(HasLine(*report, "Hi slots:  3/3 [FULL]")) << *report;
  EXPECT_EQ(esi.RequestCount(), 0u);

  const FitDetail d = BuildFitDetail(platform::Context::Background(), &deps_, before, false);
  ASSERT_EQ(d.slots.high.size(), 3u);
  // The view expands x3 into three high cells named for the turret, with no charge in the name.
  for (const FitCell& cell : d.slots.high) EXPECT_EQ(cell.name, "200mm AutoCannon II");
  const auto [cpu, pg] = LineUse("200mm AutoCannon II", 3);
  // The three turrets are priced alone and added to the rest of the fit, so the count multiplies
  // resource need as well as slots.
  const auto [rest_cpu, rest_pg] = Use(ParseEFT(Replaced(kRifter, three, "")));
  EXPECT_NEAR(d.resources.cpu_used, cpu + rest_cpu, 1e-9);
  EXPECT_NEAR(d.resources.pg_used, pg + rest_pg, 1e-9);
}

TEST_F(RealFits, TheFitViewOfATenguHasItsSubsystemsRoom) {
  const FitDetail d = BuildFitDetail(platform::Context::Background(), &deps_, kRealTengu, false);
  const Room room = RoomOf("Tengu", FifthGroup(ParseEFT(kRealTengu)));
  EXPECT_EQ(d.slot_caps.high, room.high);
  EXPECT_EQ(d.slot_caps.mid, room.mid);
  EXPECT_EQ(d.slot_caps.low, room.low);
  EXPECT_EQ(d.slot_caps.rig, room.rig);
  // Seven highs, the figure RoomOf gives for this Tengu.
  EXPECT_EQ(d.slot_caps.high, 7);
  EXPECT_NEAR(d.resources.cpu_cap, room.cpu, 1e-9);
  EXPECT_NEAR(d.resources.pg_cap, room.pg, 1e-9);
  const auto [cpu, pg] = Use(ParseEFT(kRealTengu));
  EXPECT_NEAR(d.resources.cpu_used, cpu, 1e-9);
  EXPECT_NEAR(d.resources.pg_used, pg, 1e-9);
  // Every row passes the view's rack check: no more modules than slots.
  for (const auto& [row, cap] :
       {std::pair{&d.slots.high, d.slot_caps.high}, std::pair{&d.slots.mid, d.slot_caps.mid},
        std::pair{&d.slots.low, d.slot_caps.low}, std::pair{&d.slots.rig, d.slot_caps.rig}}) {
    const auto filled =
        std::count_if(row->begin(), row->end(), [](const FitCell& c) { return !c.empty; });
    EXPECT_LE(filled, cap);
    EXPECT_EQ(static_cast<std::int64_t>(row->size()), cap);
  }
}

TEST_F(RealFits, TheGamesOfflineMarkIsRead) {
  // /OFFLINE still takes its slot, and the CPU line must match the unmarked fit, so an offline
  // module's CPU still counts.
  const std::string eft = Replaced(kRifter, "Gyrostabilizer II\n", "Gyrostabilizer II /OFFLINE\n");
  const std::string report = Validate(eft);
  EXPECT_TRUE(ReportIsValid(report)) << report;
  EXPECT_TRUE(HasLine(report, "Low slots: 4/4 [FULL]")) << report;
  const auto [cpu, pg] = Use(ParseEFT(kRifter));
  EXPECT_TRUE(
      HasLine(report, "CPU: " + Fixed1(cpu) + " / " + Fixed1(AttrOf("Rifter", 48) * 1.25) + " tf"))
      << report;
}

TEST_F(RealFits, ACountOnAModuleIsThatManyModules) {
  const double pg_cap = AttrOf("Rifter", 11) * 1.25;
  // Three extenders as the only mid group: all three fitted, far past the power grid.
  {
    const std::string report = Validate(
        "[Rifter, x]\nDamage Control II\n\nLarge Shield Extender II x3\n\n200mm AutoCannon II");
    const double pg = LineUse("Damage Control II", 1).second +
                      LineUse("Large Shield Extender II", 3).second +
                      LineUse("200mm AutoCannon II", 1).second;
    // Makes sure three extenders really exceed the grid before checking how the report words it.
    ASSERT_GT(pg, pg_cap);
    EXPECT_TRUE(HasLine(report, "Mid slots: 3/3 [FULL]")) << report;
    const ValidatorReport read = ReadValidatorReport(report);
    ASSERT_EQ(read.status, ReportStatus::kInvalid) << report;
    auto pg_line = std::find_if(read.violations.begin(), read.violations.end(),
                                [](const std::string& v) { return v.starts_with("PG over by "); });
    ASSERT_NE(pg_line, read.violations.end()) << report;
    // The line gives the excess, then used/cap in parentheses, then the top consumer with its
    // count; the first quoted name must be the extender.
    EXPECT_TRUE(pg_line->starts_with("PG over by " + Fixed1(pg - pg_cap) + " MW (" + Fixed1(pg) +
                                     "/" + Fixed1(pg_cap) +
                                     " MW). Top consumers: 'Large Shield Extender II' x3 ("))
        << *pg_line;
    EXPECT_EQ(QuotedNames(*pg_line).front(), "Large Shield Extender II");
  }
  // The export's mids written with counts: five mids on three slots.
  {
    // Two single mids plus three extenders make five on three slots, and the last two extenders
    // are named for removal as x2.
    const std::string eft =
        Replaced(kRifter, "1MN Afterburner II\nWarp Scrambler II\n[Empty Med slot]",
                 "1MN Afterburner II x1\nWarp Scrambler II x1\n"
                 "Large Shield Extender II x3");
    const ValidatorReport read = ReadValidatorReport(Validate(eft));
    ASSERT_EQ(read.status, ReportStatus::kInvalid);
    const std::set<std::string> got(read.violations.begin(), read.violations.end());
    EXPECT_TRUE(
        got.count("mid slots over: 5 used, 3 available. Remove: 'Large Shield Extender II' x2."))
        << platform::Join(read.violations, "\n");
    EXPECT_TRUE(std::any_of(got.begin(), got.end(),
                            [](const std::string& v) { return v.starts_with("PG over by "); }));
  }
}

TEST_F(RealFits, CargoWithoutAttributesCostsNoGameAPIRequest) {
  // Forty published materials the data has no attributes for: minerals and fuel blocks
  // first.
  Statement st = raw_->Prepare(
      "SELECT t.typeName FROM invTypes t JOIN invGroups g ON g.groupID = t.groupID "
      "WHERE t.published = 1 AND g.categoryID = 4 AND t.typeName NOT LIKE '%,%' AND NOT EXISTS "
      "(SELECT 1 FROM dgmTypeAttributes a WHERE a.typeID = t.typeID) "
      "ORDER BY CASE t.groupID WHEN 18 THEN 0 WHEN 1136 THEN 1 ELSE 2 END, t.typeID LIMIT 40");
  std::string cargo;
  int items = 0;
  while (st.Step() == Statement::StepResult::kRow) {
    // Each material becomes its own cargo line of 100 units, appended after the fit.
    cargo += "\n" + st.Text(0).value_or("") + " x100";
    ++items;
  }
  // Forty rows must come back, so the query still finds enough materials in the data.
  ASSERT_EQ(items, 40);
  EXPECT_TRUE(platform::Contains(cargo, "\nTritanium x100"));
  EXPECT_TRUE(platform::Contains(cargo, "\nStrontium Clathrates x100"));

  veskar::testing::FakeEsi esi;
  ClientOptions o;
  const std::string dead = veskar::testing::DeadURL();
  o.endpoints = {esi.Address(), dead, dead, dead, dead, dead};
  const Client client(std::move(o));
  auto report = ValidateFitting(platform::Context::Background(), client, deps_.SDE.get(),
                                kRifter + "\n" + cargo, false);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(ReportIsValid(*report)) << *report;
  // Items with no attributes must be judged without any request to the fake.
  EXPECT_EQ(esi.RequestCount(), 0u);
}

TEST_F(RealFits, AHeaderNamingAModuleIsRefused) {
  Statement st = raw_->Prepare(
      "SELECT g.groupName, g.categoryID FROM invTypes t JOIN invGroups g ON g.groupID = "
      "t.groupID WHERE t.typeName = 'Damage Control II'");
  ASSERT_EQ(st.Step(), Statement::StepResult::kRow);
  // The group name is read from the data so the expected message does not hard-code it.
  const std::string group = st.Text(0).value_or("");
  EXPECT_NE(st.Int(1), 6);
  const std::string report = Validate("[Damage Control II, x]\nDamage Control II");
  const ValidatorReport read = ReadValidatorReport(report);
  ASSERT_EQ(read.status, ReportStatus::kInvalid) << report;
  // The refusal is the only violation, with the named type's group in parentheses.
  EXPECT_EQ(read.violations,
            (std::vector<std::string>{"'Damage Control II' is not a ship (its group is " + group +
                                      "): the header must name the hull the modules are fitted "
                                      "to"}));
  // No rack lines are printed once the header is refused.
  EXPECT_FALSE(platform::Contains(report, "slots")) << report;
}

}  // namespace
}  // namespace veskar::tools
