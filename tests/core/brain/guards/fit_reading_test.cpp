/*
 * Tests the fit-reading guards against answers written the way chat models write them. The strict,
 * generous and fit-block readers each cut fit blocks out of the same texts, with and without
 * static data. Static data is an SDE opened over a small test shelf, while a null pointer or a
 * closed SDE stands for having none. Further tables cover header parsing, module-name
 * normalization, prose detection and stripping inside a block, scans of a message history for the
 * current turn's tool results, the sources split and citation list, and community fit links. Each
 * table case carries its name into the failure message, so a failing row identifies itself.
 */
#include "core/brain/guards/fit_reading.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/brain/guards/fit_reading_internal.h"
#include "core/brain/guards/tables.h"
#include "core/sde/sde.h"
#include "platform/log.h"
#include "tests/support/fit_shelf.h"
#include "tests/support/sde_fixture.h"

namespace veskar::guards {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Two fenced fits under "### " headings, the shape models answer "give me two options" in.
constexpr std::string_view kTwoOptions =
    "Two options:\n"
    "\n"
    "### Option 1\n"
    "```\n"
    "[Rifter, Kite]\n"
    "Damage Control II\n"
    "200mm AutoCannon II, EMP S\n"
    "```\n"
    "\n"
    "### Option 2\n"
    "```\n"
    "[Rifter, Brawl]\n"
    "Damage Control II\n"
    "Small Armor Repairer II\n"
    "```\n"
    "\n"
    "Fly the first one at range.";

// One table drives all four readers, so a change to one cutting rule shows up as a difference
// between the columns. The strict reader runs past fences, single blank lines and prose. The
// generous and fit readers stop at a fence close, at a single blank line before prose, and at
// another header line. All of them stop at two blank lines, at a "##" or "---" line and at an HTML
// comment line.
TEST(FitBlocksTest, EachReaderCutsTheAnswerItsOwnWay) {
  // strict, generous and fits are the expected outputs of ExtractAllEFTBlocks,
  // ExtractGenerousEFTBlocks and ExtractFitBlocks; an empty vector means no line was taken as a
  // header.
  struct Case {
    const char* name;
    std::string_view text;
    Strings strict;
    Strings generous;
    Strings fits;
  };
  // Lines split on "\n" only, so in the crlf case every kept line keeps its "\r". A header must be
  // a whole line: a markdown link, trailing text, two headers on one line, unbalanced brackets or
  // brackets two deep all make it prose.
  const Case cases[] = {
      {"no header", "Fit a Rifter with autocannons.", {}, {}, {}},
      {"two fenced fits",
       kTwoOptions,
       // One strict block swallows both fits and the prose after them.
       {"[Rifter, Kite]\nDamage Control II\n200mm AutoCannon II, EMP S\n```\n\n### Option 2\n```\n"
        "[Rifter, Brawl]\nDamage Control II\nSmall Armor Repairer II\n```\n\nFly the first one "
        "at range."},
       {"[Rifter, Kite]\nDamage Control II\n200mm AutoCannon II, EMP S",
        "[Rifter, Brawl]\nDamage Control II\nSmall Armor Repairer II"},
       {"[Rifter, Kite]\nDamage Control II\n200mm AutoCannon II, EMP S",
        "[Rifter, Brawl]\nDamage Control II\nSmall Armor Repairer II"}},
      // In a fence, where a sentence does not end the fit.
      {"stop lines",
       "```\n[Vexor, PvE]\nDrone Damage Amplifier II\n\n## Notes\nmore\n---\n```",
       {"[Vexor, PvE]\nDrone Damage Amplifier II"},
       {"[Vexor, PvE]\nDrone Damage Amplifier II"},
       {"[Vexor, PvE]\nDrone Damage Amplifier II"}},
      {"two blank lines end both",
       "[Vexor, PvE]\nDrone Damage Amplifier II\n\n\nHobgoblin II x5",
       {"[Vexor, PvE]\nDrone Damage Amplifier II"},
       {"[Vexor, PvE]\nDrone Damage Amplifier II"},
       {"[Vexor, PvE]\nDrone Damage Amplifier II"}},
      {"bold line stops a strict block only",
       "```\n[Gila, C3]\nDrone Damage Amplifier II\n**Why:** drones\nSources: wiki\n```",
       {"[Gila, C3]\nDrone Damage Amplifier II"},
       {"[Gila, C3]\nDrone Damage Amplifier II"},
       {"[Gila, C3]\nDrone Damage Amplifier II"}},
      {"crlf ends",
       "[Rifter, X]\r\nDamage Control II\r\nGyrostabilizer II\r\n\r\nFly it.\r\n",
       {"[Rifter, X]\r\nDamage Control II\r\nGyrostabilizer II\r\n\r\nFly it.\r"},
       {"[Rifter, X]\r\nDamage Control II\r\nGyrostabilizer II\r"},
       {"[Rifter, X]\r\nDamage Control II\r\nGyrostabilizer II\r"}},
      // Pictographs beside the header are the answer's: the fit starts at its "[".
      {"pictographs beside a header",
       "\u26a1 [Rifter, X] \U0001f525\nDamage Control II\nGyrostabilizer II\n\nFly it.",
       {"[Rifter, X] \U0001f525\nDamage Control II\nGyrostabilizer II\n\nFly it."},
       {"[Rifter, X] \U0001f525\nDamage Control II\nGyrostabilizer II"},
       {"[Rifter, X] \U0001f525\nDamage Control II\nGyrostabilizer II"}},
      {"a fit name in brackets",
       "```\n[Rifter, [Solo] Brawler]\nDamage Control II\nGyrostabilizer II\n```\n\nFly it.",
       {"[Rifter, [Solo] Brawler]\nDamage Control II\nGyrostabilizer II\n```\n\nFly it."},
       {"[Rifter, [Solo] Brawler]\nDamage Control II\nGyrostabilizer II"},
       {"[Rifter, [Solo] Brawler]\nDamage Control II\nGyrostabilizer II"}},
      {"bracketed fit names end the fit before them",
       "[Rifter, [Solo] A]\nDamage Control II\n\n  [Rifter, [Fleet], B]  \nGyrostabilizer II",
       {"[Rifter, [Solo] A]\nDamage Control II\n\n  [Rifter, [Fleet], B]  \nGyrostabilizer II"},
       {"[Rifter, [Solo] A]\nDamage Control II", "  [Rifter, [Fleet], B]  \nGyrostabilizer II"},
       {"[Rifter, [Solo] A]\nDamage Control II", "  [Rifter, [Fleet], B]  \nGyrostabilizer II"}},
      {"a link is no header",
       "[Rifter, a frigate](https://wiki.example/rifter)\nDamage Control II",
       {},
       {},
       {}},
      {"paired brackets in the name",
       "[Merlin, [PvP] Kiter]\nDamage Control II",
       {"[Merlin, [PvP] Kiter]\nDamage Control II"},
       {"[Merlin, [PvP] Kiter]\nDamage Control II"},
       {"[Merlin, [PvP] Kiter]\nDamage Control II"}},
      {"two headers on one line are prose",
       "[Rifter, PvP] vs [Rifter, PvE]\nDamage Control II",
       {},
       {},
       {}},
      {"two fits named on one line are prose",
       "[Rifter, PvP] and [Vexor, PvE]\nDamage Control II",
       {},
       {},
       {}},
      {"an unclosed bracket in the name", "[Rifter, [Solo Brawler]\nDamage Control II", {}, {}, {}},
      {"an unopened bracket in the name", "[Rifter, Solo] Brawler]\nDamage Control II", {}, {}, {}},
      {"brackets two deep in the name", "[Rifter, [[Solo]] B]\nDamage Control II", {}, {}, {}},
      {"a line of two headers does not end the fit before it",
       "[Rifter, A]\nDamage Control II\n[Rifter, PvP] vs [Rifter, PvE]\nGyrostabilizer II",
       {"[Rifter, A]\nDamage Control II\n[Rifter, PvP] vs [Rifter, PvE]\nGyrostabilizer II"},
       {"[Rifter, A]\nDamage Control II\n[Rifter, PvP] vs [Rifter, PvE]\nGyrostabilizer II"},
       {"[Rifter, A]\nDamage Control II\n[Rifter, PvP] vs [Rifter, PvE]\nGyrostabilizer II"}},
      {"a hull in brackets is no header", "[[Rifter], PvP]\nDamage Control II", {}, {}, {}},
      {"text after the closing bracket is no header",
       "[Rifter, PvP] is cheap\nDamage Control II",
       {},
       {},
       {}},
      {"an HTML comment line ends every reader",
       "[Rifter, X]\nDamage Control II\n<!-- fit-repair-done -->\nGyrostabilizer II",
       {"[Rifter, X]\nDamage Control II"},
       {"[Rifter, X]\nDamage Control II"},
       {"[Rifter, X]\nDamage Control II"}},
  };
  // The readers are called here without a static data argument, so only the header's own brackets
  // can make it a header.
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractAllEFTBlocks(c.text), c.strict) << c.name;
    EXPECT_EQ(ExtractGenerousEFTBlocks(c.text), c.generous) << c.name;
    EXPECT_EQ(ExtractFitBlocks(c.text), c.fits) << c.name;
    // ExtractEFTBlock is expected to give the first strict block, or an empty string when the
    // strict reader finds no header.
    const std::string first = c.strict.empty() ? "" : c.strict.front();
    EXPECT_EQ(ExtractEFTBlock(c.text), first) << c.name;
  }
}

// Blocks must be cut from the answer rather than rebuilt: find gives npos for any block that is
// not a contiguous run of the original text.
TEST(FitBlocksTest, BlocksAreSubstringsOfTheAnswer) {
  for (const std::string& block : ExtractGenerousEFTBlocks(kTwoOptions)) {
    EXPECT_NE(std::string(kTwoOptions).find(block), std::string::npos);
  }
  for (const std::string& block : ExtractFitBlocks(kTwoOptions)) {
    EXPECT_NE(std::string(kTwoOptions).find(block), std::string::npos);
  }
}

// With static data a whole line "[Ship, name]" of a known ship is a header whatever the
// brackets of its name, so a second fit never runs into the first; a line naming two
// fits is still prose.
TEST(FitBlocksTest, WithStaticDataAShipsLineIsAHeaderWhateverItsNamesBrackets) {
  // The fixture writes a database from kFitShelf; ASSERT stops the test on failure because the
  // next lines dereference the result.
  testing::SDEFixture db(testing::kFitShelf);
  auto opened = sde::SDE::Open(db.path());
  ASSERT_TRUE(opened);
  // A plain pointer into opened, valid only while opened lives in this test's scope.
  const sde::SDE* sde = &*opened;
  // first has balanced brackets. tackle's name opens a "[" it never closes, so only a known ship
  // can make its line a header.
  const std::string first = "[Rifter, A]\nDamage Control II\nGyrostabilizer II";
  const std::string tackle = "[Rifter, [Cheap Tackle]\nDamage Control I\n\nWarp Scrambler I";
  struct Case {
    const char* name;
    std::string text;
    Strings fits;  // the generous and fit blocks
  };
  // Trace "a second fit unfenced": first, then a blank line, then tackle. With data, the tackle
  // line is a whole-line header of a known ship, so it ends the first fit and starts a second.
  // That gives the two blocks {first, tackle}.
  const Case cases[] = {
      {"an unclosed bracket in the name",
       "[Rifter, [Solo Brawler]\nDamage Control II",
       {"[Rifter, [Solo Brawler]\nDamage Control II"}},
      {"brackets two deep in the name",
       "  [Rifter, [[Solo]] B]\t\nDamage Control II",
       {"  [Rifter, [[Solo]] B]\t\nDamage Control II"}},
      {"a second fit in one fence", "```\n" + first + "\n\n" + tackle + "\n```", {first, tackle}},
      {"a second fit unfenced", first + "\n\n" + tackle, {first, tackle}},
      {"an unbalanced header before a balanced one", tackle + "\n\n" + first, {tackle, first}},
      {"a second fit named with two bracket pairs",
       first + "\n\n[Rifter, [Solo] and [Brawler]\nDamage Control I\nWarp Scrambler I",
       {first, "[Rifter, [Solo] and [Brawler]\nDamage Control I\nWarp Scrambler I"}},
      {"two fits on one line", "[Rifter, PvP] vs [Rifter, PvE]\nDamage Control II", {}},
      {"two fits of two hulls on one line",
       "[Rifter, PvP] and [Vexor, PvE]\nDamage Control II",
       {}},
      {"a line of two fits does not end the fit above",
       first + "\n[Rifter, PvP] vs [Rifter, [PvE]\nWarp Scrambler I",
       {first + "\n[Rifter, PvP] vs [Rifter, [PvE]\nWarp Scrambler I"}},
      {"no ship the data knows", "[Riftr, [Solo Brawler]\nDamage Control II", {}},
      {"an item that is no ship", "[Damage Control II, [x]\nGyrostabilizer II", {}},
      {"text after the bracket", "[Rifter, [Solo Brawler] is fun\nDamage Control II", {}},
  };
  // With data, the generous and fit readers must agree case by case; the lines naming two fits
  // stay prose even for a known hull.
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractGenerousEFTBlocks(c.text, sde), c.fits) << c.name;
    EXPECT_EQ(ExtractFitBlocks(c.text, sde), c.fits) << c.name;
    // Without static data the name's brackets must pair up.
    for (const std::string& fit : ExtractFitBlocks(c.text, nullptr)) {
      // Checked per returned block, so the check also passes when the reader returns nothing
      // without data.
      EXPECT_FALSE(fit.starts_with("[Rifter, [Cheap") || fit.starts_with("[Rifter, [Solo B") ||
                   fit.starts_with("  [Rifter, [["))
          << c.name << ": " << fit;
    }
  }
}

TEST(ParseEFTHeaderTest, ReadsShipAndEntries) {
  struct Case {
    std::string_view block;
    std::string ship;
    Strings entries;
    bool fit;
  };
  const Case cases[] = {
      {"[Rifter, PvP]\n200mm AutoCannon II, EMP S\nHobgoblin I x2",
       "Rifter",
       {"200mm AutoCannon II", "Hobgoblin I x2"},
       true},
      {"[, Fit]\n[Rifter, PvP]\nDamage Control II\nGyrostabilizer II", "", {}, false},
      {"[Rifter, PvP]\n// comment\n[empty low slot]\n[Rifter, other]\nDamage Control II\n```",
       "Rifter",
       {"[empty low slot]", "Damage Control II", "```"},
       true},
      {"[Rifter, PvP]\nDamage Control II", "Rifter", {"Damage Control II"}, false},
      {"[Rifter, PvP]\nDamage Control II\n<!-- fit-repair-done -->",
       "Rifter",
       {"Damage Control II"},
       false},
  };
  for (const Case& c : cases) {
    HeaderAndEntries got = ParseEFTHeader(c.block);
    EXPECT_EQ(got.ship, c.ship) << c.block;
    EXPECT_EQ(got.entries, c.entries) << c.block;
    EXPECT_EQ(CountsAsFit(got), c.fit) << c.block;
  }
}

TEST(ParseEFTTest, DropsQuantitiesFencesAndBacktickNames) {
  ShipAndModules got = ParseEFT(
      "```\n[Daredevil, Tackle]\nStasis Webifier II\nHobgoblin I x2\n```\n`code`\n"
      "Light Neutron Blaster II, Void S");
  EXPECT_EQ(got.ship, "Daredevil");
  EXPECT_EQ(got.modules,
            (Strings{"Stasis Webifier II", "Hobgoblin I", "Light Neutron Blaster II"}));
  // Outer spaces are trimmed and everything from the comma on is cut, so ", x5" goes with the
  // charge.
  EXPECT_EQ(NormalizeModuleName("  Hobgoblin I, x5 "), "Hobgoblin I");
  // A count before the charge is the same count as one after it.
  EXPECT_EQ(NormalizeModuleName("200mm AutoCannon II x3, EMP S"), "200mm AutoCannon II");
  // A count after the charge is removed with the charge, giving the same name as a count placed
  // before it.
  EXPECT_EQ(NormalizeModuleName("200mm AutoCannon II, EMP S x3"), "200mm AutoCannon II");
  EXPECT_EQ(ParseEFT("[Rifter, X]\n200mm AutoCannon II x3, EMP S\nStasis Webifier II x2").modules,
            (Strings{"200mm AutoCannon II", "Stasis Webifier II"}));
  // A charge name of several words is cut at the comma like any other.
  EXPECT_EQ(NormalizeModuleName("Heavy Missile Launcher II, Scourge Heavy Missile"),
            "Heavy Missile Launcher II");
}

// Sentence marks, a trailing colon over several words, markdown headings, bullets, a dash aside,
// bold text and quotes are prose. A single word with "?", a line with no end mark, or an empty
// line is not.
TEST(LooksLikeProseLineTest, Table) {
  struct Case {
    std::string_view line;
    bool prose;
  };
  const Case cases[] = {
      {"Damage Control II", false},
      {"This fit tanks well.", true},
      {"Damage Control II.", true},
      {"Why?", false},  // one word
      {"Notes on the tank:", true},
      {"### Heading", true},
      {"- bullet", true},
      {"• bullet", true},
      {"— aside", true},
      {"**Bold**", true},
      {"> quote", true},
      {"Fly at 20km", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeProseLine(c.line), c.prose) << c.line;
}

// Opens the SDE once per test. EXPECT rather than ASSERT is used because gtest's fatal assertions
// cannot run in a constructor.
class StripProseTest : public ::testing::Test {
 protected:
  // Modules with their racks, so a reader can tell a fit's racks going on.
  StripProseTest() : db_(testing::kFitShelf) {
    // db_ is declared before sde_, so it is built first and its path exists here.
    auto opened = sde::SDE::Open(db_.path());
    EXPECT_TRUE(opened);
    // If Open fails, sde_ stays null and the tests read without data.
    if (opened) sde_ = std::make_shared<sde::SDE>(std::move(*opened));
  }
  testing::SDEFixture db_;
  std::shared_ptr<sde::SDE> sde_;
};

// Block lines that read as prose are dropped while the header, labels, module lines and the fence
// line stay; the two blank lines come back as one.
TEST_F(StripProseTest, DropsProseAndKeepsModules) {
  // Captures log events only while log is alive, so Find sees just the events of this test.
  platform::ScopedCaptureLog log;
  const std::string block =
      "[Rifter, PvP]\n**Low slots:**\nDamage Control II\nThis fit tanks well.\n\n\n- keep range\n"
      "Hobgoblin I x5\nWhy This Works\nEHP: 5k\nFly at 20km\nDone.\nQuantum Flux Disruptor II\n"
      "Nice!\nGyrostabilizer II, for the tracking.\n```";
  // Labels stay; the last module line is kept for the module its sentence starts with.
  EXPECT_EQ(StripIntraEFTProse(block, sde_.get()),
            "[Rifter, PvP]\n**Low slots:**\nDamage Control II\n\nHobgoblin I x5\n"
            "Quantum Flux Disruptor II\nGyrostabilizer II, for the tracking.\n```");
  // Exactly one strip event is expected for the whole block, not one per dropped line.
  ASSERT_EQ(log.sink().Find("fit_repair_prose_stripped").size(), 1u);
  // The count is logged as a string field, so it is compared as "7".
  EXPECT_EQ(log.sink().Find("fit_repair_prose_stripped")[0].Find("lines_dropped")->String(), "7");
  // A block without a header comes back as it is.
  EXPECT_EQ(StripIntraEFTProse("no header.\nx", sde_.get()), "no header.\nx");
}

// Without a fence only the writing and the static data can tell where a fit ends. It is
// read past what stands between its lines, and it ends at its last module line, before
// what a sentence offers in its place.
TEST_F(StripProseTest, AnUnfencedFitReadsPastWhatStandsBetweenItsLines) {
  // want is expected with static data and want_without_data with none. Trace "swaps after a
  // sentence": with data, "Damage Control II" is a module of a rack the fit already has, so after
  // "Cheaper." it reads as an alternative and the fit ends at "Gyrostabilizer II". Without data it
  // is kept as a further line.
  const std::string fit = "[Rifter, PvP]\nDamage Control II\nGyrostabilizer II";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the one generous and fit block
    std::string want_without_data;
  };
  // "a tip at the end" differs only with data: "Keep Transversal High" names no item, so it is
  // dropped, while a bare name standing right below the last module is kept.
  const Case cases[] = {
      {"advice after a blank line",
       "Try:\n" + fit + "\n\nOverheat guns\nOrbit at 500m\n\nGood hunting!", fit, fit},
      {"advice right under the modules", fit + "\nOverheat guns\nOrbit at 500m", fit, fit},
      {"a module line with a comment", fit + "\n\nHammerhead II x5, for the tank.",
       fit + "\n\nHammerhead II x5, for the tank.", fit},
      {"a drone group belongs", fit + "\n\nHammerhead II x5\n\nOrbit at 500m",
       fit + "\n\nHammerhead II x5", fit + "\n\nHammerhead II x5"},
      {"a close misspelling belongs", fit + "\n\nHammerhed II x5\n\nOrbit at 500m",
       fit + "\n\nHammerhed II x5", fit + "\n\nHammerhed II x5"},
      {"a sentence between lines", fit + "\n\nHammerhead II /OFFLINE\nKeep it cold\nHammerhead II",
       fit + "\n\nHammerhead II /OFFLINE\nKeep it cold\nHammerhead II",
       fit + "\n\nHammerhead II /OFFLINE\nKeep it cold\nHammerhead II"},
      {"a sentence and a title under the header",
       "[Rifter, PvP]\nThis tanks well.\nWhy This Works\nDamage Control II\nGyrostabilizer II",
       "[Rifter, PvP]\nThis tanks well.\nWhy This Works\nDamage Control II\nGyrostabilizer II",
       "[Rifter, PvP]\nThis tanks well.\nWhy This Works\nDamage Control II\nGyrostabilizer II"},
      {"labels between the racks",
       "[Rifter, PvP]\n**Low slots:**\nDamage Control II\n\n--- Drones ---\nHammerhead II x5",
       "[Rifter, PvP]\n**Low slots:**\nDamage Control II\n\n--- Drones ---\nHammerhead II x5",
       "[Rifter, PvP]\n**Low slots:**\nDamage Control II\n\n--- Drones ---\nHammerhead II x5"},
      {"an empty-slot line belongs", fit + "\n\n[Empty Rig slot]\n\nFly safe",
       fit + "\n\n[Empty Rig slot]", fit + "\n\n[Empty Rig slot]"},
      {"a stats group", fit + "\n\nDPS: 210 with Hail\n\nFly safe", fit, fit},
      {"drones after a sentence", fit + "\n\nFly safe\n\nHammerhead II x5",
       fit + "\n\nFly safe\n\nHammerhead II x5", fit + "\n\nFly safe\n\nHammerhead II x5"},
      // The racks it has had: a swap for a module of them is an alternative.
      {"swaps a sentence offers", fit + "\n\nIf you can fly it, swap to:\nDamage Control II", fit,
       fit},
      {"swaps after a sentence", fit + "\n\nCheaper.\nDamage Control II", fit,
       fit + "\n\nCheaper.\nDamage Control II"},
      {"drones a sentence offers", fit + "\n\nFor ratting, use:\nHammerhead II x5", fit, fit},
      {"what a line ending in \":\" offers, a sentence after it",
       fit + "\nIf you can fly it, swap to:\nThey cost more.\nDamage Control II", fit, fit},
      // A label opens its rack, one the fit has had too; a word in brackets keeps it a label.
      {"a label opens the lows again",
       fit + "\n\nWarp Scrambler II\n\nLow slots (cont.):\nDamage Control II",
       fit + "\n\nWarp Scrambler II\n\nLow slots (cont.):\nDamage Control II",
       fit + "\n\nWarp Scrambler II\n\nLow slots (cont.):\nDamage Control II"},
      {"drones under a label with a role", fit + "\n\nDrones (DPS):\nHammerhead II x5",
       fit + "\n\nDrones (DPS):\nHammerhead II x5", fit + "\n\nDrones (DPS):\nHammerhead II x5"},
      // Right below the last module a bare name no item has stands in the fit, not placed,
      // whatever its words; a tip does not.
      {"item words at the end", fit + "\nAdaptive Armor Field\n\nFly safe",
       fit + "\nAdaptive Armor Field", fit + "\nAdaptive Armor Field"},
      {"a title at the end", fit + "\nArmor Brawler\n\nFly safe", fit + "\nArmor Brawler",
       fit + "\nArmor Brawler"},
      {"a tip at the end", fit + "\nKeep Transversal High\n\nFly safe", fit,
       fit + "\nKeep Transversal High"},
      {"a bare rule ends it", fit + "\n---\nHammerhead II x5", fit, fit},
      {"two blank lines end it", fit + "\n\n\nHammerhead II x5", fit, fit},
      {"a fenced fit runs to its fence",
       "```\n" + fit + "\n\nQuantum Flux Disruptor II\n```\nHammerhead II x5",
       fit + "\n\nQuantum Flux Disruptor II", fit + "\n\nQuantum Flux Disruptor II"},
  };
  // Each case runs four ways, two readers each with and without data, and every run must give
  // exactly one block.
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractGenerousEFTBlocks(c.text, sde_.get()), Strings{c.want}) << c.name;
    EXPECT_EQ(ExtractFitBlocks(c.text, sde_.get()), Strings{c.want}) << c.name;
    EXPECT_EQ(ExtractGenerousEFTBlocks(c.text, nullptr), Strings{c.want_without_data}) << c.name;
    EXPECT_EQ(ExtractFitBlocks(c.text, nullptr), Strings{c.want_without_data}) << c.name;
  }
}

// A header over module lines is a fit, invented ones too; a header over sentences, titles
// or lists alone is none, so no guard touches them. Without usable static data every line
// written like an item is one.
TEST_F(StripProseTest, AHeaderOverSentencesIsNoFit) {
  // A header over sentences alone must give no block, whatever the data.
  const std::string prose = "[Rifter, PvP]\nThe PvP fit trades tank for tackle.\nKeep it moving.";
  std::string invented = "[Rifter, PvP]\n";
  // Thirteen invented lines, "Quantum Flux Disruptor A II" through "M II", then a misspelt line;
  // the whole header and list is expected as one fit.
  for (char c = 'A'; c < 'A' + 13; ++c)
    invented += std::string("Quantum Flux Disruptor ") + c + " II\n";
  invented += "Damage Controll II";
  struct Case {
    const char* name;
    std::string text;
    Strings want;  // the generous and fit blocks with static data
    Strings without_data;
  };
  const Case cases[] = {
      {"prose alone", prose, {}, {}},
      {"prose in a fence", "```\n[Rifter, PvP]\nOverheat guns\nOrbit at 500m\n```", {}, {}},
      {"modules in bullets", "[Rifter, PvP]\n- PvP: Damage Control II, Gyrostabilizer II", {}, {}},
      {"titles and key lines",
       "[Rifter, PvP]\nWhy This Works\nRole: Solo Frigate PvP\nBudget: Under 5M ISK",
       {},
       {"[Rifter, PvP]\nWhy This Works"}},
      {"modules with comments",
       "```\n[Rifter, PvP]\nDamage Control II, a plate and a repairer make it tanky.\n"
       "Gyrostabilizer II, for more damage.\n```",
       {"[Rifter, PvP]\nDamage Control II, a plate and a repairer make it tanky.\n"
        "Gyrostabilizer II, for more damage."},
       {}},
      {"invented modules with tiers",
       "[Rifter, PvP]\nFoo Bar Baz II\nquux corge x",
       {"[Rifter, PvP]\nFoo Bar Baz II\nquux corge x"},
       {"[Rifter, PvP]\nFoo Bar Baz II\nquux corge x"}},
      {"every module misspelt",
       "[Rifter, PvP]\nDamage Controll II\nGyrostablizer II",
       {"[Rifter, PvP]\nDamage Controll II\nGyrostablizer II"},
       {"[Rifter, PvP]\nDamage Controll II\nGyrostablizer II"}},
      {"a long list of invented modules", invented, {invented}, {invented}},
      {"one module among sentences in a fence",
       "```\n[Rifter, PvP]\nkeep it cold\nDamage Control II x2\n```",
       {"[Rifter, PvP]\nkeep it cold\nDamage Control II x2"},
       {"[Rifter, PvP]\nkeep it cold\nDamage Control II x2"}},
      {"an indented empty-slot line",
       "[Rifter, PvP]\n    [Empty Low slot]\nFoo Bar Baz",
       {"[Rifter, PvP]\n    [Empty Low slot]\nFoo Bar Baz"},
       {"[Rifter, PvP]\n    [Empty Low slot]\nFoo Bar Baz"}},
      {"only the fit over prose of two",
       prose + "\n\n[Rifter, Real]\nDamage Control II\nGyrostabilizer II",
       {"[Rifter, Real]\nDamage Control II\nGyrostabilizer II"},
       {"[Rifter, Real]\nDamage Control II\nGyrostabilizer II"}},
  };
  // A second SDE is opened and then closed, so the readers get a pointer that is not null but has
  // no usable data.
  auto closed = sde::SDE::Open(db_.path());
  ASSERT_TRUE(closed);
  ASSERT_TRUE(closed->Close());
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractGenerousEFTBlocks(c.text, sde_.get()), c.want) << c.name;
    EXPECT_EQ(ExtractFitBlocks(c.text, sde_.get()), c.want) << c.name;
    // The closed SDE must give the same results as nullptr. In "titles and key lines" that is one
    // block with "Why This Works"; in "modules with comments" it is none.
    const sde::SDE* without[] = {nullptr, &*closed};
    for (const sde::SDE* data : without) {
      EXPECT_EQ(ExtractGenerousEFTBlocks(c.text, data), c.without_data) << c.name;
      EXPECT_EQ(ExtractFitBlocks(c.text, data), c.without_data) << c.name;
    }
  }
  // An indented empty-slot line alone makes a fit to check; a title does not add to it.
  const std::vector<FitBlock> fits = ReadFitBlocks(
      "[Rifter, PvP]\n  [Empty Low slot]\n\t[Empty Mid slot]\nWhy This Works", sde_.get());
  // ReadFitBlocks returns FitBlock records; two indented empty-slot lines make one fit, and the
  // trailing title adds nothing to it.
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_TRUE(fits[0].IsFit());
  // free_slots counts the two empty-slot lines, one low and one mid.
  EXPECT_EQ(fits[0].free_slots, 2u);
  EXPECT_EQ(fits[0].ship, "Rifter");
}

// With data, a known name keeps its line despite the trailing dot; without data, the dot makes the
// line prose and it is dropped.
TEST_F(StripProseTest, ATrailingDotComesOffAKnownName) {
  // Without the data to know the name, the sentence mark decides.
  EXPECT_EQ(StripIntraEFTProse("[Vexor, X]\nDamage Control II.\nHammerhead II", sde_.get()),
            "[Vexor, X]\nDamage Control II.\nHammerhead II");
  EXPECT_EQ(StripIntraEFTProse("[Vexor, X]\nDamage Control II.\nHammerhead II", nullptr),
            "[Vexor, X]\nHammerhead II");
  // Lookup ignores case, an unknown tier fails, and a null SDE never resolves.
  EXPECT_TRUE(ResolvesInSDE(sde_.get(), "damage control ii"));
  EXPECT_FALSE(ResolvesInSDE(sde_.get(), "Damage Control III"));
  EXPECT_FALSE(ResolvesInSDE(nullptr, "Damage Control II"));
  // The ID expected is the one the test shelf holds for this name.
  EXPECT_EQ(ResolveTypeID(sde_.get(), "Hammerhead II"), 2185);
}

// Closed think sections are removed, an unclosed one runs to the end of the text, and the rest is
// trimmed; "a<think>x</think>b<think>y" gives "ab".
TEST(StripThinkBlocksTest, Table) {
  EXPECT_EQ(StripThinkBlocks("a<think>x</think>b<think>y"), "ab");
  EXPECT_EQ(StripThinkBlocks("  <think>only</think>  "), "");
  EXPECT_EQ(StripThinkBlocks(" plain "), "plain");
}

// Only the first "A" becomes "B".
TEST(ReplaceBlockInResponseTest, FirstOccurrenceOnly) {
  Replaced r = ReplaceBlockInResponse("A x A", "A", "B");
  EXPECT_TRUE(r.replaced);
  EXPECT_EQ(r.answer, "B x A");
  // An empty search string reports no replacement, and a missing one returns the answer unchanged.
  EXPECT_FALSE(ReplaceBlockInResponse("abc", "", "z").replaced);
  EXPECT_EQ(ReplaceBlockInResponse("abc", "q", "z").answer, "abc");
}

// Builders of chat messages as JSON objects with role and content.
json User(std::string text) { return {{"role", "user"}, {"content", std::move(text)}}; }
json Tool(json content) { return {{"role", "tool"}, {"content", std::move(content)}}; }
// An assistant message in the streamed shape: a call id, a type, and arguments as a JSON string.
json StreamCalls(std::string name) {
  return {{"role", "assistant"},
          {"content", ""},
          {"tool_calls", json::array({{{"id", "call_1"},
                                       {"type", "function"},
                                       {"function", {{"name", name}, {"arguments", "{}"}}}}})}};
}
// An assistant call in a second shape, with no id, no content and arguments as an object; the
// scans below must read both shapes.
json RecoveredCalls(std::string name) {
  return {{"role", "assistant"},
          {"tool_calls",
           json::array({{{"function", {{"name", name}, {"arguments", json::object()}}}}})}};
}

// A tool message as the tool loop writes it, with its mark.
json Marked(std::string text, bool got_data) {
  // Builds a tool message and then sets the mark key, the only thing AnyToolSucceededThisTurn
  // reads.
  json m = Tool(std::move(text));
  m[std::string(kGotDataKey)] = got_data;
  return m;
}

// Only messages after the last real user message count; kNudgeMessage is not a turn boundary. A
// tool message succeeds only if the mark is a JSON true, and its text is never read. Messages that
// are not objects, and roles that are not strings, give false rather than fail.
TEST(TurnScansTest, ToolSuccessThisTurnIsTheMarkNotTheText) {
  struct Case {
    const char* name;
    std::vector<json> messages;
    bool succeeded;
  };
  const Case cases[] = {
      {"got its data",
       {User("q"), StreamCalls("get_market_price"), Marked("Jita: 5 ISK", true)},
       true},
      {"a failure text in the tool's own words",
       {User("q"), StreamCalls("get_market_price"),
        Marked("ISK price unavailable for type_id=587 — ESI request failed.", false)},
       false},
      {"arguments refused",
       {User("q"), Marked("type_id required for get_market_price", false)},
       false},
      {"the text is never read", {User("q"), Marked("Internal Server Error", true)}, true},
      {"one of several got its data",
       {User("q"), Marked("tool error: timeout", false), Marked("Jita: 5 ISK", true)},
       true},
      {"without the mark (history from the page)", {User("q"), Tool("Jita: 5 ISK")}, false},
      {"earlier turn only", {User("q1"), Marked("5 ISK", true), User("q2")}, false},
      {"nudge is no boundary",
       {User("q"), Marked("5 ISK", true), User(std::string(kNudgeMessage))},
       true},
      {"odd shapes", {User("q"), json("text"), json{{"role", 3}}, Tool(42)}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AnyToolSucceededThisTurn(c.messages), c.succeeded) << c.name;
  // A mark holding the string "true" is not a boolean, so it does not count.
  json text_mark = Tool("Jita: 5 ISK");
  text_mark[std::string(kGotDataKey)] = "true";
  EXPECT_FALSE(AnyToolSucceededThisTurn({User("q"), text_mark}));
}

// Strips the mark key from a copy: every other message, a non-object one too, comes out equal to
// its input.
TEST(TurnScansTest, WithoutEngineMarksKeepsTheRest) {
  const std::vector<json> in = {User("q"), StreamCalls("get_market_price"),
                                Marked("Jita: 5 ISK", true), json("odd")};
  std::vector<json> want = in;
  want[2].erase(std::string(kGotDataKey));
  EXPECT_EQ(WithoutEngineMarks(in), want);
  // The input vector still holds its mark afterwards.
  EXPECT_TRUE(in[2].contains(std::string(kGotDataKey)));
}

// NamedToolCalledThisTurn finds a call name in either call shape within the current turn.
TEST(TurnScansTest, NamedToolAndCommunityFits) {
  const std::vector<json> stream = {
      User("q"),
      StreamCalls("get_fits"),
      {{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "FOUND 2 fits"}},
      User(std::string(kNudgeMessage))};
  EXPECT_TRUE(NamedToolCalledThisTurn(stream, "get_fits"));
  EXPECT_FALSE(NamedToolCalledThisTurn(stream, "validate_fitting"));
  // A tool reply reading "FOUND 2 fits" after a get_fits call counts; the nudge after it does not
  // end the turn.
  EXPECT_TRUE(GetFitsReturnedFitsThisTurn(stream));

  const std::vector<json> recovered = {User("q"), RecoveredCalls("get_fits"),
                                       Tool("NO FITS FOUND for Rifter")};
  EXPECT_TRUE(NamedToolCalledThisTurn(recovered, "get_fits"));
  // A reply of "NO FITS FOUND for Rifter" does not count, though "FOUND" appears inside it.
  EXPECT_FALSE(GetFitsReturnedFitsThisTurn(recovered));
  const std::vector<json> note = {User("q"), RecoveredCalls("get_fits"), Tool("NOTE: relaxed")};
  // A "NOTE: relaxed" reply counts as fits returned.
  EXPECT_TRUE(GetFitsReturnedFitsThisTurn(note));
  const std::vector<json> other = {User("q"), StreamCalls("get_ship_stats"), Tool("FOUND x")};
  EXPECT_FALSE(GetFitsReturnedFitsThisTurn(other));
  // Here get_fits was called before the last user message, so it belongs to an earlier turn and
  // both scans give false.
  const std::vector<json> old_turn = {StreamCalls("get_fits"), Tool("FOUND 1"), User("next")};
  EXPECT_FALSE(NamedToolCalledThisTurn(old_turn, "get_fits"));
  EXPECT_FALSE(GetFitsReturnedFitsThisTurn(old_turn));
}

TEST(SourcesTest, SplitAndCite) {
  // The body loses the whitespace before the heading, and the sources run from the "## Sources"
  // heading to the end, trimmed.
  SourcesSplit split = SplitSourcesBlock("Body text. \n\n## Sources\n- [Wiki](https://a.org/x)\n");
  EXPECT_EQ(split.body, "Body text.");
  EXPECT_EQ(split.sources, "## Sources\n- [Wiki](https://a.org/x)");
  EXPECT_EQ(SplitSourcesBlock("no sources").sources, "");

  // Sources are kept in order of first appearance, one per URL. A markdown link gives its label, a
  // bare URL gets an empty label, and a repeat of the same URL is dropped. A query string stays
  // part of the URL.
  const std::vector<CitedSource> cited = ExtractCitedSources(
      "[Wiki](https://a.org/x) and https://a.org/x again, [Wiki](https://a.org/x), "
      "http://b.org/y?q=1 and https://b.org/z");
  EXPECT_EQ(cited,
            (std::vector<CitedSource>{
                {"Wiki", "https://a.org/x"}, {"", "http://b.org/y?q=1"}, {"", "https://b.org/z"}}));
}

// A fitting page on the first host counts, as does a kill page with a number on the second host,
// with or without a scheme. Other paths on that host, or a kill path with no number, do not count.
TEST(CommunityFitTest, HostsAndKillPagesOnly) {
  EXPECT_TRUE(CitesCommunityFit("see https://eveworkbench.com/fitting/rifter/1"));
  EXPECT_TRUE(CitesCommunityFit("from https://zkillboard.com/kill/123456/"));
  EXPECT_TRUE(CitesCommunityFit("zkillboard.com/kill/9/"));
  EXPECT_FALSE(CitesCommunityFit("https://zkillboard.com/related/30002187/202401151900/"));
  EXPECT_FALSE(CitesCommunityFit("https://zkillboard.com/kill/"));
  EXPECT_FALSE(CitesCommunityFit("https://zkillboard.com/br/123/"));
  EXPECT_FALSE(CitesCommunityFit("a theorycrafted fit"));
}

}  // namespace
}  // namespace veskar::guards
