// Battle-report analysis: picks the site and hands the URL to its analyser; the pieces
// the three analysers share.

#include "core/tools/battle.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <utility>

#include "core/sde/sde.h"
#include "core/tools/esi.h"
#include "core/tools/handlers.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::tools {

using platform::Error;
using platform::Result;

namespace {

// Tickers are fetched by as many workers as this; the "esi" throttle domain keeps the
// requests in flight at 4 anyway, so more threads would only wait.
constexpr std::size_t kTickerWorkers = 8;

}  // namespace

// The project's public source page, as the sites ask callers to identify themselves.
const std::string kBattleUserAgent = "Veskar/1.0 (github.com/veskar-app/veskar)";

// The hosts are tried in a fixed order and the first one found wins, so a URL that holds more than
// one site's host is always given to the earlier of them (the killboard before WarBeacon,
// WarBeacon before EVE Tools).
BattleSite BattleSiteOf(const Endpoints& endpoints, std::string_view url) {
  if (ContainsHost(url, HostPortOf(endpoints.zkill))) return BattleSite::kZKill;
  if (ContainsHost(url, HostPortOf(endpoints.warbeacon))) return BattleSite::kWarBeacon;
  if (ContainsHost(url, HostPortOf(endpoints.evetools))) return BattleSite::kEveTools;
  return BattleSite::kNone;
}

// The host is quoted so that its dots match only dots. The path is used as a regular expression as
// it stands. The match may begin anywhere in the URL, because no anchor is added.
std::optional<std::vector<std::string>> MatchBattleURL(std::string_view host, std::string_view path,
                                                       bool ignore_case, std::string_view url) {
  RE2::Options options;
  options.set_case_sensitive(!ignore_case);
  RE2 re(RE2::QuoteMeta(host) + std::string(path), options);
  auto m = platform::FindFirst(re, url);
  if (!m) return std::nullopt;
  std::vector<std::string> groups;
  // Index 0 is skipped so that only the path's capture groups are returned, in order. For example,
  // /related/(\d+)/(\d+) gives two strings.
  for (std::size_t i = 1; i < m->groups.size(); ++i) groups.emplace_back(m->Group(url, i));
  return groups;
}

bool ServesBattleURL(const Endpoints& endpoints, std::string_view url) {
  // The URL is trimmed here because BattleSiteOf expects a URL that is already trimmed.
  url = platform::TrimSpace(url);
  // Choosing the site only looks at the host. The URL form of that site must also match, so a
  // known host with any other path is answered false.
  switch (BattleSiteOf(endpoints, url)) {
    case BattleSite::kZKill: {
      std::string host = HostPortOf(endpoints.zkill);
      // Either killboard form counts. A /br/ page is accepted even though its analyser only
      // explains how to find the /related/ page.
      return MatchBattleURL(host, kZKillRelatedPath, false, url).has_value() ||
             MatchBattleURL(host, kZKillBRPath, false, url).has_value();
    }
    case BattleSite::kWarBeacon:
      return MatchBattleURL(HostPortOf(endpoints.warbeacon), kWarBeaconReportPath, false, url)
          .has_value();
    case BattleSite::kEveTools:
      return MatchBattleURL(HostPortOf(endpoints.evetools), kEveToolsReportPath, true, url)
          .has_value();
    case BattleSite::kNone:
      return false;
  }
  // This is reached only for a value outside the enum's named cases.
  return false;
}

// The site is chosen here, but the URL form is not checked. Each analyser gets the trimmed URL and
// checks its own form.
ToolResult AnalyzeBattle(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                         const std::string& url, const std::string& detail) {
  std::string trimmed(platform::TrimSpace(url));
  if (trimmed.empty()) return ToolResult::NoData("No battle report URL provided.");
  switch (BattleSiteOf(client.endpoints(), trimmed)) {
    case BattleSite::kZKill:
      return AnalyzeZKill(ctx, client, sde, trimmed, detail);
    case BattleSite::kWarBeacon:
      return AnalyzeWarBeacon(ctx, client, sde, trimmed, detail);
    case BattleSite::kEveTools:
      return AnalyzeEveToolsDetail(ctx, client, sde, trimmed, detail);
    case BattleSite::kNone:
      break;
  }
  return ToolResult::NoData("Unrecognized battle report URL: " + trimmed);
}

Result<std::string> EtGetJSON(const platform::Context& ctx, const Client& client,
                              const std::string& url) {
  platform::HttpRequest request;
  request.url = url;
  request.headers.Set("Accept", "application/json");
  request.headers.Set("User-Agent", kBattleUserAgent);
  // The permit is keyed by the URL, so the throttle limits requests per domain. If the permit
  // cannot be acquired (for example, on an ended context), that error is returned before any
  // request is made.
  auto permit = client.throttle().Acquire(ctx, url);
  if (!permit) return permit.error();
  auto response = client.HTTP().Do(ctx, request);
  // The permit is released as soon as the reply has been read whole, before the status is looked
  // at. Failed requests therefore free their slot just as quickly as successful ones.
  permit->Release();
  if (!response) return response.error();
  if (response->status != 200) return Error("HTTP " + std::to_string(response->status));
  return std::move(response->body);
}

Result<std::map<std::int64_t, std::string>> EtESIBatchNames(const platform::Context& ctx,
                                                            const Client& client,
                                                            const std::vector<std::int64_t>& ids) {
  // The caller is expected to trim the ids to the lookup's limit first, as FirstNameIDs does.
  auto response = EsiIDsToNames(ctx, client, ids);
  if (!response) return response.error();
  if (response->Status != 200) return Error("ESI names: HTTP " + std::to_string(response->Status));
  auto decoded = DecodeEsiIDNames(response->Body);
  if (!decoded) return decoded.error();
  std::map<std::int64_t, std::string> names;
  // If the reply repeats an id, the later entry overwrites the earlier one. Ids the lookup could
  // not resolve are simply absent from the map.
  for (auto& entry : *decoded) names[entry.id] = std::move(entry.name);
  return names;
}

std::map<std::int64_t, std::string> EtFetchAllianceTickers(
    const platform::Context& ctx, const Client& client, const std::set<std::int64_t>& alliances) {
  // The ids come from a set, so they are unique and in ascending order. Each index therefore names
  // exactly one alliance.
  std::vector<std::int64_t> ids(alliances.begin(), alliances.end());
  std::vector<std::string> tickers(ids.size());
  // Each task writes only its own slot of tickers, so no lock is needed. The vector is read only
  // after RunBounded has joined every thread.
  RunBounded(ids.size(), kTickerWorkers, [&](std::size_t i) {
    auto body = EtGetJSON(ctx, client, EsiURL(client, EsiAlliancePath(ids[i])));
    // A failed fetch or decode leaves the slot empty, and an empty slot is then left out of the
    // map.
    if (!body) return;
    auto ticker = DecodeEsiAllianceTicker(*body);
    if (ticker) tickers[i] = std::move(*ticker);
  });
  std::map<std::int64_t, std::string> out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!tickers[i].empty()) out[ids[i]] = std::move(tickers[i]);
  }
  return out;
}

std::vector<std::int64_t> FirstNameIDs(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> out;
  std::set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    // The cap is checked before each id is considered, so everything after the 500th distinct id
    // is ignored. For example, {0, 7, 7, 9} gives {7, 9}.
    if (out.size() == kEsiMaxNamesPerCall) break;
    if (id != 0 && seen.insert(id).second) out.push_back(id);
  }
  return out;
}

std::string FmtISKBillionM(double amount) {
  // For example, 1.5e9 gives "1.50B" and 2.5e8 gives "250M". Negative amounts always take the
  // millions branch.
  if (amount >= 1e9) return platform::FormatFixed(amount / 1e9, 2) + "B";
  return platform::FormatFixed(amount / 1e6, 0) + "M";
}

void RunBounded(std::size_t count, std::size_t slots,
                const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  // The shared counter hands each index to exactly one worker. A worker stops at the first index
  // at or past count.
  std::atomic<std::size_t> next{0};
  // The lambda captures count, next and task by reference. This is sound only because every thread
  // is joined before the function returns.
  auto worker = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        // A task's failure is its own missing result; the others go on.
      }
    }
  };
  std::vector<std::thread> threads;
  // At least one thread is started, even when slots is 0, and never more threads than tasks. For
  // example, count 3 with slots 8 starts 3 threads.
  std::size_t n = std::min(count, std::max<std::size_t>(slots, 1));
  threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
}

// The table is searched linearly and the first matching row wins, so the order of the rows does
// not change any lookup.
const std::vector<StrategicStructureType> kStrategicStructureTypes = {
    {35825, "Raitaru"},
    {35826, "Azbel"},
    {35827, "Sotiyo"},
    {35832, "Astrahus"},
    {35833, "Fortizar"},
    {35834, "Keepstar"},
    {35835, "Athanor"},
    {35836, "Tatara"},
    {35840, "Pharolux Cyno Beacon"},
    {35841, "Ansiblex Jump Gate"},
    {37534, "Tenebrex Cyno Jammer"},
    {40340, "Upwell Palatine Keepstar"},
    {47512, "'Moreau' Fortizar"},
    {47513, "'Draccous' Fortizar"},
    {47514, "'Horizon' Fortizar"},
    {47515, "'Marginis' Fortizar"},
    {47516, "'Prometheus' Fortizar"},
};

std::string_view StrategicStructureName(std::int64_t type_id) {
  for (const auto& row : kStrategicStructureTypes) {
    // The returned view points at a string literal in the table, so it stays valid for the whole
    // program.
    if (row.type_id == type_id) return row.name;
  }
  return {};
}

void AppendStrategicBlock(std::vector<std::string>& lines, const std::vector<StructureKill>& kills,
                          const std::map<std::int64_t, std::string>& tickers,
                          const std::map<std::int64_t, std::string>& names) {
  if (kills.empty()) return;
  lines.emplace_back();
  lines.emplace_back("### Strategic objective(s) destroyed:");
  for (const StructureKill& kill : kills) {
    std::map<std::int64_t, int> counts;
    // Attackers are counted per alliance. Repeats are kept on purpose, so the alliance that
    // fielded the most attackers wins.
    for (std::int64_t alliance : kill.attacker_alliances) ++counts[alliance];
    std::int64_t top = 0;
    int top_count = 0;
    for (const auto& [alliance, count] : counts) {
      // The comparison is strict and the map iterates in ascending order, so a tie goes to the
      // smaller alliance id. For example, {5, 3, 5, 3} gives counts {3:2, 5:2}, and 3 is the top.
      if (count > top_count) {
        top = alliance;
        top_count = count;
      }
    }
    std::string suffix;
    // The count is zero only when the kill has no attacker alliances at all. In that case the line
    // carries no attribution.
    if (top_count > 0) {
      suffix = " — destroyed by ";
      auto ticker = tickers.find(top);
      auto name = names.find(top);
      // The label prefers the ticker in brackets, then the name, and falls back to the bare id
      // when neither lookup has a non-empty entry.
      if (ticker != tickers.end() && !ticker->second.empty()) {
        suffix += "[" + ticker->second + "]";
      } else if (name != names.end() && !name->second.empty()) {
        suffix += name->second;
      } else {
        suffix += std::to_string(top);
      }
    }
    lines.push_back("  ⚠️ **" + kill.name + " destroyed** (" + FmtISKBillionM(kill.value) +
                    " ISK)" + suffix);
  }
  lines.emplace_back(
      "  NOTE: The side that lost the structure lost the strategic objective of this battle, "
      "regardless of ship kill counts or ISK efficiency.");
}

const platform::Json& JsonMember(const platform::Json& j, std::string_view key) {
  // A single static null is shared by every call, so callers can hold the returned reference for
  // as long as they like whenever a member is missing.
  static const platform::Json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

std::int64_t JsonIntValue(const platform::Json& v) {
  // An unsigned JSON integer also counts as an integer, so it is excluded here and range-checked
  // on its own below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Values above the int64 range read as 0 rather than wrapping. For example, 2^63 gives 0.
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(u);
  }
  return 0;
}

std::int64_t JsonInt(const platform::Json& j, std::string_view key) {
  return JsonIntValue(JsonMember(j, key));
}

double JsonNumber(const platform::Json& j, std::string_view key) {
  const platform::Json& v = JsonMember(j, key);
  // Any JSON number is accepted here, including integer literals, which are converted to double.
  return v.is_number() ? v.get<double>() : 0;
}

std::string JsonText(const platform::Json& j, std::string_view key) {
  const platform::Json& v = JsonMember(j, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool JsonFlag(const platform::Json& j, std::string_view key) {
  const platform::Json& v = JsonMember(j, key);
  // Only a real JSON true gives true. A string such as "true" reads as false.
  return v.is_boolean() && v.get<bool>();
}

std::string JoinReportLines(const std::vector<std::string>& lines) {
  std::string out = platform::Join(lines, "\n");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string PartialNote(std::size_t missing, std::size_t listed) {
  // For example, PartialNote(3, 40) gives "Note: 3 of 40 killmails could not be fetched; totals
  // cover the rest."
  return "Note: " + std::to_string(missing) + " of " + std::to_string(listed) +
         " killmails could not be fetched; totals cover the rest.";
}

// This is only a prefix test. Any text that opens with the heading counts as a report.
bool IsBattleReport(std::string_view text) { return platform::HasPrefix(text, kReportHeading); }

Result<Killmail> DecodeKillmail(std::string_view body) {
  auto doc = platform::ParseJson(body);
  // A body that fails to parse returns the parser's error without any field being read.
  if (!doc) return doc.error();
  return DecodeKillmail(*doc);
}

// This decoder is strict, unlike the tolerant Json* readers: any member that cannot be read fails
// the whole killmail.
Result<Killmail> DecodeKillmail(const platform::Json& j) {
  using platform::GetArray;
  using platform::GetBool;
  using platform::GetInt64;
  using platform::GetObject;
  using platform::Json;
  if (!j.is_object()) {
    return platform::JsonDecodeError("", "a killmail object", platform::JsonTypeName(j));
  }
  std::optional<Error> err;
  // Only the first failing read is recorded. After that, every later call does nothing, so err
  // keeps the earliest cause.
  auto i64 = [&err](const Json& o, std::string_view key, std::int64_t& field) {
    if (err) return;
    auto v = GetInt64(o, key);
    if (!v) {
      err = v.error();
      return;
    }
    field = *v;
  };
  Killmail km;
  i64(j, "killmail_id", km.KillmailID);
  i64(j, "solar_system_id", km.SolarSystemID);
  auto victim = GetObject(j, "victim");
  // If the victim object is missing, its error is returned, even when an earlier top-level read
  // has already failed.
  if (!victim) return victim.error();
  const Json& v = *victim;
  i64(v, "ship_type_id", km.Victim.ShipTypeID);
  i64(v, "alliance_id", km.Victim.AllianceID);
  i64(v, "corporation_id", km.Victim.CorporationID);
  i64(v, "character_id", km.Victim.CharacterID);
  i64(v, "faction_id", km.Victim.FactionID);
  // The failures from the top-level and victim reads are first reported here, before the items are
  // read.
  if (err) return *err;
  auto items = GetArray(v, "items");
  if (!items) return items.error();
  for (const Json& item : *items) {
    // Null entries are not rejected at this point; they are passed on to the field reads.
    if (!item.is_object() && !item.is_null()) {
      return platform::JsonDecodeError("victim.items", "an object per item",
                                       platform::JsonTypeName(item));
    }
    KillmailVictimItem it;
    i64(item, "flag", it.Flag);
    i64(item, "item_type_id", it.ItemTypeID);
    i64(item, "quantity_dropped", it.QuantityDropped);
    i64(item, "quantity_destroyed", it.QuantityDestroyed);
    if (err) return *err;
    km.Victim.Items.push_back(it);
  }
  auto attackers = GetArray(j, "attackers");
  if (!attackers) return attackers.error();
  for (const Json& a : *attackers) {
    if (!a.is_object() && !a.is_null()) {
      return platform::JsonDecodeError("attackers", "an object per attacker",
                                       platform::JsonTypeName(a));
    }
    KillmailAttacker at;
    i64(a, "weapon_type_id", at.WeaponTypeID);
    i64(a, "damage_done", at.DamageDone);
    i64(a, "ship_type_id", at.ShipTypeID);
    i64(a, "alliance_id", at.AllianceID);
    i64(a, "corporation_id", at.CorporationID);
    i64(a, "character_id", at.CharacterID);
    i64(a, "faction_id", at.FactionID);
    if (err) return *err;
    // The final blow flag is read after the integer fields, so an integer failure on this attacker
    // is reported first.
    auto blow = GetBool(a, "final_blow");
    if (!blow) return blow.error();
    at.FinalBlow = *blow;
    km.Attackers.push_back(at);
  }
  return km;
}

}  // namespace veskar::tools
