// The fitting validator and the fit view's record against the imported game data, on
// fits written the way the game exports them (low slots first, then mid, high, rigs,
// then drones). Every expected figure is worked out here in SQL over the same file, with
// the fitting-skill profile (all level V) written out again, never taken from the code
// under test. The report is read back through the readers the answer guards use, so the
// writer and the readers cannot drift apart. Skipped, saying so, when the file is absent.

#include <gtest/gtest.h>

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
#include "platform/context.h"
#include "platform/text.h"
#include "tests/realdata/real_fit_suite.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using sde::Connection;
using sde::Statement;

// Turret and launcher groups (CPU -25%, power grid -10% at Weapon Upgrades V and Advanced
// Weapon Upgrades V) and power-core groups (CPU -25%), as the game's fitting rules have
// them, written out here for the test's own sums.
constexpr const char* kWeaponGroups = "53,55,74,506,507,508,509,510,511,524,771,862,1245,1673,1674";
constexpr const char* kPowerCoreGroups = "43,61,285,766,767,768,769";

// A legal fit of each size, and broken twins: one high slot too many (with a low slot
// freed, so the CPU still fits), CPU over, power grid over.
const std::string kRifter =
    "[Rifter, Brawler]\n"
    "Damage Control II\nGyrostabilizer II\n200mm Steel Plates II\nSmall Armor Repairer II\n\n"
    "1MN Afterburner II\nWarp Scrambler II\n[Empty Med slot]\n\n"
    "200mm AutoCannon II\n200mm AutoCannon II\n200mm AutoCannon II\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I\n";
const std::string kRifterFourthHigh =
    "[Rifter, Brawler]\n"
    "Damage Control II\n[Empty Low slot]\n200mm Steel Plates II\nSmall Armor Repairer II\n\n"
    "1MN Afterburner II\nWarp Scrambler II\n[Empty Med slot]\n\n"
    "200mm AutoCannon II\n200mm AutoCannon II\n200mm AutoCannon II\nRocket Launcher II\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I\n";
const std::string kHurricane =
    "[Hurricane, Autocannons]\n"
    "Gyrostabilizer II\nGyrostabilizer II\nDamage Control II\nTracking Enhancer II\n"
    "Power Diagnostic System II\n[Empty Low slot]\n\n"
    "10MN Afterburner II\nLarge Shield Extender II\nWarp Scrambler II\nStasis Webifier II\n\n"
    "425mm AutoCannon II\n425mm AutoCannon II\n425mm AutoCannon II\n425mm AutoCannon II\n"
    "425mm AutoCannon II\n425mm AutoCannon II\n\n"
    "Medium Core Defense Field Extender I\nMedium Core Defense Field Extender I\n\n\n"
    "Hobgoblin II x5\n";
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
const std::string kVexor =
    "[Vexor, Drones]\n"
    "Medium Armor Repairer II\nMedium Armor Repairer II\nMultispectrum Energized Membrane II\n"
    "Damage Control II\nDrone Damage Amplifier II\n\n"
    "10MN Afterburner II\nWarp Scrambler II\nStasis Webifier II\nMedium Capacitor Booster II\n\n"
    "Drone Link Augmentor I\n[Empty High slot]\n[Empty High slot]\n[Empty High slot]\n\n"
    "Medium Auxiliary Nano Pump I\nMedium Trimark Armor Pump I\nMedium Trimark Armor Pump I\n\n\n"
    "Hammerhead II x5\n";
const std::string kVexorPGOver =
    "[Vexor, Drones]\n"
    "Medium Armor Repairer II\nMedium Armor Repairer II\nMultispectrum Energized Membrane II\n"
    "Damage Control II\n1600mm Steel Plates II\n\n"
    "10MN Afterburner II\nWarp Scrambler II\nStasis Webifier II\nMedium Capacitor Booster II\n\n"
    "Drone Link Augmentor I\n[Empty High slot]\n[Empty High slot]\n[Empty High slot]\n\n"
    "Medium Auxiliary Nano Pump I\nMedium Trimark Armor Pump I\nMedium Trimark Armor Pump I\n\n\n"
    "Hammerhead II x5\n";

class RealFits : public veskar::testing::RealFitSuite {
 protected:

  static std::string Validate(const std::string& eft) {
    auto report = ValidateFitting(platform::Context::Background(), *deps_.Client,
                                  deps_.SDE.get(), eft, false);
    EXPECT_TRUE(report.ok());
    return report.ok() ? *report : std::string();
  }

  static double AttrOf(std::string_view sql_name, std::int64_t attribute) {
    Statement st = raw_->Prepare(
        "SELECT COALESCE(a.valueFloat, a.valueInt) FROM invTypes t JOIN dgmTypeAttributes a "
        "ON a.typeID = t.typeID WHERE t.typeName = ?1 AND a.attributeID = ?2");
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
      EXPECT_EQ(st.Step(), Statement::StepResult::kRow) << e.name;
      cpu += st.Real(0).value_or(0);
      pg += st.Real(1).value_or(0);
    }
    return {cpu, pg};
  }

};

std::string Fixed1(double x) {
  char out[64];
  std::snprintf(out, sizeof out, "%.1f", x);
  return out;
}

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
    EXPECT_TRUE(HasLine(report, "CPU: " + Fixed1(cpu) + " / " + Fixed1(cpu_cap) + " tf")) << report;
    EXPECT_TRUE(HasLine(report, "PG:  " + Fixed1(pg) + " / " + Fixed1(pg_cap) + " MW")) << report;
    EXPECT_TRUE(report.ends_with("Data: SDE.")) << report;

    const ValidatorReport read = ReadValidatorReport(report);
    EXPECT_EQ(read.ship_name, fit.ship_name);
    if (c.violation.empty()) {
      EXPECT_LE(cpu, cpu_cap);
      EXPECT_LE(pg, pg_cap);
      EXPECT_EQ(read.status, ReportStatus::kValid) << report;
      EXPECT_TRUE(ReportIsValid(report));
      EXPECT_EQ(report.find(kReportViolationsLine), std::string::npos) << report;
      continue;
    }
    EXPECT_EQ(read.status, ReportStatus::kInvalid) << report;
    EXPECT_FALSE(ReportIsValid(report));
    ASSERT_EQ(read.violations.size(), 1u) << report;
    EXPECT_EQ(read.declared_count, 1u);
    EXPECT_TRUE(read.violations[0].starts_with(c.violation)) << read.violations[0];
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
  EXPECT_TRUE(HasLine(report, "Hi slots:  3/3 [FULL]")) << report;
  EXPECT_TRUE(HasLine(report, "Mid slots: 2/3")) << report;  // a free slot is not used
  EXPECT_TRUE(HasLine(report, "Low slots: 4/4 [FULL]")) << report;
  EXPECT_TRUE(HasLine(report, "Rigs:      2/3")) << report;

  // A fourth turret in place of the launcher breaks the hardpoints as well as the rack.
  std::string four_turrets = kRifterFourthHigh;
  four_turrets.replace(four_turrets.find("Rocket Launcher II"), 18, "200mm AutoCannon II");
  const ValidatorReport read = ReadValidatorReport(Validate(four_turrets));
  ASSERT_EQ(read.status, ReportStatus::kInvalid);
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
  eft.replace(eft.find("Tracking Enhancer II"), 20, "Damage Control II");
  eft.replace(eft.find("Stasis Webifier II\n"), 19,
              "Stasis Webifier II\nLarge 'Sheriff' Shield Extender\n");
  const std::string report = Validate(eft);
  const ValidatorReport read = ReadValidatorReport(report);
  ASSERT_EQ(read.status, ReportStatus::kInvalid) << report;
  EXPECT_EQ(read.declared_count, read.violations.size());
  std::set<std::string> named;
  for (const std::string& v : read.violations) {
    for (const std::string& name : QuotedNames(v)) named.insert(name);
  }
  EXPECT_TRUE(named.count("Large 'Sheriff' Shield Extender")) << report;
  EXPECT_TRUE(named.count("Damage Control II")) << report;
}

TEST_F(RealFits, TheFitViewAgreesWithTheValidator) {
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
  EXPECT_EQ(d.resources.calib_used, 2 * AttrOf("Small Projectile Burst Aerator I", 1153));
  // The same figures as the validator's report, worked out again here.
  const EFTFit fit = ParseEFT(kRifter);
  const auto [cpu, pg] = Use(fit);
  EXPECT_NEAR(d.resources.cpu_used, cpu, 1e-9);
  EXPECT_NEAR(d.resources.pg_used, pg, 1e-9);
  EXPECT_NEAR(d.resources.cpu_cap, AttrOf("Rifter", 48) * 1.25, 1e-9);
  EXPECT_NEAR(d.resources.pg_cap, AttrOf("Rifter", 11) * 1.25, 1e-9);
  EXPECT_EQ(d.slots.mid[2].empty, true);

  // Tier badges from the meta groups.
  std::map<std::string, std::string> tiers;
  const std::string eft =
      "[Rifter, Tiers]\nDamage Control II\nDamage Control I\nRepublic Fleet Gyrostabilizer\n";
  for (const FitCell& cell :
       BuildFitDetail(platform::Context::Background(), &deps_, eft, false).slots.low) {
    if (!cell.empty) tiers[cell.name] = cell.tier;
  }
  EXPECT_EQ(tiers["Damage Control II"], "T2");
  EXPECT_EQ(tiers["Damage Control I"], "T1");
  EXPECT_EQ(tiers["Republic Fleet Gyrostabilizer"], "");
}

}  // namespace
}  // namespace veskar::tools
