/*
 * Covers the UTF-8 helpers. DecodeRune reads one sequence and reports its byte size, and
 * EncodeRune writes one. IsValidUTF8, RuneCount and ToValidUTF8 judge or repair whole strings,
 * CutUTF8 trims to a byte limit, and the Is...Rune predicates classify code points. Failing inputs
 * go through QuoteWithEscapes so their raw bytes show in the message.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/strings.h"

namespace veskar::platform {
namespace {

TEST(DecodeRuneTest, DecodesValidAndBrokenSequences) {
  struct Case {
    std::string_view in;
    char32_t rune;
    std::size_t size;
  };
  // A broken sequence decodes as kRuneError with size 1, so a caller steps one byte and tries
  // again. A genuine U+FFFD also gives kRuneError, but with size 3, which is how the two are told
  // apart. Empty input gives size 0.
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

TEST(EncodeRuneTest, WritesUtf8AndReplacesInvalidRunes) {
  EXPECT_EQ(EncodeRune('a'), "a");
  EXPECT_EQ(EncodeRune(0xE9), "\xC3\xA9");
  EXPECT_EQ(EncodeRune(0x2014), "\xE2\x80\x94");
  EXPECT_EQ(EncodeRune(0x1F600), "\xF0\x9F\x98\x80");
  // Surrogates and values past U+10FFFF are written as the three-byte replacement character.
  EXPECT_EQ(EncodeRune(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(EncodeRune(0x110000), "\xEF\xBF\xBD");
}

TEST(Utf8Test, ValidityCountAndRepair) {
  struct Case {
    std::string_view in;
    bool valid;
    std::size_t runes;
    std::string_view repaired;
  };
  // Each bad byte counts as one rune and gets its own U+FFFD. So x followed by three bytes of an
  // unfinished four-byte sequence counts 1 + 3 = 4 runes.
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

TEST(CutUTF8Test, NeverEndsInsideASequence) {
  struct Case {
    std::string_view in;
    std::size_t max;
    std::string_view want;
  };
  // The cut keeps at most max bytes and backs up to the start of any sequence it would split: h
  // plus é is 3 bytes, so max 2 keeps only h. A byte that starts no complete valid sequence stands
  // alone, so a, E2, 82, b, c with max 2 keeps a and the E2 byte.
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

TEST(UnicodeClassTest, UsesUnicodeCategories) {
  struct Case {
    char32_t r;
    bool upper, lower, letter, digit, print, space;
  };
  // Title-case ǅ is a letter but neither upper nor lower, and ª is a letter but not lower. NBSP
  // and the ideographic space are spaces but not printable, while ' ' is both. The zero width
  // space, U+FEFF and the soft hyphen are none of these.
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
    // Tags every failure with the code point in hex, since a bare char32_t prints poorly.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.r));
    EXPECT_EQ(IsUpperRune(c.r), c.upper);
    EXPECT_EQ(IsLowerRune(c.r), c.lower);
    EXPECT_EQ(IsLetter(c.r), c.letter);
    EXPECT_EQ(IsDigitRune(c.r), c.digit);
    EXPECT_EQ(IsPrintRune(c.r), c.print);
    EXPECT_EQ(IsSpaceRune(c.r), c.space);
  }
}

}  // namespace
}  // namespace veskar::platform
