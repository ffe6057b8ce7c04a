/*
 * Tests static-data lookups over a SQLite export built from SQL fixtures: dogma attributes and
 * effects, groups and categories, capacity, blueprint products, materials and skills, and
 * reprocessing yields. Most tests share one fixture opened in DogmaTest. The schema tests append
 * ALTER or DROP statements and show that a missing table or column still lets Open succeed, while
 * the affected lookups return empty or nullopt. The arithmetic cases give worked numbers for
 * efficiency rounding, saturation at the int64 bounds, and portion-based yields.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/sde/sde.h"
#include "tests/core/sde/sde_printers.h"
#include "tests/support/sde_fixture.h"

namespace veskar::sde {
namespace {

using testing::SDEFixture;

// Rows hold deliberate gaps: a NULL group, group 999 absent from invGroups, a NULL portion size, a
// NULL effect, attribute rows with NULL values or a NULL attribute id, an activity 11 product, an
// activity 5 material and a NULL material quantity.
constexpr std::string_view kDogma = R"sql(
INSERT INTO invGroups (groupID, categoryID, groupName) VALUES (25, 6, 'Frigate');
INSERT INTO invTypes (typeID, groupID, typeName, published, portionSize) VALUES
  (587, 25, 'Rifter', 1, 1),
  (30, NULL, 'No Group', 1, 1),
  (31, 999, 'Orphan Group', 1, 1),
  (1230, 450, 'Veldspar', 1, 100),
  (1231, 450, 'Odd Ore', 1, NULL);
INSERT INTO dgmTypeEffects (typeID, effectID) VALUES
  (10, 13), (10, 12), (11, 13), (12, 11), (13, 2663), (14, 3772), (15, 16), (16, 2663), (16, 11),
  (17, NULL);
INSERT INTO dgmTypeAttributes (typeID, attributeID, valueInt, valueFloat) VALUES
  (20, 1, NULL, 2.5), (20, 2, 7, NULL), (20, 3, 7, 8.5), (20, 4, NULL, NULL), (20, NULL, 1, 1.0),
  (40, 182, NULL, 3329.0), (40, 277, NULL, 1.0),
  (40, 183, NULL, 3330.0),
  (40, 1289, 111, NULL), (40, 1287, NULL, 4.9);
INSERT INTO industryActivityProducts (blueprint_typeID, product_typeID, activityID) VALUES
  (691, 587, 1), (692, 700, 11);
INSERT INTO industryActivityMaterials (blueprint_typeID, activityID, material_typeID, quantity) VALUES
  (691, 1, 35, 100), (691, 5, 99, 5), (691, 1, 36, NULL), (691, 1, 34, 1);
INSERT INTO industryActivitySkills (blueprint_typeID, activityID, skill_typeID, level) VALUES
  (691, 1, 3380, 1), (691, 8, 3402, 2), (691, 1, 3388, 3);
INSERT INTO invTypeMaterials (typeID, materialTypeID, quantity) VALUES
  (587, 34, 13333), (587, 35, 3333),
  (1230, 34, 400),
  (1231, 34, 10);
)sql";

class DogmaTest : public ::testing::Test {
 protected:
  // db_ is declared before sde_, so the fixture file exists before Open reads its path; members
  // initialise in declaration order.
  DogmaTest() : db_(kDogma), sde_(SDE::Open(db_.path())) {}
  const SDE& sde() {
    EXPECT_TRUE(sde_.ok());
    return *sde_;
  }
  SDEFixture db_;
  platform::Result<SDE> sde_;
};

// Type 20 shows three rules. Attribute 1 takes its float 2.5, attribute 2 its integer 7, and
// attribute 3 has both and takes the float 8.5. Attribute 4, with both values NULL, and the row
// with a NULL attribute id are skipped.
TEST_F(DogmaTest, GetDogmaPrefersTheRealValueAndSkipsEmptyRows) {
  const std::map<std::int64_t, double> want = {{1, 2.5}, {2, 7.0}, {3, 8.5}};
  EXPECT_EQ(sde().GetDogma(20), want);
  EXPECT_TRUE(sde().GetDogma(21).empty());
}

// Type 30 has a NULL group, so it has neither group nor category. Type 31 keeps its group id 999,
// but since invGroups lacks that group it has no category.
TEST_F(DogmaTest, GroupAndCategory) {
  EXPECT_EQ(sde().GetGroupID(587), 25);
  EXPECT_EQ(sde().GetCategoryID(587), 6);
  EXPECT_EQ(sde().GetGroupID(30), std::nullopt);
  EXPECT_EQ(sde().GetCategoryID(30), std::nullopt);
  EXPECT_EQ(sde().GetGroupID(31), 999);
  EXPECT_EQ(sde().GetCategoryID(31), std::nullopt);
  EXPECT_EQ(sde().GetGroupID(1), std::nullopt);
  EXPECT_EQ(sde().GetGroupName(25), "Frigate");
  EXPECT_EQ(sde().GetGroupName(999), std::nullopt);
}

TEST(DogmaCapacityTest, CapacityComesFromTheTypeRow) {
  // An integer capacity (95) reads back as a double. A NULL capacity and an unknown type both give
  // nullopt.
  SDEFixture db(R"sql(
    INSERT INTO invTypes (typeID, groupID, typeName, published, capacity) VALUES
      (587, 25, 'Rifter', 1, 140.0), (588, 25, 'Whole', 1, 95), (34, 18, 'Tritanium', 1, NULL);
  )sql");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_EQ(sde->GetTypeCapacity(587), 140.0);
  EXPECT_EQ(sde->GetTypeCapacity(588), 95.0);
  EXPECT_EQ(sde->GetTypeCapacity(34), std::nullopt);
  EXPECT_EQ(sde->GetTypeCapacity(1), std::nullopt);

  // An export without the column gives nothing rather than failing.
  SDEFixture old(std::string(kDogma) + "ALTER TABLE invTypes DROP COLUMN capacity;");
  auto without = SDE::Open(old.path());
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(without->GetTypeCapacity(587), std::nullopt);
}

// Type 10's rows list its mid effect before its high one, and type 16's list rig before low, yet
// they answer high and low. The winner therefore follows a fixed order: high, mid, low, rig,
// subsystem, and not the row order.
TEST_F(DogmaTest, ModuleSlotTakesTheFirstSlotEffectInTestOrder) {
  struct Case {
    std::int64_t type_id;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {10, "high"},         // high and mid effects
      {11, "mid"},          // mid only
      {12, "low"},          // low only
      {13, "rig"},          // rig only
      {14, "subsystem"},    // subsystem only
      {16, "low"},          // low and rig
      {15, std::nullopt},   // an effect that is no slot
      {17, std::nullopt},   // a NULL effect
      {999, std::nullopt},  // no effects at all
  };
  for (const Case& c : cases) EXPECT_EQ(sde().GetModuleSlot(c.type_id), c.want) << c.type_id;
}

TEST_F(DogmaTest, BlueprintForProductIsManufacturingOnly) {
  // Only manufacturing rows (activity 1) count, so product 700, listed under activity 11, has no
  // blueprint.
  EXPECT_EQ(sde().GetBlueprintForProduct(587), 691);
  EXPECT_EQ(sde().GetBlueprintForProduct(700), std::nullopt);  // a reaction
  EXPECT_EQ(sde().GetBlueprintForProduct(1), std::nullopt);
}

TEST_F(DogmaTest, BlueprintMaterialsScaleByRunsAndEfficiency) {
  // Rows in table order (100 first, then 1); the NULL quantity and the copying row are
  // not materials.
  struct Case {
    std::int64_t runs, level, want_100, want_1;
  };
  // Every case fits max(runs, ceil(base * runs * (1 - level / 100))). For example, runs 10 at
  // level 10 give ceil(100 * 10 * 0.9) = 900, while ceil(1 * 10 * 0.9) = 9 is raised to 10.
  const Case cases[] = {
      {10, 10, 900, 10},  // ceil(1 * 10 * 0.9) = 9, raised to one per run
      {1, 0, 100, 1},     // the base quantities
      {3, 10, 270, 3},    // ceil(2.7) = 3
      {10, 150, 10, 10},  // no material left but the one per run
      {10, 100, 10, 10},  // likewise at exactly 100
      {1, -50, 150, 2},   // a negative level raises quantities: ceil(1.5) = 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "runs " << c.runs << " level " << c.level);
    EXPECT_EQ(sde().GetBlueprintMaterials(691, c.runs, c.level),
              (std::vector<MaterialQuantity>{{35, c.want_100}, {34, c.want_1}}));
  }
  // An unknown blueprint has no material rows and gives an empty list.
  EXPECT_TRUE(sde().GetBlueprintMaterials(1, 1, 0).empty());
}

// The model chooses runs and quantities without bound; amounts past the int64 range
// stop at its ends instead of wrapping to a negative number.
TEST_F(DogmaTest, HugeRunsAndQuantitiesSaturate) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // 1e18 runs times 100 passes the int64 maximum of about 9.22e18, so material 35 pins at kMax,
  // while material 34's one per run stays exactly 1e18.
  constexpr std::int64_t kRuns = 1'000'000'000'000'000'000;  // 1e18: 100 per run overflows
  EXPECT_EQ(sde().GetBlueprintMaterials(691, kRuns, 0),
            (std::vector<MaterialQuantity>{{35, kMax}, {34, kRuns}}));
  // Negative runs drive both materials to kMin instead of wrapping to a positive amount.
  // Reprocessing 13333 and 3333 per unit saturates the same way at either bound.
  EXPECT_EQ(sde().GetBlueprintMaterials(691, kMin, 0),
            (std::vector<MaterialQuantity>{{35, kMin}, {34, kMin}}));
  EXPECT_EQ(sde().GetReprocessingYield(587, kMax, 100),
            (std::vector<MaterialQuantity>{{34, kMax}, {35, kMax}}));
  EXPECT_EQ(sde().GetReprocessingYield(587, kMin, 100),
            (std::vector<MaterialQuantity>{{34, kMin}, {35, kMin}}));
}

TEST_F(DogmaTest, BlueprintSkillsOfOneActivityInRowOrder) {
  // Only rows of the asked activity are returned, in table order; activity 3 has no rows and gives
  // an empty list.
  EXPECT_EQ(sde().GetBlueprintSkills(691, 1), (std::vector<SkillLevel>{{3380, 1}, {3388, 3}}));
  EXPECT_EQ(sde().GetBlueprintSkills(691, 8), (std::vector<SkillLevel>{{3402, 2}}));
  EXPECT_TRUE(sde().GetBlueprintSkills(691, 3).empty());
}

TEST_F(DogmaTest, RequiredSkillsNeedBothHalvesOfAPair) {
  // 183 has no level attribute; 1289 pairs with 1287, and 4.9 is level 4.
  EXPECT_EQ(sde().GetRequiredSkillsFromDogma(40), (std::vector<SkillLevel>{{3329, 1}, {111, 4}}));
  EXPECT_TRUE(sde().GetRequiredSkillsFromDogma(587).empty());
}

// Each yield is whole portions times the table quantity times the percent, clamped to 0..100 and
// floored. For 587 at 50%: 13333 * 0.5 = 6666.5, giving 6666. For Veldspar, 250 units make 2
// portions of 100, so 2 * 400 * 0.5 = 400. A NULL portion size counts as 1.
TEST_F(DogmaTest, ReprocessingYieldsPerWholePortion) {
  struct Case {
    std::int64_t type_id, quantity;
    double percent;
    std::vector<MaterialQuantity> want;
  };
  const Case cases[] = {
      {587, 1, 50, {{34, 6666}, {35, 1666}}},
      {587, 2, 150, {{34, 26666}, {35, 6666}}},  // above 100 percent counts as 100
      {587, 1, -5, {{34, 0}, {35, 0}}},          // rows kept at zero
      {1230, 100, 50, {{34, 200}}},              // one portion of 100 units
      {1230, 250, 50, {{34, 400}}},              // two whole portions
      {1230, 99, 100, {{34, 0}}},                // less than a portion
      {1231, 3, 100, {{34, 30}}},                // no portion size: one unit each
      {999, 5, 50, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type_id << " x" << c.quantity << " @" << c.percent);
    EXPECT_EQ(sde().GetReprocessingYield(c.type_id, c.quantity, c.percent), c.want);
  }
}

TEST(DogmaSchema, ExportWithoutPortionSizesYieldsPerUnit) {
  // Without the column, every type yields per unit: 2 Veldspar give 2 * 400 * 0.5 = 400 instead of
  // the 0 that a 100-unit portion would give.
  SDEFixture db(std::string(kDogma) + "ALTER TABLE invTypes DROP COLUMN portionSize;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_EQ(sde->GetReprocessingYield(1230, 2, 50), (std::vector<MaterialQuantity>{{34, 400}}));
}

TEST(DogmaSchema, MissingIndustryTablesGiveNothing) {
  // Open still succeeds, and every lookup reading a dropped table returns empty or nullopt.
  SDEFixture db(std::string(kDogma) +
                "DROP TABLE industryActivityProducts; DROP TABLE industryActivityMaterials;"
                "DROP TABLE industryActivitySkills; DROP TABLE invTypeMaterials;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_EQ(sde->GetBlueprintForProduct(587), std::nullopt);
  EXPECT_TRUE(sde->GetBlueprintMaterials(691, 1, 0).empty());
  EXPECT_TRUE(sde->GetBlueprintSkills(691, 1).empty());
  EXPECT_TRUE(sde->GetReprocessingYield(587, 1, 50).empty());
  // Unprobed tables still answer.
  EXPECT_EQ(sde->GetModuleSlot(10), "high");
}

TEST(DogmaSchema, MissingDogmaTablesGiveNothing) {
  // The module slot reads effects, so it also turns nullopt once dgmTypeEffects is gone.
  SDEFixture db(std::string(kDogma) + "DROP TABLE dgmTypeAttributes; DROP TABLE dgmTypeEffects;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_TRUE(sde->GetDogma(20).empty());
  EXPECT_TRUE(sde->GetRequiredSkillsFromDogma(40).empty());
  EXPECT_EQ(sde->GetModuleSlot(10), std::nullopt);
}

}  // namespace
}  // namespace veskar::sde
