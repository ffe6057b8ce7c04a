// EVE Tools battle reports: the site's composition of a battle (teams of alliances and
// corporations, raw killmails, time span, total loss) as one section per side, and with
// the detail "full" the breakdown over the 80 most valuable killmails, whose items are
// fetched from the site. Finished texts are cached per report and detail.

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <utility>

#include "core/sde/sde.h"
#include "core/tools/battle.h"
#include "core/tools/battle_cache_internal.h"
#include "core/tools/saturating_add.h"
#include "platform/text.h"

namespace veskar::tools {

using platform::Json;

namespace {

// Passed to RunBounded as its bound for the per-killmail item requests of the full breakdown.
constexpr std::size_t kItemSlots = 2;
// Only this many killmails, highest total value first, have their items fetched for the full
// breakdown.
constexpr std::size_t kFullBreakdownKillmails = 80;
// Per side, at most: this many alliances or corporations in the participants line, six ship types
// in the top losses, and three alliances in the side's label.
constexpr std::size_t kTopParticipants = 15;
constexpr std::size_t kTopLosses = 6;
constexpr std::size_t kLabelAlliances = 3;

using TeamKeyMap = std::map<std::string, std::size_t>;  // entity key -> team index

// The teams as lists of texts; any other shape means the report has no teams.
std::vector<std::vector<std::string>> ReadTeams(const Json& teams) {
  // A null team still becomes an empty team, so that later teams keep their index. A null entry
  // becomes an empty string. A non-array team or a non-string entry throws away everything read so
  // far.
  std::vector<std::vector<std::string>> out;
  if (!teams.is_array()) return {};
  for (const Json& team : teams) {
    if (team.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!team.is_array()) return {};
    std::vector<std::string> entries;
    for (const Json& entry : team) {
      if (entry.is_null()) {
        entries.emplace_back();
        continue;
      }
      if (!entry.is_string()) return {};
      entries.push_back(entry.get<std::string>());
    }
    out.push_back(std::move(entries));
  }
  return out;
}

// Maps each team entry to its team's index. Entries written as "corp:<id>" are kept as they are,
// and any other entry is taken as an alliance and gets "ally:" in front. Example: team 0 ["99",
// "corp:7"] gives keys "ally:99" and "corp:7", both mapped to team 0.
TeamKeyMap BuildTeamKeyMap(const std::vector<std::vector<std::string>>& teams) {
  TeamKeyMap keys;
  for (std::size_t i = 0; i < teams.size(); ++i) {
    for (const std::string& entry : teams[i]) {
      // The last team to list a key keeps it.
      if (entry.size() >= 5 && platform::HasPrefix(entry, "corp:")) {
        keys[entry] = i;
      } else {
        keys["ally:" + entry] = i;
      }
    }
  }
  return keys;
}

std::optional<std::size_t> TeamOf(const TeamKeyMap& keys, const std::string& key) {
  auto it = keys.find(key);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

// Gives the key a pilot is grouped under: the alliance when non-zero, else the corporation, else
// empty. Alliance 0 with corporation 7 gives "corp:7".
std::string EntityKey(std::int64_t alliance_id, std::int64_t corporation_id) {
  if (alliance_id != 0) return "ally:" + std::to_string(alliance_id);
  if (corporation_id != 0) return "corp:" + std::to_string(corporation_id);
  return "";
}

// Tries the alliance first and the corporation only when the alliance is on no team. A victim
// whose alliance and corporation sit on different teams therefore counts for the alliance's team.
// With neither listed, the killmail has no side.
std::optional<std::size_t> EveToolsTeamForVictim(const KillmailVictim& victim,
                                                 const TeamKeyMap& keys) {
  if (victim.AllianceID != 0) {
    if (auto team = TeamOf(keys, "ally:" + std::to_string(victim.AllianceID))) return team;
  }
  if (victim.CorporationID != 0) {
    if (auto team = TeamOf(keys, "corp:" + std::to_string(victim.CorporationID))) return team;
  }
  return std::nullopt;
}

// One element of an item or attacker list; an element whose members have the wrong
// types is left out, as it would not decode.
template <typename Record, typename Fill>
std::optional<Record> ReadElement(const Json& j, Fill fill) {
  // Only objects and null reach the fill function. Arrays, numbers and text are dropped, and so is
  // any element whose fill returns false.
  if (!j.is_object() && !j.is_null()) return std::nullopt;
  Record r;
  if (!fill(j, r)) return std::nullopt;
  return r;
}

// The field keeps its old value when the key gives no 64-bit integer. Chained with &&, the first
// such key stops the remaining keys from being read.
bool StrictInt(const Json& j, std::string_view key, std::int64_t& field) {
  auto v = platform::GetInt64(j, key);
  if (!v) return false;
  field = *v;
  return true;
}

// The attackers of a raw killmail: "atts", the shape the site sends, or "attackers".
const Json& AttackersOf(const Json& raw) {
  // The presence of "atts" decides which key is used, even when its value is not an array; in that
  // case no attackers are read.
  return raw.contains("atts") ? JsonMember(raw, "atts") : JsonMember(raw, "attackers");
}

// Builds a Killmail from either raw shape: flat victim members or a nested "victim" object. A
// non-object gives an empty Killmail with id 0. Items come from a separate list, which is null
// when they were not fetched. The solar system is not read here.
Killmail EveToolsKMToCanonical(const Json& raw, const Json* items) {
  Killmail km;
  if (!raw.is_object()) return km;
  km.KillmailID = JsonInt(raw, "id");
  if (km.KillmailID == 0) km.KillmailID = JsonInt(raw, "killmail_id");
  // "vship" alone marks the flat shape; when it is present, any nested "victim" object is ignored.
  if (raw.contains("vship")) {
    km.Victim.ShipTypeID = JsonInt(raw, "vship");
    km.Victim.AllianceID = JsonInt(raw, "vally");
    km.Victim.CorporationID = JsonInt(raw, "vcorp");
    km.Victim.CharacterID = JsonInt(raw, "vchar");
    km.Victim.FactionID = JsonInt(raw, "vfctn");
  } else {
    const Json& v = JsonMember(raw, "victim");
    km.Victim.ShipTypeID = JsonInt(v, "ship");
    km.Victim.AllianceID = JsonInt(v, "ally");
    km.Victim.CorporationID = JsonInt(v, "corp");
    km.Victim.CharacterID = JsonInt(v, "char");
    km.Victim.FactionID = JsonInt(v, "fctn");
  }
  if (items != nullptr && items->is_array()) {
    for (const Json& element : *items) {
      auto item = ReadElement<KillmailVictimItem>(element, [](const Json& j, auto& r) {
        return StrictInt(j, "flag", r.Flag) && StrictInt(j, "type", r.ItemTypeID) &&
               StrictInt(j, "drop", r.QuantityDropped) && StrictInt(j, "dstr", r.QuantityDestroyed);
      });
      // Items with type 0 are dropped even when all four members decoded.
      if (item && item->ItemTypeID != 0) km.Victim.Items.push_back(*item);
    }
  }
  const Json& attackers = AttackersOf(raw);
  if (attackers.is_array()) {
    for (const Json& element : attackers) {
      auto attacker = ReadElement<KillmailAttacker>(element, [](const Json& j, auto& r) {
        // An attacker must carry a boolean "blow"; without one, the whole attacker is left out.
        auto blow = platform::GetBool(j, "blow");
        if (!blow) return false;
        r.FinalBlow = *blow;
        return StrictInt(j, "weap", r.WeaponTypeID) && StrictInt(j, "dmg", r.DamageDone) &&
               StrictInt(j, "ship", r.ShipTypeID) && StrictInt(j, "ally", r.AllianceID) &&
               StrictInt(j, "corp", r.CorporationID) && StrictInt(j, "char", r.CharacterID) &&
               StrictInt(j, "fctn", r.FactionID);
      });
      if (attacker) km.Attackers.push_back(*attacker);
    }
  }
  return km;
}

// The killmail lists of every related entry, in order. A killmail listed again (same
// id) is kept once, with the content of its last listing.
std::vector<Json> EtCollectRawKMs(const Json& relateds) {
  // A killmail's first listing fixes its position, and later listings only replace the content
  // there. A killmail with neither "id" nor "killmail_id" is never merged and is always appended.
  std::vector<Json> out;
  std::map<std::int64_t, std::size_t> index;
  if (!relateds.is_array()) return out;
  for (const Json& entry : relateds) {
    const Json& kms = JsonMember(entry, "kms");
    if (!kms.is_array()) continue;
    for (const Json& raw : kms) {
      std::int64_t id = JsonInt(raw, "id");
      if (id == 0) id = JsonInt(raw, "killmail_id");
      if (id != 0) {
        auto [it, inserted] = index.emplace(id, out.size());
        if (!inserted) {
          out[it->second] = raw;
          continue;
        }
      }
      out.push_back(raw);
    }
  }
  return out;
}

// Works on raw killmails: the first one with a non-zero system id under one of three keys, and a
// non-empty SDE name for it, supplies the result. The result is empty without an SDE.
std::string ResolveSystemNameFromKillmailsRaw(const sde::SDE* sde, const std::vector<Json>& raws) {
  if (!sde::IsAvailable(sde)) return "";
  for (const Json& raw : raws) {
    if (!raw.is_object()) continue;
    std::int64_t system_id = 0;
    // Keys are tried in this order, and the first non-zero value is used.
    for (std::string_view key : {"solar_system_id", "solarSystemID", "systemID"}) {
      system_id = JsonInt(raw, key);
      if (system_id != 0) break;
    }
    if (system_id == 0) continue;
    auto name = sde->GetSystemName(system_id);
    if (name && !name->empty()) return *name;
  }
  return "";
}

// Formats seconds since the Unix epoch as UTC to the minute, so 90 gives "1970-01-01 00:01". Zero,
// negative and unconvertible values give "?".
std::string UtcMinute(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return "?";
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "?";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return "?";
  return buf;
}

std::int64_t ParseID(std::string_view digits) {
  std::int64_t n = 0;
  // With at most 18 digits, n stays below 10^18 and cannot overflow. A sign, any other non-digit
  // or an empty view gives 0, so "12a" gives 0.
  if (digits.empty() || digits.size() > 18) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

template <typename K>
std::vector<std::pair<K, std::int64_t>> Ranked(const std::map<K, std::int64_t>& counts) {
  // Orders by count, largest first. The stable sort keeps equal counts in key order: {3:2, 5:4,
  // 9:2} gives (5,4), (3,2), (9,2).
  std::vector<std::pair<K, std::int64_t>> out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// Holds one team's totals, filled by the two passes of AnalyzeEveToolsDetail and read when that
// team's section is written.
struct TeamTally {
  // Sets hold the characters, so a pilot seen on several killmails counts once per entity.
  std::map<std::string, std::set<std::int64_t>> participants;  // entity key -> characters
  // losses and isk count only killmails that pass one gave a team and that have a non-zero "id".
  std::int64_t losses = 0;
  std::int64_t isk = 0;
  std::map<std::int64_t, std::int64_t> lost_ships;        // ship type -> killmails
  std::map<std::int64_t, std::int64_t> victim_alliances;  // alliance -> killmails
};

struct Breakdown {
  std::string text;
  std::size_t listed = 0;   // killmails whose items were asked for
  std::size_t fetched = 0;  // of them, those whose items came back
};

// Keeps the raw killmails that have an integer "totalValue" and a non-zero integer "id", takes the
// most valuable of them and fetches their items. It then runs them through the shared aggregation,
// labelled "Side N" to match the numbering of the composition sections.
Breakdown EtFullBreakdown(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                          const std::vector<Json>& raws, std::size_t team_count,
                          const std::vector<std::vector<std::string>>& teams) {
  struct KmEntry {
    std::int64_t id = 0;
    std::int64_t val = 0;
    const Json* raw = nullptr;
  };
  std::vector<KmEntry> kept;
  for (const Json& raw : raws) {
    auto id = platform::GetInt64(raw, "id");
    auto val = platform::GetInt64(raw, "totalValue");
    if (!raw.is_object() || !id || !val || *id == 0) continue;
    kept.push_back({*id, *val, &raw});
  }
  // Equal values keep their order in raws.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const KmEntry& a, const KmEntry& b) { return a.val > b.val; });
  if (kept.size() > kFullBreakdownKillmails) kept.resize(kFullBreakdownKillmails);

  // Holds one slot per kept killmail, so each concurrent fetch writes only its own index. An empty
  // slot means the items could not be had.
  std::vector<std::optional<Json>> items(kept.size());
  const std::string base = client.endpoints().evetools + "/newapi/killmail/";
  RunBounded(kept.size(), kItemSlots, [&](std::size_t i) {
    auto body = EtGetJSON(ctx, client, base + std::to_string(kept[i].id));
    if (!body) return;
    auto doc = platform::ParseJson(*body);
    // A failed request, an unparsable body, or a document that is neither an object nor null
    // leaves the slot empty. An "items" member that is null still counts as fetched, with no
    // items.
    if (!doc || !(doc->is_object() || doc->is_null())) return;
    const Json& list = JsonMember(*doc, "items");
    if (!list.is_array() && !list.is_null()) return;
    items[i] = list;
  });

  std::size_t fetched = 0;
  std::vector<Killmail> kms;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (items[i]) ++fetched;
    // A killmail without items still adds its attackers to the weapon breakdown; only its module
    // losses are missing.
    kms.push_back(EveToolsKMToCanonical(*kept[i].raw, items[i] ? &*items[i] : nullptr));
  }
  TeamKeyMap keys = BuildTeamKeyMap(teams);
  SideLookup sides;
  for (const Killmail& km : kms) {
    auto team = EveToolsTeamForVictim(km.Victim, keys);
    // Labels are 1-based, as in the composition. A victim on no team, or on an index at or past
    // team_count, falls under "Unknown".
    if (team && *team < team_count) sides[km.KillmailID] = "Side " + std::to_string(*team + 1);
  }
  return {FormatBattleBreakdown(sde, AggregateDamageByWeapon(kms, sides),
                                AggregateDestroyedModules(kms, sides)),
          kept.size(), fetched};
}

}  // namespace

// Answers an EVE Tools report URL with the composition summary, or with the summary plus the item
// breakdown when detail is "full". A cached text for the same report and detail is returned before
// any request. Otherwise the composition is fetched and tallied in two passes, names and tickers
// are looked up, and the text is cached for a time that depends on how complete it is.
ToolResult AnalyzeEveToolsDetail(const platform::Context& ctx, const Client& client,
                                 const sde::SDE* sde, const std::string& url,
                                 const std::string& detail) {
  const std::string& site = client.endpoints().evetools;
  const std::string host = HostPortOf(site);
  auto match = MatchBattleURL(host, kEveToolsReportPath, true, url);
  if (!match) {
    return ToolResult::NoData("Could not parse evetools battle URL. Expected: " + site +
                              "/br/{24-hex-id}");
  }
  // The id is lower-cased, so one report written in different letter cases shares its cache
  // entries.
  const std::string id = platform::AsciiToLower((*match)[0]);
  // Any detail but "full" gives the summary, so the two are the only keys a report has.
  const bool full = detail == "full";
  const std::string key = id + ":" + (full ? "full" : "summary");
  auto& cache = client.battle_caches().eve_tools_cache;
  if (auto hit = cache.Get(key)) return *hit;

  auto body = EtGetJSON(ctx, client, site + "/newapi/br/composition/" + id);
  if (!body) return ToolResult::NoData(host + " API error: " + body.error().message());
  auto doc = platform::ParseJson(*body);
  // A missing "teams" member means the report is taken as not found. A "teams" of the wrong shape
  // still gives a report, just with no sides.
  if (!doc || !doc->is_object() || !doc->contains("teams")) {
    return ToolResult::NoData("Battle report not found on " + host +
                              " (may have expired or never existed).");
  }
  const std::vector<std::vector<std::string>> teams = ReadTeams(JsonMember(*doc, "teams"));
  const Json& relateds = JsonMember(*doc, "relateds");
  const std::vector<Json> raws = EtCollectRawKMs(relateds);
  const std::int64_t total_lost = JsonInt(*doc, "totalLost");

  std::string system_name;
  std::string region;
  // The system and region come from the first related entry only.
  if (relateds.is_array() && !relateds.empty()) {
    const Json& system = JsonMember(relateds.front(), "system");
    system_name = JsonText(system, "name");
    region = JsonText(system, "region");
  }
  // A missing or "Unknown" system name is replaced by the name of the first killmail system the
  // SDE resolves.
  if (system_name.empty() || system_name == "Unknown") {
    std::string found = ResolveSystemNameFromKillmailsRaw(sde, raws);
    if (!found.empty()) system_name = found;
  }
  if (system_name.empty()) system_name = "Unknown";

  std::string start = "?";
  std::string end = "?";
  const Json& timings = JsonMember(*doc, "timings");
  // Only the first timing span is shown, and a missing time prints as "?".
  if (timings.is_array() && !timings.empty()) {
    start = UtcMinute(JsonInt(timings.front(), "start"));
    end = UtcMinute(JsonInt(timings.front(), "end"));
  }

  // Pass one: which team lost each killmail, and who took part on each side.
  const TeamKeyMap keys = BuildTeamKeyMap(teams);
  // Holds one tally per team, indexed as in teams. killmail_team records each killmail's losing
  // team for pass two.
  std::vector<TeamTally> tally(teams.size());
  std::map<std::int64_t, std::size_t> killmail_team;
  for (const Json& raw : raws) {
    Killmail km = EveToolsKMToCanonical(raw, nullptr);
    auto team = EveToolsTeamForVictim(km.Victim, keys);
    // A killmail with id 0 gets no team here, so pass two never counts it.
    if (team && km.KillmailID != 0) {
      killmail_team[km.KillmailID] = *team;
      std::string entity = EntityKey(km.Victim.AllianceID, km.Victim.CorporationID);
      // A victim joins the participants only when it has a character and an alliance or
      // corporation to group it under.
      if (!entity.empty() && km.Victim.CharacterID != 0) {
        tally[*team].participants[entity].insert(km.Victim.CharacterID);
      }
    }
    for (const KillmailAttacker& a : km.Attackers) {
      // Attackers without a character are not counted as pilots. Each remaining attacker joins the
      // team that lists its alliance or, failing that, its corporation; this is found
      // independently of the victim's team.
      if (a.CharacterID == 0) continue;
      std::optional<std::size_t> side;
      if (a.AllianceID != 0) side = TeamOf(keys, "ally:" + std::to_string(a.AllianceID));
      if (!side && a.CorporationID != 0) {
        side = TeamOf(keys, "corp:" + std::to_string(a.CorporationID));
      }
      if (side)
        tally[*side].participants[EntityKey(a.AllianceID, a.CorporationID)].insert(a.CharacterID);
    }
  }

  // Pass two reads only "id", "totalValue", the "victim" object and the attackers: a
  // killmail known only by "killmail_id", or with a flat victim, adds less here.
  std::vector<StructureKill> structures;
  for (const Json& raw : raws) {
    auto it = killmail_team.find(JsonInt(raw, "id"));
    if (JsonInt(raw, "id") == 0 || it == killmail_team.end()) continue;
    TeamTally& t = tally[it->second];
    const std::int64_t value = JsonInt(raw, "totalValue");
    // Each killmail counts once as a loss for its team, and its "totalValue" (0 when missing) is
    // added to the team's ISK.
    ++t.losses;
    t.isk = SaturatingAdd(t.isk, value);
    const Json& victim = JsonMember(raw, "victim");
    const std::int64_t ship = JsonInt(victim, "ship");
    const std::int64_t ally = JsonInt(victim, "ally");
    if (ship != 0) ++t.lost_ships[ship];
    if (ally != 0) ++t.victim_alliances[ally];
    // A non-empty name marks the victim's ship type as a strategic structure. Its kill carries
    // every attacker's non-zero alliance, one entry per attacker, so an alliance may appear
    // several times.
    std::string_view structure = StrategicStructureName(ship);
    if (!structure.empty()) {
      StructureKill kill{std::string(structure), static_cast<double>(value), {}};
      const Json& attackers = AttackersOf(raw);
      if (attackers.is_array()) {
        for (const Json& a : attackers) {
          std::int64_t alliance = JsonInt(a, "ally");
          if (alliance != 0) kill.attacker_alliances.push_back(alliance);
        }
      }
      structures.push_back(std::move(kill));
    }
  }

  // Names: alliances, then corporations, then lost ship types.
  std::vector<std::int64_t> alliance_ids;
  std::vector<std::int64_t> name_ids;
  for (const auto& team : teams) {
    for (const std::string& entry : team) {
      // Team entries without "corp:" are bare alliance ids, and an entry that is not all digits
      // parses to 0.
      if (!platform::HasPrefix(entry, "corp:")) alliance_ids.push_back(ParseID(entry));
    }
  }
  for (const TeamTally& t : tally) {
    for (const auto& [alliance, n] : t.victim_alliances) alliance_ids.push_back(alliance);
  }
  // alliance_ids stays separate because only alliances are asked for tickers.
  name_ids = alliance_ids;
  for (const auto& team : teams) {
    for (const std::string& entry : team) {
      if (platform::HasPrefix(entry, "corp:")) name_ids.push_back(ParseID(entry.substr(5)));
    }
  }
  for (const TeamTally& t : tally) {
    for (const auto& [entity, chars] : t.participants) {
      if (platform::HasPrefix(entity, "corp:")) name_ids.push_back(ParseID(entity.substr(5)));
    }
  }
  for (const TeamTally& t : tally) {
    for (const auto& [ship, n] : t.lost_ships) name_ids.push_back(ship);
  }
  std::map<std::int64_t, std::string> names;
  std::vector<std::int64_t> first = FirstNameIDs(name_ids);
  if (!first.empty()) {
    // When the lookup fails, names stays empty and every label falls back to tickers or to its id
    // text.
    auto looked_up = EtESIBatchNames(ctx, client, first);
    if (looked_up) names = std::move(*looked_up);
  }
  std::set<std::int64_t> alliance_set;
  // Zero ids, which come from entries ParseID rejected, are left out of the ticker request.
  for (std::int64_t a : alliance_ids) {
    if (a != 0) alliance_set.insert(a);
  }
  const std::map<std::int64_t, std::string> tickers =
      EtFetchAllianceTickers(ctx, client, alliance_set);

  // A ticker, shown as "[ticker]", wins over the alliance's name. With neither, the fallback text
  // is used.
  auto alliance_label = [&](std::int64_t alliance, const std::string& fallback) {
    auto ticker = tickers.find(alliance);
    if (ticker != tickers.end() && !ticker->second.empty()) return "[" + ticker->second + "]";
    auto name = names.find(alliance);
    if (name != names.end() && !name->second.empty()) return name->second;
    return fallback;
  };
  auto name_or = [&](std::int64_t id, const std::string& fallback) {
    auto name = names.find(id);
    return name != names.end() && !name->second.empty() ? name->second : fallback;
  };

  std::vector<std::string> lines;
  std::string head = std::string(kReportHeading) + system_name;
  if (!region.empty()) head += " (" + region + ")";
  lines.push_back(std::move(head));
  lines.push_back("Time: " + start + " – " + end +
                  " UTC | Total ISK destroyed: " + FmtISKBillionM(static_cast<double>(total_lost)));
  lines.push_back("Source: " + site + "/br/" + id);
  AppendStrategicBlock(lines, structures, tickers, names);
  lines.emplace_back();
  for (std::size_t i = 0; i < tally.size(); ++i) {
    const TeamTally& t = tally[i];
    std::vector<std::string> label_parts;
    // The label joins up to three alliances, those that lost the most killmails on this side. A
    // side with no alliance losses is called "Team N".
    for (const auto& [alliance, n] : Ranked(t.victim_alliances)) {
      if (label_parts.size() == kLabelAlliances) break;
      label_parts.push_back(alliance_label(alliance, std::to_string(alliance)));
    }
    std::string label =
        label_parts.empty() ? "Team " + std::to_string(i + 1) : platform::Join(label_parts, " / ");
    std::int64_t pilots = 0;
    std::map<std::string, std::int64_t> sizes;
    for (const auto& [entity, chars] : t.participants) {
      // pilots is the sum, over the side's entities, of each entity's distinct characters.
      pilots += static_cast<std::int64_t>(chars.size());
      sizes[entity] = static_cast<std::int64_t>(chars.size());
    }
    lines.push_back("**Side " + std::to_string(i + 1) + " — " + label + "** — " +
                    std::to_string(pilots) + " pilots, " + std::to_string(t.losses) +
                    " ship(s) lost, " + FmtISKBillionM(static_cast<double>(t.isk)) + " ISK lost");
    if (!sizes.empty()) {
      std::vector<std::string> parts;
      for (const auto& [entity, n] : Ranked(sizes)) {
        if (parts.size() == kTopParticipants) break;
        // Every participant key starts with "ally:" or "corp:", both five characters long, so
        // substr(5) leaves the id.
        std::int64_t entity_id = ParseID(entity.substr(5));
        std::string shown = platform::HasPrefix(entity, "ally:")
                                ? alliance_label(entity_id, "Alliance#" + std::to_string(entity_id))
                                : name_or(entity_id, "Corp#" + std::to_string(entity_id));
        parts.push_back(shown + " (" + std::to_string(n) + ")");
      }
      lines.push_back("  Participants: " + platform::Join(parts, ", "));
    }
    if (!t.lost_ships.empty()) {
      std::vector<std::string> parts;
      for (const auto& [ship, n] : Ranked(t.lost_ships)) {
        if (parts.size() == kTopLosses) break;
        parts.push_back(name_or(ship, "Type#" + std::to_string(ship)) + " ×" + std::to_string(n));
      }
      lines.push_back("  Top losses: " + platform::Join(parts, ", "));
    }
    lines.emplace_back();
  }
  // Summaries, and full reports whose items all arrived or that had no raw killmails, are kept for
  // the whole 30 minutes.
  std::optional<platform::Clock::Duration> keep_for = kBattleCacheTTL;
  if (full && !raws.empty()) {
    Breakdown breakdown = EtFullBreakdown(ctx, client, sde, raws, teams.size(), teams);
    lines.push_back(std::move(breakdown.text));
    // When some item lists are missing, the text notes how many and the report is kept only for
    // the shorter partial time.
    if (breakdown.fetched < breakdown.listed) {
      lines.push_back(PartialNote(breakdown.listed - breakdown.fetched, breakdown.listed));
      // Without any items the report is not kept at all.
      keep_for = breakdown.fetched == 0
                     ? std::nullopt
                     : std::optional<platform::Clock::Duration>(kPartialBattleCacheTTL);
    }
  }
  std::string text = JoinReportLines(lines);
  // A call that ended early (cancelled, or past its deadline) is answered but not kept.
  if (keep_for && !ctx.Done()) cache.Set(key, text, *keep_for);
  return text;
}

}  // namespace veskar::tools
