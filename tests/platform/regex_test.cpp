/*
 * Tests the match helpers built over RE2: finding all matches or the first, replacing by template,
 * callback or literal, and splitting. Matches are compared as begin/end byte offsets into the
 * searched text. Groups are read back by passing that same text to the match.
 */
#include "platform/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veskar::platform {
namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Reduces each match to its whole-match offsets, so the tables can list expected spans as pairs.
Spans WholeSpans(const std::vector<RegexMatch>& matches) {
  Spans out;
  for (const RegexMatch& m : matches) out.emplace_back(m.begin(), m.end());
  return out;
}

TEST(FindAllTest, ReportsNonOverlappingMatches) {
  struct Case {
    std::string_view pattern, text;
    Spans want;
  };
  // With (?m), ^ also matches right after each newline. So "- " at offset 4 is found, while the "-
  // " inside "c - d" is not, because it does not start a line.
  const Case cases[] = {
      // a* over "baaab" gives "", "aaa", "": the empty match right
      // after "aaa" is skipped.
      {"a*", "baaab", {{0, 0}, {1, 4}, {5, 5}}},
      {"", "abc", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"", "\xC3\xA9", {{0, 0}, {2, 2}}},  // empty matches step by rune
      {R"(\d+)", "a1b22c333", {{1, 2}, {3, 5}, {6, 9}}},
      {"x", "abc", {}},
      {"^a", "aaa", {{0, 1}}},       // ^ is the text start, not the search start
      {R"(\bb)", "ab b", {{3, 4}}},  // \b sees the byte before the search start
      {"(?m)^- ", "- a\n- b\nc - d", {{0, 2}, {4, 6}}},
  };
  for (const Case& c : cases) {
    const RE2 re(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern;
    EXPECT_EQ(WholeSpans(FindAll(re, c.text)), c.want) << c.pattern << " on " << c.text;
  }
}

// A group that took no part in the match is an empty optional, as with (\d+)? on "bb=". Group
// returns "" both for that case and for an index beyond the pattern's groups, such as 9.
TEST(FindAllTest, GivesGroupsAndMarksAbsentOnes) {
  const RE2 re(R"((\w+)=(\d+)?)");
  const std::string_view text = "a=1 bb=";
  const auto matches = FindAll(re, text);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].Group(text, 1), "a");
  EXPECT_EQ(matches[0].Group(text, 2), "1");
  EXPECT_EQ(matches[1].Group(text, 1), "bb");
  EXPECT_FALSE(matches[1].groups[2].has_value());
  EXPECT_EQ(matches[1].Group(text, 2), "");
  EXPECT_EQ(matches[1].Group(text, 9), "");
  EXPECT_EQ(FindAllStrings(re, text), (std::vector<std::string_view>{"a=1", "bb="}));
}

// With (?i) the upper-case match at offset 3 ("5x " is three bytes) wins over the later exact-case
// one, since the leftmost match is taken. MatchString only asks whether any match exists;
// "hobgoblin" alone fails because the group needs at least one i.
TEST(FindFirstTest, LeftmostFirstMatch) {
  const RE2 re("(?i)hobgoblin (i+)");
  auto m = FindFirst(re, "5x HOBGOBLIN II, hobgoblin i");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->begin(), 3u);
  EXPECT_EQ(m->Group("5x HOBGOBLIN II, hobgoblin i", 1), "II");
  EXPECT_FALSE(FindFirst(re, "rifter").has_value());
  EXPECT_TRUE(MatchString(re, "a hobgoblin i"));
  EXPECT_FALSE(MatchString(re, "hobgoblin"));
  // An empty text still has its empty match.
  auto empty = FindFirst(RE2(""), std::string_view());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->end(), 0u);
}

// The rows fix the template rules. A $name takes the longest run of word characters, so "$1x"
// names a group "1x" that does not exist and expands to nothing; ${1} closes the name explicitly.
// $$ gives a literal $, and a lone or unclosed $ stays as text. $0 is the whole match, and both $9
// and $01 expand to nothing.
TEST(ReplaceAllStringTest, ExpandsGroupTemplates) {
  struct Case {
    std::string_view pattern, text, tmpl, want;
  };
  const Case cases[] = {
      {R"((\w+)@(\w+))", "x@y z@w", "$2@$1", "y@x w@z"},
      {"(a)", "a", "$1x", ""},  // "$1x" is the group named "1x"
      {"(a)", "a", "${1}x", "ax"},
      {"(a)", "a", "$$1", "$1"},
      {"(a)", "a", "cost $", "cost $"},
      {"(a)", "a", "${1", "${1"},
      {"(a)", "a", "$0$0", "aa"},
      {"(a)", "a", "$9", ""},
      {"(a)", "a", "$01", ""},
      {"(?P<word>\\w+)", "hi there", "<${word}>", "<hi> <there>"},
      {"(?P<word>\\w+)", "hi", "$word!", "hi!"},
      {"(?P<word>\\w+)", "hi", "$nope", ""},
      // Empty matches next to real ones are replaced once.
      {"a*", "baaab", "-", "-b-b-"},
      {"", "ab", "-", "-a-b-"},
  };
  for (const Case& c : cases) {
    const RE2 re(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern;
    EXPECT_EQ(ReplaceAllString(re, c.text, c.tmpl), c.want)
        << c.pattern << " / " << c.text << " / " << c.tmpl;
  }
}

// The optional non-capturing part leaves group 2 absent for "[Atron]", and Group turns that into
// "", so the callback builds "<Atron|>". The seen list shows one call per match, in text order. On
// empty text this pattern cannot match, so the "x" reply is never used.
TEST(ReplaceAllFuncTest, CallbackSeesEachMatchWithGroups) {
  const RE2 re(R"(\[(\w+)(?:, ([^\]]*))?\])");
  const std::string_view text = "[Rifter, PvP] and [Atron]";
  std::vector<std::string> seen;
  const std::string out = ReplaceAllFunc(re, text, [&](const RegexMatch& m) {
    seen.emplace_back(m.Group(text, 1));
    return "<" + std::string(m.Group(text, 1)) + "|" + std::string(m.Group(text, 2)) + ">";
  });
  EXPECT_EQ(out, "<Rifter|PvP> and <Atron|>");
  EXPECT_EQ(seen, (std::vector<std::string>{"Rifter", "Atron"}));
  EXPECT_EQ(ReplaceAllFunc(re, "", [](const RegexMatch&) { return std::string("x"); }), "");
}

TEST(ReplaceAllLiteralTest, DoesNotExpand) {
  // The replacement "$1" is inserted exactly as written.
  EXPECT_EQ(ReplaceAllLiteral(RE2("(b)"), "abc", "$1"), "a$1c");
}

// Separators give one more part than their count, with empty parts kept at either end. An empty
// pattern is the exception: it matches at every rune boundary, yet "abc" yields one part per
// character with no empty ends.
TEST(RegexSplitTest, SplitsIntoOneMorePartThanSeparators) {
  struct Case {
    std::string_view pattern, text;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {R"(,\s*)", "a, b,c", {"a", "b", "c"}},
      {",", "", {""}},
      {",", "a,", {"a", ""}},
      {",", ",a", {"", "a"}},
      {",", "abc", {"abc"}},
      {"", "abc", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegexSplit(RE2(c.pattern), c.text), c.want) << c.pattern << " on " << c.text;
  }
}

}  // namespace
}  // namespace veskar::platform
