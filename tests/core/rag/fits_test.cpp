/*
 * Tests the fit queries of the Qdrant retriever over the shared corpus, plus the per-source
 * quality floor. ScrollFits filters by source, ship and tags, drops fits under the floors, and
 * retries once without tags when a ship is named. ScrollListFits counts exactly and then scrolls
 * with the same filter and no floor, and CountFits only counts. Failed store calls come back as
 * errors naming the operation, the HTTP status and the body. NewCalls slices the fake store's
 * request log so each case checks only its own requests.
 */
#include "core/rag/fits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/rag/fits_internal.h"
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

const Context kBackground = Context::Background();

// qdrant_ and retriever_ come from CorpusTest; this fixture only adds tracking of which recorded
// calls have already been checked.
class FitsTest : public CorpusTest {
 protected:
  // Returns the calls recorded since the previous invocation and moves seen_ to the end. This
  // relies on the fake's log only growing.
  std::vector<FakeQdrant::Call> NewCalls() {
    auto calls = qdrant_.Calls();
    std::vector<FakeQdrant::Call> fresh(calls.begin() + static_cast<long>(seen_), calls.end());
    seen_ = calls.size();
    return fresh;
  }

  std::size_t seen_ = 0;
};

// Each score is printed through Json, so whole values read as 0.0 and the labels stay exact
// strings.
std::vector<std::string> Labels(const std::vector<FitHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits)
    out.push_back(h.ship_name + "/" + h.source + "/" + Json(h.score).dump());
  return out;
}

using Strings = std::vector<std::string>;

// Fetch sizes are 25 for limit 0, 15 for limit 3 and 50 for limit 50. Dropped tag filters keep
// their order (context, combat_role, alpha_clone), and alpha_clone appears with the tag value
// alpha-clone. Without a ship nothing is relaxed, and a retry whose hits all fall under the floors
// is reported empty and unrelaxed. The workbench floor is 0.1 and the abysstracker floor 0.2, both
// inclusive, and zkillboard_meta fits appear only when that source is requested.
TEST_F(FitsTest, ScrollFitsAppliesFloorsAndRelaxesOnceForAShip) {
  struct Case {
    const char* name;
    FitQuery query;
    std::vector<int> scroll_limits;
    bool relaxed;
    std::vector<FitTagFilter> dropped;
    Strings hits;
  };
  const std::vector<Case> cases = {
      {"limit 0 fetches 25; the 0.05 workbench fit is dropped",
       {.ship_name = "Rifter"},
       {25},
       false,
       {},
       {"Rifter/workbench/0.45", "Rifter/workbench/0.3", "Rifter/workbench/0.2"}},
      {"limit 50 fetches 50",
       {.ship_name = "Rifter", .limit = 50},
       {50},
       false,
       {},
       {"Rifter/workbench/0.45", "Rifter/workbench/0.3", "Rifter/workbench/0.2"}},
      {"limit 3 fetches 15",
       {.ship_name = "Rifter", .limit = 3},
       {15},
       false,
       {},
       {"Rifter/workbench/0.45", "Rifter/workbench/0.3", "Rifter/workbench/0.2"}},
      {"tags that match",
       {.ship_name = "Rifter", .activity = "pvp", .cost_class = "cheap"},
       {25},
       false,
       {},
       {"Rifter/workbench/0.45"}},
      {"tags that match nothing are dropped for the ship",
       {.ship_name = "Rifter", .activity = "mining", .cost_class = "blingy"},
       {25, 25},
       true,
       {{"activity", "mining"}, {"cost_class", "blingy"}},
       {"Rifter/workbench/0.45", "Rifter/workbench/0.3", "Rifter/workbench/0.2"}},
      {"every tag filter is named, in order",
       {.ship_name = "Rifter", .context = "solo", .combat_role = "tackle", .alpha_clone = true},
       {25, 25},
       true,
       {{"context", "solo"}, {"combat_role", "tackle"}, {"alpha_clone", "alpha-clone"}},
       {"Rifter/workbench/0.45", "Rifter/workbench/0.3", "Rifter/workbench/0.2"}},
      {"no ship: no relaxation",
       {.activity = "mining", .cost_class = "blingy"},
       {25},
       false,
       {},
       {}},
      {"no tags: no second scroll", {.ship_name = "Vexor"}, {25}, false, {}, {}},
      {"a relaxed retry under the floors is empty and not relaxed",
       {.ship_name = "Vexor", .activity = "pvp"},
       {25, 25},
       false,
       {},
       {}},
      {"tracker floor 0.2, other sources unfloored",
       {.ship_name = "Gila"},
       {25},
       false,
       {},
       {"Gila/abysstracker/0.9", "Gila/pellorin/0.0"}},
      {"a fit exactly at the tracker floor is kept",
       {.ship_name = "Ishtar"},
       {25},
       false,
       {},
       {"Ishtar/abysstracker/0.2", "Ishtar/vintrasol/0.5"}},
      {"one source",
       {.ship_name = "Gila", .source = "abysstracker"},
       {25},
       false,
       {},
       {"Gila/abysstracker/0.9"}},
      {"killmail fits only when asked for",
       {.ship_name = "Rifter", .source = "zkillboard_meta"},
       {25},
       false,
       {},
       {"Rifter/zkillboard_meta/0.0"}},
  };
  for (const auto& c : cases) {
    auto got = retriever_->ScrollFits(kBackground, c.query);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(Labels(got->hits), c.hits) << c.name;
    EXPECT_EQ(got->relaxed, c.relaxed) << c.name;
    EXPECT_EQ(got->dropped_filters, c.dropped) << c.name;
    std::vector<int> limits;
    // Every call since the last check is a scroll here, so each limit records one fetch.
    for (const auto& call : NewCalls()) limits.push_back(call.body["limit"]);
    EXPECT_EQ(limits, c.scroll_limits) << c.name;
  }
}

// The default source list holds four sources, without zkillboard_meta. The retry keeps the source
// and ship conditions and drops only the tag condition.
TEST_F(FitsTest, ScrollFitsSendsSourceShipThenTags) {
  ASSERT_TRUE(
      retriever_->ScrollFits(kBackground, {.ship_name = "Rifter", .activity = "mining"}).ok());
  auto calls = NewCalls();
  ASSERT_EQ(calls.size(), 2u);
  Json source = {{"key", "source"},
                 {"match", {{"any", {"workbench", "abysstracker", "pellorin", "vintrasol"}}}}};
  Json ship = {{"key", "ship_name"}, {"match", {{"value", "Rifter"}}}};
  Json tag = {{"key", "fit_tags"}, {"match", {{"value", "mining"}}}};
  EXPECT_EQ(calls[0].body, (Json{{"filter", {{"must", {source, ship, tag}}}},
                                 {"limit", 25},
                                 {"with_payload", true},
                                 {"with_vectors", false}}));
  EXPECT_EQ(calls[1].body["filter"], (Json{{"must", {source, ship}}}));
}

// Listing covers every source, killmail fits included. Pages default to 50 and are capped at 200,
// and count and scroll get the same filter so total and page agree. The Rifter total of 5 exceeds
// a page of 2.
TEST_F(FitsTest, ListingCountsFirstAndAppliesNoFloor) {
  struct Case {
    const char* name;
    ListFitQuery query;
    int scroll_limit;
    std::int64_t total;
    std::size_t points;
  };
  const Case cases[] = {
      {"every source including killmail fits", {}, 50, 15, 15},
      {"limit above the cap", {.limit = 1000}, 200, 15, 15},
      {"total exceeds the page; the 0.05 fit is listed",
       {.ship_name = "Rifter", .limit = 2},
       2,
       5,
       2},
      {"tag and filament", {.tag = "abyss", .filament_type = "exotic"}, 50, 2, 2},
      {"one source and tag", {.source = "workbench", .tag = "mining"}, 50, 2, 2},
  };
  for (const auto& c : cases) {
    auto got = retriever_->ScrollListFits(kBackground, c.query);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(got->total, c.total) << c.name;
    EXPECT_EQ(got->points.size(), c.points) << c.name;
    auto calls = NewCalls();
    ASSERT_EQ(calls.size(), 2u) << c.name;
    EXPECT_EQ(calls[0].operation, "count") << c.name;
    EXPECT_EQ(calls[0].body["exact"], true);
    EXPECT_EQ(calls[1].operation, "scroll");
    EXPECT_EQ(calls[1].body["limit"], c.scroll_limit) << c.name;
    EXPECT_EQ(calls[0].body["filter"], calls[1].body["filter"]) << c.name;
  }
  // With no floor, the 0.05 workbench fit that ScrollFits drops is listed here.
  auto rifters = retriever_->ScrollListFits(kBackground, {.ship_name = "Rifter", .limit = 2});
  ASSERT_TRUE(rifters.ok());
  EXPECT_EQ(Labels(rifters->points), (Strings{"Rifter/workbench/0.45", "Rifter/workbench/0.05"}));
}

// 250 matches against a requested 1000: the page stops at 200 while the exact count still reports
// 250.
TEST_F(FitsTest, ListingPagesAreCappedButTheTotalIsNot) {
  Json points = Json::array();
  for (int i = 1; i <= 250; ++i) {
    points.push_back({{"id", i}, {"payload", {{"source", "zkillboard_meta"}, {"score", 0}}}});
  }
  qdrant_.LoadFixture("many", points);
  auto retriever = NewHashRetriever(qdrant_, "many");
  auto got = retriever->ScrollListFits(kBackground, {.limit = 1000});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->total, 250);
  EXPECT_EQ(got->points.size(), 200u);
}

// The filter uses the full five-source list, zkillboard_meta included, and the limit of 1 is
// absent from the count body, so all five Rifters are counted.
TEST_F(FitsTest, CountFitsIgnoresTheLimit) {
  auto got = retriever_->CountFits(kBackground, {.ship_name = "Rifter", .limit = 1});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 5);
  auto calls = NewCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(
      calls[0].body,
      (Json{{"filter",
             {{"must",
               {{{"key", "source"},
                 {"match",
                  {{"any",
                    {"workbench", "abysstracker", "zkillboard_meta", "pellorin", "vintrasol"}}}}},
                {{"key", "ship_name"}, {"match", {{"value", "Rifter"}}}}}}}},
            {"exact", true}}));
}

// The count runs first, and its failure ends the call before any scroll is sent.
TEST_F(FitsTest, AFailedCountSendsNoScroll) {
  qdrant_.SetScript([](const FakeQdrant::Call& call) -> std::optional<FakeReply> {
    if (call.operation == "count") return FakeReply::Text(500, "count broke");
    return std::nullopt;
  });
  auto got = retriever_->ScrollListFits(kBackground, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "qdrant count HTTP 500: count broke");
  EXPECT_EQ(qdrant_.Calls("scroll").size(), 0u);
}

// The same scroll failure fails a listing, after its count succeeds, and a ScrollFits call.
TEST_F(FitsTest, AFailedScrollFailsTheCall) {
  qdrant_.SetScript([](const FakeQdrant::Call& call) -> std::optional<FakeReply> {
    if (call.operation == "scroll") return FakeReply::Text(503, "scroll broke");
    return std::nullopt;
  });
  auto listed = retriever_->ScrollListFits(kBackground, {});
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().message(), "qdrant scroll HTTP 503: scroll broke");
  auto fits = retriever_->ScrollFits(kBackground, {.ship_name = "Rifter"});
  ASSERT_FALSE(fits.ok());
  EXPECT_EQ(fits.error().message(), "qdrant scroll HTTP 503: scroll broke");
}

// Floors apply per source: workbench needs 0.1 and abysstracker 0.2, both inclusive, while
// pellorin, vintrasol and zkillboard_meta keep any score, even a negative one.
TEST(FitFloorTest, FloorsDependOnTheSource) {
  struct Case {
    const char* source;
    double score;
    bool kept;
  };
  const Case cases[] = {
      {"workbench", 0.05, false},   {"workbench", 0.1, true}, {"abysstracker", 0.15, false},
      {"abysstracker", 0.2, true},  {"pellorin", 0.0, true},  {"vintrasol", -1.0, true},
      {"zkillboard_meta", 0, true},
  };
  for (const auto& c : cases) {
    FitHit hit;
    hit.source = c.source;
    hit.score = c.score;
    EXPECT_EQ(PassesQualityFloor(hit), c.kept) << c.source << " " << c.score;
  }
}

}  // namespace
}  // namespace veskar::rag
