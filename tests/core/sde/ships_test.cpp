#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sde/sde.h"
#include "tests/core/sde/sde_printers.h"
#include "tests/support/sde_fixture.h"

namespace veskar::sde {
namespace {

using testing::SDEFixture;
using Names = std::vector<std::string>;

// Trait and meta ids are stored as texts here, as some exports do.
constexpr std::string_view kShips = R"sql(
INSERT INTO invCategories (categoryID, categoryName) VALUES (6, 'Ship'), (7, 'Module');
INSERT INTO invGroups (groupID, categoryID, groupName) VALUES
  (25, 6, 'Frigate'), (26, 6, 'Cruiser'), (27, 6, 'Battleship'), (237, 6, 'Corvette'),
  (419, 6, 'Combat Battlecruiser'), (832, 6, 'Logistics'), (2000, 7, 'Module Stuff');
INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
  (587, 25, 'Rifter', 1),
  (593, 25, 'Tristan', 1),
  (800, 25, 'Plated Frigate', 1),
  (801, 237, 'Plated Corvette', 1),
  (802, 25, 'Mender', 1),
  (803, 26, 'Burner', 1),
  (805, 25, 'Repper', 1),
  (638, 27, 'Raven', 1),
  (16229, 419, 'Brutix', 1),
  (17709, 26, 'Omen Navy Issue', 1),
  (17634, 26, 'Caracal Navy Issue', 1),
  (804, 26, 'Hidden Navy Issue', 0),
  (3329, 2000, 'Minmatar Frigate', 1),
  (3330, 2000, 'Gallente Frigate', 1),
  (2048, 2000, 'Damage Control II', 1),
  (2049, 2000, 'Bare Thing', 1),
  (2050, 2000, 'Empty Tier Thing', 1),
  (10190, 2000, 'Magnetic Field Stabilizer I', 1),
  (10191, 2000, 'Magnetic Field Stabilizer II', 1),
  (10192, 2000, '''Basic'' Magnetic Field Stabilizer', 1),
  (10193, 2000, 'Magnetic Field Stabilizer I Blueprint', 1),
  (11000, 2000, '200mm Steel Plates I', 1),
  (11001, 2000, '800mm Steel Plates I', 1),
  (11002, 2000, '1600mm Steel Plates I', 1),
  (11003, 2000, '200mm Steel Plates II', 1),
  (12000, 2000, 'Small Armor Repairer I', 1),
  (12001, 2000, 'Small Remote Armor Repairer I', 1),
  (12002, 2000, 'Small Armor Repairer II', 1),
  (13000, 2000, 'Small Shield Extender I', 1),
  (13001, 2000, 'Medium Shield Extender I', 1),
  (13002, 2000, 'Large Shield Extender I', 1),
  (13003, 2000, 'Small Shield Extender II', 1),
  (13004, 2000, 'Shield Extender Blueprint', 1),
  (13005, 2000, 'Shield Extender Skin Pack', 1),
  (13006, 2000, 'Shield Extender Specialization', 1),
  (13007, 2000, 'Decayed Shield Extender Mutaplasmid', 1),
  (13008, 2000, 'Shield Extender Operation', 1),
  (13009, 2000, 'Unpublished Shield Extender', 0),
  (13010, 2000, 'X-Large Shield Booster I', 1),
  (13011, 2000, 'Gist X-Large Shield Booster', 1),
  (13012, 2000, 'Shield Booster X-Large', 1),
  (14000, 2000, 'Heavy Energy Neutralizer I', 1),
  (14001, 2000, 'Small Energy Neutralizer I', 1),
  (14002, 2000, '50MN Microwarpdrive I', 1),
  (14003, 2000, '5MN Microwarpdrive I', 1),
  (15000, 2000, 'Ballistic Control System I', 1),
  (3000, 2000, 'Tristan Lock Cannon', 1),
  (3001, 2000, 'Frigate Group Gadget', 1),
  (3002, 2000, 'Wrongly Matched Gadget', 1),
  (3003, 2000, 'Tristan Lock Cannon Blueprint', 1),
  (3004, 2000, 'Fifth Slot Cannon', 1),
  (3005, 2000, 'Unpublished Cannon', 0);
INSERT INTO dgmTypeAttributes (typeID, attributeID, valueInt, valueFloat) VALUES
  (587, 14, NULL, 3.0), (587, 13, NULL, 3.0), (587, 12, NULL, 4.0), (587, 1137, NULL, 3.0),
  (587, 102, NULL, 3.0), (587, 101, NULL, 2.0),
  (593, 14, 3, NULL), (593, 283, NULL, 40.0), (593, 1271, NULL, 25.5), (593, 12, NULL, NULL),
  (3000, 1302, NULL, 593.0),
  (3001, 1298, NULL, 25.0),
  (3002, 1298, NULL, 593.0),
  (3003, 1302, NULL, 593.0),
  (3004, 1944, 593, NULL),
  (3005, 1302, NULL, 593.0);
-- The lock cannon takes a turret hardpoint; the fifth-slot cannon only looks like one.
INSERT INTO dgmTypeEffects (typeID, effectID) VALUES (3000, 42), (3000, 12), (3004, 12),
  (3001, 40);
INSERT INTO invTraits (traitID, typeID, skillID, bonus, bonusText, unitID) VALUES
  ('10', '587', '-1', 'none', 'Can fit <a href=showinfo:47254>Assault Damage Controls</a>', NULL),
  ('9', '587', '3329', '10.0', '<b>bonus</b> to <a href=showinfo:3302>Small Projectile Turret</a> falloff', '105'),
  ('2', '587', '3329', '7.5', 'bonus to <a href=showinfo:3302>Small Projectile Turret</a> rate of fire', '105'),
  ('11', '587', 'junk', '', NULL, 'x'),
  (20, 593, 3330, 5, 'Bonus to <a href=showinfo:3300>Small Hybrid Turret</a> damage', 105),
  (30, 800, 3329, 5, 'bonus to Armor Plate hitpoints', 105),
  (31, 801, -1, 5, 'bonus to Armor Plate hitpoints', 105),
  (40, 802, 3330, 5, 'bonus to Remote Armor Repairer amount', 105),
  (41, 805, 3330, 5, 'bonus to Armor Repairer amount', 105),
  (42, 16229, 3330, 5, 'bonus to missile rate of fire and missile damage', 105),
  (50, 638, 3330, 5, 'bonus to Energy Neutralizer drain amount', 105),
  (51, 803, 3330, 5, 'reduction in Microwarpdrive signature penalty', 105);
INSERT INTO invMetaGroups (metaGroupID, metaGroupName) VALUES ('2', 'Tech II'), (5, '');
INSERT INTO invMetaTypes (typeID, metaGroupID) VALUES ('2048', 2), (2050, '5');
)sql";

class ShipsTest : public ::testing::Test {
 protected:
  ShipsTest() : db_(kShips), sde_(SDE::Open(db_.path())) {}
  const SDE& sde() {
    EXPECT_TRUE(sde_.ok());
    return *sde_;
  }
  SDEFixture db_;
  platform::Result<SDE> sde_;
};

Names ModuleNames(const std::vector<TypeRecord>& records) {
  Names out;
  for (const auto& r : records) out.push_back(r.name);
  return out;
}

TEST_F(ShipsTest, ShipClassByGroup) {
  EXPECT_EQ(sde().GetShipClass(16229), "battlecruiser");
  EXPECT_EQ(sde().GetShipClass(587), "frigate");
  EXPECT_EQ(sde().GetShipClass(638), "battleship");
  EXPECT_EQ(sde().GetShipClass(801), std::nullopt);  // a corvette has no class
  EXPECT_EQ(sde().GetShipClass(2048), std::nullopt);
  EXPECT_EQ(sde().GetShipClass(1), std::nullopt);
}

TEST_F(ShipsTest, TraitsInNumericTraitOrderWithMarkupRemoved) {
  std::vector<ShipTrait> traits = sde().GetShipTraits(587);
  ASSERT_EQ(traits.size(), 4u);
  EXPECT_EQ(traits[0].text, "bonus to Small Projectile Turret rate of fire");
  EXPECT_EQ(traits[0].bonus, 7.5);
  EXPECT_EQ(traits[0].unit_id, 105);
  EXPECT_EQ(traits[0].skill_id, 3329);
  EXPECT_EQ(traits[0].skill_name, "Minmatar Frigate");
  EXPECT_EQ(traits[1].text, "bonus to Small Projectile Turret falloff");
  EXPECT_EQ(traits[1].bonus, 10.0);
  // A role bonus: no skill, and "none" is no amount.
  EXPECT_EQ(traits[2].text, "Can fit Assault Damage Controls");
  EXPECT_EQ(traits[2].skill_id, std::nullopt);
  EXPECT_EQ(traits[2].skill_name, std::nullopt);
  EXPECT_EQ(traits[2].bonus, std::nullopt);
  EXPECT_EQ(traits[2].unit_id, std::nullopt);
  // Unreadable numbers and a missing text read as nothing, not as a skipped row.
  EXPECT_EQ(traits[3].text, "");
  EXPECT_EQ(traits[3].skill_id, std::nullopt);
  EXPECT_EQ(traits[3].bonus, std::nullopt);
  EXPECT_EQ(traits[3].unit_id, std::nullopt);

  EXPECT_TRUE(sde().GetShipTraits(638 + 1).empty());
}

TEST_F(ShipsTest, MetaTierComparesIdsAsIntegers) {
  EXPECT_EQ(sde().GetItemMetaTier(2048), "Tech II");
  EXPECT_EQ(sde().GetItemMetaTier(2049), "Tech I");  // no meta row
  EXPECT_EQ(sde().GetItemMetaTier(2050), "Tech I");  // an empty group name
  EXPECT_EQ(sde().GetItemMetaTier(1), std::nullopt);
}

TEST(ShipsSchema, MissingTraitOrMetaTablesGiveNothing) {
  for (std::string_view drop : {"DROP TABLE invMetaTypes;", "DROP TABLE invMetaGroups;"}) {
    SDEFixture db(std::string(kShips) + std::string(drop));
    auto sde = SDE::Open(db.path());
    ASSERT_TRUE(sde.ok());
    EXPECT_EQ(sde->GetItemMetaTier(2048), std::nullopt) << drop;
    EXPECT_EQ(sde->GetItemMetaTier(2049), std::nullopt) << drop;
  }
  SDEFixture db(std::string(kShips) + "DROP TABLE invTraits;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_TRUE(sde->GetShipTraits(587).empty());
  auto facts = sde->GetHullFacts("Rifter");
  ASSERT_TRUE(facts.has_value());
  EXPECT_TRUE(facts->role_bonuses.empty());
  EXPECT_TRUE(facts->bonused_modules.empty());
}

TEST_F(ShipsTest, FindCanonicalModuleBySize) {
  struct Case {
    std::string_view keyword;
    std::optional<std::string_view> size;
    int limit;
    Names want;
  };
  const Case cases[] = {
      {"Steel Plates", "medium", 5, {"800mm Steel Plates I"}},
      {"steel plates", " SMALL ", 5, {"200mm Steel Plates I", "200mm Steel Plates II"}},
      {"Shield Extender",
       std::nullopt,
       0,
       {"Small Shield Extender I", "Large Shield Extender I", "Medium Shield Extender I",
        "Small Shield Extender II"}},
      {"Shield Extender", "Small", 1, {"Small Shield Extender I"}},
      // "X-Large" becomes "X-large": first or middle word, never last.
      {"Shield Booster", "X-Large", 5, {"X-Large Shield Booster I", "Gist X-Large Shield Booster"}},
      {"Shield Extender", "", 1, {"Small Shield Extender I"}},  // a blank size is no size
      {"  ", std::nullopt, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(ModuleNames(sde().FindCanonicalModule(c.keyword, c.size, c.limit)), c.want);
  }
}

// Twice the limit is read before the filters run, so filtered names can leave fewer.
TEST_F(ShipsTest, FindCanonicalModuleFiltersAfterReadingTwiceTheLimit) {
  EXPECT_EQ(ModuleNames(sde().FindCanonicalModule("Shield Extender", std::nullopt, 2)),
            (Names{"Small Shield Extender I", "Large Shield Extender I"}));
}

TEST_F(ShipsTest, ResolveShipNameExactPrefixContainsThenFuzzy) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"rifter", "Rifter"},
      {"  RIFTER ", "Rifter"},
      {"Trist", "Tristan"},                 // prefix
      {"navy issue", "Omen Navy Issue"},    // contains; the shortest wins
      {"Tristen", "Tristan"},               // fuzzy
      {"Damage Control II", std::nullopt},  // not a ship
      {"", std::nullopt},
      // Typed wildcards are bound but still wildcards: "%" means any ship, shortest first.
      {"%", "Raven"},
  };
  for (const Case& c : cases) EXPECT_EQ(sde().ResolveShipName(c.text), c.want) << c.text;
}

TEST_F(ShipsTest, HullFactsGatherTheShip) {
  auto facts = sde().GetHullFacts("  Rifter ");
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->ship_id, 587);
  EXPECT_EQ(facts->ship_name, "Rifter");
  EXPECT_EQ(facts->hull_class, "frigate");
  EXPECT_EQ(facts->group, "Frigate");
  EXPECT_EQ(facts->category, "Ship");
  EXPECT_EQ(facts->slots.hi, 3);
  EXPECT_EQ(facts->slots.mid, 3);
  EXPECT_EQ(facts->slots.low, 4);
  EXPECT_EQ(facts->slots.rig, 3);
  EXPECT_EQ(facts->hardpoints.turret, 3);
  EXPECT_EQ(facts->hardpoints.launcher, 2);
  EXPECT_EQ(facts->drone_bay.capacity_m3, 0.0);
  EXPECT_EQ(facts->role_bonuses.size(), 4u);
  // Only the frigate-group gadget: nothing names the Rifter itself. A hardpoint effect
  // makes no weapon lock of a group restriction.
  EXPECT_TRUE(facts->compatible_weapons.empty());
  EXPECT_TRUE(facts->other_locked_items.empty());
  EXPECT_EQ(facts->group_items, (std::vector<TypeRecord>{{3001, "Frigate Group Gadget"}}));
  EXPECT_TRUE(facts->bonused_modules.empty());  // no Gyrostabilizer in this data

  EXPECT_EQ(sde().GetHullFacts("Rifterr")->ship_id, 587);  // fuzzy
  EXPECT_EQ(sde().GetHullFacts("Zzyzx"), std::nullopt);
  EXPECT_EQ(sde().GetHullFacts(" "), std::nullopt);
}

// Items restricted by the hull's type (any of the type attributes) or by its group;
// a group restriction whose value happens to equal the type id is no match.
TEST_F(ShipsTest, HullFactsRestrictedItems) {
  auto facts = sde().GetHullFacts("Tristan");
  ASSERT_TRUE(facts.has_value());
  // Locked items with a turret or launcher hardpoint effect are weapons; the others not.
  EXPECT_EQ(facts->compatible_weapons, (std::vector<TypeRecord>{{3000, "Tristan Lock Cannon"}}));
  EXPECT_EQ(facts->other_locked_items, (std::vector<TypeRecord>{{3004, "Fifth Slot Cannon"}}));
  EXPECT_EQ(facts->group_items, (std::vector<TypeRecord>{{3001, "Frigate Group Gadget"}}));
  EXPECT_EQ(facts->slots.hi, 3);
  EXPECT_EQ(facts->slots.low, 0);  // a row with no value counts as missing
  EXPECT_EQ(facts->drone_bay.capacity_m3, 40.0);
  EXPECT_EQ(facts->drone_bay.bandwidth_mbit, 25.5);
}

struct BonusCase {
  std::string_view ship;
  std::vector<BonusedModule> want;
};

void ExpectBonused(const SDE& sde, const BonusCase& c) {
  SCOPED_TRACE(c.ship);
  auto facts = sde.GetHullFacts(c.ship);
  ASSERT_TRUE(facts.has_value());
  ASSERT_EQ(facts->bonused_modules.size(), c.want.size());
  for (std::size_t i = 0; i < c.want.size(); ++i) {
    const BonusedModule& got = facts->bonused_modules[i];
    EXPECT_EQ(got.trigger, c.want[i].trigger);
    EXPECT_EQ(got.family, c.want[i].family);
    EXPECT_EQ(got.canonical, c.want[i].canonical);
    EXPECT_EQ(got.size, c.want[i].size);
  }
}

TEST_F(ShipsTest, HullFactsBonusedModules) {
  const BonusCase cases[] = {
      {"Tristan",
       {{"hybrid turret damage",
         "Magnetic Field Stabilizer",
         {"Magnetic Field Stabilizer I", "Magnetic Field Stabilizer II",
          "'Basic' Magnetic Field Stabilizer"},
         std::nullopt}}},
      // A sized family on a frigate: the plates of its thickness.
      {"Plated Frigate",
       {{"armor plate hitpoints",
         "Steel Plates",
         {"200mm Steel Plates I", "200mm Steel Plates II"},
         "Small"}}},
      // A hull without a class looks the family up without a size.
      {"Plated Corvette",
       {{"armor plate hitpoints",
         "Steel Plates",
         {"200mm Steel Plates I", "800mm Steel Plates I", "1600mm Steel Plates I",
          "200mm Steel Plates II"},
         std::nullopt}}},
      // A remote-repair bonus is not a local one.
      {"Mender",
       {{"remote armor repairer",
         "Remote Armor Repairer",
         {"Small Remote Armor Repairer I"},
         "Small"}}},
      // A local-repair bonus lists local repairers only.
      {"Repper",
       {{"armor repairer",
         "Armor Repairer",
         {"Small Armor Repairer I", "Small Armor Repairer II"},
         "Small"}}},
      // One entry per family, triggered by the first of its phrases in rule order.
      {"Brutix",
       {{"missile damage",
         "Ballistic Control System",
         {"Ballistic Control System I"},
         std::nullopt}}},
      // Battleship neutralizers are named "Heavy", cruiser propulsion by thrust.
      {"Raven",
       {{"energy neutralizer", "Energy Neutralizer", {"Heavy Energy Neutralizer I"}, "Large"}}},
      {"Burner", {{"microwarpdrive", "Microwarpdrive", {"50MN Microwarpdrive I"}, "Medium"}}},
  };
  for (const BonusCase& c : cases) ExpectBonused(sde(), c);
}

}  // namespace
}  // namespace veskar::sde
