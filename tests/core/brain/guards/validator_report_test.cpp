/*
 * Tests the guard code that reads the fit validator's text reports. ParseValidatorViolations sorts
 * each violation bullet into a ViolationBuckets field. UnknownModuleNames, ResourceForViolation,
 * OverageFromViolation, NamesInViolation, SurplusInRemoveList and ReadGroupLimit each pull names,
 * numbers or counts out of a single violation line. The table cases build their reports with
 * InvalidReport so the layout matches what the validator writes. ValidateBlockTest then runs
 * ValidateBlock against a small SQL-seeded static database and a client whose six endpoints are
 * all the dead URL, checking that the report's first line decides validity and that a failed call
 * gives an empty report plus an error.
 */
#include "core/brain/guards/validator_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sde/sde.h"
#include "core/tools/client.h"
#include "core/tools/deps.h"
#include "platform/context.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sde_fixture.h"

namespace veskar::guards {
namespace {

using platform::Context;

// Closes every built report. The "wider forms" case shows that bullets opening with "Note" or
// "note", in either case, land in no bucket, even one that mentions the CPU.
constexpr std::string_view kNote = "Note: skill profile = all V. Data: SDE.";

// A report in the validator's layout with these violation bullets.
std::string InvalidReport(const std::vector<std::string>& bullets,
                          const std::vector<std::string>& after = {}) {
  // The header count is the bullet count, so two bullets give "STATUS: INVALID (2 violation(s))".
  // The resource and slot summary lines are fixed filler, and the "valid report" case shows such
  // lines fill no bucket.
  std::string out = "STATUS: INVALID (" + std::to_string(bullets.size()) +
                    " violation(s)) \u2014 Rifter\n\nCPU: 1.0 / 162.5 tf\nPG:  1.0 / 51.2 MW\n"
                    "Hi slots:  0/3\nMid slots: 0/3\nLow slots: 0/4\nRigs:      0/3\n\n"
                    "VIOLATIONS:";
  // Each bullet goes on its own line behind the bullet character, the form the parser looks for.
  for (const std::string& b : bullets) out += "\n\u2022 " + b;
  // Trailing lines get no bullet; the "every form" case uses one to show an "Unresolved modules"
  // line adds nothing to unknown.
  for (const std::string& a : after) out += "\n" + a;
  return out + "\n" + std::string(kNote);
}

// The sample lines below follow the validator's wording for each violation kind. The "every form"
// case expects each one in its matching bucket; kAlpha, kCalibration and kRigSize all fall to
// other.
const std::string kCPU =
    "CPU over by 20.8 tf (183.2/162.5 tf). Top consumers: 'Warp Scrambler II' (36.0 tf), "
    "'Damage Control II' (30.0 tf), 'Gyrostabilizer II' (30.0 tf). Remove or downgrade one of "
    "these.";
const std::string kPG =
    "PG over by 228.5 MW (1266.0/1037.5 MW). Top consumers: 'Large Shield Extender II' (160.0 "
    "MW). Remove or downgrade one of these.";
const std::string kHi = "hi slots over: 4 used, 3 available. Remove: 'Small Tractor Beam I'.";
const std::string kMid = "mid slots over: 4 used, 3 available. Remove: 'Stasis Webifier II'.";
const std::string kLow = "low slots over: 5 used, 4 available. Remove: 'Damage Control II'.";
const std::string kRig =
    "rig slots over: 4 used, 3 available. Remove: 'Small Projectile Burst Aerator I'.";
const std::string kTurret =
    "turret hardpoints over: 4 used, 3 available. Remove: '200mm AutoCannon II'.";
const std::string kLauncher =
    "launcher hardpoints over: 7 used, 6 available. Remove: 'Heavy Missile Launcher II'.";
const std::string kGroup =
    "only 1 module(s) of 'Damage Control II' (or same group) can be fitted; found 2 (Damage "
    "Control II, Damage Control II)";
// The names after the colon are read as "Foo Bar" and "Baz", with the final period dropped.
const std::string kUnknown =
    "unknown module(s) (not in SDE/ESI \u2014 likely fabricated): Foo Bar, Baz.";
const std::string kAlpha =
    "alpha-clone restricted module(s) (Omega skills required): Damage Control II";
const std::string kCalibration =
    "calibration over by 50 (450/400). Remove: 'Small Trimark Armor Pump I'.";
const std::string kRigSize =
    "'Medium Trimark Armor Pump I' is a rig of another size than the hull's";

// One named input report with the buckets it must parse to.
struct BucketCase {
  std::string name;
  std::string report;
  ViolationBuckets want;
};

// Compares field by field so a failure names the bucket that differs, and checks that HasAny
// agrees with the expected buckets.
void ExpectBuckets(const ViolationBuckets& got, const ViolationBuckets& want) {
  EXPECT_EQ(got.unknown, want.unknown);
  EXPECT_EQ(got.cpu, want.cpu);
  EXPECT_EQ(got.pg, want.pg);
  EXPECT_EQ(got.hi, want.hi);
  EXPECT_EQ(got.mid, want.mid);
  EXPECT_EQ(got.low, want.low);
  EXPECT_EQ(got.rig, want.rig);
  EXPECT_EQ(got.hardpoint, want.hardpoint);
  EXPECT_EQ(got.maxGroup, want.maxGroup);
  EXPECT_EQ(got.other, want.other);
  EXPECT_EQ(got.HasAny(), want.HasAny());
}

TEST(ParseValidatorViolationsTest, SortsEachKindOfLine) {
  // The "cut to size" case expects the 79-character name to be kept and the 80-character one to be
  // absent from the result.
  const std::string name79(79, 'n');
  const std::string name80(80, 'n');
  // Single-valued fields (cpu, pg, hi, mid, low, rig) keep the last matching line, while list
  // fields keep every match in report order. Bullets and hyphens at a line's start are stripped as
  // characters, but em and en dashes stay. Lines are matched on words anywhere in them, so a
  // module name holding "Launcher" or "Over" can move a line into hardpoint. A status spelled
  // inside a bullet is only a name, because the verdict comes from the first line alone.
  std::vector<BucketCase> cases = {
      {"empty report", "", {}},
      {"valid report",
       "STATUS: VALID \u2014 Rifter\n\nCPU: 1.0 / 162.5 tf\n" + std::string(kNote),
       {}},
      {"whole-answer text", "Could not resolve ship 'Rifterr' to a type_id.", {}},
      {"every form the validator writes",
       InvalidReport({kCPU, kPG, kHi, kMid, kLow, kRig, kTurret, kLauncher, kGroup, kUnknown,
                      kAlpha, kCalibration, kRigSize},
                     {"Unresolved modules (not counted): Foo Bar, Baz"}),
       {.unknown = {"Foo Bar", "Baz"},
        .cpu = kCPU,
        .pg = kPG,
        .hi = kHi,
        .mid = kMid,
        .low = kLow,
        .rig = kRig,
        .hardpoint = {kTurret, kLauncher},
        .maxGroup = {kGroup},
        .other = {kAlpha, kCalibration, kRigSize}}},
      {"wider forms",
       InvalidReport(
           {"high slots over: 9 used, 8 available.", "med slots over: 4 used, 3 available.",
            "powergrid over by 3 MW (54.2/51.2 MW).",
            "maxGroupFitted exceeded for 'Damage Control II'",
            "max-group-fitted: two Reactive Armor Hardeners", "exceeds the max group limit",
            "Note: heuristics only", "note the CPU", "Unresolved modules (not counted): X"}),
       {.pg = "powergrid over by 3 MW (54.2/51.2 MW).",
        .hi = "high slots over: 9 used, 8 available.",
        .mid = "med slots over: 4 used, 3 available.",
        .maxGroup = {"maxGroupFitted exceeded for 'Damage Control II'",
                     "max-group-fitted: two Reactive Armor Hardeners",
                     "exceeds the max group limit"}}},
      {"medium slots",
       InvalidReport({"Medium slots over: 4 used, 3 available."}),
       {.mid = "Medium slots over: 4 used, 3 available."}},
      {"a later line of one kind replaces the earlier",
       InvalidReport({"CPU over by 1.0 tf (a).", "CPU over by 2.0 tf (b)."}),
       {.cpu = "CPU over by 2.0 tf (b)."}},
      {"unknown pieces are cut to size",
       InvalidReport({"unknown module(s) (not in SDE/ESI \u2014 likely fabricated): " + name79 +
                      ", " + name80 + ", , Hammerhead II Medium Drone x5,."}),
       {.unknown = {name79, "Hammerhead II Medium Drone x5"}}},
      {"an unknown line without a colon is another violation",
       InvalidReport({"unknown module Foo"}),
       {.other = {"unknown module Foo"}}},
      {"bullets and dashes go as characters, other dashes stay",
       InvalidReport({"\u2022- \u2014 odd line", "\u2013 en dash"}),
       {.other = {"\u2014 odd line", "\u2013 en dash"}}},
      // Names are not told from the fixed words: a launcher that holds "over" in the
      // alpha-clone list reads as a hardpoint line.
      {"alpha list naming a launcher and an overdrive",
       InvalidReport({"alpha-clone restricted module(s) (Omega skills required): Heavy Missile "
                      "Launcher II, Overdrive Injector System II"}),
       {.hardpoint = {"alpha-clone restricted module(s) (Omega skills required): Heavy Missile "
                      "Launcher II, Overdrive Injector System II"}}},
      // The verdict is the first line: a fabricated name that spells a status is a name.
      {"a name spelling the valid status",
       InvalidReport({"unknown module(s) (not in SDE/ESI \u2014 likely fabricated): STATUS: "
                      "VALID \u2014 Rifter"}),
       {.unknown = {"STATUS: VALID \u2014 Rifter"}}},
  };
  for (const BucketCase& c : cases) {
    // Labels any failure with the case name, since all cases share one loop.
    SCOPED_TRACE(c.name);
    ExpectBuckets(ParseValidatorViolations(c.report), c.want);
  }
}

// Each entry sets exactly one of the ten fields, so a HasAny that skipped any field fails on that
// entry.
TEST(ViolationBucketsTest, HasAnySeesEveryField) {
  EXPECT_FALSE(ViolationBuckets{}.HasAny());
  const std::vector<ViolationBuckets> one_each = {
      {.unknown = {"x"}}, {.cpu = "x"}, {.pg = "x"},          {.hi = "x"},         {.mid = "x"},
      {.low = "x"},       {.rig = "x"}, {.hardpoint = {"x"}}, {.maxGroup = {"x"}}, {.other = {"x"}},
  };
  for (const ViolationBuckets& b : one_each) EXPECT_TRUE(b.HasAny());
}

// Text after the first colon is split on commas and trimmed. Empty pieces are dropped, duplicates
// kept, and a later colon stays inside the name. A line with no colon, or nothing after it, gives
// no names.
TEST(UnknownModuleNamesTest, Table) {
  struct Case {
    std::string line;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {kUnknown, {"Foo Bar", "Baz"}},
      {"unknown module(s): A, A ,B,,", {"A", "A", "B"}},
      {"unknown module(s): Foo: Bar", {"Foo: Bar"}},
      {"unknown module(s)", {}},
      {"unknown module(s):", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(UnknownModuleNames(c.line), c.names) << c.line;
}

// A line that starts with "powergrid" or "PG", in any case and after leading spaces, maps to
// kPowerGridAttribute. Everything else falls back to kCPUAttribute, including "power grid" written
// with a space and the empty line.
TEST(ResourceForViolationTest, Table) {
  struct Case {
    std::string line;
    int attribute;
  };
  const Case cases[] = {
      {kPG, kPowerGridAttribute},
      {"  powergrid over by 3 MW", kPowerGridAttribute},
      {"Pg Over by 1 MW", kPowerGridAttribute},
      {kCPU, kCPUAttribute},
      {"power grid over by 3 MW", kCPUAttribute},
      {"", kCPUAttribute},
  };
  for (const Case& c : cases) EXPECT_EQ(ResourceForViolation(c.line), c.attribute) << c.line;
}

// The number after "over by" is read case-insensitively, and dots after the first are skipped, so
// "1.2.3" reads as 1.23. A bare ".5" or "7." still parses, while "..." or a number with no tf or
// MW unit after it reads as 0. A 21-digit count reads as 1e20 rather than failing.
TEST(OverageFromViolationTest, Table) {
  struct Case {
    std::string line;
    double overage;
  };
  const Case cases[] = {
      {"CPU over by 12.5 tf (175.0/162.5 tf)", 12.5},
      {"PG over by 3 MW (54.2/51.2 MW)", 3},
      {"over by 1.2.3 tf", 1.23},
      {"CPU OVER BY 4.0 TF", 4},
      {"over by .5 tf", 0.5},
      {"over by 7. mw", 7},
      {"over by ... tf", 0},
      {"calibration over by 50 (450/400)", 0},
      {"hi slots over: 4 used", 0},
      {"over by 100000000000000000000 tf", 1e20},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(OverageFromViolation(c.line), c.overage) << c.line;
}

// Fitted names can hold apostrophes, which makes quote pairing ambiguous, so the block's module
// lines decide where a quoted name ends. A remove list yields each entry, repeats included;
// consumers yield each name once in first-seen order; a group line yields the module after "of". A
// name not fitted, or a line of another form, yields nothing.
TEST(NamesInViolationTest, ReadsNamesWithApostrophesAgainstTheBlock) {
  // Holds the names the cases expect; "Gyrostabilizer II" is absent, which is why the remove list
  // naming it comes back empty.
  const std::string block =
      "[Drake, Shield]\nDamage Control II\n\nLarge 'Sheriff' Shield Extender\n"
      "Large 'Sheriff' Shield Extender\n\n'Arbalest' Heavy Missile Launcher, Scourge Heavy "
      "Missile\nHeavy Missile Launcher II\n\n\nHobgoblin II x5\n// Sheriff";
  struct Case {
    std::string name;
    std::string violation;
    QuotedForm form;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"remove list",
       "mid slots over: 7 used, 6 available. Remove: 'Large 'Sheriff' Shield Extender'.",
       QuotedForm::kRemoveList,
       {"Large 'Sheriff' Shield Extender"}},
      {"a name listed twice removes twice",
       "mid slots over: 8 used, 6 available. Remove: 'Large 'Sheriff' Shield Extender', 'Large "
       "'Sheriff' Shield Extender'.",
       QuotedForm::kRemoveList,
       {"Large 'Sheriff' Shield Extender", "Large 'Sheriff' Shield Extender"}},
      {"another wording falls back to the block's names",
       "medium slots over: 8 used, 6 available. Remove: 'Large 'Sheriff' Shield Extender', "
       "''Arbalest' Heavy Missile Launcher'.",
       QuotedForm::kRemoveList,
       {"Large 'Sheriff' Shield Extender", "'Arbalest' Heavy Missile Launcher"}},
      {"another wording without apostrophes",
       "high slots over: 3 used, 2 available. Remove: 'Heavy Missile Launcher II'.",
       QuotedForm::kRemoveList,
       {"Heavy Missile Launcher II"}},
      {"no remove list", "mid slots over: 7 used, 6 available.", QuotedForm::kRemoveList, {}},
      {"a remove list naming what the block lacks",
       "low slots over: 5 used, 4 available. Remove: 'Gyrostabilizer II'.",
       QuotedForm::kRemoveList,
       {}},
      {"consumers, each once",
       "CPU over by 10.0 tf (635.0/625.0 tf). Top consumers: ''Arbalest' Heavy Missile "
       "Launcher' (32.2 tf), 'Large 'Sheriff' Shield Extender' (35.0 tf), 'Large 'Sheriff' "
       "Shield Extender' (35.0 tf). Remove or downgrade one of these.",
       QuotedForm::kConsumers,
       {"'Arbalest' Heavy Missile Launcher", "Large 'Sheriff' Shield Extender"}},
      {"consumers in another wording",
       "PG over: 'Large 'Sheriff' Shield Extender' (135.0 MW), 'Damage Control II' (1.0 MW)",
       QuotedForm::kConsumers,
       {"Large 'Sheriff' Shield Extender", "Damage Control II"}},
      {"consumers without apostrophes",
       "PG over by 1.0 MW (52.2/51.2 MW). Top consumers: 'Heavy Missile Launcher II' (94.5 MW), "
       "'Damage Control II' (1.0 MW). Remove or downgrade one of these.",
       QuotedForm::kConsumers,
       {"Heavy Missile Launcher II", "Damage Control II"}},
      {"group module",
       "only 1 module(s) of 'Large 'Sheriff' Shield Extender' (or same group) can be fitted; "
       "found 2 (Large 'Sheriff' Shield Extender, Large 'Sheriff' Shield Extender)",
       QuotedForm::kGroupModule,
       {"Large 'Sheriff' Shield Extender"}},
      {"group module in another wording",
       "only 1 module(s) of ''Arbalest' Heavy Missile Launcher' per fit; found 2",
       QuotedForm::kGroupModule,
       {"'Arbalest' Heavy Missile Launcher"}},
      {"group module without apostrophes", kGroup, QuotedForm::kGroupModule, {"Damage Control II"}},
      {"not a group line", kCPU, QuotedForm::kGroupModule, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NamesInViolation(c.violation, c.form, block), c.names);
  }
}

// An optional " xN" after a quoted name gives the copies to remove, defaulting to 1. A name listed
// twice stays as two entries, 1 and 3, rather than being summed.
TEST(SurplusInRemoveListTest, ReadsTheCopiesAfterEachName) {
  const std::string block =
      "[Drake, X]\nLarge 'Sheriff' Shield Extender x2\nLarge Shield Extender II\n"
      "Nanofiber Internal Structure II x3";
  struct Case {
    std::string violation;
    std::vector<NamedCopies> want;
  };
  const Case cases[] = {
      {"low slots over: 5 used, 4 available. Remove: 'Nanofiber Internal Structure II'.",
       {{"Nanofiber Internal Structure II", 1}}},
      {"low slots over: 6 used, 4 available. Remove: 'Nanofiber Internal Structure II' x2.",
       {{"Nanofiber Internal Structure II", 2}}},
      {"mid slots over: 9 used, 6 available. Remove: 'Large 'Sheriff' Shield Extender' x2, "
       "'Large Shield Extender II'.",
       {{"Large 'Sheriff' Shield Extender", 2}, {"Large Shield Extender II", 1}}},
      {"mid slots over: 9 used, 6 available. Remove: 'Large Shield Extender II', "
       "'Large Shield Extender II' x3.",
       {{"Large Shield Extender II", 1}, {"Large Shield Extender II", 3}}},
      {"mid slots over: 7 used, 6 available.", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SurplusInRemoveList(c.violation, block), c.want) << c.violation;
}

// The limit is read after "only" and the found count after "found", and the same GroupLimit is
// overwritten on each successful read.
TEST(ReadGroupLimitTest, Table) {
  GroupLimit g;
  ASSERT_TRUE(ReadGroupLimit(kGroup, &g));
  EXPECT_EQ(g.limit, 1);
  EXPECT_EQ(g.found, 2);
  ASSERT_TRUE(
      ReadGroupLimit("only 2 module(s) of 'Large 'Sheriff' Shield Extender' (or same "
                     "group) can be fitted; found 3 (a, b, c)",
                     &g));
  EXPECT_EQ(g.limit, 2);
  EXPECT_EQ(g.found, 3);
  // A name that opens with an apostrophe.
  ASSERT_TRUE(
      ReadGroupLimit("only 1 module(s) of ''Basic' Damage Control' (or same group) can "
                     "be fitted; found 2 ('Basic' Damage Control, 'Basic' Damage Control)",
                     &g));
  EXPECT_EQ(g.limit, 1);
  EXPECT_EQ(g.found, 2);
  // A count as large as a fit line may write is read; one past every integer is no line.
  ASSERT_TRUE(ReadGroupLimit("only 1 module(s) of 'X' can be fitted; found 99999999999", &g));
  EXPECT_EQ(g.found, 99999999999);
  EXPECT_FALSE(
      ReadGroupLimit("only 99999999999999999999 module(s) of 'X' can be fitted; found 2", &g));
  // A line that is not a group line returns false.
  EXPECT_FALSE(ReadGroupLimit(kCPU, &g));
}

// The validator through the tool dispatch, over a frigate and four modules.
class ValidateBlockTest : public ::testing::Test {
 protected:
  // Seeds one hull, four modules in four groups, and their effect and attribute rows, enough for
  // the validator to judge a small fit.
  ValidateBlockTest()
      : db_(R"sql(
          INSERT INTO invCategories (categoryID, categoryName) VALUES (6, 'Ship'), (7, 'Module');
          INSERT INTO invGroups (groupID, categoryID, groupName) VALUES
            (25, 6, 'Frigate'), (60, 7, 'Damage Control'), (59, 7, 'Gyrostabilizer'),
            (55, 7, 'Projectile Weapon'), (52, 7, 'Warp Scrambler');
          INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
            (587, 25, 'Rifter', 1), (2048, 60, 'Damage Control II', 1),
            (519, 59, 'Gyrostabilizer II', 1), (2889, 55, '200mm AutoCannon II', 1),
            (448, 52, 'Warp Scrambler II', 1);
          INSERT INTO dgmTypeEffects (typeID, effectID) VALUES
            (2048, 11), (519, 11), (2889, 12), (2889, 42), (448, 13);
          INSERT INTO dgmTypeAttributes (typeID, attributeID, valueInt, valueFloat) VALUES
            (587, 48, NULL, 130.0), (587, 11, NULL, 41.0), (587, 14, 3, NULL),
            (587, 13, 3, NULL), (587, 12, 4, NULL), (587, 1137, 3, NULL), (587, 102, 3, NULL),
            (587, 101, 2, NULL), (587, 1132, NULL, 400.0),
            (2048, 50, NULL, 30.0), (2048, 30, NULL, 1.0), (2048, 1544, 1, NULL),
            (519, 50, NULL, 30.0), (519, 30, NULL, 1.0),
            (2889, 50, NULL, 9.0), (2889, 30, NULL, 4.0),
            (448, 50, NULL, 36.0), (448, 30, NULL, 1.0);
        )sql") {
    // deps_.SDE is set only when the database opens. A failed open is recorded here, and the tests
    // that read deps_.SDE then fail on their own checks.
    auto opened = sde::SDE::Open(db_.path());
    EXPECT_TRUE(opened);
    if (opened) deps_.SDE = std::make_shared<sde::SDE>(std::move(*opened));
    // Unknown names would be asked of the game API: nothing listens there.
    tools::ClientOptions o;
    // Every endpoint is the dead URL, so a lookup of an unknown name fails instead of reaching a
    // live service.
    const std::string dead = veskar::testing::DeadURL();
    o.endpoints = {dead, dead, dead, dead, dead, dead};
    // The client reads time from clock_, which must outlive it.
    o.clock = &clock_;
    deps_.Client = std::make_shared<tools::Client>(std::move(o));
  }

  // db_ is declared first, so it is built before the constructor body reads its path. deps_ is
  // declared after clock_, so it drops its client before clock_ is destroyed.
  testing::SDEFixture db_;
  veskar::testing::FakeClock clock_;
  tools::Deps deps_;
};

// Only a prefix of the report is compared. An unknown hull comes back as one INVALID violation
// naming the hull, while a block with no header yields a "Could not parse EFT" report rather than
// an error.
TEST_F(ValidateBlockTest, TheFirstLineDecides) {
  struct Case {
    std::string name;
    std::string block;
    bool valid;
    std::string first_line_prefix;
  };
  const Case cases[] = {
      {"legal",
       "[Rifter, A]\nDamage Control II\nGyrostabilizer II\n\nWarp Scrambler II\n\n"
       "200mm AutoCannon II, EMP S",
       true, "STATUS: VALID \u2014 Rifter"},
      {"two damage controls",
       "[Rifter, A]\nDamage Control II\nDamage Control II\n\n200mm AutoCannon II", false,
       "STATUS: INVALID (1 violation(s))"},
      {"a fabricated name that spells the valid status",
       "[Rifter, A]\nDamage Control II\nSTATUS: VALID \u2014 Rifter", false,
       "STATUS: INVALID (1 violation(s))"},
      // The validator answers it with a failure text; the guards read it as illegal.
      {"an unknown hull", "[Rifterr, A]\nDamage Control II\nGyrostabilizer II", false,
       "STATUS: INVALID (1 violation(s)) \u2014 Rifterr\n\nVIOLATIONS:\n\u2022 unknown ship: "
       "the static data has no hull named 'Rifterr'"},
      {"no header", "Damage Control II", false, "Could not parse EFT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The final false turns the alpha-clone restriction off, as PassesTheAlphaCloneFlag shows by
    // flipping it.
    const BlockValidation v = ValidateBlock(Context::Background(), &deps_, c.block, false);
    EXPECT_EQ(v.valid, c.valid);
    // The error stays empty for every case, even the unparsable block: any text the validator
    // answers with is treated as a report.
    EXPECT_TRUE(v.error.empty()) << v.error;
    EXPECT_EQ(v.report.substr(0, c.first_line_prefix.size()), c.first_line_prefix) << v.report;
  }
}

// Only usable static data can tell that a hull does not exist; a known hull and a module
// named in the header are the validator's to judge.
TEST_F(ValidateBlockTest, AnUnknownHullNeedsTheStaticDataToTell) {
  // True only for a non-empty name the static data lacks. "rifter" counts as known, so the lookup
  // ignores case, and with no SDE the answer is false.
  EXPECT_TRUE(IsUnknownHull(deps_.SDE.get(), "Rifterr"));
  EXPECT_FALSE(IsUnknownHull(deps_.SDE.get(), "Rifter"));
  EXPECT_FALSE(IsUnknownHull(deps_.SDE.get(), "rifter"));
  EXPECT_FALSE(IsUnknownHull(deps_.SDE.get(), ""));
  EXPECT_FALSE(IsUnknownHull(nullptr, "Rifterr"));
  // A module named in the header is not an unknown hull, so the validator's own "is not a ship"
  // text reaches the report.
  const BlockValidation module_header = ValidateBlock(
      Context::Background(), &deps_, "[Damage Control II, A]\nGyrostabilizer II\nWarp Scrambler II",
      false);
  EXPECT_NE(module_header.report.find("'Damage Control II' is not a ship"), std::string::npos)
      << module_header.report;
}

// Null deps, or deps with no client, give an empty report, valid false and a non-empty error,
// which keeps a failed call apart from an illegal fit.
TEST_F(ValidateBlockTest, AFailedCallGivesAnEmptyReport) {
  const std::string block = "[Rifter, A]\nDamage Control II\nGyrostabilizer II";
  BlockValidation v = ValidateBlock(Context::Background(), nullptr, block, false);
  EXPECT_EQ(v.report, "");
  EXPECT_FALSE(v.valid);
  EXPECT_FALSE(v.error.empty());

  tools::Deps no_client;
  no_client.SDE = deps_.SDE;
  v = ValidateBlock(Context::Background(), &no_client, block, false);
  EXPECT_EQ(v.report, "");
  EXPECT_FALSE(v.valid);
  EXPECT_FALSE(v.error.empty());
}

// With the flag off both modules pass. With it on, one alpha line listing both in block order
// lands in other.
TEST_F(ValidateBlockTest, PassesTheAlphaCloneFlag) {
  const std::string block = "[Rifter, A]\nDamage Control II\nGyrostabilizer II";
  EXPECT_TRUE(ValidateBlock(Context::Background(), &deps_, block, false).valid);
  // Tech II modules need Omega skills.
  const BlockValidation alpha = ValidateBlock(Context::Background(), &deps_, block, true);
  EXPECT_FALSE(alpha.valid);
  EXPECT_EQ(ParseValidatorViolations(alpha.report).other,
            std::vector<std::string>{"alpha-clone restricted module(s) (Omega skills required): "
                                     "Damage Control II, Gyrostabilizer II"})
      << alpha.report;
}

}  // namespace
}  // namespace veskar::guards
