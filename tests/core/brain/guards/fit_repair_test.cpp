// Deterministic fit repair over a small shelf of hulls and variant families
// (see fit_repair_fixture.h), validated by the real validator through the tool
// dispatch. The dispatch needs an HTTP client for the validator; it points at a
// dead port, so unknown names are never looked up anywhere else.

#include "core/brain/guards/fit_repair.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/fit_repair_internal.h"
#include "core/brain/guards/validator_report.h"
#include "core/sde/sde.h"
#include "core/tools/client.h"
#include "core/tools/deps.h"
#include "core/tools/eft.h"
#include "platform/context.h"
#include "platform/log.h"
#include "tests/core/brain/guards/fit_repair_fixture.h"
#include "tests/support/black_hole.h"
#include "tests/support/cancel_on_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sde_fixture.h"

namespace veskar::guards {
namespace {

using platform::Context;

// ---- Text-only helpers ----

TEST(CountDDATest, CountsEntriesNamingTheAmplifier) {
  // CountDDA of an empty list is zero. Of these four entries only the first and third count, so a
  // word such as "Sentient" before the phrase still matches. The all-lowercase entry does not
  // match, so the match is case-sensitive.
  EXPECT_EQ(CountDDA({}), 0);
  EXPECT_EQ(CountDDA({"Drone Damage Amplifier II", "Damage Control II",
                      "Sentient Drone Damage Amplifier", "drone damage amplifier I"}),
            2);
}

// Only an exact, case-sensitive hull name counts: "vexor", a trailing space and the empty string
// all fail, so a caller must pass the hull name already trimmed.
TEST(IsDroneBonusedHullTest, ExactNames) {
  for (const char* hull : {"Tristan", "Vexor", "Vexor Navy Issue", "Myrmidon", "Dominix",
                           "Dominix Navy Issue", "Ishtar", "Gila", "Worm"}) {
    // Streaming the hull into the failure message names the failing entry, since inside the loop
    // the expectation alone would not say which one it was.
    EXPECT_TRUE(IsDroneBonusedHull(hull)) << hull;
  }
  for (const char* hull : {"vexor", "Vexor ", "Rifter", ""}) {
    EXPECT_FALSE(IsDroneBonusedHull(hull)) << hull;
  }
}

// WithoutDroneSuffix drops a trailing "<size> Drone" pair such as "Medium Drone" or "Fighter
// Drone", with spaces or tabs between the words. The pair must end the name: a trailing " x5"
// blocks the cut, and a name that is only the pair comes back whole rather than empty.
TEST(WithoutDroneSuffixTest, Table) {
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"Hammerhead II Medium Drone", "Hammerhead II"},
      {"Ogre II \t Heavy Drone", "Ogre II"},
      {"Garde II Sentry Drone", "Garde II"},
      {"Warrior II Light Drone", "Warrior II"},
      {"Templar Fighter Drone", "Templar"},
      {"Hobgoblin II", "Hobgoblin II"},
      {"Hammerhead II Medium Drone x5", "Hammerhead II Medium Drone x5"},
      {"Heavy Drone", "Heavy Drone"},
  };
  // Each row's input is streamed with its failure, so a broken row is named.
  for (const Case& c : cases) EXPECT_EQ(WithoutDroneSuffix(c.name), c.want) << c.name;
}

// StripTrailingTier removes one trailing tier token, whether "II", "ii", "V" or "T2", collapses
// inner runs of spaces and trims the ends. "II II" loses only its last token and a lone "II"
// becomes empty, while a string of spaces alone comes back untouched rather than trimmed.
TEST(StripTrailingTierTest, Table) {
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"Heavy Assault Missile II", "Heavy Assault Missile"},
      {"  Warp  Scrambler  ii ", "Warp Scrambler"},
      {"Drone Link Augmentor T2", "Drone Link Augmentor"},
      {"Damage Control", "Damage Control"},
      {" Damage Control ", "Damage Control"},
      {"II", ""},
      {"Capital Thing V", "Capital Thing"},
      {"Mega Pulse Laser II II", "Mega Pulse Laser II"},
      {"", ""},
      {"   ", "   "},
  };
  for (const Case& c : cases) EXPECT_EQ(StripTrailingTier(c.name), c.want) << c.name;
}

// DeriveFamilyAndSize strips both tiers of "II ii", unlike StripTrailingTier, and takes the size
// word out of the family, returning it in title case ("LIGHT" gives "Light"). A calibre maps to a
// size (200mm Small, 800mm Medium, 1600mm Large) and leaves the family, while "10MN" is no size
// and stays. A written size word beats a calibre, and with two calibres the first decides while
// both leave: "Dual 200mm 800mm Guns" gives "Dual Guns", Small.
TEST(DeriveFamilyAndSizeTest, Table) {
  struct Case {
    std::string name;
    std::string family;
    std::string size;
  };
  const Case cases[] = {
      {"Heavy Energy Neutralizer II", "Energy Neutralizer", "Heavy"},
      {"1600mm Steel Plates II", "Steel Plates", "Large"},
      {"Large Shield Extender II", "Shield Extender", "Large"},
      {"10MN Afterburner II", "10MN Afterburner", ""},
      {"200mm AutoCannon II", "AutoCannon", "Small"},
      {"800mm Repeating Cannon I", "Repeating Cannon", "Medium"},
      {"small 1600mm Thing", "Thing", "Small"},
      {"Dual 200mm 800mm Guns", "Dual Guns", "Small"},
      {"Supratidal Entropic Disintegrator II", "Entropic Disintegrator", "Supratidal"},
      {"LIGHT Entropic Disintegrator t2", "Entropic Disintegrator", "Light"},
      {"Damage Control II ii", "Damage Control", ""},
      {"Warp Scrambler", "Warp Scrambler", ""},
      {"Heavy", "", "Heavy"},
      {"II", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Family and size are compared separately, so a row that gets one right and one wrong reports
    // just the wrong field.
    const FamilyAndSize got = DeriveFamilyAndSize(c.name);
    EXPECT_EQ(got.family, c.family) << c.name;
    EXPECT_EQ(got.size, c.size) << c.name;
  }
}

// ModuleSizeTokens returns lowercase whole-word size markers. "Dual Heavy" stays one token rather
// than also yielding "heavy", a calibre is a token, and a size after a comma still counts.
// "Largeish" yields nothing, so a size word must stand alone.
TEST(SizeClassTest, Table) {
  EXPECT_EQ(ModuleSizeTokens("Dual Heavy Pulse Laser II"), std::set<std::string>{"dual heavy"});
  EXPECT_EQ(ModuleSizeTokens("200mm AutoCannon II"), std::set<std::string>{"200mm"});
  EXPECT_EQ(ModuleSizeTokens("Large 'Sheriff' Shield Extender"), std::set<std::string>{"large"});
  EXPECT_EQ(ModuleSizeTokens("Gatling Pulse Laser I, Small"),
            (std::set<std::string>{"gatling", "small"}));
  EXPECT_TRUE(ModuleSizeTokens("Warp Scrambler II").empty());
  EXPECT_TRUE(ModuleSizeTokens("Largeish Thing").empty());

  struct Case {
    std::string name;
    std::string candidate;
    bool same;
  };
  // SameSizeClass passes any candidate when the first name carries no size token, so "Heavy Warp
  // Scrambler I" matches "Warp Scrambler II". Once the first name carries a token, the candidate
  // must carry the same one. That rejects a bare "Shield Extender", "Heavy" against "Dual Heavy"
  // and 425mm against 200mm.
  const Case cases[] = {
      {"Warp Scrambler II", "Heavy Warp Scrambler I", true},
      {"Large Shield Extender II", "Large 'Sheriff' Shield Extender", true},
      {"Large Shield Extender II", "Medium Shield Extender II", false},
      {"Large Shield Extender II", "Shield Extender", false},
      {"Dual Heavy Pulse Laser II", "Heavy Pulse Laser II", false},
      {"200mm AutoCannon II", "200mm AutoCannon I", true},
      {"200mm AutoCannon II", "425mm AutoCannon I", false},
  };
  for (const Case& c : cases) {
    // Both names go into the failure message, since the same first name appears in several rows.
    EXPECT_EQ(SameSizeClass(c.name, c.candidate), c.same) << c.name << " / " << c.candidate;
  }
}

// Each expected FitLine lists indent, name, charge and count, then two flags: the fifth is set
// when a count was written and the sixth when it stood before the charge. A trailing count belongs
// to the line only when none precedes the charge. Writing back drops a comma before a bare count,
// squeezes spaces around the charge and writes "x 5" as "x5".
TEST(FitLineTest, ReadsTheCountWhereverItStandsAndWritesItBackThere) {
  struct Case {
    std::string line;
    FitLine want;
    std::string written;
  };
  const Case cases[] = {
      {"  200mm AutoCannon II, EMP S x3",
       {"  ", "200mm AutoCannon II", "EMP S", 3, true, false},
       "  200mm AutoCannon II, EMP S x3"},
      {"200mm AutoCannon II x3, EMP S",
       {"", "200mm AutoCannon II", "EMP S", 3, true, true},
       "200mm AutoCannon II x3, EMP S"},
      {"Hobgoblin II x5", {"", "Hobgoblin II", "", 5, true, false}, "Hobgoblin II x5"},
      {"Hobgoblin I, x5", {"", "Hobgoblin I", "", 5, true, false}, "Hobgoblin I x5"},
      {"\tLight Neutron Blaster II,  Null S ",
       {"\t", "Light Neutron Blaster II", "Null S", 1, false, false},
       "\tLight Neutron Blaster II, Null S"},
      {"Damage Control II", {"", "Damage Control II", "", 1, false, false}, "Damage Control II"},
      // Both written: the count before the charge is the line's, the charge stays as written.
      {"200mm AutoCannon II x4, EMP S x2",
       {"", "200mm AutoCannon II", "EMP S x2", 4, true, true},
       "200mm AutoCannon II x4, EMP S x2"},
      {"Warrior II x 5", {"", "Warrior II", "", 5, true, false}, "Warrior II x5"},
  };
  for (const Case& c : cases) {
    // ReadFitLine keeps the indent as its own field, which is what lets WriteFitLine put a leading
    // tab or two spaces back unchanged.
    const FitLine got = ReadFitLine(c.line);
    EXPECT_EQ(got, c.want) << c.line;
    // The name read here must equal what NormalizeModuleName gives for the raw line, so the two
    // readers cannot drift apart on the same text.
    EXPECT_EQ(got.name, NormalizeModuleName(c.line)) << c.line;
    EXPECT_EQ(WriteFitLine(got), c.written) << c.line;
  }
}

// The validator, the guards and the repair must read one line alike, or a repair removes
// copies the report never named.
TEST(FitLineTest, EveryReaderReadsALineAlike) {
  // The lines cover a charge after a comma with no space, a count after a bare comma, "x 5", two
  // counts in a row, a charge with no count and a count past 32 bits. Only agreement among the
  // readers is asserted, not any particular value.
  const std::string_view lines[] = {
      "200mm AutoCannon II x4, EMP S x2",
      "200mm AutoCannon II x3, EMP S",
      "200mm AutoCannon II, EMP S x3",
      "Rocket Launcher II x2,Mjolnir Rocket x100",
      "Hobgoblin I, x5",
      "Warrior II x 5",
      "Hobgoblin II x5 x3",
      "Heavy Missile Launcher II, Scourge Heavy Missile",
      "Tengu Offensive - Accelerated Ejection Bay x99999999999",
  };
  for (std::string_view line : lines) {
    // A header line is prepended so the text parses as a one-line fit; exactly one entry must come
    // out, and the ASSERT stops the run before the index below could go out of range.
    const tools::EFTFit fit = tools::ParseEFT("[Rifter, X]\n" + std::string(line));
    ASSERT_EQ(fit.entries.size(), 1u) << line;
    const FitLine repair = ReadFitLine(line);
    EXPECT_EQ(repair.name, fit.entries[0].name) << line;
    // The count read for the repair must equal the validator's quantity, including for the
    // saturating count on the subsystem line.
    EXPECT_EQ(repair.count, fit.entries[0].quantity) << line;
    EXPECT_EQ(NormalizeModuleName(line), fit.entries[0].name) << line;
    // The unqualified ParseEFT is found by lookup from this namespace, so it is not
    // tools::ParseEFT. Its modules list holds the line's name once even when the line carries a
    // count, so it lists lines, not copies.
    EXPECT_EQ(ParseEFT("[Rifter, X]\n" + std::string(line)).modules,
              std::vector<std::string>{fit.entries[0].name})
        << line;
  }
}

// ---- Over the shelf ----

class FitRepairTest : public ::testing::Test {
 protected:
  // The SDE is opened from the shelf's database path and shared through deps_. EXPECT rather than
  // ASSERT lets construction finish, leaving deps_.SDE unset if the open fails.
  FitRepairTest() : db_(kFitRepairShelf) {
    auto opened = sde::SDE::Open(db_.path());
    EXPECT_TRUE(opened);
    if (opened) deps_.SDE = std::make_shared<sde::SDE>(std::move(*opened));
    tools::ClientOptions o;
    const std::string dead = veskar::testing::DeadURL();
    // Each of the six endpoint slots gets the same dead URL, so whichever slot a lookup uses, it
    // has no service to reach.
    o.endpoints = {dead, dead, dead, dead, dead, dead};
    // The client reads time from clock_, so whatever timing it does follows the fake clock rather
    // than the wall clock.
    o.clock = &clock_;
    deps_.Client = std::make_shared<tools::Client>(std::move(o));
  }

  // Several helpers under test are also checked with a null SDE below, so this accessor returning
  // null after a failed open does not by itself stop them.
  const sde::SDE* sde() const { return deps_.SDE.get(); }

  // Runs the whole repair on a background context; alpha stays false unless a case asks for the
  // alpha-clone check.
  RepairedFit Repair(const std::string& block, bool alpha = false) {
    return DeterministicFitRepair(Context::Background(), &deps_, block, alpha);
  }

  // Members are destroyed in reverse order, so deps_, whose client holds &clock_ and whose SDE
  // came from db_'s path, goes before clock_ and db_.
  testing::SDEFixture db_;
  veskar::testing::FakeClock clock_;
  tools::Deps deps_;
};

// IsWeaponName matches case-insensitively and is false for a null SDE. SameWeaponGroup accepts a
// named variant of the same launcher but rejects another launcher group, a pair of non-weapons and
// the "III" name.
TEST_F(FitRepairTest, WeaponsAndLoads) {
  for (const char* name : {"Heavy Missile Launcher II", "heavy missile launcher ii",
                           "200mm AutoCannon II", "Light Entropic Disintegrator II"}) {
    EXPECT_TRUE(IsWeaponName(sde(), name)) << name;
  }
  for (const char* name :
       {"Small Vorton Projector II", "Damage Control II", "Hobgoblin II", "Nothing At All", ""}) {
    EXPECT_FALSE(IsWeaponName(sde(), name)) << name;
  }
  EXPECT_FALSE(IsWeaponName(nullptr, "Heavy Missile Launcher II"));

  EXPECT_TRUE(
      SameWeaponGroup(sde(), "Heavy Missile Launcher II", "'Arbalest' Heavy Missile Launcher"));
  EXPECT_FALSE(
      SameWeaponGroup(sde(), "Heavy Missile Launcher II", "Rapid Heavy Missile Launcher I"));
  EXPECT_FALSE(SameWeaponGroup(sde(), "Damage Control II", "Damage Control I"));
  EXPECT_FALSE(SameWeaponGroup(sde(), "Heavy Missile Launcher II", "Heavy Missile Launcher III"));

  struct Case {
    std::int64_t type_id;
    int attribute;
    std::optional<double> load;
  };
  // Each case pairs a type id with an attribute. The last two ids yield nullopt rather than a
  // number, so a caller must tell "no reading" apart from a real 0.0 load like the power-grid row
  // above them.
  const Case cases[] = {
      {2410, kCPUAttribute, 41.25},       // launcher: CPU x0.75
      {2410, kPowerGridAttribute, 94.5},  // launcher: PG x0.9
      {2889, kCPUAttribute, 6.75},
      {47914, kCPUAttribute, 10.0},  // Precursor weapons are weapons, but uncut
      {2048, kCPUAttribute, 30.0},
      {1541, kCPUAttribute, 22.0},  // no power-core cut here
      {1541, kPowerGridAttribute, 0.0},
      {40006, kCPUAttribute, std::nullopt},
      {99999, kCPUAttribute, std::nullopt},
  };
  for (const Case& c : cases) {
    // The id and attribute are both streamed, since one id appears with two attributes.
    EXPECT_EQ(ModuleLoad(sde(), c.type_id, c.attribute), c.load) << c.type_id << "/" << c.attribute;
  }
  // Without an SDE there is no load at all, not a zero load.
  EXPECT_EQ(ModuleLoad(nullptr, 2048, kCPUAttribute), std::nullopt);
}

// CompleteWeaponName inserts "Launcher" before the tier, assumes tier II when none is written,
// trims the input and keeps an explicit "I". It returns "" when the input already is a name, for
// "Heavy Plasma II", for empty input and without an SDE.
TEST_F(FitRepairTest, CompletesLaunchers) {
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"Heavy Assault Missile II", "Heavy Assault Missile Launcher II"},
      {"Heavy Missile", "Heavy Missile Launcher II"},
      {" Heavy Missile I ", "Heavy Missile Launcher I"},
      {"Heavy Missile Launcher II", ""},  // already a name
      {"Heavy Plasma II", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CompleteWeaponName(sde(), c.name), c.want) << c.name;
  EXPECT_EQ(CompleteWeaponName(nullptr, "Heavy Assault Missile II"), "");
}

// The list comes back in this fixed order and includes the module's own name. An unsized name also
// gathers sized members such as "Heavy Warp Scrambler I" and named variants of the family.
TEST_F(FitRepairTest, ListsVariantsOfTheFamily) {
  EXPECT_EQ(
      CandidateVariantsFor(Context::Background(), &deps_, "Warp Scrambler II"),
      (std::vector<std::string>{"Warp Scrambler I", "Warp Scrambler II", "Heavy Warp Scrambler I",
                                "Dark Blood Warp Scrambler", "Initiated Compact Warp Scrambler",
                                "Mizuro's Modified Warp Scrambler"}));
  // The size narrows the search to names that carry it.
  EXPECT_EQ(CandidateVariantsFor(Context::Background(), &deps_, "Heavy Energy Neutralizer II"),
            (std::vector<std::string>{"Heavy Energy Neutralizer I", "Heavy Energy Neutralizer II",
                                      "Heavy 'Moat' Energy Neutralizer"}));
  // An unknown family, a name that is only a tier, and null deps all give an empty list rather
  // than an error.
  EXPECT_TRUE(CandidateVariantsFor(Context::Background(), &deps_, "Plasma Thing II").empty());
  EXPECT_TRUE(CandidateVariantsFor(Context::Background(), &deps_, "II").empty());
  EXPECT_TRUE(CandidateVariantsFor(Context::Background(), nullptr, "Warp Scrambler II").empty());
}

TEST_F(FitRepairTest, PicksTheCheapestVariantThatFits) {
  // The extender candidates mix in noise: a lowercase duplicate, an empty string, an unknown name,
  // another size, names of other kinds and the module itself. The pick must still land on the
  // 'Sheriff' extender for both resources.
  const std::vector<std::string> extenders = {
      "Large Shield Extender I",
      "large shield extender ii",
      "Large Shield Extender II",
      "Caldari Navy Large Shield Extender",
      "Large Ancillary Shield Extender",
      "Large C-Type Shield Extender",
      "Mordu's Large Shield Extender",
      "Medium Shield Extender II",
      "Large Shield Extender Prototype",
      "",
      "Unknown Thing",
      "Large 'Sheriff' Shield Extender",
  };
  // The launcher candidates include another launcher group and a Heavy Assault launcher, neither
  // of which may win even if lighter.
  const std::vector<std::string> launchers = {
      "Rapid Heavy Missile Launcher I", "Heavy Missile Launcher I",
      "'Arbalest' Heavy Missile Launcher", "Heavy Assault Missile Launcher II"};
  struct Case {
    std::string name;
    std::vector<std::string> candidates;
    int attribute;
    std::string want;
    double load;
  };
  // The CPU and power-grid picks among the launchers differ, so each resource is ranked on its own
  // numbers; the returned load is the winner's value for the asked attribute, 135 and 35 for the
  // 'Sheriff'.
  const std::vector<Case> cases = {
      {"Large Shield Extender II", extenders, kPowerGridAttribute,
       "Large 'Sheriff' Shield Extender", 135},
      {"Large Shield Extender II", extenders, kCPUAttribute, "Large 'Sheriff' Shield Extender", 35},
      // Equal loads keep the earlier candidate; another launcher group never
      // counts.
      {"Heavy Missile Launcher II", launchers, kPowerGridAttribute, "Heavy Missile Launcher I", 90},
      {"Heavy Missile Launcher II", launchers, kCPUAttribute, "'Arbalest' Heavy Missile Launcher",
       32.25},
      // A role word the module itself carries does not filter.
      {"Heavy Energy Neutralizer II",
       {"Heavy Energy Neutralizer I", "Heavy 'Moat' Energy Neutralizer",
        "Small Energy Neutralizer I"},
       kPowerGridAttribute,
       "Heavy 'Moat' Energy Neutralizer",
       1800},
      {"Warp Scrambler II",
       {"Warp Scrambler I", "Heavy Warp Scrambler I", "Dark Blood Warp Scrambler",
        "Initiated Compact Warp Scrambler", "Mizuro's Modified Warp Scrambler"},
       kCPUAttribute,
       "Initiated Compact Warp Scrambler",
       26},
      {"Damage Control I", {"Damage Control II"}, kCPUAttribute, "", -1},
      {"Unknown Thing", {"Damage Control I"}, kCPUAttribute, "", -1},
      {"Large Shield Extender Prototype", {"Large Shield Extender I"}, kCPUAttribute, "", -1},
  };
  for (const Case& c : cases) {
    // The last three rows expect the no-pick result, an empty name with a load of -1. Callers can
    // test either field to see that nothing cheaper fits.
    const Variant v = PickCheapestFittingVariant(sde(), c.name, c.candidates, c.attribute);
    EXPECT_EQ(v.name, c.want) << c.name << "/" << c.attribute;
    EXPECT_DOUBLE_EQ(v.load, c.load) << c.name << "/" << c.attribute;
  }
}

// A fresh, empty set of asked names per call gives each call the whole search budget. The budget
// test passes its own set instead, to watch it shrink.
RuleResult Substitute(std::string_view block, const std::vector<std::string>& unknown,
                      const sde::SDE* sde, const Context& ctx = Context::Background()) {
  std::set<std::string> asked;
  return ApplyUnknownModuleSubstitution(ctx, block, unknown, sde, asked);
}

// Each unknown name leads to a new line. The indent survives, a drone size suffix and a leading
// "T2" go, the count stays, and the Heavy Assault Missile line loses its charge text.
TEST_F(FitRepairTest, SubstitutesUnknownNames) {
  const std::string block =
      "[Drake, X]\n  Heavy Assault Missile II, Scourge Heavy Missile\n"
      "Hammerhead II Medium Drone x5\nT2 Gyrostabilizer II\nCap "
      "stable\nOptional Drones\n"
      "Gyrostabilizer II";
  const std::vector<std::string> unknown = {
      "Heavy Assault Missile II", "Hammerhead II Medium Drone",
      "T2 Gyrostabilizer II",     "Cap stable",
      "Optional Drones",          "Gyrostabilizer II"};
  // An ore and a skill are never swapped in for a line; a name whose suggestion
  // is itself stays.
  const RuleResult r = Substitute(block, unknown, sde());
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.block,
            "[Drake, X]\n  Heavy Assault Missile Launcher "
            "II\nHammerhead II x5\nGyrostabilizer II\n"
            "Cap stable\nOptional Drones\nGyrostabilizer II");

  // Three lists must leave the block untouched: no names at all, only names whose lines stay (with
  // a blank name among them), and a name whose suggestion is itself.
  for (const std::vector<std::string>& none :
       {std::vector<std::string>{}, std::vector<std::string>{"Cap stable", "  "},
        std::vector<std::string>{"Gyrostabilizer II"}}) {
    const RuleResult same = Substitute(block, none, sde());
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(same.block, block);
  }
  // Without an SDE no substitution is made, whatever names are listed.
  EXPECT_FALSE(Substitute(block, unknown, nullptr).changed);
}

// Each name costs a search, so a fit has its first twelve names looked up, across all its
// edits, and none once its request has ended.
TEST_F(FitRepairTest, SubstitutionSearchesABoundedNumberOfNames) {
  // Twelve made-up names fill the whole search budget. The misspelt gyrostabilizer on the last
  // line is the name whose fate depends on its place in the list.
  std::string block = "[Rifter, X]\n";
  std::vector<std::string> unknown;
  for (int i = 0; i < 12; ++i) {
    unknown.push_back("Quantum Flux Disruptor " + std::string(1, static_cast<char>('A' + i)));
    block += unknown.back() + "\n";
  }
  block += "Gyrostablizer II";
  // mended is the block up to and including its last newline, followed by the corrected name,
  // since the block ends without a newline.
  const std::string mended = block.substr(0, block.rfind('\n') + 1) + "Gyrostabilizer II";

  std::vector<std::string> misspelt_first = {"Gyrostablizer II"};
  misspelt_first.insert(misspelt_first.end(), unknown.begin(), unknown.end());
  std::vector<std::string> misspelt_last = unknown;
  misspelt_last.push_back("Gyrostablizer II");
  // Listed first, the misspelt name falls within the twelve searched and is mended; listed
  // thirteenth, it is never searched and the block stays as it was.
  EXPECT_EQ(Substitute(block, misspelt_first, sde()).block, mended);
  EXPECT_FALSE(Substitute(block, misspelt_last, sde()).changed);

  // Names asked at the fit's earlier edits count against the twelve.
  std::set<std::string> asked(unknown.begin(), unknown.begin() + 11);
  // With eleven names already asked, unknown[11] takes the twelfth search and the misspelt name
  // gets none. asked grows to twelve in place, which is how the count carries to the fit's next
  // edit.
  EXPECT_FALSE(ApplyUnknownModuleSubstitution(Context::Background(), block,
                                              {unknown[11], "Gyrostablizer II"}, sde(), asked)
                   .changed);
  EXPECT_EQ(asked.size(), 12u);

  // WithCancel returns a context and its cancel function. Cancelling before the call hands the
  // rule a context that has already ended, so even the misspelt name mended above is left as
  // written.
  auto [ended, cancel] = platform::WithCancel(Context::Background());
  cancel();
  const RuleResult late = Substitute(block, misspelt_first, sde(), ended);
  EXPECT_FALSE(late.changed);
  EXPECT_EQ(late.block, block);
}

// The report names a module but not its line, so removal starts from the end and the second
// tractor beam goes first. Where the removed line stood between two blank lines, one blank line is
// left.
TEST_F(FitRepairTest, RemovesSlotOverflowFromTheEnd) {
  const std::string block =
      "[Rifter, X]\nSmall Tractor Beam I\n200mm "
      "AutoCannon II\n\nSmall Tractor Beam I\n\n"
      "200mm AutoCannon II";
  struct Case {
    std::string line;
    bool changed;
    std::string want;
  };
  // The last two rows change nothing: a report without a Remove list, and one naming a module
  // absent from the block.
  const Case cases[] = {
      {"hi slots over: 9 used, 8 available. Remove: 'Small Tractor Beam I'.", true,
       "[Rifter, X]\nSmall Tractor Beam I\n200mm AutoCannon II\n\n200mm "
       "AutoCannon II"},
      {"hi slots over: 10 used, 8 available. Remove: 'Small Tractor Beam I', "
       "'Small Tractor "
       "Beam I'.",
       true, "[Rifter, X]\n200mm AutoCannon II\n\n200mm AutoCannon II"},
      {"hi slots over: 4 used, 3 available.", false, block},
      {"hi slots over: 4 used, 3 available. Remove: 'Small Tractor Beam II'.", false, block},
  };
  for (const Case& c : cases) {
    const RuleResult r = ApplySlotOverflowRemoval(Context::Background(), block, c.line);
    EXPECT_EQ(r.changed, c.changed) << c.line;
    EXPECT_EQ(r.block, c.want) << c.line;
  }
  // The quoted name itself contains quotes, yet it is read as one whole name. The later of the two
  // lines goes, together with its trailing ", x".
  const RuleResult sheriff = ApplySlotOverflowRemoval(
      Context::Background(),
      "[Drake, X]\nLarge 'Sheriff' Shield Extender\nLarge 'Sheriff' Shield "
      "Extender, x\nDamage "
      "Control II",
      "mid slots over: 7 used, 6 available. Remove: 'Large 'Sheriff' Shield "
      "Extender'.");
  EXPECT_EQ(sheriff.block, "[Drake, X]\nLarge 'Sheriff' Shield Extender\nDamage Control II");
}

TEST_F(FitRepairTest, RemovesGroupSurplus) {
  const std::string dc2 =
      "only 1 module(s) of 'Damage Control II' (or same "
      "group) can be fitted; found 2 (Damage "
      "Control II, Damage Control II)";
  // dc is the report's common prefix, completed per row with the found count and list; dda2 is the
  // amplifier report shared by the three protection rows.
  const std::string dc = "only 1 module(s) of 'Damage Control II' (or same group) can be fitted; ";
  const std::string dda2 =
      "only 1 module(s) of 'Drone Damage Amplifier II' (or same group) can be "
      "fitted; found 2 "
      "(Drone Damage Amplifier II, Drone Damage Amplifier II)";
  struct Case {
    std::string name;
    std::string block;
    std::string line;
    std::string ship;
    bool protect;
    std::string want;  // "" for no change
    std::int64_t removed;
  };
  // Copies go only while at least three modules stand before each removal, so the cut is the
  // smaller of the surplus and the module total minus two. Four lines with three copies found and
  // a limit of one lose two and keep two. Two lines lose none.
  const std::vector<Case> cases = {
      {"the later line goes",
       "[Rifter, X]\nDamage Control II\nGyrostabilizer II\nDamage Control "
       "II, x\nSmall Armor Repairer II\n200mm AutoCannon II",
       dc2, "Rifter", false,
       "[Rifter, X]\nDamage Control II\nGyrostabilizer II\nSmall Armor "
       "Repairer II\n200mm "
       "AutoCannon II",
       1},
      // The repair's own downgrades make such names.
      {"a name that opens with an apostrophe",
       "[Rifter, X]\n'Basic' Damage Control\nGyrostabilizer II\n'Basic' Damage "
       "Control",
       "only 1 module(s) of ''Basic' Damage Control' (or same group) can be "
       "fitted; found 2 "
       "('Basic' Damage Control, 'Basic' Damage Control)",
       "Rifter", false, "[Rifter, X]\n'Basic' Damage Control\nGyrostabilizer II", 1},
      {"never below three module lines", "[Rifter, X]\nDamage Control II\nDamage Control II", dc2,
       "Rifter", false, "", 0},
      // A fence line is a module line here, so this block has three.
      {"a fence counts as a module line", "[Rifter, X]\nDamage Control II\nDamage Control II\n```",
       dc2, "Rifter", false, "[Rifter, X]\nDamage Control II\n```", 1},
      {"several surplus lines, while three are left",
       "[Rifter, X]\nDamage Control II\nDamage Control II\nDamage Control "
       "II\nGyrostabilizer II",
       "only 1 module(s) of 'Damage Control II' (or same group) can be fitted; "
       "found 3 (a, b, c)",
       "Rifter", false, "[Rifter, X]\nDamage Control II\nGyrostabilizer II", 2},
      {"never a weapon",
       "[Drake, X]\nHeavy Missile Launcher II\nHeavy Missile Launcher "
       "II\nDamage Control II",
       "only 1 module(s) of 'Heavy Missile Launcher II' (or same group) can be "
       "fitted; found 2 "
       "(a, b)",
       "Drake", false, "", 0},
      {"a protected amplifier on a drone hull",
       "[Vexor, X]\nDrone Damage Amplifier II\nDrone Damage Amplifier "
       "II\nDamage Control II",
       dda2, "Vexor", true, "", 0},
      {"an amplifier on a drone hull that came without one",
       "[Vexor, X]\nDrone Damage Amplifier II\nDrone Damage Amplifier "
       "II\nDamage Control II",
       dda2, "Vexor", false, "[Vexor, X]\nDrone Damage Amplifier II\nDamage Control II", 1},
      {"an amplifier on another hull",
       "[Rifter, X]\nDrone Damage Amplifier II\nDrone Damage Amplifier "
       "II\nDamage Control II",
       dda2, "Rifter", true, "[Rifter, X]\nDrone Damage Amplifier II\nDamage Control II", 1},
      {"a limit at the count",
       "[Rifter, X]\nDamage Control II\nDamage Control II\nGyrostabilizer II",
       "only 2 module(s) of 'Damage Control II' (or same group) can be fitted; "
       "found 2 (a, b)",
       "Rifter", false, "", 0},
      {"a zero limit", "[Rifter, X]\nDamage Control II\nDamage Control II\nGyrostabilizer II",
       "only 0 module(s) of 'Damage Control II' (or same group) can be fitted; "
       "found 2 (a, b)",
       "Rifter", false, "", 0},
      {"not a group line", "[Rifter, X]\nDamage Control II\nDamage Control II\nGyrostabilizer II",
       "CPU over by 1.0 tf", "Rifter", false, "", 0},
      // A counted line stands for its copies and keeps those the limit allows.
      {"one of two copies",
       "[Rifter, X]\nDamage Control II x2\nGyrostabilizer II\nSmall Armor Repairer II",
       dc + "found 2 (Damage Control II x2)", "Rifter", false,
       "[Rifter, X]\nDamage Control II\nGyrostabilizer II\nSmall Armor Repairer II", 1},
      {"a count before the charge", "[Rifter, X]\nDamage Control II x3, x\nGyrostabilizer II",
       dc + "found 3 (Damage Control II x3)", "Rifter", false,
       "[Rifter, X]\nDamage Control II, x\nGyrostabilizer II", 2},
      {"a counted line counts its copies", "[Rifter, X]\nDamage Control II x2\nGyrostabilizer II",
       dc + "found 2 (Damage Control II x2)", "Rifter", false,
       "[Rifter, X]\nDamage Control II\nGyrostabilizer II", 1},
      {"never below three modules", "[Rifter, X]\nDamage Control II x2",
       dc + "found 2 (Damage Control II x2)", "Rifter", false, "", 0},
      // The count saturates, and so does the sum with the module beside it.
      {"a saturated count beside another module",
       "[Rifter, X]\nDamage Control II x99999999999999999999\nGyrostabilizer II",
       dc + "found 9223372036854775807 (Damage Control II x9223372036854775807)", "Rifter", false,
       "[Rifter, X]\nDamage Control II x2\nGyrostabilizer II", 9223372036854775805},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per row keeps one row's events out of the next, so the one-event count holds per
    // call.
    platform::ScopedCaptureLog log;
    // In the saturated row the count reads as INT64_MAX and adding the gyrostabilizer saturates
    // the total at INT64_MAX too. The cut is INT64_MAX − 2 = 9223372036854775805, below the
    // surplus INT64_MAX − 1, which leaves "x2".
    const RuleResult r =
        ApplyMaxGroupRemoval(Context::Background(), c.block, c.line, sde(), c.ship, c.protect);
    // An empty want means the block must come back exactly as given. That is so for a limit of
    // zero even though two copies are found.
    EXPECT_EQ(r.changed, !c.want.empty());
    EXPECT_EQ(r.block, c.want.empty() ? c.block : c.want);
    // One event is logged per call however many copies go; its "removed" field holds that copy
    // count as text.
    const auto events = log.sink().Find("fit_repair_max_group_removal");
    ASSERT_EQ(events.size(), c.removed > 0 ? 1u : 0u);
    if (c.removed > 0) {
      EXPECT_EQ(events[0].Find("removed")->String(), std::to_string(c.removed));
    }
  }
}

TEST_F(FitRepairTest, RemovalsTakeOnlyTheCopiesTheReportNames) {
  // One block with a counted line: each name in the Remove list takes one copy unless followed by
  // "xN". A line left with one copy drops its count, a line left with none goes, and a name absent
  // from the block changes nothing.
  const std::string block =
      "[Rifter, X]\nDamage Control II\nSmall Armor Repairer II\nMod Five x3\n\n"
      "1MN Afterburner II";
  struct Case {
    std::string line;
    std::string want;  // "" for no change
  };
  const Case cases[] = {
      {"low slots over: 5 used, 4 available. Remove: 'Mod Five'.",
       "[Rifter, X]\nDamage Control II\nSmall Armor Repairer II\nMod Five x2\n\n"
       "1MN Afterburner II"},
      {"low slots over: 6 used, 4 available. Remove: 'Mod Five' x2.",
       "[Rifter, X]\nDamage Control II\nSmall Armor Repairer II\nMod Five\n\n"
       "1MN Afterburner II"},
      {"low slots over: 7 used, 4 available. Remove: 'Mod Five' x3.",
       "[Rifter, X]\nDamage Control II\nSmall Armor Repairer II\n\n1MN Afterburner II"},
      {"low slots over: 7 used, 4 available. Remove: 'Small Armor Repairer II', 'Mod Five' x2.",
       "[Rifter, X]\nDamage Control II\nMod Five\n\n1MN Afterburner II"},
      {"low slots over: 5 used, 4 available. Remove: 'Mod Six'.", ""},
  };
  for (const Case& c : cases) {
    // The slot numbers in each report differ but only the Remove list decides what goes, as the
    // first two rows show with the same name.
    const RuleResult r = ApplySlotOverflowRemoval(Context::Background(), block, c.line);
    EXPECT_EQ(r.changed, !c.want.empty()) << c.line;
    EXPECT_EQ(r.block, c.want.empty() ? block : c.want) << c.line;
  }
  // A group of counted lines only keeps every count, so it still reads as the bay.
  EXPECT_EQ(ApplySlotOverflowRemoval(Context::Background(),
                                     "[Vexor, X]\nDamage Control II\n\nHobgoblin II x2\n"
                                     "Hammerhead II x5",
                                     "low slots over: 6 used, 5 available. Remove: 'Hobgoblin II'.")
                .block,
            "[Vexor, X]\nDamage Control II\n\nHobgoblin II x1\nHammerhead II x5");
}

// However large the count, the surplus goes in one step: a rule that took one copy at a
// time would run this test into its time-out.
TEST_F(FitRepairTest, AHugeCountIsCutInOneStep) {
  // The offensive subsystem is one line among five modules, so its count is the only one that can
  // change.
  const std::string offensive = "Tengu Offensive - Accelerated Ejection Bay";
  // tengu appends the given count to the offensive line; tengu("") is the same fit with one
  // uncounted copy.
  const auto tengu = [&](const std::string& count) {
    return "[Tengu, X]\nDamage Control II\n\nTengu Core - Electronic Efficiency Gate\n"
           "Tengu Defensive - Supplemental Screening\n" +
           offensive + count + "\nTengu Propulsion - Fuel Catalyst";
  };
  // limit writes a report whose found count equals the line's count, in the same "name xN" form
  // the validator names it by.
  const auto limit = [](const std::string& module, const std::string& found) {
    return "only 1 module(s) of '" + module + "' (or same group) can be fitted; found " + found +
           " (" + module + " x" + found + ")";
  };
  struct Case {
    std::string name;
    std::string block;
    std::string line;
    std::string want;
    std::string removed;
  };
  // First row: 2000000004 copies in all, so the cap of total minus two is 2000000002, above the
  // surplus 1999999999, and the whole surplus goes. Last row: 2000000000 copies alone give a cap
  // of 1999999998, below the surplus, so two copies remain.
  const std::vector<Case> cases = {
      {"a subsystem written two billion times", tengu(" x2000000000"),
       limit(offensive, "2000000000"), tengu(""), "1999999999"},
      {"a count past a 32-bit integer", tengu(" x99999999999"), limit(offensive, "99999999999"),
       tengu(""), "99999999998"},
      {"never below three modules", "[Rifter, X]\nDamage Control II x2000000000",
       limit("Damage Control II", "2000000000"), "[Rifter, X]\nDamage Control II x2", "1999999998"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedCaptureLog log;
    const RuleResult r =
        ApplyMaxGroupRemoval(Context::Background(), c.block, c.line, sde(), "Tengu", false);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.block, c.want);
    const auto events = log.sink().Find("fit_repair_max_group_removal");
    ASSERT_EQ(events.size(), 1u);
    // The removed count is compared as text because it passes the 32-bit range in the second row.
    EXPECT_EQ(events[0].Find("removed")->String(), c.removed);
  }
}

// Both counts written: the one before the charge is the line's, as the validator reads
// it, and the charge keeps its own text.
TEST_F(FitRepairTest, ALineWithBothCountsLosesOnlyTheCopiesNamed) {
  // The other lines of its group carry no count, so a line left with one copy drops its
  // " x1" unless it needs it.
  const auto rifter = [](const std::string& turrets) {
    // The turret line sits between two uncounted modules, so whether it keeps " x1" turns only on
    // its charge.
    return "[Rifter, X]\nDamage Control II\n" + turrets + "Small Tractor Beam I";
  };
  struct Case {
    std::string remove;
    std::string turrets;  // the line after the removal; "" when it went
  };
  const Case cases[] = {
      {"'200mm AutoCannon II'", "200mm AutoCannon II x3, EMP S x2\n"},
      // Without its " x1" the line would read as two turrets.
      {"'200mm AutoCannon II' x3", "200mm AutoCannon II x1, EMP S x2\n"},
      {"'200mm AutoCannon II' x4", ""},
  };
  for (const Case& c : cases) {
    // The report's used and available numbers do not set how many copies go. With "5 used, 3
    // available" and one name, one copy goes: the Remove list alone decides.
    const RuleResult r = ApplySlotOverflowRemoval(
        Context::Background(), rifter("200mm AutoCannon II x4, EMP S x2\n"),
        "hi slots over: 5 used, 3 available. Remove: " + c.remove + ".");
    EXPECT_TRUE(r.changed) << c.remove;
    EXPECT_EQ(r.block, rifter(c.turrets)) << c.remove;
  }
  // A line whose charge carries no count loses its " x1".
  EXPECT_EQ(
      ApplySlotOverflowRemoval(Context::Background(), rifter("200mm AutoCannon II x2, EMP S\n"),
                               "hi slots over: 4 used, 3 available. Remove: "
                               "'200mm AutoCannon II'.")
          .block,
      rifter("200mm AutoCannon II, EMP S\n"));
}

// The arguments after the block are the resource, deps, the hull, whether the fit came with
// amplifiers, and the overage. Zero overage is passed throughout.
TEST_F(FitRepairTest, LastResortCountsModulesNotLines) {
  // Two lines but three modules: a copy of the module fitted twice goes.
  EXPECT_EQ(RemoveLowestImpactNonWeapon("[Rifter, T]\nMod Five\nMod Six x2", kCPUAttribute, &deps_,
                                        "Rifter", false, 0)
                .block,
            "[Rifter, T]\nMod Five\nMod Six");
  // With two modules in two lines nothing may go, matching the three-module floor of the group
  // rule.
  EXPECT_FALSE(RemoveLowestImpactNonWeapon("[Rifter, T]\nMod Five\nMod Six", kCPUAttribute, &deps_,
                                           "Rifter", false, 0)
                   .changed);
  // Two amplifiers on one line: one may go on a drone hull that came with them.
  EXPECT_EQ(RemoveLowestImpactNonWeapon("[Vexor, T]\nDrone Damage Amplifier II x2\nMod Five",
                                        kCPUAttribute, &deps_, "Vexor", true, 0)
                .block,
            "[Vexor, T]\nDrone Damage Amplifier II\nMod Five");
}

// CanLoadCharge needs a charge from the module's charge group and of its size. The T2 blaster
// loads "Null S" while the T1 does not, which is why a downgrade can lose its charge.
TEST_F(FitRepairTest, ChargesAreLoadedByGroupAndSize) {
  struct Case {
    const char* module;
    const char* charge;
    bool loads;
  };
  const Case cases[] = {
      {"Light Neutron Blaster I", "Antimatter Charge S", true},
      {"Light Neutron Blaster II", "Antimatter Charge S", true},
      {"Light Neutron Blaster II", "Null S", true},
      {"Light Neutron Blaster I", "Null S", false},                // not its charge group
      {"Light Neutron Blaster I", "Antimatter Charge M", false},   // another size
      {"Light Neutron Blaster I", "Antimatter Charge XL", false},  // unknown charge
      {"Damage Control II", "EMP S", false},                       // loads nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanLoadCharge(sde(), c.module, c.charge), c.loads) << c.module << ", " << c.charge;
  }
  // Without an SDE no charge loads.
  EXPECT_FALSE(CanLoadCharge(nullptr, "Light Neutron Blaster I", "Antimatter Charge S"));
}

// The weapon rule needs no consumer list; a bare "PG over" line is enough. The count keeps its
// side of the charge, and a charge the T1 cannot load goes. When the count stood after that
// charge, it moves onto the module.
TEST_F(FitRepairTest, ADowngradeKeepsTheCountAndTheChargeItCanLoad) {
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"Light Neutron Blaster II x3, Antimatter Charge S",
       "Light Neutron Blaster I x3, Antimatter Charge S"},
      {"Light Neutron Blaster II, Antimatter Charge S x2",
       "Light Neutron Blaster I, Antimatter Charge S x2"},
      {"Light Neutron Blaster II, Null S x2", "Light Neutron Blaster I x2"},
      {"Light Neutron Blaster II x3, Antimatter Charge S x2",
       "Light Neutron Blaster I x3, Antimatter Charge S x2"},
      {"  Light Neutron Blaster II, Antimatter Charge M", "  Light Neutron Blaster I"},
  };
  for (const Case& c : cases) {
    const std::string block = "[Rifter, X]\n" + c.line + "\nDamage Control II";
    // Each row is its own block, so the weapon line is the only candidate for the rule.
    const RuleResult r = ApplyWeaponInFamilyDowngrade(
        Context::Background(), block, "PG over by 1.0 MW", &deps_, kPowerGridAttribute);
    EXPECT_TRUE(r.changed) << c.line;
    EXPECT_EQ(r.block, "[Rifter, X]\n" + c.want + "\nDamage Control II") << c.line;
  }
  // A top consumer named with "x2" is a counted line; the downgrade swaps the name and keeps the
  // count.
  const RuleResult sheriff = ApplyTopConsumerDowngrade(
      Context::Background(), "[Drake, X]\nLarge Shield Extender II x2\nDamage Control II",
      "PG over by 1.0 MW (1038.5/1037.5 MW). Top consumers: 'Large Shield Extender II' x2 "
      "(320.0 MW). Remove or downgrade one of these.",
      &deps_, kPowerGridAttribute);
  EXPECT_EQ(sheriff.block, "[Drake, X]\nLarge 'Sheriff' Shield Extender x2\nDamage Control II");
}

// The corrected name keeps the "x3" written before the charge, while the charge text is not
// carried over, as with the Drake substitution above.
TEST_F(FitRepairTest, ASubstitutionKeepsACountBeforeTheCharge) {
  const RuleResult r =
      Substitute("[Rifter, X]\n200mm AutoCanon II x3, EMP S", {"200mm AutoCanon II"}, sde());
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.block, "[Rifter, X]\n200mm AutoCannon II x3");
}

// The downgrade takes the earlier line and replaces everything after its indent, so ", with a
// note" goes with the old name; the later copy stays as written.
TEST_F(FitRepairTest, DowngradesATopConsumer) {
  const std::string block =
      "[Rifter, X]\nDamage Control II\n  Warp Scrambler "
      "II, with a note\nWarp Scrambler II";
  const std::string cpu =
      "CPU over by 3.5 tf (166.0/162.5 tf). Top consumers: 'Warp Scrambler II' "
      "(36.0 tf), "
      "'Damage Control II' (30.0 tf). Remove or downgrade one of these.";
  platform::ScopedCaptureLog log;
  RuleResult r =
      ApplyTopConsumerDowngrade(Context::Background(), block, cpu, &deps_, kCPUAttribute);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.block,
            "[Rifter, X]\nDamage Control II\n  Initiated Compact Warp "
            "Scrambler\nWarp Scrambler II");
  const auto events = log.sink().Find("fit_repair_top_consumer_downgrade");
  ASSERT_EQ(events.size(), 1u);
  // The event records the old name, the new name and the resource checked, each as text.
  EXPECT_EQ(events[0].Find("from")->String(), "Warp Scrambler II");
  EXPECT_EQ(events[0].Find("to")->String(), "Initiated Compact Warp Scrambler");
  EXPECT_EQ(events[0].Find("resource")->String(), "50");

  // Non-weapons go first, whatever the list's order.
  const std::string drake =
      "[Drake, X]\nHeavy Missile Launcher II, Scourge "
      "Heavy Missile\nLarge Shield Extender II";
  const std::string pg =
      "PG over by 1.0 MW (1038.5/1037.5 MW). Top consumers: "
      "'Heavy Missile Launcher II' (94.5 "
      "MW), 'Large Shield Extender II' (160.0 MW). Remove "
      "or downgrade one of these.";
  // The shield extender is downgraded though the launcher is listed first. The launcher line,
  // untouched, keeps its charge.
  r = ApplyTopConsumerDowngrade(Context::Background(), drake, pg, &deps_, kPowerGridAttribute);
  EXPECT_EQ(r.block,
            "[Drake, X]\nHeavy Missile Launcher II, Scourge Heavy "
            "Missile\nLarge 'Sheriff' Shield "
            "Extender");

  // The weapon is tried when no non-weapon has a cheaper variant.
  const std::string sheriff_first =
      "[Drake, X]\nLarge 'Sheriff' Shield Extender\nHeavy Missile Launcher II, "
      "Scourge Heavy "
      "Missile";
  const std::string pg2 =
      "PG over by 1.0 MW (1038.5/1037.5 MW). Top "
      "consumers: 'Large 'Sheriff' Shield Extender' "
      "(135.0 MW), 'Heavy Missile Launcher II' (94.5 MW). "
      "Remove or downgrade one of these.";
  // The 'Sheriff' has nothing cheaper, so the launcher becomes the T1 and its charge text is
  // dropped.
  r = ApplyTopConsumerDowngrade(Context::Background(), sheriff_first, pg2, &deps_,
                                kPowerGridAttribute);
  EXPECT_EQ(r.block, "[Drake, X]\nLarge 'Sheriff' Shield Extender\nHeavy Missile Launcher I");

  const std::string only_sheriff =
      "PG over by 1.0 MW (1038.5/1037.5 MW). Top consumers: 'Large 'Sheriff' "
      "Shield Extender' "
      "(135.0 MW). Remove or downgrade one of these.";
  // Only names in the consumer list are tried: with just the 'Sheriff' listed, the launcher in the
  // block never is.
  EXPECT_FALSE(ApplyTopConsumerDowngrade(Context::Background(), sheriff_first, only_sheriff, &deps_,
                                         kPowerGridAttribute)
                   .changed);
  EXPECT_FALSE(
      ApplyTopConsumerDowngrade(Context::Background(), block, cpu, nullptr, kCPUAttribute).changed);
}

// Two identical launcher lines, the first tab-indented after a blank line. Only that first one is
// downgraded per call, and the consumer list names no weapon at all.
TEST_F(FitRepairTest, DowngradesAWeaponInItsFamily) {
  const std::string drake =
      "[Drake, X]\nLarge 'Sheriff' Shield Extender\n\n\tHeavy Missile Launcher "
      "II, Scourge Heavy "
      "Missile\nHeavy Missile Launcher II, Scourge Heavy Missile";
  const std::string pg =
      "PG over by 1.0 MW (1038.5/1037.5 MW). Top consumers: "
      "'Large 'Sheriff' Shield Extender' "
      "(135.0 MW). Remove or downgrade one of these.";
  platform::ScopedCaptureLog log;
  const RuleResult r =
      ApplyWeaponInFamilyDowngrade(Context::Background(), drake, pg, &deps_, kPowerGridAttribute);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.block,
            "[Drake, X]\nLarge 'Sheriff' Shield Extender\n\n\tHeavy "
            "Missile Launcher I\nHeavy "
            "Missile Launcher II, Scourge Heavy Missile");
  const auto events = log.sink().Find("fit_repair_weapon_in_family_downgrade");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Find("resource")->String(), "30");

  // Projectile turrets have no variant of their own size here; non-weapons
  // never count.
  EXPECT_FALSE(ApplyWeaponInFamilyDowngrade(Context::Background(),
                                            "[Rifter, X]\n200mm AutoCannon II\nWarp Scrambler II",
                                            "CPU over by 1.0 tf", &deps_, kCPUAttribute)
                   .changed);
  // Without deps there is no SDE to price variants, so nothing changes.
  EXPECT_FALSE(
      ApplyWeaponInFamilyDowngrade(Context::Background(), drake, pg, nullptr, kPowerGridAttribute)
          .changed);
}

// The overage steers the pick: 12.5 takes "Mod Twenty", while 40 and 0 both take "Mod Thirty".
// With a duplicated module present, overages of 4 and 40 take one "Mod Six" copy, but 12.5 still
// takes "Mod Twenty".
TEST_F(FitRepairTest, LastResortRemovalOrder) {
  const std::string three = "[Rifter, T]\nMod Five\nMod Twenty\nMod Thirty";
  const std::string with_dup = "[Rifter, T]\nMod Five\nMod Twenty\nMod Thirty\nMod Six\nMod Six";
  struct Case {
    std::string block;
    double overage;
    std::string removed;  // the module removed; "" for no change
    std::string want;
  };
  // The last two rows change nothing: a block with an unknown module keeps both known ones, and a
  // block of launchers offers no non-weapon.
  const std::vector<Case> cases = {
      {three, 12.5, "Mod Twenty", "[Rifter, T]\nMod Five\nMod Thirty"},
      {three, 40, "Mod Thirty", "[Rifter, T]\nMod Five\nMod Twenty"},
      {three, 0, "Mod Thirty", "[Rifter, T]\nMod Five\nMod Twenty"},
      {with_dup, 4, "Mod Six", "[Rifter, T]\nMod Five\nMod Twenty\nMod Thirty\nMod Six"},
      {with_dup, 40, "Mod Six", "[Rifter, T]\nMod Five\nMod Twenty\nMod Thirty\nMod Six"},
      {with_dup, 12.5, "Mod Twenty", "[Rifter, T]\nMod Five\nMod Thirty\nMod Six\nMod Six"},
      {"[Rifter, T]\nMod Five\nUnknown Thing\nMod Six", 1, "", ""},
      {"[Drake, T]\nHeavy Missile Launcher II\nHeavy Missile Launcher "
       "II\nHeavy Missile Launcher II",
       1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block + " / " + std::to_string(c.overage));
    platform::ScopedCaptureLog log;
    // The hull is "Rifter" for every row, even the Drake one, and protection is off, so no
    // amplifier rule takes part.
    const RuleResult r =
        RemoveLowestImpactNonWeapon(c.block, kCPUAttribute, &deps_, "Rifter", false, c.overage);
    EXPECT_EQ(r.changed, !c.removed.empty());
    EXPECT_EQ(r.block, c.removed.empty() ? c.block : c.want);
    const auto events = log.sink().Find("fit_repair_last_resort_remove");
    ASSERT_EQ(events.size(), c.removed.empty() ? 0u : 1u);
    if (!c.removed.empty()) {
      EXPECT_EQ(events[0].Find("module")->String(), c.removed);
      EXPECT_EQ(events[0].Find("resource")->String(), "50");
    }
  }
  // The earlier of two duplicate lines goes: only line order tells them apart
  // here.
  const RuleResult dup = RemoveLowestImpactNonWeapon(
      "[Rifter, T]\nMod Six, a\nMod Five\nMod Six, b", kCPUAttribute, &deps_, "Rifter", false, 0);
  EXPECT_EQ(dup.block, "[Rifter, T]\nMod Five\nMod Six, b");
  // A module that needs none of the resource is no candidate.
  const RuleResult pg = RemoveLowestImpactNonWeapon(
      "[Drake, T]\nPower Diagnostic System II\nDamage Control II\nDamage "
      "Control I",
      kPowerGridAttribute, &deps_, "Drake", false, 0);
  // Power Diagnostic System II is skipped for the power grid; of the two damage controls, the T2
  // goes.
  EXPECT_EQ(pg.block, "[Drake, T]\nPower Diagnostic System II\nDamage Control I");
}

// Protection holds only on a drone-bonused hull, and only when the flag says the fit came with
// amplifiers. It keeps one amplifier, not every one, so with two lines the earlier one can still
// go.
TEST_F(FitRepairTest, LastResortKeepsAProtectedAmplifier) {
  const std::string one = "[Vexor, T]\nDrone Damage Amplifier II\nMod Five\nMod Six";
  const std::string two =
      "[Vexor, T]\nDrone Damage Amplifier II\nMod "
      "Five\nDrone Damage Amplifier II";
  // Protected, the amplifier stays and "Mod Six" goes instead.
  EXPECT_EQ(RemoveLowestImpactNonWeapon(one, kCPUAttribute, &deps_, "Vexor", true, 0).block,
            "[Vexor, T]\nDrone Damage Amplifier II\nMod Five");
  EXPECT_EQ(RemoveLowestImpactNonWeapon(one, kCPUAttribute, &deps_, "Vexor", false, 0).block,
            "[Vexor, T]\nMod Five\nMod Six");
  EXPECT_EQ(RemoveLowestImpactNonWeapon(one, kCPUAttribute, &deps_, "Rifter", true, 0).block,
            "[Vexor, T]\nMod Five\nMod Six");
  EXPECT_EQ(RemoveLowestImpactNonWeapon(two, kCPUAttribute, &deps_, "Vexor", true, 0).block,
            "[Vexor, T]\nMod Five\nDrone Damage Amplifier II");
  // Without deps there is no removal.
  EXPECT_FALSE(RemoveLowestImpactNonWeapon(one, kCPUAttribute, nullptr, "Vexor", true, 0).changed);
}

// ---- The whole repair ----

const std::string kOverCPURifter =
    "[Rifter, Solo AC]\nDamage Control II\nSmall Armor Repairer "
    "II\nGyrostabilizer II\n"
    "200mm Steel Plates II\n\n1MN Afterburner II\nWarp Scrambler II\nStasis "
    "Webifier II\n\n"
    "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n200mm AutoCannon "
    "II, EMP S";

// Low slots, mids, highs, rigs and drones of the over-power-grid Drake: four
// shield extenders where two hardeners stood.
std::string Drake(const std::string& extra_low, const std::string& drones) {
  // Drake lays out the racks in order, separated by blank lines: four lows plus extra_low, the
  // afterburner, four extenders and a hardener, six charged launchers, three rigs, then two blank
  // lines and the drones.
  return "[Drake, Shield]\nBallistic Control System II\nBallistic Control "
         "System II\n"
         "Damage Control II\nPower Diagnostic System II\n" +
         extra_low +
         "\n10MN Afterburner II\nLarge Shield Extender II\nLarge Shield "
         "Extender II\n"
         "Large Shield Extender II\nLarge Shield Extender II\nEM Shield "
         "Hardener II\n\n" +
         [] {
           std::string h;
           // The same charged launcher line six times over, one per high.
           for (int i = 0; i < 6; ++i) h += "Heavy Missile Launcher II, Scourge Heavy Missile\n";
           return h;
         }() +
         "\nMedium Core Defense Field Extender I\nMedium Core Defense Field "
         "Extender I\n"
         "Medium Core Defense Field Extender I\n\n\n" +
         drones;
}

// Three of the four extenders end as 'Sheriff' after one was removed, all six launchers are T1
// without charges, and the two blank lines before the drones have become one.
const std::string kRepairedDrake =
    "[Drake, Shield]\nBallistic Control System II\nBallistic Control System "
    "II\n"
    "Damage Control II\nPower Diagnostic System II\n\n10MN Afterburner II\n"
    "Large 'Sheriff' Shield Extender\nLarge 'Sheriff' Shield Extender\n"
    "Large 'Sheriff' Shield Extender\nEM Shield Hardener II\n\n"
    "Heavy Missile Launcher I\nHeavy Missile Launcher I\nHeavy Missile "
    "Launcher I\n"
    "Heavy Missile Launcher I\nHeavy Missile Launcher I\nHeavy Missile "
    "Launcher I\n\n"
    "Medium Core Defense Field Extender I\nMedium Core Defense Field Extender "
    "I\n"
    "Medium Core Defense Field Extender I\n\nHobgoblin II x5";

TEST_F(FitRepairTest, CuresCPUByDowngrades) {
  platform::ScopedCaptureLog log;
  // The CPU cure takes two top-consumer downgrades, the warp scrambler first and then the damage
  // control. The result must also pass the real validator.
  const RepairedFit r = Repair(kOverCPURifter);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block,
            "[Rifter, Solo AC]\nCivilian Damage Control\nSmall Armor "
            "Repairer II\nGyrostabilizer II\n"
            "200mm Steel Plates II\n\n1MN Afterburner II\nInitiated "
            "Compact Warp Scrambler\n"
            "Stasis Webifier II\n\n200mm AutoCannon II, EMP S\n200mm "
            "AutoCannon II, EMP S\n"
            "200mm AutoCannon II, EMP S");
  const auto events = log.sink().Find("fit_repair_top_consumer_downgrade");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Find("from")->String(), "Warp Scrambler II");
  EXPECT_EQ(events[1].Find("from")->String(), "Damage Control II");
  EXPECT_TRUE(ValidateBlock(Context::Background(), &deps_, r.block, false).valid);
}

// What overflows a rack after a name was swapped in is taken from the swapped-in copies,
// counted as copies however they are written, and the fit's own modules stay.
TEST_F(FitRepairTest, AnOverflowAfterASwapTakesTheSwappedCopies) {
  // rifter puts the given lines before these three mids, so the webifiers under test share the mid
  // rack with the fit's own webifier.
  const std::string mids =
      "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
      "Fleeting Compact Stasis Webifier";
  const auto rifter = [&](const std::string& lows) {
    return "[Rifter, X]\nDamage Control II\n" + lows + mids;
  };
  const std::string web = "Stasis Webifier II";
  struct Case {
    const char* name;
    std::string block;
    std::vector<std::string> substituted;
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"two lines of one name", rifter(web + "\n" + web + "\n"), {web, web},
       "mid slots over: 5 used, 3 available. Remove: 'Stasis Webifier II' x2.", rifter("")},
      {"one line of two copies", rifter(web + " x2\n"), {web},
       "mid slots over: 5 used, 3 available. Remove: 'Stasis Webifier II' x2.", rifter("")},
      {"one copy over", rifter(web + " x2\n"), {web},
       "mid slots over: 4 used, 3 available. Remove: 'Fleeting Compact Stasis Webifier'.",
       rifter(web + "\n")},
  };
  for (const Case& c : cases) {
    // The rack is passed as "mid" together with the substituted names; one entry covers a line
    // written "x2". In the third row the swapped-in copy goes although the report names the fit's
    // own webifier.
    const RuleResult r = ApplySubstitutedOverflowRemoval(Context::Background(), c.block, c.line,
                                                         "mid", c.substituted, sde());
    EXPECT_TRUE(r.changed) << c.name;
    EXPECT_EQ(r.block, c.want) << c.name;
  }
}

TEST_F(FitRepairTest, CutsSlotOverflowThenTheGroupSurplus) {
  // A tractor beam beside three autocannons and two damage controls: the repair drops the tractor
  // beam and the second damage control, the latter logged as a group removal.
  const std::string rifter =
      "[Rifter, Tackle]\nDamage Control II\nDamage Control II\nSmall Armor "
      "Repairer II\n"
      "Gyrostabilizer II\n\n1MN Y-S8 Compact Afterburner\nInitiated Compact "
      "Warp Scrambler\n"
      "Fleeting Compact Stasis Webifier\n\n200mm AutoCannon II, EMP S\n200mm "
      "AutoCannon II, EMP "
      "S\n200mm AutoCannon II, EMP S\nSmall Tractor Beam I";
  platform::ScopedCaptureLog log;
  const RepairedFit r = Repair(rifter);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block,
            "[Rifter, Tackle]\nDamage Control II\nSmall Armor Repairer "
            "II\nGyrostabilizer II\n\n"
            "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
            "Fleeting Compact Stasis Webifier\n\n200mm AutoCannon II, EMP "
            "S\n200mm AutoCannon II, "
            "EMP S\n200mm AutoCannon II, EMP S");
  EXPECT_TRUE(log.sink().Has("fit_repair_max_group_removal"));
}

TEST_F(FitRepairTest, CutsCountedLinesToWhatTheHullTakes) {
  // Five lows on four slots and two damage controls: each counted line keeps what fits.
  const RepairedFit r = Repair(
      "[Rifter, Counted]\nDamage Control II x2\nSmall Armor Repairer II\nMod Five x2\n\n"
      "1MN Y-S8 Compact Afterburner");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block,
            "[Rifter, Counted]\nDamage Control II\nSmall Armor Repairer II\nMod Five\n\n"
            "1MN Y-S8 Compact Afterburner");
  EXPECT_TRUE(ValidateBlock(Context::Background(), &deps_, r.block, false).valid);
}

TEST_F(FitRepairTest, CuresPowerGridInElevenEdits) {
  platform::ScopedCaptureLog log;
  const RepairedFit r = Repair(Drake("", "Hobgoblin II x5"));
  // Dump prints the captured events when the repair fails, showing how far it got.
  ASSERT_TRUE(r.ok) << log.sink().Dump();
  EXPECT_EQ(r.block, kRepairedDrake);
  // Eleven edits in all: four top-consumer downgrades, six launcher downgrades and one last-resort
  // removal of a 'Sheriff' extender.
  EXPECT_EQ(log.sink().Find("fit_repair_top_consumer_downgrade").size(), 4u);
  EXPECT_EQ(log.sink().Find("fit_repair_weapon_in_family_downgrade").size(), 6u);
  const auto removed = log.sink().Find("fit_repair_last_resort_remove");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].Find("module")->String(), "Large 'Sheriff' Shield Extender");
  EXPECT_EQ(removed[0].Find("resource")->String(), "30");
}

TEST_F(FitRepairTest, TheTwelfthEditIsTheLast) {
  // A drone name to mend first makes twelve edits: accepted after one more
  // validation.
  const RepairedFit twelve = Repair(Drake("", "Hobgoblinn II x5"));
  ASSERT_TRUE(twelve.ok);
  EXPECT_EQ(twelve.block, kRepairedDrake);

  // A fifth low slot to cut as well would need a thirteenth.
  platform::ScopedCaptureLog log;
  // The misspelt drone and the fifth low take two edits, so ten downgrades reach twelve and the
  // last-resort removal the fit still needs never runs. The repair fails with an empty block.
  const RepairedFit thirteen = Repair(Drake("Small Armor Repairer II\n", "Hobgoblinn II x5"));
  EXPECT_FALSE(thirteen.ok);
  EXPECT_EQ(thirteen.block, "");
  EXPECT_EQ(log.sink().Find("fit_repair_top_consumer_downgrade").size() +
                log.sink().Find("fit_repair_weapon_in_family_downgrade").size(),
            10u);
  EXPECT_TRUE(log.sink().Find("fit_repair_last_resort_remove").empty());
}

TEST_F(FitRepairTest, ADroneHullKeepsItsAmplifier) {
  // Slot removal has no protection; the acceptance test catches it.
  const std::string with_dda =
      "[Worm, Drones]\nDamage Control II\nSmall Armor "
      "Repairer II\nDrone Damage Amplifier II\n\n"
      "1MN Afterburner II\n\n\nHobgoblin II x2";
  // The amplifier fit fails outright. With a gyrostabilizer in that slot the repair drops the
  // gyrostabilizer, and the two blank lines before the drones become one.
  EXPECT_FALSE(Repair(with_dda).ok);
  const std::string without =
      "[Worm, Drones]\nDamage Control II\nSmall Armor "
      "Repairer II\nGyrostabilizer II\n\n"
      "1MN Afterburner II\n\n\nHobgoblin II x2";
  const RepairedFit r = Repair(without);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block,
            "[Worm, Drones]\nDamage Control II\nSmall Armor Repairer "
            "II\n\n1MN Afterburner II\n\n"
            "Hobgoblin II x2");
}

TEST_F(FitRepairTest, FailsWhereNoRuleApplies) {
  struct Case {
    std::string name;
    std::string block;
    bool alpha;
  };
  // Seven launchers on the Drake overflow only the hardpoints, and no rule removes a weapon.
  std::string seven_launchers = "[Drake, Missiles]\nDamage Control II\n\n10MN Afterburner II\n\n";
  for (int i = 0; i < 7; ++i)
    seven_launchers += "Heavy Missile Launcher II, Scourge Heavy Missile\n";
  const std::vector<Case> cases = {
      {"launcher hardpoints only", seven_launchers, false},
      {"alpha-clone restriction only",
       "[Rifter, A]\nDamage Control II\nGyrostabilizer II\n\n1MN Afterburner "
       "II",
       true},
      {"an old name without a suggestion",
       "[Cruor, Neut]\nEnergized Adaptive Nano Membrane II\nDamage Control "
       "II\n\n"
       "1MN Afterburner II",
       false},
      // A stray phrase written as an item is an unknown module, and no item is swapped in
      // for it.
      {"prose that would suggest an ore",
       "[Rifter, A]\nDamage Control II\nCap Stable II\nGyrostabilizer II\n\n1MN "
       "Afterburner II",
       false},
      {"an unknown hull", "[Rifterr, A]\nDamage Control II\nGyrostabilizer II", false},
      {"no ship", "[, A]\nDamage Control II\nGyrostabilizer II", false},
      {"no header", "Damage Control II\nGyrostabilizer II", false},
  };
  for (const Case& c : cases) {
    const RepairedFit r = Repair(c.block, c.alpha);
    EXPECT_FALSE(r.ok) << c.name << "\n" << r.block;
    // A failed repair returns an empty block, never a partly edited one.
    EXPECT_EQ(r.block, "") << c.name;
  }
  // Null deps fail the repair before any rule runs.
  EXPECT_FALSE(DeterministicFitRepair(Context::Background(), nullptr, kOverCPURifter, false).ok);
}

TEST_F(FitRepairTest, ARepairWhoseContextEndsStops) {
  // The Drake needs eleven edits when its request lives.
  ASSERT_TRUE(Repair(Drake("", "Hobgoblin II x5")).ok);

  auto [ended, cancel] = platform::WithCancel(Context::Background());
  cancel();
  // An already-ended context fails the same Drake that succeeds above.
  EXPECT_FALSE(DeterministicFitRepair(ended, &deps_, Drake("", "Hobgoblin II x5"), false).ok);

  // A client that leaves at the first edit.
  const std::vector<std::string> edits = {
      "fit_repair_top_consumer_downgrade", "fit_repair_weapon_in_family_downgrade",
      "fit_repair_last_resort_remove", "fit_repair_max_group_removal"};
  auto [ctx, end] = platform::WithCancel(Context::Background());
  std::size_t made = 0;
  {
    // on_edit gets the cancel function and the four edit events. The expected total of one shows
    // the repair stops once its context ends after the first edit, and returns no block.
    veskar::testing::CancelOnLog on_edit(end, edits);
    const RepairedFit r = DeterministicFitRepair(ctx, &deps_, Drake("", "Hobgoblin II x5"), false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.block, "");
    // made sums all four event kinds, so whichever rule edits first counts.
    for (const std::string& e : edits) made += on_edit.Count(e);
  }
  EXPECT_EQ(made, 1u);
}

TEST_F(FitRepairTest, AValidBlockComesBackWithoutItsProse) {
  for (const char* prose : {"This fit tanks well.", "Orbit at 500m"}) {
    // The helper's default applies for the fence flag here.
    const RepairedFit r = Repair("[Rifter, A]\nDamage Control II\n" + std::string(prose) +
                                 "\nGyrostabilizer II\n\n1MN Afterburner II");
    ASSERT_TRUE(r.ok) << prose;
    // A valid block still loses its prose lines, and its modules come back in their places.
    EXPECT_EQ(r.block, "[Rifter, A]\nDamage Control II\nGyrostabilizer II\n\n1MN Afterburner II");
  }
}

// The rules edit only module lines: a sentence and a comment the model wrote stay where
// they stood outside a fence, as written; in a fence the sentence goes with the prose. A
// line the reading could not place stays as written either way, and no rule counts it,
// swaps an item in for it or removes it.
TEST_F(FitRepairTest, WhatIsNoModuleIsGivenBackAsWritten) {
  // The block mixes a comment line, "Cap Stable", a sentence and a bold name with two counted
  // lines that need cutting; only those counts change.
  const std::string block =
      "[Rifter, Counted]\n// armor tank\nCap Stable\nDamage Control II x2\n"
      "This fit tanks well.\nSmall Armor Repairer II\nMod Five x2\n\n"
      "**Obsidian Ward Lattice**\n1MN Y-S8 Compact Afterburner";
  struct Case {
    bool in_fence;
    std::string want;
  };
  const Case cases[] = {
      {false,
       "[Rifter, Counted]\n// armor tank\nCap Stable\nDamage Control II\n"
       "This fit tanks well.\nSmall Armor Repairer II\nMod Five\n\n"
       "**Obsidian Ward Lattice**\n1MN Y-S8 Compact Afterburner"},
      {true,
       "[Rifter, Counted]\n// armor tank\nCap Stable\nDamage Control II\n"
       "Small Armor Repairer II\nMod Five\n\n**Obsidian Ward Lattice**\n"
       "1MN Y-S8 Compact Afterburner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_fence ? "in a fence" : "outside a fence");
    const RepairedFit r =
        DeterministicFitRepair(Context::Background(), &deps_, block, false, c.in_fence);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.block, c.want);
  }
}

}  // namespace
}  // namespace veskar::guards
