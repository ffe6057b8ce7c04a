/*
 * Tests how a question is cut into lowercase tokens, how document titles are ranked against it,
 * and how a retriever over a fake vector store loads titles and fetches the chunks of the title a
 * question names. The token and ranking tests call free functions directly. The LoadTitles and
 * ScrollByTitle tests build a retriever with NewHashRetriever over a FakeQdrant, whose fixture or
 * script answers each scroll request. They then check both the retriever's titles and the request
 * bodies the fake recorded. ScrollByTitle matches only against loaded titles, so a retriever that
 * never ran LoadTitles sends no request.
 */
#include "core/rag/titles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/rag/qdrant_retriever.h"
#include "core/rag/titles_internal.h"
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
using Titles = std::vector<std::string>;

// A context with no deadline, shared by every call that need not be cancelled; only the deadline
// test derives a bounded context from it.
const Context kBackground = Context::Background();

// Tokens are lower-cased, keep hyphens, digits and underscores after their first letter, and
// repeat as often as written. Leading digits and underscores are skipped ("12abc" gives "abc"),
// tokens of two characters or fewer are dropped ("vs", "x1", "и"), and stopwords are removed.
// Cyrillic is inside the token alphabet; "ś", "ł" and "ä" are not.
TEST(TitleTokensTest, DropsStopwordsAndShortWords) {
  struct Case {
    const char* question;
    Titles want;
  };
  const Case cases[] = {
      {"Explain how drones work in high sec", {"drones", "work", "high", "sec"}},
      {"drones DRONES drones", {"drones", "drones", "drones"}},
      {"ship-fitting_101 vs x1", {"ship-fitting_101"}},
      {"ДРОНЫ и корабли", {"дроны", "корабли"}},
      // Letters outside the token alphabet end a token: "wyjaśnij" splits at "ś".
      {"wyjaśnij jak działa", {"wyja", "nij", "dzia"}},
      {"Erklär mir was", {"erkl", "mir"}},
      {"12abc _abc", {"abc", "abc"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractQueryTokens(c.question), c.want) << c.question;
  }
  EXPECT_TRUE(IsQueryStopword("wyjaśnij")) << "kept in the set although never a token";
  // "a" would already be dropped for its length, so this checks the stopword set on its own, apart
  // from the length rule.
  EXPECT_TRUE(IsQueryStopword("a"));
  EXPECT_FALSE(IsQueryStopword("drones"));
}

// Digits and spaces are neutral, so "PVP 101" counts and "123" or "" do not. Accented and Cyrillic
// capitals count as upper letters, and one accented small letter ("CONCORDé") disqualifies the
// title.
TEST(TitleTokensTest, UpperTitleNeedsAnUpperAndNoLowerLetter) {
  struct Case {
    const char* title;
    bool want;
  };
  const Case cases[] = {
      {"CONCORD", true}, {"PVP 101", true}, {"ДРОНЫ", true}, {"Drones", false},
      {"123", false},    {"", false},       {"ÉCOLE", true}, {"CONCORDé", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUpperTitle(c.title), c.want) << c.title;
}

TEST(LexicalTitleMatchTest, RanksTitlesTheQuestionNames) {
  // 22 characters of words plus 228 x's make 250. The title holds all three question words, yet it
  // must rank below the two-hit "ships drones", so scoring weighs length. The assertion guards the
  // padding arithmetic.
  const std::string long_title = "drones missions ships " + std::string(228, 'x');
  ASSERT_EQ(long_title.size(), 250u);
  struct Case {
    const char* name;
    Titles titles;
    std::string question;
    Titles want;
  };
  // Each expectation lists only titles that score, best first. A whole-title mention outranks
  // token hits, and a title with neither is dropped ("abysstracker", "Drones" beside
  // "drone_skills"). An upper-case title is mentioned only in capitals, and titles of three
  // characters never are. A spaced title is also mentioned by its underscored form, but not the
  // reverse. Ties keep input order, and at most five come back.
  const std::vector<Case> cases = {
      {"no titles", {}, "drones", {}},
      {"whole mention beats token hits",
       {"Drones", "Drone Skills"},
       "tell me about drone skills",
       {"Drone Skills", "Drones"}},
      {"capitals mention a one-word title", {"CONCORD"}, "what does CONCORD do", {"CONCORD"}},
      {"lower case is only a token hit",
       {"CONCORD", "Concordance"},
       "what does concord do",
       {"CONCORD", "Concordance"}},
      {"three characters never a mention", {"PvP", "PVP"}, "PVP tips", {"PvP", "PVP"}},
      {"underscored title mentioned as written",
       {"drone_skills", "Drones"},
       "see drone_skills please",
       {"drone_skills"}},
      {"spaced title mentioned with underscores",
       {"Drone Skills"},
       "see drone_skills",
       {"Drone Skills"}},
      // Both score two token hits (equal keys keep their order); a mention would have
      // put drone_skills first.
      {"underscored title not mentioned with spaces",
       {"skills drone", "drone_skills"},
       "about drone skills",
       {"skills drone", "drone_skills"}},
      {"long titles weigh their length",
       {long_title, "ships drones"},
       "drones missions ships",
       {"ships drones", long_title}},
      {"fit sources are titles too",
       {"workbench", "abysstracker"},
       "list of workbench fits",
       {"workbench"}},
      {"at most five",
       {"drones a", "drones b", "drones c", "drones d", "drones e", "drones f"},
       "drones",
       {"drones a", "drones b", "drones c", "drones d", "drones e"}},
      {"Cyrillic lower-cased per character",
       {"Дроны и корабли"},
       "ДРОНЫ И КОРАБЛИ",
       {"Дроны и корабли"}},
      {"substring counts as a hit", {"Network Basics"}, "how does work happen", {"Network Basics"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LexicalTitleMatch(c.question, c.titles), c.want) << c.name;
  }
}

// A store page of points whose payload "source" is each title.
Json Points(const std::vector<Json>& ids, const std::vector<Json>& sources) {
  // Ids and sources are paired by index, so sources must be at least as long as ids.
  Json points = Json::array();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    points.push_back({{"id", ids[i]}, {"payload", {{"source", sources[i]}, {"text", "t"}}}});
  }
  return points;
}

class LoadTitlesTest : public ::testing::Test {
 protected:
  std::unique_ptr<QdrantRetriever> Retriever(const std::string& collection) {
    // Builds a retriever over this fixture's fake store; its titles stay empty until LoadTitles
    // runs.
    return NewHashRetriever(qdrant_, collection);
  }
  FakeQdrant qdrant_;
};

// Sources cycle through i % 30, so 600 points collapse to 30 titles in first-seen order. Id 1
// gives "Title 1" first, and id 30 gives "Title 0" last. Point 601 has a numeric source and 602
// has none; neither adds a title.
TEST_F(LoadTitlesTest, PagesThroughNumericIdsInFirstSeenOrder) {
  Json points = Json::array();
  for (int i = 1; i <= 600; ++i) {
    points.push_back({{"id", i}, {"payload", {{"source", "Title " + std::to_string(i % 30)}}}});
  }
  points.push_back({{"id", 601}, {"payload", {{"source", 42}}}});
  points.push_back({{"id", 602}, {"payload", Json::object()}});
  qdrant_.LoadFixture("kb", points);
  auto retriever = Retriever("kb");
  ASSERT_TRUE(retriever->LoadTitles(kBackground).ok());
  ASSERT_EQ(retriever->titles().size(), 30u);
  EXPECT_EQ(retriever->titles().front(), "Title 1");
  EXPECT_EQ(retriever->titles().back(), "Title 0");

  // With a page limit of 250, 602 points take three requests. The first request sends a null
  // offset and no filter. Each later request sends the next offset the store returned: the id
  // after the last one read, 251 and then 501.
  auto calls = qdrant_.Calls("scroll");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(
      calls[0].body,
      (Json{{"limit", 250}, {"with_payload", true}, {"with_vectors", false}, {"offset", nullptr}}));
  EXPECT_EQ(calls[1].body["offset"], 251);
  EXPECT_EQ(calls[2].body["offset"], 501);
  EXPECT_FALSE(calls[0].body.contains("filter"));
}

// Three hundred string ids, where all but the last share one source, so the load yields two titles
// across two pages.
TEST_F(LoadTitlesTest, PassesTextOffsetsBackAsTheyCame) {
  Json points = Json::array();
  for (int i = 0; i < 300; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    points.push_back({{"id", id}, {"payload", {{"source", i < 299 ? "Shared" : "Last"}}}});
  }
  qdrant_.LoadFixture("uuids", points);
  auto retriever = Retriever("uuids");
  ASSERT_TRUE(retriever->LoadTitles(kBackground).ok());
  EXPECT_EQ(retriever->titles(), (Titles{"Shared", "Last"}));
  auto calls = qdrant_.Calls("scroll");
  ASSERT_EQ(calls.size(), 2u);
  // Index 250 is the first point of page two, so the store's string offset is sent back unchanged
  // rather than coerced to a number.
  EXPECT_EQ(calls[1].body["offset"], "00000000-0000-4000-8000-000000000250");
}

TEST_F(LoadTitlesTest, KeepsTheListUnlessEveryPageWasRead) {
  struct Case {
    const char* name;
    std::vector<FakeReply> pages;
    bool ok;
    const char* error_prefix;
    Titles titles;
  };
  // page1 points on to offset 3, and last ends the chain with a null offset. Together they form a
  // two-page load of A, B, C.
  const Json page1 = {
      {"result", {{"points", Points({1, 2}, {"A", "B"})}, {"next_page_offset", 3}}}};
  const Json last = {{"result", {{"points", Points({3}, {"C"})}, {"next_page_offset", nullptr}}}};
  // Titles are replaced only after every page is read, and any failure leaves the list empty. A
  // 500 carrying an error object on the first page counts as an empty store and succeeds.
  const std::vector<Case> cases = {
      {"whole load",
       {FakeReply::Json(200, page1.dump()), FakeReply::Json(200, last.dump())},
       true,
       "",
       {"A", "B", "C"}},
      {"first page not JSON", {FakeReply::Text(200, "<html>")}, false, "parse json: ", {}},
      {"first page an error object: nothing to load",
       {FakeReply::Json(500, R"({"status":{"error":"x"}})")},
       true,
       "",
       {}},
      {"later page refused",
       {FakeReply::Json(200, page1.dump()), FakeReply::Json(503, R"({"status":{"error":"busy"}})")},
       false,
       "qdrant scroll HTTP 503: ",
       {}},
      {"later page garbage",
       {FakeReply::Json(200, page1.dump()), FakeReply::Json(200, "{")},
       false,
       "parse json: ",
       {}},
  };
  for (const auto& c : cases) {
    // A fresh store per case, so recorded calls and scripts do not leak between cases.
    FakeQdrant qdrant;
    // The counter is held by shared_ptr so it advances across calls even if the script is copied.
    // Once the replies run out, the last one repeats.
    auto pages = std::make_shared<std::vector<FakeReply>>(c.pages);
    auto next = std::make_shared<std::size_t>(0);
    qdrant.SetScript([pages, next](const FakeQdrant::Call&) -> std::optional<FakeReply> {
      return (*pages)[std::min((*next)++, pages->size() - 1)];
    });
    auto retriever = NewHashRetriever(qdrant, "kb");
    auto status = retriever->LoadTitles(kBackground);
    EXPECT_EQ(status.ok(), c.ok) << c.name;
    if (!status.ok()) {
      // rfind(prefix, 0) == 0 is a starts-with test; the empty prefix of a passing case would
      // always match.
      EXPECT_EQ(status.error().message().rfind(c.error_prefix, 0), 0u)
          << c.name << ": " << status.error().message();
    }
    EXPECT_EQ(retriever->titles(), c.titles) << c.name;
  }
}

TEST_F(LoadTitlesTest, PagesThatNeverEndAreStoppedByTheCallersDeadline) {
  // Every page points on to a next id, so only the 300 ms deadline ends the load. The error must
  // be a context error, and titles read before it must not be kept.
  auto next = std::make_shared<int>(0);
  qdrant_.SetScript([next](const FakeQdrant::Call&) -> std::optional<FakeReply> {
    int id = ++*next;
    Json page = {
        {"result",
         {{"points", Points({id}, {"T" + std::to_string(id)})}, {"next_page_offset", id + 1}}}};
    return FakeReply::Json(200, page.dump());
  });
  auto retriever = Retriever("kb");
  auto [ctx, cancel] = platform::WithTimeout(kBackground, std::chrono::milliseconds(300));
  auto status = retriever->LoadTitles(ctx);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().IsContextError()) << status.error().message();
  EXPECT_TRUE(retriever->titles().empty());
}

class ScrollByTitleTest : public ::testing::Test {
 protected:
  // Loads four titles with two chunks each, except "Magic 14" with twelve, plus one Drones chunk
  // with empty text. LoadTitles runs here because ScrollByTitle only matches loaded titles.
  void SetUp() override {
    Json points = Json::array();
    int id = 1;
    for (const char* title : {"The Fundamentals", "Drone Skills", "Drones", "Magic 14"}) {
      for (int chunk = 0; chunk < (std::string(title) == "Magic 14" ? 12 : 2); ++chunk) {
        points.push_back({{"id", id++},
                          {"payload",
                           {{"source", title},
                            {"text", std::string(title) + " part " + std::to_string(chunk)}}}});
      }
    }
    points.push_back({{"id", id++}, {"payload", {{"source", "Drones"}, {"text", ""}}}});
    qdrant_.LoadFixture("kb", points);
    retriever_ = NewHashRetriever(qdrant_, "kb");
    ASSERT_TRUE(retriever_->LoadTitles(kBackground).ok());
  }

  FakeQdrant qdrant_;
  std::unique_ptr<QdrantRetriever> retriever_;
};

// A question naming a title returns that title and its chunk texts, capped at the limit of 10, so
// Magic 14 gives 10 of its 12. Empty texts are dropped. A question naming no title returns an
// empty title and no texts.
TEST_F(ScrollByTitleTest, FetchesTheChunksOfTheNamedDocument) {
  struct Case {
    const char* question;
    const char* title;
    std::size_t chunks;
  };
  const Case cases[] = {
      {"list the fundamentals", "The Fundamentals", 2},
      {"list every fundamentals item", "The Fundamentals", 2},
      {"list all drone skills", "Drone Skills", 2},
      {"list of drones", "Drones", 2},  // the empty text is left out
      {"list magic 14 entries", "Magic 14", 10},
      {"list of ships", "", 0},
  };
  for (const auto& c : cases) {
    auto got = retriever_->ScrollByTitle(kBackground, c.question, 10);
    ASSERT_TRUE(got.ok()) << c.question;
    EXPECT_EQ(got->title, c.title) << c.question;
    EXPECT_EQ(got->texts.size(), c.chunks) << c.question;
  }
  // The last recorded scroll is for Magic 14, although "list of ships" ran after it, so an
  // unmatched question sends no request. The body filters on payload source with the given limit
  // and no offset.
  auto calls = qdrant_.Calls("scroll");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().body,
            (Json{{"filter", {{"must", {{{"key", "source"}, {"match", {{"value", "Magic 14"}}}}}}}},
                  {"limit", 10},
                  {"with_payload", true},
                  {"with_vectors", false}}));
}

TEST_F(ScrollByTitleTest, AFailedFetchNamesTheTitle) {
  // Every request now fails with HTTP 500, and the error wraps the store's message with the
  // matched title in quotes.
  qdrant_.SetScript([](const FakeQdrant::Call&) -> std::optional<FakeReply> {
    return FakeReply::Text(500, "down");
  });
  auto got = retriever_->ScrollByTitle(kBackground, "list the fundamentals", 10);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "scroll chunks for \"The Fundamentals\": qdrant scroll HTTP 500: down");
}

TEST_F(ScrollByTitleTest, NoTitlesMeansNoFetch) {
  // A retriever that never loaded titles matches nothing. Counting all calls, not only scrolls,
  // shows it sent no request of any kind.
  auto retriever = NewHashRetriever(qdrant_, "kb");
  std::size_t before = qdrant_.Calls().size();
  auto got = retriever->ScrollByTitle(kBackground, "list the fundamentals", 10);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->title, "");
  EXPECT_EQ(qdrant_.Calls().size(), before);
}

}  // namespace
}  // namespace veskar::rag
