/*
 * Checks that DetectFitIntent reads an activity, a cost class and an alpha-clone flag from a
 * free-text question. It also checks that RequiredTags turns such an intent into search tags in a
 * fixed order, and that the shared intent patterns are compiled from their source texts. The
 * question tests are table-driven, and each question is streamed into the failure message so a
 * broken row names itself.
 */
#include "core/rag/fit_intent.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

namespace veskar::rag {
namespace {

// Besides plain keyword hits, the rows pin precedence: PvP and PvE words together leave the
// activity empty, hauling wins over mining, blingy wins over cheap, newbro counts as cheap, and
// the fit inside outfit is not read as a fit request.
TEST(FitIntentTest, ReadsActivityCostAndAlphaFromTheQuestion) {
  struct Case {
    const char* question;
    const char* activity;
    const char* cost;
    bool alpha;
  };
  const Case cases[] = {
      {"give me a cheap Rifter fit for missions", "pve", "cheap", false},
      // A validation request never gets an activity, but its cost words still count.
      {"is this fit ok? [Rifter, x] cheap", "", "cheap", false},
      {"what ship is this fit for", "", "", false},
      // The abyss pattern suppresses the activity even with PvE words present.
      {"fit for a T5 dark abyss run in missions", "", "", false},
      {"need a filament fit for ratting", "", "", false},
      {"gatecamp fit for a frigate", "pvp", "", false},
      {"gatecamp fit for a frigate and missions", "", "", false},
      // Combat sites are tried before exploration.
      {"fit for combat exploration", "pve", "", false},
      {"blingy but cheap fit", "", "blingy", false},
      {"outfit my ship", "", "", false},
      {"alpha-clone fit", "", "", true},
      {"alpha clone fit", "", "", true},
      {"alphaclone fit", "", "", true},
      {"make me a hauler fit", "hauler", "", false},
      {"mining fit please", "mining", "", false},
      {"mining barge for ice mining and hauling fit", "hauler", "", false},
      {"exploration fit for relic site", "exploration", "", false},
      {"recommend me good ratting ship", "pve", "", false},
      {"show me your newbro fit", "", "cheap", false},
      {"FIT FOR PVP", "pvp", "", false},
      // Word boundaries are ASCII: a letter outside ASCII does not join the word.
      {"éfit for pvp", "pvp", "", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    FitIntent got = DetectFitIntent(c.question);
    EXPECT_EQ(got.activity, c.activity) << c.question;
    EXPECT_EQ(got.cost_class, c.cost) << c.question;
    EXPECT_EQ(got.alpha, c.alpha) << c.question;
  }
}

// The intent from the first question above yields its activity and then its cost class. An alpha
// intent adds the alpha-clone tag last, and an empty intent yields no tags.
TEST(FitIntentTest, RequiredTagsKeepActivityCostAlphaOrder) {
  EXPECT_EQ(RequiredTags(DetectFitIntent("give me a cheap Rifter fit for missions")),
            (std::vector<std::string>{"pve", "cheap"}));
  EXPECT_EQ(RequiredTags(FitIntent{"pvp", "blingy", true}),
            (std::vector<std::string>{"pvp", "blingy", "alpha-clone"}));
  EXPECT_TRUE(RequiredTags(FitIntent{}).empty());
}

// Entries of FitIntentPatterns line up by index with kFitIntentPatternTexts, and each compiles
// without error. The two checks after the loop show that matching ignores case and that kPvE does
// not fire on exotica.
TEST(FitIntentTest, SharedPatternsAreCompiledFromTheTexts) {
  const auto& compiled = FitIntentPatterns();
  for (std::size_t i = 0; i < kFitIntentPatternCount; ++i) {
    ASSERT_NE(compiled[i], nullptr);
    EXPECT_TRUE(compiled[i]->ok()) << i;
    EXPECT_EQ(compiled[i]->pattern(), kFitIntentPatternTexts[i]) << i;
  }
  EXPECT_TRUE(MatchesFitIntent(FitIntentPattern::kCombatSite, "a COMBAT SITE run"));
  EXPECT_FALSE(MatchesFitIntent(FitIntentPattern::kPvE, "exotica"));
}

}  // namespace
}  // namespace veskar::rag
