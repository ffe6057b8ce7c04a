/*
 * Tests the EFT text reader and the bay settling that runs after it. ParseEFT turns a pasted fit
 * block into a ship name and an ordered list of entries, each tagged with a group label and a
 * group index. ReadEFTItemLine splits a single line into name, count and charge, and
 * StripOfflineSuffix drops the offline mark. SettleBays takes a parsed fit plus a callback that
 * gives each entry's ItemKind, and rewrites in_bay, so its tests always parse first. Expectations
 * are tables of cases, and each case is traced by title so a failure names it.
 */
#include "core/tools/eft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::tools {
namespace {

// One expected entry: group label, name, and the flags that differ from a plain module.
struct Want {
  std::string_view group;
  std::string_view name;
  // Defaults to 1 because a line with no count still reads as quantity 1 with has_quantity false,
  // as the empty and plain lines in the ReadEFTItemLine table show.
  std::int64_t quantity = 1;
  // True only when the line actually wrote a count, so it separates "x1" from no count at all.
  bool has_quantity = false;
  // Set for the bracketed free-slot lines, whose text is kept whole as the name, for example
  // "[EMPTY MED SLOT]".
  bool empty_slot = false;
  // Set by the parser for a group made only of counted lines, such as a drone group. A group that
  // mixes a plain module with a counted line keeps it false.
  bool in_bay = false;
  // The group's number; by default the position of its label.
  std::size_t group_index = kByLabel;
  // A sentinel that no real group number reaches. In the check it is swapped for the label's
  // position in kEFTSlotOrder. The Tengu case gives 5 and 6 explicitly because groups past the
  // subsystems keep the "subsystem" label, so the label's position no longer matches their group
  // number.
  static constexpr std::size_t kByLabel = static_cast<std::size_t>(-1);
};

// title feeds SCOPED_TRACE, ship is the expected ship_name, and entries must match the parsed
// entries in order and in every field.
struct Case {
  std::string_view title;
  std::string_view text;
  std::string_view ship;
  std::vector<Want> entries;
};

// A function-local static, so the table is built once on first use and then handed out by
// reference.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"groups follow the game's export order",
       "[Gila, PvE]\nDrone Damage Amplifier II\n\n10MN Afterburner II\n\nHeavy Missile Launcher "
       "II\n\nMedium Core Defense Field Extender I",
       "Gila",
       {{"low", "Drone Damage Amplifier II"},
        {"mid", "10MN Afterburner II"},
        {"high", "Heavy Missile Launcher II"},
        {"rig", "Medium Core Defense Field Extender I"}}},
      {"fences around the block read as the bare block",
       "```\n[Gila, PvE]\nDrone Damage Amplifier II\n\n10MN Afterburner II\n```",
       "Gila",
       {{"low", "Drone Damage Amplifier II"}, {"mid", "10MN Afterburner II"}}},
      {"a fence with a language word is skipped too",
       "```eft\n[Gila, PvE]\nDrone Damage Amplifier II\n```",
       "Gila",
       {{"low", "Drone Damage Amplifier II"}}},
      {"prose above the header is ignored",
       "Here is a fit:\n\n[Rifter, Tackle]\nDamage Control II",
       "Rifter",
       {{"low", "Damage Control II"}}},
      {"a loaded charge is not a module",
       "[Drake, PvE]\nHeavy Missile Launcher II, Scourge Heavy Missile",
       "Drake",
       {{"low", "Heavy Missile Launcher II"}}},
      {"a count before the charge is the module's count, as one after it",
       "[Rifter, PvP]\n200mm AutoCannon II x3, EMP S\n200mm AutoCannon II, EMP S x3\n"
       "Light Missile Launcher II x 2,Scourge Light Missile\nRocket Launcher II x2, Mjolnir "
       "Rocket x100",
       "Rifter",
       {{"low", "200mm AutoCannon II", 3, true, false, true},
        {"low", "200mm AutoCannon II", 3, true, false, true},
        {"low", "Light Missile Launcher II", 2, true, false, true},
        {"low", "Rocket Launcher II", 2, true, false, true}}},
      {"a count before the charge alone marks a counted line in a mixed group",
       "[Rifter, PvP]\nDamage Control II\n200mm AutoCannon II x3, EMP S",
       "Rifter",
       {{"low", "Damage Control II"}, {"low", "200mm AutoCannon II", 3, true}}},
      {"quantity written with and without a comma and a blank before the count",
       "[Vexor, Drones]\nDrone Damage Amplifier II\n\nHobgoblin II x5\nHammerhead II, x3\nWarrior "
       "II x 5",
       "Vexor",
       {{"low", "Drone Damage Amplifier II"},
        {"mid", "Hobgoblin II", 5, true, false, true},
        {"mid", "Hammerhead II", 3, true, false, true},
        {"mid", "Warrior II", 5, true, false, true}}},
      {"a no-break space is trimmed at the ends but does not start a quantity",
       "[Vexor, Drones]\nHobgoblin II\u00a0x5\u00a0",
       "Vexor",
       {{"low", "Hobgoblin II\u00a0x5"}}},
      {"a mixed group is not a bay: only its quantity lines carry counts",
       "[Vexor, Drones]\nDamage Control II\nHobgoblin II x5",
       "Vexor",
       {{"low", "Damage Control II"}, {"low", "Hobgoblin II", 5, true}}},
      {"empty-slot lines in any case are free slots; a second header is skipped",
       "[Gila, PvE]\n[Empty Low slot]\n[gila, other fit]\n[EMPTY MED SLOT]",
       "Gila",
       {{"low", "[Empty Low slot]", 1, false, true}, {"low", "[EMPTY MED SLOT]", 1, false, true}}},
      {"comments and other bracketed lines are skipped",
       "[Gila, PvE]\n// tank\n[Gila]\nDamage Control II",
       "Gila",
       {{"low", "Damage Control II"}}},
      {"CRLF line ends and indentation",
       "[Rifter, PvP]\r\n  Damage Control II\r\n\r\n\t1MN Afterburner II\r\n",
       "Rifter",
       {{"low", "Damage Control II"}, {"mid", "1MN Afterburner II"}}},
      {"white-space-only lines count as blank after a Unicode trim",
       "[Rifter, PvP]\nDamage Control II\n \u00a0\u3000\n1MN Afterburner II",
       "Rifter",
       {{"low", "Damage Control II"}, {"mid", "1MN Afterburner II"}}},
      {"two blank lines in a row skip a group",
       "[Rifter, PvP]\nDamage Control II\n\n\n200mm AutoCannon II",
       "Rifter",
       {{"low", "Damage Control II"}, {"high", "200mm AutoCannon II"}}},
      {"a blank line right after the header advances the group",
       "[Rifter, PvP]\n\nDamage Control II",
       "Rifter",
       {{"mid", "Damage Control II"}}},
      {"groups past the subsystems keep the last label; drones and cargo stay apart",
       "[Tengu, PvE]\nA\n\nB\n\nC\n\nD\n\nE\n\nHornet EC-300 x2\n\nF",
       "Tengu",
       {{"low", "A"},
        {"mid", "B"},
        {"high", "C"},
        {"rig", "D"},
        {"subsystem", "E"},
        {"subsystem", "Hornet EC-300", 2, true, false, true, 5},
        {"subsystem", "F", 1, false, false, false, 6}}},
      {"names that are empty or start with a backtick are dropped",
       "[Rifter, PvP]\n, EMP S\n`Damage Control II`\nDamage Control II",
       "Rifter",
       {{"low", "Damage Control II"}}},
      {"prose after a closing fence is read as lines",
       "```\n[Rifter, PvP]\nDamage Control II\n```\nFly safe",
       "Rifter",
       {{"low", "Damage Control II"}, {"low", "Fly safe"}}},
      {"names keep their case and apostrophes; the game's offline mark goes",
       "[Rifter, PvP]\nLarge 'Sheriff' Shield Extender\nwarp disruptor ii /OFFLINE\n"
       "Heavy Missile Launcher II, Scourge Heavy Missile /offline\nGyrostabilizer II/OFFLINE",
       "Rifter",
       {{"low", "Large 'Sheriff' Shield Extender"},
        {"low", "warp disruptor ii"},
        {"low", "Heavy Missile Launcher II"},
        {"low", "Gyrostabilizer II/OFFLINE"}}},
      {"the ship name stops at the first comma and is trimmed",
       "[ Rifter , PvP, again]\nDamage Control II",
       "Rifter",
       {{"low", "Damage Control II"}}},
      {"a huge count saturates",
       "[Rifter, PvP]\nEMP S x99999999999999999999999",
       "Rifter",
       {{"low", "EMP S", 9223372036854775807, true, false, true}}},
      {"a blank ship on the first header gives nothing; no later header is tried",
       "[ , fit]\n[Rifter, PvP]\nDamage Control II",
       "",
       {}},
      {"a bracketed line without a comma is no header", "[Gila]\nDamage Control II", "", {}},
      {"empty text", "", "", {}},
  };
  return cases;
}

// Compares whole entry vectors, so an extra, missing or reordered entry fails the case, not just a
// wrong field.
TEST(ParseEFT, ReadsTheTableOfBlocks) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.title);
    const EFTFit fit = ParseEFT(c.text);
    EXPECT_EQ(fit.ship_name, c.ship);
    std::vector<EFTEntry> want;
    for (const Want& w : c.entries) {
      // The distance from begin to the match is the label's position. A label missing from
      // kEFTSlotOrder would give the list's size.
      const std::size_t label = static_cast<std::size_t>(
          std::find(kEFTSlotOrder.begin(), kEFTSlotOrder.end(), w.group) - kEFTSlotOrder.begin());
      // The braces fill EFTEntry positionally (group, name, quantity, has_quantity, empty_slot,
      // in_bay, group index), so this relies on EFTEntry's member order.
      want.push_back({std::string(w.group), std::string(w.name), w.quantity, w.has_quantity,
                      w.empty_slot, w.in_bay,
                      w.group_index == Want::kByLabel ? label : w.group_index});
    }
    EXPECT_EQ(fit.entries, want);
  }
}

// A free slot and a drone in a bay of counted lines must report false. The plain module in the low
// group is the only fittable entry.
TEST(ParseEFT, OnlyModulesInRacksMayBeFitted) {
  const EFTFit fit =
      ParseEFT("[Vexor, Drones]\n[Empty Low slot]\nDamage Control II\n\nHobgoblin II x5");
  ASSERT_EQ(fit.entries.size(), 3u);
  EXPECT_FALSE(fit.entries[0].MayBeFitted());
  EXPECT_TRUE(fit.entries[1].MayBeFitted());
  EXPECT_FALSE(fit.entries[2].MayBeFitted());
}

// The count may stand after the name, after the charge, after a lone comma, or with a blank before
// the number. quantity_before_charge records which of these forms was read.
TEST(ReadEFTItemLine, SplitsNameCountAndChargeWhereverTheCountStands) {
  struct Case {
    std::string_view line;
    std::string_view name;
    std::string_view charge;
    std::int64_t quantity;
    bool has_quantity;
    bool before_charge;
  };
  const Case cases[] = {
      {"  200mm AutoCannon II, EMP S x3 ", "200mm AutoCannon II", "EMP S", 3, true, false},
      {"200mm AutoCannon II x3, EMP S", "200mm AutoCannon II", "EMP S", 3, true, true},
      // Both written: the count before the charge is the module's; the other stays with
      // the charge.
      {"200mm AutoCannon II x4, EMP S x2", "200mm AutoCannon II", "EMP S x2", 4, true, true},
      {"Rocket Launcher II x2,Mjolnir Rocket x100", "Rocket Launcher II", "Mjolnir Rocket x100", 2,
       true, true},
      {"Hobgoblin I, x5", "Hobgoblin I", "", 5, true, false},
      {"Warrior II x 5", "Warrior II", "", 5, true, false},
      {"Heavy Missile Launcher II, Scourge Heavy Missile", "Heavy Missile Launcher II",
       "Scourge Heavy Missile", 1, false, false},
      {"Damage Control II", "Damage Control II", "", 1, false, false},
      {"Hobgoblin II x99999999999999999999", "Hobgoblin II", "",
       std::numeric_limits<std::int64_t>::max(), true, false},
      {"", "", "", 1, false, false},
  };
  for (const Case& c : cases) {
    const EFTItemLine got = ReadEFTItemLine(c.line);
    EXPECT_EQ(got.name, c.name) << c.line;
    EXPECT_EQ(got.charge, c.charge) << c.line;
    EXPECT_EQ(got.quantity, c.quantity) << c.line;
    EXPECT_EQ(got.has_quantity, c.has_quantity) << c.line;
    EXPECT_EQ(got.quantity_before_charge, c.before_charge) << c.line;
  }
}

// The mark is removed only when it ends the line after whitespace, in any letter case, and outer
// spaces and a trailing carriage return go with it. Glued to the name, followed by more text, or
// alone on the line, it stays. " /OFFLINE" is only trimmed to "/OFFLINE".
TEST(StripOfflineSuffix, RemovesTheGamesOfflineMarkOnly) {
  struct Case {
    std::string_view line;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"Gyrostabilizer II /OFFLINE", "Gyrostabilizer II"},
      {"  Gyrostabilizer II /offline \r", "Gyrostabilizer II"},
      {"Gyrostabilizer II   /OffLine", "Gyrostabilizer II"},
      {"Heavy Missile Launcher II, Scourge Heavy Missile /OFFLINE",
       "Heavy Missile Launcher II, Scourge Heavy Missile"},
      {"Gyrostabilizer II/OFFLINE", "Gyrostabilizer II/OFFLINE"},
      {"Gyrostabilizer II /OFFLINE x", "Gyrostabilizer II /OFFLINE x"},
      {"/OFFLINE", "/OFFLINE"},
      {" /OFFLINE", "/OFFLINE"},
      {"Damage Control II", "Damage Control II"},
  };
  for (const Case& c : kCases) EXPECT_EQ(StripOfflineSuffix(c.line), c.want) << c.line;
}

// Settling the bay over a table of kinds, by name; a name not listed is unknown.
TEST(SettleBays, AGroupOfCountsIsARackOnlyWhenTheDataSaysSo) {
  // The transparent std::less<> lets find take the entry's name without forcing a std::string key
  // type.
  const std::map<std::string, ItemKind, std::less<>> kinds = {
      {"Damage Control II", ItemKind::kLow},     {"Large Shield Extender II", ItemKind::kMid},
      {"200mm AutoCannon II", ItemKind::kHigh},  {"Hobgoblin II", ItemKind::kNotFitted},
      {"Tritanium", ItemKind::kNotFitted},       {"Tengu Core", ItemKind::kSubsystem},
      {"Tengu Offensive", ItemKind::kSubsystem}, {"Tengu Defensive", ItemKind::kSubsystem},
      {"Small Rig I", ItemKind::kRig},
  };
  struct Case {
    std::string_view title;
    std::string_view text;
    std::vector<bool> in_bay;  // per entry
  };
  // Trace of "after a bay, counts of a rack filled before are cargo". Group 0 puts Damage Control
  // II in the low rack, and Tritanium x5 makes group 1 a bay. Damage Control II x1 in group 2
  // belongs to a rack already filled, so it is cargo: {false, true, true}.
  const std::vector<Case> cases = {
      {"modules with counts among the racks are fitted",
       "[Rifter, x]\nDamage Control II\n\nLarge Shield Extender II x3\n\n200mm AutoCannon II x2",
       {false, false, false}},
      {"a group holding a drone is the bay",
       "[Rifter, x]\nDamage Control II\n\nHobgoblin II x5\nLarge Shield Extender II x1",
       {false, true, true}},
      {"after a bay, counts of a rack filled before are cargo",
       "[Rifter, x]\nDamage Control II\n\nTritanium x5\n\nDamage Control II x1",
       {false, true, true}},
      {"past the fourth group, counts of a rack filled before are cargo",
       "[Rifter, x]\nDamage Control II\n\n\n\n\nDamage Control II x1",
       {false, true}},
      {"past the fourth group, counts of an unfilled rack are cargo without a bay before",
       "[Rifter, x]\nDamage Control II\n\n\n\n\nLarge Shield Extender II x2",
       {false, true}},
      {"after a group holding a subsystem counts are cargo",
       "[Tengu, x]\nDamage Control II\n\nTengu Core\n\nDamage Control II x1",
       {false, false, true}},
      {"names the data does not know stay a bay", "[Rifter, x]\n\nFake Thing x5", {true}},
      {"unknown names beside a module make a rack",
       "[Rifter, x]\n\nFake Thing x5\nLarge Shield Extender II x1",
       {false, false}},
      {"mixed groups are never a bay",
       "[Rifter, x]\nDamage Control II\nHobgoblin II x5",
       {false, false}},
      {"racks written after the drones are racks, each filling its kind",
       "[Tristan, x]\nDamage Control II x2\n\nHobgoblin II x2\n\nLarge Shield Extender II x2\n"
       "Large Shield Extender II x1\n\n200mm AutoCannon II x2\n\nSmall Rig I x1",
       {false, true, false, false, false, false}},
      {"the mid rack filled before the drones leaves mids after them in the cargo",
       "[Rifter, x]\nDamage Control II\n\nLarge Shield Extender II\n\nHobgoblin II x5\n\n"
       "Large Shield Extender II x5",
       {false, false, true, true}},
      {"free mid slots fill the mid rack",
       "[Rifter, x]\nDamage Control II\n\n[Empty Med slot]\n\nHobgoblin II x5\n\n"
       "Large Shield Extender II x2",
       {false, false, true, true}},
      {"a free high slot leaves the mid rack unfilled",
       "[Rifter, x]\nDamage Control II\n\n\n[Empty High slot]\n\nHobgoblin II x5\n\n"
       "Large Shield Extender II x2",
       {false, false, true, false}},
      {"modules written after a plain group past the drones are cargo",
       "[Rifter, x]\nHobgoblin II x5\n\nLarge Shield Extender II\n\nLarge Shield Extender II x2",
       {true, false, true}},
      {"two kinds of rack in one group after the drones are cargo",
       "[Rifter, x]\nHobgoblin II x5\n\nLarge Shield Extender II x1\n200mm AutoCannon II x1",
       {true, true, true}},
      {"names the data does not know after the drones stay cargo",
       "[Rifter, x]\nHobgoblin II x5\n\nFake Thing x2\nLarge Shield Extender II x1",
       {true, true, true}},
      {"subsystems with counts in the fifth group are the subsystems",
       "[Tengu, x]\nDamage Control II\n\n\n\n\nTengu Core x1\nTengu Offensive x1\n\n"
       "Tengu Defensive x1",
       {false, false, false, true}},
      {"subsystems with counts after plain ones are cargo",
       "[Tengu, x]\nDamage Control II\n\n\n\n\nTengu Core\n\nTengu Offensive x1",
       {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // SettleBays starts from the parser's in_bay marks and group numbers, so each case is parsed
    // fresh before it is settled.
    EFTFit fit = ParseEFT(c.text);
    SettleBays(fit, [&](const EFTEntry& e) {
      auto it = kinds.find(e.name);
      return it == kinds.end() ? ItemKind::kUnknown : it->second;
    });
    std::vector<bool> got;
    // Only in_bay is compared. The other fields are covered by ParseEFT's own table.
    for (const EFTEntry& e : fit.entries) got.push_back(e.in_bay);
    EXPECT_EQ(got, c.in_bay);
  }
}

// A group settled as cargo stops costing callback queries once one entry proves it.
TEST(SettleBays, AsksAboutACargoGroupOnlyUntilItShowsItIsCargo) {
  EFTFit fit = ParseEFT(
      "[Rifter, x]\nDamage Control II\n\nHobgoblin II x5\n\nTritanium x5\nPyerite x5\n"
      "Mexallon x5\n\nDamage Control II x2\nLarge Shield Extender II x1");
  std::vector<std::string> asked;
  SettleBays(fit, [&](const EFTEntry& e) {
    asked.push_back(e.name);
    if (e.name == "Damage Control II") return ItemKind::kLow;
    if (e.name == "Large Shield Extender II") return ItemKind::kMid;
    return ItemKind::kNotFitted;
  });
  // Group 0 asks about Damage Control II and group 1 about Hobgoblin II. For Tritanium, kNotFitted
  // settles its group as cargo, so Pyerite and Mexallon are never asked. In the last group, Damage
  // Control II belongs to a low rack already filled, which makes that group cargo before Large
  // Shield Extender II is asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"Damage Control II", "Hobgoblin II", "Tritanium",
                                             "Damage Control II"}));
  // Starts at 1 because entry 0, the plain low module, stays out of the bay.
  for (std::size_t i = 1; i < fit.entries.size(); ++i) {
    EXPECT_TRUE(fit.entries[i].in_bay) << fit.entries[i].name;
  }
}

TEST(ItemKindOfSlot, ReadsTheDatasSlotNames) {
  EXPECT_EQ(ItemKindOfSlot("high"), ItemKind::kHigh);
  EXPECT_EQ(ItemKindOfSlot("mid"), ItemKind::kMid);
  EXPECT_EQ(ItemKindOfSlot("low"), ItemKind::kLow);
  EXPECT_EQ(ItemKindOfSlot("rig"), ItemKind::kRig);
  EXPECT_EQ(ItemKindOfSlot("subsystem"), ItemKind::kSubsystem);
  // No slot name at all maps to kNotFitted.
  EXPECT_EQ(ItemKindOfSlot(std::nullopt), ItemKind::kNotFitted);
}

}  // namespace
}  // namespace veskar::tools
