// Item, market, ship-stat and solar-system tools over the game API and the static data.
// Every failure is an answer text, except a throttle wait of the two system tools that
// the caller's context ended: that comes back as the context's own error.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sde/sde.h"
#include "core/tools/client.h"
#include "core/tools/esi.h"
#include "core/tools/game_api_texts_internal.h"
#include "core/tools/handlers.h"
#include "core/tools/isk_internal.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

using platform::Error;
using platform::Result;

// A description over 400 bytes keeps at most 397 bytes plus "...", so the shortened text never
// exceeds 400 bytes; one of exactly 400 bytes is kept whole.
constexpr std::size_t kDescriptionKept = 397;
constexpr std::size_t kDescriptionLongest = 400;
// Both are passed to FuzzyMatch: the item search asks for up to three candidates and the ship-stat
// lookup for one, both with the same lowest ratio of 0.6.
constexpr int kSearchCandidates = 3;
constexpr double kLowestRatio = 0.6;
// The Forge's busiest type has well under this many pages of orders; a reply announcing
// more is not followed further, so that it cannot hold the chat and the game API's
// request spacing for as long as it likes.
constexpr std::int64_t kMaxMarketPages = 50;

std::string Num(std::int64_t n) { return std::to_string(n); }

// One market answer's orders, and whether the pages stopped before the last one the
// server announced (a later page missing or unreadable, or pages past the cap).
struct MarketPages {
  std::vector<EsiOrder> orders;
  bool partial = false;
  std::int64_t announced_past_cap = 0;  // the page count announced, when over the cap
};

// One pass over the orders of all pages read: the best sell is the lowest ask and the best buy the
// highest bid. Each count covers every order on its side, not just those at the best price.
// Example: sells at 5.0 and 4.5 and no buys give a best sell of 4.5 over 2 orders and "No buy
// orders.".
std::string MarketAnswer(std::int64_t type_id, const std::vector<EsiOrder>& orders) {
  std::optional<double> best_sell;
  std::optional<double> best_buy;
  std::int64_t sells = 0;
  std::int64_t buys = 0;
  for (const EsiOrder& o : orders) {
    if (o.is_buy_order) {
      ++buys;
      if (!best_buy || o.price > *best_buy) best_buy = o.price;
    } else {
      ++sells;
      if (!best_sell || o.price < *best_sell) best_sell = o.price;
    }
  }
  std::string text =
      "Market data (" + std::string(kForgeLabel) + ") — type_id=" + Num(type_id) + ":\n";
  text += best_sell ? "Best sell: " + FmtISK(*best_sell) + " ISK  (" + Num(sells) + " orders)"
                    : std::string("No sell orders.");
  text += "\n";
  text += best_buy ? "Best buy:  " + FmtISK(*best_buy) + " ISK  (" + Num(buys) + " orders)"
                   : std::string("No buy orders.");
  return text;
}

// The reply of a system tool's one GET. The outer error is a throttle wait that the
// caller's context ended; a failed request is `failure`.
struct SystemReply {
  std::optional<HttpResp> response;
  std::optional<Error> failure;
};

// The throttle permit is taken per URL before the request and released right after it, whether the
// request succeeded or not. A permit that cannot be had (the context ended) is the outer error. A
// failed request goes into `failure`, so the caller can still answer with text.
Result<SystemReply> FetchSystemData(const platform::Context& ctx, const Client& client,
                                    std::string_view path) {
  const std::string url = EsiURL(client, path);
  auto permit = client.throttle().Acquire(ctx, url);
  if (!permit) return permit.error();
  platform::HttpRequest request;
  request.url = url;
  auto response = client.HTTP().Do(ctx, request);
  permit->Release();
  if (!response) return SystemReply{std::nullopt, response.error()};
  return SystemReply{
      HttpResp{std::move(response->body), response->status, std::move(response->headers)},
      std::nullopt};
}

ToolResult TransportFailure(std::string_view tool, std::int64_t id, const Error& error) {
  return ToolResult::NoData(std::string(tool) + ": ESI request failed for type_id=" + Num(id) +
                            ": " + error.message());
}

}  // namespace

// Example: 73 announced pages give "only the first 50 of 73 pages of orders were read".
std::string MarketPageCapNote(std::int64_t announced) {
  return "Note: only the first " + Num(kMaxMarketPages) + " of " + Num(announced) +
         " pages of orders were read; the figures cover those.";
}

std::string ShortDescription(std::string_view description) {
  if (description.size() <= kDescriptionLongest) return std::string(description);
  return std::string(platform::CutUTF8(description, kDescriptionKept)) + "...";
}

// A cached answer text is returned before any request. Otherwise pages are read from 1 until the
// last announced page, a 404, an empty or unreadable page, or the page cap.
ToolResult GetMarketPrice(const platform::Context& ctx, const Client& client, const sde::SDE*,
                          std::int64_t type_id) {
  MarketCache& cache = client.market_cache();
  if (MarketPriceHit hit = cache.GetMarketPriceCached(type_id); hit.found) return hit.text;

  MarketPages pages;
  for (std::int64_t page = 1;; ++page) {
    auto response = EsiMarketOrders(ctx, client, type_id, "all", page);
    // A transport failure on any page, even after earlier pages succeeded, drops the orders read
    // so far and answers that the price is unavailable.
    if (!response) {
      return ToolResult::NoData("ISK price unavailable for type_id=" + Num(type_id) +
                                " — ESI request failed.");
    }
    // Reaching here for a later page means the previous one announced it.
    const bool later_page = page > 1;
    // A 404 on page 1 is not partial: with no orders read it ends in "No market data found" and
    // nothing is cached. A 404 on a later page marks the answer partial.
    if (response->Status == 404) {
      pages.partial = later_page;
      break;
    }
    if (response->Status != 200) {
      return ToolResult::NoData("ISK price unavailable for type_id=" + Num(type_id) +
                                " — ESI returned " + std::to_string(response->Status) + ".");
    }
    auto orders = DecodeEsiOrders(response->Body);
    if (!orders || orders->empty()) {
      pages.partial = later_page;
      break;
    }
    pages.orders.insert(pages.orders.end(), orders->begin(), orders->end());
    // The cap is checked only after the announced count. So 50 announced pages end normally at
    // page 50 with no note, while 73 announced pages stop at page 50 with the answer partial and
    // the note naming 73.
    const std::int64_t announced = EsiPageCount(response->Header);
    if (page >= announced) break;
    if (page == kMaxMarketPages) {
      pages.partial = true;
      pages.announced_past_cap = announced;
      break;
    }
  }

  // Reached only when the first page is a 404, empty or unreadable, since later pages are read
  // only after page 1 added orders.
  if (pages.orders.empty()) {
    return ToolResult::NoData("No market data found for type_id=" + Num(type_id) +
                              " in The Forge.");
  }
  std::string text = MarketAnswer(type_id, pages.orders);
  if (pages.announced_past_cap > 0) {
    text += "\n" + MarketPageCapNote(pages.announced_past_cap);
  }
  // An answer missing some pages is still the best there is now, but keeping it would
  // hide the missing orders for the whole cache term; nor is a call that ended early kept.
  if (!pages.partial && !ctx.Done()) cache.SetMarketPriceCache(type_id, text, 0);
  return text;
}

ToolResult GetTypeInfo(const platform::Context& ctx, const Client& client, const sde::SDE*,
                       std::int64_t type_id) {
  auto response = EsiType(ctx, client, type_id, /*english=*/true);
  if (!response) return TransportFailure("get_type_info", type_id, response.error());
  // A 404 tells the model to look the name up rather than invent an id.
  if (response->Status == 404) {
    return ToolResult::NoData(
        "Unknown type_id=" + Num(type_id) +
        ". Do NOT invent a type_id. Call search_item_by_name with the actual item or ship "
        "name (e.g. 'PLEX', 'Tritanium', 'Vexor Navy Issue') to look up the correct id.");
  }
  if (response->Status != 200) {
    return ToolResult::NoData("ESI error " + std::to_string(response->Status) +
                              " for type_id=" + Num(type_id));
  }
  auto type = DecodeEsiType(response->Body);
  if (!type) {
    return ToolResult::NoData("Failed to parse ESI type info for type_id=" + Num(type_id) + ".");
  }

  std::vector<std::string> lines;
  lines.push_back("Name: " + (type->name.empty() ? std::string("N/A") : type->name));
  lines.push_back("Volume: " + platform::PythonFloat(type->volume) + " m³");
  lines.push_back("Mass: " + platform::PythonFloat(type->mass) + " kg");
  lines.push_back("Group ID: " + Num(type->group_id));
  // A description is shown only when something is left after trimming, and then shortened by
  // ShortDescription.
  const std::string_view description = platform::TrimSpace(type->description);
  if (!description.empty()) lines.push_back("Description: " + ShortDescription(description));
  return platform::Join(lines, "\n");
}

// All names are resolved exactly in one call, and each unresolved name then gets its own fuzzy
// search. The output keeps the input order with one line per name, so a duplicated name yields a
// duplicated line.
ToolResult SearchItemByName(const platform::Context&, const Client&, const sde::SDE* sde,
                            const std::vector<std::string>& names) {
  if (!sde::IsAvailable(sde)) return ToolResult::NoData("SDE not loaded.");
  if (names.empty()) return ToolResult::NoData("No names provided to search_item_by_name.");

  const std::map<std::string, std::int64_t> resolved = sde->ResolveNames(names);
  std::vector<std::string> lines;
  bool found_any = false;
  for (const std::string& name : names) {
    if (auto it = resolved.find(name); it != resolved.end()) {
      lines.push_back(name + ": type_id=" + Num(it->second));
      found_any = true;
      continue;
    }
    const std::vector<sde::NamePair> candidates =
        sde->FuzzyMatch(name, kSearchCandidates, kLowestRatio);
    // An exact hit or any fuzzy candidate counts as found, so the answer is NoData only when no
    // name got anything. "Tritanium" plus an unknown name is an ordinary answer; two unknown names
    // are NoData.
    found_any = found_any || !candidates.empty();
    if (candidates.empty()) {
      lines.push_back("'" + name +
                      "' is not a known EVE item (ships/modules/charges/drones). Cannot proceed "
                      "— ask the user to clarify.");
      continue;
    }
    std::vector<std::string> others;
    // Candidates after the first are listed as alternatives; with a single candidate the text
    // shows "—".
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      others.push_back(candidates[i].type_name + " (type_id=" + Num(candidates[i].type_id) + ")");
    }
    lines.push_back(
        "'" + name + "' did not match an EVE item exactly. Closest SDE match: " +
        candidates[0].type_name + " (type_id=" + Num(candidates[0].type_id) +
        "). Other candidates: " + (others.empty() ? "—" : platform::Join(others, ", ")) +
        ". If this is the item the user meant, use this type_id directly. If unsure, "
        "ASK the user to confirm the spelling.");
  }
  if (!found_any) return ToolResult::NoData(platform::Join(lines, "\n"));
  return platform::Join(lines, "\n");
}

ToolResult GetShipStats(const platform::Context&, const Client&, const sde::SDE* sde,
                        const std::string& ship_name) {
  if (!sde::IsAvailable(sde)) {
    return ToolResult::NoData("SDE not loaded — cannot resolve ship name.");
  }

  std::string name = ship_name;
  std::int64_t type_id = 0;
  const std::map<std::string, std::int64_t> resolved = sde->ResolveNames({ship_name});
  if (auto it = resolved.find(ship_name); it != resolved.end()) {
    type_id = it->second;
  } else {
    const std::vector<sde::NamePair> best = sde->FuzzyMatch(ship_name, 1, kLowestRatio);
    if (best.empty()) return ToolResult::NoData("Unknown ship: " + ship_name + ".");
    name = best[0].type_name;
    type_id = best[0].type_id;
  }

  const std::map<std::int64_t, double> dogma = sde->GetDogma(type_id);
  if (dogma.empty()) {
    return ToolResult::NoData("No dogma attributes found for " + name + " (typeID=" + Num(type_id) +
                              ").");
  }
  // The display order is therefore not the array's: uppercase sorts before lowercase, so "CPU"
  // comes before "Cargo". Attributes the ship's dogma lacks are left out rather than shown as
  // zero.
  std::map<std::string, double> rows;  // ordered by label, byte by byte
  for (const ShipStatAttribute& stat : kShipStatAttributes) {
    if (auto it = dogma.find(stat.attribute_id); it != dogma.end()) {
      rows[std::string(stat.label)] = it->second;
    }
  }
  if (std::optional<double> cargo = sde->GetTypeCapacity(type_id)) {
    rows[std::string(kCargoLabel)] = *cargo;
  }
  std::string text = "## " + name + " (typeID=" + Num(type_id) + ") — Dogma Stats";
  for (const auto& [label, value] : rows) {
    // Each value is rounded to a whole number, and its label is padded to 30 characters.
    text += "\n  " + platform::PadRight(label, 30) + " " + platform::FormatFixed(value, 0);
  }
  return text;
}

// The system id comes from the static data; the whole sovereignty map is then fetched and scanned
// for the first entry with that id. A throttle wait ended by the context returns the context's
// error as it is.
ToolResult GetSovereignty(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                          const std::string& system_name) {
  if (!sde::IsAvailable(sde)) {
    return ToolResult::NoData("SDE not loaded — sovereignty query unavailable.");
  }
  const std::optional<std::int64_t> system_id = sde->ResolveSystemName(system_name);
  if (!system_id) return ToolResult::NoData("Unknown system: " + system_name + ".");

  auto reply = FetchSystemData(ctx, client, kEsiSovereigntyMapPath);
  if (!reply) return reply.error();
  if (reply->failure) return TransportFailure("get_sovereignty", *system_id, *reply->failure);
  const HttpResp& response = *reply->response;
  if (response.Status != 200) {
    return ToolResult::NoData("ESI error " + std::to_string(response.Status) +
                              " fetching sovereignty map.");
  }
  auto entries = DecodeEsiSovereigntyMap(response.Body);
  if (!entries) return ToolResult::NoData("Failed to parse sovereignty map from ESI.");
  for (const EsiSovereigntyEntry& e : *entries) {
    if (e.system_id != *system_id) continue;
    std::string text = "Sovereignty in **" + system_name + "**:";
    // Zero ids are omitted, so an entry whose three ids are all zero gives only the heading line.
    if (e.alliance_id != 0) text += "\n  Alliance: id=" + Num(e.alliance_id);
    if (e.corporation_id != 0) text += "\n  Corporation: id=" + Num(e.corporation_id);
    if (e.faction_id != 0) text += "\n  Faction: id=" + Num(e.faction_id);
    return text;
  }
  return system_name + " has no sovereignty entry (likely highsec or empty nullsec).";
}

// Same path as the sovereignty tool, over the system-kills list. Only the first entry for the
// system counts, and a system absent from the list is reported as having no kills rather than as
// an error.
ToolResult GetSystemActivity(const platform::Context& ctx, const Client& client,
                             const sde::SDE* sde, const std::string& system_name) {
  if (!sde::IsAvailable(sde)) {
    return ToolResult::NoData("SDE not loaded — activity query unavailable.");
  }
  const std::optional<std::int64_t> system_id = sde->ResolveSystemName(system_name);
  if (!system_id) return ToolResult::NoData("Unknown system: " + system_name + ".");

  auto reply = FetchSystemData(ctx, client, kEsiSystemKillsPath);
  if (!reply) return reply.error();
  if (reply->failure) return TransportFailure("get_system_activity", *system_id, *reply->failure);
  const HttpResp& response = *reply->response;
  if (response.Status != 200) {
    return ToolResult::NoData("ESI error " + std::to_string(response.Status) +
                              " fetching system kills.");
  }
  auto entries = DecodeEsiSystemKills(response.Body);
  if (!entries) return ToolResult::NoData("Failed to parse system kills from ESI.");
  for (const EsiSystemKillsEntry& e : *entries) {
    if (e.system_id != *system_id) continue;
    return "System activity in **" + system_name +
           "** (last hour):\n  Ship kills: " + Num(e.ship_kills) +
           " | Pod kills: " + Num(e.pod_kills) + " | NPC kills: " + Num(e.npc_kills);
  }
  return "No kill activity recorded for " + system_name + " in the last hour.";
}

}  // namespace veskar::tools
