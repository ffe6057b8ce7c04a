/*
 * Exercises fit search first through its pure helpers: composite scoring, ranking with a limit,
 * building filter conditions and the JSON form of a result. It then runs SearchFits end to end
 * against a fake Qdrant loaded with the shared corpus and a fake embedder. The fake records each
 * request, so cases check both the ranked ships and the operations and limits sent. Without free
 * text the search scrolls; with text it embeds the text and runs a vector search, scrolling
 * instead when embedding fails. When soft filters leave nothing, one retry runs without them, and
 * the result is marked relaxed with the dropped labels listed.
 */
#include "core/rag/fit_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/rag/fit_search_internal.h"
#include "core/rag/qdrant_retriever.h"
#include "platform/context.h"
#include "platform/json.h"
#include "tests/core/rag/corpus.h"
#include "tests/fakes/fake_embedder.h"
#include "tests/fakes/fake_qdrant.h"

namespace veskar::rag {
namespace {

using platform::Context;
using platform::Json;
using testing::FakeQdrant;
using testing::FakeReply;
using Strings = std::vector<std::string>;

const Context kBackground = Context::Background();

// The rows imply the formula: quality (zero or negative counted as 0.1), times 1 + ln(1 + views),
// times 1.15 when tested and 1.05 with video. For example, 0.8 tested gives 0.8 × 1.15 = 0.92.
// Negative views count as none; -1 in particular must not reach ln(0), which the isfinite check
// guards.
TEST(CompositeScoreTest, WeighsQualityByPopularity) {
  struct Case {
    const char* name;
    FitSearchHit hit;
    double want;
  };
  const Case cases[] = {
      {"tested, no views", {.score = 0.8, .tested = true}, 0.92},
      {"no quality counts as 0.1", {.score = 0, .tested = true}, 0.115},
      {"negative quality counts as 0.1", {.score = -3}, 0.1},
      {"views on a log scale", {.views = 99, .score = 1}, 1 + std::log(100.0)},
      {"video", {.score = 0.5, .video = true}, 0.525},
      {"tested and video multiply", {.score = 1, .tested = true, .video = true}, 1.2075},
      {"negative views count as none", {.views = -5, .score = 0.5}, 0.5},
      {"minus one view counts as none", {.views = -1, .score = 0.5}, 0.5},
  };
  for (const auto& c : cases) {
    double got = CompositeScore(c.hit);
    EXPECT_TRUE(std::isfinite(got)) << c.name;
    EXPECT_NEAR(got, c.want, 1e-12) << c.name;
  }
}

// Only name, relevance and quality are set, so with no views, testing or video each composite
// score here equals the quality.
FitSearchHit Ranked(std::string name, double relevance, double score) {
  FitSearchHit hit;
  hit.ship_name = std::move(name);
  hit.relevance = relevance;
  hit.score = score;
  return hit;
}

Strings Names(const std::vector<FitSearchHit>& hits) {
  Strings out;
  for (const auto& h : hits) out.push_back(h.ship_name);
  return out;
}

// Higher relevance comes first. At equal relevance the higher composite wins (c before a), and a
// and d, equal on both, keep their input order. The limit cuts the ranked list, and zero leaves
// nothing.
TEST(RankAndTrimTest, SortsByRelevanceThenCompositeAndKeepsTheLimit) {
  std::vector<FitSearchHit> hits = {Ranked("a", 0.5, 0.1), Ranked("b", 0.9, 0.1),
                                    Ranked("c", 0.5, 0.9), Ranked("d", 0.5, 0.1),
                                    Ranked("e", 0.1, 1.0)};
  EXPECT_EQ(Names(RankAndTrim(hits, 10)), (Strings{"b", "c", "a", "d", "e"}));
  EXPECT_EQ(Names(RankAndTrim(hits, 2)), (Strings{"b", "c"}));
  EXPECT_TRUE(RankAndTrim(hits, 0).empty());
}

// Source, ship and clone become hard conditions in that order. Among the soft ones, activity, tag
// and cost class each match fit_tags and come before filament_type, and soft_labels names them in
// the same order.
TEST(FitSearchConditionsTest, HardThenSoftWithLabels) {
  auto c = BuildFitSearchConditions({.activity = "pvp",
                                     .tag = "solo",
                                     .ship_name = "Rifter",
                                     .filament_type = "exotic",
                                     .cost_class = "cheap",
                                     .source = "workbench",
                                     .clone = "omega"});
  Json hard = Json::array();
  for (const auto& h : c.hard) hard.push_back(h.ToJson());
  EXPECT_EQ(hard, Json::parse(R"([{"key":"source","match":{"value":"workbench"}},
                                  {"key":"ship_name","match":{"value":"Rifter"}},
                                  {"key":"is_alpha","match":{"value":false}}])"));
  Json soft = Json::array();
  for (const auto& s : c.soft) soft.push_back(s.ToJson());
  EXPECT_EQ(soft, Json::parse(R"([{"key":"fit_tags","match":{"value":"pvp"}},
                                  {"key":"fit_tags","match":{"value":"solo"}},
                                  {"key":"fit_tags","match":{"value":"cheap"}},
                                  {"key":"filament_type","match":{"value":"exotic"}}])"));
  EXPECT_EQ(c.soft_labels,
            (Strings{"activity=pvp", "tag=solo", "cost_class=cheap", "filament_type=exotic"}));

  // Only the exact strings alpha and omega add the is_alpha condition; case matters, so Alpha is
  // ignored. With nothing else set one hard condition still remains, which is why is_alpha sits at
  // index 1 below.
  struct CloneCase {
    const char* clone;
    std::size_t hard;
  };
  for (const CloneCase& cc : {CloneCase{"alpha", 2}, CloneCase{"omega", 2}, CloneCase{"Alpha", 1},
                              CloneCase{"", 1}, CloneCase{"any", 1}}) {
    EXPECT_EQ(BuildFitSearchConditions({.clone = cc.clone}).hard.size(), cc.hard) << cc.clone;
  }
  EXPECT_EQ(BuildFitSearchConditions({.clone = "alpha"}).hard[1].ToJson(),
            Json::parse(R"({"key":"is_alpha","match":{"value":true}})"));
}

// A default result dumps dropped as null, not as an empty array. Keys keep insertion order. A
// hit's tags is null when the payload has no fit_tags and an empty array when it has an empty one.
TEST(FitSearchJsonTest, KeysInOrderAndNullVersusEmpty) {
  FitSearchResult empty;
  EXPECT_EQ(platform::DumpSafe(empty.ToJson()),
            R"({"total":0,"relaxed":false,"dropped":null,"hits":[]})");

  FitSearchResult result;
  result.total = 2;
  result.relaxed = true;
  result.dropped = Strings{"activity=pvp"};
  result.hits.push_back(PayloadToFitSearchHit(Json::parse(R"({"ship_name":"Rifter"})")));
  result.hits.push_back(
      PayloadToFitSearchHit(Json::parse(R"({"ship_name":"Rifter","fit_tags":[]})")));
  platform::OrderedJson j = result.ToJson();
  Strings keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"total", "relaxed", "dropped", "hits"}));
  keys.clear();
  for (const auto& [key, value] : j["hits"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"ship_name", "fit_name", "source", "source_url", "tags", "views",
                           "score", "tested", "video", "alpha", "eft", "relevance"}));
  EXPECT_TRUE(j["hits"][0]["tags"].is_null());
  EXPECT_EQ(j["hits"][1]["tags"], platform::OrderedJson::array());
  EXPECT_EQ(j["dropped"], platform::OrderedJson::parse(R"(["activity=pvp"])"));
}

class FitSearchTest : public ::testing::Test {
 protected:
  // Each test gets a fresh fake store holding the corpus in collection kb, plus a retriever over
  // it that shares the fake embedder, so embedder failures set inside a test reach the retriever.
  void SetUp() override {
    LoadCorpus(qdrant_, "kb");
    retriever_ = NewQdrantRetriever(qdrant_.BaseURL(), "kb", embedder_, 5);
  }

  // Round-trips the result through DumpSafe into plain Json so cases can compare it with Json
  // literals. On error it records a failure and returns null Json.
  Json Search(const FitSearchQuery& query) {
    auto got = retriever_->SearchFits(kBackground, query);
    EXPECT_TRUE(got.ok()) << got.error().message();
    if (!got.ok()) return Json();
    return Json::parse(platform::DumpSafe(got->ToJson()));
  }

  static Strings Ships(const Json& result) {
    Strings out;
    for (const auto& h : result["hits"]) out.push_back(h["ship_name"].get<std::string>());
    return out;
  }

  FakeQdrant qdrant_;
  std::shared_ptr<testing::FakeEmbedder> embedder_ = std::make_shared<testing::FakeEmbedder>();
  std::unique_ptr<QdrantRetriever> retriever_;
};

TEST_F(FitSearchTest, ScrollPathRanksByQualityAndPopularity) {
  struct Case {
    const char* name;
    FitSearchQuery query;
    std::vector<int> request_limits;
    Strings ships;  // in ranked order
    bool relaxed;
    Json dropped;
  };
  // Composite 5.59, 1.85, 0.9, 0.84, 0.5, 0.48, 0.2, 0.15, then three at 0.1 in scroll
  // order, then the 0.05 fit.
  const Strings kAll = {"Procurer", "Rifter", "Gila",     "Rifter", "Ishtar", "Rifter",
                        "Ishtar",   "Gila",   "Procurer", "Vexor",  "Gila",   "Rifter"};
  // Each request asks for four times the effective limit: 2 asks for 8, limit 0 defaults to 24 and
  // asks for 96, and 100 is capped at 50 and asks for 200. The relaxed case scrolls twice and
  // drops only the soft labels, keeping the Rifter ship filter. Hard filters matching nothing
  // still scroll twice, since cheap is soft, yet the result stays unrelaxed with dropped null.
  const std::vector<Case> cases = {
      {"limit 0 asks for 96; hulls without a name never shown",
       {},
       {96},
       // Composite 5.59, 1.85, 0.9, 0.84, 0.5, 0.48, 0.2, 0.15, then three at 0.1 in
       // scroll order, then the 0.05 fit.
       {"Procurer", "Rifter", "Gila", "Rifter", "Ishtar", "Rifter", "Ishtar", "Gila", "Procurer",
        "Vexor", "Gila", "Rifter"},
       false,
       nullptr},
      {"limit 100 asks for 200", {.limit = 100}, {200}, kAll, false, nullptr},
      {"limit 2 keeps two", {.limit = 2}, {8}, {"Procurer", "Rifter"}, false, nullptr},
      {"soft filters dropped together when nothing matches",
       {.activity = "pvp", .tag = "solo", .ship_name = "Rifter"},
       {96, 96},
       {"Rifter", "Rifter", "Rifter", "Rifter"},
       true,
       Json::parse(R"(["activity=pvp", "tag=solo"])")},
      {"hard filters that match nothing",
       {.ship_name = "Nothing", .cost_class = "cheap"},
       {96, 96},
       {},
       false,
       nullptr},
      {"alpha clones", {.clone = "alpha"}, {96}, {"Rifter", "Procurer"}, false, nullptr},
      {"filament", {.filament_type = "exotic"}, {96}, {"Gila", "Gila"}, false, nullptr},
  };
  for (const auto& c : cases) {
    // Counting the calls made before this case lets the loop below see only this case's requests.
    std::size_t before = qdrant_.Calls().size();
    Json got = Search(c.query);
    EXPECT_EQ(Ships(got), c.ships) << c.name;
    EXPECT_EQ(got["total"], got["hits"].size()) << c.name;
    EXPECT_EQ(got["relaxed"], c.relaxed) << c.name;
    EXPECT_EQ(got["dropped"], c.dropped) << c.name;
    auto calls = qdrant_.Calls();
    std::vector<int> limits;
    for (std::size_t i = before; i < calls.size(); ++i) {
      // No free text is set, so every request must be a scroll.
      EXPECT_EQ(calls[i].operation, "scroll") << c.name;
      limits.push_back(calls[i].body["limit"]);
    }
    EXPECT_EQ(limits, c.request_limits) << c.name;
  }
}

// 250 Rifter fits outnumber any cap, so the returned count shows the effective limit: 0 and -1
// both give 24 from a request of 96, 100 is capped at 50 from 200, and 7 asks for 28.
TEST_F(FitSearchTest, LimitsCapTheHitsReturned) {
  Json points = Json::array();
  for (int i = 1; i <= 250; ++i) {
    points.push_back(
        {{"id", i},
         {"payload", {{"source", "workbench"}, {"ship_name", "Rifter"}, {"score", i / 1000.0}}}});
  }
  qdrant_.LoadFixture("many", points);
  auto retriever = NewQdrantRetriever(qdrant_.BaseURL(), "many", embedder_, 5);
  struct Case {
    int limit;
    int asked;
    std::size_t returned;
  };
  for (const Case& c : {Case{0, 96, 24}, Case{100, 200, 50}, Case{-1, 96, 24}, Case{7, 28, 7}}) {
    auto got = retriever->SearchFits(kBackground, {.limit = c.limit});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->hits.size(), c.returned) << c.limit;
    EXPECT_EQ(got->total, static_cast<std::int64_t>(c.returned)) << c.limit;
    EXPECT_EQ(qdrant_.Calls().back().body["limit"], c.asked) << c.limit;
  }
}

// Only a hard filter is set, so there is nothing to relax, and a single scroll returns the default
// empty result.
TEST_F(FitSearchTest, OnlyHardFiltersMatchingNothingGivesTheEmptyResult) {
  auto got = retriever_->SearchFits(kBackground, {.ship_name = "Nothing"});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(platform::DumpSafe(got->ToJson()),
            R"({"total":0,"relaxed":false,"dropped":null,"hits":[]})");
  EXPECT_EQ(qdrant_.Calls().size(), 1u) << "no soft filters: nothing to relax";
}

TEST_F(FitSearchTest, ScrollRelevanceIsTheCompositeScore) {
  Json got = Search({.ship_name = "Procurer"});
  ASSERT_EQ(got["hits"].size(), 2u);
  const Json& best = got["hits"][0];
  EXPECT_EQ(best["views"], 99);
  EXPECT_EQ(best["video"], true);
  EXPECT_NEAR(best["relevance"].get<double>(), 0.95 * (1 + std::log(100.0)) * 1.05, 1e-12);
  EXPECT_EQ(best["source_url"], "https://workbench.example.org/fits/102");
  EXPECT_EQ(best["eft"].get<std::string>().rfind("[Procurer,", 0), 0u);
}

// The vector search asks for 96, the same as a scroll at the default limit, and filters on two
// hard conditions. Relevance there is a similarity no greater than 1.
TEST_F(FitSearchTest, FreeTextSearchesByEmbeddingAndFallsBackSilently) {
  Json semantic = Search({.ship_name = "Gila", .q = "exotic abyss gila t3"});
  auto searches = qdrant_.Calls("search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].body["limit"], 96);
  EXPECT_EQ(searches[0].body["with_payload"], true);
  EXPECT_EQ(searches[0].body["filter"]["must"].size(), 2u);
  ASSERT_FALSE(semantic["hits"].empty());
  EXPECT_EQ(semantic["hits"][0]["fit_name"], "Gila abysstracker");
  EXPECT_LE(semantic["hits"][0]["relevance"].get<double>(), 1.0);

  // Once embedding fails, the same query must give exactly the text-free result, with no further
  // vector search sent.
  embedder_->FailWith("embedding service down");
  Json fallback = Search({.ship_name = "Gila", .q = "exotic abyss gila t3"});
  Json no_text = Search({.ship_name = "Gila"});
  EXPECT_EQ(fallback, no_text);
  EXPECT_EQ(qdrant_.Calls("search").size(), 1u) << "the fallback scrolls";
}

// No Gila fit carries the mining tag, so the search relaxes. The retry embeds the text again
// rather than reusing the first vector, giving two embeddings and two searches.
TEST_F(FitSearchTest, RelaxedSemanticSearchEmbedsAgain) {
  Json got = Search({.activity = "mining", .ship_name = "Gila", .q = "gila"});
  EXPECT_EQ(got["relaxed"], true);
  EXPECT_EQ(embedder_->calls(), 2u);
  EXPECT_EQ(qdrant_.Calls("search").size(), 2u);
}

// A 32-wide vector against the store's 64 draws an HTTP 400. Unlike an embedding failure, the
// store's refusal is returned as an error, with the reply body in the message.
TEST_F(FitSearchTest, AStoreRefusalIsAnErrorEvenOnTheSemanticPath) {
  embedder_->SetDim(32);
  auto got = retriever_->SearchFits(kBackground, {.q = "gila"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind(
                "qdrant search HTTP 400: {\"status\":{\"error\":\"Wrong input: Vector dimension "
                "error: expected dim: 64, got 32\"}",
                0),
            0u)
      << got.error().message();
}

// Similarity orders first, so Nearest leads despite quality 0. Tested and Plain tie at 0.8, and
// Tested wins with composite 0.115 against 0.1. The fourth hit, whose name is only spaces and a
// non-breaking space, is dropped even though it scores highest.
TEST_F(FitSearchTest, EqualSimilarityIsBrokenByCompositeScore) {
  qdrant_.SetScript([](const FakeQdrant::Call& call) -> std::optional<FakeReply> {
    if (call.operation != "search") return std::nullopt;
    return FakeReply::Json(200, R"({"result":[
        {"id":1,"score":0.8,"payload":{"ship_name":"Plain","score":0.1}},
        {"id":2,"score":0.8,"payload":{"ship_name":"Tested","score":0.1,"is_tested":true}},
        {"id":3,"score":0.9,"payload":{"ship_name":"Nearest","score":0.0}},
        {"id":4,"score":0.95,"payload":{"ship_name":" \u00a0 "}}]})");
  });
  Json got = Search({.q = "anything"});
  EXPECT_EQ(Ships(got), (Strings{"Nearest", "Tested", "Plain"}));
  EXPECT_EQ(got["hits"][1]["relevance"].get<double>(), static_cast<double>(0.8f))
      << "similarity is the store's 32-bit score widened";
}

}  // namespace
}  // namespace veskar::rag
