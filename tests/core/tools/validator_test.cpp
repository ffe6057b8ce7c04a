// The fitting validator over a small module shelf, with the game API faked on loopback.
// Expected reports are written out whole: their figures come from the shelf's
// attributes and the skill profile, worked out by hand in each case's comment.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/tools/client.h"
#include "core/tools/dispatch.h"
#include "core/tools/handlers.h"
#include "core/tools/validator_internal.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/text.h"
#include "tests/core/tools/sde_suite.h"
#include "tests/core/tools/tool_test_text.h"
#include "tests/core/tools/validator_fixture.h"
#include "tests/fakes/fake_esi.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_clock.h"

namespace veskar::tools {
namespace {

using platform::Context;

// Every full report ends with this text followed by its data source, "SDE." or "ESI.". Answers
// that are not reports, such as the parse and ship-resolution errors, carry no note, so those
// tests compare without it.
const std::string kNote =
    "Note: skill profile = Power Grid Management V + CPU Management V (+25% PG/CPU), Weapon "
    "Upgrades V (-25% turret/launcher CPU), Advanced Weapon Upgrades V (-10% turret/launcher PG), "
    "Energy Grid Upgrades V (-25% power-core CPU). Implants and faction-specific bonuses NOT "
    "modelled. Data: ";

// Only the first endpoint goes to the given fake game API. The other five get testing::DeadURL().
// Through that address EsiResolveNames fails with a transport error, so any lookup sent elsewhere
// fails instead of being answered.
ClientOptions Options(const std::string& esi, testing::FakeClock& clock) {
  ClientOptions o;
  const std::string dead = testing::DeadURL();
  o.endpoints = {esi, dead, dead, dead, dead, dead};
  // The client keeps only a pointer to the clock, so the FakeClock must outlive every Client built
  // from these options.
  o.clock = &clock;
  return o;
}

// The static data is opened once for the whole suite from the validator shelf. Each test gets its
// own fake game API, clock and client, so request counts and the fake's switches start fresh in
// every test.
class Validator : public SDESuite {
 protected:
  // gtest runs this once before the suite's first test, so every test reads the same shelf.
  static void SetUpTestSuite() { OpenSDE(kValidatorShelf); }

  // Runs the validator and returns the answer text; a failed result fails the test through Answer
  // and reads as "". The alpha-clone check is off unless `alpha` is passed true.
  std::string Validate(const std::string& eft, bool alpha = false) {
    return Answer(ValidateFitting(Context::Background(), client_, sde(), eft, alpha));
  }

  testing::FakeEsi esi_;
  testing::FakeClock clock_;
  // The members are built in declaration order, so esi_ and clock_ exist before this initializer
  // reads esi_.Address() and takes clock_'s address.
  Client client_{Options(esi_.Address(), clock_)};
};

// One whole-report case: the title goes into the scoped trace, and the report must match the
// validator's answer byte for byte.
struct Golden {
  std::string title;
  std::string eft;
  std::string report;
};

// Each expected report is spelled out in full, so any change to figure format, padding of the slot
// labels, line order or bullet wording breaks these cases together.
std::vector<Golden> Goldens() {
  return {
      // CPU 30 + 7.5 (relay, power core) + 20 + 15 (turret) + 7.5 (launcher) = 80;
      // PG 1 + 5 + 90 + 1.8 = 97.8. The drone (CPU 25) and the charge count for nothing.
      {"a legal fit in export order",
       "[Testship, Valid]\nDamage Control II\nTest Relay I\n\nTest Afterburner I\n\n"
       "Test Autocannon I, EMP S\nTest Launcher I\n\nSmall Test Rig I\n\n\nHobgoblin II x5",
       "STATUS: VALID \u2014 Testship\n\nCPU: 80.0 / 125.0 tf\nPG:  97.8 / 500.0 MW\n"
       "Hi slots:  2/3\nMid slots: 1/2\nLow slots: 2/2 [FULL]\nRigs:      1/2\n" +
           kNote + "SDE."},
      // CPU 7.5 + 30 + 100 + 40 + 15 + 7.5 = 200 over 125.
      {"CPU over names the three largest consumers",
       "[Testship, CPU]\nTest Relay I\nDamage Control II\n\nCPU Hog I\nLarge 'Sheriff' Shield "
       "Extender\n\nTest Autocannon I\nTest Launcher I",
       "STATUS: INVALID (1 violation(s)) \u2014 Testship\n\nCPU: 200.0 / 125.0 tf\n"
       "PG:  92.8 / 500.0 MW\nHi slots:  2/3\nMid slots: 2/2 [FULL]\nLow slots: 2/2 [FULL]\n"
       "Rigs:      0/2\n\nVIOLATIONS:\n\u2022 CPU over by 75.0 tf (200.0/125.0 tf). Top "
       "consumers: 'CPU Hog I' (100.0 tf), 'Large 'Sheriff' Shield Extender' (40.0 tf), "
       "'Damage Control II' (30.0 tf). Remove or downgrade one of these.\n" +
           kNote + "SDE."},
      // Smart bombs keep their whole power need (100 each) but lose a quarter of their CPU
      // (15); the Vorton projector loads 15 and 90. PG 290 over 125; equal loads keep
      // their order. The free-slot lines count nowhere.
      {"PG over with smart bombs and a Vorton projector",
       "[Lockship, PG]\n[Empty Low slot]\n[Empty Low slot]\n\n[Empty Med slot]\n\n"
       "Test Smartbomb I\nTest Vorton I\nTest Smartbomb I",
       "STATUS: INVALID (1 violation(s)) \u2014 Lockship\n\nCPU: 45.0 / 1250.0 tf\n"
       "PG:  290.0 / 125.0 MW\nHi slots:  3/3 [FULL]\nMid slots: 0/3\nLow slots: 0/3\n"
       "Rigs:      0/3\n\nVIOLATIONS:\n\u2022 PG over by 165.0 MW (290.0/125.0 MW). Top "
       "consumers: 'Test Smartbomb I' (100.0 MW), 'Test Smartbomb I' (100.0 MW), 'Test Vorton "
       "I' (90.0 MW). Remove or downgrade one of these.\n" +
           kNote + "SDE."},
      // Written as one group, placed by the data: nine high-slot modules on eight slots.
      {"nine highs on eight slots name the ninth",
       "[Bigship, Highs]\nTest Autocannon I\nTest Autocannon I\nTest Autocannon I\nTest "
       "Autocannon I\nTest Autocannon I\nTest Autocannon I\nTest Autocannon I\nTest Autocannon "
       "I\nTest Smartbomb I",
       "STATUS: INVALID (1 violation(s)) \u2014 Bigship\n\nCPU: 135.0 / 1250.0 tf\n"
       "PG:  820.0 / 12500.0 MW\nHi slots:  9/8 [OVER]\nMid slots: 0/8\nLow slots: 0/8\n"
       "Rigs:      0/3\n\nVIOLATIONS:\n\u2022 hi slots over: 9 used, 8 available. Remove: "
       "'Test Smartbomb I'.\n" +
           kNote + "SDE."},
      // The drones in the bay share no group with anything and are not listed.
      {"two of a one-per-ship group",
       "[Testship, DC]\nDamage Control II\nDamage Control II\n\n\n\n\nHobgoblin II x2",
       "STATUS: INVALID (1 violation(s)) \u2014 Testship\n\nCPU: 60.0 / 125.0 tf\n"
       "PG:  2.0 / 500.0 MW\nHi slots:  0/3\nMid slots: 0/2\nLow slots: 2/2 [FULL]\n"
       "Rigs:      0/2\n\nVIOLATIONS:\n\u2022 only 1 module(s) of 'Damage Control II' (or "
       "same group) can be fitted; found 2 (Damage Control II, Damage Control II)\n" +
           kNote + "SDE."},
      // The unknown name counts in its text position's rack (the low group); the free
      // slot is neither counted nor unknown.
      {"an unknown name beside a free slot",
       "[Testship, Unknown]\nDamage Control II\nFake Module Omega\n\n[Empty Med slot]",
       "STATUS: INVALID (1 violation(s)) \u2014 Testship\n\nCPU: 30.0 / 125.0 tf\n"
       "PG:  1.0 / 500.0 MW\nHi slots:  0/3\nMid slots: 0/2\nLow slots: 2/2 [FULL]\n"
       "Rigs:      0/2\n\nVIOLATIONS:\n\u2022 unknown module(s) (not in SDE/ESI \u2014 likely "
       "fabricated): Fake Module Omega\nUnresolved modules (not counted): Fake Module Omega\n" +
           kNote + "SDE."},
      // No attributes: capacities 0, no CPU or PG check, every used rack over; CPU 30 + 15,
      // PG 1 + 90.
      {"a hull without attributes", "[Bareship, Bare]\nDamage Control II\n\n\nTest Autocannon I",
       "STATUS: INVALID (2 violation(s)) \u2014 Bareship\n\nCPU: 45.0 / 0.0 tf\n"
       "PG:  91.0 / 0.0 MW\nHi slots:  1/0 [OVER]\nMid slots: 0/0 [FULL]\n"
       "Low slots: 1/0 [OVER]\nRigs:      0/0 [FULL]\n\nVIOLATIONS:\n\u2022 hi slots over: 1 "
       "used, 0 available. Remove: 'Test Autocannon I'.\n\u2022 low slots over: 1 used, 0 "
       "available. Remove: 'Damage Control II'.\n" +
           kNote + "SDE."},
  };
}

TEST_F(Validator, WritesTheGoldenReports) {
  for (const Golden& g : Goldens()) {
    SCOPED_TRACE(g.title);
    // A whole-string comparison, so a mismatch in any single figure shows the full expected and
    // actual reports.
    EXPECT_EQ(Validate(g.eft), g.report);
  }
}

// Checks the CPU boundary: equal to capacity is valid, and only a total above it is a violation.
TEST_F(Validator, ACPUTotalEqualToCapacityIsNoViolation) {
  // 30 + 40 + 40 + 15 = 125, the capacity exactly; a relay more (7.5) is over.
  const std::string at = Validate(
      "[Testship, Edge]\nDamage Control II\n\nLarge 'Sheriff' Shield Extender\nLarge 'Sheriff' "
      "Shield Extender\n\nTest Autocannon I");
  // 125.0 of 125.0 tf still reads VALID: the CPU check only fires when the total is strictly over.
  EXPECT_TRUE(platform::HasPrefix(at, "STATUS: VALID \u2014 Testship")) << at;
  EXPECT_TRUE(HasLine(at, "CPU: 125.0 / 125.0 tf")) << at;
  // Adding the relay makes 132.5, over by 7.5. Only three consumers are named, so the autocannon
  // (15) and the relay (7.5) drop off the list.
  const std::string over = Validate(
      "[Testship, Edge]\nDamage Control II\nTest Relay I\n\nLarge 'Sheriff' Shield Extender\n"
      "Large 'Sheriff' Shield Extender\n\nTest Autocannon I");
  EXPECT_TRUE(HasLine(over,
                      "\u2022 CPU over by 7.5 tf (132.5/125.0 tf). Top consumers: 'Large "
                      "'Sheriff' Shield Extender' (40.0 tf), 'Large 'Sheriff' Shield "
                      "Extender' (40.0 tf), 'Damage Control II' (30.0 tf). Remove or "
                      "downgrade one of these."))
      << over;
}

// Each case expects either a valid fit or exactly one violation whose bullet text is given whole.
TEST_F(Validator, RefusesWhatTheGameRefusesBeyondSlots) {
  struct Case {
    std::string title;
    std::string eft;
    std::string violation;  // one bullet line's text; empty: the fit is valid
  };
  const std::vector<Case> cases = {
      {"three turrets on two hardpoints",
       "[Testship, T]\n\n\nTest Autocannon I\nTest Vorton I\nTest Autocannon I",
       "turret hardpoints over: 3 used, 2 available. Remove: 'Test Autocannon I'."},
      {"two launchers on one hardpoint", "[Testship, L]\n\n\nTest Launcher I\nTest Launcher I",
       "launcher hardpoints over: 2 used, 1 available. Remove: 'Test Launcher I'."},
      {"no launcher hardpoint at all", "[Lockship, L]\n\n\nTest Launcher I",
       "launcher hardpoints over: 1 used, 0 available. Remove: 'Test Launcher I'."},
      {"calibration 300 of 200", "[Testship, C]\n\n\n\nSmall Test Rig I\nSmall Test Rig I",
       "calibration over by 100 (300/200). Remove: 'Small Test Rig I'."},
      {"a rig of the wrong size", "[Testship, R]\n\n\n\nMedium Test Rig I",
       "'Medium Test Rig I' is a rig of another size than the hull's"},
      {"a weapon locked to another hull", "[Testship, W]\n\n\nTest Disintegrator I",
       "'Test Disintegrator I' cannot be fitted to Testship (restricted to other hulls)"},
      {"the locked weapon on its own hull", "[Lockship, W]\n\n\nTest Disintegrator I", ""},
      {"a module locked to another ship group", "[Testship, G]\nCruiser Gadget I",
       "'Cruiser Gadget I' cannot be fitted to Testship (restricted to other hulls)"},
      {"the group-locked module on a hull of its group", "[Bigship, G]\nCruiser Gadget I", ""},
      {"calibration at capacity", "[Lockship, C]\n\n\n\nMedium Test Rig I\nMedium Test Rig I", ""},
  };
  // No case may trip a second rule. For example, three turrets on Testship's three high slots read
  // 3/3 [FULL], which is not a slot violation, so only the hardpoint bullet appears.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string report = Validate(c.eft);
    if (c.violation.empty()) {
      // An empty violation means the fit must be valid, whatever the hull.
      EXPECT_TRUE(platform::HasPrefix(report, "STATUS: VALID \u2014 ")) << report;
    } else {
      // The count must be exactly 1, so the bullet checked below is the only one in the report.
      EXPECT_TRUE(platform::HasPrefix(report, "STATUS: INVALID (1 violation(s))")) << report;
      EXPECT_TRUE(HasLine(report, "\u2022 " + c.violation)) << report;
    }
  }
}

// Lockship's capacities are 1000 x 1.25 = 1250 tf and 100 x 1.25 = 125 MW. The Precursor group
// gets the same cut as projectile turrets.
TEST_F(Validator, PrecursorWeaponsTakeTheWeaponReductions) {
  // 20 x 0.75 and 100 x 0.9.
  const std::string report = Validate("[Lockship, W]\n\n\nTest Disintegrator I");
  EXPECT_TRUE(HasLine(report, "CPU: 15.0 / 1250.0 tf")) << report;
  EXPECT_TRUE(HasLine(report, "PG:  90.0 / 125.0 MW")) << report;
}

TEST_F(Validator, RacksComeFromTheDataNotThePosition) {
  // A published mid-slot afterburner with an unpublished high-slot namesake, written in
  // the high group: it counts as a mid.
  const std::string report = Validate("[Testship, AB]\n\n\nTest Afterburner I");
  // The rack follows the slot effect of the published type. Though the afterburner is written in
  // the third (high) group, it counts as a mid.
  EXPECT_TRUE(HasLine(report, "Hi slots:  0/3")) << report;
  EXPECT_TRUE(HasLine(report, "Mid slots: 1/2")) << report;
  // Had the unpublished namesake been picked, its CPU of 999 would show here. The afterburner's
  // group gets no skill cut, so its 20 stands.
  EXPECT_TRUE(HasLine(report, "CPU: 20.0 / 125.0 tf")) << report;
}

// Groups on Testship here are lows, mids, highs, rigs, an empty group, then the drones. Whatever
// follows the drones is cargo.
TEST_F(Validator, ModulesInTheCargoAreNotFitted) {
  // A third damage control in the cargo neither takes a slot nor breaks the group limit.
  const std::string report = Validate(
      "[Testship, Cargo]\nDamage Control II\n\n\n\n\nHobgoblin II x5\n\nDamage Control II x1\n"
      "EMP S x200");
  // Only the first damage control is fitted, so the one-per-ship group limit sees one copy.
  EXPECT_TRUE(platform::HasPrefix(report, "STATUS: VALID \u2014 Testship")) << report;
  EXPECT_TRUE(HasLine(report, "Low slots: 1/2")) << report;
  // The fitted damage control alone: 30 tf, with no reduction for its group.
  EXPECT_TRUE(HasLine(report, "CPU: 30.0 / 125.0 tf")) << report;
}

// Modship has no slots or hardpoints of its own. The shelf gives them through subsystems whose
// hull attribute names 720.
TEST_F(Validator, StrategicCruisersTakeTheirRoomFromTheirSubsystems) {
  const std::string legal =
      "[Modship, Legal]\nDamage Control II\nTest Relay I\n\nTest Afterburner I\n\n"
      "Test Autocannon I\nTest Autocannon I\nTest Launcher I\n\nSmall Test Rig I\n\n"
      "Modship Core\nModship Defensive\nModship Offensive\nModship Propulsion";
  // Slots 3 high (offensive), 2 + 1 + 1 mid, 1 + 2 low; CPU (100 + 40 + 60) x 1.25, PG
  // (100 + 400) x 1.25. Use: CPU 30 + 7.5 + 20 + 15 + 15 + 7.5, PG 1 + 5 + 90 + 90 + 1.8.
  EXPECT_EQ(Validate(legal),
            "STATUS: VALID \u2014 Modship\n\nCPU: 95.0 / 250.0 tf\nPG:  187.8 / 625.0 MW\n"
            "Hi slots:  3/3 [FULL]\nMid slots: 1/4\nLow slots: 2/3\nRigs:      1/2\n" +
                kNote + "SDE.");

  // One substitution on the legal fit. `violations` defaults to 1 and is raised where the change
  // breaks two rules.
  struct Case {
    std::string title;
    std::string from;
    std::string to;
    std::string violation;  // one of the report's bullet lines
    int violations = 1;
  };
  // Other figures stay as in the legal fit. With two cores the mids grow to five and the lows
  // shrink to three, and neither overflows.
  const std::vector<Case> cases = {
      // The propulsion is missing, too.
      {"two of one subsystem group", "Modship Propulsion", "Modship Core",
       "only 1 module(s) of 'Modship Core' (or same group) can be fitted; found 2 (Modship "
       "Core, Modship Core)",
       2},
      {"a fifth subsystem", "Modship Propulsion", "Modship Propulsion\nModship Offensive",
       "only 1 module(s) of 'Modship Offensive' (or same group) can be fitted; found 2 "
       "(Modship Offensive, Modship Offensive)"},
      {"another hull's subsystem", "Modship Offensive", "Otherhull Offensive",
       "'Otherhull Offensive' cannot be fitted to Modship (restricted to other hulls)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string eft = legal;
    // Each `from` must occur in the legal fit; find would give npos, and replace then throws
    // std::out_of_range.
    eft.replace(eft.find(c.from), c.from.size(), c.to);
    const std::string report = Validate(eft);
    EXPECT_TRUE(platform::HasPrefix(
        report, "STATUS: INVALID (" + std::to_string(c.violations) + " violation(s))"))
        << report;
    EXPECT_TRUE(HasLine(report, "\u2022 " + c.violation)) << report;
  }

  // Without subsystems nothing fits, and the first line says why.
  const std::string bare = Validate(legal.substr(0, legal.find("\n\nModship Core")));
  // CPU stays under: 95 of 100 x 1.25 = 125, so it is the one capacity that does not add a bullet.
  EXPECT_TRUE(platform::HasPrefix(bare, "STATUS: INVALID (7 violation(s)) \u2014 Modship")) << bare;
  EXPECT_TRUE(platform::Contains(
      bare,
      "VIOLATIONS:\n\u2022 subsystems missing: Modship gets its slots and hardpoints from one "
      "Core, Defensive, Offensive and Propulsion subsystem each, and none is fitted\n"))
      << bare;
  // With no high slot every high module is named for removal, in written order.
  EXPECT_TRUE(HasLine(bare,
                      "\u2022 hi slots over: 3 used, 0 available. Remove: 'Test "
                      "Autocannon I', 'Test Autocannon I', 'Test Launcher I'."))
      << bare;
  // Without the offensive the power grid is only 100 x 1.25 = 125 MW against the same 187.8 of
  // use.
  EXPECT_TRUE(HasLine(bare, "PG:  187.8 / 125.0 MW")) << bare;
  // A hull that takes no subsystems is never told it lacks them.
  EXPECT_FALSE(platform::Contains(Validate("[Bareship, x]\nDamage Control II"), "subsystems"));
}

TEST_F(Validator, AStrategicCruiserNeedsOneSubsystemOfEachKind) {
  // The trailing blank line makes whatever a case appends the fifth group, where the legal fit
  // keeps its subsystems.
  const std::string racks =
      "[Modship, Kinds]\nDamage Control II\nTest Relay I\n\nTest Afterburner I\n\n"
      "Test Autocannon I\nTest Autocannon I\nTest Launcher I\n\nSmall Test Rig I\n\n";
  // The fixed start of the missing-subsystems bullet; each case checks the rest, which names the
  // missing kinds in a fixed order.
  const std::string lead =
      "subsystems missing: Modship gets its slots and hardpoints from one Core, Defensive, "
      "Offensive and Propulsion subsystem each, and ";
  struct Case {
    std::string subsystems;  // the fifth group
    std::string missing;     // the end of the line
    std::size_t violations;
  };
  // Counts traced: Offensive and Propulsion alone add the lows bullet, for 2. Offensive alone adds
  // both mids and lows, for 3. Two cores add the group-limit bullet. Another hull's offensive adds
  // its own refusal line.
  const std::vector<Case> cases = {
      // Core, defensive and offensive give 3 high, 3 mid and 3 low: only the line itself.
      {"Modship Core\nModship Defensive\nModship Offensive", "no Propulsion subsystem is fitted",
       1},
      // No high slot and only 125 MW without the offensive: power grid, the rack and both
      // hardpoint counts are over.
      {"Modship Core\nModship Defensive\nModship Propulsion", "no Offensive subsystem is fitted",
       5},
      // 3 high, 1 mid, no low: the lows are over.
      {"Modship Offensive\nModship Propulsion", "no Core or Defensive subsystem is fitted", 2},
      {"Modship Offensive", "no Core, Defensive or Propulsion subsystem is fitted", 3},
      // Two cores are no defensive.
      {"Modship Core\nModship Core\nModship Offensive\nModship Propulsion",
       "no Defensive subsystem is fitted", 2},
      // Another hull's offensive is still an offensive; its own line says it does not fit.
      {"Modship Core\nModship Defensive\nOtherhull Offensive", "no Propulsion subsystem is fitted",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subsystems);
    const std::string report = Validate(racks + c.subsystems);
    EXPECT_TRUE(platform::HasPrefix(report, "STATUS: INVALID (" + std::to_string(c.violations) +
                                                " violation(s)) \u2014 Modship"))
        << report;
    // The missing-kinds bullet must come first, straight after the VIOLATIONS: heading.
    EXPECT_TRUE(platform::Contains(report, "VIOLATIONS:\n\u2022 " + lead + c.missing + "\n"))
        << report;
  }
  // All four kinds: no such line.
  const std::string legal =
      Validate(racks + "Modship Core\nModship Defensive\nModship Offensive\nModship Propulsion");
  // With one subsystem of each kind, the same racks give a valid fit.
  EXPECT_TRUE(platform::HasPrefix(legal, "STATUS: VALID \u2014 Modship")) << legal;
}

// A count on a subsystem line, or drones written before the subsystems, must not change the
// report.
TEST_F(Validator, SubsystemsWithACountAreTheSubsystems) {
  const std::string racks =
      "[Modship, Counts]\nDamage Control II\nTest Relay I\n\nTest Afterburner I\n\n"
      "Test Autocannon I\nTest Autocannon I\nTest Launcher I\n\nSmall Test Rig I\n\n";
  const std::string plain =
      Validate(racks + "Modship Core\nModship Defensive\nModship Offensive\nModship Propulsion");
  // ASSERT, since every later comparison in this test is against this report.
  ASSERT_TRUE(platform::HasPrefix(plain, "STATUS: VALID \u2014 Modship")) << plain;
  // "x1" subsystems followed by a drone group give the identical report.
  EXPECT_EQ(Validate(racks + "Modship Core x1\nModship Defensive x1\nModship Offensive x1\nModship "
                             "Propulsion x1\n\nHobgoblin II x5"),
            plain);
  // After the drones, too.
  EXPECT_EQ(Validate(racks +
                     "Hobgoblin II x5\n\nModship Core x1\nModship Defensive x1\nModship Offensive "
                     "x1\nModship Propulsion x1"),
            plain);

  // Subsystems the hull cannot take are cargo.
  const std::string other = Validate(racks +
                                     "Modship Core\nModship Defensive\nModship Offensive\nModship "
                                     "Propulsion\n\nOtherhull Offensive x1");
  // After a blank line, a subsystem for another hull is cargo: it neither fits nor draws a
  // refusal.
  EXPECT_EQ(other, plain);
  // In the subsystem position with a count, another hull's offensive is cargo too. This differs
  // from the count-free case in the previous test, where it is fitted and refused.
  const std::string only_other = Validate(racks + "Otherhull Offensive x1");
  EXPECT_TRUE(platform::Contains(only_other, ", and none is fitted\n")) << only_other;
  EXPECT_FALSE(platform::Contains(only_other, "cannot be fitted")) << only_other;
  // On a frigate, subsystems with counts are cargo; "Hi slots: 0/3" shows the offensive's three
  // extra high slots were not applied.
  const std::string frigate =
      Validate("[Testship, x]\nDamage Control II\n\n\n\n\nModship Core x1\nModship Offensive x1");
  EXPECT_TRUE(platform::HasPrefix(frigate, "STATUS: VALID \u2014 Testship")) << frigate;
  EXPECT_TRUE(HasLine(frigate, "Hi slots:  0/3")) << frigate;
}

TEST_F(Validator, RacksWrittenAfterTheDronesAreRacks) {
  // Testship: 3 high, 2 mid, 2 low. The three mids after the drones are its mid rack.
  const std::string report = Validate(
      "[Testship, Drones first]\nDamage Control II x1\n\nHobgoblin II x2\n\n"
      "Test Afterburner I x2\nBare Module I x1\n\nTest Autocannon I x2");
  // The only fault is the mid rack, three on two. The module to remove is the last one written in
  // that rack.
  EXPECT_TRUE(platform::HasPrefix(report, "STATUS: INVALID (1 violation(s)) \u2014 Testship"))
      << report;
  EXPECT_TRUE(HasLine(report, "Hi slots:  2/3")) << report;
  EXPECT_TRUE(HasLine(report, "Mid slots: 3/2 [OVER]")) << report;
  EXPECT_TRUE(HasLine(report, "Low slots: 1/2")) << report;
  EXPECT_TRUE(
      HasLine(report, "\u2022 mid slots over: 3 used, 2 available. Remove: 'Bare Module I'."))
      << report;
  // CPU 30 + 2 x 20 + 2 x 15; PG 1 + 2 x 5 + 2 x 90.
  EXPECT_TRUE(HasLine(report, "CPU: 100.0 / 125.0 tf")) << report;
  // Counts multiply the loads: the two afterburners give 2 x 5 and the two autocannons 2 x 90
  // after the 10% cut.
  EXPECT_TRUE(HasLine(report, "PG:  191.0 / 500.0 MW")) << report;

  // Mids written before the drones leave mids after them in the cargo.
  const std::string cargo = Validate(
      "[Testship, Spares]\nDamage Control II x1\n\nTest Afterburner I\n\nHobgoblin II x2\n\n"
      "Test Afterburner I x5");
  // The mid rack was already written before the drones, so the five afterburners after them stay
  // in the cargo.
  EXPECT_TRUE(platform::HasPrefix(cargo, "STATUS: VALID \u2014 Testship")) << cargo;
  EXPECT_TRUE(HasLine(cargo, "Mid slots: 1/2")) << cargo;
  // So does a free mid slot.
  const std::string free_slot = Validate(
      "[Testship, Spares]\nDamage Control II x1\n\n[Empty Med slot]\n\nHobgoblin II x2\n\n"
      "Test Afterburner I x5");
  EXPECT_TRUE(platform::HasPrefix(free_slot, "STATUS: VALID \u2014 Testship")) << free_slot;
  // A free-slot line written before the drones counts as that rack, so later mids are cargo, yet
  // the line adds nothing to the used count.
  EXPECT_TRUE(HasLine(free_slot, "Mid slots: 0/2")) << free_slot;
}

TEST_F(Validator, ACountBeforeTheChargeCountsAsOneAfterIt) {
  // The count at the end of the line applies to the module, not the charge: two autocannons fill
  // two of the three high slots.
  const std::string after = Validate("[Testship, Q]\n\n\nTest Autocannon I, EMP S x2");
  EXPECT_TRUE(HasLine(after, "Hi slots:  2/3")) << after;
  // Writing the count before the comma gives the same report.
  EXPECT_EQ(Validate("[Testship, Q]\n\n\nTest Autocannon I x2, EMP S"), after);
  // No name, with or without its count, went to the game API; all resolved from the shelf.
  EXPECT_EQ(esi_.RequestCount(), 0u);
}

// Mid total: DC 30 + 4 x 20 = 110 tf and 1 + 4 x 5 = 21 MW. Two of the four afterburners are
// surplus, named once with "x2".
TEST_F(Validator, AQuantityOnAModuleIsThatManyModules) {
  // Testship: 3 high, 2 mid, 2 low; 2 turrets, 1 launcher; CPU 125, PG 500.
  EXPECT_EQ(Validate("[Testship, Q]\nDamage Control II\n\nTest Afterburner I x4"),
            "STATUS: INVALID (1 violation(s)) \u2014 Testship\n\nCPU: 110.0 / 125.0 tf\n"
            "PG:  21.0 / 500.0 MW\nHi slots:  0/3\nMid slots: 4/2 [OVER]\nLow slots: 1/2\n"
            "Rigs:      0/2\n\nVIOLATIONS:\n\u2022 mid slots over: 4 used, 2 available. Remove: "
            "'Test Afterburner I' x2.\n" +
                kNote + "SDE.");

  struct Case {
    std::string title;
    std::string eft;
    // A bullet among the expected lines means the fit is invalid; with none, it must read VALID.
    std::vector<std::string> lines;  // lines the report holds; no bullet: the fit is valid
  };
  // Traces: five turrets need 5 x 90 = 450 MW and are 2 over the slots and 3 over the hardpoints.
  // Calibration runs 3 x 150 = 450, over by 250. A count beyond 64-bit range is held at the
  // largest signed 64-bit value, and its surplus is that value minus 2.
  const std::vector<Case> cases = {
      {"a group of turrets with a count",
       "[Testship, Q]\n\n\nTest Autocannon I x5",
       {"Hi slots:  5/3 [OVER]", "PG:  450.0 / 500.0 MW",
        "\u2022 hi slots over: 5 used, 3 available. Remove: 'Test Autocannon I' x2.",
        "\u2022 turret hardpoints over: 5 used, 2 available. Remove: 'Test Autocannon I' x3."}},
      {"the consumer is named once with its count",
       "[Testship, Q]\n\nCPU Hog I x2",
       {"Mid slots: 2/2 [FULL]",
        "\u2022 CPU over by 75.0 tf (200.0/125.0 tf). Top consumers: 'CPU Hog I' x2 (200.0 tf). "
        "Remove or downgrade one of these."}},
      {"a count in a mixed group breaks the one-per-ship limit",
       "[Testship, Q]\nDamage Control II x2\nTest Relay I",
       {"Low slots: 3/2 [OVER]",
        "\u2022 low slots over: 3 used, 2 available. Remove: 'Test Relay I'.",
        "\u2022 only 1 module(s) of 'Damage Control II' (or same group) can be fitted; found 2 "
        "(Damage Control II x2)"}},
      // 150 of 200 calibration taken by the first copy; the other two go over.
      {"calibration counts every copy",
       "[Testship, C]\n\n\n\nSmall Test Rig I x3",
       {"\u2022 calibration over by 250 (450/200). Remove: 'Small Test Rig I' x2.",
        "\u2022 rig slots over: 3 used, 2 available. Remove: 'Small Test Rig I'."}},
      {"a group holding a charge is cargo",
       "[Testship, Q]\nDamage Control II\n\nEMP S x100\nTest Afterburner I x1",
       {"Mid slots: 0/2", "CPU: 30.0 / 125.0 tf"}},
      {"a group after the drones is cargo once its rack came before",
       "[Testship, Q]\nDamage Control II\n\n\nTest Autocannon I\n\nHobgoblin II x5\n\n"
       "Test Autocannon I x4",
       {"Hi slots:  1/3", "Mid slots: 0/2"}},
      {"a group after the drones is its rack when that rack was not written",
       "[Testship, Q]\nDamage Control II\n\nHobgoblin II x5\n\nTest Autocannon I x4",
       {"Hi slots:  4/3 [OVER]", "Mid slots: 0/2",
        "\u2022 hi slots over: 4 used, 3 available. Remove: 'Test Autocannon I'."}},
      {"a group after the racks is cargo",
       "[Testship, Q]\nDamage Control II\n\n\n\n\nTest Autocannon I x4",
       {"Hi slots:  0/3"}},
      {"a group of names the data does not know stays a bay",
       "[Testship, Q]\nDamage Control II\n\nFake Drone II x5",
       {"Mid slots: 0/2",
        "\u2022 unknown module(s) (not in SDE/ESI \u2014 likely fabricated): Fake Drone II"}},
      {"a huge count is counted, not copied",
       "[Testship, Q]\nTest Relay I x99999999999999999999",
       {"Low slots: 9223372036854775807/2 [OVER]",
        "\u2022 low slots over: 9223372036854775807 used, 2 available. Remove: 'Test Relay I' "
        "x9223372036854775805."}},
      {"a huge count beside another module",
       "[Testship, Q]\nTest Relay I x99999999999999999999\nDamage Control II",
       {"Low slots: 9223372036854775807/2 [OVER]",
        "\u2022 low slots over: 9223372036854775807 used, 2 available. Remove: 'Test Relay I' "
        "x9223372036854775805, 'Damage Control II'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string report = Validate(c.eft);
    // Set once any expected line is a bullet, so the status check below knows which verdict to
    // expect.
    bool bullets = false;
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(HasLine(report, line)) << line << "\n" << report;
      bullets = bullets || platform::HasPrefix(line, "\u2022");
    }
    // VALID exactly when the case lists no bullet line.
    EXPECT_EQ(platform::HasPrefix(report, "STATUS: VALID"), !bullets) << report;
  }
}

// The offline marker is matched in any letter case, even after two spaces. The marked modules
// still take their slots and their CPU.
TEST_F(Validator, OfflineModulesStillTakeTheirSlots) {
  // CPU 30 + 7.5 + 20.
  const std::string report = Validate(
      "[Testship, Offline]\nDamage Control II /OFFLINE\nTest Relay I /offline\n\n"
      "Test Afterburner I  /Offline");
  EXPECT_TRUE(platform::HasPrefix(report, "STATUS: VALID \u2014 Testship")) << report;
  // The CPU total covers all three offline modules: 30 + 7.5 + 20 = 57.5.
  EXPECT_TRUE(HasLine(report, "CPU: 57.5 / 125.0 tf")) << report;
  EXPECT_TRUE(HasLine(report, "Low slots: 2/2 [FULL]")) << report;
  EXPECT_TRUE(HasLine(report, "Mid slots: 1/2")) << report;
}

// Types the shelf knows, including ones with no attributes or no slot effect, resolve without any
// request to the game API.
TEST_F(Validator, TypesTheDataKnowsAreNeverAskedOfTheGameAPI) {
  // A fitted module without any attribute, a mineral in a mixed group and in the cargo,
  // a charge in the cargo: all known to the data.
  const std::string report = Validate(
      "[Testship, Known]\nDamage Control II\nTritanium x10\n\nBare Module I\n\n\n\n"
      "Tritanium x5000\nEMP S x100");
  EXPECT_TRUE(platform::HasPrefix(report, "STATUS: VALID \u2014 Testship")) << report;
  EXPECT_TRUE(HasLine(report, "Mid slots: 1/2")) << report;
  EXPECT_TRUE(HasLine(report, "Low slots: 1/2")) << report;
  // Zero requests: neither the mineral, the charge nor the attribute-less module was sent for
  // lookup.
  EXPECT_EQ(esi_.RequestCount(), 0u);
}

// A type the data holds only unpublished is one the game removed: no item a fit can hold,
// and no name to ask the game API about.
TEST_F(Validator, WhatOnlyUnpublishedTypesAreNamedIsUnknown) {
  const std::string report = Validate("[Testship, Old]\nTest Autocannon I\nRetired Cannon I");
  EXPECT_TRUE(platform::HasPrefix(report, "STATUS: INVALID (1 violation(s))")) << report;
  EXPECT_TRUE(HasLine(report,
                      "\u2022 unknown module(s) (not in SDE/ESI \u2014 likely fabricated): "
                      "Retired Cannon I"))
      << report;
  // An unpublished hull fails ship resolution, and the answer is that single line, not a report.
  EXPECT_EQ(Validate("[Ghostship, x]\nTest Autocannon I"),
            "Could not resolve ship 'Ghostship' to a type_id.");
  // A published type beside an unpublished namesake is the published one.
  const std::string afterburner = Validate("[Testship, AB]\nTest Afterburner I");
  EXPECT_TRUE(platform::HasPrefix(afterburner, "STATUS: VALID")) << afterburner;
  // Neither unpublished name was asked of the game API.
  EXPECT_EQ(esi_.RequestCount(), 0u);
}

// A header naming a known non-ship type yields a one-bullet report with no capacity or slot lines.
TEST_F(Validator, TheHeaderMustNameAShip) {
  // The bullet names the type's group from the shelf, Damage Control (group 60).
  EXPECT_EQ(Validate("[Damage Control II, x]\nDamage Control II"),
            "STATUS: INVALID (1 violation(s)) \u2014 Damage Control II\n\nVIOLATIONS:\n\u2022 "
            "'Damage Control II' is not a ship (its group is Damage Control): the header must "
            "name the hull the modules are fitted to\n" +
                kNote + "SDE.");
  const std::string drone = Validate("[Hobgoblin II, x]\nDamage Control II\nTest Relay I");
  EXPECT_TRUE(HasLine(drone,
                      "\u2022 'Hobgoblin II' is not a ship (its group is Combat Drone): "
                      "the header must name the hull the modules are fitted to"))
      << drone;
  // No rack lines at all when the header is not a hull.
  EXPECT_FALSE(platform::Contains(drone, "slots")) << drone;
}

// The alpha-clone bullet appears only with the flag on.
TEST_F(Validator, AlphaLineOnlyWithTheFlagSortedWithoutRepeats) {
  const std::string eft =
      "[Bigship, Alpha]\nDamage Control II\nCaldari Navy Ballistic Control System\nDamage "
      "Control II\n[Empty Low slot]";
  // The names come out sorted and without repeats. Damage Control II is written twice but listed
  // once, and the free low slot is not named.
  const std::string with_flag = Validate(eft, true);
  EXPECT_TRUE(HasLine(with_flag,
                      "\u2022 alpha-clone restricted module(s) (Omega skills required): Caldari "
                      "Navy Ballistic Control System, Damage Control II"))
      << with_flag;
  // The second bullet is the one-per-group limit broken by the two damage controls.
  EXPECT_TRUE(platform::HasPrefix(with_flag, "STATUS: INVALID (2 violation(s))")) << with_flag;
  const std::string without = Validate(eft, false);
  EXPECT_FALSE(platform::Contains(without, "alpha-clone")) << without;
  // Without the flag only the group-limit bullet remains.
  EXPECT_TRUE(platform::HasPrefix(without, "STATUS: INVALID (1 violation(s))")) << without;
}

TEST_F(Validator, WholeAnswerTexts) {
  // Text without a bracketed header is refused before any lookup, with this exact line.
  EXPECT_EQ(Validate("Damage Control II"),
            "Could not parse EFT: missing header line [Ship Name, Fit Name].");
  EXPECT_EQ(Validate("[Rifterr, x]\nDamage Control II"),
            "Could not resolve ship 'Rifterr' to a type_id.");
}

// Only names the shelf cannot resolve are sent to the game API.
TEST_F(Validator, AsksTheGameAPIOnlyForNamesTheDataLacks) {
  // The fake API knows the name and its attributes. Type 950 is not on the shelf, so no slot
  // effect can be found for it.
  esi_.AddInventoryType("Remote Module", 950);
  esi_.AddType({.type_id = 950, .name = "Remote Module", .dogma = {{50, 12.0}}});
  const std::string report =
      Validate("[Testship, Remote]\nDamage Control II\nRemote Module\n[Empty Low slot]");
  // Known through the game API, but without a slot effect in the data: not fitted, not
  // unknown either.
  EXPECT_TRUE(platform::HasPrefix(report, "STATUS: VALID \u2014 Testship")) << report;
  // Only the damage control takes a low slot; the free slot and the remote module add nothing.
  EXPECT_TRUE(HasLine(report, "Low slots: 1/2")) << report;
  bool asked = false;
  for (const testing::FakeRequest& r : esi_.Requests()) {
    if (r.method == "POST") {
      // The name lookup's POST body must hold exactly the one unresolved name, with neither the
      // known module nor the free slot.
      EXPECT_EQ(platform::Json::parse(r.body), platform::Json::parse(R"(["Remote Module"])"));
      asked = true;
    }
  }
  EXPECT_TRUE(asked);
}

// For each missing-data handle the helper supplies, the hull and module come from the game API
// alone.
TEST_F(Validator, WithoutStaticDataUsesTheGameAPIAndTextPositions) {
  esi_.AddInventoryType("Testship", 700);
  esi_.AddInventoryType("Test Autocannon I", 800);
  // A subset of the shelf's attribute rows for Testship, same values, so capacities still get the
  // +25% (125 tf, 500 MW).
  esi_.AddType({.type_id = 700,
                .name = "Testship",
                .dogma = {{48, 100.0}, {11, 400.0}, {14, 3}, {13, 2}, {12, 2}, {1137, 2}}});
  esi_.AddType({.type_id = 800, .name = "Test Autocannon I", .dogma = {{50, 20.0}, {30, 100.0}}});
  MissingStaticData missing;
  for (const sde::SDE* handle : missing.handles()) {
    // No reductions without the data; the turret counts where the text puts it.
    const std::string report = Answer(ValidateFitting(
        Context::Background(), client_, handle,
        "[Testship, ESI]\n[Empty Low slot]\n\n[Empty Med slot]\n\nTest Autocannon I", false));
    // With no group known, the turret keeps its full 20 tf and 100 MW, and it counts in the high
    // rack because the text puts it in the third group.
    EXPECT_EQ(report,
              "STATUS: VALID \u2014 Testship\n\nCPU: 20.0 / 125.0 tf\nPG:  100.0 / 500.0 MW\n"
              "Hi slots:  1/3\nMid slots: 0/2\nLow slots: 0/2\nRigs:      0/2\n" +
                  kNote + "ESI.");
  }
}

TEST_F(Validator, WithoutStaticDataAndNoGameAPIGivesTheErrorText) {
  testing::FakeClock clock;
  // A client whose endpoints all point at the unreachable address, with its own clock so client_
  // is untouched.
  Client dead(Options(testing::DeadURL(), clock));
  const auto direct = EsiResolveNames(Context::Background(), dead, {"Rifter"});
  // A transport failure comes back as an error, unlike a refusing or garbled answer, which yields
  // an empty map (see EsiLookups).
  ASSERT_FALSE(direct.ok());
  ASSERT_TRUE(direct.error().Is(platform::ErrorKind::kTransport));
  // The transport's own text varies from run to run (it names the time taken), so only
  // the fixed lead-in is compared, and that some cause follows it.
  const std::string lead = "Could not resolve names via ESI: ";
  MissingStaticData missing;
  for (const sde::SDE* handle : missing.handles()) {
    const std::string answer = Answer(ValidateFitting(Context::Background(), dead, handle,
                                                      "[Rifter, x]\nDamage Control II", false));
    EXPECT_TRUE(platform::HasPrefix(answer, lead)) << answer;
    EXPECT_GT(answer.size(), lead.size()) << answer;
    // The transport error replaces the report entirely.
    EXPECT_FALSE(platform::Contains(answer, "STATUS:")) << answer;
  }
}

// Through dispatch the argument is eft_block. The Deps share the suite's static data and a fresh
// client pointed at the same fake API.
TEST_F(Validator, ThroughExecuteTool) {
  Deps deps;
  deps.SDE = sde_;
  deps.Client = std::make_shared<Client>(Options(esi_.Address(), clock_));
  const auto result = ExecuteTool(Context::Background(), &deps, "validate_fitting",
                                  {{"eft_block", "[Testship, x]\nDamage Control II"}});
  EXPECT_TRUE(platform::HasPrefix(Answer(result), "STATUS: VALID \u2014 Testship"));
}

// Each case passes one low-slot entry; any returned name means restricted. A trailing space still
// matches, while a near-miss prefix or a marker fused into a longer word does not.
TEST(DetectAlphaRestricted, ByName) {
  struct Case {
    std::string name;
    bool restricted;
  };
  const std::vector<Case> cases = {
      {"Damage Control II", true},
      {"Damage Control I", false},
      {"Damage Control II ", true},
      {"Caldari Navy Ballistic Control System", true},
      {"Gist X-Type Large Shield Booster", true},
      {"'Augmented' Hammerhead", true},
      {"Centum A-Type Energized Adaptive Nano Membrane", true},
      {"Concord Stasis Webifier", true},
      {"Mordu's Legion Warp Disruptor", true},
      // An apostrophe ends an officer's name.
      {"Tobias' Modified Heavy Warp Scrambler", true},
      {"Vepas' Modified Stasis Webifier", true},
      {"tobias' modified gyrostabilizer", true},
      {"Estamel's Modified Shield Booster", true},
      {"Stobias' Plate", false},
      {"Estamels Plate", false},
      {"Large x-type Booster", false},
      {"Small Armor Repairer I", false},
      {"Imperial Navyish Plate", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> found = DetectAlphaRestricted({{"low", c.name}});
    // These rows need only say whether anything was found. Repeats are kept at this level and
    // dropped later, when the report line is sorted.
    EXPECT_EQ(!found.empty(), c.restricted);
  }
  // Repeats kept, free slots ignored.
  EXPECT_EQ(DetectAlphaRestricted({{"low", "Damage Control II"},
                                   {"low", "[Empty Low slot II]", 1, false, true},
                                   {"low", "Damage Control II"}}),
            (std::vector<std::string>{"Damage Control II", "Damage Control II"}));
}

// [FULL] when used equals capacity, including 0 of 0, and [OVER] only above it.
TEST(SlotStatus, UnderEqualOver) {
  EXPECT_EQ(SlotStatus(2, 3), "2/3");
  EXPECT_EQ(SlotStatus(3, 3), "3/3 [FULL]");
  EXPECT_EQ(SlotStatus(4, 3), "4/3 [OVER]");
  // A rack a hull lacks reads 0/0 [FULL] when unused, as on Bareship.
  EXPECT_EQ(SlotStatus(0, 0), "0/0 [FULL]");
}

// Highest load first. Equal loads keep their input order, as a stable sort gives, and the result
// holds at most n entries.
TEST(TopModLoads, HighestFirstEqualLoadsKeepTheirOrder) {
  const std::vector<ModLoad> loads = {{"a", 1}, {"b", 5}, {"c", 5}, {"d", 7}, {"e", 5}};
  // The three loads of 5 tie, and b and c come before e because of their input order.
  EXPECT_EQ(TopModLoads(loads, 3), (std::vector<ModLoad>{{"d", 7}, {"b", 5}, {"c", 5}}));
  EXPECT_EQ(TopModLoads(loads, 9).size(), 5u);
  // One decimal each, apostrophes inside names left as they are. 12.25 is an exact binary tie and
  // shows as 12.2, while 0.05 is stored a little above 0.05 and shows as 0.1.
  EXPECT_EQ(FmtModLoads({{"x", 12.25}, {"y's", 0.05}}, "tf"), "'x' (12.2 tf), 'y's' (0.1 tf)");
}

// Loads of 100/100 per group id: groups 55, 509, 1986 and 4060 lose 25% CPU and 10% PG. Groups 72,
// 767 and 285 lose only CPU, and group 60 or no group keeps both.
TEST(SkilledLoad, ReductionsByGroup) {
  struct Case {
    std::optional<std::int64_t> group;
    double cpu;
    double pg;
  };
  const std::vector<Case> cases = {
      {55, 75, 90},   {509, 75, 90},  {1986, 75, 90}, {4060, 75, 90},           {72, 75, 100},
      {767, 75, 100}, {285, 75, 100}, {60, 100, 100}, {std::nullopt, 100, 100},
  };
  for (const Case& c : cases) {
    const FittingLoad load = SkilledLoad(c.group, 100, 100);
    // Compared exactly, so 100 must come out as exactly 75 and 90.
    EXPECT_EQ(load.cpu, c.cpu) << c.group.value_or(0);
    EXPECT_EQ(load.pg, c.pg) << c.group.value_or(0);
  }
}

// Game API lookups without static data: a fresh fake, clock and client per test.
class EsiLookups : public ::testing::Test {
 protected:
  testing::FakeEsi esi_;
  testing::FakeClock clock_;
  Client client_{Options(esi_.Address(), clock_)};
};

TEST_F(EsiLookups, NamesRefusedOrUnreadableGiveAnEmptyMap) {
  esi_.AddInventoryType("Rifter", 587);
  // Matching ignores letter case and returns the API's spelling as the key; the unknown name is
  // left out rather than failing the call.
  auto found = EsiResolveNames(Context::Background(), client_, {"rifter", "Nothing"});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, (std::map<std::string, std::int64_t>{{"Rifter", 587}}));

  auto none = EsiResolveNames(Context::Background(), client_, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Still one request in all: an empty name list makes no call.
  EXPECT_EQ(esi_.RequestCount(), 1u);

  esi_.SetStatus("/universe/ids/", 500);
  auto refused = EsiResolveNames(Context::Background(), client_, {"Rifter"});
  // A 500 from the API is not an error to the caller, only an empty result.
  ASSERT_TRUE(refused.ok());
  EXPECT_TRUE(refused->empty());
  // Clears the 500 first, so the next call sees only the malformed body.
  esi_.ClearSwitches();
  esi_.SetMalformed("/universe/ids/");
  auto garbled = EsiResolveNames(Context::Background(), client_, {"Rifter"});
  ASSERT_TRUE(garbled.ok());
  EXPECT_TRUE(garbled->empty());
}

TEST_F(EsiLookups, DogmaFailuresNameTheTypeAndStatus) {
  esi_.AddType({.type_id = 587, .name = "Rifter", .dogma = {{48, 130.0}, {14, 3}}});
  auto dogma = EsiGetDogma(Context::Background(), client_, 587);
  ASSERT_TRUE(dogma.ok());
  // Attribute id to value, ordered by id as std::map keeps it; the whole-number 3 arrives as the
  // double 3.0.
  EXPECT_EQ(*dogma, (std::map<std::int64_t, double>{{14, 3}, {48, 130.0}}));
  // The dogma request asks for English text.
  EXPECT_TRUE(platform::Contains(esi_.Requests().back().target, "language=en"));

  auto missing = EsiGetDogma(Context::Background(), client_, 999);
  ASSERT_FALSE(missing.ok());
  // A 404 comes back as an error naming the type id and the status.
  EXPECT_EQ(missing.error().message(), "ESI dogma fetch failed for 999: status=404");

  testing::FakeClock clock;
  Client dead(Options(testing::DeadURL(), clock));
  auto unreachable = EsiGetDogma(Context::Background(), dead, 587);
  ASSERT_FALSE(unreachable.ok());
  // With no reply at all the status reads 0, and the error kind is transport.
  EXPECT_EQ(unreachable.error().message(), "ESI dogma fetch failed for 587: status=0");
  EXPECT_TRUE(unreachable.error().Is(platform::ErrorKind::kTransport));
}

}  // namespace
}  // namespace veskar::tools
