// The production-chain, reprocessing and skill tools over a small hand-made industry.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/sde/sde.h"
#include "core/tools/dispatch.h"
#include "core/tools/handlers.h"
#include "core/tools/industry_texts_internal.h"
#include "platform/text.h"
#include "tests/core/tools/sde_suite.h"
#include "tests/core/tools/tool_test_text.h"
#include "tests/support/sde_fixture.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using testing::SDEFixture;

// Widget (blueprint 2000) takes Tritanium, the component Gizmo (its own blueprint,
// made of Pyerite), Sylramic Fibers (a composite, group 429, which has a blueprint but
// is never expanded), Goo (no group, raw although buildable) and type 1004, which has
// no row at all. Deep 0 to Deep 6 is a chain of seven blueprints, each adding one
// "Level N Ore". Bulk needs 31 materials. Rock reprocesses per 100 units.
constexpr std::string_view kIndustry = R"sql(
INSERT INTO invGroups (groupID, categoryID, groupName) VALUES
  (18, 4, 'Mineral'), (429, 4, 'Composite'), (450, 25, 'Arkonor'), (500, 17, 'Widgets'),
  (501, 17, 'Components'), (255, 16, 'Skills');
INSERT INTO invTypes (typeID, groupID, typeName, published, portionSize) VALUES
  (34, 18, 'Tritanium', 1, 1), (35, 18, 'Pyerite', 1, 1), (36, 18, 'Mexallon', 1, 1),
  (1000, 500, 'Widget', 1, 1), (1001, 501, 'Gizmo', 1, 1), (1002, 429, 'Sylramic Fibers', 1, 1),
  (1003, NULL, 'Goo', 1, 1),
  (2000, 500, 'Widget Blueprint', 1, 1), (2001, 501, 'Gizmo Blueprint', 1, 1),
  (5000, 500, 'Bulk', 1, 1),
  (8000, 450, 'Rock', 1, 100), (8001, 500, 'Scrap Metal', 1, 1),
  (3300, 255, 'Gunnery', 1, 1), (3301, 255, 'Small Hybrid Turret', 1, 1),
  (3303, 255, 'Spaceship Command', 1, 1), (3380, 255, 'Industry', 1, 1),
  (3387, 255, 'Mass Production', 1, 1), (3388, 255, 'Advanced Industry', 1, 1),
  (3395, 255, 'Advanced Small Ship Construction', 1, 1);
INSERT INTO industryActivityProducts (blueprint_typeID, product_typeID, activityID) VALUES
  (2000, 1000, 1), (2001, 1001, 1), (2002, 1002, 1), (2003, 1003, 1), (6000, 5000, 1),
  (2999, 34, 8);
INSERT INTO industryActivityMaterials (blueprint_typeID, activityID, material_typeID, quantity)
VALUES
  (2000, 1, 34, 100), (2000, 1, 1001, 2), (2000, 1, 1002, 5), (2000, 1, 1003, 3),
  (2000, 1, 1004, 1), (2000, 8, 36, 999),
  (2001, 1, 35, 10), (2002, 1, 36, 1), (2003, 1, 36, 1);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 6)
INSERT INTO invTypes (typeID, groupID, typeName, published)
  SELECT 3000 + i, 501, 'Deep ' || i, 1 FROM n
  UNION ALL SELECT 3100 + i, 18, 'Level ' || i || ' Ore', 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 6)
INSERT INTO industryActivityProducts (blueprint_typeID, product_typeID, activityID)
  SELECT 4000 + i, 3000 + i, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 6)
INSERT INTO industryActivityMaterials (blueprint_typeID, activityID, material_typeID, quantity)
  SELECT 4000 + i, 1, 3100 + i, 1 FROM n
  UNION ALL SELECT 4000 + i, 1, 3001 + i, 1 FROM n WHERE i < 6;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
INSERT INTO invTypes (typeID, groupID, typeName, published)
  SELECT 7000 + i, 18, printf('Ore %02d', i), 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
INSERT INTO industryActivityMaterials (blueprint_typeID, activityID, material_typeID, quantity)
  SELECT 6000, 1, 7000 + i, 100 + i FROM n;
INSERT INTO invTypeMaterials (typeID, materialTypeID, quantity) VALUES
  (8000, 34, 400), (8000, 35, 200), (8001, 34, 10), (8001, 1004, 3), (8001, 36, 10);
INSERT INTO dgmTypeAttributes (typeID, attributeID, valueInt, valueFloat) VALUES
  (1000, 182, 3300, NULL), (1000, 277, 0, NULL), (1000, 183, NULL, 3301.0),
  (1000, 278, NULL, 6.0), (1000, 184, 3302, NULL), (1000, 1285, 3303, NULL),
  (1000, 1286, 5, NULL), (1000, 1289, 9999, NULL), (1000, 1287, 2, NULL);
INSERT INTO industryActivitySkills (blueprint_typeID, activityID, skill_typeID, level) VALUES
  (2000, 1, 3380, 1), (2000, 1, 3388, 5), (2000, 1, 3387, 3), (2000, 1, 3395, 5),
  (2000, 8, 3403, 4);
)sql";

class IndustryToolsTest : public SDESuite {
 protected:
  static void SetUpTestSuite() { OpenSDE(kIndustry); }
};

// With ME 10, 100 Tritanium becomes 90 and each of the two Gizmo runs needs 9 Pyerite, giving 18.
// Sylramic Fibers (5) and Goo (3) stay raw and keep their counts, and type 1004 is listed by its
// id. The extra word in "Widget please" still finds Widget.
TEST_F(IndustryToolsTest, ProductionChainInFull) {
  // Rows come largest first: 90, 18, 5, 3, 1. With ME 10, 5 and 3 keep their counts, and 1 stays
  // 1.
  EXPECT_EQ(Answer(GetProductionChain(sde(), "Widget please", 1, 10, 0, 0, 0)),
            "Production chain for **Widget** (1 run, ME 10):\n"
            "\n"
            "Material                                        Quantity\n"
            "--------------------------------------------------------\n"
            "Tritanium                                             90\n"
            "Pyerite                                               18\n"
            "Sylramic Fibers                                        5\n"
            "Goo                                                    3\n"
            "typeID=1004                                            1\n"
            "\n"
            "Total unique material types: 5\n"
            "\n"
            "Note: ME 10 fully-researched BPO; sub-component BPOs assumed at same ME. Rig 0 (~0% "
            "material savings).");
}

// Each case lists lines that must appear somewhere in the answer, so one table can cover the run
// count, rig, PE skill and cost index without restating the whole text.
TEST_F(IndustryToolsTest, ProductionChainFactorsAndTexts) {
  struct Case {
    std::string name;
    std::string item;
    // The four integer inputs are passed to GetProductionChain in this order: runs, ME level,
    // station rig level and production-efficiency skill.
    std::int64_t runs, me, rig, skill;
    double cost_index;
    std::vector<std::string> want_lines;  // each must appear
  };
  const std::vector<Case> cases = {
      {"two runs, the component built twice over",
       "widget",
       2,
       10,
       0,
       0,
       0,
       {"Production chain for **widget** (2 runs, ME 10):",
        "Tritanium                                            180",
        "Pyerite                                               36",
        "typeID=1004                                            2"}},
      {"rig 1: 100 becomes 98 and 1 stays 1",
       "Widget",
       1,
       0,
       1,
       0,
       0,
       {"Production chain for **Widget** (1 run, ME 0 — station rig 1):",
        "Tritanium                                             98",
        "typeID=1004                                            1",
        "Note: ME 0 fully-researched BPO; sub-component BPOs assumed at same ME. Rig 1 (~2% "
        "material savings)."}},
      {"rig 7 is shown as given and reduces like 5",
       "Widget",
       1,
       0,
       7,
       0,
       0,
       {"Production chain for **Widget** (1 run, ME 0 — station rig 7):",
        "Tritanium                                             90",
        "Note: ME 0 fully-researched BPO; sub-component BPOs assumed at same ME. Rig 7 (~10% "
        "material savings)."}},
      {"every qualifier, and the fee block",
       "Widget",
       1,
       0,
       2,
       5,
       0.05,
       {"Production chain for **Widget** (1 run, ME 0 — station rig 2, cost index 0.050, PE "
        "skill 5):",
        "Tritanium                                             94",  // ceil(100 * .96 * .975)
        "Manufacturing fees:",
        "  Install fee = system_cost_index × ISK-value-of-inputs × 1.04 (4% NPC tax)",
        "  At cost index 0.050, fees ≈ 5.20% of input ISK value.",
        "  Multiply the total ISK cost of materials by that percentage to estimate the install "
        "fee."}},
      {"negative levels are shown and change nothing",
       "Widget",
       1,
       0,
       -3,
       -1,
       -0.5,
       {"Production chain for **Widget** (1 run, ME 0):",
        "Tritanium                                            100",
        "Note: ME 0 fully-researched BPO; sub-component BPOs assumed at same ME. Rig -3 (~0% "
        "material savings)."}},
  };
  for (const Case& c : cases) {
    const std::string text =
        Answer(GetProductionChain(sde(), c.item, c.runs, c.me, c.rig, c.skill, c.cost_index));
    // Each wanted line is checked with HasLine, and a failure prints the case name, the missing
    // line and the full text.
    for (const std::string& line : c.want_lines) {
      EXPECT_TRUE(HasLine(text, line)) << c.name << ": no line\n" << line << "\nin\n" << text;
    }
    // The fee block appears exactly when the cost index is above zero. Of the five cases, only the
    // 0.05 case has it.
    EXPECT_EQ(HasLine(text, "Manufacturing fees:"), c.cost_index > 0) << c.name;
  }
}

// A component blueprint that makes ten units a run is expanded for just enough runs:
// two Gizmos need one run of ten, not two runs. Exports without the quantity column
// (the fixture above) keep one unit per run.
TEST(IndustryTools, BatchComponentsExpandOnlyTheRunsTheyNeed) {
  // Each case gives the Gizmo blueprint's output per run, the number of Widget runs, and the
  // Pyerite row that must result at ME 10.
  struct Case {
    int gizmos_per_run;
    int widget_runs;
    std::string_view pyerite_line;
  };
  const Case cases[] = {
      {1, 1, "Pyerite                                               18"},
      {10, 1, "Pyerite                                                9"},
      {10, 6, "Pyerite                                               18"},
  };
  for (const Case& c : cases) {
    // The quantity column is added and set to 1 everywhere before the Gizmo row is changed, so
    // every other blueprint still makes one unit per run.
    std::string sql = std::string(kIndustry) +
                      "ALTER TABLE industryActivityProducts ADD COLUMN quantity INTEGER;\n"
                      "UPDATE industryActivityProducts SET quantity = 1;\n"
                      "UPDATE industryActivityProducts SET quantity = " +
                      std::to_string(c.gizmos_per_run) + " WHERE blueprint_typeID = 2001;\n";
    // A private database is built here because the schema differs from the shared suite's one.
    SDEFixture db(sql);
    auto opened = sde::SDE::Open(db.path());
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    const std::string answer =
        Answer(GetProductionChain(&opened.value(), "Widget", c.widget_runs, 10, 0, 0, 0));
    EXPECT_TRUE(HasLine(answer, c.pyerite_line))
        << "per run " << c.gizmos_per_run << ", runs " << c.widget_runs << "\n"
        << answer;
  }
}

// Deep i is built from Level i Ore and Deep i+1. Expansion yields Level 0 to Level 5 Ore only:
// Deep 6 is neither expanded nor listed, so the count is 6.
TEST_F(IndustryToolsTest, ProductionChainStopsBelowTheSixthBlueprintLevel) {
  const std::string text = Answer(GetProductionChain(sde(), "Deep 0", 1, 10, 0, 0, 0));
  for (int level = 0; level <= 5; ++level) {
    EXPECT_TRUE(text.find("Level " + std::to_string(level) + " Ore") != std::string::npos)
        << level << "\n"
        << text;
  }
  // Level 6 Ore belongs only to Deep 6, so finding it would mean one level too many was expanded.
  EXPECT_EQ(text.find("Level 6 Ore"), std::string::npos) << text;
  // The search starts at 1 because the header itself names Deep 0.
  for (int level = 1; level <= 6; ++level) {
    EXPECT_EQ(text.find("Deep " + std::to_string(level)), std::string::npos)
        << "expanded components are not listed\n"
        << text;
  }
  EXPECT_TRUE(HasLine(text, "Total unique material types: 6"));
}

// Bulk's 31 ores need 100 to 130 units each, and ME 0 leaves these counts unchanged. After the
// four header lines, 30 rows run from Ore 30 down to Ore 01, and Ore 00 is folded into the "more"
// line.
TEST_F(IndustryToolsTest, ProductionChainShowsThirtyMaterialsAndCountsAll) {
  const std::vector<std::string> lines =
      Lines(Answer(GetProductionChain(sde(), "Bulk", 1, 0, 0, 0, 0)));
  ASSERT_GE(lines.size(), 36u);
  EXPECT_EQ(lines[4],
            "Ore 30                                               130");  // largest first
  EXPECT_EQ(lines[33], "Ore 01                                               101");
  EXPECT_EQ(lines[34], "... (1 more material types)");
  EXPECT_EQ(lines[36], "Total unique material types: 31");
}

TEST_F(IndustryToolsTest, ProductionChainFailures) {
  // An unknown name gets a hint pointing to the search tool instead of a partial match.
  EXPECT_EQ(Answer(GetProductionChain(sde(), "Zzyzx", 1, 10, 0, 0, 0)),
            "Unknown item: Zzyzx. Try search_item_by_name first.");
  // "tritanium ore" resolves to typeID 34. Its only product row is activity 8, not manufacturing,
  // so no blueprint is found.
  EXPECT_EQ(Answer(GetProductionChain(sde(), "tritanium ore", 1, 10, 0, 0, 0)),
            "No blueprint found that produces 'tritanium' (typeID=34).");
  // A blueprint without any manufacturing rows has no breakdown.
  SDEFixture db(R"sql(
    INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES (1, 500, 'Hollow', 1);
    INSERT INTO industryActivityProducts VALUES (2, 1, 1);
  )sql");
  auto hollow = sde::SDE::Open(db.path());
  ASSERT_TRUE(hollow.ok());
  // Hollow has a product row but no material rows, which gives a different message from having no
  // blueprint at all.
  EXPECT_EQ(Answer(GetProductionChain(&hollow.value(), "Hollow", 1, 10, 0, 0, 0)),
            "No material breakdown found for Hollow.");
}

// Rock reprocesses in portions of 100 into 400 Tritanium and 200 Pyerite. Scrap Metal reprocesses
// per single unit into 10 Tritanium, 10 Mexallon and 3 of type 1004, which has no name.
TEST_F(IndustryToolsTest, ReprocessingYield) {
  struct Case {
    std::string name;
    std::string item;
    std::int64_t quantity;
    double percent;
    std::string want;
  };
  const std::string note =
      "\n\nNote: only whole portions reprocess (most ores in portions of 100 units); units beyond "
      "the last whole portion are left unprocessed.";
  const std::string head =
      "Material                      Quantity\n"
      "---------------------------------------\n";
  const std::vector<Case> cases = {
      {"one portion of ore at half yield", "Rock", 100, 50,
       "Reprocessing yield: **100× Rock** at 50% efficiency\n\n" + head +
           "Tritanium                          200\n"
           "Pyerite                            100" +
           note},
      {"a part portion reprocesses nothing more", "rock", 150, 50,
       "Reprocessing yield: **150× rock** at 50% efficiency\n\n" + head +
           "Tritanium                          200\n"
           "Pyerite                            100" +
           note},
      {"less than a portion gives nothing", "Rock", 99, 100,
       "Reprocessing yield: **99× Rock** at 100% efficiency\n\n" + head +
           "Tritanium                            0\n"
           "Pyerite                              0" +
           note},
      {"commas, equal amounts by id, an unnamed material by its id", "Scrap Metal", 123457, 100,
       "Reprocessing yield: **123457× Scrap Metal** at 100% efficiency\n\n" + head +
           "Tritanium                    1,234,570\n"
           "Mexallon                     1,234,570\n"
           "1004                           370,371" +
           note},
      {"the percent is rounded half to even", "Scrap Metal", 1, 2.5,
       "Reprocessing yield: **1× Scrap Metal** at 2% efficiency\n\n" + head +
           "Tritanium                            0\n"
           "Mexallon                             0\n"
           "1004                                 0" +
           note},
      {"minerals do not reprocess", "Tritanium", 1, 50,
       "Tritanium cannot be reprocessed (no invTypeMaterials entry)."},
      {"unknown item", "Zzyzx", 1, 50, "Unknown item: Zzyzx. Try search_item_by_name first."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Answer(GetReprocessingYield(sde(), c.item, c.quantity, c.percent)), c.want) << c.name;
  }
}

// Use skills come from dgmTypeAttributes pairs, with the skill id in one attribute and its level
// in another. Build skills come from industryActivitySkills for the blueprint's manufacturing
// activity.
TEST_F(IndustryToolsTest, RequiredSkills) {
  struct Case {
    std::string name;
    std::string item, purpose;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"to use: the attribute pairs in order; level 0 leaves a blank, level 6 is a number",
       "Widget", "fly",
       "Skills required to use **Widget**:\n"
       "  • Gunnery \n"
       "  • Small Hybrid Turret 6\n"
       "  • Spaceship Command V\n"
       "  • 9999 II\n"
       "\n"
       "Note: also requires the parent skill chain (e.g. Spaceship Command V for capitals)."},
      {"to build: manufacturing skills only, highest level first, equal levels kept in order",
       "widget thing", "build",
       "Manufacturing skills required to build **widget**:\n"
       "  • Advanced Industry V\n"
       "  • Advanced Small Ship Construction V\n"
       "  • Mass Production III\n"
       "  • Industry I"},
      {"purpose is matched exactly", "Widget", "Build",
       "Skills required to use **Widget**:\n"
       "  • Gunnery \n"
       "  • Small Hybrid Turret 6\n"
       "  • Spaceship Command V\n"
       "  • 9999 II\n"
       "\n"
       "Note: also requires the parent skill chain (e.g. Spaceship Command V for capitals)."},
      {"a blueprint without skills", "Gizmo", "build",
       "No skill requirements found for blueprint Gizmo."},
      {"nothing builds it", "Tritanium", "build", "No blueprint produces Tritanium."},
      {"nothing required to use it", "Tritanium", "fly",
       "No skill prerequisites found for Tritanium (might be unrestricted)."},
      {"unknown item", "Zzyzx", "fly", "Unknown item: Zzyzx. Try search_item_by_name first."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Answer(GetRequiredSkills(sde(), c.item, c.purpose)), c.want) << c.name;
  }
}

// With the product table gone, both tools report that nothing builds the item rather than failing
// on the query.
TEST(IndustryTools, WithoutBlueprintProductsNothingIsBuildable) {
  SDEFixture db(R"sql(
    INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES (1000, 500, 'Widget', 1);
    DROP TABLE industryActivityProducts;
  )sql");
  auto sde = sde::SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_EQ(Answer(GetProductionChain(&sde.value(), "Widget", 1, 10, 0, 0, 0)),
            "No blueprint found that produces 'Widget' (typeID=1000).");
  EXPECT_EQ(Answer(GetRequiredSkills(&sde.value(), "Widget", "build")),
            "No blueprint produces Widget.");
}

// Every handle that MissingStaticData offers must give each tool's own "not loaded" message before
// any name is looked up.
TEST(IndustryTools, WithoutStaticDataEveryToolSaysSo) {
  const MissingStaticData missing;
  for (const sde::SDE* handle : missing.handles()) {
    EXPECT_EQ(Answer(GetProductionChain(handle, "Rifter", 1, 10, 0, 0, 0)),
              "SDE not loaded — production chain unavailable.");
    EXPECT_EQ(Answer(GetReprocessingYield(handle, "Veldspar", 1, 50)),
              "SDE not loaded — reprocessing query unavailable.");
    EXPECT_EQ(Answer(GetRequiredSkills(handle, "Rifter", "fly")),
              "SDE not loaded — skill query unavailable.");
  }
}

// Groups of three digits are separated by commas, and the result is left-padded with spaces to at
// least the width. The int64 minimum is formatted in full, sign included.
TEST(IndustryTools, CommaSep) {
  struct Case {
    std::int64_t n;
    std::size_t width;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, 0, "0"},
      {999, 0, "999"},
      {1000, 0, "1,000"},
      {1234567, 12, "   1,234,567"},
      {-1234567, 0, "-1,234,567"},
      {-100, 5, " -100"},
      {std::numeric_limits<std::int64_t>::min(), 0, "-9,223,372,036,854,775,808"},
      {std::numeric_limits<std::int64_t>::max(), 0, "9,223,372,036,854,775,807"},
      {123456789, 5, "123,456,789"},  // longer than the width: kept whole
  };
  for (const Case& c : cases) EXPECT_EQ(CommaSep(c.n, c.width), c.want) << c.n;
}

// Only levels 1 to 5 become Roman numerals. 0 gives an empty string, and any other value is
// written in decimal. PluralS returns the empty suffix only for exactly 1.
TEST(IndustryTools, RomanNumeralAndPlural) {
  const std::vector<std::pair<std::int64_t, std::string>> numerals = {
      {0, ""}, {1, "I"}, {2, "II"}, {3, "III"}, {4, "IV"}, {5, "V"}, {6, "6"}, {-1, "-1"}};
  for (const auto& [level, want] : numerals) EXPECT_EQ(RomanNumeral(level), want) << level;
  EXPECT_EQ(PluralS(1), "");
  EXPECT_EQ(PluralS(0), "s");
  EXPECT_EQ(PluralS(-1), "s");
  EXPECT_EQ(PluralS(2), "s");
}

// Through dispatch: the zero rules and defaults, and numbers far outside any range.
TEST_F(IndustryToolsTest, ExecuteToolReadsTheArguments) {
  // Only the SDE dependency is filled in because these three tools read nothing else.
  Deps deps;
  deps.SDE = sde_;
  const auto ctx = platform::Context::Background();
  struct Case {
    std::string tool;
    json args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {"get_production_chain",
       {{"item_name", "Widget"}, {"runs", 0}},
       "Production chain for **Widget** (1 run, ME 10):"},
      {"get_production_chain",
       {{"item_name", "Widget"},
        {"runs", 2.9},
        {"me_level", 5},
        {"industry_skills", {{"production_efficiency", 3}}}},
       "Production chain for **Widget** (2 runs, ME 5 — PE skill 3):"},
      {"get_production_chain",
       {{"item_name", "Widget"}, {"runs", 1e30}, {"station_rig_level", 1e30}},
       "Production chain for **Widget** (9223372036854775807 runs, ME 10 — station rig "
       "9223372036854775807):"},
      {"get_reprocessing_yield",
       {{"item_name", "Rock"}, {"quantity", 0}},
       "Reprocessing yield: **1× Rock** at 50% efficiency"},
      {"get_required_skills",
       {{"item_name", "Widget"}, {"purpose", ""}},
       "Skills required to use **Widget**:"},
  };
  for (const Case& c : cases) {
    const std::string text = Answer(ExecuteTool(ctx, &deps, c.tool, c.args));
    // Only the first line is compared, since the parsed arguments all show up in the header.
    EXPECT_EQ(Lines(text).front(), c.first_line) << c.tool << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace veskar::tools
