/*
 * Tests the retriever's question-answering pipeline against a scripted fake store and against a
 * seeded corpus. The ScriptedRetrieval fixture sorts every store request into a named step by its
 * filter and limit, answers it from a per-step table, and keeps the steps in order. Tests can then
 * check which requests ran, as well as how the hits were deduplicated, gated by similarity and
 * quality floors, ranked, and split into passages followed by fits. The ranking helpers and
 * FormatContext are checked directly. The corpus tests check whole answers, including that
 * concurrent calls return the same results as sequential ones.
 */
#include "core/rag/retrieve.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/rag/qdrant_retriever.h"
#include "core/rag/retrieve_internal.h"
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

const Context kBackground = Context::Background();

// Which step of retrieval a store request belongs to, from its filter.
std::string StepOf(const FakeQdrant::Call& call) {
  const Json& must =
      call.body.contains("filter") ? call.body["filter"].value("must", Json()) : Json();
  std::string first_value =
      must.is_array() && !must.empty() ? must[0]["match"].value("value", "") : "";
  std::string tags;
  // Every condition after the first is a tag, appended with "+", so a fit search with pvp and
  // cheap tags reads as "abyss+pvp+cheap".
  for (std::size_t i = 1; must.is_array() && i < must.size(); ++i) {
    tags += "+" + must[i]["match"].value("value", "");
  }
  // A scroll without a filter is the title load. One with a filter is the fallback scroll, named
  // by its source and tags, for example "fallback workbench+mining".
  if (call.operation == "scroll") {
    return call.body.contains("filter") ? "fallback " + first_value + tags : "titles";
  }
  // Searches are told apart by their first condition and limit. No filter means the nearest
  // search, and a source_type condition means the UI guide search. abysstracker with limit 5 and
  // workbench with limit 3 are the two fit searches. Anything else is a title search named after
  // its match value.
  if (!call.body.contains("filter")) return "nearest";
  if (must[0]["key"] == "source_type") return "ui";
  int limit = call.body["limit"];
  if (first_value == "abysstracker" && limit == 5) return "abyss" + tags;
  if (first_value == "workbench" && limit == 3) return "workbench" + tags;
  return "title " + first_value;
}

Json Hit(int id, double score, Json payload) {
  return {{"id", id}, {"score", score}, {"payload", std::move(payload)}};
}

Json Passage(const std::string& source) {
  return {{"source", source}, {"source_url", "https://wiki/" + source}, {"text", source + " text"}};
}

// A null score leaves the key out altogether, so tests can tell a missing quality apart from one
// stored as 0 or as text.
Json FitPayload(const std::string& source, Json score) {
  Json p = {{"source", source}, {"text", source + " fit"}, {"source_url", "https://fit"}};
  if (!score.is_null()) p["score"] = std::move(score);
  return p;
}

// Answers each step's searches and scrolls with the given hits; unlisted steps find
// nothing. A step mapped to a status other than 200 fails.
class ScriptedRetrieval : public ::testing::Test {
 protected:
  // The defaults give an empty hit list with status 200, which is what a step missing from steps_
  // receives.
  struct StepReply {
    Json hits = Json::array();
    int status = 200;
  };

  void SetUp() override {
    qdrant_.CreateCollection("kb", testing::kHashEmbedDim);
    // A non-200 step answers with plain text "failed <step>", which the retriever's error then
    // quotes, as the nearest-failure check shows. Scroll steps wrap their hits in points with a
    // null next_page_offset, while searches return the hit array as the result.
    qdrant_.SetScript([this](const FakeQdrant::Call& call) -> std::optional<FakeReply> {
      std::string step = StepOf(call);
      auto it = steps_.find(step);
      StepReply reply = it == steps_.end() ? StepReply{} : it->second;
      if (reply.status != 200) return FakeReply::Text(reply.status, "failed " + step);
      Json result = reply.hits;
      if (call.operation == "scroll") {
        result = {{"points", reply.hits}, {"next_page_offset", nullptr}};
      }
      return FakeReply::Json(200, Json{{"result", result}, {"status", "ok"}}.dump());
    });
    retriever_ = NewQdrantRetriever(qdrant_.BaseURL(), "kb", embedder_, 5);
  }

  // The steps of the requests made since the last call.
  std::vector<std::string> NewSteps() {
    std::vector<std::string> steps;
    auto calls = qdrant_.Calls();
    for (std::size_t i = seen_calls_; i < calls.size(); ++i) steps.push_back(StepOf(calls[i]));
    seen_calls_ = calls.size();
    return steps;
  }

  // Title points get ids from 1000 upward, so they never share an id with the small ids that tests
  // give their hits. Calling NewSteps afterwards discards the titles scroll, so later step checks
  // start after it.
  void LoadTitles(const std::vector<std::string>& titles) {
    Json points = Json::array();
    int id = 1000;
    for (const auto& t : titles) points.push_back({{"id", id++}, {"payload", {{"source", t}}}});
    steps_["titles"] = {points};
    ASSERT_TRUE(retriever_->LoadTitles(kBackground).ok());
    NewSteps();
  }

  std::size_t seen_calls_ = 0;

  FakeQdrant qdrant_;
  std::shared_ptr<testing::FakeEmbedder> embedder_ = std::make_shared<testing::FakeEmbedder>();
  std::unique_ptr<QdrantRetriever> retriever_;
  std::map<std::string, StepReply> steps_;
};

struct Want {
  std::string source;
  float score;
};

std::vector<Want> Summary(const std::vector<RAGResult>& results) {
  std::vector<Want> out;
  for (const auto& r : results) out.push_back({r.source, r.score});
  return out;
}

// Scores are compared exactly as floats, which is why the expected values are written as float
// literals such as 0.9f.
void ExpectResults(const std::vector<RAGResult>& got, const std::vector<Want>& want,
                   const std::string& name) {
  auto summary = Summary(got);
  ASSERT_EQ(summary.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(summary[i].source, want[i].source) << name << " #" << i;
    EXPECT_EQ(summary[i].score, want[i].score) << name << " #" << i;
  }
}

// The steps for a question that names no title and no activity: the nearest search, both fit
// searches without tag conditions, and the UI guide search.
const std::vector<std::string> kNoIntentSteps = {"nearest", "abyss", "workbench", "ui"};

// Point 1 comes back from the nearest search at 0.9 and from the title search at 0.95. It is kept
// once, with the nearest search's 0.9. Point 3 appears only in the title search and keeps its 0.7.
TEST_F(ScriptedRetrieval, KeepsAPointOnceWithItsNearestScore) {
  LoadTitles({"Drone Skills", "Drones"});
  steps_["nearest"] = {
      Json::array({Hit(1, 0.9, Passage("Drone Skills")), Hit(2, 0.8, Passage("Drones"))})};
  steps_["title Drone Skills"] = {
      Json::array({Hit(1, 0.95, Passage("Drone Skills")), Hit(3, 0.7, Passage("Drone Skills"))})};
  auto got = retriever_->Retrieve(kBackground, "tell me about drone skills");
  ASSERT_TRUE(got.ok()) << got.error().message();
  ExpectResults(*got, {{"Drone Skills", 0.9f}, {"Drones", 0.8f}, {"Drone Skills", 0.7f}}, "dedup");
  EXPECT_EQ(NewSteps(), (std::vector<std::string>{"nearest", "title Drone Skills", "title Drones",
                                                  "abyss", "workbench", "ui"}));
}

// The integer 5 from the title search repeats the nearest search's point and is dropped, while the
// string "5" counts as a separate point.
TEST_F(ScriptedRetrieval, IdsOfDifferentKindsAreDifferentPoints) {
  LoadTitles({"Drones"});
  steps_["nearest"] = {Json::array({Hit(5, 0.9, Passage("Drones"))})};
  steps_["title Drones"] = {
      Json::array({{{"id", "5"}, {"score", 0.8}, {"payload", Passage("Drones")}},
                   Hit(5, 0.7, Passage("Drones"))})};
  auto got = retriever_->Retrieve(kBackground, "drones");
  ASSERT_TRUE(got.ok());
  ExpectResults(*got, {{"Drones", 0.9f}, {"Drones", 0.8f}}, "5 and \"5\"");
}

TEST_F(ScriptedRetrieval, FitFloorsAreComparedInThirtyTwoBits) {
  steps_["nearest"] = {Json::array({Hit(14, 0.5, FitPayload("abysstracker", nullptr))})};
  steps_["abyss"] = {Json::array({
      Hit(10, 0.34, FitPayload("abysstracker", 0.9)),     // below the similarity floor
      Hit(11, 0.35, FitPayload("abysstracker", 0.1)),     // exactly at both floors: kept
      Hit(12, 0.5, FitPayload("abysstracker", nullptr)),  // no quality: gated out
      Hit(13, 0.5, FitPayload("abysstracker", "0.9")),    // quality as text counts as 0
  })};
  // Map at 0.29 is missing from the result while Overview at 0.3 is kept, so UI guide hits face a
  // similarity floor of their own.
  steps_["ui"] = {Json::array({Hit(20, 0.3, Passage("Overview")), Hit(21, 0.29, Passage("Map"))})};
  auto got = retriever_->Retrieve(kBackground, "how do I use the overview");
  ASSERT_TRUE(got.ok()) << got.error().message();
  // 14 came through the nearest search, so it skipped the gate and ranks with quality
  // 0.5: 0.6 x 0.5 + 0.4 x 0.5 = 0.5, above 11's 0.6 x 0.35 + 0.4 x 0.1 = 0.25.
  ExpectResults(*got, {{"Overview", 0.3f}, {"abysstracker", 0.5f}, {"abysstracker", 0.35f}},
                "floors");
  EXPECT_EQ(NewSteps(), kNoIntentSteps);
}

// The tags come out as pvp, cheap, alpha-clone, not in the order the question gives them, and the
// multi-word term is joined with a hyphen.
TEST_F(ScriptedRetrieval, RequiredTagsFilterTheFitSearches) {
  auto got = retriever_->Retrieve(kBackground, "give me a cheap alpha clone fit for pvp");
  ASSERT_TRUE(got.ok());
  auto steps = NewSteps();
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[1], "abyss+pvp+cheap+alpha-clone");
  EXPECT_EQ(steps[2], "workbench+pvp+cheap+alpha-clone");
}

TEST_F(ScriptedRetrieval, FallbackScrollsBestRatedFitsWhenTheSearchesFoundNone) {
  // 31 was found by the search but too far from the question: it is not marked seen,
  // so the fallback may still take it.
  steps_["abyss+mining"] = {Json::array({Hit(31, 0.2, FitPayload("workbench", 0.9))})};
  steps_["fallback workbench+mining"] = {Json::array({
      Hit(30, 0, FitPayload("workbench", 0.05)),  // under the quality floor
      Hit(31, 0, FitPayload("workbench", 0.9)),
      Hit(32, 0, FitPayload("workbench", 0.5)),
  })};
  steps_["fallback abysstracker+mining"] = {Json::array({
      Hit(33, 0, FitPayload("abysstracker", 0.3)),
      Hit(34, 0, FitPayload("abysstracker", 0.2)),
      Hit(35, 0, FitPayload("abysstracker", 0.15)),
      Hit(36, 0, FitPayload("abysstracker", 0.12)),
  })};
  auto got = retriever_->Retrieve(kBackground, "mining fit please");
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Five kept (31 to 35); at most three reach the result, all with the scrolls' 0.35.
  ExpectResults(*got, {{"workbench", 0.35f}, {"workbench", 0.35f}, {"abysstracker", 0.35f}},
                "fallback");
  // The fallback runs after the UI guide search, scrolling workbench before abysstracker, each
  // filtered by the question's tag.
  EXPECT_EQ(NewSteps(), (std::vector<std::string>{"nearest", "abyss+mining", "workbench+mining",
                                                  "ui", "fallback workbench+mining",
                                                  "fallback abysstracker+mining"}));
  auto scrolls = qdrant_.Calls("scroll");
  ASSERT_EQ(scrolls.size(), 2u);
  // The scroll body is pinned exactly: source and tag as two separate match conditions, a limit of
  // 5, payloads requested and vectors not.
  EXPECT_EQ(scrolls[0].body, (Json{{"filter",
                                    {{"must",
                                      {{{"key", "source"}, {"match", {{"value", "workbench"}}}},
                                       {{"key", "fit_tags"}, {"match", {{"value", "mining"}}}}}}}},
                                   {"limit", 5},
                                   {"with_payload", true},
                                   {"with_vectors", false}}));
}

TEST_F(ScriptedRetrieval, NoFallbackWithoutAnActivityOrWithAFitFound) {
  struct Case {
    const char* question;
    bool abyss_fit_found;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      // An abyssal fit request has no activity.
      {"abyssal gila fit for T5 dark", false, kNoIntentSteps},
      {"mining fit please", true, {"nearest", "abyss+mining", "workbench+mining", "ui"}},
  };
  for (const auto& c : cases) {
    steps_.clear();
    if (c.abyss_fit_found) {
      // With an abysstracker fit found at similarity 0.6 and quality 0.5, the mining question ends
      // after the UI guide search, with no fallback scrolls.
      steps_["abyss+mining"] = {Json::array({Hit(40, 0.6, FitPayload("abysstracker", 0.5))})};
    }
    ASSERT_TRUE(retriever_->Retrieve(kBackground, c.question).ok());
    EXPECT_EQ(NewSteps(), c.steps) << c.question;
  }
}

// The test runs three phases. A failed embedding stops the call before any store request. A failed
// nearest search fails the call after that one request. Then every later step answers 503 and the
// call still succeeds with the nearest hit alone.
TEST_F(ScriptedRetrieval, OnlyTheEmbeddingAndTheNearestSearchFailTheCall) {
  embedder_->FailWith("embedder down");
  auto got = retriever_->Retrieve(kBackground, "drones");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "embed failed: embedder down");
  EXPECT_TRUE(NewSteps().empty()) << "nothing is asked of the store";
  // Clears the failure so the later phases can embed again.
  embedder_->FailWith(std::nullopt);

  steps_["nearest"] = {Json::array(), 500};
  got = retriever_->Retrieve(kBackground, "drones");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "qdrant search HTTP 500: failed nearest");
  EXPECT_EQ(NewSteps(), (std::vector<std::string>{"nearest"}));

  LoadTitles({"Drones"});
  steps_.clear();
  steps_["nearest"] = {Json::array({Hit(1, 0.9, Passage("Drones"))})};
  for (const char* step : {"title Drones", "abyss+mining", "workbench+mining", "ui",
                           "fallback workbench+mining", "fallback abysstracker+mining"}) {
    steps_[step] = {Json::array(), 503};
  }
  got = retriever_->Retrieve(kBackground, "drones mining fit");
  ASSERT_TRUE(got.ok()) << got.error().message();
  ExpectResults(*got, {{"Drones", 0.9f}}, "silent failures");
  // The seven requests are: nearest, title Drones, abyss+mining, workbench+mining, ui, and the two
  // fallback scrolls. None of the later failures stops the steps after it.
  EXPECT_EQ(NewSteps().size(), 7u);
}

// Only workbench is a gated source, so the pellorin fit payload stays a passage. It also comes
// before Drones despite its lower score, while the workbench hit is moved behind all the passages.
TEST_F(ScriptedRetrieval, PassagesComeFirstAndOnlyGatedSourcesAreFits) {
  steps_["nearest"] = {Json::array({
      Hit(1, 0.9, FitPayload("workbench", 0.9)), Hit(2, 0.5, Passage("Drones")),
      Hit(3, 0.4, FitPayload("pellorin", 0.9)),  // not gated: a passage
  })};
  auto got = retriever_->Retrieve(kBackground, "drones");
  ASSERT_TRUE(got.ok());
  ExpectResults(*got, {{"pellorin", 0.4f}, {"Drones", 0.5f}, {"workbench", 0.9f}}, "split");
  EXPECT_EQ((*got)[0].url, "https://fit");
  EXPECT_EQ((*got)[1].text, "Drones text");
}

TEST_F(ScriptedRetrieval, NearestSearchSendsNoFilter) {
  ASSERT_TRUE(retriever_->Retrieve(kBackground, "drones").ok());
  auto searches = qdrant_.Calls("search");
  ASSERT_FALSE(searches.empty());
  const Json& body = searches[0].body;
  EXPECT_FALSE(body.contains("filter"));
  EXPECT_EQ(body["limit"], 5);
  EXPECT_EQ(body["with_payload"], true);
  EXPECT_EQ(body["vector"].size(), testing::kHashEmbedDim);
  // With no titles loaded there are no title searches, so the fourth search is the UI guide
  // search.
  EXPECT_EQ(searches[3].body["filter"],
            (Json{{"must", {{{"key", "source_type"}, {"match", {{"value", "ui_guide"}}}}}}}));
}

// Every test hit is a workbench fit, so only similarity and quality differ between hits.
QdrantHit Ranked(int id, float similarity, Json score) {
  QdrantHit hit;
  hit.id = id;
  hit.score = similarity;
  hit.payload = FitPayload("workbench", std::move(score));
  return hit;
}

std::vector<int> Ids(const std::vector<QdrantHit>& hits) {
  std::vector<int> ids;
  for (const auto& h : hits) ids.push_back(h.id.get<int>());
  return ids;
}

TEST(RankingTest, SelectDefaultFitsKeepsTheBestThenTheHighestRated) {
  std::vector<QdrantHit> ranked = {Ranked(1, 0.9f, 0.2), Ranked(2, 0.8f, 0.9), Ranked(3, 0.7f, 0.1),
                                   Ranked(4, 0.6f, 0.5)};
  EXPECT_EQ(Ids(SelectDefaultFits(ranked)), (std::vector<int>{1, 2, 4}));
  EXPECT_TRUE(SelectDefaultFits({}).empty());
  EXPECT_EQ(Ids(SelectDefaultFits({Ranked(5, 0.1f, nullptr)})), (std::vector<int>{5}));
}

TEST(RankingTest, FinalRankBlendsSimilarityAndQualityStably) {
  std::vector<QdrantHit> hits = {
      Ranked(1, 0.5f, 0.5),  // 0.5
      // Missing quality ranks as 0.5: 0.56, between 5 and 6. Counted as 0 it would rank
      // 0.36, last; as 1, 0.76, first.
      Ranked(2, 0.6f, nullptr), Ranked(3, 0.9f, 0.0),  // 0.54
      Ranked(4, 0.2f, 1.0),                            // 0.52
      Ranked(5, 0.95f, 0.0),                           // 0.57
      Ranked(6, 0.25f, 1.0),                           // 0.55
      Ranked(7, 0.6f, 0.5),                            // 0.56: ties with 2 and stays after it
  };
  // Sorts in place by 0.6 × similarity + 0.4 × quality. For example, 6 gives 0.15 + 0.4 = 0.55.
  // Equal blends keep their input order.
  FinalRank(hits);
  EXPECT_EQ(Ids(hits), (std::vector<int>{5, 2, 7, 6, 3, 4, 1}));
}

TEST(FormatContextTest, WritesOneHeadedBlockPerResult) {
  EXPECT_EQ(FormatContext({}), "");
  // An empty source prints as "unknown" and an empty address as "no-url". Blocks are separated by
  // one blank line, and the text has no trailing newline.
  EXPECT_EQ(FormatContext({{"", "", "body", 0.5f}}), "### unknown (no-url)\nbody");
  EXPECT_EQ(FormatContext({{"Drones", "https://w/d", "a", 0.9f}, {"CONCORD", "", "b", 0.8f}}),
            "### Drones (https://w/d)\na\n\n### CONCORD (no-url)\nb");
}

class CorpusRetrieval : public CorpusTest {
 protected:
  // Loads titles before each test, so questions that name a document also run a title search.
  void SetUp() override {
    CorpusTest::SetUp();
    ASSERT_TRUE(retriever_->LoadTitles(kBackground).ok());
  }
};

TEST_F(CorpusRetrieval, AnswersWithPassagesNearTheQuestionAndAtMostThreeFits) {
  auto got = retriever_->Retrieve(kBackground, "explain drone skills and drones");
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_GE(got->size(), 2u);
  // Both chunks of the named document lead: the nearest search and its title search.
  EXPECT_EQ((*got)[0].source, "Drone Skills");
  EXPECT_EQ((*got)[1].source, "Drone Skills");
  int fits = 0;
  bool after_fit = false;
  for (const auto& r : *got) {
    bool is_fit = r.source == "workbench" || r.source == "abysstracker";
    EXPECT_FALSE(after_fit && !is_fit) << "passages come before fits";
    after_fit = after_fit || is_fit;
    fits += is_fit ? 1 : 0;
  }
  EXPECT_LE(fits, 3);
  EXPECT_LE(got->size(), 5u + 10u + 3u + 3u);
  // Four is the nearest search, the two fit searches and the UI guide search.
  EXPECT_GE(qdrant_.Calls("search").size(), 4u) << "fit searches run without fit words too";
}

TEST_F(CorpusRetrieval, AMiningQuestionFindsMiningFits) {
  auto got = retriever_->Retrieve(kBackground, "give me a mining fit for my Procurer");
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_FALSE(got->empty());
  EXPECT_EQ((*got)[0].text.rfind("[Procurer,", 0), 0u) << (*got)[0].text;
}

TEST_F(CorpusRetrieval, ServesManyQuestionsAtOnce) {
  const std::vector<std::string> questions = {"explain drone skills and drones",
                                              "give me a mining fit for my Procurer",
                                              "what does CONCORD do", "abyssal gila fit"};
  std::vector<std::vector<RAGResult>> alone;
  for (const auto& q : questions) {
    auto got = retriever_->Retrieve(kBackground, q);
    ASSERT_TRUE(got.ok());
    alone.push_back(*got);
  }
  // Each of the four questions is asked by four threads at once. A call that fails leaves its slot
  // empty, which then fails the comparison with the sequential answer.
  std::vector<std::vector<RAGResult>> together(questions.size() * 4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < together.size(); ++i) {
    threads.emplace_back([&, i] {
      auto got = retriever_->Retrieve(kBackground, questions[i % questions.size()]);
      if (got.ok()) together[i] = *got;
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < together.size(); ++i) {
    EXPECT_EQ(together[i], alone[i % questions.size()]) << questions[i % questions.size()];
  }
}

}  // namespace
}  // namespace veskar::rag
