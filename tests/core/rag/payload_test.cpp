/*
 * Checks how raw store payloads become typed fit records and numbers. PayloadToFitHit and
 * PayloadToFitSearchHit read each field leniently: a value of the wrong JSON type reads as empty
 * or zero instead of failing the whole payload. IntField and PayloadScoreFloat convert numbers by
 * truncating toward zero and clamping to the target type's range. Each table-driven test parses a
 * JSON literal and compares the result with an expected value. The last test pins the source
 * tables behind fit priority and quality gating.
 */
#include "core/rag/payload.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/rag/fit_search.h"
#include "core/rag/fit_search_internal.h"
#include "core/rag/fit_sources.h"

namespace veskar::rag {
namespace {

using platform::Json;

// Each expected FitHit names only the fields the case sets, so every other field must come out at
// its default, and an expected {} means that every field read as empty.
TEST(PayloadTest, FitHitCoercesLeniently) {
  struct Case {
    const char* name;
    const char* payload;
    FitHit want;
  };
  // In the killmail case, 123.9 gives 123 and -7.5 gives -7, so conversion truncates toward zero.
  // 18446744073709551615 and 1e30 both exceed the int64 range and clamp to its maximum. The string
  // "x" is dropped rather than counted as zero.
  const Case cases[] = {
      {"integer score reads as 1.0", R"({"score": 1})", {.score = 1.0}},
      {"score as text reads as 0", R"({"score": "0.9"})", {}},
      {"tags keep strings in order",
       R"({"fit_tags": ["pvp", 3, "cheap", null]})",
       {.fit_tags = {"pvp", "cheap"}}},
      {"a single tag string is no tags", R"({"fit_tags": "pvp"})", {}},
      {"killmail ids truncate and skip non-numbers",
       R"({"sample_killmail_ids": [123.9, "x", -7.5, 18446744073709551615, 1e30]})",
       {.killmail_ids = {123, -7, std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::int64_t>::max()}}},
      {"empty source_url falls back to url",
       R"({"source_url": "", "url": "https://example.org/a"})",
       {.source_url = "https://example.org/a"}},
      {"source_url wins over url",
       R"({"source_url": "https://a", "url": "https://b"})",
       {.source_url = "https://a"}},
      {"non-text fields read as empty",
       R"({"source": 5, "ship_name": null, "text": ["x"], "fit_name": {}, "doc_kind": true})",
       {}},
      {"every field",
       R"({"source": "workbench", "ship_name": "Rifter", "fit_tags": ["pvp"], "score": 0.45,
           "text": "[Rifter, x]", "source_url": "https://w", "sample_killmail_ids": [111, 222],
           "fit_name": "Brawler", "doc_kind": "fit"})",
       {"workbench",
        "Rifter",
        {"pvp"},
        0.45,
        "[Rifter, x]",
        "https://w",
        {111, 222},
        "Brawler",
        "fit"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PayloadToFitHit(Json::parse(c.payload)), c.want) << c.name;
  }
  // Json() is a null value, not an object, and PayloadToFitHit must still return a default FitHit
  // for it.
  EXPECT_EQ(PayloadToFitHit(Json()), FitHit{}) << "a null payload reads as empty";
}

TEST(PayloadTest, NumbersConvertWithoutUndefinedBehaviour) {
  struct Case {
    const char* payload;
    std::int64_t views;
  };
  // The case 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so getting it back
  // unchanged shows that integer JSON numbers are not read through a double. ±1e300 clamp to the
  // int64 limits, and the text "12" reads as 0, not 12.
  const Case cases[] = {
      {R"({"views": 12.9})", 12},
      {R"({"views": -12.9})", -12},
      {R"({"views": 1e300})", std::numeric_limits<std::int64_t>::max()},
      {R"({"views": -1e300})", std::numeric_limits<std::int64_t>::min()},
      {R"({"views": "12"})", 0},
      {R"({"views": 9007199254740993})", 9007199254740993},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IntField(Json::parse(c.payload), "views"), c.views) << c.payload;
  }
}

TEST(PayloadTest, ScoreFloatKnowsWhetherItWasPresent) {
  struct Case {
    const char* payload;
    float value;
    bool present;
  };
  // present is false both when the key is missing and when it holds text, so a caller cannot tell
  // those apart. An out-of-range 1e300 still counts as present and clamps to the largest float.
  const Case cases[] = {
      {R"({"score": 0.1})", 0.1f, true},
      {R"({"score": 0})", 0.0f, true},
      {R"({})", 0.0f, false},
      {R"({"score": "0.1"})", 0.0f, false},
      {R"({"score": 1e300})", std::numeric_limits<float>::max(), true},
  };
  for (const auto& c : cases) {
    PayloadScore got = PayloadScoreFloat(Json::parse(c.payload));
    EXPECT_EQ(got.value, c.value) << c.payload;
    EXPECT_EQ(got.present, c.present) << c.payload;
  }
}

TEST(PayloadTest, FitSearchHitTagsAreNullUnlessAList) {
  struct Case {
    const char* payload;
    std::optional<std::vector<std::string>> tags;
  };
  // The result is nullopt only when fit_tags is missing or is not an array. An array with no
  // strings, such as [1, 2], gives an empty list instead, and the strings that remain keep their
  // order.
  const Case cases[] = {
      {R"({})", std::nullopt},
      {R"({"fit_tags": "pvp"})", std::nullopt},
      {R"({"fit_tags": []})", std::vector<std::string>{}},
      {R"({"fit_tags": [1, 2]})", std::vector<std::string>{}},
      {R"({"fit_tags": ["pvp", 2, "solo"]})", std::vector<std::string>{"pvp", "solo"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PayloadToFitSearchHit(Json::parse(c.payload)).tags, c.tags) << c.payload;
  }
}

TEST(PayloadTest, FitSearchHitReadsEveryField) {
  FitSearchHit hit = PayloadToFitSearchHit(Json::parse(
      R"({"ship_name": "Rifter", "fit_name": "", "doc_kind": "guide", "source": "workbench",
          "url": "https://w/1", "views": 12.7, "score": 0.8, "is_tested": true,
          "has_video": "true", "is_alpha": true, "text": "[Rifter, x]"})"));
  EXPECT_EQ(hit.ship_name, "Rifter");
  EXPECT_EQ(hit.fit_name, "guide") << "an empty fit name falls back to the document kind";
  EXPECT_EQ(hit.source, "workbench");
  EXPECT_EQ(hit.source_url, "https://w/1");
  // 12.7 truncates to 12, matching the IntField cases above.
  EXPECT_EQ(hit.views, 12);
  EXPECT_EQ(hit.score, 0.8);
  EXPECT_TRUE(hit.tested);
  EXPECT_FALSE(hit.video) << "only JSON true counts";
  EXPECT_TRUE(hit.alpha);
  EXPECT_EQ(hit.eft, "[Rifter, x]");
}

// Lookups are exact and case-sensitive, so "Pellorin" gets 0, the same priority as the listed
// source workbench.
TEST(FitSourcesTest, TablesHoldTheFiveSources) {
  EXPECT_EQ(FitSourcePriority("pellorin"), 3);
  EXPECT_EQ(FitSourcePriority("vintrasol"), 3);
  EXPECT_EQ(FitSourcePriority("abysstracker"), 2);
  EXPECT_EQ(FitSourcePriority("workbench"), 0);
  EXPECT_EQ(FitSourcePriority("Pellorin"), 0);
  EXPECT_TRUE(IsQualityGatedSource("workbench"));
  EXPECT_TRUE(IsQualityGatedSource("abysstracker"));
  EXPECT_FALSE(IsQualityGatedSource("pellorin"));
  // The default list of sources holds exactly one more entry than the default search sources.
  EXPECT_EQ(kDefaultFitSources.size() + 1, kDefaultListFitSources.size());
}

}  // namespace
}  // namespace veskar::rag
