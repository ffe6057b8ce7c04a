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
#include "tests/fakes/fake_janice.h"
#include "tests/support/black_hole.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using platform::Context;

// Fixture that opens the validator's shelf once for the whole suite and points deps_.SDE at it;
// each test then builds records through Build or BuildFitDetail.
class FitDetailTest : public SDESuite {
 protected:
  // Runs once before the suite's first test, not once per test.
  static void SetUpTestSuite() { OpenSDE(kValidatorShelf); }
  FitDetailTest() { deps_.SDE = sde_; }
  // The last argument, false, turns the cost lookup off, so no appraisal is asked for. The record
  // goes through ToJSON, dump and parse, so tests compare plain json values and key order plays no
  // part.
  json Build(const std::string& eft) {
    return json::parse(BuildFitDetail(Context::Background(), &deps_, eft, false).ToJSON().dump());
  }
  Deps deps_;
};

// A free cell as ToJSON writes it: an empty name and tier, with empty set to true.
json Free() { return {{"name", ""}, {"tier", ""}, {"empty", true}}; }
// An occupied cell; tier is the label from MetaTierLabel.
json Cell(const std::string& name, const std::string& tier) {
  return {{"name", name}, {"tier", tier}, {"empty", false}};
}

// Both "Fake Module" lines fail to resolve, so they take no cells and appear only in the
// unresolved note; the high row still shows three cells because rows are padded out to slot_caps.
// The charge after the comma is dropped from the cell name, and the listed empty rig slot becomes
// a free cell.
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
  // The whole record is compared, so any extra key or note would fail it.
  EXPECT_EQ(Build(eft), want);
}

TEST_F(FitDetailTest, AStrategicCruisersRoomComesFromItsSubsystems) {
  const std::string eft =
      "[Modship, View]\nDamage Control II\nTest Relay I\n\nTest Afterburner I\n\n"
      "Test Autocannon I\nTest Autocannon I\nTest Launcher I\n\nSmall Test Rig I\n\n"
      "Modship Core\nModship Defensive\nModship Offensive\nModship Propulsion";
  const json d = Build(eft);
  // 3 high from the offensive; 2 + 1 + 1 mid and 1 + 2 low; CPU (100 + 40 + 60) x 1.25,
  // PG (100 + 400) x 1.25.
  EXPECT_EQ(d["slot_caps"], json({{"high", 3}, {"mid", 4}, {"low", 3}, {"rig", 2}}));
  EXPECT_EQ(d["slots"]["high"],
            json({Cell("Test Autocannon I", "T1"), Cell("Test Autocannon I", "T1"),
                  Cell("Test Launcher I", "T1")}));
  // Mid caps are 4 here, so the one afterburner is followed by three free cells.
  EXPECT_EQ(d["slots"]["mid"], json({Cell("Test Afterburner I", "T1"), Free(), Free(), Free()}));
  EXPECT_EQ(d["slots"]["low"],
            json({Cell("Damage Control II", "T2"), Cell("Test Relay I", "T1"), Free()}));
  EXPECT_EQ(d["resources"]["cpu_cap"], 250.0);
  EXPECT_EQ(d["resources"]["pg_cap"], 625.0);
  EXPECT_EQ(d["resources"]["cpu_used"], 95.0);
  // A tolerance is used because pg_used is a sum of scaled non-integer figures, which need not be
  // exact in binary floating point.
  EXPECT_NEAR(d["resources"]["pg_used"].get<double>(), 187.8, 1e-9);
  // Without its subsystems the hull has no slots at all.
  const json bare = Build(eft.substr(0, eft.find("\n\nModship Core")));
  // The substr cuts the text at the blank line before "Modship Core", leaving only the racks.
  // High, mid and low then drop to 0 while rigs stay at 2, and cpu_cap is the bare 100 x 1.25 =
  // 125 with no subsystem figures added.
  EXPECT_EQ(bare["slot_caps"], json({{"high", 0}, {"mid", 0}, {"low", 0}, {"rig", 2}}));
  EXPECT_EQ(bare["resources"]["cpu_cap"], 125.0);
}

// A drone block ahead of the racks does not stop the lines after it from being placed as modules.
// Counts are read before the charge, as in "x2, EMP S".
TEST_F(FitDetailTest, ReadsRacksAndSubsystemsTheWayTheValidatorDoes) {
  // Racks after the drones, counts before the charge, and subsystems with counts.
  const json drones_first = Build(
      "[Testship, Drones first]\nDamage Control II x1\n\nHobgoblin II x2\n\n"
      "Test Afterburner I x2\n\nTest Autocannon I x2, EMP S\n\nTest Afterburner I x3");
  EXPECT_EQ(drones_first["slots"]["high"],
            json({Cell("Test Autocannon I", "T1"), Cell("Test Autocannon I", "T1"), Free()}));
  EXPECT_EQ(drones_first["slots"]["mid"],
            json({Cell("Test Afterburner I", "T1"), Cell("Test Afterburner I", "T1")}));
  // Low has two cells from the caps, so the single "x1" damage control is followed by one free
  // cell.
  EXPECT_EQ(drones_first["slots"]["low"], json({Cell("Damage Control II", "T2"), Free()}));
  // The last section's three afterburners add neither cells nor CPU: the sum has only the two
  // afterburners from the mid rack.
  EXPECT_EQ(drones_first["resources"]["cpu_used"], 100.0);  // 30 + 2 x 20 + 2 x 15

  const json counted = Build(
      "[Modship, View]\nDamage Control II\n\n\n\n\nModship Core x1\nModship Defensive x1\n"
      "Modship Offensive x1\nModship Propulsion x1");
  // Subsystem lines with "x1" counts give the same room as the uncounted ones in the previous
  // test.
  EXPECT_EQ(counted["slot_caps"], json({{"high", 3}, {"mid", 4}, {"low", 3}, {"rig", 2}}));
  EXPECT_EQ(counted["resources"]["cpu_cap"], 250.0);
  // Another hull's subsystem is cargo.
  const json other = Build("[Modship, View]\nDamage Control II\n\n\n\n\nOtherhull Offensive x1");
  // With only a foreign subsystem the hull gets the same caps it has with none at all.
  EXPECT_EQ(other["slot_caps"], json({{"high", 0}, {"mid", 0}, {"low", 0}, {"rig", 2}}));
}

TEST_F(FitDetailTest, AModuleLineWithACountFillsThatManyCells) {
  const json d = Build("[Testship, Q]\nDamage Control II\n\nTest Afterburner I x2");
  EXPECT_EQ(d["slots"]["mid"],
            json({Cell("Test Afterburner I", "T1"), Cell("Test Afterburner I", "T1")}));
  // The count adds that many copies to the figures, not just to the cells.
  EXPECT_EQ(d["resources"]["cpu_used"], 70.0);  // 30 + 2 x 20
  // A huge count adds up in full but draws one cell more than a row shows at most.
  const json huge = Build("[Testship, Q]\nTest Relay I x1000000");
  EXPECT_EQ(huge["slots"]["low"].size(), 9u);
  // 7.5 CPU per relay x 1,000,000 = 7,500,000, while the low row stops at nine cells.
  EXPECT_EQ(huge["resources"]["cpu_used"], 7500000.0);
  // The drone bay still shows nothing.
  const json drones = Build("[Testship, Q]\nDamage Control II\n\nHobgoblin II x5");
  // The five drones take no cells, so mid keeps its two free cells.
  EXPECT_EQ(drones["slots"]["mid"], json({Free(), Free()}));
}

TEST_F(FitDetailTest, KeysInTheirFixedOrder) {
  // ordered_json keeps the order in which ToJSON inserts keys; plain json sorts keys
  // alphabetically and would hide the order under test.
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

// Tenship has 10 high slots but shows only eight free cells, while slot_caps still reports 10.
TEST_F(FitDetailTest, RowsPadToTheHullUpToEightAndKeepExtras) {
  const json ten = Build("[Tenship, Empty]\nDamage Control II");
  EXPECT_EQ(ten["slots"]["high"], json(std::vector<json>(8, Free())));
  EXPECT_EQ(ten["slot_caps"]["high"], 10);

  std::string four = "[Testship, Four]";
  for (int i = 0; i < 4; ++i) four += "\nTest Smartbomb I";
  const json over = Build(four);
  // Four smartbombs on a three-slot high row give four cells: modules beyond the cap are kept, not
  // dropped.
  EXPECT_EQ(over["slots"]["high"].size(), 4u);
  // A hull without attributes has no free cells: rows without modules are null.
  const json bare = Build("[Bareship, x]\nDamage Control II");
  EXPECT_EQ(bare["slots"]["low"], json({Cell("Damage Control II", "T2")}));
  // With zero caps no free cells are padded in, and ToJSON writes a row that has no cells as null.
  EXPECT_TRUE(bare["slots"]["high"].is_null());
  EXPECT_EQ(bare["resources"]["cpu_cap"], 0.0);
}

// Without a header nothing is resolved: every figure is zero, every row is null, and the single
// note names the header problem while eft is echoed back.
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
    // The no-op deleter keeps this shared_ptr from deleting a handle it does not own; missing
    // stays alive for the whole loop.
    deps.SDE = std::shared_ptr<sde::SDE>(const_cast<sde::SDE*>(handle), [](sde::SDE*) {});
    const FitDetail d =
        BuildFitDetail(Context::Background(), &deps, "[Testship, x]\nDamage Control II", true);
    // The ship name still comes from the header even though the type id stays 0.
    EXPECT_EQ(d.ship_name, "Testship");
    EXPECT_EQ(d.ship_type_id, 0);
    EXPECT_TRUE(d.slots.low.empty());
    // Exactly one note, even though the cost flag is set on this call.
    EXPECT_EQ(d.notes,
              (std::vector<std::string>{"SDE unavailable \u2014 slot and resource data cannot be "
                                        "computed."}));
  }
  // With null deps the record still carries the eft text and exactly one note.
  const FitDetail absent = BuildFitDetail(Context::Background(), nullptr, "[Testship, x]", false);
  EXPECT_EQ(absent.notes.size(), 1u);
  EXPECT_EQ(absent.eft, "[Testship, x]");
}

// The cost line: the fit's items go to the appraisal service one per line, quantities
// kept and free slots left out; its answer, or its failure text, becomes the cost text.
class FitCostTest : public FitDetailTest {
 protected:
  // The fake appraisal service is created with the same key that Rebuild puts into deps_.
  FitCostTest() : janice_("jk-fit") { Rebuild(janice_.Address()); }
  void Rebuild(const std::string& janice) {
    ClientOptions o;
    const std::string dead = testing::DeadURL();
    // Only the third endpoint slot reaches the fake service; every other slot points at DeadURL.
    o.endpoints = {dead, dead, janice, dead, dead, dead};
    deps_.Client = std::make_shared<Client>(std::move(o));
    deps_.JaniceAPIKey = "jk-fit";
  }
  FitDetail Cost(const std::string& eft, const Context& ctx = Context::Background()) {
    return BuildFitDetail(ctx, &deps_, eft, true);
  }
  testing::FakeJanice janice_;
};

// The fit holds a listed empty low slot, a charge after the autocannon and five drones, so the
// request body below shows how each of these is treated.
const std::string kCostFit =
    "[Testship, Cost]\nDamage Control II\n[Empty Low slot]\n\nTest Afterburner I\n\n"
    "Test Autocannon I, EMP S\n\nSmall Test Rig I\n\n\nHobgoblin II x5\n";

TEST_F(FitCostTest, TheItemsGoOutOnePerLineWithTheirQuantities) {
  janice_.SetAppraisal("Fq12", 1000, 2000, 1500);
  const FitDetail d = Cost(kCostFit);
  ASSERT_EQ(janice_.RequestCount(), 1u);
  // The empty slot and the charge are gone, and the drones keep their quantity as "x5".
  EXPECT_EQ(janice_.Requests().front().body,
            "Damage Control II\nTest Afterburner I\nTest Autocannon I\nSmall Test Rig I\n"
            "Hobgoblin II x5");
  // The buy figure, 1000, is printed with two decimals.
  EXPECT_TRUE(d.cost_text.starts_with("**Janice Appraisal:**\n  Buy: 1000.00 ISK")) << d.cost_text;
  // A non-empty cost text is carried into ToJSON unchanged.
  EXPECT_EQ(json::parse(d.ToJSON().dump())["cost_text"], d.cost_text);
}

TEST_F(FitCostTest, WithoutAnAnswerThereIsNoCostText) {
  // No key, no flag, only free slots: nothing is sent.
  deps_.JaniceAPIKey.clear();
  EXPECT_EQ(Cost(kCostFit).cost_text, "");
  deps_.JaniceAPIKey = "jk-fit";
  EXPECT_EQ(BuildFitDetail(Context::Background(), &deps_, kCostFit, false).cost_text, "");
  // A fit with only free slots has no items to price.
  EXPECT_EQ(Cost("[Testship, Bare]\n[Empty Low slot]\n").cost_text, "");
  EXPECT_EQ(janice_.RequestCount(), 0u);
  // A context that has ended in the throttle's wait: an error, so no cost text.
  auto [ended, cancel] = platform::WithCancel(Context::Background());
  cancel();
  const FitDetail d = Cost(kCostFit, ended);
  EXPECT_EQ(d.cost_text, "");
  EXPECT_FALSE(json::parse(d.ToJSON().dump()).contains("cost_text"));
  EXPECT_EQ(janice_.RequestCount(), 0u);
}

TEST_F(FitCostTest, ARefusalBecomesTheCostText) {
  janice_.SetStatus(401, R"({"error":"bad key"})");
  // The status and the raw body of a refusal are passed on as the cost text.
  EXPECT_EQ(Cost(kCostFit).cost_text, R"(Janice error 401: {"error":"bad key"})");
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
    EXPECT_EQ(MetaTierLabel(c.meta, c.name), c.want) << c.name;
  }
}

}  // namespace
}  // namespace veskar::tools
