/*
 * Tests for choosing which tools the model is offered. ActiveTools takes the catalogue, the system
 * prompt, the latest user text and the history, and returns a subset in catalogue order. A
 * battle-report link narrows the set to analyze_battle, unless that tool was already called. A
 * follow-up question narrows it the same way when a link is still in the history. A workbench or
 * abysstracker header in the system prompt withholds the ship-fact tools. Two further tests check
 * that HasBattleURL agrees with tools::ServesBattleURL, and that BattleURLInHistory picks the
 * newest link.
 */
#include "core/brain/tool_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tools/battle.h"

namespace veskar::brain {
namespace {

using nlohmann::json;

// Six function entries in a fixed order; the expected name lists below repeat that order because
// the selection keeps it.
std::vector<json> Catalogue() {
  std::vector<json> out;
  for (const char* name : {"get_market_price", "get_ship_stats", "get_ship_bonuses", "get_fits",
                           "analyze_battle", "get_hull_facts"}) {
    out.push_back(json{{"type", "function"}, {"function", {{"name", name}}}});
  }
  return out;
}

// Reduces the selection to names, so EXPECT_EQ compares both membership and order.
std::vector<std::string> Names(const std::vector<json>& tools) {
  std::vector<std::string> names;
  for (const json& t : tools) names.push_back(t["function"]["name"].get<std::string>());
  return names;
}

json User(const std::string& text) { return json{{"role", "user"}, {"content", text}}; }

// An assistant turn that has already called the given tool; placed after a battle link, it marks
// that battle as analysed.
json AssistantCalling(const std::string& tool) {
  return json{{"role", "assistant"},
              {"content", ""},
              {"tool_calls", {{{"id", "c"}, {"function", {{"name", tool}, {"arguments", "{}"}}}}}}};
}

// The whole catalogue, meaning no narrowing took place.
const std::vector<std::string> kAll = {"get_market_price", "get_ship_stats", "get_ship_bonuses",
                                       "get_fits",         "analyze_battle", "get_hull_facts"};
const std::vector<std::string> kBattle = {"analyze_battle"};
// The catalogue without get_ship_stats and get_ship_bonuses; get_hull_facts is still offered.
const std::vector<std::string> kNoShipFacts = {"get_market_price", "get_fits", "analyze_battle",
                                               "get_hull_facts"};

TEST(ActiveToolsTest, Selection) {
  const std::string zkill = "https://zkillboard.com/related/30000142/202401011200/";
  struct Case {
    const char* name;
    std::string system;
    std::string last_user;
    std::vector<json> messages;
    std::vector<std::string> want;
  };
  // The URL scheme matches in any case but the host does not. Warbeacon needs a full dashed id and
  // evetools needs 24 hex digits, in either case. Zkillboard kill and character pages are not
  // battles. A workbench header only counts when something follows the name, and battle narrowing
  // takes precedence over the header.
  const Case cases[] = {
      {"plain question", "sys", "price of a Drake?", {User("price of a Drake?")}, kAll},
      {"zkillboard related", "sys", "what happened? " + zkill, {User(zkill)}, kBattle},
      {"zkillboard kill page is a fit link",
       "sys",
       "https://zkillboard.com/kill/123456/",
       {},
       kAll},
      {"zkillboard br", "sys", "http://zkillboard.com/br/99/", {}, kBattle},
      {"warbeacon",
       "sys",
       "https://warbeacon.net/br/report/0f8fad5b-d9cb-469f-a165-70867728950e",
       {},
       kBattle},
      {"warbeacon short id", "sys", "https://warbeacon.net/br/report/abc-123", {}, kAll},
      {"evetools upper-case hex",
       "sys",
       "https://br.evetools.org/br/65A1B2C3D4E5F60718293A4B",
       {},
       kBattle},
      {"evetools short id", "sys", "https://br.evetools.org/br/65a1b2", {}, kAll},
      {"scheme in capitals", "sys", "HTTPS://zkillboard.com/related/1/2/", {}, kBattle},
      {"host in capitals is not served", "sys", "https://ZKILLBOARD.COM/related/1/2/", {}, kAll},
      {"zkillboard page that is no battle", "sys", "https://zkillboard.com/character/1/", {}, kAll},
      {"already analysed", "sys", zkill, {User(zkill), AssistantCalling("analyze_battle")}, kAll},
      {"follow-up with the URL in history",
       "sys",
       "and the per-weapon damage?",
       {User(zkill), json{{"role", "assistant"}, {"content", "report"}},
        User("and the per-weapon damage?")},
       kBattle},
      {"follow-up without a URL in history",
       "sys",
       "what killed him?",
       {User("what killed him?")},
       kAll},
      {"follow-up after analysis",
       "sys",
       "what killed him?",
       {User(zkill), AssistantCalling("analyze_battle"), User("what killed him?")},
       kAll},
      {"workbench context withholds ship facts",
       "ctx\n### workbench (https://x)\nfit",
       "fit?",
       {User("fit?")},
       kNoShipFacts},
      {"abysstracker context withholds ship facts",
       "### abysstracker (u)\n",
       "fit?",
       {},
       kNoShipFacts},
      {"header needs its trailing blank", "### workbench\n", "fit?", {}, kAll},
      {"battle narrowing comes first", "### workbench (u)", zkill, {}, kBattle},
  };
  // A fresh catalogue is built for each case, so one case cannot affect the next.
  for (const Case& c : cases) {
    EXPECT_EQ(Names(ActiveTools(Catalogue(), c.system, c.last_user, c.messages)), c.want) << c.name;
  }
}

// The narrowing must offer analyze_battle for exactly the links the tool serves.
TEST(ActiveToolsTest, BattleURLsAreThoseTheToolServes) {
  // Default-constructed endpoints. The URL list mixes served and unserved forms in scheme, host,
  // path case and id length, so any drift between the two predicates makes a row fail.
  const tools::Endpoints production;
  for (const char* url : {
           "https://zkillboard.com/related/30000142/202405011200/",
           "zkillboard.com/related/1/2",
           "https://zkillboard.com/related/1/",
           "https://zkillboard.com/related/x/2/",
           "https://zkillboard.com/br/123/",
           "https://zkillboard.com/kill/123456/",
           "https://zkillboard.com/character/1/",
           "https://ZKILLBOARD.com/related/1/2/",
           "https://zkillboard.com/RELATED/1/2/",
           "https://warbeacon.net/br/report/0f8fad5b-d9cb-469f-a165-70867728950e",
           "https://warbeacon.net/br/report/0F8FAD5B-D9CB-469F-A165-70867728950E",
           "https://warbeacon.net/br/report/0f8fad5b",
           "https://WarBeacon.net/br/report/0f8fad5b-d9cb-469f-a165-70867728950e",
           "https://br.evetools.org/br/65a1b2c3d4e5f60718293a4b",
           "https://br.evetools.org/BR/65A1B2C3D4E5F60718293A4B",
           "https://br.evetools.org/br/65a1b2c3d4e5f60718293a4",
           "https://BR.EVETOOLS.ORG/br/65a1b2c3d4e5f60718293a4b",
           "https://evetools.org/br/65a1b2c3d4e5f60718293a4b",
       }) {
    // Only agreement is checked; which URLs are served is left to tools::ServesBattleURL.
    EXPECT_EQ(HasBattleURL(url), tools::ServesBattleURL(production, url)) << url;
  }
}

// Phrases about weapon or damage breakdowns, destroyed modules, doctrine, killing blows, or "that
// fight/battle" count as follow-ups, but the single word "weapon" does not.
TEST(ActiveToolsTest, FollowupIntent) {
  for (const char* yes : {"per weapon breakdown", "weapons by side", "damage breakdown please",
                          "which modules were most destroyed", "fleet doctrine?", "killing blow",
                          "breakdown for that fight", "tell me about that battle"}) {
    EXPECT_TRUE(IsBattleFollowupIntent(yes)) << yes;
  }
  for (const char* no : {"price of plex", "what is a battleship", "weapon"}) {
    EXPECT_FALSE(IsBattleFollowupIntent(no)) << no;
  }
}

// The newest battle URL is the related link in the third message; the later message has no link.
// Only the URL token is returned, without the trailing " and more". Neither the assistant's kill
// link nor the short warbeacon id counts as a battle URL.
TEST(ActiveToolsTest, BattleURLInHistoryTakesTheNewest) {
  std::vector<json> messages = {
      User("https://warbeacon.net/br/report/old"),
      json{{"role", "assistant"}, {"content", "https://zkillboard.com/kill/1/"}},
      User("https://zkillboard.com/related/2/3/ and more"), User("no url here")};
  EXPECT_EQ(BattleURLInHistory(messages), "https://zkillboard.com/related/2/3/");
  // An empty string is returned when no message holds a battle URL.
  EXPECT_EQ(BattleURLInHistory({User("none")}), "");
}

}  // namespace
}  // namespace veskar::brain
