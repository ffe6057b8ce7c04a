#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace veskar::platform {
namespace {

struct Case {
  std::string_view a;
  std::string_view b;
  bool want;
};

constexpr Case kCases[] = {
    {"Content-Type", "content-type", true},
    {"SET-COOKIE", "Set-Cookie", true},
    {"", "", true},
    {"Host", "Hos", false},
    {"Host", "Hosu", false},
    // Only letters pair up: '@' and '`' sit next to 'A' and 'a' but are not letters.
    {"@", "`", false},
    {"[", "{", false},
    // Bytes past ASCII match only themselves.
    {"\xC3\x84", "\xC3\xA4", false},
    {"\xC3\x84", "\xC3\x84", true},
};

TEST(EqualFoldASCII, MatchesOnlyLettersAcrossCase) {
  for (const Case& c : kCases) {
    EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(ToLowerASCII, ChangesOnlyUpperCaseLetters) {
  EXPECT_EQ(ToLowerASCII('A'), 'a');
  EXPECT_EQ(ToLowerASCII('Z'), 'z');
  EXPECT_EQ(ToLowerASCII('a'), 'a');
  EXPECT_EQ(ToLowerASCII('@'), '@');
  EXPECT_EQ(ToLowerASCII('['), '[');
  EXPECT_EQ(ToLowerASCII('\xC3'), '\xC3');
}

}  // namespace
}  // namespace veskar::platform
