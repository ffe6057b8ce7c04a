/*
 * Tests NormalizeToolArgs, which repairs the argument object a model supplied for a named tool
 * before the tool runs, and ToInt, the integer coercion it uses for ids. In every case shown, the
 * input keys come back untouched and a repair only adds the tool's canonical key. That key can
 * come from a list's first element, a singular key, a case-insensitive or alias match, the single
 * text argument, or, for ship tools, a name lookup of an integer id. FakeTypes supplies that
 * lookup from a fixed map and records each id it is asked. This lets tests check both the repaired
 * object and which id was looked up.
 */
#include "core/brain/tool_args.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace veskar::brain {
namespace {

using nlohmann::json;

// A stand-in for the static data: known type names, and whether it answers at all.
struct FakeTypes {
  // Two known ids. Any other id, such as 1 in the "unknown ship id" case, resolves to nothing.
  std::map<std::int64_t, std::string> names = {{17738, "Machariel"}, {24698, "Drake"}};
  // When false, every lookup misses, which models static data that is not loaded.
  bool available = true;
  // Ids in the order they were asked, recorded even when the lookup then misses.
  std::vector<std::int64_t> asked;

  // The returned function captures this, so the FakeTypes must outlive every call to it. The Rules
  // loop makes a fresh one per case.
  TypeNameLookup Lookup() {
    return [this](std::int64_t id) -> std::optional<std::string> {
      asked.push_back(id);
      if (!available) return std::nullopt;
      auto it = names.find(id);
      if (it == names.end()) return std::nullopt;
      return it->second;
    };
  }
};

TEST(NormalizeToolArgsTest, Rules) {
  struct Case {
    const char* name;
    const char* tool;
    json args;
    json want;
  };
  // Traces: "alias order decides" copies "item" rather than "product", so the tool's own alias
  // order counts, not the object's. " 17738 " is trimmed and looked up only because "note" makes
  // two text arguments. With ship_type_id as the single text argument, that text itself becomes
  // ship_name. For 17738.9 the id is truncated to 17738. With "name" set to 5, that alias is
  // passed over and the text "Gila" is used.
  const Case cases[] = {
      {"absent stays absent", "get_ship_stats", nullptr, nullptr},
      {"type_ids first element",
       "get_type_info",
       {{"type_ids", {34, 35}}},
       {{"type_ids", {34, 35}}, {"type_id", 34}}},
      {"empty type_ids then id",
       "get_market_price",
       {{"type_ids", json::array()}, {"id", "587"}},
       {{"type_ids", json::array()}, {"id", "587"}, {"type_id", "587"}}},
      {"type_id present wins",
       "get_type_info",
       {{"type_id", 1}, {"id", 2}},
       {{"type_id", 1}, {"id", 2}}},
      {"nothing to repair", "get_type_info", {{"x", 1}}, {{"x", 1}}},
      {"name becomes names",
       "search_item_by_name",
       {{"name", "Tritanium"}},
       {{"name", "Tritanium"}, {"names", {"Tritanium"}}}},
      {"names present",
       "search_item_by_name",
       {{"names", {"A"}}, {"name", "B"}},
       {{"names", {"A"}}, {"name", "B"}}},
      {"canonical key exact", "get_ship_stats", {{"ship_name", 17738}}, {{"ship_name", 17738}}},
      {"alias in another case",
       "get_ship_stats",
       {{"Ship", "Drake"}},
       {{"Ship", "Drake"}, {"ship_name", "Drake"}}},
      {"canonical in another case",
       "get_npc_stations",
       {{"System_Name", "Jita"}},
       {{"System_Name", "Jita"}, {"system_name", "Jita"}}},
      {"alias order decides",
       "get_production_chain",
       {{"product", "P"}, {"item", "I"}},
       {{"product", "P"}, {"item", "I"}, {"item_name", "I"}}},
      {"an empty text alias counts",
       "get_sovereignty",
       {{"system", ""}, {"x", "Jita"}},
       {{"system", ""}, {"x", "Jita"}, {"system_name", ""}}},
      {"non-text alias is passed over",
       "get_required_skills",
       {{"name", 5}, {"ship_name", "Gila"}},
       {{"name", 5}, {"ship_name", "Gila"}, {"item_name", "Gila"}}},
      {"the one text argument",
       "get_systems_in_region",
       {{"area", "Delve"}, {"n", 3}},
       {{"area", "Delve"}, {"n", 3}, {"region_name", "Delve"}}},
      {"two texts: no guess",
       "get_systems_in_region",
       {{"a", "Delve"}, {"b", "Fade"}},
       {{"a", "Delve"}, {"b", "Fade"}}},
      {"ship id looked up",
       "get_ship_bonuses",
       {{"type_id", 24698}},
       {{"type_id", 24698}, {"ship_name", "Drake"}}},
      {"ship id as text looked up",
       "get_ship_stats",
       {{"ship_type_id", " 17738 "}, {"note", "x"}},
       {{"ship_type_id", " 17738 "}, {"note", "x"}, {"ship_name", "Machariel"}}},
      {"the one text argument comes before a lookup",
       "get_ship_stats",
       {{"ship_type_id", "17738"}},
       {{"ship_type_id", "17738"}, {"ship_name", "17738"}}},
      {"ship id as real looked up",
       "get_ship_stats",
       {{"id", 17738.9}},
       {{"id", 17738.9}, {"ship_name", "Machariel"}}},
      {"only ship_type_id, type_id or id are looked up",
       "get_ship_stats",
       {{"ship", 17738}},
       {{"ship", 17738}}},
      {"unknown ship id", "get_ship_stats", {{"type_id", 1}}, {{"type_id", 1}}},
      {"no lookup for other tools",
       "get_required_skills",
       {{"type_id", 24698}},
       {{"type_id", 24698}}},
      {"tool without rules", "get_fits", {{"ship", "Drake"}}, {{"ship", "Drake"}}},
  };
  for (const Case& c : cases) {
    // A fresh fake per case keeps the asked list and availability from leaking between cases.
    FakeTypes types;
    EXPECT_EQ(NormalizeToolArgs(c.tool, c.args, types.Lookup()), c.want) << c.name;
  }
}

// Three ways of having no names: an empty function, a null Deps pointer, and a lookup that always
// misses. Each leaves the arguments exactly as given.
TEST(NormalizeToolArgsTest, NoStaticDataMeansNoLookup) {
  json args = {{"type_id", 24698}};
  EXPECT_EQ(NormalizeToolArgs("get_ship_stats", args, TypeNameLookup()), args);
  // The overload that takes a Deps pointer. A null pointer must behave like having no lookup at
  // all.
  EXPECT_EQ(NormalizeToolArgs("get_ship_stats", args, static_cast<const tools::Deps*>(nullptr)),
            args);
  FakeTypes down;
  down.available = false;
  EXPECT_EQ(NormalizeToolArgs("get_ship_stats", args, down.Lookup()), args);
}

// ship_type_id holds true, which ToInt rejects, so type_id is the first key that converts. Only
// 17738 is asked, which shows id 24698 is never tried once an id is chosen.
TEST(NormalizeToolArgsTest, FirstIntegerIdIsTheOneLookedUp) {
  FakeTypes types;
  json args = {{"ship_type_id", true}, {"type_id", 17738}, {"id", 24698}};
  EXPECT_EQ(NormalizeToolArgs("get_ship_stats", args, types.Lookup())["ship_name"], "Machariel");
  EXPECT_EQ(types.asked, (std::vector<std::int64_t>{17738}));
}

TEST(ToIntTest, Values) {
  struct Case {
    json in;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {" 42 ", 42},
      {"-7", -7},
      {"4.0", std::nullopt},
      {"x", std::nullopt},
      {42, 42},
      {-42, -42},
      {3.9, 3},
      {-3.9, -3},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {json::array({1}), std::nullopt},
      {std::uint64_t{18446744073709551615u}, std::nullopt},
      {1e300, std::nullopt},
      {-1e300, std::nullopt},
      {9223372036854775807LL, 9223372036854775807LL},
  };
  // The dumped input labels a failing case, since these cases carry no name.
  for (const Case& c : cases) EXPECT_EQ(ToInt(c.in), c.want) << c.in.dump();
}

}  // namespace
}  // namespace veskar::brain
