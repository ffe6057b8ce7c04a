#include "core/sde/similarity.h"

#include <gtest/gtest.h>

namespace veskar::sde {
namespace {

TEST(SequencerRatio, MatchesTheReferenceRatios) {
  struct Case {
    std::string_view a, b;
    double want;
  };
  const Case cases[] = {
      {"abcd", "bcda", 0.75},
      {"rifter", "rifter", 1.0},
      {"tristan", "tristram", 0.8},
      {"caracal", "caracal navy issue", 0.56},
      {"abc", "", 0.0},
      {"", "", 1.0},
      // Code points, not bytes: "é" is one character against "e".
      {"café", "cafe", 0.75},
      {"ab", "ba", 0.5},
      // Blocks on both sides of the longest one are found: "a" + "bcd" + "e".
      {"abcde", "aXbcdYe", 10.0 / 12.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(SequencerRatio(c.a, c.b), c.want) << c.a << " / " << c.b;
  }
}

TEST(SequencerRatio, ThresholdsCompareExactly) {
  // 2*3/10: computed in one division, so it equals the literal 0.6.
  EXPECT_EQ(SequencerRatio("abcde", "abcxy"), 0.6);
}

TEST(LongestMatchRunes, TiesKeepTheBlockThatEndsFirstInA) {
  const std::u32string a = U"ab", b = U"ba";
  EXPECT_EQ(LongestMatchRunes(a, b, 0, 2, 0, 2), (MatchBlock{0, 1, 1}));
  const std::u32string x = U"xaby", y = U"abab";
  // "ab" occurs twice in y; the earliest in y wins among blocks ending at the same a.
  EXPECT_EQ(LongestMatchRunes(x, y, 0, 4, 0, 4), (MatchBlock{1, 0, 2}));
  // Ranges restrict the search, and no block gives the range starts.
  EXPECT_EQ(LongestMatchRunes(x, y, 1, 3, 2, 4), (MatchBlock{1, 2, 2}));
  EXPECT_EQ(LongestMatchRunes(U"abc", U"xyz", 1, 3, 2, 3), (MatchBlock{1, 2, 0}));
}

TEST(CountMatchingRunes, LeftPartOnlyWhenBothStartsAreInside) {
  // Longest block "bcd" starts at 1 in a and 0 in b: nothing before it in b, so the
  // leading "a" is never matched with the trailing "a".
  EXPECT_EQ(CountMatchingRunes(U"abcd", U"bcda"), 3u);
  EXPECT_EQ(CountMatchingRunes(U"", U"abc"), 0u);
}

TEST(CountMatchingRunes, LongInputDoesNotExhaustTheStack) {
  // Alternating blocks force one split per character.
  std::u32string a, b;
  for (int i = 0; i < 3000; ++i) {
    a += U"ab";
    b += U"ba";
  }
  EXPECT_GT(CountMatchingRunes(a, b), 0u);
}

TEST(DecodeRunes, InvalidBytesAreOneReplacementEach) {
  EXPECT_EQ(DecodeRunes("a\xff\xfe"
                        "b"),
            (std::u32string{U'a', 0xFFFD, 0xFFFD, U'b'}));
  EXPECT_EQ(DecodeRunes("€"), std::u32string{U'€'});
}

}  // namespace
}  // namespace veskar::sde
