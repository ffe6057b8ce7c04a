#include "core/brain/guards/fit_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sde/sde.h"
#include "platform/context.h"
#include "platform/text.h"
#include "tests/support/fit_shelf.h"
#include "tests/support/sde_fixture.h"

namespace veskar::guards {
namespace {

class FitLinesTest : public ::testing::Test {
 protected:
  FitLinesTest() : db_(testing::kFitShelf) {
    auto opened = sde::SDE::Open(db_.path());
    EXPECT_TRUE(opened);
    if (opened) sde_ = std::make_shared<sde::SDE>(std::move(*opened));
  }
  std::vector<LineReading> Read(const std::vector<std::string_view>& lines, const sde::SDE* sde) {
    FitLineReader reader(sde);
    return reader.Read(lines);
  }
  testing::SDEFixture db_;
  std::shared_ptr<sde::SDE> sde_;
};

constexpr LineKind kModule = LineKind::kModule;
constexpr LineKind kLabel = LineKind::kLabel;
constexpr LineKind kTitle = LineKind::kTitle;
constexpr LineKind kProse = LineKind::kProse;
constexpr LineKind kFree = LineKind::kFreeSlot;
constexpr LineKind kNone = LineKind::kStructural;
constexpr LineKind kUnplaced = LineKind::kUnplaced;

// Each line alone: what a model wraps around a name comes off, and what names nothing the
// data knows is a module only when it is written as one, a title only when its words are
// sure to be none, and otherwise not placed.
TEST_F(FitLinesTest, ReadsEachLineByWhatItIs) {
  struct Case {
    std::string_view line;
    LineKind kind;          // with the static data
    std::string_view item;  // with the static data, for a module
    LineKind without_data;
  };
  const Case cases[] = {
      {"Damage Control II", kModule, "Damage Control II", kModule},
      {"  damage control ii  ", kModule, "damage control ii", kModule},
      {"  civilian damage control  ", kModule, "civilian damage control", kProse},
      {"200mm AutoCannon II, EMP S", kModule, "200mm AutoCannon II, EMP S", kModule},
      {"Hammerhead II x5", kModule, "Hammerhead II x5", kModule},
      {"2x Gyrostabilizer II", kModule, "Gyrostabilizer II x2", kModule},
      // Comments of every mark.
      {"Damage Control II (for tank)", kModule, "Damage Control II", kModule},
      {"Damage Control II (for tank).", kModule, "Damage Control II", kModule},
      {"Damage Control II // tank", kModule, "Damage Control II", kModule},
      {"Damage Control II  # tank", kModule, "Damage Control II", kModule},
      {"Damage Control II <- tank", kModule, "Damage Control II", kModule},
      {"Damage Control II \xE2\x86\x90 tank", kModule, "Damage Control II", kModule},
      {"Damage Control II -- tank", kModule, "Damage Control II", kModule},
      {"Damage Control II \xE2\x80\x94 tank", kModule, "Damage Control II", kModule},
      {"Damage Control II \xE2\x80\x93 tank", kModule, "Damage Control II", kModule},
      {"Damage Control II - for tank", kModule, "Damage Control II", kModule},
      {"Damage Control II.", kModule, "Damage Control II", kProse},
      {"Damage Control II, for survivability.", kModule, "Damage Control II", kProse},
      {"200mm AutoCannon II, EMP S (close range)", kModule, "200mm AutoCannon II, EMP S", kModule},
      // Marks and labels around a name.
      {"Low: Damage Control II", kModule, "Damage Control II", kModule},
      {"Med: Warp Scrambler II", kModule, "Warp Scrambler II", kModule},
      {"\xF0\x9F\x9B\xA1\xEF\xB8\x8F Low: Damage Control I", kModule, "Damage Control I", kModule},
      {"**Damage Control II**", kModule, "Damage Control II", kModule},
      {"`Damage Control II`", kModule, "Damage Control II", kModule},
      // Names the data does not know, written as items: invented modules.
      {"Quantum Flux Disruptor II", kModule, "Quantum Flux Disruptor II", kModule},
      {"hyper armor plate x", kModule, "hyper armor plate x", kModule},
      {"Quantum Flux Disruptor II (best in slot)", kModule, "Quantum Flux Disruptor II", kModule},
      {"Quantum Warp Scrambler II", kModule, "Quantum Warp Scrambler II", kModule},
      {"Improved Damage Control II", kModule, "Improved Damage Control II", kModule},
      {"Obsidian Ward Lattice x2", kModule, "Obsidian Ward Lattice x2", kModule},
      {"Adaptive Armor Field, EMP S", kModule, "Adaptive Armor Field, EMP S", kModule},
      {"Hammerhead II Medium Drone x5", kModule, "Hammerhead II Medium Drone x5", kModule},
      {"Damage Control II\r", kModule, "Damage Control II", kModule},
      // Bare names no item has: a title or an invented module, which a line alone cannot
      // tell, whatever its words, marks or case.
      {"Adaptive Armor Field", kUnplaced, "", kModule},
      {"adaptive armor field", kUnplaced, "", kProse},
      {"Small armor lattice", kUnplaced, "", kProse},
      {"Ferrogel hull weave", kUnplaced, "", kProse},
      {"kinetic bulwark mesh", kUnplaced, "", kProse},
      {"Adaptive Armor Field (for tank)", kUnplaced, "", kModule},
      {"Stasis Webifier - Fleeting Compact", kUnplaced, "", kModule},
      {"Obsidian Ward Lattice", kUnplaced, "", kModule},
      {"Shield Buffer", kUnplaced, "", kModule},
      {"Armor Brawler", kUnplaced, "", kModule},
      {"Alpha Strike Amplifier", kUnplaced, "", kModule},
      {"Fitting Notes", kUnplaced, "", kModule},
      {"Weapons", kUnplaced, "", kModule},
      {"**Utility Mids**", kUnplaced, "", kModule},
      // Sure to be no module: a word of prose, an order, a mention of an item.
      {"Overheat The Afterburner", kTitle, "", kModule},
      {"Shield Field For Tank", kTitle, "", kModule},
      {"Why This Works", kTitle, "", kModule},
      {"Orbit At 1500m", kTitle, "", kModule},
      {"Keep Transversal High", kTitle, "", kModule},
      {"Use Light Drones", kTitle, "", kModule},
      {"Swap to Gyrostabilizer II", kTitle, "", kModule},
      {"Orbit close", kTitle, "", kProse},
      {"overheat the guns", kTitle, "", kProse},
      {"Good for solo", kTitle, "", kProse},
      // Prose.
      {"This fit tanks well.", kProse, "", kProse},
      {"Done.", kProse, "", kProse},
      {"Nice!", kProse, "", kProse},
      {"Role: Solo Frigate PvP", kProse, "", kProse},
      {"DPS: 210 with Hail", kProse, "", kProse},
      {"EHP: 5k", kProse, "", kProse},
      {"If you can fly T2, swap to:", kProse, "", kProse},
      {"- Damage Control II", kProse, "", kProse},
      {"1. Damage Control II", kProse, "", kProse},
      {"| Damage Control II | low |", kProse, "", kProse},
      {"> Damage Control II", kProse, "", kProse},
      {"# Damage Control II", kProse, "", kProse},
      {"---", kProse, "", kProse},
      // Rack labels in every dress.
      {"Low slots:", kLabel, "", kLabel},
      {"Low Slots", kLabel, "", kLabel},
      {"**Low slots:**", kLabel, "", kLabel},
      {"**Low Slots (4):**", kLabel, "", kLabel},
      {"\xF0\x9F\x9B\xA1\xEF\xB8\x8F **Low slots:**", kLabel, "", kLabel},
      {"**Med slots (faction upgrade):**", kLabel, "", kLabel},
      {"### High", kLabel, "", kLabel},
      {"[Rigs]", kLabel, "", kLabel},
      {"--- Low ---", kLabel, "", kLabel},
      {"== Mid ==", kLabel, "", kLabel},
      {"High slots (3):", kLabel, "", kLabel},
      {"Low slots (tank):", kLabel, "", kLabel},
      {"**Low Slots (cont.):**", kLabel, "", kLabel},
      {"Drones (DPS):", kLabel, "", kLabel},
      {"Medium Power Slots:", kLabel, "", kLabel},
      {"Drones:", kLabel, "", kLabel},
      {"Cargo Hold", kLabel, "", kLabel},
      // Free slots and structure.
      {"[Empty Low slot]", kFree, "", kFree},
      {"    [Empty Low slot]", kFree, "", kFree},
      {"", kNone, "", kNone},
      {"```", kNone, "", kNone},
      {"// low slots", kNone, "", kNone},
      {"[Rifter, Other]", kNone, "", kNone},
  };
  for (const Case& c : cases) {
    const LineReading with = Read({c.line}, sde_.get())[0];
    EXPECT_EQ(with.kind, c.kind) << c.line;
    if (c.kind == kModule) {
      EXPECT_EQ(with.item, c.item) << c.line;
    }
    EXPECT_EQ(Read({c.line}, nullptr)[0].kind, c.without_data) << c.line;
  }
}

// A line not placed is named as a note quotes it: as written, without the label, marks and
// pictographs around it.
TEST_F(FitLinesTest, ALineNotPlacedIsNamedAsWritten) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"**Utility Mids**", "Utility Mids"},
      {"Mid: Shield Buffer", "Shield Buffer"},
      {"\xF0\x9F\x9B\xA1\xEF\xB8\x8F Shield Buffer", "Shield Buffer"},
      {"`Obsidian Ward Lattice`", "Obsidian Ward Lattice"},
      {"  Stasis Webifier - Fleeting Compact ", "Stasis Webifier - Fleeting Compact"},
  };
  for (const auto& [line, name] : cases) {
    const LineReading r = Read({line}, sde_.get())[0];
    EXPECT_EQ(r.kind, kUnplaced) << line;
    EXPECT_EQ(r.name, name) << line;
  }
}

// A known name gets its type; an invented one none.
TEST_F(FitLinesTest, ModulesCarryTheirTypeAndRack) {
  FitLineReader reader(sde_.get());
  const std::vector<LineReading> r = reader.Read(
      {"damage control ii", "200mm AutoCannon II, EMP S", "Warp Scrambler II", "Hammerhead II x5",
       "Quantum Flux Disruptor II", "[Empty Mid slot]", "[Empty Rig slot]"});
  EXPECT_EQ(r[0].type_id, 2048);
  EXPECT_EQ(r[0].name, "damage control ii");
  EXPECT_EQ(r[4].type_id, 0);
  const Rack want[] = {Rack::kLow,  Rack::kHigh, Rack::kMid, Rack::kNone,
                       Rack::kNone, Rack::kMid,  Rack::kRig};
  for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(reader.RackOf(r[i]), want[i]) << i;
}

// A Rifter of the shelf's items, as a game export writes it: every low, mid and high slot
// filled, two of its three rigs.
const std::vector<std::string_view> kRifterLines = {
    "Damage Control II",
    "Small Armor Repairer II",
    "Gyrostabilizer II",
    "200mm Steel Plates II",
    "",
    "1MN Y-S8 Compact Afterburner",
    "Initiated Compact Warp Scrambler",
    "Fleeting Compact Stasis Webifier",
    "",
    "200mm AutoCannon II, EMP S",
    "200mm AutoCannon II, EMP S",
    "200mm AutoCannon II, EMP S",
    "",
    "Small Projectile Burst Aerator I",
    "Small Projectile Collision Accelerator I",
};

// The Rifter's lines with `line` put before line `at` (kRifterLines.size() puts it last).
std::vector<std::string_view> RifterWith(std::vector<std::string_view> lines, std::size_t at) {
  std::vector<std::string_view> out = kRifterLines;
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), lines.begin(), lines.end());
  return out;
}

// Where a title and an invented module stand alike, the reading cannot tell them apart: a
// bare name no item has is not placed at a rack's edge, alone in a group, under the header,
// after the last rack or beside the drones, whatever its words (items' or not), case or
// marks, and whether the rack below has room or not.
TEST_F(FitLinesTest, ABareNameAtAPlaceBothStandIsNotPlaced) {
  struct Place {
    const char* name;
    std::function<std::vector<std::string_view>(std::string_view)> lines;
    std::size_t at;
  };
  const std::size_t end = kRifterLines.size();
  const auto with = [](std::vector<std::string_view> lines) {
    return [lines](std::string_view name) {
      std::vector<std::string_view> out = lines;
      std::replace(out.begin(), out.end(), std::string_view("NAME"), name);
      return out;
    };
  };
  const auto rifter = [](std::size_t at, std::vector<std::string_view> around = {"NAME"}) {
    return [at, around](std::string_view name) {
      std::vector<std::string_view> lines = around;
      std::replace(lines.begin(), lines.end(), std::string_view("NAME"), name);
      return RifterWith(lines, at);
    };
  };
  const Place places[] = {
      {"under the header above lows with room", with({"NAME", "Damage Control II"}), 0},
      {"under the header above full lows", rifter(0), 0},
      {"above the highs after a blank line", rifter(9), 9},
      {"between two racks", with({"Damage Control II", "NAME", "Warp Scrambler II"}), 1},
      {"between two modules of a full rack", rifter(1), 1},
      {"below the rigs", rifter(end), end},
      {"below the rigs over a sentence", rifter(end, {"NAME", "Overheat once the scram lands."}),
       end},
      {"beside the drones",
       with({"Damage Control II", "", "Hammerhead II x5", "NAME", "Hobgoblin II x5"}), 3},
      {"under the drones", with({"Damage Control II", "", "Hammerhead II x5", "NAME"}), 3},
      {"alone where the mids go",
       with({"Damage Control II", "", "NAME", "", "200mm AutoCannon II, EMP S"}), 2},
      {"alone after the last rack", rifter(end, {"", "NAME"}), end + 1},
      {"under a rack label",
       with({"Damage Control II", "", "Mid slots:", "NAME", "Warp Scrambler II"}), 3},
      {"under a role label",
       with({"Damage Control II", "", "\xF0\x9F\x9B\xA1\xEF\xB8\x8F Tank:", "NAME",
             "Small Armor Repairer II"}),
       3},
  };
  // Titles and invented names written alike: item words, other words, one word, bold.
  const std::string_view names[] = {"Armor Buffer",          "Adaptive Armor Field",
                                    "Main Guns",             "Obsidian Ward Lattice",
                                    "Weapons",               "**Reactive Armor Field**",
                                    "Small armor lattice",   "Armor Brawler"};
  for (const Place& place : places) {
    for (std::string_view name : names) {
      const std::vector<std::string_view> lines = place.lines(name);
      FitLineReader reader(sde_.get());
      const FitLines fit = reader.ReadFit("[Rifter, Test]", lines);
      ASSERT_LT(place.at, fit.lines.size()) << place.name;
      EXPECT_EQ(fit.lines[place.at].kind, kUnplaced) << place.name << ": " << name;
      EXPECT_GT(fit.last, place.at) << place.name << ": " << name;
    }
  }
}

// What the reading is sure of, it reads wherever the line stands: a name written as an item
// is a module, a name of prose or an order a title; and between two modules of one rack with
// room for it, a name of item words or an item without its tier is that rack's module.
TEST_F(FitLinesTest, SureReadingsHoldWhereverTheyStand) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    std::size_t at;
    LineKind want;
  };
  const std::size_t end = kRifterLines.size();
  const Case cases[] = {
      {"a tier above full lows", RifterWith({"Obsidian Ward Lattice II"}, 0), 0, kModule},
      {"a count below the rigs", RifterWith({"Obsidian Ward Lattice x2"}, end), end, kModule},
      {"a charge beside the drones",
       {"Damage Control II", "", "Hammerhead II x5", "Adaptive Armor Field, EMP S",
        "Hobgoblin II x5"},
       3,
       kModule},
      {"a tier alone under a role label",
       {"Damage Control II", "", "**Repair:**", "Small Armor Repairer III", "",
        "200mm AutoCannon II, EMP S"},
       3,
       kModule},
      {"prose words under the header", RifterWith({"Why This Works"}, 0), 0, kTitle},
      {"an order below the rigs", RifterWith({"Keep Transversal High"}, end), end, kTitle},
      // Between two modules of one rack with room.
      {"item words between two lows",
       {"Damage Control II", "Adaptive Armor Field", "Gyrostabilizer II"}, 1, kModule},
      {"item words in code marks between two lows",
       {"`Damage Control II`", "`Adaptive Armor Field`", "`Gyrostabilizer II`"}, 1, kModule},
      {"two of item words between two lows",
       {"Damage Control II", "Adaptive Armor Field", "Hyper Armor Plate", "Gyrostabilizer II"},
       2, kModule},
      {"an item without its tier between two of its rack",
       {"Damage Control II", "Gyrostabilizer", "Small Armor Repairer II"}, 1, kModule},
      {"an item without its tier between two of another rack",
       {"Warp Scrambler II", "Gyrostabilizer", "Stasis Webifier II"}, 1, kUnplaced},
      {"other words between two lows",
       {"Damage Control II", "Obsidian Ward Lattice", "Gyrostabilizer II"}, 1, kUnplaced},
      {"one word between two lows", {"Damage Control II", "Armor", "Gyrostabilizer II"}, 1,
       kUnplaced},
      {"bold between two lows",
       {"Damage Control II", "**Adaptive Armor Field**", "Gyrostabilizer II"}, 1, kUnplaced},
      // A counted line fills its rack with its copies.
      {"item words between two lows the counts fill",
       {"Gyrostabilizer II x2", "Adaptive Armor Field", "Damage Control II",
        "Small Armor Repairer II"},
       1, kUnplaced},
      {"a heading over the guns it names in plural",
       {"200mm AutoCannon II, EMP S", "Projectile AutoCannons", "200mm AutoCannon II, EMP S"},
       1, kUnplaced},
      // Past the fit, a title.
      {"after a sentence below the fit", RifterWith({"", "Fly it close.", "Shield Buffer"}, end),
       end + 2, kTitle},
      {"a heading over a list after the fit",
       RifterWith({"", "Armor Upgrade Path", "- Swap to T2 guns."}, end), end + 1, kTitle},
  };
  for (const Case& c : cases) {
    FitLineReader reader(sde_.get());
    const FitLines fit = reader.ReadFit("[Rifter, Test]", c.lines);
    ASSERT_LT(c.at, fit.lines.size()) << c.name;
    EXPECT_EQ(fit.lines[c.at].kind, c.want) << c.name;
  }
}

// How far the fit runs: a rack label or a role label opens what follows to the fit, a rack
// it fills already or none, and the racks after it are the fit's still; only what offers
// alternatives or introduces notes takes the modules below it out, unless they fill a rack
// the fit has not had. A line not placed is read as a title is: the rack it stands in goes
// on below it only when no blank line stands between.
TEST_F(FitLinesTest, ALabelOpensWhatFollowsUnlessItOffersAlternatives) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    std::size_t last;
  };
  const std::size_t end = kRifterLines.size();
  const Case cases[] = {
      {"full lows opened again", RifterWith({"", "Low slots:", "Damage Control II"}, end),
       end + 3},
      {"full lows opened again with a role",
       RifterWith({"", "Low (speed):", "Damage Control II"}, end), end + 3},
      {"full highs opened again in bold",
       RifterWith({"", "**High Slots (utility):**", "Small Energy Neutralizer II"}, 12),
       end + 3},
      {"a role label of a rack's name",
       RifterWith({"", "**Utility high:**", "Small Energy Neutralizer II"}, 12), end + 3},
      {"a role label of a module's name",
       RifterWith({"", "**Neut:**", "Small Energy Neutralizer II"}, 12), end + 3},
      {"lows with room opened again",
       {"Low slots:", "Damage Control II", "", "Mid slots:", "Warp Scrambler II", "",
        "Low slots (cont.):", "Gyrostabilizer II"},
       8},
      {"an invented module alone under a role label",
       {"Damage Control II", "", "**Repair:**", "Small Armor Repairer III"}, 4},
      {"a note of prose",
       RifterWith({"", "Low slots (if you can fly T2):", "Damage Control II"}, end), end},
      {"a note that offers",
       RifterWith({"", "**Med slots (faction upgrade):**", "Stasis Webifier II"}, end), end},
      {"swaps offered", RifterWith({"", "If you can fly T2, swap to:", "Gyrostabilizer II"}, end),
       end},
      {"notes introduced", RifterWith({"", "Notes:", "Gyrostabilizer II"}, end), end},
      {"a rack the fit lacks after prose",
       RifterWith({"", "Subsystems (if any):", "Damage Control II"}, end), end},
      // After an offer, an invented name joins as the rack of the known module below it,
      // here the rigs the fit has not had.
      {"an invented rig under an offering label",
       {"Damage Control II", "", "200mm AutoCannon II, EMP S", "", "Rigs (upgrade):",
        "Small Ward Rig II", "Small Projectile Burst Aerator I"},
       7},
      {"a line not placed in a rack", {"Damage Control II", "Shield Buffer", "Gyrostabilizer II"},
       3},
      {"a line not placed over a rack the fit is filling",
       RifterWith({"", "Budget Option", "Small Projectile Burst Aerator I"}, end), end},
      {"a line not placed over a rack the fit has had",
       RifterWith({"", "Budget Option", "Damage Control II"}, end), end},
      {"an invented rig under an offering label without a colon",
       {"Damage Control II", "", "200mm AutoCannon II, EMP S", "", "**Rigs (upgrade)**",
        "Small Ward Rig II", "Small Projectile Burst Aerator I"},
       7},
  };
  for (const Case& c : cases) {
    FitLineReader reader(sde_.get());
    EXPECT_EQ(reader.ReadFit("[Rifter, Test]", c.lines).last, c.last) << c.name;
  }
}

// A fit's own lines, cut where the fit ends, read as they did in the longer text.
TEST_F(FitLinesTest, AFitReadsTheSameCutAtItsEnd) {
  const std::size_t end = kRifterLines.size();
  const std::vector<std::vector<std::string_view>> texts = {
      RifterWith({"Projectile Armor Pump", "Warp Scrambler Speed", "", "Fly safe."}, end),
      RifterWith({"", "Upgrade Path", "- Swap to T2 guns."}, end),
      RifterWith({"Armor Repairer Plating"}, 0),
      {"Small armor lattice", "Damage Control II", "", "Stasis Scrambler Field", "",
       "200mm AutoCannon II, EMP S", "Projectile Armor Pump", "",
       "Low slots:", "Gyrostabilizer II"},
      RifterWith({"", "Shield Buffer", "", "Fly safe."}, end),
      {"Damage Control II", "Adaptive Armor Field", "Gyrostabilizer II", "Obsidian Ward Lattice",
       "", "Keep Transversal High"},
  };
  for (const auto& text : texts) {
    FitLineReader reader(sde_.get());
    const FitLines whole = reader.ReadFit("[Rifter, Test]", text);
    const std::vector<std::string_view> cut(text.begin(),
                                            text.begin() + static_cast<std::ptrdiff_t>(whole.last));
    FitLineReader again(sde_.get());
    const FitLines alone = again.ReadFit("[Rifter, Test]", cut);
    EXPECT_EQ(alone.last, whole.last) << text[0];
    for (std::size_t i = 0; i < cut.size(); ++i) {
      EXPECT_EQ(alone.lines[i].kind, whole.lines[i].kind) << text[0] << ": " << cut[i];
    }
  }
}

// One read asks the data about every line, however many: a name that only the data can
// tell from prose is read as far down as at the top.
TEST_F(FitLinesTest, EveryLineOfALongReadIsLookedUp) {
  for (const std::size_t n : {std::size_t{20}, std::size_t{2500}}) {
    std::vector<std::string> text(n, "Nice Module Name X");
    text.back() = "gyrostabilizer ii";
    text[16] = "damage control ii";
    const std::vector<std::string_view> lines(text.begin(), text.end());
    const std::vector<LineReading> r = Read(lines, sde_.get());
    EXPECT_EQ(r[16].kind, kModule) << n;
    EXPECT_EQ(r[16].type_id, 2048) << n;
    EXPECT_EQ(r.back().kind, kModule) << n;
    EXPECT_EQ(r.back().type_id, 519) << n;
  }
}

// A reader whose request has ended reads nothing more, so no guard acts on what it gives.
TEST_F(FitLinesTest, AReaderOfAnEndedRequestReadsNothing) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  FitLineReader reader(sde_.get(), ctx);
  EXPECT_EQ(reader.Read({"Damage Control II"})[0].kind, kModule);
  cancel();
  for (const LineReading& r : reader.Read({"Damage Control II", "Low slots:", "Hyper Plate II"})) {
    EXPECT_EQ(r.kind, kNone);
  }
  EXPECT_EQ(reader.ValidatorText("[Rifter, X]\nDamage Control II"), "[Rifter, X]");
}

TEST_F(FitLinesTest, ARememberedLineReadsAsItWasTold) {
  FitLineReader reader(sde_.get());
  LineReading module;
  module.kind = kModule;
  module.item = module.name = "Why This Works";
  reader.Remember("  Why This Works", module);
  const std::vector<LineReading> r = reader.Read({"Why This Works", "Why It Works"});
  EXPECT_EQ(r[0].kind, kModule);
  EXPECT_EQ(r[0].item, "Why This Works");
  EXPECT_EQ(r[1].kind, kTitle);
}

// What the validator reads: the header, then the items alone, a blank line between racks
// wherever the model had a blank line or a label.
TEST_F(FitLinesTest, ValidatorTextHoldsTheItemsAlone) {
  FitLineReader reader(sde_.get());
  EXPECT_EQ(reader.ValidatorText("[Rifter, PvP]\n"
                                 "High slots:\n"
                                 "3x 200mm AutoCannon II, EMP S  // damage\n"
                                 "Why This Works\n"
                                 "\n"
                                 "**Mid slots:**\n"
                                 "Warp Scrambler II (tackle)\n"
                                 "This holds frigates.\n"
                                 "Stasis Webifier II\n"
                                 "Low slots:\n"
                                 "Damage Control II\n"
                                 "[Empty Low slot]\n"
                                 "DPS: 120"),
            "[Rifter, PvP]\n"
            "200mm AutoCannon II x3, EMP S\n"
            "\n"
            "Warp Scrambler II\n"
            "Stasis Webifier II\n"
            "\n"
            "Damage Control II\n"
            "[Empty Low slot]");
  EXPECT_EQ(reader.ValidatorText("no header\nDamage Control II"), "no header\nDamage Control II");
}

}  // namespace
}  // namespace veskar::guards
