// WarBeacon battle reports: the whole report comes in one reply (per-side metadata,
// the sides' alliances and corporations with counts, locations, killmails in the game
// API's form), shown as one section per side with ship groups from ESI, and with the
// detail "full" the breakdown over all of the report's killmails. Nothing is cached.
//
// The reply is decoded strictly: a member of the wrong type anywhere makes the report
// unreadable, which is answered as not found, rather than a report of made-up zeros.

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "core/sde/sde.h"
#include "core/tools/battle.h"
#include "core/tools/esi.h"
#include "platform/text.h"

namespace veskar::tools {

using platform::Error;
using platform::Json;
using platform::Result;

namespace {

// Fetches a WarBeacon report by the id taken from its URL, decodes it with DecodeReport and turns
// it into report lines. DecodeReport reads every member through one Reader, which keeps only the
// first failure, so one bad member means no report at all. AnalyzeWarBeacon then collects the ship
// type, alliance and corporation ids of all sides and resolves names, alliance tickers and ship
// groups from ESI. It builds a heading, a strategic-structure block and one section per side. With
// detail "full", WbSideLookup tags the killmails with sides and passes them to the shared
// breakdown aggregators.
constexpr std::size_t kLookupSlots = 4;
// Only the first six entries of a side's topShipTypes are shown, kept in the reply's order.
constexpr std::size_t kTopShips = 6;
// A side's label names at most the three entities with the largest counts.
constexpr std::size_t kLabelEntities = 3;
// This answer covers an unreadable reply as well as one whose success flag is false or missing.
constexpr std::string_view kNotFound =
    "Battle report not found on WarBeacon (may have expired or never existed).";

// One topShipTypes entry. A shipTypeId of 0 is skipped when collecting types to name.
struct WbTopShip {
  std::int64_t ship_type_id = 0;
  std::int64_t usage_count = 0;
};

// One teamsMetadata entry. The Nth entry is shown as Side N+1 and is paired with the Nth entry of
// teams.
struct WbTeamMeta {
  std::int64_t total_losses = 0;
  double total_loss_value = 0;
  std::int64_t participant_count = 0;
  std::vector<WbTopShip> top_ship_types;
};

// MinuteOf cuts the times to the minute. Only the first location supplies the system name and
// times, but the loss values of all locations are summed.
struct WbLocation {
  std::string name;
  std::string start_time;
  std::string end_time;
  double total_loss_value = 0;
};

// A killmail as the report lists it. total_value becomes the ISK figure of a strategic structure
// kill.
struct WbKillmail {
  Killmail km;  // the game API's members; "total_value" is kept beside it
  double total_value = 0;
};

// One side's entity key ("alliance_99000001") -> count; absent when the side has none.
using WbTeam = std::optional<std::map<std::string, std::int64_t>>;

// The decoded report. Each vector keeps the reply's order, except killmails, where a repeated id
// overwrites its first slot.
struct WbBattleData {
  std::vector<WbTeamMeta> teams_metadata;
  std::vector<WbTeam> teams;
  std::vector<WbLocation> locations;
  std::vector<WbKillmail> killmails;
};

// Collects the first decode failure; later reads are skipped.
class Reader {
 public:
  // Once an error is held, reads return T{} without calling get. A caller can therefore run a
  // whole decode straight through and check ok() once at the end.
  template <typename T, typename Get>
  T Read(const Json& j, std::string_view key, Get get) {
    if (err_) return T{};
    auto v = get(j, key);
    if (!v) {
      // Only the first error is stored, because the check above returns before get runs on any
      // later read.
      err_ = v.error();
      return T{};
    }
    return std::move(*v);
  }
  std::int64_t Int(const Json& j, std::string_view key) {
    return Read<std::int64_t>(j, key, platform::GetInt64<Json>);
  }
  double Number(const Json& j, std::string_view key) {
    return Read<double>(j, key, platform::GetDouble<Json>);
  }
  std::string Text(const Json& j, std::string_view key) {
    return Read<std::string>(j, key, platform::GetString<Json>);
  }
  Json Array(const Json& j, std::string_view key) {
    return Read<Json>(j, key, platform::GetArray<Json>);
  }
  // The error is set only if none is held, so the first failure reported by any path is the one
  // kept.
  void Fail(std::string message) {
    if (!err_) err_ = Error(std::move(message), platform::ErrorKind::kDecode);
  }
  // Each element must be an object (or null, which reads as zeros).
  bool Record(const Json& j) {
    if (j.is_object() || j.is_null()) return true;
    Fail(platform::JsonDecodeError("", "a record object", platform::JsonTypeName(j)).message());
    return false;
  }
  bool ok() const { return !err_.has_value(); }

 private:
  // Stays empty while every read so far has succeeded.
  std::optional<Error> err_;
};

// Returns nullopt for unparsable text, a non-object root, a success flag that is false or
// unreadable, a data member that is not an object, or any failure the Reader records.
std::optional<WbBattleData> DecodeReport(std::string_view body) {
  auto doc = platform::ParseJson(body);
  if (!doc || !(doc->is_object())) return std::nullopt;
  Reader r;
  auto success = platform::GetBool(*doc, "success");
  if (!success || !*success) return std::nullopt;
  const Json& data = JsonMember(*doc, "data");
  if (!data.is_object()) return std::nullopt;

  WbBattleData out;
  // After a failure, each later read yields a default value and the whole result is discarded at
  // the end. Each break therefore only saves work.
  for (const Json& m : r.Array(data, "teamsMetadata")) {
    if (!r.Record(m)) break;
    WbTeamMeta meta;
    meta.total_losses = r.Int(m, "totalLosses");
    meta.total_loss_value = r.Number(m, "totalLossValue");
    meta.participant_count = r.Int(m, "participantCount");
    for (const Json& s : r.Array(m, "topShipTypes")) {
      if (!r.Record(s)) break;
      meta.top_ship_types.push_back({r.Int(s, "shipTypeId"), r.Int(s, "usageCount")});
    }
    out.teams_metadata.push_back(std::move(meta));
  }
  for (const Json& t : r.Array(data, "teams")) {
    // A null team is stored as an empty optional, so team i still lines up with teams_metadata
    // entry i.
    if (t.is_null()) {
      out.teams.emplace_back();
      continue;
    }
    if (!t.is_object()) {
      r.Fail(platform::JsonDecodeError("teams", "an object per team", platform::JsonTypeName(t))
                 .message());
      break;
    }
    std::map<std::string, std::int64_t> counts;
    for (const auto& [key, count] : t.items()) {
      if (count.is_null()) {
        // A null count is kept as 0, so the entity still appears among the side's participants.
        counts[key] = 0;
        continue;
      }
      // A fractional, text or other non-integer count fails the whole report instead of being
      // rounded or skipped.
      if (!count.is_number_integer()) {
        r.Fail(
            platform::JsonDecodeError("teams", "whole-number counts", platform::JsonTypeName(count))
                .message());
        break;
      }
      counts[key] = JsonIntValue(count);
    }
    out.teams.emplace_back(std::move(counts));
  }
  for (const Json& l : r.Array(data, "locations")) {
    if (!r.Record(l)) break;
    out.locations.push_back({r.Text(l, "name"), r.Text(l, "startTime"), r.Text(l, "endTime"),
                             r.Number(l, "totalLossValue")});
  }
  // Maps a killmail id to its slot in out.killmails. A repeat then replaces the entry in place and
  // keeps the position of the first listing.
  std::map<std::int64_t, std::size_t> index;
  for (const Json& k : r.Array(data, "killmails")) {
    if (!r.Record(k)) break;
    // A null element is decoded as an empty object, so null reads as zeros here as it does for the
    // other records.
    auto km = DecodeKillmail(k.is_null() ? Json::object() : k);
    if (!km) {
      r.Fail(km.error().message());
      break;
    }
    WbKillmail entry{std::move(*km), r.Number(k, "total_value")};
    // A killmail listed again is counted once, as its last listing has it.
    if (entry.km.KillmailID != 0) {
      auto [it, inserted] = index.emplace(entry.km.KillmailID, out.killmails.size());
      if (!inserted) {
        out.killmails[it->second] = std::move(entry);
        continue;
      }
    }
    out.killmails.push_back(std::move(entry));
  }
  if (!r.ok()) return std::nullopt;
  return out;
}

// Copies the game-API part of each entry in the same order and leaves total_value behind.
std::vector<Killmail> WbKillmailsToESI(const std::vector<WbKillmail>& kms) {
  std::vector<Killmail> out;
  out.reserve(kms.size());
  for (const auto& k : kms) out.push_back(k.km);
  return out;
}

// Tags a killmail with the first side, in teams order, whose keys hold the victim's alliance or
// corporation. Example: victim alliance 99000001 found in teams[1] gives "Side 2", which matches
// the section headings. Killmails with id 0 or with no matching side are left out.
SideLookup WbSideLookup(const std::vector<Killmail>& kms, const std::vector<WbTeam>& teams) {
  SideLookup sides;
  for (const Killmail& km : kms) {
    if (km.KillmailID == 0) continue;
    for (std::size_t i = 0; i < teams.size(); ++i) {
      if (!teams[i]) continue;
      const auto& counts = *teams[i];
      // An id of 0 is not looked up, so a key such as "alliance_0" never matches a victim.
      bool ally = km.Victim.AllianceID != 0 &&
                  counts.count("alliance_" + std::to_string(km.Victim.AllianceID)) > 0;
      bool corp = km.Victim.CorporationID != 0 &&
                  counts.count("corporation_" + std::to_string(km.Victim.CorporationID)) > 0;
      if (ally || corp) {
        sides[km.KillmailID] = "Side " + std::to_string(i + 1);
        break;
      }
    }
  }
  return sides;
}

// The id after an entity key's prefix, or 0 for a key with neither prefix or no digits.
std::int64_t EntityID(std::string_view key, std::string_view* kind) {
  for (std::string_view prefix :
       {std::string_view("alliance_"), std::string_view("corporation_")}) {
    if (!platform::HasPrefix(key, prefix)) continue;
    // kind views a string literal, so it stays valid after the function returns.
    if (kind != nullptr) *kind = prefix;
    std::string_view digits = key.substr(prefix.size());
    // Nineteen digits can exceed the int64 maximum during accumulation, so longer keys read as 0.
    if (digits.empty() || digits.size() > 18) return 0;
    std::int64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  // An unprefixed key clears kind, so the caller's alliance test fails.
  if (kind != nullptr) *kind = {};
  return 0;
}

// Looks up each type's group_id on ESI in parallel. Each task writes only its own index of groups,
// so the tasks share no written slot. A failed fetch, an unparsable body or a missing group_id
// leaves 0, and zeros are dropped from the result.
std::map<std::int64_t, std::int64_t> WbFetchTypeGroups(const platform::Context& ctx,
                                                       const Client& client,
                                                       const std::set<std::int64_t>& types) {
  std::vector<std::int64_t> ids(types.begin(), types.end());
  std::vector<std::int64_t> groups(ids.size(), 0);
  RunBounded(ids.size(), kLookupSlots, [&](std::size_t i) {
    auto body = EtGetJSON(ctx, client, EsiURL(client, EsiTypePath(ids[i])));
    if (!body) return;
    auto doc = platform::ParseJson(*body);
    if (!doc) return;
    auto group = platform::GetInt64(*doc, "group_id");
    if (group) groups[i] = *group;
  });
  std::map<std::int64_t, std::int64_t> out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (groups[i] != 0) out[ids[i]] = groups[i];
  }
  return out;
}

// Resolves each distinct group id once, even when several types share it. Failed lookups and empty
// names are left out of the result.
std::map<std::int64_t, std::string> WbFetchGroupNames(
    const platform::Context& ctx, const Client& client,
    const std::map<std::int64_t, std::int64_t>& type_groups) {
  std::set<std::int64_t> distinct;
  for (const auto& [type, group] : type_groups) distinct.insert(group);
  std::vector<std::int64_t> ids(distinct.begin(), distinct.end());
  std::vector<std::string> names(ids.size());
  RunBounded(ids.size(), kLookupSlots, [&](std::size_t i) {
    auto body = EtGetJSON(ctx, client, EsiURL(client, EsiGroupPath(ids[i])));
    if (!body) return;
    auto name = DecodeEsiGroupName(*body);
    if (name) names[i] = std::move(*name);
  });
  std::map<std::int64_t, std::string> out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!names[i].empty()) out[ids[i]] = std::move(names[i]);
  }
  return out;
}

// "2024-05-01 12:00" from an ISO date-time, or "?" when it is too short to hold one.
std::string MinuteOf(const std::string& iso) {
  // At least 16 characters are needed for "YYYY-MM-DDTHH:MM". The cut keeps exactly those 16, and
  // the 'T' becomes a space.
  if (iso.size() <= 15) return "?";
  return platform::ReplaceAll(iso.substr(0, 16), "T", " ");
}

}  // namespace

// Each failure to match the URL, fetch the report or decode it becomes a NoData answer. Otherwise
// the joined report lines are returned.
ToolResult AnalyzeWarBeacon(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                            const std::string& url, const std::string& detail) {
  const std::string& site = client.endpoints().warbeacon;
  auto match = MatchBattleURL(HostPortOf(site), kWarBeaconReportPath, false, url);
  if (!match) {
    return ToolResult::NoData("Could not parse WarBeacon URL. Expected: " + site +
                              "/br/report/{uuid}");
  }
  // The first capture of the report path. It is used for both the API call and the Source line.
  const std::string& id = (*match)[0];

  auto body = EtGetJSON(ctx, client, site + "/api/br/report/" + id);
  if (!body) return ToolResult::NoData("WarBeacon API error: " + body.error().message());
  auto decoded = DecodeReport(*body);
  if (!decoded) return ToolResult::NoData(std::string(kNotFound));
  const WbBattleData& data = *decoded;

  std::string system_name;
  std::string start = "?";
  std::string end = "?";
  double isk = 0;
  // With locations, the total ISK is their sum. Without any, it falls back to the sum of the
  // sides' loss values, and both times stay "?".
  if (!data.locations.empty()) {
    system_name = data.locations.front().name;
    start = MinuteOf(data.locations.front().start_time);
    end = MinuteOf(data.locations.front().end_time);
    for (const auto& l : data.locations) isk += l.total_loss_value;
  } else {
    for (const auto& m : data.teams_metadata) isk += m.total_loss_value;
  }
  const std::vector<Killmail> kms = WbKillmailsToESI(data.killmails);
  // A reply name of "Unknown" is treated like a missing name, so the killmails can supply a real
  // one.
  if (system_name.empty() || system_name == "Unknown") {
    std::string found = ResolveSystemNameFromKillmails(sde, kms);
    if (!found.empty()) system_name = found;
  }
  if (system_name.empty()) system_name = "Unknown";

  // Each victim that StrategicStructureName recognises gets an entry with its killmail's
  // total_value and each attacker's nonzero alliance. Repeated alliances are kept.
  std::vector<StructureKill> structures;
  for (const auto& k : data.killmails) {
    std::string_view name = StrategicStructureName(k.km.Victim.ShipTypeID);
    if (name.empty()) continue;
    StructureKill kill{std::string(name), k.total_value, {}};
    for (const auto& a : k.km.Attackers) {
      if (a.AllianceID != 0) kill.attacker_alliances.push_back(a.AllianceID);
    }
    structures.push_back(std::move(kill));
  }

  // The ids to name are the top ship types plus the alliances and corporations parsed from team
  // keys. Keys that yield id 0 are skipped.
  std::set<std::int64_t> types;
  for (const auto& m : data.teams_metadata) {
    for (const auto& s : m.top_ship_types) {
      if (s.ship_type_id != 0) types.insert(s.ship_type_id);
    }
  }
  std::set<std::int64_t> alliances;
  std::set<std::int64_t> corporations;
  for (const auto& team : data.teams) {
    if (!team) continue;
    for (const auto& [key, count] : *team) {
      std::string_view kind;
      std::int64_t entity = EntityID(key, &kind);
      if (entity == 0) continue;
      (kind == "alliance_" ? alliances : corporations).insert(entity);
    }
  }
  std::vector<std::int64_t> wanted(types.begin(), types.end());
  wanted.insert(wanted.end(), alliances.begin(), alliances.end());
  wanted.insert(wanted.end(), corporations.begin(), corporations.end());
  std::map<std::int64_t, std::string> names;
  std::vector<std::int64_t> first = FirstNameIDs(wanted);
  // The batch name call is skipped when nothing needs naming. If it fails, names stays empty and
  // labels fall back to tickers or raw ids.
  if (!first.empty()) {
    auto looked_up = EtESIBatchNames(ctx, client, first);
    if (looked_up) names = std::move(*looked_up);
  }
  // Tickers are fetched only for alliances. Corporations are shown by name.
  const auto tickers = EtFetchAllianceTickers(ctx, client, alliances);
  const auto type_groups = WbFetchTypeGroups(ctx, client, types);
  const auto group_names = WbFetchGroupNames(ctx, client, type_groups);

  // Prefers an alliance's nonempty ticker in brackets, then a nonempty resolved name, and
  // otherwise the id as digits. A key that cannot be parsed therefore shows as "0".
  auto entity_label = [&](const std::string& key) {
    std::string_view kind;
    std::int64_t entity = EntityID(key, &kind);
    if (kind == "alliance_") {
      auto ticker = tickers.find(entity);
      if (ticker != tickers.end() && !ticker->second.empty()) return "[" + ticker->second + "]";
    }
    auto name = names.find(entity);
    if (entity != 0 && name != names.end() && !name->second.empty()) return name->second;
    return std::to_string(entity);
  };

  std::vector<std::string> lines;
  lines.push_back(std::string(kReportHeading) + system_name);
  lines.push_back("Time: " + start + " – " + end +
                  " UTC | Total ISK destroyed: " + FmtISKBillionM(isk));
  lines.push_back("Source: " + site + "/br/report/" + id);
  AppendStrategicBlock(lines, structures, tickers, names);
  lines.emplace_back();
  // Sides come from teams_metadata. A side with no teams entry, or a null one, lists no
  // participants and is labelled "Team N".
  for (std::size_t i = 0; i < data.teams_metadata.size(); ++i) {
    const WbTeamMeta& meta = data.teams_metadata[i];
    std::vector<std::pair<std::string, std::int64_t>> entities;
    if (i < data.teams.size() && data.teams[i]) {
      entities.assign(data.teams[i]->begin(), data.teams[i]->end());
    }
    // Greatest count first; equal counts keep the keys' byte order.
    std::stable_sort(entities.begin(), entities.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> label_parts;
    for (std::size_t e = 0; e < entities.size() && e < kLabelEntities; ++e) {
      label_parts.push_back(entity_label(entities[e].first));
    }
    std::string label =
        label_parts.empty() ? "Team " + std::to_string(i + 1) : platform::Join(label_parts, " / ");
    lines.push_back("**Side " + std::to_string(i + 1) + " — " + label + "** — " +
                    std::to_string(meta.participant_count) + " pilots, " +
                    std::to_string(meta.total_losses) + " ship(s) lost, " +
                    FmtISKBillionM(meta.total_loss_value) + " ISK lost");
    if (!entities.empty()) {
      std::vector<std::string> parts;
      for (const auto& [key, count] : entities) {
        parts.push_back(entity_label(key) + " (" + std::to_string(count) + ")");
      }
      lines.push_back("  Participants: " + platform::Join(parts, ", "));
    }
    if (!meta.top_ship_types.empty()) {
      std::vector<std::string> parts;
      // Type names come from the same batch as entity names. A group is appended only when both
      // the type's group and that group's name were found.
      for (std::size_t s = 0; s < meta.top_ship_types.size() && s < kTopShips; ++s) {
        const WbTopShip& ship = meta.top_ship_types[s];
        auto name = names.find(ship.ship_type_id);
        std::string shown = name != names.end() && !name->second.empty()
                                ? name->second
                                : std::to_string(ship.ship_type_id);
        std::string part = shown + " ×" + std::to_string(ship.usage_count);
        auto group = type_groups.find(ship.ship_type_id);
        if (group != type_groups.end()) {
          auto group_name = group_names.find(group->second);
          if (group_name != group_names.end()) part += " [" + group_name->second + "]";
        }
        parts.push_back(std::move(part));
      }
      lines.push_back("  Top ships: " + platform::Join(parts, ", "));
    }
    lines.emplace_back();
  }
  // The breakdown is skipped when the report carried no killmails, even with detail "full".
  if (detail == "full" && !kms.empty()) {
    SideLookup sides = WbSideLookup(kms, data.teams);
    lines.push_back(FormatBattleBreakdown(sde, AggregateDamageByWeapon(kms, sides),
                                          AggregateDestroyedModules(kms, sides)));
  }
  return JoinReportLines(lines);
}

}  // namespace veskar::tools
