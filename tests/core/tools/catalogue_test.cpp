/*
 * Checks the tool catalogue given to models. The raw JSON text must come back unchanged after
 * parsing and two-space printing, and the parsed list from ToolSchemas must hold kToolCount
 * entries in the same order as kToolNames and ToolRecords. Further tests fix each schema's key
 * order, parameter names and types, required lists, enum values and description lengths, so any
 * edit to the catalogue text has to be matched in these tables. Tools are looked up by scanning
 * the parsed list by name, and the last test races eight threads on the first ToolSchemas call.
 */
#include "core/tools/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/tools/dispatch.h"

namespace veskar::tools {
namespace {

using nlohmann::ordered_json;

// Collects keys in stored order. ordered_json keeps insertion order, so the result follows the
// order written in the catalogue text rather than sorted order, which is what the key-order tests
// rely on.
std::vector<std::string> Keys(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Linear scan by function name. On a miss it records a non-fatal gtest failure and returns a
// reference to a static null value, so the caller still gets a valid reference and the test goes
// on to report its other checks.
const ordered_json& FunctionOf(std::string_view name) {
  for (const auto& tool : ToolSchemas()) {
    if (tool["function"]["name"] == name) return tool["function"];
  }
  static const ordered_json kNone;
  ADD_FAILURE() << "no tool " << name;
  return kNone;
}

TEST(CatalogueTest, DocumentIsPrettyPrintedWithTwoSpaces) {
  // The nullptr callback and false turn off exceptions, so malformed text yields a discarded value
  // instead of throwing, and the next assertion stops the test.
  auto doc = ordered_json::parse(kToolSchemasJSON, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  // Dumping with indent 2 must reproduce the text byte for byte. The constant must therefore use
  // two-space indentation and the stored key order, and it must not end with a trailing newline,
  // because dump adds none.
  EXPECT_EQ(doc.dump(2), kToolSchemasJSON);
}

TEST(CatalogueTest, HoldsTheTwentyOneToolsInDispatchOrder) {
  const auto& schemas = ToolSchemas();
  // ASSERT rather than EXPECT, so a wrong count stops the test before the loop indexes past the
  // end of either list.
  ASSERT_EQ(schemas.size(), kToolCount);
  for (std::size_t i = 0; i < kToolCount; ++i) {
    EXPECT_EQ(schemas[i]["function"]["name"], kToolNames[i]) << "entry " << i;
    // ToolByName must return the address of the record at the same index in ToolRecords. Schema i,
    // name i and record i then all describe one tool.
    EXPECT_EQ(ToolByName(kToolNames[i]), &ToolRecords()[i]);
  }
}

// Models read keys in order; the order is part of what the catalogue promises.
TEST(CatalogueTest, KeysComeInTheirFixedOrder) {
  for (const auto& tool : ToolSchemas()) {
    const auto& fn = tool["function"];
    std::string name = fn["name"];
    SCOPED_TRACE(name);
    EXPECT_EQ(Keys(tool), (std::vector<std::string>{"type", "function"}));
    EXPECT_EQ(tool["type"], "function");
    EXPECT_EQ(Keys(fn), (std::vector<std::string>{"name", "description", "parameters"}));
    const auto& params = fn["parameters"];
    // get_fits and list_fits have only optional parameters and leave out "required" altogether
    // rather than giving an empty array. RequiredNamesAreProperties depends on this, since it
    // rejects an empty list.
    bool optional_only = name == "get_fits" || name == "list_fits";
    EXPECT_EQ(Keys(params), optional_only
                                ? (std::vector<std::string>{"type", "properties"})
                                : (std::vector<std::string>{"type", "properties", "required"}));
    EXPECT_EQ(params["type"], "object");
    // Each property lists type first and description last. A third key may sit between them only
    // if it is enum or items, so search_item_by_name's names reads type, items, description.
    for (const auto& prop : params["properties"].items()) {
      auto keys = Keys(prop.value());
      ASSERT_GE(keys.size(), 2u) << prop.key();
      EXPECT_EQ(keys.front(), "type") << prop.key();
      EXPECT_EQ(keys.back(), "description") << prop.key();
      if (keys.size() == 3) {
        EXPECT_TRUE(keys[1] == "enum" || keys[1] == "items") << prop.key();
      } else {
        EXPECT_EQ(keys.size(), 2u) << prop.key();
      }
    }
  }
}

TEST(CatalogueTest, RequiredNamesAreProperties) {
  for (const auto& tool : ToolSchemas()) {
    const auto& params = tool["function"]["parameters"];
    if (!params.contains("required")) continue;
    // A "required" key that is present must list at least one name, which matches the rule that
    // tools with only optional parameters omit the key.
    ASSERT_FALSE(params["required"].empty()) << tool["function"]["name"];
    for (const auto& req : params["required"]) {
      // get<std::string> throws on a non-string entry, and gtest reports an escaping exception as
      // a failure of this test.
      EXPECT_TRUE(params["properties"].contains(req.get<std::string>()))
          << tool["function"]["name"] << " requires " << req;
    }
  }
}

TEST(CatalogueTest, DescriptionsStayWithinTheirLengths) {
  for (const auto& tool : ToolSchemas()) {
    std::string description = tool["function"]["description"];
    // Length is std::string::size, so it counts bytes, and a multi-byte character counts more than
    // once against the 81 to 1067 bounds.
    EXPECT_GE(description.size(), 81u) << tool["function"]["name"];
    EXPECT_LE(description.size(), 1067u) << tool["function"]["name"];
  }
}

// One expected schema. params and required are compared as ordered lists, and types[i] belongs to
// params[i], so those two vectors must have the same length.
struct ParamCase {
  std::string_view tool;
  std::vector<std::string> params;    // in order
  std::vector<std::string> types;     // per param
  std::vector<std::string> required;  // in order
};

TEST(CatalogueTest, ParametersHaveTheirTypes) {
  const std::vector<ParamCase> cases = {
      {"get_market_price", {"type_id", "type_name"}, {"integer", "string"}, {"type_id"}},
      {"get_type_info", {"type_id"}, {"integer"}, {"type_id"}},
      {"search_item_by_name", {"names"}, {"array"}, {"names"}},
      {"get_ship_stats", {"ship_name"}, {"string"}, {"ship_name"}},
      {"get_ship_bonuses", {"ship_name"}, {"string"}, {"ship_name"}},
      {"find_canonical_module", {"family", "size"}, {"string", "string"}, {"family"}},
      {"get_hull_facts", {"ship_name"}, {"string"}, {"ship_name"}},
      {"get_fits",
       {"ship_name", "activity", "context", "cost_class", "alpha_clone", "combat_role", "source",
        "limit"},
       {"string", "string", "string", "string", "boolean", "string", "string", "integer"},
       {}},
      {"list_fits",
       {"source", "ship_name", "tag", "filament_type", "limit"},
       {"string", "string", "string", "string", "integer"},
       {}},
      {"analyze_battle", {"battle_url", "detail"}, {"string", "string"}, {"battle_url"}},
      {"validate_fitting", {"eft_text"}, {"string"}, {"eft_text"}},
      {"appraise_items", {"items"}, {"string"}, {"items"}},
      {"get_production_chain",
       {"item_name", "runs", "me_level", "station_rig_level", "system_cost_index",
        "industry_skills"},
       {"string", "integer", "integer", "integer", "number", "object"},
       {"item_name"}},
      {"get_jumps_between",
       {"from_system", "to_system", "prefer_high_sec"},
       {"string", "string", "boolean"},
       {"from_system", "to_system"}},
      {"get_systems_in_region",
       {"region_name", "sec_min", "sec_max"},
       {"string", "number", "number"},
       {"region_name"}},
      {"get_npc_stations", {"system_name"}, {"string"}, {"system_name"}},
      {"get_reprocessing_yield",
       {"item_name", "quantity", "refining_efficiency_pct"},
       {"string", "integer", "number"},
       {"item_name"}},
      {"get_required_skills", {"item_name", "purpose"}, {"string", "string"}, {"item_name"}},
      {"get_sovereignty", {"system_name"}, {"string"}, {"system_name"}},
      {"get_system_activity", {"system_name"}, {"string"}, {"system_name"}},
      {"convert_isk_to_real", {"isk_amount", "currency"}, {"number", "string"}, {"isk_amount"}},
  };
  // One row per tool. A tool added to the catalogue without a row here fails this count before any
  // row is checked.
  ASSERT_EQ(cases.size(), kToolCount);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool));
    const auto& params = FunctionOf(c.tool)["parameters"];
    // Comparing the whole key list catches extra, missing and reordered properties in one check.
    EXPECT_EQ(Keys(params["properties"]), c.params);
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(params["properties"][c.params[i]]["type"], c.types[i]) << c.params[i];
    }
    std::vector<std::string> required;
    // A missing "required" reads as an empty list, which is how the get_fits and list_fits rows
    // say they have no required parameters.
    if (params.contains("required")) required = params["required"].get<std::vector<std::string>>();
    EXPECT_EQ(required, c.required);
  }
  // The names array also fixes its element schema to exactly one key, type "string".
  EXPECT_EQ(FunctionOf("search_item_by_name")["parameters"]["properties"]["names"]["items"],
            ordered_json({{"type", "string"}}));
}

struct EnumCase {
  std::string_view tool;
  std::string_view param;
  std::vector<std::string> values;
};

TEST(CatalogueTest, EnumsOfferExactlyTheirValues) {
  const std::vector<EnumCase> cases = {
      {"get_fits", "activity", {"pvp", "pve", "hauler", "exploration", "mining", "logistics"}},
      {"get_fits", "cost_class", {"cheap", "mid", "blingy"}},
      {"get_fits", "combat_role", {"solo", "fleet"}},
      {"get_fits", "source", {"workbench", "abysstracker", "pellorin", "vintrasol"}},
      {"list_fits",
       "source",
       {"workbench", "abysstracker", "zkillboard_meta", "pellorin", "vintrasol"}},
      {"analyze_battle", "detail", {"summary", "full"}},
      {"get_required_skills", "purpose", {"fly", "build"}},
      {"convert_isk_to_real", "currency", {"USD", "EUR", "BOTH"}},
  };
  // Records every (tool, parameter) pair checked above, so the second loop can demand that every
  // other parameter in the catalogue has no enum.
  std::set<std::pair<std::string, std::string>> with_enum;
  for (const auto& c : cases) {
    const auto& prop = FunctionOf(c.tool)["parameters"]["properties"][std::string(c.param)];
    // Values must match in order as well as in content.
    EXPECT_EQ(prop["enum"].get<std::vector<std::string>>(), c.values) << c.tool << "." << c.param;
    with_enum.emplace(c.tool, c.param);
  }
  // No other parameter restricts the model's choice.
  for (const auto& tool : ToolSchemas()) {
    std::string name = tool["function"]["name"];
    for (const auto& prop : tool["function"]["parameters"]["properties"].items()) {
      if (with_enum.count({name, prop.key()}) == 0) {
        EXPECT_FALSE(prop.value().contains("enum")) << name << "." << prop.key();
      }
    }
  }
}

// A model copies examples literally; an amount written with digit-group underscores
// is not valid JSON.
TEST(CatalogueTest, IskExampleIsAPlainJsonNumber) {
  const auto& fn = FunctionOf("convert_isk_to_real");
  std::string param = fn["parameters"]["properties"]["isk_amount"]["description"];
  // The example amount must appear as bare digits with no group separators.
  EXPECT_NE(param.find("95000000000"), std::string::npos);
  for (const auto& tool : ToolSchemas()) {
    // Each whole tool is dumped compactly and scanned. "_000" anywhere, even in a name or
    // description, fails, so no text in the catalogue may contain that sequence.
    EXPECT_EQ(tool.dump().find("_000"), std::string::npos) << tool["function"]["name"];
  }
}

TEST(CatalogueTest, ConcurrentFirstCallsShareOneList) {
  // Each thread writes only its own slot, and join orders those writes before the reads below, so
  // no lock is needed.
  std::vector<const std::vector<ordered_json>*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &ToolSchemas(); });
  for (auto& t : threads) t.join();
  for (const auto* list : seen) {
    // Every thread must see the same address as a later call, which means the list is built once
    // and shared, not copied per thread or per call.
    EXPECT_EQ(list, &ToolSchemas());
    EXPECT_EQ(list->size(), kToolCount);
  }
}

}  // namespace
}  // namespace veskar::tools
