// The pieces every battle report shares: the site choice, the JSON GET, name and ticker
// lookups, the short ISK format, the strategic-structure block and the bounded fan-out.

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "core/tools/battle.h"
#include "core/tools/handlers.h"
#include "tests/core/tools/battle_rig.h"
#include "tests/core/tools/tool_test_text.h"

namespace veskar::tools {
namespace {

using nlohmann::json;

// AnalyzeBattle answers every URL it cannot use with plain text rather than an error. The cases
// pin that text: whitespace alone means no URL, anything else is echoed after trimming, and a host
// in capitals is not matched. When one string holds two sites' hosts, the case names record which
// site's parser takes it.
TEST(BattleDispatchTest, PicksTheSiteOrAnswersWhyNot) {
  BattleRig rig;
  const std::string zkill = rig.endpoints().zkill;
  const std::string warbeacon = rig.endpoints().warbeacon;
  const std::string evetools = rig.endpoints().evetools;
  struct Case {
    std::string name;
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"blank", " \t\n ", "No battle report URL provided."},
      {"unknown site", "  https://example.com/br/1  ",
       "Unrecognized battle report URL: https://example.com/br/1"},
      {"host in capitals is not recognised",
       "http://ZKILLBOARD.COM:" + std::to_string(rig.zkill.port()) + "/related/1/2/",
       "Unrecognized battle report URL: http://ZKILLBOARD.COM:" + std::to_string(rig.zkill.port()) +
           "/related/1/2/"},
      {"both hosts go to the killboard", zkill + "/kill/5/ " + warbeacon + "/br/report/x",
       "Could not parse battle URL. Expected: " + zkill + "/related/{systemID}/{timestamp}/ or " +
           zkill + "/br/{id}/"},
      {"warbeacon before evetools", warbeacon + "/x " + evetools + "/br/1",
       "Could not parse WarBeacon URL. Expected: " + warbeacon + "/br/report/{uuid}"},
      {"evetools", evetools + "/br/short",
       "Could not parse evetools battle URL. Expected: " + evetools + "/br/{24-hex-id}"},
  };
  for (const Case& c : cases) {
    // The SDE is passed as null because choosing the site and refusing a malformed path need no
    // static data. Answer reduces the result to its text.
    EXPECT_EQ(Answer(AnalyzeBattle(platform::Context(), *rig.client, nullptr, c.url, "summary")),
              c.want)
        << c.name;
  }
  // The sum over all four fakes must stay zero. So each refusal is decided before any request is
  // sent, including the capitals case that carries the fake killboard's real port.
  EXPECT_EQ(rig.zkill.RequestCount() + rig.warbeacon.RequestCount() + rig.evetools.RequestCount() +
                rig.esi.RequestCount(),
            0u);
}

TEST(BattleFormatTest, ShortISK) {
  const std::pair<double, const char*> cases[] = {
      {999600000, "1000M"}, {1e9, "1.00B"}, {0, "0M"},        {2.5e6, "2M"},
      {3.5e6, "4M"},        {-5e6, "-5M"},  {1.5e9, "1.50B"}, {250e6, "250M"},
  };
  for (const auto& [amount, want] : cases) EXPECT_EQ(FmtISKBillionM(amount), want) << amount;
}

// FmtThousands puts a comma every three digits from the right and keeps the sign. The int64
// minimum is included because its magnitude has no positive int64, so a formatter that negates
// before grouping could not print it.
TEST(BattleFormatTest, Thousands) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {-1000, "-1,000"},
      {0, "0"},
      {999, "999"},
      {1234567, "1,234,567"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(FmtThousands(n), want) << n;
}

// EtGetJSON returns the body on success and sends Accept and User-Agent headers. It turns any
// other status into an error reading "HTTP <status>"; alliance 5 is unknown to the fake, which
// answers 404.
TEST(BattleHttpTest, JsonGetSendsItsHeadersAndRefusesOtherStatuses) {
  BattleRig rig;
  rig.esi.AddAlliance(99000001, "ALPHA");
  auto ok = EtGetJSON(platform::Context(), *rig.client,
                      rig.endpoints().esi + "/latest/alliances/99000001/?datasource=tranquility");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(json::parse(*ok)["ticker"], "ALPHA");
  ASSERT_EQ(rig.esi.Requests().size(), 1u);
  // Requests() is held in a local so the reference below points into a vector that lives for the
  // rest of the test.
  const auto requests = rig.esi.Requests();
  const auto& request = requests[0];
  EXPECT_EQ(request.headers.Get("Accept"), "application/json");
  EXPECT_EQ(request.headers.Get("User-Agent"), "Veskar/1.0 (github.com/veskar-app/veskar)");

  auto missing = EtGetJSON(platform::Context(), *rig.client,
                           rig.endpoints().esi + "/latest/alliances/5/?datasource=tranquility");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "HTTP 404");
}

// EtESIBatchNames sends one POST whose body is the ids as a JSON array in the order given. It
// returns one id-to-name map covering alliance, corporation and type ids alike.
TEST(BattleHttpTest, BulkNamesPostTheIdsAsJson) {
  BattleRig rig;
  rig.esi.AddName(99000001, "Alpha Alliance", "alliance");
  rig.esi.AddName(98000001, "A Corp", "corporation");
  rig.esi.AddName(587, "Rifter", "inventory_type");
  auto names = EtESIBatchNames(platform::Context(), *rig.client, {99000001, 98000001, 587});
  ASSERT_TRUE(names.ok()) << names.error().message();
  EXPECT_EQ(*names, (std::map<std::int64_t, std::string>{
                        {587, "Rifter"}, {98000001, "A Corp"}, {99000001, "Alpha Alliance"}}));
  ASSERT_EQ(rig.esi.Requests().size(), 1u);
  const auto requests = rig.esi.Requests();
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/latest/universe/names/?datasource=tranquility");
  EXPECT_EQ(request.body, "[99000001,98000001,587]");
  EXPECT_EQ(request.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(request.headers.Get("Accept"), "application/json");

  // With the names path switched to 500, the call fails with the status behind an "ESI names:"
  // prefix instead of returning an empty map.
  rig.esi.SetStatus("/universe/names/", 500);
  auto failed = EtESIBatchNames(platform::Context(), *rig.client, {587});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "ESI names: HTTP 500");
}

// EtFetchAllianceTickers asks for each alliance separately, making three requests for three ids.
// It leaves out any that fails without reporting an error: id 2 is unknown to the fake and id 3
// answers malformed JSON.
TEST(BattleHttpTest, TickersLeaveOutAllianceThatFail) {
  BattleRig rig;
  rig.esi.AddAlliance(1, "ONE");
  rig.esi.AddAlliance(3, "THREE");
  rig.esi.SetMalformed("/alliances/3/");
  auto tickers = EtFetchAllianceTickers(platform::Context(), *rig.client, {1, 2, 3});
  EXPECT_EQ(tickers, (std::map<std::int64_t, std::string>{{1, "ONE"}}));
  EXPECT_EQ(rig.esi.RequestCount(), 3u);
}

// FirstNameIDs keeps first-seen order, drops zeros and repeats, and caps the list at 500, so ids 1
// to 600 yield 1 to 500.
TEST(BattleNamesTest, FirstNameIDsKeepsOrderDropsZerosAndRepeatsAndStopsAt500) {
  EXPECT_EQ(FirstNameIDs({5, 0, 3, 5, 7}), (std::vector<std::int64_t>{5, 3, 7}));
  std::vector<std::int64_t> many;
  for (std::int64_t i = 1; i <= 600; ++i) many.push_back(i);
  auto first = FirstNameIDs(many);
  ASSERT_EQ(first.size(), 500u);
  EXPECT_EQ(first.back(), 500);
}

// Names come from the fixed 17-entry table, looked up by id alone, so any id outside it answers an
// empty string.
TEST(StrategicStructuresTest, MatchedByIdOnly) {
  EXPECT_EQ(kStrategicStructureTypes.size(), 17u);
  EXPECT_EQ(StrategicStructureName(35834), "Keepstar");
  EXPECT_EQ(StrategicStructureName(35835), "Athanor");
  EXPECT_EQ(StrategicStructureName(35836), "Tatara");
  EXPECT_EQ(StrategicStructureName(35841), "Ansiblex Jump Gate");
  EXPECT_EQ(StrategicStructureName(47514), "'Horizon' Fortizar");
  // An unpublished namesake of the Azbel, and an id the game does not have.
  EXPECT_EQ(StrategicStructureName(58735), "");
  EXPECT_EQ(StrategicStructureName(35823), "");
}

// AppendStrategicBlock credits a structure to the alliance id that appears most often among its
// attackers: {2, 1, 1} gives 1 and {2, 2, 1} gives 2. It labels that alliance by bracketed ticker,
// else by name, else by bare id, and drops the "destroyed by" part when there is no attacker
// alliance.
TEST(StrategicStructuresTest, BlockNamesTheMostFrequentAttackerAlliance) {
  const std::map<std::int64_t, std::string> tickers = {{1, "ONE"}};
  const std::map<std::int64_t, std::string> names = {{2, "Two Alliance"}, {1, "One Alliance"}};
  const std::string note =
      "  NOTE: The side that lost the structure lost the strategic objective of this battle, "
      "regardless of ship kill counts or ISK efficiency.";
  struct Case {
    const char* name;
    std::vector<std::int64_t> attackers;
    std::string want_line;
  };
  const Case cases[] = {
      {"ticker", {2, 1, 1}, "  ⚠️ **Keepstar destroyed** (90.00B ISK) — destroyed by [ONE]"},
      {"name without ticker",
       {2, 2, 1},
       "  ⚠️ **Keepstar destroyed** (90.00B ISK) — destroyed by Two Alliance"},
      {"id without either", {3}, "  ⚠️ **Keepstar destroyed** (90.00B ISK) — destroyed by 3"},
      {"no attacker alliance", {}, "  ⚠️ **Keepstar destroyed** (90.00B ISK)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // The 90e9 value prints as 90.00B through the short ISK format.
    AppendStrategicBlock(lines, {{"Keepstar", 90e9, c.attackers}}, tickers, names);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "", "### Strategic objective(s) destroyed:", c.want_line, note}))
        << c.name;
  }
  std::vector<std::string> none;
  // An empty structure list appends nothing, not even the blank line and heading.
  AppendStrategicBlock(none, {}, tickers, names);
  EXPECT_TRUE(none.empty());
}

// RunBounded calls the task once for every index on at most 3 threads. The task for index 7
// throws, yet the other tasks still run and nothing escapes the call.
TEST(RunBoundedTest, RunsEveryTaskOnceOnAtMostTheSlots) {
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::vector<int> runs(50, 0);
  RunBounded(runs.size(), 3, [&](std::size_t i) {
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
    ++runs[i];
    if (i == 7) throw std::runtime_error("one task fails alone");
  });
  EXPECT_LE(threads.size(), 3u);
  // Exactly 50 counts of one means no index was skipped or run twice, including the one that
  // threw.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 50);
}

}  // namespace
}  // namespace veskar::tools
