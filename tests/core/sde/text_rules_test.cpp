/*
 * Table tests for the SDE text helpers: charge-name recognition and suffix stripping, removal of
 * markup from trait text, lenient reading of a leading number from an optional string, and
 * capitalization.
 */
#include "core/sde/text_rules_internal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace veskar::sde {
namespace {

TEST(IsChargeName, RecognisesChargeSuffixesInAnyCase) {
  struct Case {
    std::string_view name;
    bool want;
  };
  // Case and surrounding blanks are ignored; "charge" must be the last word or be followed by II
  // or III, so IV, a trailing word, or "charge" inside a word fail.
  const Case cases[] = {
      {"Void Charge II", true}, {"void charge ii", true}, {"Charge", true},
      {"  Foo charge  ", true}, {"Foo Charge III", true}, {"Foo Charge IV", false},
      {"Chargeless", false},    {"Foocharge", false},     {"Charge Foo", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsChargeName(c.name), c.want) << c.name;
}

TEST(StripChargeSuffix, CutsTheFirstExactSuffix) {
  struct Case {
    std::string_view name, want;
  };
  // Unlike IsChargeName, stripping is case-sensitive and needs a blank before "Charge"; the
  // matched suffix and the blanks around the input are dropped.
  const Case cases[] = {
      {"Void Charge II", "Void"},
      {" Void Charge III ", "Void"},
      {"Void Charge I", "Void"},
      {"Void Charge", "Void"},
      {"void charge ii", "void charge ii"},  // the case must match
      {"Void", "Void"},
      {"Charge", "Charge"},  // no leading blank, so no suffix
  };
  for (const Case& c : cases) EXPECT_EQ(StripChargeSuffix(c.name), c.want) << c.name;
}

TEST(CleanTraitText, KeepsLinkTextAndDropsOtherTags) {
  struct Case {
    std::string_view in, want;
  };
  // Tags are removed and the text inside links is kept; closing tags out of order are removed too,
  // and the result is trimmed.
  const Case cases[] = {
      {"Bonus to <a href=showinfo:3300>Small Hybrid Turret</a> damage",
       "Bonus to Small Hybrid Turret damage"},
      {"  <b><u>Role Bonus:</b></u> 50% bonus  ", "Role Bonus: 50% bonus"},
      {"<a href=x>a</a> and <a href=y>b</a>", "a and b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanTraitText(c.in), c.want) << c.in;
}

TEST(SafeNumberText, ReadsTheLeadingNumberOrNothing) {
  struct Case {
    std::optional<std::string> in;
    std::optional<double> want_float;
    std::optional<std::int64_t> want_int;
  };
  // The longest leading number after blanks is read: " 7.5x" gives 7.5, "5e" stops before the bare
  // exponent, "0x10" reads only the 0, and the integer truncates, so -7.9 gives -7; "None" in any
  // case, "inf" and "nan" give nothing.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"None", std::nullopt, std::nullopt},
      {"NONE", std::nullopt, std::nullopt},
      {" 7.5x", 7.5, 7},
      {"+3", 3.0, 3},
      {"-1e2", -100.0, -100},
      {"-7.9", -7.9, -7},
      {"10.0", 10.0, 10},
      {"5e", 5.0, 5},
      {".5", 0.5, 0},
      {"abc", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {"0x10", 0.0, 0},
      {"-", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.value_or("<null>"));
    EXPECT_EQ(SafeFloatText(c.in), c.want_float);
    EXPECT_EQ(SafeIntText(c.in), c.want_int);
  }
  EXPECT_EQ(SafeIntText(std::string("1e300")), std::nullopt);  // too big for an integer
  // Underflow gives 0 and overflow gives infinity, instead of an error.
  EXPECT_EQ(ParseFloat("1e-999"), 0.0);
  EXPECT_TRUE(std::isinf(*ParseFloat("1e999")));
}

TEST(Capitalize, UpperFirstLowerRest) {
  struct Case {
    std::string_view in, want;
  };
  // Only the first byte is upper-cased and every later one lower-cased, even after a hyphen.
  const Case cases[] = {
      {"medium", "Medium"}, {"LARGE", "Large"}, {"X-Large", "X-large"}, {"", ""}, {"s", "S"}};
  for (const Case& c : cases) EXPECT_EQ(Capitalize(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace veskar::sde
