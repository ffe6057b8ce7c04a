/*
 * Tests the ESI request helpers against a FakeEsi server. Each Esi* helper builds a method, target
 * and body, sends it through a Client, and returns the raw reply; separate Decode* functions parse
 * reply bodies. The fixture gives the client one live endpoint followed by dead ones, plus a fake
 * clock. The tests check request forms, waiting in the throttle's "esi" domain, input that is
 * refused before sending, paging by X-Pages and a final 404, and how decoders treat missing or
 * wrongly typed members.
 */
#include "core/tools/esi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/tools/waits.h"
#include "tests/fakes/fake_esi.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_clock.h"

namespace veskar::tools {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using platform::Result;

// Forty lowercase hex digits, the form the killmail path accepts. The bad-hash test cuts and
// extends it.
constexpr std::string_view kHash = "0123456789abcdef0123456789abcdef01234567";

class EsiTest : public ::testing::Test {
 protected:
  // client_ is built from MakeOptions, which reads esi_ and clock_. This works only because both
  // are declared above client_ and so are constructed first.
  EsiTest() : client_(MakeOptions()) {}

  ClientOptions MakeOptions() {
    ClientOptions o;
    const std::string dead = testing::DeadURL();
    // Only the first endpoint reaches the fake; every other one is DeadURL.
    o.endpoints = {esi_.Address(), dead, dead, dead, dead, dead};
    // The client keeps a pointer to clock_. Declared before client_, the clock is destroyed after
    // it.
    o.clock = &clock_;
    return o;
  }

  testing::FakeEsi esi_;
  testing::FakeClock clock_;
  Client client_;
};

// call runs one helper against a client, and method, target and body are what the fake must then
// record for it.
struct OperationCase {
  std::string name;
  std::function<Result<HttpResp>(const Client&)> call;
  std::string method;
  std::string target;
  std::string body;  // POSTs only
};

std::vector<OperationCase> Operations() {
  // One context from Guard() is captured by value into every lambda.
  auto ctx = Guard();
  return {
      {"market orders", [ctx](const Client& c) { return EsiMarketOrders(ctx, c, 34, "all", 1); },
       "GET",
       "/latest/markets/10000002/orders/?datasource=tranquility&order_type=all&page=1&type_id=34",
       ""},
      {"type in English", [ctx](const Client& c) { return EsiType(ctx, c, 34, true); }, "GET",
       "/latest/universe/types/34/?datasource=tranquility&language=en", ""},
      {"type", [ctx](const Client& c) { return EsiType(ctx, c, 34, false); }, "GET",
       "/latest/universe/types/34/?datasource=tranquility", ""},
      {"group", [ctx](const Client& c) { return EsiGroup(ctx, c, 18); }, "GET",
       "/latest/universe/groups/18/?datasource=tranquility", ""},
      {"alliance", [ctx](const Client& c) { return EsiAlliance(ctx, c, 99000001); }, "GET",
       "/latest/alliances/99000001/?datasource=tranquility", ""},
      {"sovereignty map", [ctx](const Client& c) { return EsiSovereigntyMap(ctx, c); }, "GET",
       "/latest/sovereignty/map/?datasource=tranquility", ""},
      {"system kills", [ctx](const Client& c) { return EsiSystemKills(ctx, c); }, "GET",
       "/latest/universe/system_kills/?datasource=tranquility", ""},
      {"killmail", [ctx](const Client& c) { return EsiKillmail(ctx, c, 115000000, kHash); }, "GET",
       "/latest/killmails/115000000/" + std::string(kHash) + "/?datasource=tranquility", ""},
      {"names to ids",
       [ctx](const Client& c) {
         // The embedded quotes check that names are JSON-escaped in the POST body.
         return EsiNamesToIDs(ctx, c, {"Tritanium", "Gila \"II\""});
       },
       "POST", "/latest/universe/ids/?datasource=tranquility&language=en",
       R"(["Tritanium","Gila \"II\""])"},
      {"ids to names",
       [ctx](const Client& c) {
         return EsiIDsToNames(ctx, c, {1, 99000001});
       },
       "POST", "/latest/universe/names/?datasource=tranquility", "[1,99000001]"},
  };
}

TEST_F(EsiTest, EveryOperationSendsItsRequestForm) {
  for (const auto& op : Operations()) {
    SCOPED_TRACE(op.name);
    // Taking the count before and after shows that each call sends exactly one request.
    std::size_t before = esi_.RequestCount();
    auto r = op.call(client_);
    ASSERT_TRUE(r.ok()) << r.error().message();
    auto requests = esi_.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, op.method);
    EXPECT_EQ(sent.target, op.target);
    EXPECT_EQ(sent.Param("datasource"), "tranquility");
    if (op.method == "POST") {
      EXPECT_EQ(sent.body, op.body);
      EXPECT_EQ(sent.headers.Get("Content-Type"), "application/json");
      EXPECT_EQ(sent.headers.Get("Accept"), "application/json");
    }
  }
}

// With every request held, only four reach the fake. The rest must be counted as waiting in the
// "esi" throttle domain, so that after release every call succeeds and all of them arrive.
TEST_F(EsiTest, EveryOperationWaitsInTheEsiDomain) {
  esi_.Hold("*");
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  std::vector<std::future<bool>> calls;
  for (const auto& op : Operations()) {
    // op is copied into each thread because the vector returned by Operations() is gone once the
    // loop ends, while the threads may still be running.
    calls.push_back(std::async(std::launch::async, [&, op] { return op.call(client_).ok(); }));
  }
  ASSERT_TRUE(esi_.WaitForRequests(4));
  // Polls up to 30000 times with 1 ms sleeps until the throttle reports all but four calls
  // waiting.
  for (int i = 0; i < 30000 && client_.throttle().Waiting("esi") < Operations().size() - 4; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(client_.throttle().Waiting("esi"), Operations().size() - 4);
  EXPECT_EQ(esi_.RequestCount(), 4u);
  esi_.ReleaseHolds();
  // get blocks until each call returns, so the count below sees every request.
  for (auto& call : calls) EXPECT_TRUE(call.get());
  EXPECT_EQ(esi_.RequestCount(), Operations().size());
  cancel();
}

TEST_F(EsiTest, KillmailHashMustBeFortyHexDigits) {
  // Covers a path-climbing string, 39 digits, 41 digits, a slash, a non-hex letter and an empty
  // hash.
  const std::vector<std::string> bad = {
      "../../universe/types/34",
      std::string(kHash.substr(0, 39)),
      std::string(kHash) + "0",
      std::string(kHash.substr(0, 39)) + "/",
      std::string(kHash.substr(0, 39)) + "g",
      "",
  };
  for (const auto& hash : bad) {
    EXPECT_FALSE(EsiKillmailPath(1, hash).ok()) << hash;
    EXPECT_FALSE(EsiKillmail(Guard(), client_, 1, hash).ok()) << hash;
  }
  // Both the path builder and the full call refuse these, and none reaches the fake.
  EXPECT_EQ(esi_.RequestCount(), 0u);
  // Uppercase hex is accepted as well.
  EXPECT_TRUE(EsiKillmailPath(1, "0123456789ABCDEF0123456789ABCDEF01234567").ok());
}

TEST_F(EsiTest, TooManyIdsFailBeforeSending) {
  // One id over the per-call limit is refused with no request sent.
  std::vector<std::int64_t> ids(kEsiMaxNamesPerCall + 1, 1);
  EXPECT_FALSE(EsiIDsToNames(Guard(), client_, ids).ok());
  EXPECT_EQ(esi_.RequestCount(), 0u);
}

TEST_F(EsiTest, MarketPagesEndWithA404) {
  // Five orders at two per page give three pages (2, 2, 1). Page 4 answers 404, which ends the
  // loop.
  esi_.SetOrders(34, {{5.0, false}, {4.0, true}, {6.0, false}, {3.0, true}, {7.0, false}},
                 /*page_size=*/2);
  std::vector<EsiOrder> all;
  for (std::int64_t page = 1;; ++page) {
    auto r = EsiMarketOrders(Guard(), client_, 34, "all", page);
    ASSERT_TRUE(r.ok());
    if (r->Status == 404) break;
    ASSERT_EQ(r->Status, 200);
    EXPECT_EQ(EsiPageCount(r->Header), 3);
    auto orders = DecodeEsiOrders(r->Body);
    ASSERT_TRUE(orders.ok()) << orders.error().message();
    all.insert(all.end(), orders->begin(), orders->end());
  }
  ASSERT_EQ(all.size(), 5u);
  // Orders keep the order in which they were set, so the second is the 4.0 buy.
  EXPECT_EQ(all[1].price, 4.0);
  EXPECT_TRUE(all[1].is_buy_order);

  auto sells = EsiMarketOrders(Guard(), client_, 34, "sell", 1);
  ASSERT_TRUE(sells.ok());
  // The three sell orders alone fill two pages.
  EXPECT_EQ(EsiPageCount(sells->Header), 2);
  auto none = EsiMarketOrders(Guard(), client_, 35, "all", 1);
  ASSERT_TRUE(none.ok());
  // A type with no orders answers 200 with an empty array.
  EXPECT_EQ(none->Body, "[]");
}

TEST_F(EsiTest, RecordsDecodeAndUnknownIdsAnswerAsEsiDoes) {
  esi_.AddType({.type_id = 24696,
                .name = "Harbinger",
                .description = "A battlecruiser.",
                .volume = 234000,
                .mass = 13500000,
                .group_id = 419,
                .dogma = {{48, 375.0}, {11, 1375.5}}});
  esi_.AddGroup(419, "Combat Battlecruiser");
  esi_.AddAlliance(99000001, "TEST");
  esi_.SetSovereignty({{.system_id = 30004759, .alliance_id = 99000001, .corporation_id = 98000001},
                       {.system_id = 30000142, .faction_id = 500001}});
  esi_.SetSystemKills({{.system_id = 30002187, .ship_kills = 3, .pod_kills = 1, .npc_kills = 40}});
  esi_.AddInventoryType("Tritanium", 34);
  esi_.AddName(99000001, "Test Alliance", "alliance");
  esi_.AddKillmail(
      {.killmail_id = 7,
       .hash = std::string(kHash),
       .solar_system_id = 30002187,
       .victim_ship_type_id = 587,
       .attackers = {
           {.character_id = 9, .ship_type_id = 24696, .damage_done = 500, .final_blow = true}}});

  auto type = EsiType(Guard(), client_, 24696, true);
  ASSERT_TRUE(type.ok());
  auto record = DecodeEsiType(type->Body);
  ASSERT_TRUE(record.ok()) << record.error().message();
  EXPECT_EQ(record->name, "Harbinger");
  EXPECT_EQ(record->group_id, 419);
  EXPECT_EQ(record->mass, 13500000);
  ASSERT_EQ(record->dogma_attributes.size(), 2u);
  EXPECT_EQ(record->dogma_attributes[1].attribute_id, 11);
  EXPECT_EQ(record->dogma_attributes[1].value, 1375.5);

  // Unknown ids answer 404, a killmail the fake does not hold answers 422, and one unknown id
  // among names fails the whole lookup with 404.
  EXPECT_EQ(EsiType(Guard(), client_, 1, true)->Status, 404);
  EXPECT_EQ(EsiGroup(Guard(), client_, 1)->Status, 404);
  EXPECT_EQ(EsiAlliance(Guard(), client_, 1)->Status, 404);
  EXPECT_EQ(EsiKillmail(Guard(), client_, 8, kHash)->Status, 422);
  EXPECT_EQ(EsiIDsToNames(Guard(), client_, {99000001, 5})->Status, 404);

  EXPECT_EQ(*DecodeEsiGroupName(EsiGroup(Guard(), client_, 419)->Body), "Combat Battlecruiser");
  EXPECT_EQ(*DecodeEsiAllianceTicker(EsiAlliance(Guard(), client_, 99000001)->Body), "TEST");

  auto sov = DecodeEsiSovereigntyMap(EsiSovereigntyMap(Guard(), client_)->Body);
  ASSERT_TRUE(sov.ok());
  ASSERT_EQ(sov->size(), 2u);
  EXPECT_EQ((*sov)[0].alliance_id, 99000001);
  EXPECT_EQ((*sov)[1].alliance_id, 0);  // a missing member reads as zero
  EXPECT_EQ((*sov)[1].faction_id, 500001);

  auto kills = DecodeEsiSystemKills(EsiSystemKills(Guard(), client_)->Body);
  ASSERT_TRUE(kills.ok());
  ASSERT_EQ(kills->size(), 1u);
  EXPECT_EQ((*kills)[0].npc_kills, 40);

  // "tritanium" matches in any case and comes back with the stored casing, while "Nope" is left
  // out rather than failing the call.
  auto ids = DecodeEsiInventoryTypes(EsiNamesToIDs(Guard(), client_, {"tritanium", "Nope"})->Body);
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ((*ids)[0].name, "Tritanium");
  EXPECT_EQ((*ids)[0].id, 34);
  auto none = DecodeEsiInventoryTypes(EsiNamesToIDs(Guard(), client_, {"Nope"})->Body);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto names = DecodeEsiIDNames(EsiIDsToNames(Guard(), client_, {99000001})->Body);
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ((*names)[0].name, "Test Alliance");

  auto km = EsiKillmail(Guard(), client_, 7, kHash);
  ASSERT_TRUE(km.ok());
  auto km_json = nlohmann::json::parse(km->Body);
  EXPECT_EQ(km_json["victim"]["ship_type_id"], 587);
  EXPECT_EQ(km_json["attackers"][0]["final_blow"], true);
}

// A forced status replaces the reply until ClearSwitches. A malformed switch still answers 200,
// but with a body the decoder rejects.
TEST_F(EsiTest, SwitchesChangeTheReply) {
  esi_.AddType({.type_id = 34, .name = "Tritanium"});
  esi_.SetStatus("/universe/types/34/", 503);
  EXPECT_EQ(EsiType(Guard(), client_, 34, true)->Status, 503);
  esi_.ClearSwitches();
  esi_.SetMalformed("*");
  auto r = EsiType(Guard(), client_, 34, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Status, 200);
  EXPECT_FALSE(DecodeEsiType(r->Body).ok());
}

// The header name matches in any case, and only leading digits are read. A missing, empty or
// non-numeric value, including one with a leading space, gives 1, while "0" gives 0.
TEST(EsiPageCountTest, ReadsTheLeadingNumber) {
  struct Case {
    std::string name;  // header name as sent
    std::string value;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {"X-Pages", "3", 3},   {"x-pages", "12", 12}, {"X-PAGES", "7abc", 7}, {"X-Pages", "", 1},
      {"X-Pages", "abc", 1}, {"X-Pages", " 4", 1},  {"X-Other", "9", 1},    {"X-Pages", "0", 0},
  };
  for (const auto& c : cases) {
    platform::HeaderMap headers;
    headers.Add(c.name, c.value);
    EXPECT_EQ(EsiPageCount(headers), c.want) << c.name << ": " << c.value;
  }
}

TEST(EsiDecodeTest, WrongMemberTypesFail) {
  struct Case {
    std::string body;
    bool ok;
    std::size_t orders;
  };
  // A null array element still counts as an order, and a null body reads as no orders. A string
  // price, a numeric flag, an object in place of the array, and truncated JSON all fail.
  const std::vector<Case> cases = {
      {R"([{"price": 5, "is_buy_order": false}])", true, 1},
      {R"([{"price": 5.5}, null])", true, 2},
      {"[]", true, 0},
      {"null", true, 0},
      {R"([{"price": "5"}])", false, 0},
      {R"([{"is_buy_order": 1}])", false, 0},
      {R"({"price": 5})", false, 0},
      {R"(["x"])", false, 0},
      {"[{", false, 0},
  };
  for (const auto& c : cases) {
    auto r = DecodeEsiOrders(c.body);
    EXPECT_EQ(r.ok(), c.ok) << c.body;
    if (r.ok()) {
      EXPECT_EQ(r->size(), c.orders) << c.body;
    }
  }
  // A fractional group_id, a dogma object in place of an array, and an array body all fail, while
  // an empty object decodes.
  EXPECT_FALSE(DecodeEsiType(R"({"group_id": 1.5})").ok());
  EXPECT_FALSE(DecodeEsiType(R"({"dogma_attributes": {}})").ok());
  EXPECT_FALSE(DecodeEsiType("[]").ok());
  EXPECT_TRUE(DecodeEsiType("{}").ok());
}

}  // namespace
}  // namespace veskar::tools
