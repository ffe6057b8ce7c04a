/*
 * Tests the UTF-8 aware string helpers: case mapping, case-insensitive comparison, trimming and
 * splitting on Unicode white space or rune sets, and prefix checks. It also covers joining,
 * replacing, quoting with escapes and its inverse, and padding counted in runes. Invalid bytes are
 * taken one byte at a time; depending on the helper they are kept as they are or replaced by
 * U+FFFD.
 */
#include "platform/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace veskar::platform {
namespace {

using Parts = std::vector<std::string_view>;

// Every expected output has one rune for each input rune, which is why ß is unchanged in upper
// case. An invalid byte comes out as the three-byte U+FFFD in both directions. The Ascii variants
// change only A–Z and a–z and pass other bytes, even 0xFF, through untouched.
TEST(CaseTest, MapsRuneByRune) {
  struct Case {
    std::string_view in, lower, upper;
  };
  const Case cases[] = {
      {"Hobgoblin II", "hobgoblin ii", "HOBGOBLIN II"},
      {"\xC3\x80\xC3\x89 Stra\xC3\x9F"
       "e",
       "\xC3\xA0\xC3\xA9 stra\xC3\x9F"
       "e",
       "\xC3\x80\xC3\x89 STRA\xC3\x9F"
       "E"},  // ß has no simple upper case
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83",
       "\xCE\xA3\xCE\x91\xCE\xA3"},  // no final-sigma rule
      {"A\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "A\xEF\xBF\xBD"
       "B"},  // each invalid byte on its own
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLower(c.in), c.lower) << QuoteWithEscapes(c.in);
    EXPECT_EQ(ToUpper(c.in), c.upper) << QuoteWithEscapes(c.in);
  }
  EXPECT_EQ(AsciiToLower("\xC3\x80 ABC \xFF"), "\xC3\x80 abc \xFF");
  EXPECT_EQ(AsciiToUpper("\xC3\xA0 abc"), "\xC3\xA0 ABC");
}

// Runes are compared one to one under case folding. Both small sigmas match capital sigma, and k
// matches the Kelvin sign. The ß row is false because one rune never matches the two runes SS.
TEST(EqualFoldTest, FoldsUnicodeCase) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  const Case cases[] = {
      {"Go", "GO", true},
      {"\xCF\x83", "\xCE\xA3", true},  // σ Σ
      {"\xCF\x82", "\xCE\xA3", true},  // ς Σ
      {"k", "\xE2\x84\xAA", true},     // Kelvin sign
      {"a", "ab", false},
      {"", "", true},
      {"stra\xC3\x9F"
       "e",
       "STRASSE", false},
      {"Veskar-Testers", "veskar-testers", true},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " / " << c.b;
}

// Only the two ends are trimmed, so "a b" keeps its inner space.
TEST(TrimSpaceTest, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x", "x"},
      {"\xC2\xA0x\xC2\xA0", "x"},      // NBSP, which models emit
      {"\xC2\x85x\xE3\x80\x80", "x"},  // U+0085, U+3000
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9Fx",
       "x"},  // U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is U+FEFF
      {" \xFFx\xFF ", "\xFFx\xFF"},                                // bad bytes are kept
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << QuoteWithEscapes(c.in);
}

// The cutset is read as a set of runes, so the three-byte bullet, '-' and ' ' may appear in any
// order. A cutset byte that is only part of a rune, like 0xA9, matches nothing. An empty cutset
// trims nothing, and text made only of cutset runes trims to empty.
TEST(TrimRunesTest, CutsetIsASetOfRunes) {
  EXPECT_EQ(TrimLeftRunes("\xE2\x80\xA2- \xE2\x80\xA2 item -", "\xE2\x80\xA2- "), "item -");
  EXPECT_EQ(TrimLeftRunes("--x-", "-"), "x-");
  EXPECT_EQ(TrimLeftRunes("abc", ""), "abc");
  EXPECT_EQ(TrimLeftRunes("----", "-"), "");
  EXPECT_EQ(TrimRightRunes("x\xE2\x80\xA2-", "\xE2\x80\xA2-"), "x");
  EXPECT_EQ(TrimRightRunes("x\xC3\xA9", "\xA9"), "x\xC3\xA9");  // never half a rune
  EXPECT_EQ(TrimRunes("**bold**", "*"), "bold");
}

// Empty text has no "[" prefix, while every string contains the empty string. TrimPrefix and
// TrimSuffix remove at most one copy and leave text without it unchanged, so "a///" loses one
// slash.
TEST(PrefixTest, PrefixesAndSuffixes) {
  EXPECT_TRUE(HasPrefix("[Rifter, x]", "["));
  EXPECT_FALSE(HasPrefix("", "["));
  EXPECT_TRUE(HasSuffix("a.sqlite", ".sqlite"));
  EXPECT_TRUE(Contains("abc", ""));
  EXPECT_EQ(TrimPrefix("v0.10.0", "v"), "0.10.0");
  EXPECT_EQ(TrimPrefix("0.10.0", "v"), "0.10.0");
  EXPECT_EQ(TrimSuffix("a///", "/"), "a//");
}

// An empty separator splits after each UTF-8 sequence, with an invalid byte as its own part, and
// empty input gives one empty part.
TEST(SplitTest, SplitsIntoOneMorePartThanSeparators) {
  struct Case {
    std::string_view in, sep;
    Parts want;
  };
  const Case cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"", ",", {""}},
      {",", ",", {"", ""}},
      {"abc", "", {"a", "b", "c"}},
      {"\xC3\xA9\xFF", "", {"\xC3\xA9", "\xFF"}},
      {"a--b", "--", {"a", "b"}},
      {"abc", "x", {"abc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.in, c.sep), c.want) << c.in;
  // SplitLines cuts only at "\n", so "\r" stays at the end of its line, and a trailing newline
  // leaves an empty last part.
  EXPECT_EQ(SplitLines("a\r\nb\n"), (Parts{"a\r", "b", ""}));
  EXPECT_EQ(SplitLines(""), (Parts{""}));
}

// Runs of space collapse into one separator and no empty fields appear, so empty or all-space
// input gives none. NBSP separates fields, U+200B does not, and 0xFF stays inside its field.
TEST(FieldsTest, SplitsOnRunsOfUnicodeSpace) {
  EXPECT_EQ(Fields(" a  b\xC2\xA0"
                   "c\n"),
            (Parts{"a", "b", "c"}));
  EXPECT_EQ(Fields(""), Parts{});
  EXPECT_EQ(Fields(" \t "), Parts{});
  EXPECT_EQ(Fields("\xE2\x80\x8B"), Parts{"\xE2\x80\x8B"});
  EXPECT_EQ(Fields("x\xFFy z"), (Parts{"x\xFFy", "z"}));
}

// No elements give "", one element adds no separator, and both string and string_view elements are
// accepted.
TEST(JoinTest, JoinsWithSeparator) {
  EXPECT_EQ(Join(std::vector<std::string>{"a", "b", "c"}, " / "), "a / b / c");
  EXPECT_EQ(Join(std::vector<std::string>{}, ","), "");
  EXPECT_EQ(Join(Parts{"x"}, ","), "x");
}

// An empty old_text matches before each rune and at the end, never inside a multi-byte sequence,
// and ReplaceFirst inserts only at the start. The "aa" row shows inserted text is not searched
// again.
TEST(ReplaceTest, ReplacesAllOrTheFirst) {
  struct Case {
    std::string_view in, old_text, new_text, all, first;
  };
  const Case cases[] = {
      {"aaa", "a", "b", "bbb", "baa"},
      {"abab", "ab", "", "", "ab"},
      {"x", "y", "z", "x", "x"},
      {"abc", "", "-", "-a-b-c-", "-abc"},
      {"\xC3\xA9"
       "a",
       "", "-", "-\xC3\xA9-a-",
       "-\xC3\xA9"
       "a"},
      {"", "", "-", "-", "-"},
      {"aa", "a", "aa", "aaaa", "aaa"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.in, c.old_text, c.new_text), c.all) << c.in << " " << c.old_text;
    EXPECT_EQ(ReplaceFirst(c.in, c.old_text, c.new_text), c.first) << c.in << " " << c.old_text;
  }
}

TEST(QuoteWithEscapesTest, EscapesControlAndNonPrintingRunes) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"'", R"("'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\x00\x01\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"\xff", R"("\xff")"},
      {"\xC3\xA9\xE2\x82", R"("é\xe2\x82")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"na\xC3\xAFve \xE2\x80\x94 \xE2\x89\x88 \xE2\x82\xAC m\xC2\xB3",
       "\"na\xC3\xAFve \xE2\x80\x94 \xE2\x89\x88 \xE2\x82\xAC m\xC2\xB3\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD is printable
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xE2\x80\x8B", R"("\u200b")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xC2\xAD", R"("\u00ad")"},
      {"\xC2\x85", R"("\u0085")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"data/sde/x?.sqlite", R"("data/sde/x?.sqlite")"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteWithEscapes(c.in), c.want);
}

TEST(UnquoteWithEscapesTest, ReversesQuoteWithEscapes) {
  const std::string_view inputs[] = {"",
                                     "abc",
                                     "a\"b\\c",
                                     "\a\b\f\n\r\t\v",
                                     std::string_view("\x00\x7f\xff", 3),
                                     "\xC2\xA0 \xE2\x80\x94 \xF3\xA0\x80\x81",
                                     "\xE2\x82"};
  for (std::string_view in : inputs) {
    std::string out;
    ASSERT_TRUE(UnquoteWithEscapes(QuoteWithEscapes(in), &out)) << QuoteWithEscapes(in);
    EXPECT_EQ(out, in);
  }
  std::string out;
  EXPECT_TRUE(UnquoteWithEscapes(R"("\101\x41\u0041")", &out));
  EXPECT_EQ(out, "AAA");
  for (std::string_view bad :
       {"", "\"", "abc", R"("a"b")", R"("\q")", R"("\x4")", R"("\ud800")", "\"a\nb\"", R"("\")"}) {
    EXPECT_FALSE(UnquoteWithEscapes(bad, &out)) << bad;
  }
}

// Width counts runes, not bytes: the two-byte é padded to 3 gets two spaces. Text already at or
// past the width comes back unchanged, never cut.
TEST(PadTest, PadsByRunes) {
  EXPECT_EQ(PadRight("\xC3\xA9", 3), "\xC3\xA9  ");
  EXPECT_EQ(PadRight("\xE2\x80\x94", 2), "\xE2\x80\x94 ");
  EXPECT_EQ(PadLeft("ab", 4), "  ab");
  EXPECT_EQ(PadLeft("", 2), "  ");
  EXPECT_EQ(PadRight("abcdef", 3), "abcdef");
  EXPECT_EQ(PadLeft("abc", 3), "abc");
}

}  // namespace
}  // namespace veskar::platform
