// The market, type, item-search, ship-stat and solar-system tools through ExecuteTool,
// over a fake game API and a small hand-made static-data file.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/sde/sde.h"
#include "core/tools/client.h"
#include "core/tools/dispatch.h"
#include "core/tools/esi.h"
#include "core/tools/game_api_texts_internal.h"
#include "core/tools/handlers.h"
#include "platform/context.h"
#include "platform/text.h"
#include "tests/core/tools/sde_suite.h"
#include "tests/core/tools/tool_test_text.h"
#include "tests/core/tools/waits.h"
#include "tests/fakes/fake_esi.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_clock.h"

namespace veskar::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EsiOrderFixture;
using testing::EsiTypeFixture;

// Matches the 'Jita' row of kData's mapSolarSystems, so the system tools resolve the name "Jita"
// to this id. The fake's kill and sovereignty entries are keyed by this id. It also appears after
// "type_id=" in the dead-API texts.
constexpr std::int64_t kJita = 30000142;
// Matches the '1DQ1-A' row in kData. It gives a system with sovereignty entries but no kill
// entries.
constexpr std::int64_t kNullSec = 30004759;

// Tristan carries every stat the answer shows, a capacity, and also attributes 38 and
// 69, which are not the cargo hold and the hull: they must not show. Its neighbours
// make the fuzzy matches: Tristram (no attributes), Tritanium, Trinity.
constexpr std::string_view kData = R"sql(
INSERT INTO invTypes (typeID, groupID, typeName, published, capacity) VALUES
  (34, 18, 'Tritanium', 1, NULL),
  (35, 18, 'Pyerite', 1, NULL),
  (44992, 1875, 'PLEX', 1, NULL),
  (593, 25, 'Tristan', 1, 140.0),
  (599, 25, 'Tristram', 1, 95.0),
  (587, 25, 'Rifter', 1, NULL),
  (601, 25, 'Trinity', 1, NULL);
INSERT INTO dgmTypeAttributes (typeID, attributeID, valueInt, valueFloat) VALUES
  (593, 11, NULL, 40.5), (593, 48, NULL, 131.5), (593, 14, 3, NULL), (593, 13, 3, NULL),
  (593, 12, 3, NULL), (593, 1137, 3, NULL), (593, 102, 2, NULL), (593, 101, 0, NULL),
  (593, 37, NULL, 326.0), (593, 38, NULL, 999.0), (593, 283, NULL, 40.0),
  (593, 263, NULL, 391.0), (593, 265, NULL, 468.0), (593, 9, NULL, 430.0),
  (593, 69, NULL, 777.0),
  (587, 14, 3, NULL), (587, 9, NULL, 350.0), (587, 4, NULL, 1067000.0),
  (601, 12, 2, NULL);
INSERT INTO mapSolarSystems (solarSystemID, solarSystemName, security, regionID,
                             constellationID) VALUES
  (30000142, 'Jita', 0.946, 10000002, 20000020),
  (30004759, '1DQ1-A', -0.38, 10000060, 20000696);
)sql";

// The static data is opened once for the whole suite. Each test gets its own FakeEsi, FakeClock
// and Client, so request counts and cached prices start empty in every test.
class GameApiToolsTest : public SDESuite {
 protected:
  // Runs once before the suite's first test, not before each test. Every test therefore reads the
  // same kData rows.
  static void SetUpTestSuite() { OpenSDE(kData); }

  // Builds a Client whose only live endpoint is the fake game API. Time comes from clock_, so the
  // market cache term moves only when a test calls clock_.Advance.
  GameApiToolsTest() {
    ClientOptions o;
    const std::string dead = testing::DeadURL();
    // Every endpoint but the fake's address points at testing::DeadURL(). A request that reaches
    // any other service fails in transport instead of getting an answer.
    o.endpoints = {esi_.Address(), dead, dead, dead, dead, dead};
    o.clock = &clock_;
    client_ = std::make_shared<Client>(std::move(o));
    // ExecuteTool finds the static data and the client through deps_. Both must be set before Run
    // is called.
    deps_.SDE = sde_;
    deps_.Client = client_;
  }

  // Dispatches the tool by name with the fixture's deps. The default context never ends; tests
  // pass an already-cancelled one to reach the ended-context paths.
  ToolResult Run(std::string_view tool, const json& args,
                 const platform::Context& ctx = platform::Context::Background()) {
    return ExecuteTool(ctx, &deps_, tool, args);
  }
  // Calls the market tool with only a type_id. The tool picks the region itself, which is why
  // every answer names The Forge / Jita and every request path carries region 10000002.
  std::string Market(std::int64_t type_id) {
    return Answer(Run("get_market_price", {{"type_id", type_id}}));
  }
  // Pages of the market orders the fake was asked for, in order.
  std::vector<std::string> MarketPagesAsked() const {
    std::vector<std::string> pages;
    // Requests() lists requests in the order they were sent. Filtering on the exact orders path
    // leaves only the paging sequence.
    for (const auto& r : esi_.Requests()) {
      if (r.path == "/latest/markets/10000002/orders/") pages.push_back(r.Param("page"));
    }
    return pages;
  }

  // Members are destroyed in reverse declaration order: deps_ and client_ go before clock_ and
  // esi_. The client's raw clock pointer therefore stays valid while the client is torn down.
  testing::FakeEsi esi_;
  testing::FakeClock clock_;
  std::shared_ptr<Client> client_;
  Deps deps_;
};

// A dead game API, for the transport-failure texts.
class DeadEsiToolsTest : public GameApiToolsTest {
 protected:
  // The base constructor has already built a client with a live fake. This one replaces it with an
  // all-dead client and repoints deps_.Client at it, keeping deps_.SDE.
  DeadEsiToolsTest() {
    ClientOptions o;
    const std::string dead = testing::DeadURL();
    // With every endpoint dead, each request fails in transport. That produces the "ESI request
    // failed" texts.
    o.endpoints = {dead, dead, dead, dead, dead, dead};
    o.clock = &clock_;
    client_ = std::make_shared<Client>(std::move(o));
    deps_.Client = client_;
  }
};

// ---- get_market_price ----

TEST_F(GameApiToolsTest, MarketPriceReadsEveryAnnouncedPage) {
  // Two orders a page: the best sell sits on page 3, the best buy on page 1.
  esi_.SetOrders(
      34, {{5.5, false}, {4.9, true}, {5.25, false}, {4.5, true}, {5.1, false}, {4.0, true}}, 2);
  // Pages are {5.5 sell, 4.9 buy}, {5.25 sell, 4.5 buy}, {5.1 sell, 4.0 buy}. The lowest sell,
  // 5.10, and the highest buy, 4.90, are each taken from all three orders of their side. The count
  // stays "orders" even for one.
  EXPECT_EQ(Market(34),
            "Market data (The Forge / Jita) — type_id=34:\n"
            "Best sell: 5.10 ISK  (3 orders)\n"
            "Best buy:  4.90 ISK  (3 orders)");
  // The fake announces three pages, and the tool asks for each of them once, in order.
  EXPECT_EQ(MarketPagesAsked(), (std::vector<std::string>{"1", "2", "3"}));
  const auto first = esi_.Requests().front();
  // The query parameters come out in alphabetical order: datasource, order_type, page, type_id.
  EXPECT_EQ(first.target,
            "/latest/markets/10000002/orders/?datasource=tranquility&order_type=all&page=1&"
            "type_id=34");
}

// Every case uses type 44992 with its own fake and client. A price cached in one case therefore
// cannot answer the next.
TEST_F(GameApiToolsTest, MarketPriceAnswers) {
  struct Case {
    std::string name;
    std::vector<EsiOrderFixture> orders;
    std::string want;
  };
  // First case: sells 1,234,567.891 and 2,000,000 give 1,234,567.89. Buys 999,999.994 and 5 give
  // 999,999.99. Digits are grouped by commas and rounded to two decimals. With no orders on either
  // side, the answer is a single line.
  const std::vector<Case> cases = {
      {"grouped digits, lowest sell and highest buy",
       {{1234567.891, false}, {2000000, false}, {999999.994, true}, {5, true}},
       "Market data (The Forge / Jita) — type_id=44992:\n"
       "Best sell: 1,234,567.89 ISK  (2 orders)\n"
       "Best buy:  999,999.99 ISK  (2 orders)"},
      {"buy orders only",
       {{4.0, true}},
       "Market data (The Forge / Jita) — type_id=44992:\n"
       "No sell orders.\n"
       "Best buy:  4.00 ISK  (1 orders)"},
      {"sell orders only",
       {{4.0, false}, {3.0, false}},
       "Market data (The Forge / Jita) — type_id=44992:\n"
       "Best sell: 3.00 ISK  (2 orders)\n"
       "No buy orders."},
      {"no orders at all", {}, "No market data found for type_id=44992 in The Forge."},
  };
  for (const auto& c : cases) {
    testing::FakeEsi esi;
    ClientOptions o;
    o.endpoints.esi = esi.Address();
    o.clock = &clock_;
    // A Deps with no static data is enough here, since the market answers come from the game API
    // alone.
    Deps deps;
    deps.Client = std::make_shared<Client>(std::move(o));
    esi.SetOrders(44992, c.orders);
    auto result = ExecuteTool(platform::Context::Background(), &deps, "get_market_price",
                              {{"type_id", 44992}});
    EXPECT_EQ(Answer(result), c.want) << c.name;
  }
}

// The first fetch is one page and one request. A repeat at 299 s is served from the cache. At 301
// s a new request is sent, so the term ends between those two times.
TEST_F(GameApiToolsTest, MarketPriceRepeatWithinTheTermSendsNothing) {
  esi_.SetOrders(34, {{5.1, false}, {4.9, true}});
  const std::string first = Market(34);
  ASSERT_EQ(esi_.RequestCount(), 1u);

  // 299 s after the fetch, the cached text is returned unchanged and the request count stays at 1.
  clock_.Advance(299s);
  EXPECT_EQ(Market(34), first);
  EXPECT_EQ(esi_.RequestCount(), 1u);

  // A new price after the term shows: the answer was not kept past it.
  esi_.SetOrders(34, {{6.2, false}, {4.9, true}});
  // Now 301 s after the first fetch, past the term. The tool fetches again and shows the new 6.20
  // price.
  clock_.Advance(2s);
  EXPECT_EQ(Lines(Market(34))[1], "Best sell: 6.20 ISK  (1 orders)");
  EXPECT_EQ(esi_.RequestCount(), 2u);
}

// A cached answer for type 34 does not serve type 35. Each type costs its own request.
TEST_F(GameApiToolsTest, MarketPriceCachesPerType) {
  esi_.SetOrders(34, {{5.1, false}});
  esi_.SetOrders(35, {{9.0, false}});
  Market(34);
  EXPECT_EQ(Lines(Market(35))[1], "Best sell: 9.00 ISK  (1 orders)");
  EXPECT_EQ(esi_.RequestCount(), 2u);
}

// Every failed, empty or partial answer is given, then asked again on the next call. A
// failure says it got no data; a partial answer is data.
TEST_F(GameApiToolsTest, MarketPriceKeepsNoFailedEmptyOrPartialAnswer) {
  // pages is the page sequence one call must request. got_data is what ToolResult::GotData must
  // report for that case.
  struct Case {
    std::string name;
    std::function<void(testing::FakeEsi&)> arrange;
    std::string want;
    std::vector<std::string> pages;  // asked for by one call
    bool got_data;
  };
  // With two orders a page this makes three pages, the same layout as the first market test.
  const std::vector<EsiOrderFixture> three_pages = {{5.5, false}, {4.9, true},  {5.25, false},
                                                    {4.5, true},  {5.1, false}, {4.0, true}};
  // A 404 or malformed first page reads as "no market data", while a 5xx names the status. A
  // malformed second page keeps page 1 only: sell 5.50, buy 4.90, one each. A missing third page
  // keeps pages 1 and 2: the lowest sell of 5.5 and 5.25 is 5.25, and the highest buy of 4.9 and
  // 4.5 is 4.90, two orders each.
  const std::vector<Case> cases = {
      {"first page 404",
       [](testing::FakeEsi& e) { e.SetPageStatus(1, 404); },
       "No market data found for type_id=34 in The Forge.",
       {"1"},
       false},
      {"first page 500",
       [](testing::FakeEsi& e) { e.SetPageStatus(1, 500); },
       "ISK price unavailable for type_id=34 — ESI returned 500.",
       {"1"},
       false},
      {"first page not JSON",
       [](testing::FakeEsi& e) { e.SetPageMalformed(1); },
       "No market data found for type_id=34 in The Forge.",
       {"1"},
       false},
      {"second page 503 discards the first",
       [](testing::FakeEsi& e) { e.SetPageStatus(2, 503); },
       "ISK price unavailable for type_id=34 — ESI returned 503.",
       {"1", "2"},
       false},
      {"second page not JSON: the first page alone",
       [](testing::FakeEsi& e) { e.SetPageMalformed(2); },
       "Market data (The Forge / Jita) — type_id=34:\n"
       "Best sell: 5.50 ISK  (1 orders)\n"
       "Best buy:  4.90 ISK  (1 orders)",
       {"1", "2"},
       true},
      {"announced third page gone: the first two",
       [](testing::FakeEsi& e) { e.SetPageStatus(3, 404); },
       "Market data (The Forge / Jita) — type_id=34:\n"
       "Best sell: 5.25 ISK  (2 orders)\n"
       "Best buy:  4.90 ISK  (2 orders)",
       {"1", "2", "3"},
       true},
  };
  for (const auto& c : cases) {
    testing::FakeEsi esi;
    ClientOptions o;
    o.endpoints.esi = esi.Address();
    o.clock = &clock_;
    Deps deps;
    deps.Client = std::make_shared<Client>(std::move(o));
    esi.SetOrders(34, three_pages, 2);
    c.arrange(esi);
    // Each case is called twice. Had the first answer been kept, the second call would send no
    // requests and `asked` would fall short of `twice`.
    for (int call = 0; call < 2; ++call) {
      auto result = ExecuteTool(platform::Context::Background(), &deps, "get_market_price",
                                {{"type_id", 34}});
      EXPECT_EQ(Answer(result), c.want) << c.name;
      // The flag is checked apart from the text: partial answers report data, while failure texts,
      // even the "no market data" ones, do not.
      EXPECT_EQ(result.GotData(), c.got_data) << c.name;
    }
    // The expected request log is the one-call page list repeated. It proves the second call
    // fetched every page afresh.
    std::vector<std::string> twice = c.pages;
    twice.insert(twice.end(), c.pages.begin(), c.pages.end());
    std::vector<std::string> asked;
    for (const auto& r : esi.Requests()) asked.push_back(r.Param("page"));
    EXPECT_EQ(asked, twice) << c.name;
  }
}

// A reply announcing endless pages is read no further than the cap: one order a page,
// 100000 pages announced, the best sell on the last page read and a better one just past it.
TEST_F(GameApiToolsTest, MarketPriceReadsAtMostFiftyPagesAndKeepsNothing) {
  // One order a page gives 100000 announced pages. orders[0], on page 1, is the only buy at 4.0.
  // Pages 2 to 50 hold 48 sells at 9.0 and, on page 50, one at 5.0. So 49 sells are read and the
  // best is 5.00. The 1.0 sell on page 51 is never read.
  std::vector<EsiOrderFixture> orders(100000, {9.0, false});
  orders[0] = {4.0, true};
  orders[49] = {5.0, false};
  orders[50] = {1.0, false};
  esi_.SetOrders(34, orders, 1);
  const std::string want =
      "Market data (The Forge / Jita) — type_id=34:\n"
      "Best sell: 5.00 ISK  (49 orders)\n"
      "Best buy:  4.00 ISK  (1 orders)\n"
      "Note: only the first 50 of 100000 pages of orders were read; the figures cover those.";
  EXPECT_EQ(Market(34), want);
  std::vector<std::string> asked = MarketPagesAsked();
  // Exactly 50 page requests are made, and the last one is page "50".
  ASSERT_EQ(asked.size(), 50u);
  EXPECT_EQ(asked.back(), "50");
  // An answer capped at 50 pages is not put in the market cache.
  EXPECT_FALSE(client_->market_cache().GetMarketPriceCached(34).found);
  // A second call gives the same capped text and sends 50 more requests, 100 in all.
  EXPECT_EQ(Market(34), want);
  EXPECT_EQ(MarketPagesAsked().size(), 100u);
}

TEST_F(DeadEsiToolsTest, MarketPriceTransportFailureIsAText) {
  EXPECT_EQ(Market(34), "ISK price unavailable for type_id=34 — ESI request failed.");
  // The failure is carried as answer text with ok() true, not as an error, and it reports no data.
  const ToolResult result =
      ExecuteTool(platform::Context::Background(), &deps_, "get_market_price", {{"type_id", 35}});
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(result.GotData());
}

// The context is cancelled before the call. The market tool then answers with the same text as a
// transport failure and sends nothing. The system tools instead return a kCanceled error; see
// SystemToolsPassOnAContextThatEndsTheThrottleWait.
TEST_F(GameApiToolsTest, MarketPriceOnAnEndedContextIsAText) {
  esi_.SetOrders(34, {{5.1, false}});
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  EXPECT_EQ(Answer(Run("get_market_price", {{"type_id", 34}}, ctx)),
            "ISK price unavailable for type_id=34 — ESI request failed.");
  EXPECT_EQ(esi_.RequestCount(), 0u);
}

// ---- get_type_info ----

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Descriptions are trimmed first. Over 400 bytes, a description keeps at most 397 bytes plus
// "...", and a character that would be cut is dropped whole. Volume and mass always show at least
// one decimal (27289 shows as "27289.0", 0.01 as "0.01"). An empty name shows "N/A", and a blank
// description drops the Description line.
TEST_F(GameApiToolsTest, TypeInfoAnswers) {
  struct Case {
    std::string name;
    EsiTypeFixture type;
    std::string want;
  };
  // "é" is two bytes: placed at bytes 397 and 398, it straddles the cut.
  const std::string straddling = Repeat('a', 396) + "é" + Repeat('b', 52);
  ASSERT_EQ(straddling.size(), 450u);
  // The last case is 405 bytes raw but 400 after trimming, so it is kept whole. This shows the
  // trim happens before the length check.
  const std::vector<Case> cases = {
      {"whole record",
       {34, "Tritanium", "  The main building block in space structures.\n", 0.01, 0, 18},
       "Name: Tritanium\nVolume: 0.01 m³\nMass: 0.0 kg\nGroup ID: 18\n"
       "Description: The main building block in space structures."},
      {"no name, blank description",
       {35, "", " \n\t ", 27289, 1067000, 25},
       "Name: N/A\nVolume: 27289.0 m³\nMass: 1067000.0 kg\nGroup ID: 25"},
      {"450 bytes cut before a character that straddles byte 397",
       {36, "Long", straddling, 1, 1, 1},
       "Name: Long\nVolume: 1.0 m³\nMass: 1.0 kg\nGroup ID: 1\nDescription: " + Repeat('a', 396) +
           "..."},
      {"401 bytes cut to 397",
       {37, "Over", Repeat('c', 401), 1, 1, 1},
       "Name: Over\nVolume: 1.0 m³\nMass: 1.0 kg\nGroup ID: 1\nDescription: " + Repeat('c', 397) +
           "..."},
      {"400 bytes after trimming kept whole",
       {38, "Edge", "   " + Repeat('d', 400) + "  ", 1, 1, 1},
       "Name: Edge\nVolume: 1.0 m³\nMass: 1.0 kg\nGroup ID: 1\nDescription: " + Repeat('d', 400)},
  };
  for (const auto& c : cases) {
    // Each case adds a different type_id to the same fake, and earlier types stay in it.
    esi_.AddType(c.type);
    const std::string got = Answer(Run("get_type_info", {{"type_id", c.type.type_id}}));
    EXPECT_EQ(got, c.want) << c.name;
    // A split "é" would fail this check even if the text comparison were loosened.
    EXPECT_TRUE(platform::IsValidUTF8(got)) << c.name;
  }
  // The first request belongs to the first case, type 34. It asks for English text.
  const auto sent = esi_.Requests().front();
  EXPECT_EQ(sent.target, "/latest/universe/types/34/?datasource=tranquility&language=en");
}

TEST_F(GameApiToolsTest, TypeInfoFailures) {
  esi_.AddType({34, "Tritanium", "", 0.01, 0, 18});
  esi_.AddType({35, "Pyerite", "", 0.01, 0, 18});
  esi_.SetStatus("/universe/types/34/", 500);
  esi_.SetMalformed("/universe/types/35/");
  // A 500 status names the code, and a malformed body gives the parse text. Type 999999 was never
  // added to the fake and gets the "Unknown type_id" text, which points to search_item_by_name.
  EXPECT_EQ(Answer(Run("get_type_info", {{"type_id", 34}})), "ESI error 500 for type_id=34");
  EXPECT_EQ(Answer(Run("get_type_info", {{"type_id", 35}})),
            "Failed to parse ESI type info for type_id=35.");
  EXPECT_EQ(Answer(Run("get_type_info", {{"type_id", 999999}})),
            "Unknown type_id=999999. Do NOT invent a type_id. Call search_item_by_name with the "
            "actual item or ship name (e.g. 'PLEX', 'Tritanium', 'Vexor Navy Issue') to look up "
            "the correct id.");
}

TEST_F(DeadEsiToolsTest, TypeInfoTransportFailureNamesTheError) {
  const std::string got = Answer(Run("get_type_info", {{"type_id", 34}}));
  // Only the prefix is checked; the rest of the message comes from the transport error for the
  // dead URL.
  EXPECT_TRUE(platform::HasPrefix(got, "get_type_info: ESI request failed for type_id=34: Get \""))
      << got;
}

TEST(ShortDescriptionTest, NeverSplitsACharacter) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string euro = "€";  // three bytes
  // "€" takes three bytes. At bytes 396-398 it straddles the 397-byte cut and is dropped. At
  // 395-397 it fits and is kept. 398 'x' plus "€" is 401 bytes, so 397 'x' are kept. Exactly 400
  // bytes is not cut.
  const std::vector<Case> cases = {
      {Repeat('x', 400), Repeat('x', 400)},
      {Repeat('x', 401), Repeat('x', 397) + "..."},
      {Repeat('x', 395) + euro + Repeat('y', 10), Repeat('x', 395) + "..."},  // bytes 396-398
      {Repeat('x', 394) + euro + Repeat('y', 10), Repeat('x', 394) + euro + "..."},
      {Repeat('x', 398) + euro, Repeat('x', 397) + "..."},
  };
  // The failure message carries the input size so a failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(ShortDescription(c.in), c.want) << c.in.size();
}

// ---- search_item_by_name ----

TEST_F(GameApiToolsTest, SearchItemByName) {
  struct Case {
    std::string name;
    json names;
    std::string want;
    bool got_data = true;  // false: nothing was found, or nothing asked
  };
  // Names are answered in the order given, one line each, with repeats answered again. Exact
  // matches ignore case but echo the caller's spelling ("plex" gives PLEX's id). A near miss names
  // the closest match and up to two other candidates, or "—" when there are none. A single found
  // name is enough for the answer to count as data.
  const std::vector<Case> cases = {
      {"exact names, case as given, repeats answered again",
       {"Tritanium", "plex", "Tritanium"},
       "Tritanium: type_id=34\nplex: type_id=44992\nTritanium: type_id=34"},
      {"misspelt with other candidates",
       {"Tristn"},
       "'Tristn' did not match an EVE item exactly. Closest SDE match: Tristan (type_id=593). "
       "Other candidates: Tristram (type_id=599), Tritanium (type_id=34). If this is the item the "
       "user meant, use this type_id directly. If unsure, ASK the user to confirm the spelling."},
      {"misspelt with one candidate",
       {"Pyerit"},
       "'Pyerit' did not match an EVE item exactly. Closest SDE match: Pyerite (type_id=35). "
       "Other candidates: —. If this is the item the user meant, use this type_id directly. If "
       "unsure, ASK the user to confirm the spelling."},
      {"unknown",
       {"Zzyzx"},
       "'Zzyzx' is not a known EVE item (ships/modules/charges/drones). Cannot proceed — ask the "
       "user to clarify.",
       false},
      {"one found is data",
       {"Zzyzx", "Tritanium"},
       "'Zzyzx' is not a known EVE item (ships/modules/charges/drones). Cannot proceed — ask the "
       "user to clarify.\nTritanium: type_id=34"},
      {"nothing to search", json::array(), "No names provided to search_item_by_name.", false},
  };
  for (const auto& c : cases) {
    const ToolResult result = Run("search_item_by_name", {{"names", c.names}});
    EXPECT_EQ(Answer(result), c.want) << c.name;
    EXPECT_EQ(result.GotData(), c.got_data) << c.name;
  }
}

// ---- get_ship_stats ----

TEST_F(GameApiToolsTest, ShipStats) {
  struct Case {
    std::string name;
    std::string ship;
    std::string want;
  };
  // Rows are sorted by label, with labels left-aligned in a 31-character column after a two-space
  // indent. Fractional values show as whole numbers: CPU 131.5 shows as 132. Cargo comes from
  // invTypes.capacity, 140. An exact name keeps the caller's spelling; a fuzzy match uses the
  // stored name.
  const std::vector<Case> cases = {
      {"every row, by label, cargo from the capacity, velocity 37 and hull 9", "Tristan",
       "## Tristan (typeID=593) — Dogma Stats\n"
       "  Armor HP                       468\n"
       "  CPU                            132\n"
       "  Cargo                          140\n"
       "  Drone Bay                      40\n"
       "  Hi Slots                       3\n"
       "  Hull HP                        430\n"
       "  Launcher Hardpoints            0\n"
       "  Low Slots                      3\n"
       "  Mid Slots                      3\n"
       "  Power Grid                     40\n"
       "  Rig Slots                      3\n"
       "  Shield HP                      391\n"
       "  Turret Hardpoints              2\n"
       "  Velocity                       326"},
      {"an exact name keeps the caller's spelling", "rifter",
       "## rifter (typeID=587) — Dogma Stats\n"
       "  Hi Slots                       3\n"
       "  Hull HP                        350"},
      {"a fuzzy match answers with the stored name", "Rifterr",
       "## Rifter (typeID=587) — Dogma Stats\n"
       "  Hi Slots                       3\n"
       "  Hull HP                        350"},
      {"no attributes", "Tristram", "No dogma attributes found for Tristram (typeID=599)."},
      {"unknown", "Zzyzx", "Unknown ship: Zzyzx."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Answer(Run("get_ship_stats", {{"ship_name", c.ship}})), c.want) << c.name;
  }
}

// ---- get_sovereignty and get_system_activity ----

TEST_F(GameApiToolsTest, Sovereignty) {
  // Entries are read as system, alliance, corporation, faction, as the Jita check at the end
  // shows. For 1DQ1-A the first entry wins over the later one. Zero ids are left out of the
  // answer.
  esi_.SetSovereignty({{kNullSec, 1354830081, 0, 0},
                       {kNullSec, 99, 98, 97},  // a later entry for the same system
                       {30000001, 0, 0, 500001}});
  struct Case {
    std::string system;
    std::string want;
    bool got_data;  // a map without the system is still the map
  };
  // Lookup ignores case and echoes the caller's spelling. A known system missing from the map
  // still counts as data; an unknown name does not.
  const std::vector<Case> cases = {
      {"1dq1-a", "Sovereignty in **1dq1-a**:\n  Alliance: id=1354830081", true},
      {"Jita", "Jita has no sovereignty entry (likely highsec or empty nullsec).", true},
      {"Nowhere", "Unknown system: Nowhere.", false},
  };
  for (const auto& c : cases) {
    const ToolResult result = Run("get_sovereignty", {{"system_name", c.system}});
    EXPECT_EQ(Answer(result), c.want) << c.system;
    EXPECT_EQ(result.GotData(), c.got_data) << c.system;
  }
  EXPECT_EQ(esi_.Requests().front().target, "/latest/sovereignty/map/?datasource=tranquility");

  // After the map is replaced, the new ids show. So an earlier map is not kept between calls.
  esi_.SetSovereignty({{kJita, 1, 2, 3}});
  EXPECT_EQ(Answer(Run("get_sovereignty", {{"system_name", "Jita"}})),
            "Sovereignty in **Jita**:\n  Alliance: id=1\n  Corporation: id=2\n  Faction: id=3");
}

TEST_F(GameApiToolsTest, SystemActivity) {
  // Of the two Jita entries only the first is used: 5/3/120, not 9/9/9. "JITA" resolves despite
  // its case and is echoed as typed.
  esi_.SetSystemKills({{kJita, 5, 3, 120}, {kJita, 9, 9, 9}});
  EXPECT_EQ(Answer(Run("get_system_activity", {{"system_name", "JITA"}})),
            "System activity in **JITA** (last hour):\n"
            "  Ship kills: 5 | Pod kills: 3 | NPC kills: 120");
  EXPECT_EQ(Answer(Run("get_system_activity", {{"system_name", "1DQ1-A"}})),
            "No kill activity recorded for 1DQ1-A in the last hour.");
  EXPECT_EQ(Answer(Run("get_system_activity", {{"system_name", "Nowhere"}})),
            "Unknown system: Nowhere.");
  EXPECT_EQ(esi_.Requests().front().target,
            "/latest/universe/system_kills/?datasource=tranquility");
}

TEST_F(GameApiToolsTest, SystemToolFailures) {
  struct Case {
    std::string tool;
    std::string path;
    std::string status_text;
    std::string parse_text;
  };
  const std::vector<Case> cases = {
      {"get_sovereignty", "/sovereignty/map/", "ESI error 502 fetching sovereignty map.",
       "Failed to parse sovereignty map from ESI."},
      {"get_system_activity", "/universe/system_kills/", "ESI error 502 fetching system kills.",
       "Failed to parse system kills from ESI."},
  };
  for (const auto& c : cases) {
    // Clears the previous switch so the malformed run is not still served the 502, and vice versa.
    esi_.ClearSwitches();
    esi_.SetStatus(c.path, 502);
    const ToolResult status = Run(c.tool, {{"system_name", "Jita"}});
    EXPECT_EQ(Answer(status), c.status_text);
    EXPECT_FALSE(status.GotData()) << c.status_text;
    esi_.ClearSwitches();
    esi_.SetMalformed(c.path);
    const ToolResult parse = Run(c.tool, {{"system_name", "Jita"}});
    EXPECT_EQ(Answer(parse), c.parse_text);
    EXPECT_FALSE(parse.GotData()) << c.parse_text;
  }
}

TEST_F(DeadEsiToolsTest, SystemToolTransportFailureNamesTheSystemID) {
  // tool is a std::string so that `tool + ": ..."` below builds a string.
  for (std::string tool : {"get_sovereignty", "get_system_activity"}) {
    const ToolResult result = Run(tool, {{"system_name", "Jita"}});
    const std::string got = Answer(result);
    // The transport text names the tool and the resolved system id, kJita.
    EXPECT_TRUE(platform::HasPrefix(got, tool + ": ESI request failed for type_id=30000142: "))
        << got;
    EXPECT_FALSE(result.GotData()) << tool;
  }
}

TEST_F(GameApiToolsTest, SystemToolsPassOnAContextThatEndsTheThrottleWait) {
  for (std::string tool : {"get_sovereignty", "get_system_activity"}) {
    auto [ended, cancel_now] = platform::WithCancel(platform::Context::Background());
    cancel_now();
    // With a context already ended, both system tools return a kCanceled error rather than a text.
    auto at_once = Run(tool, {{"system_name", "Jita"}}, ended);
    ASSERT_FALSE(at_once.ok()) << tool;
    EXPECT_TRUE(at_once.error().Is(platform::ErrorKind::kCanceled)) << tool;

    // Every slot of the game API taken: the call waits, then its context ends.
    std::vector<Permit> held;
    const std::string url = EsiURL(*client_, kEsiSystemKillsPath);
    // Four permits on the game-API URL fill every slot. Holding them makes the tool's own Acquire
    // wait, which Waiting("esi") then reports.
    for (int i = 0; i < 4; ++i) {
      auto permit = client_->throttle().Acquire(Guard(), url);
      ASSERT_TRUE(permit.ok());
      held.push_back(std::move(*permit));
    }
    auto [ctx, cancel] = platform::WithCancel(Guard());
    // Structured bindings cannot be captured by a lambda before C++20. The init-capture `ctx =
    // ctx` copies the context into the async task instead.
    auto waiting = std::async(std::launch::async, [&, ctx = ctx, tool] {
      return ExecuteTool(ctx, &deps_, tool, {{"system_name", "Jita"}});
    });
    // The test waits until the call is parked in the throttle. Cancelling earlier would only
    // repeat the ended-context case above.
    ASSERT_TRUE(Eventually([&] { return client_->throttle().Waiting("esi") == 1; }));
    cancel();
    auto result = waiting.get();
    ASSERT_FALSE(result.ok()) << tool;
    EXPECT_TRUE(result.error().Is(platform::ErrorKind::kCanceled)) << tool;
    // Neither path sent a request: the call ended in the throttle wait.
    EXPECT_EQ(esi_.RequestCount(), 0u);
  }
}

// ---- without static data ----

TEST(GameApiToolsNoDataTest, StaticDataToolsSayItIsNotLoaded) {
  MissingStaticData missing;
  testing::FakeEsi esi;
  ClientOptions o;
  o.endpoints.esi = esi.Address();
  Client client(std::move(o));
  const auto ctx = platform::Context::Background();
  // Each handle from MissingStaticData gives the same texts. Even the two system tools answer
  // before any request, because they cannot resolve the system name.
  for (const sde::SDE* handle : missing.handles()) {
    EXPECT_EQ(Answer(SearchItemByName(ctx, client, handle, {"Tritanium"})), "SDE not loaded.");
    EXPECT_EQ(Answer(GetShipStats(ctx, client, handle, "Rifter")),
              "SDE not loaded — cannot resolve ship name.");
    EXPECT_EQ(Answer(GetSovereignty(ctx, client, handle, "Jita")),
              "SDE not loaded — sovereignty query unavailable.");
    EXPECT_EQ(Answer(GetSystemActivity(ctx, client, handle, "Jita")),
              "SDE not loaded — activity query unavailable.");
  }
  EXPECT_EQ(esi.RequestCount(), 0u);
}

}  // namespace
}  // namespace veskar::tools
