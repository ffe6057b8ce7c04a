// The fit view's record over the validator's module shelf. Figures are worked out by
// hand from the shelf's attributes; JSON is compared parsed, not as bytes.

#include "core/tools/fit_detail.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/tools/client.h"
#include "platform/context.h"
#include "tests/core/tools/sde_suite.h"
#include "tests/core/tools/validator_fixture.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using platform::Context;

class FitDetailTest : public SDESuite {
 protected:
  static void SetUpTestSuite() { OpenSDE(kValidatorShelf); }
  FitDetailTest() { deps_.SDE = sde_; }
  json Build(const std::string& eft) {
    return json::parse(BuildFitDetail(Context::Background(), &deps_, eft, false).ToJSON().dump());
  }
  Deps deps_;
};

json Free() { return {{"name", ""}, {"tier", ""}, {"empty", true}}; }
json Cell(const std::string& name, const std::string& tier) {
  return {{"name", name}, {"tier", tier}, {"empty", false}};
}

TEST_F(FitDetailTest, LaysOutAFitWithTheValidatorsFigures) {
  const std::string eft =
      "[Testship, View]\nDamage Control II\nTest Relay I\n\nTest Afterburner I\n\n"
      "Test Autocannon I, EMP S\nFake Module\nFake Module\n\nSmall Test Rig I\n[Empty Rig slot]"
      "\n\n\nHobgoblin II x5\n\nDamage Control II x1";
  // CPU 30 + 7.5 + 20 + 15 = 72.5 and PG 1 + 5 + 90 = 96, with the skill profile; the
  // drone and the spare in the cargo count for nothing.
  const json want = {
      {"ship_name", "Testship"},
      {"ship_type_id", 700},
      {"ship_class", "frigate"},
      {"slots",
       {{"high", {Cell("Test Autocannon I", "T1"), Free(), Free()}},
        {"mid", {Cell("Test Afterburner I", "T1"), Free()}},
        {"low", {Cell("Damage Control II", "T2"), Cell("Test Relay I", "T1")}},
        {"rig", {Cell("Small Test Rig I", "T1"), Free()}}}},
      {"resources",
       {{"cpu_used", 72.5},
        {"cpu_cap", 125.0},
        {"pg_used", 96.0},
        {"pg_cap", 500.0},
        {"calib_used", 150.0},
        {"calib_cap", 200.0}}},
      {"slot_caps", {{"high", 3}, {"mid", 2}, {"low", 2}, {"rig", 2}}},
      {"eft", eft},
      {"notes",
       {"Unresolved: Fake Module",
        "DPS / EHP / cap-stable not modelled (deterministic data only)."}},
  };
  EXPECT_EQ(Build(eft), want);
}

TEST_F(FitDetailTest, KeysInTheirFixedOrder) {
  const nlohmann::ordered_json j =
      BuildFitDetail(Context::Background(), &deps_, "[Testship, x]\nDamage Control II", false)
          .ToJSON();
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ship_name", "ship_type_id", "ship_class", "slots",
                                            "resources", "slot_caps", "eft", "notes"}));
  std::vector<std::string> rows;
  for (const auto& [key, value] : j["slots"].items()) rows.push_back(key);
  EXPECT_EQ(rows, (std::vector<std::string>{"high", "mid", "low", "rig"}));
}

TEST_F(FitDetailTest, RowsPadToTheHullUpToEightAndKeepExtras) {
  const json ten = Build("[Tenship, Empty]\nDamage Control II");
  EXPECT_EQ(ten["slots"]["high"], json(std::vector<json>(8, Free())));
  EXPECT_EQ(ten["slot_caps"]["high"], 10);

  std::string four = "[Testship, Four]";
  for (int i = 0; i < 4; ++i) four += "\nTest Smartbomb I";
  const json over = Build(four);
  EXPECT_EQ(over["slots"]["high"].size(), 4u);
  // A hull without attributes has no free cells: rows without modules are null.
  const json bare = Build("[Bareship, x]\nDamage Control II");
  EXPECT_EQ(bare["slots"]["low"], json({Cell("Damage Control II", "T2")}));
  EXPECT_TRUE(bare["slots"]["high"].is_null());
  EXPECT_EQ(bare["resources"]["cpu_cap"], 0.0);
}

TEST_F(FitDetailTest, NoteOnlyRecords) {
  const json no_header = Build("Damage Control II");
  EXPECT_EQ(
      no_header,
      json({{"ship_name", ""},
            {"ship_type_id", 0},
            {"ship_class", ""},
            {"slots", {{"high", nullptr}, {"mid", nullptr}, {"low", nullptr}, {"rig", nullptr}}},
            {"resources",
             {{"cpu_used", 0.0},
              {"cpu_cap", 0.0},
              {"pg_used", 0.0},
              {"pg_cap", 0.0},
              {"calib_used", 0.0},
              {"calib_cap", 0.0}}},
            {"slot_caps", {{"high", 0}, {"mid", 0}, {"low", 0}, {"rig", 0}}},
            {"eft", "Damage Control II"},
            {"notes", {"Could not parse EFT block \u2014 missing or malformed header."}}}));

  MissingStaticData missing;
  for (const sde::SDE* handle : missing.handles()) {
    Deps deps;
    deps.SDE = std::shared_ptr<sde::SDE>(const_cast<sde::SDE*>(handle), [](sde::SDE*) {});
    const FitDetail d =
        BuildFitDetail(Context::Background(), &deps, "[Testship, x]\nDamage Control II", true);
    EXPECT_EQ(d.ship_name, "Testship");
    EXPECT_EQ(d.ship_type_id, 0);
    EXPECT_TRUE(d.slots.low.empty());
    EXPECT_EQ(d.notes,
              (std::vector<std::string>{"SDE unavailable \u2014 slot and resource data cannot be "
                                        "computed."}));
  }
  const FitDetail absent = BuildFitDetail(Context::Background(), nullptr, "[Testship, x]", false);
  EXPECT_EQ(absent.notes.size(), 1u);
  EXPECT_EQ(absent.eft, "[Testship, x]");
}

TEST(MetaTierLabel, FromMetaGroupThenName) {
  struct Case {
    std::optional<std::string> meta;
    std::string name;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"Tech III", "Tengu Defensive - Covert Reconfiguration", "T3"},
      {"Tech II", "Adaptive Invulnerability Field II", "T2"},
      {"Tech I", "Damage Control I", "T1"},
      {"Faction", "Caldari Navy Ballistic Control System", ""},
      {"Faction", "Republic Fleet Gyrostabilizer I", "T1"},
      {std::nullopt, "Damage Control II", "T2"},
      {std::nullopt, "Damage Control I", "T1"},
      {std::nullopt, "Damage Control", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(metaTierLabel(c.meta, c.name), c.want) << c.name;
  }
}

}  // namespace
}  // namespace veskar::tools
