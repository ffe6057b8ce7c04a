// The per-side breakdown: weapons that hit each side and the modules it lost, ranked,
// capped and named.

#include <gtest/gtest.h>

#include "core/tools/battle.h"
#include "tests/core/tools/sde_suite.h"
#include "tests/core/tools/tool_test_text.h"

namespace veskar::tools {
namespace {

// Fixture static data holds four item types and Jita, so any other type ID, such as 34 or 45000,
// has no name and is printed as "Type#<id>".
class BattleBreakdownTest : public SDESuite {
 protected:
  static void SetUpTestSuite() {
    OpenSDE(R"sql(
      INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
        (2873, 55, '125mm Gatling AutoCannon II', 1), (587, 25, 'Rifter', 1),
        (2048, 60, 'Damage Control II', 1), (31790, 773, 'Small Anti-EM Screen Reinforcer I', 1);
      INSERT INTO mapSolarSystems (solarSystemID, solarSystemName, security, regionID)
        VALUES (30000142, 'Jita', 0.9, 10000002);
    )sql");
  }
};

// Builds an attacker that carries only a weapon type and its damage; every other attacker field
// keeps its default.
KillmailAttacker Hit(std::int64_t weapon, std::int64_t damage) {
  KillmailAttacker a;
  a.WeaponTypeID = weapon;
  a.DamageDone = damage;
  return a;
}

// Arguments follow the aggregate's field order: slot flag, type, quantity dropped, quantity
// destroyed.
KillmailVictimItem Item(std::int64_t flag, std::int64_t type, std::int64_t dropped,
                        std::int64_t destroyed) {
  return {flag, type, dropped, destroyed};
}

// Items default to empty, so tests about damage need not build a victim.
Killmail Km(std::int64_t id, std::vector<KillmailAttacker> attackers,
            std::vector<KillmailVictimItem> items = {}) {
  Killmail km;
  km.KillmailID = id;
  km.Attackers = std::move(attackers);
  km.Victim.Items = std::move(items);
  return km;
}

// With no killmails, both headings are still printed, and each is followed by the "(no killmails
// resolved)" placeholder.
TEST_F(BattleBreakdownTest, EmptyListSaysSoUnderBothHeadings) {
  EXPECT_EQ(FormatBattleBreakdown(sde(), AggregateDamageByWeapon({}, {}),
                                  AggregateDestroyedModules({}, {})),
            "\n### Damage by weapon type\n  (no killmails resolved)\n\n"
            "### Modules destroyed by slot\n  (no killmails resolved)");
}

// Trace: killmail 1 gives weapon 2873 500 + 300 damage, and the hit with weapon 0 and the hit with
// zero damage are both dropped. Killmail 2 adds 100, for a total of 900. KillCount is 2 rather
// than 3 because a weapon counts once per killmail, not once per attacker.
TEST_F(BattleBreakdownTest, WeaponsCountOncePerKillmailAndSkipZeros) {
  std::vector<Killmail> kms = {
      Km(1, {Hit(2873, 500), Hit(2873, 300), Hit(0, 900), Hit(587, 0)}),
      Km(2, {Hit(2873, 100)}),
  };
  auto weapons = AggregateDamageByWeapon(kms, {{1, "Side A"}, {2, "Side A"}});
  ASSERT_EQ(weapons.size(), 1u);
  ASSERT_EQ(weapons["Side A"].size(), 1u);
  EXPECT_EQ(weapons["Side A"][0].WeaponTypeID, 2873);
  EXPECT_EQ(weapons["Side A"][0].TotalDamage, 900);
  EXPECT_EQ(weapons["Side A"][0].KillCount, 2);
}

// Trace: flags 27 and 34 both map to high slots, and their two entries for type 2873 add up as 1
// dropped plus 2 destroyed, giving 3. That leaves four groups (high, low, rigs, subsystems) and no
// mid-slot group.
TEST_F(BattleBreakdownTest, ModulesBySlotRange) {
  std::vector<Killmail> kms = {Km(1, {},
                                  {Item(5, 34, 0, 100),        // cargo: not counted
                                   Item(27, 2873, 1, 0),       // high
                                   Item(34, 2873, 0, 2),       // high, same type
                                   Item(94, 31790, 0, 0),      // rig, both zero: one
                                   Item(11, 2048, 0, 1),       // low
                                   Item(19, 0, 1, 1),          // no type: skipped
                                   Item(125, 45000, 1, 0)})};  // subsystem, no name
  auto modules = AggregateDestroyedModules(kms, {{1, "Side B"}});
  auto& side = modules["Side B"];
  EXPECT_EQ(side.size(), 4u);
  EXPECT_EQ(side["High slots"][0].Count, 3);
  EXPECT_EQ(side["Rigs"][0].Count, 1);
  EXPECT_EQ(side.count("Mid slots"), 0u);

  // No killmail has attackers, so the weapon heading stands alone with no side lines. The slot
  // groups print in the order high, low, rigs, subsystems.
  EXPECT_EQ(FormatBattleBreakdown(sde(), AggregateDamageByWeapon(kms, {{1, "Side B"}}), modules),
            "\n### Damage by weapon type\n\n### Modules destroyed by slot\n"
            "**Side B** — most destroyed modules:\n"
            "  High slots:\n    • 125mm Gatling AutoCannon II ×3\n"
            "  Low slots:\n    • Damage Control II ×1\n"
            "  Rigs:\n    • Small Anti-EM Screen Reinforcer I ×1\n"
            "  Subsystems:\n    • Type#45000 ×1");
}

// Sides sort by byte comparison of their names, so "Side A" (killmail 2) prints before "Side B"
// (killmail 1) even though the lookup lists B first. Killmail 3 has no side entry, so it falls
// under "Unknown", which prints last. Damage gets digit grouping: 1234567 becomes "1,234,567".
TEST_F(BattleBreakdownTest, SidesInByteOrderWithUnknownLast) {
  std::vector<Killmail> kms = {Km(1, {Hit(2873, 10)}), Km(2, {Hit(587, 20)}),
                               Km(3, {Hit(2873, 1234567)})};
  SideLookup sides = {{1, "Side B"}, {2, "Side A"}};
  std::string text = FormatBattleBreakdown(sde(), AggregateDamageByWeapon(kms, sides),
                                           AggregateDestroyedModules(kms, sides));
  EXPECT_EQ(text,
            "\n### Damage by weapon type\n"
            "**Side A** — top weapons used against it by damage dealt:\n"
            "  • Rifter — 20 dmg across 1 kill(s)\n"
            "**Side B** — top weapons used against it by damage dealt:\n"
            "  • 125mm Gatling AutoCannon II — 10 dmg across 1 kill(s)\n"
            "**Unknown** — top weapons used against it by damage dealt:\n"
            "  • 125mm Gatling AutoCannon II — 1,234,567 dmg across 1 kill(s)\n"
            "\n### Modules destroyed by slot");
}

// Weapons 1001 to 1011 deal 10 to 110 damage. After sorting by damage, greatest first, and keeping
// ten, 1001 (10 dmg) is cut. That makes 1011 (110 dmg) the first entry and 1002 (20 dmg) the last.
TEST_F(BattleBreakdownTest, TenWeaponsAtMostGreatestFirst) {
  std::vector<KillmailAttacker> hits;
  for (std::int64_t w = 1; w <= 11; ++w) hits.push_back(Hit(1000 + w, w * 10));
  auto weapons = AggregateDamageByWeapon({Km(1, hits)}, {});
  const auto& list = weapons["Unknown"];
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().WeaponTypeID, 1011);
  EXPECT_EQ(list.back().WeaponTypeID, 1002);
}

// Each handle that MissingStaticData yields must give the same ID fallback, in both the weapon
// list and the module list.
TEST_F(BattleBreakdownTest, WithoutStaticDataTypesPrintTheirIds) {
  std::vector<Killmail> kms = {Km(1, {Hit(2873, 10)}, {Item(27, 2873, 1, 0)})};
  MissingStaticData absent;
  for (const sde::SDE* missing : absent.handles()) {
    std::string text = FormatBattleBreakdown(missing, AggregateDamageByWeapon(kms, {}),
                                             AggregateDestroyedModules(kms, {}));
    EXPECT_TRUE(HasLine(text, "  • Type#2873 — 10 dmg across 1 kill(s)")) << text;
    EXPECT_TRUE(HasLine(text, "    • Type#2873 ×1")) << text;
  }
}

// "none" has no system, and 31000001 is absent from the static data, so the scan goes on to the
// third killmail and returns Jita. With no resolvable system, or with a null static-data handle,
// the result is an empty string.
TEST_F(BattleBreakdownTest, SystemNameFromTheFirstKillmailThatHasOne) {
  Killmail none;
  Killmail unknown;
  unknown.SolarSystemID = 31000001;
  Killmail jita;
  jita.SolarSystemID = 30000142;
  EXPECT_EQ(ResolveSystemNameFromKillmails(sde(), {none, unknown, jita}), "Jita");
  EXPECT_EQ(ResolveSystemNameFromKillmails(sde(), {none}), "");
  EXPECT_EQ(ResolveSystemNameFromKillmails(nullptr, {jita}), "");
}

}  // namespace
}  // namespace veskar::tools
