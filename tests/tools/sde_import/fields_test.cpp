#include "tools/sde_import/fields.h"

#include <gtest/gtest.h>

#include <optional>

#include "tools/sde_import/fields_internal.h"

namespace veskar::sde_import {
namespace {

TEST(ParseNumberTest, Integers) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"587", 587},
      {"-1", -1},
      {"+3", 3},
      {"4.0", 4},  // the export writes some ids as whole reals
      {"1.0e+3", 1000},
      {"4.5", std::nullopt},
      {"", std::nullopt},
      {"12abc", std::nullopt},
      {"abc", std::nullopt},
      {"9007199254740993.0", std::nullopt},  // beyond exact reals
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt(c.text), c.want) << c.text;
}

TEST(ParseNumberTest, Reals) {
  struct Case {
    std::string_view text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"0.945913116665", 0.945913116665},
      {"-1.0", -1.0},
      {"2.175e+16", 2.175e16},
      {"+0.5", 0.5},
      {"130", 130.0},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0.5 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseReal(c.text), c.want) << c.text;
}

// The fields of one record, as the reader hands them out.
YamlNode Record(std::vector<std::pair<std::string, YamlNode>> entries) {
  YamlNode n;
  n.kind = YamlNode::Kind::kMapping;
  n.line = 7;
  for (auto& [k, v] : entries) n.entries.push_back(YamlEntry{k, std::move(v)});
  return n;
}

YamlNode Scalar(std::string text, bool plain = true) {
  YamlNode n;
  n.scalar = std::move(text);
  n.plain = plain;
  n.line = 8;
  return n;
}

TEST(FieldsTest, NullIsAbsentButAQuotedNullIsAText) {
  YamlNode r = Record({{"a", Scalar("~")}, {"b", Scalar("null", false)}, {"c", Scalar("")}});
  Fields f;
  EXPECT_EQ(f.OptText(r, "a"), std::nullopt);
  EXPECT_EQ(f.OptText(r, "b"), std::optional<std::string_view>("null"));
  EXPECT_EQ(f.OptInt(r, "c"), std::nullopt);
  EXPECT_TRUE(f.ok());
  f.Text(r, "a");
  EXPECT_EQ(f.error(), "line 7: a: missing");
}

TEST(FieldsTest, KeepsTheFirstFailure) {
  YamlNode r = Record({{"id", Scalar("x1")}, {"flag", Scalar("yes")}});
  Fields f;
  f.Int(r, "id");
  f.Bool(r, "flag");
  EXPECT_EQ(f.error(), "line 8: id: not an integer: \"x1\"");
}

}  // namespace
}  // namespace veskar::sde_import
