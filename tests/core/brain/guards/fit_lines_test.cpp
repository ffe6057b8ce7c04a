#include "core/brain/guards/fit_lines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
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

// Each line alone: what a model wraps around a name comes off, and what names nothing the
// data knows is a module only when it is written as one.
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
      {"**Damage Control II**", kModule, "Damage Control II", kModule},
      {"`Damage Control II`", kModule, "Damage Control II", kModule},
      // Names the data does not know.
      {"Quantum Flux Disruptor II", kModule, "Quantum Flux Disruptor II", kModule},
      {"hyper armor plate x", kModule, "hyper armor plate x", kModule},
      {"Quantum Flux Disruptor II (best in slot)", kModule, "Quantum Flux Disruptor II", kModule},
      // Made mostly of the words item names are made of, with or without a tier: an
      // invented module wherever it stands. Mostly of other words: a title or a tip.
      {"Adaptive Armor Field", kModule, "Adaptive Armor Field", kModule},
      {"adaptive armor field", kModule, "adaptive armor field", kProse},
      {"Adaptive Armor Field (for tank)", kModule, "Adaptive Armor Field", kModule},
      {"Adaptive Armor Field - for tank", kModule, "Adaptive Armor Field", kModule},
      {"Stasis Webifier - Fleeting Compact", kModule, "Stasis Webifier - Fleeting Compact",
       kModule},
      {"Quantum Warp Scrambler II", kModule, "Quantum Warp Scrambler II", kModule},
      {"Improved Damage Control II", kModule, "Improved Damage Control II", kModule},
      {"Damage Control II\r", kModule, "Damage Control II", kModule},
      {"Armor Brawler", kTitle, "", kModule},
      {"Overheat The Afterburner", kTitle, "", kModule},
      {"Shield Field For Tank", kTitle, "", kModule},
      {"Small Armor Repairer Tank", kTitle, "", kModule},
      {"Warp Scrambler Kiter", kTitle, "", kModule},
      {"Fitting Notes", kTitle, "", kModule},
      // Ends with a known name: mentions an item, invents none.
      {"Swap to Gyrostabilizer II", kTitle, "", kModule},
      {"Hammerhead II Medium Drone x5", kModule, "Hammerhead II Medium Drone x5", kModule},
      {"Why This Works", kTitle, "", kModule},
      {"Strong Tackle", kTitle, "", kModule},
      {"Orbit At 1500m", kTitle, "", kModule},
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

// Unknown names written as items are read in their fit: by where they stand, what stands
// around them and whether the hull's racks hold the fit without them. Each case names the
// line to look at by its index.
TEST_F(FitLinesTest, UnknownNamesAreReadByWhereTheyStand) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    std::size_t at;  // the line looked at
    LineKind want;
  };
  const std::size_t end = kRifterLines.size();
  const Case cases[] = {
      // Between two modules of a rack: an invented module, one word aside.
      {"between modules",
       {"Damage Control II", "Hyper Armor Plate", "Gyrostabilizer II"},
       1,
       kModule},
      {"two between modules",
       {"Damage Control II", "Hyper Armor Plate", "Neutrino Lattice Array", "Gyrostabilizer II"},
       2,
       kModule},
      {"one word between modules", {"Damage Control II", "Pros", "Gyrostabilizer II"}, 1, kTitle},
      {"a title between modules", RifterWith({"Armor Brawler"}, 1), 1, kModule},
      // Under the header: above a rack with room it is the rack's first module, above a full
      // one a title, and a title by its words whatever the rack.
      {"invented above lows with room", {"Adaptive Armor Field", "Damage Control II"}, 0, kModule},
      {"invented in sentence case above lows with room",
       {"Small armor lattice", "Damage Control II"},
       0,
       kModule},
      {"a tier dropped above lows with room", {"Damage Control", "Gyrostabilizer II"}, 0, kModule},
      {"item words above full lows", RifterWith({"Armor Repairer Plating"}, 0), 0, kTitle},
      {"a title word above the lows", {"Armor Brawler", "Damage Control II"}, 0, kTitle},
      {"no item words above the lows", {"Why This Works", "Damage Control II"}, 0, kTitle},
      {"one word above the lows", RifterWith({"Defense"}, 0), 0, kTitle},
      {"bold above lows with room", {"**Adaptive Armor Field**", "Damage Control II"}, 0, kTitle},
      // Above a rack between two racks: the top of the rack below.
      {"above full highs", RifterWith({"AutoCannon Damage"}, 9), 9, kTitle},
      {"above full highs after the mids", RifterWith({"AutoCannon Damage"}, 8), 8, kTitle},
      {"naming the guns below it in plural",
       {"Damage Control II", "", "Projectile AutoCannons", "200mm AutoCannon II, EMP S"},
       2,
       kTitle},
      {"item words above the guns",
       {"Damage Control II", "", "Projectile AutoCannon", "200mm AutoCannon II, EMP S"},
       2,
       kModule},
      // Below a rack: a name of the rack's own words goes on with it; a tip does not.
      {"words of the rack below the rigs", RifterWith({"Projectile Armor Pump"}, end), end,
       kModule},
      {"words of another rack below the rigs", RifterWith({"Warp Scrambler Speed"}, end), end,
       kTitle},
      {"two tips below the rigs", RifterWith({"Warp Scrambler Speed", "Orbit Close"}, end), end + 1,
       kTitle},
      {"no item words below the rigs", RifterWith({"Keep Transversal High"}, end), end, kTitle},
      {"a heading over a list below the rigs",
       RifterWith({"Projectile Armor Pump", "- Swap to T2 rigs."}, end), end, kTitle},
      {"a sentence about a module below the lows", RifterWith({"Upgrade to Gyrostabilizer II"}, 4),
       4, kTitle},
      {"a mention below the lows", RifterWith({"Swap to Gyrostabilizer II"}, 4), 4, kTitle},
      // Under the drones, which all carry counts, a line without one is a tip.
      {"a tip under the drones",
       {"Damage Control II", "", "Hammerhead II x5", "Hobgoblin II x5", "Armor Damage Drone"},
       4,
       kTitle},
      {"an invented drone under the drones",
       {"Damage Control II", "", "Hammerhead II x5", "Hobgoblin III x5"},
       3,
       kModule},
      // A group of its own: a module where the fit lacks a rack that its words name, else a
      // title.
      {"alone where the mids go",
       {"Damage Control II", "", "Stasis Scrambler Field", "", "200mm AutoCannon II, EMP S"},
       2,
       kModule},
      {"alone past the fit's racks", RifterWith({"", "Stasis Scrambler Field"}, end), end + 1,
       kTitle},
      {"alone under the header above a whole fit", RifterWith({"Armor Repairer Plating", ""}, 0), 0,
       kTitle},
      {"alone where the rigs go, a tier dropped",
       {"Damage Control II", "", "200mm AutoCannon II, EMP S", "",
        "Small Projectile Burst Aerator"},
       4,
       kModule},
      {"alone where the rigs go, over a list",
       {"Damage Control II", "", "200mm AutoCannon II, EMP S", "", "Projectile Armor Pump",
        "- Swap to T2 rigs."},
       4,
       kTitle},
      {"under a label",
       {"Damage Control II", "",
        "\xF0\x9F\x9B\xA1\xEF\xB8\x8F Mid slots:", "Armor Repairer Plating", "Warp Scrambler II"},
       3,
       kModule},
  };
  for (const Case& c : cases) {
    FitLineReader reader(sde_.get());
    const FitLines fit = reader.ReadFit("[Rifter, Test]", c.lines);
    ASSERT_LT(c.at, fit.lines.size()) << c.name;
    EXPECT_EQ(fit.lines[c.at].kind, c.want) << c.name;
  }
}

// How far the fit runs: a label opens its rack, unless it opens again one the hull already
// fills or offers what follows it ("if you can fly T2").
TEST_F(FitLinesTest, ALabelOpensItsRackUnlessItOffersAlternatives) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    std::size_t last;
  };
  const std::size_t end = kRifterLines.size();
  const Case cases[] = {
      {"a note of prose",
       RifterWith({"", "Low slots (if you can fly T2):", "Damage Control II"}, end), end},
      {"full lows opened again", RifterWith({"", "Low slots:", "Damage Control II"}, end), end},
      {"lows with room opened again",
       {"Low slots:", "Damage Control II", "", "Mid slots:", "Warp Scrambler II", "",
        "Low slots (cont.):", "Gyrostabilizer II"},
       8},
      {"a rack the fit lacks", RifterWith({"", "Subsystems (if any):", "Damage Control II"}, end),
       end},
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
