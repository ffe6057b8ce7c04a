/*
 * Tests the UTF-8 and Unicode layer: decoding and encoding single runes with U+FFFD for bad input,
 * validation, counting, repair, byte-bounded cutting, and Unicode category checks. It also runs
 * tables for case mapping, folding, trimming, splitting, replacing, quoting, number formatting and
 * padding through this header. In every bad case shown, a decoding error consumes one byte; the
 * repair, count and cut tables rely on this.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::platform {
namespace {

using Parts = std::vector<std::string_view>;

// DecodeRune returns the rune and the bytes used. Empty input gives kRuneError with size 0, while
// each invalid case here gives kRuneError with size 1, so a caller always moves forward. A genuine
// U+FFFD is told apart by its size of 3. "\xC3(" fails because '(' is not a continuation byte.
TEST(DecodeRuneTest, DecodesValidAndBrokenSequences) {
  struct Case {
    std::string_view in;
    char32_t rune;
    std::size_t size;
  };
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xEF\xBF\xBD", kRuneError, 3},      // a real U+FFFD is three bytes wide
      {"\xE2\x82", kRuneError, 1},          // truncated
      {"\x80", kRuneError, 1},              // lone continuation
      {"\xC0\x80", kRuneError, 1},          // overlong
      {"\xE0\x80\x80", kRuneError, 1},      // overlong
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate
      {"\xF4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kRuneError, 1},
      {"\xC3(", kRuneError, 1},
  };
  for (const Case& c : cases) {
    DecodedRune r = DecodeRune(c.in);
    EXPECT_EQ(r.rune, c.rune) << QuoteWithEscapes(c.in);
    EXPECT_EQ(r.size, c.size) << QuoteWithEscapes(c.in);
  }
}

// Surrogates and values past U+10FFFF are written as the three bytes of U+FFFD instead of an
// invalid sequence.
TEST(EncodeRuneTest, WritesUtf8AndReplacesInvalidRunes) {
  EXPECT_EQ(EncodeRune('a'), "a");
  EXPECT_EQ(EncodeRune(0xE9), "\xC3\xA9");
  EXPECT_EQ(EncodeRune(0x2014), "\xE2\x80\x94");
  EXPECT_EQ(EncodeRune(0x1F600), "\xF0\x9F\x98\x80");
  EXPECT_EQ(EncodeRune(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(EncodeRune(0x110000), "\xEF\xBF\xBD");
}

// Repair writes one U+FFFD per byte that starts no valid sequence: a truncated three-byte sequence
// gives two, and the three-byte surrogate encoding gives three. RuneCount counts the same way, so
// its numbers equal the rune counts of the repaired text.
TEST(Utf8Test, ValidityCountAndRepair) {
  struct Case {
    std::string_view in;
    bool valid;
    std::size_t runes;
    std::string_view repaired;
  };
  const Case cases[] = {
      {"", true, 0, ""},
      {"h\xC3\xA9llo", true, 5, "h\xC3\xA9llo"},
      {"\xEF\xBF\xBD", true, 1, "\xEF\xBF\xBD"},
      {"a\xFF"
       "b",
       false, 3,
       "a\xEF\xBF\xBD"
       "b"},
      // One replacement per bad byte.
      {"\xE2\x82", false, 2, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", false, 3, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", false, 2, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\xF0\x9F\x98", false, 4, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUTF8(c.in), c.valid) << QuoteWithEscapes(c.in);
    EXPECT_EQ(RuneCount(c.in), c.runes) << QuoteWithEscapes(c.in);
    EXPECT_EQ(ToValidUTF8(c.in), c.repaired) << QuoteWithEscapes(c.in);
  }
}

// The result is the longest prefix of at most max bytes that does not split a valid sequence. For
// "a—" with max 3, keeping a plus two dash bytes would split the dash, so the cut backs up to "a".
// In "a\xE2\x82bc" the two bytes form no valid sequence, so max 2 keeps "a\xE2".
TEST(CutUTF8Test, NeverEndsInsideASequence) {
  struct Case {
    std::string_view in;
    std::size_t max;
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 0, ""},
      {"h\xC3\xA9llo", 2, "h"},
      {"h\xC3\xA9llo", 3, "h\xC3\xA9"},
      {"a\xE2\x80\x94", 3, "a"},  // "a—": the dash would be cut
      {"a\xE2\x80\x94", 2, "a"},
      {"a\xE2\x80\x94", 4, "a\xE2\x80\x94"},
      {"\xF0\x9F\x98\x80x", 3, ""},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      // Bytes that belong to no valid sequence are units of one.
      {"\xFF\xFF\xFF", 2, "\xFF\xFF"},
      {"a\x80\x80\x80\x80", 3, "a\x80\x80"},
      {"a\xE2\x82"
       "bc",
       2, "a\xE2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutUTF8(c.in, c.max), c.want) << QuoteWithEscapes(c.in) << " max " << c.max;
  }
}

// Categories follow Unicode rather than ASCII. É is upper and ß is lower, while title-case ǅ and ª
// are letters that are neither upper nor lower. Arabic-Indic three is a digit. NBSP, U+3000 and
// '\n' are space but not printable, and U+200B, U+FEFF and the soft hyphen are neither.
TEST(UnicodeClassTest, UsesUnicodeCategories) {
  struct Case {
    char32_t r;
    bool upper, lower, letter, digit, print, space;
  };
  const Case cases[] = {
      {'A', true, false, true, false, true, false},
      {'a', false, true, true, false, true, false},
      {0xC9, true, false, true, false, true, false},     // É
      {0xDF, false, true, true, false, true, false},     // ß
      {0x1C5, false, false, true, false, true, false},   // ǅ, title case
      {0xAA, false, false, true, false, true, false},    // ª, Lo
      {0x4E2D, false, false, true, false, true, false},  // 中
      {'7', false, false, false, true, true, false},
      {0x0663, false, false, false, true, true, false},  // Arabic-Indic three
      {'_', false, false, false, false, true, false},
      {' ', false, false, false, false, true, true},
      {0xA0, false, false, false, false, false, true},     // NBSP
      {0x3000, false, false, false, false, false, true},   // ideographic space
      {0x200B, false, false, false, false, false, false},  // zero width space
      {0xFEFF, false, false, false, false, false, false},
      {0xAD, false, false, false, false, false, false},    // soft hyphen
      {0x1F600, false, false, false, false, true, false},  // emoji
      {'\n', false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    // Names a failing row by its code point in hex, since many of these runes do not print
    // readably.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.r));
    EXPECT_EQ(IsUpperRune(c.r), c.upper);
    EXPECT_EQ(IsLowerRune(c.r), c.lower);
    EXPECT_EQ(IsLetter(c.r), c.letter);
    EXPECT_EQ(IsDigitRune(c.r), c.digit);
    EXPECT_EQ(IsPrintRune(c.r), c.print);
    EXPECT_EQ(IsSpaceRune(c.r), c.space);
  }
}

// A bad byte is decoded as U+FFFD before mapping and written as its three bytes. The ß and sigma
// rows show that no mapping here turns one rune into several or looks at neighbouring runes.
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
  // The two-byte À and the bad 0xFF pass through the ASCII-only versions untouched, and no U+FFFD
  // is added.
  EXPECT_EQ(AsciiToLower("\xC3\x80 ABC \xFF"), "\xC3\x80 abc \xFF");
  EXPECT_EQ(AsciiToUpper("\xC3\xA0 abc"), "\xC3\xA0 ABC");
}

// Texts of different rune length, like "a" and "ab", are unequal. "straße" against "STRASSE" is
// false because ß is compared with the single rune S, not with SS.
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

// Trimming works on decoded runes from each end, and it stops at the first rune that is not white
// space, such as zero-width space or BOM.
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

// Trimming stops at the first rune outside the set, so "item -" keeps its trailing dash under
// TrimLeftRunes.
TEST(TrimRunesTest, CutsetIsASetOfRunes) {
  EXPECT_EQ(TrimLeftRunes("\xE2\x80\xA2- \xE2\x80\xA2 item -", "\xE2\x80\xA2- "), "item -");
  EXPECT_EQ(TrimLeftRunes("--x-", "-"), "x-");
  EXPECT_EQ(TrimLeftRunes("abc", ""), "abc");
  EXPECT_EQ(TrimLeftRunes("----", "-"), "");
  EXPECT_EQ(TrimRightRunes("x\xE2\x80\xA2-", "\xE2\x80\xA2-"), "x");
  EXPECT_EQ(TrimRightRunes("x\xC3\xA9", "\xA9"), "x\xC3\xA9");  // never half a rune
  EXPECT_EQ(TrimRunes("**bold**", "*"), "bold");
}

// HasPrefix is false when the prefix is longer than the text. Contains with an empty needle is
// true, and each trim removes one occurrence only.
TEST(PrefixTest, PrefixesAndSuffixes) {
  EXPECT_TRUE(HasPrefix("[Rifter, x]", "["));
  EXPECT_FALSE(HasPrefix("", "["));
  EXPECT_TRUE(HasSuffix("a.sqlite", ".sqlite"));
  EXPECT_TRUE(Contains("abc", ""));
  EXPECT_EQ(TrimPrefix("v0.10.0", "v"), "0.10.0");
  EXPECT_EQ(TrimPrefix("0.10.0", "v"), "0.10.0");
  EXPECT_EQ(TrimSuffix("a///", "/"), "a//");
}

// Empty parts appear between adjacent separators and at the ends, and a two-byte separator like
// "--" is matched as a whole, giving one split in "a--b".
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
  // Cutting only at "\n" leaves "a\r", and the final newline produces an empty part.
  EXPECT_EQ(SplitLines("a\r\nb\n"), (Parts{"a\r", "b", ""}));
  EXPECT_EQ(SplitLines(""), (Parts{""}));
}

// Leading and trailing space make no empty field. A zero-width space counts as a field of its own,
// and 0xFF is ordinary field content.
TEST(FieldsTest, SplitsOnRunsOfUnicodeSpace) {
  EXPECT_EQ(Fields(" a  b\xC2\xA0"
                   "c\n"),
            (Parts{"a", "b", "c"}));
  EXPECT_EQ(Fields(""), Parts{});
  EXPECT_EQ(Fields(" \t "), Parts{});
  EXPECT_EQ(Fields("\xE2\x80\x8B"), Parts{"\xE2\x80\x8B"});
  EXPECT_EQ(Fields("x\xFFy z"), (Parts{"x\xFFy", "z"}));
}

// Join puts the separator only between elements, so an empty list gives "" and a single element
// comes back alone.
TEST(JoinTest, JoinsWithSeparator) {
  EXPECT_EQ(Join(std::vector<std::string>{"a", "b", "c"}, " / "), "a / b / c");
  EXPECT_EQ(Join(std::vector<std::string>{}, ","), "");
  EXPECT_EQ(Join(Parts{"x"}, ","), "x");
}

// Replacing "a" with "aa" in "aa" gives "aaaa": the scan moves past each match in the input, not
// through inserted text. An empty old_text in empty input still inserts once.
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

TEST(FormatFixedTest, RoundsTheBinaryValueHalfToEven) {
  struct Case {
    double x;
    int decimals;
    std::string_view want;
  };
  const Case cases[] = {
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-2.5, 0, "-2"},
      {0.25, 1, "0.2"},
      {0.05, 1, "0.1"},    // 0.05000000000000000277
      {0.15, 1, "0.1"},    // 0.14999999999999999445
      {0.35, 1, "0.3"},    // 0.34999999999999997780
      {1.005, 2, "1.00"},  // 1.00499999999999989342
      {-0.0, 0, "-0"},
      {-0.0, 2, "-0.00"},
      {-0.001, 2, "-0.00"},
      {1234.5678, 1, "1234.6"},
      {1e21, 0, "1000000000000000000000"},
      {42, 3, "42.000"},
      {std::nan(""), 2, "NaN"},
      {std::numeric_limits<double>::infinity(), 1, "+Inf"},
      {-std::numeric_limits<double>::infinity(), 1, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFixed(c.x, c.decimals), c.want) << c.x;
  // 301 integer digits, a point and two decimals make the 304 characters.
  EXPECT_EQ(FormatFixed(1e300, 2).size(), 304u);  // longer than any small buffer
}

// The output uses the fewest digits that read back as the same double, so 0.1 + 0.2 needs 17
// significant digits. The smallest subnormal 5e-324 and the largest finite double keep their
// shortest forms, with a sign on each exponent.
TEST(FormatFloatShortestTest, ShortestDigitsWithExponentOutsideTheMiddleRange) {
  struct Case {
    double x;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {1.5, "1.5"},
      {-2, "-2"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100000, "100000"},
      {999999.9, "999999.9"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000012345, "1.2345e-05"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloatShortest(c.x), c.want) << c.x;
}

// No row switches to exponent form: 1.5e-7 is written as 0.00000015 and 1e16 as 17 digits plus
// ".0". Negative zero keeps its sign.
TEST(PythonFloatTest, ShortestFixedWithPointZero) {
  struct Case {
    double x;
    std::string_view want;
  };
  const Case cases[] = {
      {100, "100.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1e16, "10000000000000000.0"},
      {1.5e-7, "0.00000015"},
      {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {27289.0, "27289.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(PythonFloat(c.x), c.want) << c.x;
}

// Digits are grouped in threes from the right; the int64 minimum has 19 digits and so gets six
// commas.
TEST(FormatWithCommasTest, GroupsThousands) {
  struct Case {
    std::int64_t n;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {100000, "100,000"},
      {-1234567, "-1,234,567"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatWithCommas(c.n), c.want);
}

// Width is counted in runes, so the three-byte dash padded to 2 gets one space. PadLeft of empty
// text gives all spaces.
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
