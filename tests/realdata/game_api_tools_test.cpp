// The item-search, ship-stat and solar-system tools through ExecuteTool against the
// imported game data, on long-standing items; the game API is a loopback fake. Expected
// values come from SQL written here, not from the lookups the tools use. Skipped,
// saying so, when the file is absent.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/sde/sde.h"
#include "core/sde/sqlite.h"
#include "core/tools/client.h"
#include "core/tools/dispatch.h"
#include "platform/context.h"
#include "platform/text.h"
#include "tests/fakes/fake_esi.h"
#include "tests/support/black_hole.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using sde::Connection;
using sde::Statement;

// Runs the item-search, ship-stat and solar-system tools through ExecuteTool and checks their text
// against values worked out here in separate SQL. SetUpTestSuite opens the data file twice: once
// as the SDE the tools read, once as a raw read-only connection that only the expected-value
// helpers use. SetUp skips each test when the file is absent. Otherwise it builds Deps around a
// client whose first endpoint is this test's fake game API. StatsFromSQL and StatsFromAnswer turn
// both sides into label-to-value maps, so a whole stat answer is compared in one step.
class RealGameApiTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path(config::DefaultSDEPath());
    // An early return leaves both static members null; SetUp skips before its asserts look at
    // them, so an absent file reads as a skip, not a failure.
    if (!std::filesystem::exists(path)) return;
    if (auto opened = sde::SDE::Open(path)) {
      sde_ = std::make_shared<sde::SDE>(std::move(opened.value()));
    }
    // A second connection, so expected values never pass through the SDE lookups that the tools
    // themselves use.
    if (auto raw = Connection::Open(sde::ReadOnlyURI(path))) raw_ = std::move(raw.value());
  }
  static void TearDownTestSuite() {
    sde_.reset();
    raw_.reset();
  }
  void SetUp() override {
    if (!std::filesystem::exists(std::string(config::DefaultSDEPath()))) {
      GTEST_SKIP() << config::DefaultSDEPath()
                   << " is absent; scripts/setup builds it from the game's export";
    }
    ASSERT_NE(sde_, nullptr) << "the static-data file exists but does not open";
    ASSERT_NE(raw_, nullptr);
    ClientOptions o;
    // Only the first endpoint reaches the fake; the other five slots get the dead address.
    const std::string dead = testing::DeadURL();
    o.endpoints = {esi_.Address(), dead, dead, dead, dead, dead};
    deps_.SDE = sde_;
    deps_.Client = std::make_shared<Client>(std::move(o));
  }

  // On failure the error is recorded and "" is returned, so the caller's comparison fails on text
  // instead of touching an error value.
  std::string Run(std::string_view tool, const json& args) {
    auto result = ExecuteTool(platform::Context::Background(), &deps_, tool, args);
    EXPECT_TRUE(result.ok()) << tool << ": " << (result.ok() ? "" : result.error().message());
    return result.ok() ? result.value() : std::string();
  }

  // Only the first row counts; no row gives nullopt, which never equals an expected ID.
  static std::optional<std::int64_t> IDOf(const std::string& sql, const std::string& name) {
    Statement st = raw_->Prepare(sql);
    st.BindAll(name);
    if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
    return st.Int(0);
  }
  static std::optional<std::int64_t> TypeID(const std::string& name) {
    // published = 1 keeps unpublished types that share a name from matching.
    return IDOf("SELECT typeID FROM invTypes WHERE typeName = ?1 AND published = 1", name);
  }
  static std::optional<std::int64_t> SystemID(const std::string& name) {
    return IDOf("SELECT solarSystemID FROM mapSolarSystems WHERE solarSystemName = ?1", name);
  }
  // A ship's stat rows straight from the tables, keyed by label.
  static std::map<std::string, std::string> StatsFromSQL(std::int64_t type_id) {
    // Only these attribute IDs become rows; every other attribute of the hull is ignored, so the
    // answer must hold exactly these labels plus Cargo.
    static const std::map<std::int64_t, std::string> kLabels = {{11, "Power Grid"},
                                                                {48, "CPU"},
                                                                {14, "Hi Slots"},
                                                                {13, "Mid Slots"},
                                                                {12, "Low Slots"},
                                                                {1137, "Rig Slots"},
                                                                {102, "Turret Hardpoints"},
                                                                {101, "Launcher Hardpoints"},
                                                                {37, "Velocity"},
                                                                {283, "Drone Bay"},
                                                                {263, "Shield HP"},
                                                                {265, "Armor HP"},
                                                                {9, "Hull HP"}};
    std::map<std::string, std::string> rows;
    Statement st = raw_->Prepare(
        "SELECT attributeID, COALESCE(valueFloat, valueInt) FROM dgmTypeAttributes "
        "WHERE typeID = ?1");
    st.BindAll(type_id);
    while (st.Step() == Statement::StepResult::kRow) {
      auto label = kLabels.find(*st.Int(0));
      // Values are printed with zero decimals, the way the answer prints them; a stored 365.0
      // becomes "365", as the Rifter velocity check expects.
      if (label != kLabels.end()) rows[label->second] = platform::FormatFixed(*st.Real(1), 0);
    }
    // Cargo is the type's capacity column, not a dogma attribute, so it needs its own query.
    Statement cap = raw_->Prepare("SELECT capacity FROM invTypes WHERE typeID = ?1");
    cap.BindAll(type_id);
    if (cap.Step() == Statement::StepResult::kRow) {
      if (auto capacity = cap.Real(0)) rows["Cargo"] = platform::FormatFixed(*capacity, 0);
    }
    return rows;
  }
  // The rows of a ship-stat answer, keyed by label.
  static std::map<std::string, std::string> StatsFromAnswer(const std::string& text) {
    std::map<std::string, std::string> rows;
    for (std::string_view line : platform::SplitLines(text)) {
      // Only rows indented by two spaces count; the "## " title line is skipped.
      if (!platform::HasPrefix(line, "  ")) continue;
      std::string_view body = line.substr(2);
      // The label is the first 30 characters after the indent, trimmed; the value is the rest,
      // trimmed. A line "  Hi Slots" padded to column 32, then "3", gives {"Hi Slots", "3"}.
      rows[std::string(platform::TrimSpace(body.substr(0, 30)))] =
          std::string(platform::TrimSpace(body.substr(30)));
    }
    return rows;
  }

  static inline std::shared_ptr<sde::SDE> sde_;
  static inline std::unique_ptr<Connection> raw_;
  // A fresh fake for each test, so sovereignty and kill data set in one test never reach another.
  testing::FakeEsi esi_;
  Deps deps_;
};

TEST_F(RealGameApiTools, SearchItemByName) {
  EXPECT_EQ(TypeID("Tritanium"), 34);
  EXPECT_EQ(TypeID("PLEX"), 44992);
  // Answers come one per line, in the order the names were asked.
  EXPECT_EQ(Run("search_item_by_name", {{"names", {"Tritanium", "PLEX"}}}),
            "Tritanium: type_id=34\nPLEX: type_id=44992");
  // A near miss is not an error: the answer opens by naming the closest match and its ID.
  EXPECT_TRUE(platform::HasPrefix(
      Run("search_item_by_name", {{"names", {"Tritanum"}}}),
      "'Tritanum' did not match an EVE item exactly. Closest SDE match: Tritanium (type_id=34)."));
}

// Long-standing hulls: every row the tables hold, in label order, with the velocity,
// hull and cargo taken from where the game keeps them.
TEST_F(RealGameApiTools, ShipStatsOfLongStandingHulls) {
  for (std::string ship : {"Rifter", "Merlin", "Vexor", "Raven", "Badger"}) {
    const std::optional<std::int64_t> id = TypeID(ship);
    ASSERT_TRUE(id) << ship;
    const std::string text = Run("get_ship_stats", {{"ship_name", ship}});
    const auto lines = platform::SplitLines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "## " + ship + " (typeID=" + std::to_string(*id) + ") — Dogma Stats");
    const auto want = StatsFromSQL(*id);
    EXPECT_EQ(StatsFromAnswer(text), want) << ship;
    // One title line plus one line per row, so the answer has no lines beyond the rows compared.
    EXPECT_EQ(lines.size(), want.size() + 1) << ship;
    for (std::string label : {"Velocity", "Hull HP", "Cargo", "Hi Slots", "CPU", "Power Grid"}) {
      EXPECT_TRUE(want.contains(label)) << ship << " lacks " << label;
    }
    for (std::size_t i = 2; i < lines.size(); ++i) {
      EXPECT_LT(lines[i - 1], lines[i]) << ship << ": rows out of order";
    }
  }
  // Fixed values pin a few Rifter rows, so a fault shared by the SQL and the tool cannot pass.
  const auto rifter = StatsFromAnswer(Run("get_ship_stats", {{"ship_name", "Rifter"}}));
  EXPECT_EQ(rifter.at("Hi Slots"), "3");
  EXPECT_EQ(rifter.at("Rig Slots"), "3");
  EXPECT_EQ(rifter.at("Velocity"), "365");
  EXPECT_EQ(rifter.at("Hull HP"), "350");
  EXPECT_EQ(rifter.at("Cargo"), "140");
}

TEST_F(RealGameApiTools, SystemToolsFindSystemsByName) {
  const std::optional<std::int64_t> jita = SystemID("Jita");
  const std::optional<std::int64_t> null_sec = SystemID("1DQ1-A");
  ASSERT_EQ(jita, 30000142);
  ASSERT_TRUE(null_sec);
  // Only the null-sec system is given a sovereignty entry, so Jita must come back without one.
  esi_.SetSovereignty({{*null_sec, 1354830081, 0, 0}});
  esi_.SetSystemKills({{*jita, 4, 2, 31}});
  // The lower-case name still resolves, and the answer echoes the name as the caller typed it.
  EXPECT_EQ(Run("get_sovereignty", {{"system_name", "1dq1-a"}}),
            "Sovereignty in **1dq1-a**:\n  Alliance: id=1354830081");
  EXPECT_EQ(Run("get_sovereignty", {{"system_name", "Jita"}}),
            "Jita has no sovereignty entry (likely highsec or empty nullsec).");
  EXPECT_EQ(Run("get_system_activity", {{"system_name", "jita"}}),
            "System activity in **jita** (last hour):\n"
            "  Ship kills: 4 | Pod kills: 2 | NPC kills: 31");
  // An unknown system is an ordinary answer, not a tool error, since Run expects ok.
  EXPECT_EQ(Run("get_system_activity", {{"system_name", "Jitaa"}}), "Unknown system: Jitaa.");
}

}  // namespace
}  // namespace veskar::tools
