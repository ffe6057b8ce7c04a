// The brain's tool tables (calls read back from text, argument repair, tool choice) come
// from the tools' records; these tests hold the records' names and keys to the catalogue
// the model sees, so the two cannot drift.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/brain/tool_args.h"
#include "core/brain/tool_recovery.h"
#include "core/brain/tool_selection.h"
#include "core/tools/catalogue.h"
#include "core/tools/tool_records.h"
#include "platform/text.h"

namespace veskar::brain {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using tools::ArgRepair;
using tools::ToolRecord;

// Scans the catalogue for the schema whose function name equals the record's name and returns that
// schema's parameter properties. When nothing matches, it records a non-fatal failure and returns
// a static empty object, so the test can continue and the returned reference stays valid.
const ordered_json& PropertiesOf(const ToolRecord& tool) {
  for (const ordered_json& schema : tools::ToolSchemas()) {
    if (schema["function"]["name"] == tool.name)
      return schema["function"]["parameters"]["properties"];
  }
  static const ordered_json kNone = ordered_json::object();
  ADD_FAILURE() << "no catalogue entry for " << tool.name;
  return kNone;
}

// Returns the declared JSON type of one parameter, or "" when the tool's schema has no such
// property. The tests below read "" as "not a catalogue parameter".
std::string TypeOf(const ToolRecord& tool, std::string_view property) {
  const ordered_json& properties = PropertiesOf(tool);
  auto it = properties.find(std::string(property));
  if (it == properties.end()) return "";
  return (*it)["type"].get<std::string>();
}

// Copies each ordered schema into the unordered json type that ActiveTools takes, keeping
// catalogue order.
std::vector<json> Catalogue() {
  std::vector<json> out;
  for (const ordered_json& schema : tools::ToolSchemas()) out.push_back(json(schema));
  return out;
}

// Reduces tool schemas to their function names in order, so tool choices compare as plain string
// lists.
std::vector<std::string> Names(const std::vector<json>& tools) {
  std::vector<std::string> names;
  for (const json& t : tools) names.push_back(t["function"]["name"].get<std::string>());
  return names;
}

// The counts are asserted first, so the indexing below stays in range. Records and schemas must
// then match name by name at the same position, because later tests compare selections in record
// order against catalogue order.
TEST(ToolTablesTest, RecordsAreTheCatalogueInItsOrder) {
  const auto& schemas = tools::ToolSchemas();
  ASSERT_EQ(tools::ToolRecords().size(), schemas.size());
  for (std::size_t i = 0; i < schemas.size(); ++i) {
    EXPECT_EQ(schemas[i]["function"]["name"], tools::ToolRecords()[i].name) << "entry " << i;
  }
}

// A bare call fills the argument the tool really takes, with the type the model sends.
TEST(ToolTablesTest, PrimaryArgumentsAreCatalogueParameters) {
  // A record with no primary argument must have no repair and no aliases. Otherwise its repair
  // kind decides which parameter the primary must name and what type it must have.
  for (const ToolRecord& tool : tools::ToolRecords()) {
    const tools::RecoveryRule& rule = tool.recovery;
    SCOPED_TRACE(std::string(tool.name));
    if (rule.primary_arg.empty()) {
      EXPECT_EQ(rule.repair, ArgRepair::kNone);
      EXPECT_TRUE(rule.aliases.empty());
      continue;
    }
    // kTypeID requires "type_id" as an integer, and kNameList requires "names" as an array.
    // kPrimaryText and kNone accept any parameter name, as long as it is a string in the schema.
    switch (rule.repair) {
      case ArgRepair::kTypeID:
        EXPECT_EQ(rule.primary_arg, "type_id");
        EXPECT_EQ(TypeOf(tool, "type_id"), "integer");
        break;
      case ArgRepair::kNameList:
        EXPECT_EQ(rule.primary_arg, "names");
        EXPECT_EQ(TypeOf(tool, "names"), "array");
        break;
      case ArgRepair::kPrimaryText:
      case ArgRepair::kNone:
        EXPECT_EQ(TypeOf(tool, rule.primary_arg), "string") << rule.primary_arg;
        break;
    }
  }
}

// An alias that named a real parameter would overwrite what the model meant for it.
TEST(ToolTablesTest, AliasesAreNoCatalogueParameters) {
  // Only kPrimaryText records may carry aliases. Each alias must be absent from the tool's schema,
  // so TypeOf returns "", and must differ from the primary argument.
  for (const ToolRecord& tool : tools::ToolRecords()) {
    if (!tool.recovery.aliases.empty()) {
      EXPECT_EQ(tool.recovery.repair, ArgRepair::kPrimaryText) << tool.name;
    }
    for (std::string_view alias : tool.recovery.aliases) {
      EXPECT_EQ(TypeOf(tool, alias), "") << tool.name << " alias " << alias;
      EXPECT_NE(alias, tool.recovery.primary_arg) << tool.name;
    }
  }
}

TEST(ToolTablesTest, EveryAliasRepairsItsTool) {
  for (const ToolRecord& tool : tools::ToolRecords()) {
    for (std::string_view alias : tool.recovery.aliases) {
      // The unrelated "limit" key checks that normalizing leaves other arguments alone. The
      // expected output keeps the alias key and adds the primary with the alias's value, so the
      // alias is copied, not moved.
      const json args = {{std::string(alias), "Tama"}, {"limit", 3}};
      const json want = {{std::string(alias), "Tama"},
                         {"limit", 3},
                         {std::string(tool.recovery.primary_arg), "Tama"}};
      EXPECT_EQ(NormalizeToolArgs(tool.name, args, TypeNameLookup()), want)
          << tool.name << " alias " << alias;
    }
  }
}

// Ship facts are withheld once community fits are quoted, and read a type id's name.
TEST(ToolTablesTest, ShipFactToolsTakeAShipName) {
  // Collects the non-ship-fact tools in record order, which is what ActiveTools must keep once
  // fits are quoted.
  std::vector<std::string> kept;
  for (const ToolRecord& tool : tools::ToolRecords()) {
    if (tool.ship_fact) {
      EXPECT_EQ(tool.recovery.primary_arg, "ship_name") << tool.name;
      EXPECT_EQ(tool.recovery.repair, ArgRepair::kPrimaryText) << tool.name;
      // The lookup knows only 24698, which it maps to "Drake". A ship-fact tool given just a
      // type_id must come out with ship_name filled from that lookup.
      const json repaired = NormalizeToolArgs(
          tool.name, json{{"type_id", 24698}}, [](std::int64_t id) -> std::optional<std::string> {
            return id == 24698 ? std::optional<std::string>("Drake") : std::nullopt;
          });
      EXPECT_EQ(repaired.value("ship_name", ""), "Drake") << tool.name;
    } else {
      kept.emplace_back(tool.name);
    }
  }
  // With a workbench-fits heading in the context, ActiveTools must return exactly the
  // non-ship-fact tools, in catalogue order. This relies on records and catalogue sharing one
  // order, which the first test checks.
  EXPECT_EQ(Names(ActiveTools(Catalogue(), "### workbench fits", "fit my Drake", {})), kept);
}

TEST(ToolTablesTest, BattleReportsChooseACatalogueTool) {
  // A battle report URL must narrow the choice to exactly one tool. That tool must be a known
  // record whose schema has a string "battle_url".
  const std::vector<std::string> chosen = Names(
      ActiveTools(Catalogue(), "", "https://zkillboard.com/related/30002187/202401011200/", {}));
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_NE(tools::ToolByName(chosen.front()), nullptr);
  EXPECT_EQ(TypeOf(*tools::ToolByName(chosen.front()), "battle_url"), "string");
}

// The names join into one alternation; were one a prefix of another, their order in it
// would decide which of the two a leaked call is read as.
TEST(ToolTablesTest, NoNameReadFromTextIsAPrefixOfAnother) {
  // Every ordered pair of distinct from_text records is checked, with self-pairs skipped by
  // address. For example, names "fit" and "fit_check" would fail, because a leaked
  // "fit_check(...)" could be read as "fit".
  for (const ToolRecord& a : tools::ToolRecords()) {
    for (const ToolRecord& b : tools::ToolRecords()) {
      if (&a == &b || !a.recovery.from_text || !b.recovery.from_text) continue;
      EXPECT_FALSE(platform::HasPrefix(b.name, a.name)) << a.name << " / " << b.name;
    }
  }
}

TEST(ToolTablesTest, CallsInTextAreReadForExactlyTheRecordsThatAskForIt) {
  for (const ToolRecord& tool : tools::ToolRecords()) {
    // Each tool is written as a call with a dummy argument. Only the tool name of the recovered
    // call is checked, not its arguments.
    const std::string line = std::string(tool.name) + "(x=\"y\")";
    const std::vector<json> calls = ExtractLeakedToolCalls(line);
    if (!tool.recovery.from_text) {
      EXPECT_TRUE(calls.empty()) << tool.name;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << tool.name;
    EXPECT_EQ(calls[0]["function"]["name"], tool.name);
  }
}

TEST(ToolTablesTest, SlashCommandsFillThePrimaryArgument) {
  for (const ToolRecord& tool : tools::ToolRecords()) {
    if (!tool.recovery.from_text) continue;
    // The slash form takes its text as the primary argument, so a from_text record with no primary
    // must yield no call.
    const std::vector<json> calls = ExtractLeakedToolCalls("/" + std::string(tool.name) + " Tama");
    if (tool.recovery.primary_arg.empty()) {
      EXPECT_TRUE(calls.empty()) << tool.name;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << tool.name;
    const json& args = calls[0]["function"]["arguments"];
    const std::string key(tool.recovery.primary_arg);
    // The arguments must be exactly one key: "Tama" wrapped in an array when the primary is
    // "names", as kNameList expects, and a plain string otherwise.
    EXPECT_EQ(args, (json{{key, key == "names" ? json::array({"Tama"}) : json("Tama")}}))
        << tool.name;
  }
}

}  // namespace
}  // namespace veskar::brain
