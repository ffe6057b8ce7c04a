/*
 * Tests the JSON helpers. DumpSafe writes Json and OrderedJson with invalid UTF-8 repaired.
 * ParseJson and ParseOrderedJson turn text into a value or a kDecode error. The Get readers pull
 * typed members out of an object. Several cases parse text and then compare the dumped form, and
 * the depth test sends the deepest accepted tree back through DumpSafe. The reader cases share one
 * fixture document whose members cover each JSON kind, plus null, a missing key and a number too
 * large for int64.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>

namespace veskar::platform {
namespace {

// Each stray byte gets its own replacement rune, even when several bytes form a cut-off multi-byte
// start. A two-byte fragment therefore yields two runes, and the three-byte case yields three. The
// last case shows that valid multi-byte text passes through untouched.
TEST(DumpSafeTest, ReplacesEachInvalidByteWithOneReplacementRune) {
  struct Case {
    std::string in;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"x\xFFy", "\"x\xEF\xBF\xBDy\""},
      // A description cut inside "—": one U+FFFD per stray byte.
      {"a\xE2\x80", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE2\x82z", "\"\xEF\xBF\xBD\xEF\xBF\xBDz\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"ok \xE2\x80\x94 \xE2\x9A\xA0\xEF\xB8\x8F", "\"ok \xE2\x80\x94 \xE2\x9A\xA0\xEF\xB8\x8F\""},
  };
  for (const Case& c : cases) {
    // Both value types must produce identical output for a plain string, so the repair does not
    // depend on which object type holds the value.
    EXPECT_EQ(DumpSafe(Json(c.in)), c.want);
    EXPECT_EQ(DumpSafe(OrderedJson(c.in)), c.want);
  }
}

TEST(DumpSafeTest, RepairsKeysAndNestedValues) {
  // An invalid byte in an object key is repaired just like one deep inside a nested array, so the
  // repair walks the whole tree, keys included.
  Json j = {{"k\xFF", {{"list", {"fine", "bad\xC3"}}}}};
  EXPECT_EQ(DumpSafe(j), "{\"k\xEF\xBF\xBD\":{\"list\":[\"fine\",\"bad\xEF\xBF\xBD\"]}}");
}

TEST(DumpSafeTest, OrderedJsonKeepsKeyOrderAndIndents) {
  OrderedJson j;
  j["ship_name"] = "Rifter";
  j["high"] = OrderedJson::array();
  j["cpu"] = 12.5;
  // With no indent the output is compact. With an indent of 2, each member sits on its own line
  // and gets a space after the colon.
  EXPECT_EQ(DumpSafe(j), R"({"ship_name":"Rifter","high":[],"cpu":12.5})");
  EXPECT_EQ(DumpSafe(j, 2), "{\n  \"ship_name\": \"Rifter\",\n  \"high\": [],\n  \"cpu\": 12.5\n}");
  // Json sorts its keys while OrderedJson keeps insertion order, so members inserted as b then a
  // print as a then b.
  Json sorted = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(DumpSafe(sorted), R"({"a":2,"b":1})");
}

TEST(ParseJsonTest, ParsesValidInput) {
  // Whitespace around the whole document is accepted, and element 1 shows that a fractional number
  // is kept as the double 2.5.
  auto j = ParseJson(R"( {"a": [1, 2.5, "x", null, true]} )");
  ASSERT_TRUE(j.ok()) << j.error().message();
  EXPECT_EQ((*j)["a"][1], 2.5);
  auto o = ParseOrderedJson(R"({"z":1,"a":2})");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(DumpSafe(*o), R"({"z":1,"a":2})");
}

// Invalid UTF-8 inside a JSON string does not fail the parse; the bad byte reads as one
// replacement rune, matching what DumpSafe writes.
TEST(ParseJsonTest, ReadsInvalidUtf8InStringsAsReplacement) {
  auto j = ParseJson(
      "{\"name\":\"a\xFF"
      "b\"}");
  ASSERT_TRUE(j.ok()) << j.error().message();
  EXPECT_EQ((*j)["name"],
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ParseJsonTest, ReadsUnpairedSurrogateEscapesAsReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"("a\ud83db")", "a" + fffd + "b"},                    // high half alone
      {R"("a\ude00b")", "a" + fffd + "b"},                    // low half alone
      {R"("\ud83d")", fffd},                                  // at the end of the string
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},  // lone half, then a pair
      {R"("\ud83d\n")", fffd + "\n"},                         // followed by another escape
      {R"("\ud83D\uDE00")", "\xF0\x9F\x98\x80"},              // a pair in any case stays
      {R"("\\ud83d")", "\\ud83d"},                            // an escaped backslash, no escape
      {R"("\u00e9")", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    auto j = ParseJson(c.in);
    ASSERT_TRUE(j.ok()) << c.in << ": " << j.error().message();
    EXPECT_EQ(*j, c.want) << c.in;
  }
  // Inside an object, in a key as in a value; text outside strings is left alone.
  auto obj = ParseJson(R"({"k\udc00": ["\ud800", 1]})");
  ASSERT_TRUE(obj.ok()) << obj.error().message();
  EXPECT_EQ((*obj)["k" + fffd][0], fffd);
  // Outside a string the escape is not JSON at all, so this input fails instead of being repaired.
  EXPECT_FALSE(ParseJson(R"(\ud83d)").ok());
}

// Every failure carries ErrorKind::kDecode and a message starting with "parse json: ". Truncated
// input, including empty and blank text, reports end of input. A bad byte reports itself and its
// zero-based offset, so in [1,] the ']' sits at offset 3. A number too large for a double is
// reported with its literal.
TEST(ParseJsonTest, BrokenInputGivesADecodeError) {
  struct Case {
    std::string_view in, error;
  };
  const Case cases[] = {
      {"", "parse json: unexpected end of JSON input"},
      {"   ", "parse json: unexpected end of JSON input"},
      {R"({"a":)", "parse json: unexpected end of JSON input"},
      {R"({"a":"x)", "parse json: unexpected end of JSON input"},
      {"tru", "parse json: unexpected end of JSON input"},
      {"{x}", "parse json: invalid character 'x' at offset 1"},
      {"[1,]", "parse json: invalid character ']' at offset 3"},
      {"1 2", "parse json: invalid character '2' at offset 2"},
      {"\"a\nb\"", "parse json: invalid character '\\n' at offset 2"},
      {"{'a':1}", "parse json: invalid character '\\'' at offset 1"},
      {"<html>", "parse json: invalid character '<' at offset 0"},
      {"[1e400]", "parse json: number overflow parsing '1e400'"},
  };
  for (const Case& c : cases) {
    auto j = ParseJson(c.in);
    ASSERT_FALSE(j.ok()) << c.in;
    EXPECT_EQ(j.error().message(), c.error) << c.in;
    EXPECT_TRUE(j.error().Is(ErrorKind::kDecode));
  }
}

// Exactly kMaxJsonDepth nested arrays parse and one more level fails, so the limit is inclusive.
TEST(ParseJsonTest, RefusesNestingThatCouldExhaustAStack) {
  const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  auto j = ParseJson(ok);
  ASSERT_TRUE(j.ok()) << j.error().message();
  // The deepest accepted document still dumps on a thread's own stack, also through the
  // repair of invalid UTF-8, which copies the whole tree.
  Json* innermost = &*j;
  // Descend kMaxJsonDepth-1 levels to reach the innermost array, then put an invalid byte there so
  // DumpSafe must repair at full depth.
  for (int i = 1; i < kMaxJsonDepth; ++i) innermost = &(*innermost)[0];
  innermost->push_back("\xFF");
  std::string dumped;
  // A newly started thread gets a default-sized stack, so the recursion of dumping and repairing
  // is checked against that size rather than the test's main stack.
  std::thread([&] { dumped = DumpSafe(*j); }).join();
  EXPECT_EQ(dumped,
            std::string(kMaxJsonDepth, '[') + "\"\xEF\xBF\xBD\"" + std::string(kMaxJsonDepth, ']'));

  const std::string deep =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  auto bad = ParseJson(deep);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "parse json: exceeded max depth");
  // Brackets inside strings do not count.
  auto in_string = ParseJson("\"" + std::string(kMaxJsonDepth + 5, '[') + "\"");
  EXPECT_TRUE(in_string.ok());
}

// The members "whole" and "exp" are doubles whose literals have a zero fraction or an exponent,
// and "big" exceeds int64 but fits in uint64. "strs" mixes null with strings, and "mixed" mixes
// kinds.
class ReadersTest : public testing::Test {
 protected:
  const Json doc_ = Json::parse(R"({
    "s": "x", "n": 5, "neg": -7, "f": 1.5, "whole": 3.0, "b": true, "null": null,
    "arr": [1], "obj": {"k": 1}, "big": 18446744073709551615, "exp": 1e3,
    "strs": ["a", null, "b"], "mixed": ["a", 1]
  })");
};

TEST_F(ReadersTest, ReadsMembersOfTheRightType) {
  EXPECT_EQ(*GetString(doc_, "s"), "x");
  EXPECT_EQ(*GetInt64(doc_, "n"), 5);
  EXPECT_EQ(*GetInt64(doc_, "neg"), -7);
  EXPECT_EQ(*GetDouble(doc_, "f"), 1.5);
  // GetDouble also accepts an integer member and widens it, here 5 to 5.0.
  EXPECT_EQ(*GetDouble(doc_, "n"), 5.0);
  EXPECT_TRUE(*GetBool(doc_, "b"));
  EXPECT_EQ(GetArray(doc_, "arr")->size(), 1u);
  EXPECT_EQ((*GetObject(doc_, "obj"))["k"], 1);
  // A null element in a string array reads as an empty string, the same way a null member does.
  EXPECT_EQ(*GetStringArray(doc_, "strs"), (std::vector<std::string>{"a", "", "b"}));
}

// A missing key and an explicit null both give the zero value of the requested type, not an error.
// Arrays and objects come back empty but still of the right kind.
TEST_F(ReadersTest, MissingAndNullReadAsZero) {
  for (std::string_view key : {"missing", "null"}) {
    EXPECT_EQ(*GetString(doc_, key), "");
    EXPECT_EQ(*GetInt64(doc_, key), 0);
    EXPECT_EQ(*GetDouble(doc_, key), 0.0);
    EXPECT_FALSE(*GetBool(doc_, key));
    EXPECT_TRUE(GetArray(doc_, key)->is_array());
    EXPECT_TRUE(GetArray(doc_, key)->empty());
    EXPECT_TRUE(GetObject(doc_, key)->is_object());
    EXPECT_TRUE(GetStringArray(doc_, key)->empty());
  }
  // A null document reads like an empty object.
  EXPECT_EQ(*GetString(Json(), "s"), "");
}

// Messages name the key, the wanted type and the kind found. For a number that is not an int64
// they add its value, printing doubles with a .0, so 1e3 shows as 1000.0. A document that is not
// an object names the key and wanted type in a different wording.
TEST_F(ReadersTest, WrongTypesAreDecodeErrors) {
  struct Case {
    Status got;
    std::string_view error;
  };
  // Turns any reader result into a Status so results of different value types fit one table.
  auto status = [](const auto& r) -> Status {
    if (r.ok()) return Status();
    return r.error();
  };
  const Case cases[] = {
      {status(GetString(doc_, "n")), "json: n: want a string, got number"},
      {status(GetInt64(doc_, "s")), "json: s: want a 64-bit integer, got string"},
      {status(GetInt64(doc_, "f")), "json: f: want a 64-bit integer, got number 1.5"},
      // The literal decides, so 3.0 and 1e3 are not integers either.
      {status(GetInt64(doc_, "whole")), "json: whole: want a 64-bit integer, got number 3.0"},
      {status(GetInt64(doc_, "exp")), "json: exp: want a 64-bit integer, got number 1000.0"},
      {status(GetInt64(doc_, "big")),
       "json: big: want a 64-bit integer, got number 18446744073709551615"},
      {status(GetDouble(doc_, "s")), "json: s: want a number, got string"},
      {status(GetBool(doc_, "n")), "json: n: want a boolean, got number"},
      {status(GetArray(doc_, "obj")), "json: obj: want an array, got object"},
      {status(GetObject(doc_, "arr")), "json: arr: want an object, got array"},
      {status(GetStringArray(doc_, "mixed")), "json: mixed: want strings only, got number"},
      {status(GetStringArray(doc_, "s")), "json: s: want an array of strings, got string"},
      {status(GetString(Json::array(), "s")),
       "json: want an object to read s from (as a string), got array"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.error;
    EXPECT_EQ(c.got.error().message(), c.error);
    EXPECT_TRUE(c.got.error().Is(ErrorKind::kDecode));
  }
}

// The same readers accept OrderedJson, and a wrong type still fails there.
TEST(ReadersOrderedTest, WorkOnOrderedJson) {
  auto j = ParseOrderedJson(R"({"name":"Rifter","id":587,"tags":["pvp"]})");
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(*GetString(*j, "name"), "Rifter");
  EXPECT_EQ(*GetInt64(*j, "id"), 587);
  EXPECT_EQ(*GetStringArray(*j, "tags"), std::vector<std::string>{"pvp"});
  EXPECT_FALSE(GetBool(*j, "name").ok());
}

// Signed, unsigned and floating values all report number, and a boolean reports "bool" here even
// though reader messages say "boolean".
TEST(JsonTypeNameTest, NamesEachKindOfValue) {
  EXPECT_EQ(JsonTypeName(Json()), "null");
  EXPECT_EQ(JsonTypeName(Json(1)), "number");
  EXPECT_EQ(JsonTypeName(Json(1u)), "number");
  EXPECT_EQ(JsonTypeName(Json(1.5)), "number");
  EXPECT_EQ(JsonTypeName(Json("x")), "string");
  EXPECT_EQ(JsonTypeName(Json(true)), "bool");
  EXPECT_EQ(JsonTypeName(Json::array()), "array");
  EXPECT_EQ(JsonTypeName(OrderedJson::object()), "object");
}

}  // namespace
}  // namespace veskar::platform
