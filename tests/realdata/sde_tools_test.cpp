// The static-data tools through ExecuteTool against the imported game data, on
// long-standing items. Expected values come from SQL or a plain search written here,
// not from the lookups the tools use. Skipped, saying so, when the file is absent.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/sde/sde.h"
#include "core/sde/sqlite.h"
#include "core/tools/dispatch.h"
#include "platform/context.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using sde::Connection;
using sde::Statement;

// Ids used only by the plain search; the tools themselves are called with system names.
constexpr std::int64_t kJita = 30000142;
constexpr std::int64_t kAmarr = 30002187;
constexpr std::int64_t kDodixie = 30002659;
constexpr std::int64_t kTama = 30002813;
constexpr std::int64_t kTheForge = 10000002;

// Owning copies of each line, for indexing and for std::find.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : platform::SplitLines(text)) out.emplace_back(line);
  return out;
}

// True only for a whole line equal to `want`, not for a line that merely contains it.
bool HasLine(std::string_view text, std::string_view want) {
  for (std::string_view line : platform::SplitLines(text)) {
    if (line == want) return true;
  }
  return false;
}

// One printed route line, "  ► Name   (+0.9, highsec)", taken apart.
struct RouteLine {
  std::string name;
  // As printed, with its sign, e.g. "+0.9"; it is compared as text, never parsed.
  std::string security;
  std::string security_class;
};

// Only lines that start with one of the three route markers count, so the header and notes are
// ignored. For "  ► Jita    (+0.9, highsec)", the name comes from after the marker's space up to "
// (", the security from between "(" and ",", and the class runs to just before ")".
std::vector<RouteLine> RouteLines(std::string_view text) {
  std::vector<RouteLine> out;
  for (std::string_view line : platform::SplitLines(text)) {
    if (!platform::HasPrefix(line, "  ►") && !platform::HasPrefix(line, "  →") &&
        !platform::HasPrefix(line, "  ◄")) {
      continue;
    }
    const std::size_t open = line.rfind(" (");
    const std::size_t comma = line.rfind(", ");
    const std::string_view marker_and_name = line.substr(0, open);
    // The markers are several bytes long in UTF-8. Searching for a space from byte 2 lands on the
    // space after the marker, and TrimSpace drops the padding before the " (".
    const std::string_view name =
        platform::TrimSpace(marker_and_name.substr(marker_and_name.find(' ', 2) + 1));
    // The length comma - open - 2 skips " (" to take the security. line.size() - comma - 3 skips
    // ", " and leaves off the closing ")".
    out.push_back({std::string(name), std::string(line.substr(open + 2, comma - open - 2)),
                   std::string(line.substr(comma + 2, line.size() - comma - 3))});
  }
  return out;
}

// Only deps_.SDE is set; no client is configured, so these tools are expected to answer from the
// static data alone.
class RealTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path(config::DefaultSDEPath());
    if (!std::filesystem::exists(path)) return;
    if (auto opened = sde::SDE::Open(path)) {
      deps_.SDE = std::make_shared<sde::SDE>(std::move(opened.value()));
    }
    if (auto raw = Connection::Open(sde::ReadOnlyURI(path))) raw_ = std::move(raw.value());
  }
  static void TearDownTestSuite() {
    deps_.SDE.reset();
    raw_.reset();
  }
  void SetUp() override {
    if (!std::filesystem::exists(std::string(config::DefaultSDEPath()))) {
      GTEST_SKIP() << config::DefaultSDEPath()
                   << " is absent; scripts/setup builds it from the game's export";
    }
    ASSERT_NE(deps_.SDE, nullptr) << "the static-data file exists but does not open";
    ASSERT_NE(raw_, nullptr);
  }

  // A failed tool records a failure and returns "", so the checks on its text fail as well instead
  // of reading garbage.
  std::string Run(std::string_view tool, const json& args) {
    auto result = ExecuteTool(platform::Context::Background(), &deps_, tool, args);
    EXPECT_TRUE(result.ok()) << tool << ": " << (result.ok() ? "" : result.error().message());
    return result.ok() ? result.value() : std::string();
  }

  std::optional<std::int64_t> RawInt(const std::string& sql) {
    Statement st = raw_->Prepare(sql);
    if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
    return st.Int(0);
  }

  // The first column of the first row, with `text` bound to the query's one parameter.
  std::optional<std::int64_t> RawIntFor(const std::string& sql, const std::string& text) {
    Statement st = raw_->Prepare(sql);
    st.BindAll(text);
    if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
    return st.Int(0);
  }

  // Rows whose first column is NULL are skipped.
  std::vector<std::string> RawTexts(const std::string& sql) {
    Statement st = raw_->Prepare(sql);
    std::vector<std::string> out;
    while (st.Step() == Statement::StepResult::kRow) {
      if (auto text = st.Text(0)) out.push_back(std::move(*text));
    }
    return out;
  }

  // Fewest jumps by a breadth-first search over the raw jump rows; with `safe`, only
  // systems of security 0.45 and up may be entered.
  std::optional<int> PlainSearchJumps(std::int64_t from, std::int64_t to, bool safe) {
    // Adjacency by origin system, built from every jump row.
    std::map<std::int64_t, std::vector<std::int64_t>> gates;
    {
      Statement st =
          raw_->Prepare("SELECT fromSolarSystemID, toSolarSystemID FROM mapSolarSystemJumps");
      while (st.Step() == Statement::StepResult::kRow) gates[*st.Int(0)].push_back(*st.Int(1));
    }
    // A NULL security is read as 0, so when `safe` is true that system is never entered.
    std::map<std::int64_t, double> security;
    {
      Statement st = raw_->Prepare("SELECT solarSystemID, security FROM mapSolarSystems");
      while (st.Step() == Statement::StepResult::kRow)
        security[*st.Int(0)] = st.Real(1).value_or(0);
    }
    // depth doubles as the visited set; the start is at 0 and its own security is never checked.
    std::map<std::int64_t, int> depth = {{from, 0}};
    std::deque<std::int64_t> queue = {from};
    while (!queue.empty()) {
      const std::int64_t at = queue.front();
      queue.pop_front();
      // In breadth-first order the first time `to` leaves the queue it is at its fewest jumps.
      // from == to returns 0.
      if (at == to) return depth[at];
      for (std::int64_t next : gates[at]) {
        // When `safe` is true, a system below 0.45 is never entered. operator[] reads 0 for a
        // system missing from the table, so such systems are excluded too.
        if (depth.contains(next) || (safe && security[next] < 0.45)) continue;
        depth[next] = depth[at] + 1;
        queue.push_back(next);
      }
    }
    // The queue ran empty without reaching `to`, so the two systems are not connected.
    return std::nullopt;
  }

  // Exact name match, as printed on the route line.
  std::optional<std::int64_t> SystemId(const std::string& name) {
    Statement st =
        raw_->Prepare("SELECT solarSystemID FROM mapSolarSystems WHERE solarSystemName = ?");
    st.BindAll(name);
    if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
    return st.Int(0);
  }

  // nullopt compares as not greater than 0, so a failed query counts as no gate.
  bool HasGate(std::int64_t from, std::int64_t to) {
    return RawInt("SELECT COUNT(*) FROM mapSolarSystemJumps WHERE fromSolarSystemID = " +
                  std::to_string(from) + " AND toSolarSystemID = " + std::to_string(to)) > 0;
  }

  static inline Deps deps_;
  static inline std::unique_ptr<Connection> raw_;
};

TEST_F(RealTools, NeighbouringTradeHubSystems) {
  // The full output is compared, including the padding to a fixed column and the singular "jump".
  EXPECT_EQ(Run("get_jumps_between", {{"from_system", "Jita"}, {"to_system", "Perimeter"}}),
            "Route from **Jita** to **Perimeter** (1 jump):\n"
            "  ► Jita                     (+0.9, highsec)\n"
            "  ◄ Perimeter                (+1.0, highsec)");
}

TEST_F(RealTools, RoutesMatchAPlainSearchAndFollowRealGates) {
  struct Case {
    std::string from, to;
    std::int64_t from_id, to_id;
    bool prefer;
  };
  const std::vector<Case> cases = {
      {"Jita", "Amarr", kJita, kAmarr, false},
      {"Jita", "Amarr", kJita, kAmarr, true},
      {"Jita", "Dodixie", kJita, kDodixie, true},
      {"Amarr", "Dodixie", kAmarr, kDodixie, false},
  };
  for (const Case& c : cases) {
    const std::string label = c.from + " to " + c.to + (c.prefer ? " (safe)" : "");
    const std::string text =
        Run("get_jumps_between",
            {{"from_system", c.from}, {"to_system", c.to}, {"prefer_high_sec", c.prefer}});
    // The expected jump count comes from the plain search, not from the tool's own lookup.
    const std::optional<int> want = PlainSearchJumps(c.from_id, c.to_id, c.prefer);
    ASSERT_TRUE(want.has_value()) << label;
    const std::vector<RouteLine> route = RouteLines(text);
    // A route of n lines makes n - 1 jumps; the full text is printed on failure.
    ASSERT_EQ(static_cast<int>(route.size()) - 1, *want) << label << "\n" << text;
    // "highsec-only " appears only when the preference is on. These routes all have more than one
    // jump, so the plural is always used.
    EXPECT_EQ(Lines(text).front(), "Route from **" + c.from + "** to **" + c.to + "** (" +
                                       (c.prefer ? "highsec-only " : "") + std::to_string(*want) +
                                       " jumps):")
        << label;
    // Empty for the first hop, so no gate is checked into the start system.
    std::optional<std::int64_t> previous;
    for (const RouteLine& hop : route) {
      const std::optional<std::int64_t> id = SystemId(hop.name);
      ASSERT_TRUE(id.has_value()) << label << ": " << hop.name;
      if (previous) {
        EXPECT_TRUE(HasGate(*previous, *id)) << label << ": into " << hop.name;
      }
      previous = id;
      if (c.prefer) {
        // The start system is checked too, since every printed hop carries its class.
        EXPECT_EQ(hop.security_class, "highsec") << label << ": " << hop.name;
      }
    }
    EXPECT_EQ(route.front().name, c.from);
    EXPECT_EQ(route.back().name, c.to);
  }
}

TEST_F(RealTools, LowSecurityDestinationAndWormholeSpace) {
  const std::string tama =
      Run("get_jumps_between",
          {{"from_system", "Jita"}, {"to_system", "Tama"}, {"prefer_high_sec", true}});
  // The fallback's length must equal the unrestricted minimum, found without the security filter.
  const std::optional<int> any = PlainSearchJumps(kJita, kTama, false);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(Lines(tama).front(),
            "Route from **Jita** to **Tama** (highsec preferred but no pure-highsec route exists; "
            "showing any-sec — " +
                std::to_string(*any) + " jumps):");
  EXPECT_TRUE(platform::HasSuffix(
      tama,
      "\n\nNote: at least one hop crosses lowsec/nullsec/wormhole. Plan accordingly (no autopilot, "
      "watch local, scout ahead)."));
  // The destination itself is in lowsec, so the last hop line shows that class.
  EXPECT_EQ(RouteLines(tama).back().security_class, "lowsec");

  // A system that cannot be reached gets a single message line, with no route lines.
  EXPECT_EQ(Run("get_jumps_between", {{"from_system", "Jita"}, {"to_system", "Thera"}}),
            "No route found from Jita to Thera (disconnected wormhole space?).");
}

TEST_F(RealTools, RegionListingCountsEverySystem) {
  const std::optional<std::int64_t> count =
      RawInt("SELECT COUNT(*) FROM mapSolarSystems WHERE regionID = " + std::to_string(kTheForge));
  ASSERT_TRUE(count.has_value());
  const std::string text = Run("get_systems_in_region", {{"region_name", "The Forge"}});
  // The header states the full count from SQL, even when the list is shortened.
  EXPECT_EQ(Lines(text).front(),
            "Systems in **The Forge** with security -1.0 ≤ s ≤ 1.0 (nullsec/lowsec/highsec, " +
                std::to_string(*count) + " total):");
  // At most 60 systems are listed, plus one trailing line when the list is cut: for 100 systems
  // the text has 1 + 60 + 1 = 62 lines.
  const std::size_t rows = std::min<std::size_t>(static_cast<std::size_t>(*count), 60);
  EXPECT_EQ(Lines(text).size(), 1 + rows + (*count > 60 ? 1 : 0));
}

TEST_F(RealTools, JitaStationsAndTheirServices) {
  const std::string text = Run("get_npc_stations", {{"system_name", "Jita"}});
  const std::vector<std::string> lines = Lines(text);
  const std::string plant = "  • Jita IV - Moon 4 - Caldari Navy Assembly Plant";
  // The station's name line must appear exactly, and its services line comes right after it.
  auto at = std::find(lines.begin(), lines.end(), plant);
  ASSERT_NE(at, lines.end()) << text;
  ASSERT_NE(at + 1, lines.end());

  // A service with no name row is printed as "service_" followed by its id; ORDER BY rowid keeps
  // the list order.
  std::vector<std::string> services = RawTexts(
      "SELECT COALESCE(s.serviceName, 'service_' || o.serviceID) FROM staOperationServices o "
      "LEFT JOIN staServices s ON s.serviceID = o.serviceID WHERE o.operationID = "
      "(SELECT operationID FROM staStations WHERE stationID = 60003760) ORDER BY o.rowid");
  ASSERT_FALSE(services.empty());
  // Only the first six services are printed.
  if (services.size() > 6) services.resize(6);
  EXPECT_EQ(*(at + 1), "    Services: " + platform::Join(services, ", "));
}

TEST_F(RealTools, TechOneHullIsBuiltFromMineralsOnly) {
  const std::string text = Run("get_production_chain", {{"item_name", "Rifter"}});
  // Independently: the Rifter blueprint's rows at ME 10, each max(1, ceil(q * 0.9)).
  Statement st = raw_->Prepare(
      "SELECT t.typeName, m.quantity, t.groupID FROM industryActivityMaterials m "
      "JOIN industryActivityProducts p ON p.blueprint_typeID = m.blueprint_typeID "
      "JOIN invTypes t ON t.typeID = m.material_typeID "
      "WHERE p.product_typeID = 587 AND p.activityID = 1 AND m.activityID = 1");
  std::size_t materials = 0;
  while (st.Step() == Statement::StepResult::kRow) {
    ++materials;
    EXPECT_EQ(st.Int(2), 18) << *st.Text(0) << " is not a mineral";
    // (q * 9 + 9) / 10 is the ceiling of q * 0.9 in integers: 32000 gives 28800, and 5 gives 5.
    // The max keeps every quantity at least 1.
    const auto quantity = std::max<std::int64_t>(1, (*st.Int(1) * 9 + 9) / 10);
    // Name padded to 40 columns and quantity to 15 with thousands commas, matching the tool's
    // table layout.
    EXPECT_TRUE(HasLine(text, platform::PadRight(*st.Text(0), 40) + " " +
                                  platform::PadLeft(platform::FormatWithCommas(quantity), 15)))
        << *st.Text(0) << " x" << quantity << "\n"
        << text;
  }
  ASSERT_GT(materials, 0u);
  // The total must equal the number of material rows, so each material appears once.
  EXPECT_TRUE(HasLine(text, "Total unique material types: " + std::to_string(materials)));
}

TEST_F(RealTools, TechTwoHullExpandsToRawMaterials) {
  const std::string text = Run("get_production_chain", {{"item_name", "Wolf"}});
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GT(lines.size(), 4u);
  std::size_t rows = 0;
  // The table is read from the fifth line up to the first blank line; each name takes the first 40
  // columns.
  for (std::size_t i = 4; i < lines.size() && !lines[i].empty(); ++i, ++rows) {
    const std::string name(platform::TrimSpace(lines[i].substr(0, 40)));
    const std::optional<std::int64_t> group =
        RawIntFor("SELECT groupID FROM invTypes WHERE typeName = ?", name);
    // Items in these groups count as base materials and may stay unexpanded.
    const bool base =
        group && std::set<std::int64_t>{18, 423, 428, 429, 711, 1136}.contains(*group);
    const bool buildable =
        RawIntFor(
            "SELECT COUNT(*) FROM industryActivityProducts p JOIN invTypes t ON t.typeID = "
            "p.product_typeID WHERE p.activityID = 1 AND t.typeName = ?",
            name) > 0;
    // Every listed item must be a base material or something with no manufacturing recipe;
    // anything else should have been broken down.
    EXPECT_TRUE(base || !buildable) << name << " should have been expanded";
    EXPECT_NE(name, "Rifter");
  }
  // More than four rows, so the chain really was expanded.
  EXPECT_GT(rows, 4u);
}

TEST_F(RealTools, ReprocessingPerWholePortion) {
  // Veldspar reprocesses per 100 units into Tritanium.
  const std::optional<std::int64_t> per_portion = RawInt(
      "SELECT m.quantity FROM invTypeMaterials m JOIN invTypes t ON t.typeID = m.typeID "
      "WHERE t.typeName = 'Veldspar' AND m.materialTypeID = 34");
  ASSERT_TRUE(per_portion.has_value());
  ASSERT_EQ(RawInt("SELECT portionSize FROM invTypes WHERE typeName = 'Veldspar'"), 100);
  const std::string text =
      Run("get_reprocessing_yield", {{"item_name", "Veldspar"}, {"quantity", 250}});
  EXPECT_EQ(Lines(text).front(), "Reprocessing yield: **250× Veldspar** at 50% efficiency");
  EXPECT_TRUE(HasLine(text, platform::PadRight("Tritanium", 25) + " " +
                                platform::PadLeft(platform::FormatWithCommas(*per_portion), 12)))
      << text;  // two whole portions at half yield

  // An item with no invTypeMaterials row gets a single explanatory line.
  EXPECT_EQ(Run("get_reprocessing_yield", {{"item_name", "Tritanium"}}),
            "Tritanium cannot be reprocessed (no invTypeMaterials entry).");
}

TEST_F(RealTools, SkillsToFlyAFrigate) {
  const std::string text = Run("get_required_skills", {{"item_name", "Rifter"}});
  EXPECT_EQ(Lines(text).front(), "Skills required to use **Rifter**:");
  // The skill level is printed as a roman numeral after the skill name.
  EXPECT_TRUE(HasLine(text, "  • Minmatar Frigate I")) << text;
}

TEST_F(RealTools, HullFactsOfAFrigate) {
  const std::string text = Run("get_hull_facts", {{"ship_name", "Rifter"}});
  // Both tool names must produce identical text.
  EXPECT_EQ(Run("get_ship_bonuses", {{"ship_name", "Rifter"}}), text);
  EXPECT_TRUE(HasLine(text, "Type ID: 587 | Class: frigate | Group: Frigate | Category: Ship"));
  // Reads valueInt if set, else valueFloat, cast to an integer, so 3.0 prints as "3". A missing
  // attribute reads "0".
  auto attribute = [&](int id) {
    return std::to_string(
        RawInt("SELECT CAST(COALESCE(valueInt, valueFloat) AS INTEGER) FROM dgmTypeAttributes "
               "WHERE typeID = 587 AND attributeID = " +
               std::to_string(id))
            .value_or(0));
  };
  EXPECT_TRUE(HasLine(text, "- hi=" + attribute(14) + ", mid=" + attribute(13) +
                                ", low=" + attribute(12) + ", rig=" + attribute(1137)))
      << text;
  EXPECT_TRUE(HasLine(
      text, "- turret hardpoints=" + attribute(102) + ", launcher hardpoints=" + attribute(101)));
  // A hull with no drone bay says "none" rather than printing zeros.
  EXPECT_TRUE(HasLine(text, "- drone bay: none"));
  EXPECT_NE(text.find("\n- Gyrostabilizer ← bonus: 'projectile turret "), std::string::npos)
      << text;

  // Whole-number capacities are printed without decimals.
  EXPECT_TRUE(HasLine(Run("get_hull_facts", {{"ship_name", "Tristan"}}),
                      "- drone bay: 40 m³, 25 Mbit bandwidth"));
}

TEST_F(RealTools, HullLocksComeFromTypeAttributesOnly) {
  // Damavik: the items whose canFitShipType attributes name its type id.
  std::vector<std::string> locked = RawTexts(
      "SELECT DISTINCT t.typeName FROM dgmTypeAttributes a JOIN invTypes t ON t.typeID = a.typeID "
      "JOIN dgmAttributeTypes d ON d.attributeID = a.attributeID "
      "WHERE t.published = 1 AND d.attributeName LIKE 'canFitShipType%' "
      "AND CAST(COALESCE(a.valueInt, a.valueFloat) AS INTEGER) = "
      "(SELECT typeID FROM invTypes WHERE typeName = 'Damavik') "
      "AND t.typeName NOT LIKE '% Blueprint' ORDER BY LENGTH(t.typeName), t.typeID");
  ASSERT_FALSE(locked.empty());
  const std::string damavik = Run("get_hull_facts", {{"ship_name", "Damavik"}});
  std::string want = "**Compatible weapons (canFitShipType lock — USE ONLY these names):**";
  for (const std::string& name : locked) want += "\n- " + name;
  // The list must be followed by a blank line, so it holds exactly these names with none added.
  EXPECT_NE(damavik.find(want + "\n\n"), std::string::npos) << damavik;
  EXPECT_NE(damavik.find("\n- Light Entropic Disintegrator II\n"), std::string::npos);

  // A destroyer has a launcher restricted to its group, which is no weapon lock.
  const std::string thrasher = Run("get_hull_facts", {{"ship_name", "Thrasher"}});
  // A restriction to a group is reported as no per-hull lock; the restricted launcher is listed
  // separately as one option among others.
  EXPECT_NE(thrasher.find("**Compatible weapons:** no per-hull lock"), std::string::npos)
      << thrasher;
  EXPECT_NE(thrasher.find("options, not a weapon lock):**\n- Defender Launcher I\n"),
            std::string::npos)
      << thrasher;
}

TEST_F(RealTools, CanonicalPlatesOfOneSize) {
  const std::string text =
      Run("find_canonical_module", {{"family", "Steel Plates"}, {"size", "medium"}});
  EXPECT_EQ(Lines(text).front(), "## Canonical Steel Plates variants (medium)");
  std::size_t names = 0;
  for (std::string_view line : platform::SplitLines(text)) {
    if (!platform::HasPrefix(line, "- ")) continue;
    // Every "- " line is a variant name, and each must be an 800mm one.
    ++names;
    EXPECT_TRUE(platform::Contains(line, "800mm")) << line;
  }
  EXPECT_GT(names, 0u);
  // At most eight names are printed for one size.
  EXPECT_LE(names, 8u);
}

}  // namespace
}  // namespace veskar::tools
