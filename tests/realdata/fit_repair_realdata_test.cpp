// Rule repair of broken fits against the imported game data, through the real
// validator. Each broken fit is a legal one with one fault put in; the test
// first checks that the validator finds exactly that fault, then that the
// repair mends it the way a player would: the surplus line is cut, the typo
// becomes the game's own name, an overrun is cured by cheaper modules of the
// same groups (their needs read here in SQL), a drone hull keeps its amplifier.
// Skipped, saying so, when the file is absent.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/fit_repair.h"
#include "core/brain/guards/fit_repair_internal.h"
#include "core/brain/guards/validator_report.h"
#include "core/config/config.h"
#include "core/sde/sde.h"
#include "core/sde/sqlite.h"
#include "core/tools/client.h"
#include "core/tools/deps.h"
#include "core/tools/fit_report.h"
#include "platform/context.h"
#include "platform/text.h"
#include "tests/realdata/real_fit_suite.h"

namespace veskar::guards {
namespace {

using sde::Connection;
using sde::Statement;

// Low slots first, as the game exports fits. CPU 161.25 of 162.5 tf; the two
// rigs use all 400 calibration.
const std::string kRifter =
    "[Rifter, Solo AC]\nDamage Control II\nSmall Armor Repairer "
    "II\nGyrostabilizer II\n"
    "200mm Steel Plates II\n\n1MN Y-S8 Compact Afterburner\nInitiated Compact "
    "Warp Scrambler\n"
    "Fleeting Compact Stasis Webifier\n\n200mm AutoCannon II, EMP S\n200mm "
    "AutoCannon II, EMP S\n"
    "200mm AutoCannon II, EMP S\n\nSmall Projectile Burst Aerator I\n"
    "Small Projectile Collision Accelerator I";

const std::string kVexor =
    "[Vexor, Drones]\nMedium Armor Repairer II\nMedium Armor Repairer II\n"
    "Multispectrum Energized Membrane II\nDamage Control II\nDrone Damage "
    "Amplifier II\n\n"
    "10MN Afterburner II\nWarp Scrambler II\nStasis Webifier II\nMedium "
    "Capacitor Booster II\n\n"
    "Drone Link Augmentor I\n\nMedium Auxiliary Nano Pump I\nMedium Trimark "
    "Armor Pump I\n"
    "Medium Trimark Armor Pump I\n\nHammerhead II x5";

const std::string kWorm =
    "[Worm, Drones]\nDrone Damage Amplifier II\nDamage Control II\n\n1MN "
    "Afterburner II\n"
    "Small Shield Extender II\nWarp Scrambler II\nFleeting Compact Stasis "
    "Webifier\n\n"
    "Rocket Launcher II, Scourge Rocket\nRocket Launcher II, Scourge Rocket\n"
    "Rocket Launcher II, Scourge Rocket\n\nSmall Core Defense Field Extender "
    "I\n"
    "Small Core Defense Field Extender I\nSmall Core Defense Field Extender "
    "I\n\nHobgoblin II x2";

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class RealFitRepair : public veskar::testing::RealFitSuite {
 protected:
  static std::vector<std::string> Violations(const std::string& eft) {
    const BlockValidation v = ValidateBlock(platform::Context::Background(), &deps_, eft, false);
    EXPECT_TRUE(v.error.empty()) << v.error;
    return tools::ReadValidatorReport(v.report).violations;
  }
  static bool Valid(const std::string& eft) {
    return ValidateBlock(platform::Context::Background(), &deps_, eft, false).valid;
  }
  static RepairedFit Repair(const std::string& eft) {
    return DeterministicFitRepair(platform::Context::Background(), &deps_, eft, false);
  }

  static std::optional<std::int64_t> GroupOf(const std::string& name) {
    Statement st = raw_->Prepare("SELECT groupID FROM invTypes WHERE typeName = ?1");
    st.Bind(1, name);
    if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
    return st.Int(0);
  }
  static double Need(const std::string& name, int attribute) {
    Statement st = raw_->Prepare(
        "SELECT COALESCE(a.valueFloat, a.valueInt) FROM invTypes t JOIN "
        "dgmTypeAttributes a "
        "ON a.typeID = t.typeID WHERE t.typeName = ?1 AND a.attributeID = ?2");
    st.BindAll(name, attribute);
    return st.Step() == Statement::StepResult::kRow ? st.Real(0).value_or(0) : 0;
  }

  // The repaired fit has the broken fit's lines, each kept or swapped one for
  // one for a module of the same group that needs less of the resource.
  static void ExpectCheaperSwapsOnly(const std::string& broken, const std::string& repaired,
                                     int attribute) {
    const std::vector<std::string_view> before = platform::SplitLines(broken);
    const std::vector<std::string_view> after = platform::SplitLines(repaired);
    ASSERT_EQ(before.size(), after.size()) << repaired;
    int swaps = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      const std::string from = NormalizeModuleName(before[i]);
      const std::string to = NormalizeModuleName(after[i]);
      if (from == to) continue;
      ++swaps;
      SCOPED_TRACE(from + " -> " + to);
      ASSERT_TRUE(GroupOf(to).has_value());
      EXPECT_EQ(GroupOf(from), GroupOf(to));
      EXPECT_LT(Need(to, attribute), Need(from, attribute));
    }
    EXPECT_GT(swaps, 0);
  }
};

TEST_F(RealFitRepair, TheLegalFitsStayLegal) {
  for (const std::string* eft : {&kRifter, &kVexor, &kWorm, &veskar::testing::kRealTengu}) {
    EXPECT_EQ(Violations(*eft), std::vector<std::string>{}) << *eft;
    const RepairedFit r = Repair(*eft);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.block, *eft);
  }
}

TEST_F(RealFitRepair, ARackWithOneModuleTooManyIsCutBack) {
  // A fourth high slot also breaks the CPU; the rack is cut first and cures
  // both.
  const std::string broken =
      Replaced(kRifter, "EMP S\n\nSmall", "EMP S\nSmall Tractor Beam I\n\nSmall");
  const std::vector<std::string> v = Violations(broken);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0].starts_with("CPU over by ")) << v[0];
  EXPECT_EQ(v[1], "hi slots over: 4 used, 3 available. Remove: 'Small Tractor Beam I'.");
  const RepairedFit r = Repair(broken);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block, kRifter);
}

TEST_F(RealFitRepair, MistypedNamesBecomeTheGamesNames) {
  struct Case {
    std::string label;
    std::string legal;
    std::string right;
    std::string wrong;
  };
  const Case cases[] = {
      {"a letter left out", kRifter, "Gyrostabilizer II", "Gyrostablizer II"},
      {"a drone with its size written out", kVexor, "Hammerhead II x5",
       "Hammerhead II Medium Drone x5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string broken = Replaced(c.legal, c.right, c.wrong);
    const std::vector<std::string> v = Violations(broken);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0].starts_with("unknown module(s)")) << v[0];
    const RepairedFit r = Repair(broken);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.block, c.legal);
  }
}

// A name the rules could not read and swapped for the data's suggestion is what an
// overflow of the suggestion's rack takes: "Stasis Web Emitter II" among the lows reads as
// a web, a mid, and the fit's own three mids stay.
TEST_F(RealFitRepair, ANameTheRulesCouldNotReadNeverCostsARealModule) {
  const std::string broken = Replaced(kRifter, "Gyrostabilizer II\n", "Stasis Web Emitter II\n");
  const std::vector<std::string> v = Violations(broken);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].starts_with("unknown module(s)")) << v[0];
  const RepairedFit r = Repair(broken);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(Valid(r.block)) << r.block;
  EXPECT_EQ(r.block, Replaced(kRifter, "Gyrostabilizer II\n", ""));
}

TEST_F(RealFitRepair, AnOverrunIsCuredByCheaperModulesOfTheSameGroups) {
  struct Case {
    std::string label;
    std::string broken;
    std::string violation;
    int attribute;
  };
  const Case cases[] = {
      {"Rifter over CPU",
       Replaced(Replaced(Replaced(kRifter, "1MN Y-S8 Compact Afterburner", "1MN Afterburner II"),
                         "Initiated Compact Warp Scrambler", "Warp Scrambler II"),
                "Fleeting Compact Stasis Webifier", "Stasis Webifier II"),
       "CPU over by ", kCPUAttribute},
      {"Vexor over power grid",
       Replaced(Replaced(kVexor, "Multispectrum Energized Membrane II", "800mm Steel Plates II"),
                "Drone Link Augmentor I", "Medium Energy Neutralizer II"),
       "PG over by ", kPowerGridAttribute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> v = Violations(c.broken);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0].starts_with(c.violation)) << v[0];
    const RepairedFit r = Repair(c.broken);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(Valid(r.block)) << r.block;
    ExpectCheaperSwapsOnly(c.broken, r.block, c.attribute);
  }
}

TEST_F(RealFitRepair, ALargeOverrunTakesManyEditsWithinTheBudget) {
  // Four shield extenders where two hardeners stood: a power-grid overrun of a fifth of
  // the hull's grid.
  const std::string drake =
      "[Drake, Shield]\nBallistic Control System II\nBallistic Control System II\n"
      "Damage Control II\nPower Diagnostic System II\n\n10MN Afterburner II\n"
      "Large Shield Extender II\nLarge Shield Extender II\nLarge Shield Extender II\n"
      "Large Shield Extender II\nEM Shield Hardener II\n\n"
      "Heavy Missile Launcher II, Scourge Heavy Missile\n"
      "Heavy Missile Launcher II, Scourge Heavy Missile\n"
      "Heavy Missile Launcher II, Scourge Heavy Missile\n"
      "Heavy Missile Launcher II, Scourge Heavy Missile\n"
      "Heavy Missile Launcher II, Scourge Heavy Missile\n"
      "Heavy Missile Launcher II, Scourge Heavy Missile\n\n"
      "Medium Core Defense Field Extender I\nMedium Core Defense Field Extender I\n"
      "Medium Core Defense Field Extender I\n\nHobgoblin II x5";
  const std::vector<std::string> v = Violations(drake);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].starts_with("PG over by ")) << v[0];
  const RepairedFit r = Repair(drake);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(Valid(r.block)) << r.block;
  EXPECT_EQ(ParseEFTHeader(r.block).ship, "Drake");
}

TEST_F(RealFitRepair, AnOldNameWithoutASuggestionIsNotRepaired) {
  const std::string cruor =
      "[Cruor, Neut]\nEnergized Adaptive Nano Membrane II\nDamage Control II\n\n"
      "1MN Afterburner II\n\nSmall Energy Nosferatu II";
  const std::vector<std::string> v = Violations(cruor);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0],
            "unknown module(s) (not in SDE/ESI \u2014 likely fabricated): Energized Adaptive "
            "Nano Membrane II");
  EXPECT_FALSE(Repair(cruor).ok);
}

// A name of item words between two lows with room, the second a surplus damage control:
// the cut leaves the invented line last in its rack, where alone it would not be placed;
// it must still read as the module it was read as, so the repair still fails on it
// instead of calling the fit mended.
TEST_F(RealFitRepair, AnInventedLineThatACutLeavesAtTheEdgeIsStillAModule) {
  for (const char* invented : {"Adaptive Plating Matrix", "Armor Plating Hardener"}) {
    SCOPED_TRACE(invented);
    const std::string broken = Replaced(kRifter, "Gyrostabilizer II\n200mm Steel Plates II\n",
                                        std::string(invented) + "\nDamage Control II\n");
    const std::vector<std::string> v = Violations(broken);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back(), "unknown module(s) (not in SDE/ESI \u2014 likely fabricated): " +
                            std::string(invented));
    EXPECT_FALSE(Repair(broken).ok);
  }
}

TEST_F(RealFitRepair, ADroneHullKeepsItsAmplifier) {
  // Over CPU with the amplifier among the largest needs: the repair keeps one.
  const std::string over =
      Replaced(Replaced(kWorm, "Fleeting Compact Stasis Webifier", "Stasis Webifier II"),
               "Small Shield Extender II", "Medium Shield Extender II");
  const std::vector<std::string> v = Violations(over);
  ASSERT_FALSE(v.empty());
  const RepairedFit r = Repair(over);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(Valid(r.block)) << r.block;
  EXPECT_GE(CountDDA(ParseEFTHeader(r.block).entries), 1) << r.block;

  // A third low slot whose surplus is the amplifier itself: cutting it would
  // leave the hull without one, so the repair gives up.
  const std::string third_low = Replaced(kWorm, "Drone Damage Amplifier II\nDamage Control II\n",
                                         "Damage Control II\nSmall Armor Repairer II\nDrone Damage "
                                         "Amplifier II\n");
  ASSERT_EQ(Violations(third_low),
            std::vector<std::string>{"low slots over: 3 used, 2 available. "
                                     "Remove: 'Drone Damage Amplifier II'."});
  EXPECT_FALSE(Repair(third_low).ok);
}

// Whether a module loads a charge, read by the repair and, independently, in SQL: one of
// the module's charge groups (chargeGroup1 to 5) is the charge's group, and a module with
// a charge size takes only charges of that size.
TEST_F(RealFitRepair, ChargeLoadingAgreesWithTheData) {
  const auto loads_in_sql = [](const std::string& module, const std::string& charge) {
    Statement st = raw_->Prepare(
        "SELECT EXISTS (SELECT 1 FROM invTypes m JOIN invTypes c ON c.typeName = ?2 "
        "JOIN dgmTypeAttributes g ON g.typeID = m.typeID AND g.attributeID IN "
        "(604, 605, 606, 609, 610) AND CAST(COALESCE(g.valueFloat, g.valueInt) AS INTEGER) = "
        "c.groupID WHERE m.typeName = ?1 AND (NOT EXISTS (SELECT 1 FROM dgmTypeAttributes s "
        "WHERE s.typeID = m.typeID AND s.attributeID = 128) OR EXISTS (SELECT 1 FROM "
        "dgmTypeAttributes s JOIN dgmTypeAttributes t ON t.typeID = c.typeID AND "
        "t.attributeID = 128 WHERE s.typeID = m.typeID AND s.attributeID = 128 AND "
        "COALESCE(s.valueFloat, s.valueInt) = COALESCE(t.valueFloat, t.valueInt))))");
    st.BindAll(module, charge);
    return st.Step() == Statement::StepResult::kRow && st.Int(0).value_or(0) == 1;
  };
  struct Case {
    std::string module;
    std::string charge;
    bool loads;
  };
  const Case cases[] = {
      {"Light Neutron Blaster I", "Antimatter Charge S", true},
      {"Light Neutron Blaster I", "Null S", false},
      {"Light Neutron Blaster II", "Null S", true},
      {"'Racket' Light Neutron Blaster I", "Null S", true},
      {"Light Neutron Blaster I", "Antimatter Charge M", false},
      {"200mm AutoCannon I", "EMP S", true},
      {"200mm AutoCannon I", "Barrage S", false},
      {"200mm AutoCannon II", "Barrage S", true},
      {"Heavy Missile Launcher I", "Scourge Heavy Missile", true},
      {"Heavy Missile Launcher I", "Scourge Light Missile", false},
      {"Damage Control II", "EMP S", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module + ", " + c.charge);
    EXPECT_EQ(loads_in_sql(c.module, c.charge), c.loads);
    EXPECT_EQ(CanLoadCharge(deps_.SDE.get(), c.module, c.charge), c.loads);
  }
}

TEST_F(RealFitRepair, AFitFailingOnlyOnHardpointsIsNotRepaired) {
  // Three launchers on the Rifter's two launcher hardpoints, everything else legal (a
  // repairer in place of the gyrostabilizer keeps the CPU in bounds).
  std::string broken = Replaced(kRifter, "Gyrostabilizer II", "Small Armor Repairer II");
  for (int i = 0; i < 3; ++i) {
    broken = Replaced(broken, "200mm AutoCannon II, EMP S\n", "Rocket Launcher II\n");
  }
  ASSERT_EQ(Violations(broken),
            std::vector<std::string>{"launcher hardpoints over: 3 used, 2 available. "
                                     "Remove: 'Rocket Launcher II'."});
  const RepairedFit r = Repair(broken);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.block, "");
}

}  // namespace
}  // namespace veskar::guards
