/*
 * Table-driven tests for recovering tool calls that a model wrote as plain text instead of
 * structured calls. ExtractLeakedToolCalls should turn each recognised shape into a {"function":
 * {"name", "arguments"}} object. StripLeakedToolCallText should remove those blocks from the
 * visible reply. ParsePythonKwargs should turn keyword-argument text into a JSON object. Each case
 * names itself, so a failing row can be found, and every case is checked even after an earlier one
 * fails.
 */
#include "core/brain/tool_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veskar::brain {
namespace {

using nlohmann::json;

// Builds the exact object the extractor is expected to return; args is taken by value and moved
// into the "arguments" field.
json Call(const std::string& name, json args) {
  return json{{"function", {{"name", name}, {"arguments", std::move(args)}}}};
}

// The cases cover tagged blocks, tool_code blocks, bare JSON, keyword lines, inline calls, slash
// commands and fenced tool_code. Only known tool names are recovered, so get_weather yields
// nothing even though its form is valid.
TEST(ExtractLeakedToolCallsTest, TextShapesOfLocalModels) {
  // want holds the expected calls in order, and an empty list means nothing should be recovered.
  struct Case {
    const char* name;
    std::string text;
    std::vector<json> want;
  };
  // In tagged calls, "parameters" is accepted in place of "arguments", a missing field becomes an
  // empty object, and a string value is kept as a string rather than parsed. A tagged call without
  // a name, or one holding broken JSON, is skipped while its neighbours are still returned. Bare
  // JSON counts only when it is the whole text apart from whitespace and carries arguments or
  // parameters, so the same object inside a ```json fence is ignored.
  const Case cases[] = {
      {"empty", "", {}},
      {"prose only", "The Drake is a battlecruiser.", {}},
      {"tagged call",
       "<tool_call>\n{\"name\": \"get_type_info\", \"arguments\": {\"type_id\": "
       "587}}\n</tool_call>",
       {Call("get_type_info", {{"type_id", 587}})}},
      {"tagged call with parameters",
       "<tool_call>{\"name\":\"get_ship_stats\",\"parameters\":{\"ship_name\":\"Drake\"}}</"
       "tool_call>",
       {Call("get_ship_stats", {{"ship_name", "Drake"}})}},
      {"tagged call without arguments",
       "<tool_call>{\"name\":\"get_fits\"}</tool_call>",
       {Call("get_fits", json::object())}},
      {"tagged arguments kept whatever their type",
       "<tool_call>{\"name\":\"x_tool\",\"arguments\":\"{\\\"a\\\":1}\"}</tool_call>",
       {Call("x_tool", "{\"a\":1}")}},
      {"several tagged calls, a bad one skipped",
       "<tool_call>{\"name\":\"a\",\"arguments\":{}}</tool_call> then "
       "<tool_call>{\"arguments\":{}}</tool_call> and <tool_call>{broken}</tool_call>"
       "<tool_call>{\"name\":\"b\",\"arguments\":{\"k\":1}}</tool_call>",
       {Call("a", json::object()), Call("b", {{"k", 1}})}},
      {"tag wins over a keyword line",
       "get_ship_stats(ship_name=\"Drake\")\n<tool_call>{\"name\":\"get_type_info\",\"arguments\":{"
       "}}"
       "</tool_call>",
       {Call("get_type_info", json::object())}},
      {"tool code block recurses",
       "<tool_code>\nget_ship_stats(ship_name='Gila')\n</tool_code>\n<tool_code>/get_sovereignty "
       "Jita</tool_code>",
       {Call("get_ship_stats", {{"ship_name", "Gila"}}),
        Call("get_sovereignty", {{"system_name", "Jita"}})}},
      {"JSON object in a code fence is not bare",
       "```json\n{\"name\": \"get_type_info\", \"arguments\": {\"type_id\": 34}}\n```",
       {}},
      {"bare JSON object",
       "  {\"name\": \"get_type_info\", \"arguments\": {\"type_id\": 34}}\n",
       {Call("get_type_info", {{"type_id", 34}})}},
      {"bare JSON needs arguments or parameters", "{\"name\": \"get_type_info\"}", {}},
      {"bare JSON with parameters", "{\"name\":\"n\",\"parameters\":[1]}", {Call("n", {1})}},
      {"malformed bare JSON", "{\"name\": \"get_type_info\", \"arguments\": {}", {}},
      {"keyword call on its own line",
       "I will look.\nget_jumps_between(from_system=\"Jita\", to_system='Amarr', "
       "prefer_high_sec=True)\n",
       {Call("get_jumps_between",
             {{"from_system", "Jita"}, {"to_system", "Amarr"}, {"prefer_high_sec", "True"}})}},
      {"keyword call with numbers",
       "get_production_chain(item_name=\"Drake\", runs=10, system_cost_index=0.05)",
       {Call("get_production_chain",
             {{"item_name", "Drake"}, {"runs", 10}, {"system_cost_index", 0.05}})}},
      // Read as an inline call, the whole "type_id=587" would become the id.
      {"keyword line with one unquoted argument keeps its key",
       "get_type_info(type_id=587)",
       {Call("get_type_info", {{"type_id", 587}})}},
      {"keyword line with no usable argument is skipped, inline takes over",
       "get_ship_stats(Drake)",
       {Call("get_ship_stats", {{"ship_name", "Drake"}})}},
      {"inline call with a quoted id becomes an integer",
       "Let me call get_type_info('587') now.",
       {Call("get_type_info", {{"type_id", 587}})}},
      {"inline call with a name id stays text",
       "see get_type_info(\"Rifter\") first",
       {Call("get_type_info", {{"type_id", "Rifter"}})}},
      {"inline names become a list",
       "search_item_by_name(\"Tritanium\")",
       {Call("search_item_by_name", {{"names", {"Tritanium"}}})}},
      {"only the first inline call of a tool",
       "get_ship_stats('Drake') and get_ship_stats('Gila')",
       {Call("get_ship_stats", {{"ship_name", "Drake"}})}},
      {"inline call of a tool without a primary argument", "get_jumps_between('Jita')", {}},
      {"inline name must start at a word boundary", "xget_type_info('587')", {}},
      {"slash command stays text",
       "/get_type_info 587",
       {Call("get_type_info", {{"type_id", "587"}})}},
      {"slash command strips quotes",
       "/get_ship_stats \"Drake\"  ",
       {Call("get_ship_stats", {{"ship_name", "Drake"}})}},
      {"slash commands repeat",
       "/get_sovereignty Jita\n/get_sovereignty Amarr",
       {Call("get_sovereignty", {{"system_name", "Jita"}}),
        Call("get_sovereignty", {{"system_name", "Amarr"}})}},
      {"slash names become a list",
       "/search_item_by_name Veldspar",
       {Call("search_item_by_name", {{"names", {"Veldspar"}}})}},
      {"slash command of a tool without a primary argument", "/appraise_items Tritanium x10", {}},
      {"unknown names are not recovered", "get_weather(city=\"Jita\")", {}},
      {"fenced tool_code call",
       "```tool_code\nprint(default_api.get_ship_stats(ship_name=\"Drake\"))\n```",
       {Call("get_ship_stats", {{"ship_name", "Drake"}})}},
      {"fenced tool_code with strings, numbers and booleans",
       "Let me check.\n```tool_code\nprint(default_api.get_jumps_between(from_system='Jita', "
       "to_system=\"HED-GP\", prefer_high_sec=False, avoid=-1, weight=2.5, strict=True,))\n```",
       {Call("get_jumps_between", {{"from_system", "Jita"},
                                   {"to_system", "HED-GP"},
                                   {"prefer_high_sec", false},
                                   {"avoid", -1},
                                   {"weight", 2.5},
                                   {"strict", true}})}},
      {"fenced tool_code: a number in an id is not cut by the inline form",
       "```tool_code\nprint(default_api.get_type_info(type_id=587))\n```",
       {Call("get_type_info", {{"type_id", 587}})}},
      {"fenced tool_code: escapes, parentheses and commas inside texts, lists, None",
       "```tool_code\nprint(default_api.validate_fitting(eft_text=\"[Drake, a (b), c]\\nBallistic "
       "\\\"II\\\"\\u00e9\", "
       "extra=None))\nprint(default_api.search_item_by_name(names=[\"Veldspar\", "
       "'Scordite']))\n```",
       {Call("validate_fitting", {{"eft_text", "[Drake, a (b), c]\nBallistic \"II\"\u00e9"}}),
        Call("search_item_by_name", {{"names", {"Veldspar", "Scordite"}}})}},
      {"fenced tool_code: triple quotes and no arguments",
       "```tool_code\ndefault_api.validate_fitting(eft_text=\"\"\"[Rifter, x]\n200mm\"\"\")\n"
       "default_api.get_fits()\n```",
       {Call("validate_fitting", {{"eft_text", "[Rifter, x]\n200mm"}}),
        Call("get_fits", json::object())}},
      {"fenced tool_code: a call that cannot be read is passed over",
       "```tool_code\nprint(default_api.get_ship_stats(ship_name=Drake))\n"
       "print(default_api.get_sovereignty(system_name=\"Jita\"))\n```",
       {Call("get_sovereignty", {{"system_name", "Jita"}})}},
      {"fenced tool_code: an unclosed text fails its call",
       "```tool_code\nprint(default_api.get_ship_stats(ship_name=\"Drake))\n```",
       {}},
      {"other fences are not tool code",
       "```python\nprint(default_api.get_ship_stats(ship_name=\"Drake\"))\n```",
       {}},
  };
  // EXPECT_EQ on the vectors checks both the count and the order of the recovered calls.
  for (const Case& c : cases) EXPECT_EQ(ExtractLeakedToolCalls(c.text), c.want) << c.name;
}

// Tagged and tool_code blocks are removed and the rest is trimmed. An inline call is left as text
// and only trimmed. A tool_code fence is cut out without joining the lines around it, which leaves
// "\n\n". Other fences pass through unchanged.
TEST(StripLeakedToolCallTextTest, RemovesBlocksAndTrims) {
  EXPECT_EQ(StripLeakedToolCallText("Checking.\n<tool_call>{\"name\":\"a\"}</tool_call>\n"),
            "Checking.");
  EXPECT_EQ(StripLeakedToolCallText("<tool_code>x()</tool_code> ok <tool_call>{}</tool_call>"),
            "ok");
  EXPECT_EQ(StripLeakedToolCallText("  get_ship_stats('Drake')  "), "get_ship_stats('Drake')");
  EXPECT_EQ(
      StripLeakedToolCallText("Looking it up.\n```tool_code\nprint(default_api.get_ship_stats("
                              "ship_name=\"Drake\"))\n```\nDone."),
      "Looking it up.\n\nDone.");
  EXPECT_EQ(StripLeakedToolCallText("```python\nprint(1)\n```"), "```python\nprint(1)\n```");
}

// Quoted strings stay text and plain numbers become JSON numbers. True stays the text "True" here,
// while the fenced tool_code form yields a boolean. Empty strings are dropped, and for a repeated
// key the last value wins. A digit run larger than 64-bit integers can hold, such as
// 99999999999999999999 (about 1e20), yields no key. Text without "=" gives an empty object.
TEST(ParsePythonKwargsTest, Values) {
  struct Case {
    const char* in;
    json want;
  };
  const Case cases[] = {
      {"", json::object()},
      {"   ", json::object()},
      {"a=\"x y\", b='z'", {{"a", "x y"}, {"b", "z"}}},
      {"n=5, f=-2.5, w=True", {{"n", 5}, {"f", -2.5}, {"w", "True"}}},
      {"empty=\"\", e2=''", json::object()},
      {"k=1, k=2", {{"k", 2}}},
      {"big=99999999999999999999", json::object()},
      {"no pairs here", json::object()},
  };
  // The input string itself labels a failure, since these cases have no separate name.
  for (const Case& c : cases) EXPECT_EQ(ParsePythonKwargs(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace veskar::brain
