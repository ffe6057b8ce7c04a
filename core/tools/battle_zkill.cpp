// zKillboard related-kills reports: the site's two-team summary of a battle, and with
// the detail "full" (or for a battle of 50 billion ISK and more) the per-side breakdown
// over the battle's killmails, fetched from ESI and cached per battle.

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "core/sde/sde.h"
#include "core/tools/battle.h"
#include "core/tools/battle_cache_internal.h"
#include "core/tools/esi.h"
#include "platform/gzip.h"
#include "platform/text.h"

namespace veskar::tools {

using platform::Error;
using platform::Json;
using platform::Result;

namespace {

// Fetches zKillboard's related-kills summary for a system and timestamp and reads its two teams.
// It prints a heading, then one section per team with participants, NPC presence, fielded ship
// groups and losses. With detail "full", or "summary" on a battle at or above kEscalationISK,
// EnrichZKillKillmails reads killmail ids and hashes from the same endpoint and fetches each
// killmail from ESI in parallel. The killmails and their sides then go to the shared breakdown
// aggregators. ZkillGet is the one HTTP path to zKillboard, and the killmail set is cached per
// system and timestamp.
constexpr std::size_t kKillmailSlots = 4;
// This value is compared with the sum of both teams' total_price.
constexpr double kEscalationISK = 50e9;
// Caps the number of tickers listed per side.
constexpr std::size_t kTopParticipants = 15;
constexpr std::size_t kTopNPCShips = 8;
constexpr std::size_t kTopGroups = 8;
constexpr std::size_t kTopLosses = 4;
// Character ids in this inclusive range count as NPCs without any name check.
constexpr std::int64_t kFirstNPCCharacter = 3000000;
constexpr std::int64_t kLastNPCCharacter = 3999999;

// NPC corporation or alliance names, compared after trimming spaces and case-sensitively.
// std::less<> allows lookup without converting to std::string first.
const std::set<std::string, std::less<>> kNPCEntityNames = {
    "Triglavian Collective",
    "EDENCOM",
    "Drifter Hive",
    "Drifter",
    "Rogue Drones",
    "Sleeper",
    "Sansha's Nation",
    "Blood Raider Covenant",
    "Serpentis Corporation",
    "Angel Cartel",
    "Guristas Pirates",
    "Concord Assembly",
    "CONCORD",
    "Mordu's Legion Command",
};

// One entry of a team's list. TickerOf prefers aticker over cticker.
struct ZkillParticipant {
  std::int64_t character_id = 0;
  std::string character_name;
  std::string ship_name;
  std::int64_t ship_type_id = 0;
  bool is_victim = false;
  std::string aticker;
  std::string cticker;
  std::string corporation_name;
  std::string alliance_name;
};

// fielded holds the number of members in the group's fielded object, not their values. Groups with
// 0 fielded are not shown.
struct ZkillGrp {
  std::string group_name;
  std::int64_t count = 0;
  std::size_t fielded = 0;
};

// total_ships is read as a number and printed with no decimals.
struct ZkillTotals {
  double total_ships = 0;
  std::int64_t pilot_count = 0;
  double total_price = 0;
  std::vector<ZkillGrp> groups;  // in the reply's key order
};

struct ZkillTeam {
  std::vector<ZkillParticipant> list;
  ZkillTotals totals;
};

// One killmail to fetch: its id, the hash for the ESI path, and the "Side A" or "Side B" label
// used as its breakdown side.
struct Target {
  std::int64_t kid = 0;
  std::string hash;
  std::string side;
};

ZkillParticipant ReadParticipant(const Json& j) {
  ZkillParticipant p;
  p.character_id = JsonInt(j, "characterID");
  p.character_name = JsonText(j, "characterName");
  p.ship_name = JsonText(j, "shipName");
  p.ship_type_id = JsonInt(j, "shipTypeID");
  p.is_victim = JsonFlag(j, "isVictim");
  p.aticker = JsonText(j, "aticker");
  p.cticker = JsonText(j, "cticker");
  p.corporation_name = JsonText(j, "corporationName");
  p.alliance_name = JsonText(j, "allianceName");
  return p;
}

// A list that is not an array gives no participants, and a groupIDs that is not an object gives no
// groups.
ZkillTeam ReadTeam(const Json& j) {
  ZkillTeam team;
  const Json& list = JsonMember(j, "list");
  if (list.is_array()) {
    for (const Json& entry : list) team.list.push_back(ReadParticipant(entry));
  }
  const Json& totals = JsonMember(j, "totals");
  team.totals.total_ships = JsonNumber(totals, "totalShips");
  team.totals.pilot_count = JsonInt(totals, "pilotCount");
  team.totals.total_price = JsonNumber(totals, "total_price");
  const Json& groups = JsonMember(totals, "groupIDs");
  if (groups.is_object()) {
    for (const auto& [key, g] : groups.items()) {
      ZkillGrp grp;
      grp.group_name = JsonText(g, "groupName");
      grp.count = JsonInt(g, "count");
      const Json& fielded = JsonMember(g, "fielded");
      grp.fielded = fielded.is_object() ? fielded.size() : 0;
      team.totals.groups.push_back(std::move(grp));
    }
  }
  return team;
}

bool IsNPCParticipant(const ZkillParticipant& p) {
  if (p.character_id >= kFirstNPCCharacter && p.character_id <= kLastNPCCharacter) return true;
  if (kNPCEntityNames.count(platform::TrimSpace(p.corporation_name)) > 0) return true;
  return kNPCEntityNames.count(platform::TrimSpace(p.alliance_name)) > 0;
}

// An empty aticker falls back to cticker. If both are empty the result is "", and the participant
// is not counted under any ticker.
std::string TickerOf(const ZkillParticipant& p) {
  return !p.aticker.empty() ? p.aticker : p.cticker;
}

// (key, count), greatest count first; equal counts keep the keys' byte order.
std::vector<std::pair<std::string, std::int64_t>> Ranked(
    const std::map<std::string, std::int64_t>& counts) {
  std::vector<std::pair<std::string, std::int64_t>> out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// Formats up to limit entries as prefix, key, suffix and count. With suffix " ×", a ship seen 3
// times reads "Name ×3".
std::string RankedList(const std::map<std::string, std::int64_t>& counts, std::size_t limit,
                       const std::string& prefix, const std::string& suffix) {
  std::vector<std::string> parts;
  for (const auto& [key, count] : Ranked(counts)) {
    if (parts.size() == limit) break;
    parts.push_back(prefix + key + suffix + std::to_string(count));
  }
  return platform::Join(parts, ", ");
}

// Labels the team with its most common ticker, NPCs included, unlike the participant list. A tie
// goes to the ticker that comes first in byte order.
std::string TeamLabel(const ZkillTeam& team) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& p : team.list) {
    std::string ticker = TickerOf(p);
    if (!ticker.empty()) ++counts[ticker];
  }
  auto ranked = Ranked(counts);
  return ranked.empty() ? "Team" : "[" + ranked.front().first + "]";
}

// NPCs are counted separately and kept out of the ticker list. The pilot count prefers
// totals.pilotCount and falls back to the list length when that is 0.
void AppendTeamSection(std::vector<std::string>& lines, const ZkillTeam& team,
                       const std::string& label) {
  std::int64_t npcs = 0;
  std::map<std::string, std::int64_t> tickers;
  std::map<std::string, std::int64_t> npc_ships;
  for (const auto& p : team.list) {
    if (IsNPCParticipant(p)) {
      ++npcs;
      if (!p.ship_name.empty()) ++npc_ships[p.ship_name];
      continue;
    }
    std::string ticker = TickerOf(p);
    if (!ticker.empty()) ++tickers[ticker];
  }
  std::int64_t pilots = team.totals.pilot_count != 0 ? team.totals.pilot_count
                                                     : static_cast<std::int64_t>(team.list.size());
  std::string npc_note = npcs > 0 ? " (incl. " + std::to_string(npcs) + " NPC)" : "";
  lines.push_back("**" + label + "** — " + std::to_string(pilots) + " pilots" + npc_note + ", " +
                  platform::FormatFixed(team.totals.total_ships, 0) + " ship(s) lost, " +
                  FmtISKBillionM(team.totals.total_price) + " ISK lost");
  if (!tickers.empty()) {
    // "[TICK] (n)": the ticker is bracketed and the count follows in parentheses.
    std::vector<std::string> parts;
    for (const auto& [ticker, count] : Ranked(tickers)) {
      if (parts.size() == kTopParticipants) break;
      parts.push_back("[" + ticker + "] (" + std::to_string(count) + ")");
    }
    lines.push_back("  Participants: " + platform::Join(parts, ", "));
  }
  if (npcs > 0 && !npc_ships.empty()) {
    lines.push_back("  NPC ships present: " + RankedList(npc_ships, kTopNPCShips, "", " ×") +
                    " (AI-controlled — exclude from tactical analysis)");
  }
  // Capsule and structure groups, in any case, and groups with nothing fielded are left out. The
  // rest are ordered by fielded count, ties keep the reply's key order, and the top kTopGroups are
  // shown.
  std::vector<std::pair<std::size_t, std::string>> groups;
  for (const auto& g : team.totals.groups) {
    if (platform::EqualFold(g.group_name, "capsule") ||
        platform::EqualFold(g.group_name, "structure"))
      continue;
    if (g.fielded == 0) continue;
    groups.emplace_back(g.fielded, "  • " + g.group_name + ": " + std::to_string(g.fielded) +
                                       " fielded, " + std::to_string(g.count) + " killed");
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < groups.size() && i < kTopGroups; ++i) {
    lines.push_back(std::move(groups[i].second));
  }
}

// Counts victims by ship name. Nothing is printed when the team lost no named ships.
void AppendLossLine(std::vector<std::string>& lines, const ZkillTeam& team) {
  std::map<std::string, std::int64_t> losses;
  for (const auto& p : team.list) {
    if (p.is_victim && !p.ship_name.empty()) ++losses[p.ship_name];
  }
  if (losses.empty()) return;
  lines.push_back("  Losses: " + RankedList(losses, kTopLosses, "", " ×"));
}

// Parses the whole string as an integer. Empty input, a leftover character or overflow gives 0,
// which callers treat as no id.
std::int64_t ParseDigits(std::string_view digits) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

// Unlike ReadTeam, this read is strict: a missing or mistyped summary, team, list, killmail_id,
// zkb or hash fails it entirely. Entries with id 0 or an empty hash are skipped. teamA is read
// first, so a killmail in both lists ends on Side B with teamB's hash.
Result<std::vector<Target>> ReadTargets(std::string_view body) {
  auto doc = platform::ParseJson(body);
  if (!doc) return Error::Wrap("parse /related/", doc.error());
  std::vector<Target> targets;
  std::map<std::int64_t, std::size_t> index;  // killmail id -> its place in targets
  auto summary = platform::GetObject(*doc, "summary");
  if (!summary) return Error::Wrap("parse /related/", summary.error());
  for (const auto& [team, side] : {std::pair{"teamA", "Side A"}, std::pair{"teamB", "Side B"}}) {
    auto t = platform::GetObject(*summary, team);
    if (!t) return Error::Wrap("parse /related/", t.error());
    auto list = platform::GetArray(*t, "list");
    if (!list) return Error::Wrap("parse /related/", list.error());
    for (const Json& entry : *list) {
      auto kid = platform::GetInt64(entry, "killmail_id");
      if (!kid) return Error::Wrap("parse /related/", kid.error());
      auto zkb = platform::GetObject(entry, "zkb");
      if (!zkb) return Error::Wrap("parse /related/", zkb.error());
      auto hash = platform::GetString(*zkb, "hash");
      if (!hash) return Error::Wrap("parse /related/", hash.error());
      if (*kid == 0 || hash->empty()) continue;
      // A killmail listed again is fetched once, on the side of its last listing.
      auto [it, inserted] = index.emplace(*kid, targets.size());
      if (inserted) {
        targets.push_back({*kid, std::move(*hash), side});
      } else {
        targets[it->second].hash = std::move(*hash);
        targets[it->second].side = side;
      }
    }
  }
  return targets;
}

// The battle's killmails and the side of each, from the cache or fetched now. No
// listed killmail gives an empty entry, neither cached nor an error.
Result<ZkillKMCacheEntry> EnrichZKillKillmails(const platform::Context& ctx, const Client& client,
                                               const std::string& system_id,
                                               const std::string& timestamp) {
  auto& cache = client.battle_caches().zkill_km_cache;
  // The key is built from the same system and timestamp as the summary URL.
  const std::string key = system_id + ":" + timestamp;
  if (auto hit = cache.Get(key)) return std::move(*hit);

  auto body = ZkillGet(
      ctx, client, client.endpoints().zkill + "/api/related/" + system_id + "/" + timestamp + "/");
  if (!body) return body.error();
  auto targets = ReadTargets(*body);
  if (!targets) return targets.error();

  ZkillKMCacheEntry entry;
  // listed counts targets, not successful fetches, so a shortfall can be reported as partial.
  entry.listed = targets->size();
  // Sides are recorded for every target, including those whose fetch later fails.
  for (const Target& t : *targets) entry.side_lookup[t.kid] = t.side;
  if (targets->empty()) return entry;

  std::vector<std::optional<Killmail>> fetched(targets->size());
  RunBounded(targets->size(), kKillmailSlots, [&](std::size_t i) {
    const Target& t = (*targets)[i];
    // A hash that is not 40 hex digits would steer the path; it counts as a failed fetch.
    auto path = EsiKillmailPath(t.kid, t.hash);
    if (!path) return;
    auto km_body = EtGetJSON(ctx, client, EsiURL(client, *path));
    if (!km_body) return;
    auto km = DecodeKillmail(std::string_view(*km_body));
    if (!km) return;
    // The listed id overrides the decoded one, so the killmail keys match side_lookup.
    km->KillmailID = t.kid;
    fetched[i] = std::move(*km);
  });
  // Results are collected in target order. Slots of failed fetches stay empty and are dropped
  // here.
  for (auto& km : fetched) {
    if (km) entry.killmails.push_back(std::move(*km));
  }
  // A call that ended early (cancelled, or past its deadline) or an outage must not pin
  // an empty or partial battle; one that lost only some fetches is kept briefly.
  if (!entry.killmails.empty() && !ctx.Done()) {
    // whole compares the fetched count with listed. For example, 38 of 40 fetched uses
    // kPartialBattleCacheTTL.
    const bool whole = entry.killmails.size() == entry.listed;
    cache.Set(key, entry,
              whole ? platform::Clock::Duration(kBattleCacheTTL)
                    : platform::Clock::Duration(kPartialBattleCacheTTL));
  }
  return entry;
}

}  // namespace

// Waits for a throttle permit keyed by URL, releases it once Do returns, and gunzips the body
// itself within options.max_body_bytes. The body is decoded before the status check, so a bad gzip
// on an error reply reports the gzip failure.
Result<std::string> ZkillGet(const platform::Context& ctx, const Client& client,
                             const std::string& url) {
  platform::HttpRequest request;
  request.url = url;
  request.headers.Set("User-Agent", kBattleUserAgent);
  request.headers.Set("Accept-Encoding", "gzip");
  request.headers.Set("Accept", "application/json");
  // The request names the encoding itself, so the client must hand the bytes over as sent.
  platform::HttpClientOptions options = client.HTTP().options();
  options.accept_gzip = false;
  platform::HttpClient http(options);
  auto permit = client.throttle().Acquire(ctx, url);
  if (!permit) return permit.error();
  auto response = http.Do(ctx, request);
  permit->Release();
  if (!response) return response.error();
  std::string body = std::move(response->body);
  if (platform::EqualFold(response->headers.Get("Content-Encoding"), "gzip")) {
    auto decoded = platform::GunzipString(body, options.max_body_bytes);
    if (!decoded) return Error::Wrap("zkill gzip", decoded.error());
    body = std::move(*decoded);
  }
  // Only status 200 is accepted. Any other status gives "HTTP n", and the body is not returned.
  if (response->status != 200) return Error("HTTP " + std::to_string(response->status));
  return body;
}

// A /br/ URL gets a hint toward the /related/ form. Any other unmatched URL gets the expected
// patterns.
ToolResult AnalyzeZKill(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                        const std::string& url, const std::string& detail) {
  const std::string& site = client.endpoints().zkill;
  const std::string host = HostPortOf(site);
  auto related = MatchBattleURL(host, kZKillRelatedPath, false, url);
  if (!related) {
    if (auto br = MatchBattleURL(host, kZKillBRPath, false, url)) {
      return ToolResult::NoData(
          "Battle report /br/" + (*br)[0] +
          "/ has no public API endpoint. Please use the /related/ URL instead: open the "
          "battle on " +
          host + ", then copy the URL from your browser — it should contain '/related/'.");
    }
    return ToolResult::NoData("Could not parse battle URL. Expected: " + site +
                              "/related/{systemID}/{timestamp}/ or " + site + "/br/{id}/");
  }
  const std::string& system_id = (*related)[0];
  const std::string& timestamp = (*related)[1];

  // EnrichZKillKillmails calls the same URL. Only its killmail set is cached, so this summary is
  // fetched each time.
  auto body = ZkillGet(ctx, client, site + "/api/related/" + system_id + "/" + timestamp + "/");
  if (!body) return ToolResult::NoData("zKillboard API error: " + body.error().message());
  auto doc = platform::ParseJson(*body);
  // Only a missing summary is refused here. Teams or members missing inside it go on to ReadTeam.
  if (!doc || !doc->is_object() || !doc->contains("summary")) {
    return ToolResult::NoData("Unexpected response from zKillboard API.");
  }
  const Json& summary = JsonMember(*doc, "summary");
  ZkillTeam team_a = ReadTeam(JsonMember(summary, "teamA"));
  ZkillTeam team_b = ReadTeam(JsonMember(summary, "teamB"));
  std::string system_name = JsonText(*doc, "systemName");
  std::string region = JsonText(*doc, "regionName");
  std::string time = JsonText(*doc, "time");
  std::int64_t hours = JsonInt(*doc, "exHours");
  // An exHours of 0 is shown as a 1h window.
  if (hours == 0) hours = 1;

  // Uses the SDE's system name when the reply has none or says "Unknown", looked up by the URL's
  // system id. A non-numeric id parses to 0 and skips the lookup.
  if ((system_name.empty() || system_name == "Unknown") && sde::IsAvailable(sde)) {
    std::int64_t id = ParseDigits(system_id);
    if (id != 0) {
      auto name = sde->GetSystemName(id);
      if (name && !name->empty()) system_name = *name;
    }
  }
  if (system_name.empty()) system_name = "Unknown";

  const double kills = team_a.totals.total_ships + team_b.totals.total_ships;
  const double isk = team_a.totals.total_price + team_b.totals.total_price;

  std::vector<std::string> lines;
  std::string head = std::string(kReportHeading) + system_name;
  if (!region.empty()) head += " (" + region + ")";
  lines.push_back(std::move(head));
  lines.push_back("**Time:** " + time + " UTC  |  **Window:** " + std::to_string(hours) + "h");
  lines.push_back("**Total:** " + platform::FormatFixed(kills, 0) +
                  " kills  |  **ISK destroyed:** " + FmtISKBillionM(isk) + " ISK");
  lines.emplace_back();
  AppendTeamSection(lines, team_a, TeamLabel(team_a));
  AppendLossLine(lines, team_a);
  lines.emplace_back();
  AppendTeamSection(lines, team_b, TeamLabel(team_b));
  AppendLossLine(lines, team_b);

  bool full = detail == "full";
  // Escalation applies only to detail "summary". Example: 30B plus 25B is 55B, at least 50B, so
  // the breakdown is attached below a note.
  if (detail == "summary" && isk >= kEscalationISK) {
    lines.emplace_back();
    lines.push_back("_(detail='summary' auto-escalated to 'full' — battle ≥" +
                    platform::FormatFixed(kEscalationISK / 1e9, 0) +
                    "B ISK destroyed; per-killmail breakdown attached below)_");
    full = true;
  }
  if (full) {
    auto enriched = EnrichZKillKillmails(ctx, client, system_id, timestamp);
    // A failed enrichment and an empty one show the same note, and the error itself is not
    // printed.
    if (!enriched || enriched->killmails.empty()) {
      lines.emplace_back();
      lines.emplace_back(
          "_(Detail mode: no killmails could be fetched from ESI — the battle may be too old or "
          "the hashes have rotated.)_");
    } else {
      lines.push_back(FormatBattleBreakdown(
          sde, AggregateDamageByWeapon(enriched->killmails, enriched->side_lookup),
          AggregateDestroyedModules(enriched->killmails, enriched->side_lookup)));
      // PartialNote gets the missing count and the listed total, for example 2 and 40 when 38 of
      // 40 came back.
      if (enriched->killmails.size() < enriched->listed) {
        lines.push_back(
            PartialNote(enriched->listed - enriched->killmails.size(), enriched->listed));
      }
    }
  }
  return JoinReportLines(lines);
}

}  // namespace veskar::tools
