/*
 * Answers ESI-style requests under "/latest" from fixtures held in maps, and lets tests change
 * replies per path. Every request goes through Answer: the prefix is stripped, Route builds a
 * reply from the fixtures under mu_, then ApplySwitches overlays any status, body, delay or hold
 * registered for "*", for the path, or for one page of the market orders. The fixture and switch
 * setters replace or merge entries under that same mutex, so tests may change them while server
 * threads answer. The static record builders produce the same JSON that Route serves.
 */
#include "tests/fakes/fake_esi.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace veskar::testing {

using nlohmann::json;

namespace {

constexpr std::string_view kBase = "/latest";
// Long enough to outlast any test; ReleaseHolds ends it early.
constexpr std::chrono::minutes kHoldFor{10};

// Error bodies carry a single "error" member.
FakeReply Error(int status, std::string_view message) {
  return FakeReply::Json(status, json{{"error", message}}.dump());
}

// Empty pieces from leading, trailing or doubled slashes are dropped: "/universe/types/34/" gives
// universe, types, 34.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    if (slash != 0) out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::optional<std::int64_t> ParseID(std::string_view text) {
  // At most eighteen digits keeps n * 10 inside int64; signs, spaces and empty text are refused,
  // and callers turn that into their own 404 or 400.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Compares byte by byte after tolower; the unsigned char cast keeps bytes above 127 from
  // reaching tolower as negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

FakeEsi::FakeEsi() {
  // Every method and path goes to Answer, which does its own routing.
  server_.HandleUnrouted(
      [this](const FakeRequest& request, FakeResponseWriter& w) { w.Reply(Answer(request)); });
}

void FakeEsi::SetOrders(std::int64_t type_id, std::vector<EsiOrderFixture> orders,
                        std::size_t page_size) {
  std::lock_guard lock(mu_);
  // A page size of 0 becomes 1 so the page count in Route never divides by zero; calling again for
  // the same type replaces its orders.
  orders_[type_id] = {std::move(orders), std::max<std::size_t>(page_size, 1)};
}

void FakeEsi::AddType(EsiTypeFixture type) {
  std::lock_guard lock(mu_);
  // Adding the same id again replaces the earlier fixture.
  types_[type.type_id] = std::move(type);
}

void FakeEsi::AddGroup(std::int64_t group_id, std::string name) {
  std::lock_guard lock(mu_);
  groups_[group_id] = std::move(name);
}

void FakeEsi::AddAlliance(std::int64_t alliance_id, std::string ticker) {
  std::lock_guard lock(mu_);
  alliances_[alliance_id] = std::move(ticker);
}

void FakeEsi::SetSovereignty(std::vector<SovereigntyFixture> entries) {
  std::lock_guard lock(mu_);
  sovereignty_ = std::move(entries);
}

void FakeEsi::SetSystemKills(std::vector<SystemKillsFixture> entries) {
  std::lock_guard lock(mu_);
  system_kills_ = std::move(entries);
}

void FakeEsi::AddInventoryType(std::string name, std::int64_t type_id) {
  std::lock_guard lock(mu_);
  // Appended, not keyed: for a repeated name, lookups stop at the first entry, so that entry's id
  // wins.
  inventory_types_.emplace_back(std::move(name), type_id);
}

void FakeEsi::AddName(std::int64_t id, std::string name, std::string category) {
  std::lock_guard lock(mu_);
  names_[id] = {std::move(name), std::move(category)};
}

void FakeEsi::AddKillmail(KillmailFixture killmail) {
  std::lock_guard lock(mu_);
  auto key = std::make_pair(killmail.killmail_id, killmail.hash);
  // Keyed by id and hash together, so a request with the right id but another hash misses.
  killmails_[key] = std::move(killmail);
}

void FakeEsi::SetStatus(const std::string& path, int status) {
  std::lock_guard lock(mu_);
  // Each setter changes one field of the path's switch, creating it if needed, so switches on one
  // path accumulate until ClearSwitches.
  switches_[path].status = status;
}

void FakeEsi::SetMalformed(const std::string& path) {
  std::lock_guard lock(mu_);
  switches_[path].malformed = true;
}

void FakeEsi::SetDelay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  switches_[path].delay = delay;
}

void FakeEsi::Hold(const std::string& path) {
  std::lock_guard lock(mu_);
  switches_[path].hold = true;
}

std::string FakeEsi::PageKey(std::int64_t page) {
  // Page switches sit in switches_ alongside path switches, under this path-plus-query key, which
  // ApplySwitches rebuilds from the request's page.
  return "/markets/10000002/orders/?page=" + std::to_string(page);
}

void FakeEsi::SetPageStatus(std::int64_t page, int status) {
  std::lock_guard lock(mu_);
  switches_[PageKey(page)].status = status;
}

void FakeEsi::SetPageMalformed(std::int64_t page) {
  std::lock_guard lock(mu_);
  switches_[PageKey(page)].malformed = true;
}

void FakeEsi::ClearSwitches() {
  std::lock_guard lock(mu_);
  switches_.clear();
}

json FakeEsi::OrdersJson(const std::vector<EsiOrderFixture>& orders) {
  json out = json::array();
  // Ids count up from a fixed start within each call, so every page's first order gets the same
  // id; every other field besides side and price is fixed.
  std::int64_t order_id = 6000000000;
  for (const auto& o : orders) {
    out.push_back({{"duration", 90},
                   {"is_buy_order", o.is_buy_order},
                   {"issued", "2024-01-15T12:00:00Z"},
                   {"location_id", 60003760},
                   {"min_volume", 1},
                   {"order_id", order_id++},
                   {"price", o.price},
                   {"range", o.is_buy_order ? "station" : "region"},
                   {"system_id", 30000142},
                   {"type_id", 0},
                   {"volume_remain", 100},
                   {"volume_total", 100}});
  }
  return out;
}

json FakeEsi::TypeJson(const EsiTypeFixture& type) {
  json dogma = json::array();
  for (const auto& [id, value] : type.dogma) {
    dogma.push_back({{"attribute_id", id}, {"value", value}});
  }
  json out = {{"type_id", type.type_id}, {"name", type.name}, {"description", type.description},
              {"volume", type.volume},   {"mass", type.mass}, {"group_id", type.group_id},
              {"published", true}};
  // Types without dogma leave dogma_attributes out.
  if (!dogma.empty()) out["dogma_attributes"] = dogma;
  return out;
}

json FakeEsi::KillmailJson(const KillmailFixture& k) {
  json items = json::array();
  for (const auto& item : k.items) {
    json entry = {{"flag", item.flag}, {"item_type_id", item.item_type_id}, {"singleton", 0}};
    // Each quantity member appears only when positive.
    if (item.quantity_destroyed > 0) entry["quantity_destroyed"] = item.quantity_destroyed;
    if (item.quantity_dropped > 0) entry["quantity_dropped"] = item.quantity_dropped;
    items.push_back(entry);
  }
  json attackers = json::array();
  for (const auto& a : k.attackers) {
    json entry = {{"character_id", a.character_id},
                  {"corporation_id", a.corporation_id},
                  {"damage_done", a.damage_done},
                  {"final_blow", a.final_blow},
                  {"security_status", 0.0},
                  {"ship_type_id", a.ship_type_id},
                  {"weapon_type_id", a.weapon_type_id}};
    // Alliance and faction are left out when zero, here and on the victim.
    if (a.alliance_id != 0) entry["alliance_id"] = a.alliance_id;
    if (a.faction_id != 0) entry["faction_id"] = a.faction_id;
    attackers.push_back(entry);
  }
  json victim = {{"character_id", k.victim_character_id},
                 {"corporation_id", k.victim_corporation_id},
                 {"damage_taken", k.damage_taken},
                 {"items", items},
                 {"position", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}}},
                 {"ship_type_id", k.victim_ship_type_id}};
  if (k.victim_alliance_id != 0) victim["alliance_id"] = k.victim_alliance_id;
  if (k.victim_faction_id != 0) victim["faction_id"] = k.victim_faction_id;
  return {{"attackers", attackers},
          {"killmail_id", k.killmail_id},
          {"killmail_time", k.killmail_time},
          {"solar_system_id", k.solar_system_id},
          {"victim", victim}};
}

FakeReply FakeEsi::Answer(const FakeRequest& request) {
  std::string_view full = request.path;
  // Paths outside the prefix get a 404 that no switch can change.
  if (full.substr(0, kBase.size()) != kBase) return Error(404, "Not found");
  std::string path(full.substr(kBase.size()));
  FakeReply reply = Route(request, path);
  // Switches run after routing, so they also change the 400 and 404 replies Route returns.
  ApplySwitches(request, path, reply);
  return reply;
}

void FakeEsi::ApplySwitches(const FakeRequest& request, const std::string& path,
                            FakeReply& reply) {
  // Keys are applied in the order "*", path, page. A later key's status rewrites both status and
  // body, delays keep the longest, and a hold replaces any delay. Example: "*" malformed with the
  // path set to 503 gives a 503 with a JSON error body, because the path's status rewrote the body
  // after "*" truncated it.
  std::vector<std::string> keys = {"*", path};
  if (path == "/markets/10000002/orders/") {
    // A missing or unparsable page counts as page 1, so SetPageStatus(1, ...) also hits a request
    // with no page.
    keys.push_back(PageKey(ParseID(request.Param("page")).value_or(1)));
  }
  std::lock_guard lock(mu_);
  for (const std::string& key : keys) {
    auto it = switches_.find(key);
    if (it == switches_.end()) continue;
    const Switch& s = it->second;
    if (s.status) {
      reply.status = *s.status;
      reply.body = json{{"error", "switched to status " + std::to_string(*s.status)}}.dump();
      reply.content_type = "application/json";
    }
    // Within one switch malformed comes after status, so both together give the new status with a
    // broken body.
    if (s.malformed) reply.body = "{\"truncated\": [";
    if (s.delay > reply.delay) reply.delay = s.delay;
    if (s.hold) reply.delay = kHoldFor;
  }
}

FakeReply FakeEsi::Route(const FakeRequest& request, const std::string& path) {
  // Splitting only reads path, so it happens before taking the lock.
  auto seg = Segments(path);
  std::lock_guard lock(mu_);
  if (request.method == "POST") {
    json body = json::parse(request.body, nullptr, false);
    if (path == "/universe/ids/") {
      // An unparsable body is not an array and gets 400.
      if (!body.is_array()) return Error(400, "Invalid body");
      json found = json::array();
      for (const auto& name : body) {
        if (!name.is_string()) return Error(400, "Invalid body");
        // Unknown names are skipped silently; a match answers with the stored spelling.
        for (const auto& [known, id] : inventory_types_) {
          if (EqualsIgnoringAsciiCase(known, name.get<std::string>())) {
            found.push_back({{"id", id}, {"name", known}});
            break;
          }
        }
      }
      json out = json::object();
      // With no match the reply is {} with no inventory_types member.
      if (!found.empty()) out["inventory_types"] = found;
      return FakeReply::Json(200, out.dump());
    }
    if (path == "/universe/names/") {
      // Between 1 and 1000 ids are accepted.
      if (!body.is_array() || body.empty() || body.size() > 1000) {
        return Error(400, "Invalid body");
      }
      json out = json::array();
      for (const auto& id : body) {
        if (!id.is_number_integer()) return Error(400, "Invalid body");
        auto it = names_.find(id.get<std::int64_t>());
        // One unknown id fails the whole call. Ids are checked in order, so a non-integer before
        // an unknown id gives 400, and one after it gives 404.
        if (it == names_.end()) return Error(404, "Ensure all IDs are valid before resolving.");
        out.push_back(
            {{"category", it->second.second}, {"id", it->first}, {"name", it->second.first}});
      }
      return FakeReply::Json(200, out.dump());
    }
    return Error(404, "Not found");
  }
  // POST to any other path already got 404 above; methods other than GET and POST get 405.
  if (request.method != "GET") return Error(405, "Method not allowed");

  if (path == "/markets/10000002/orders/") {
    auto type_id = ParseID(request.Param("type_id"));
    if (!type_id) return Error(400, "Invalid type_id");
    std::string order_type = request.Param("order_type");
    // A missing or non-numeric type_id gives 400; page defaults to 1.
    std::int64_t page = ParseID(request.Param("page")).value_or(1);
    std::vector<EsiOrderFixture> selected;
    std::size_t page_size = 1000;
    // An unknown type has no orders and keeps the 1000 page size, so page 1 answers [] with
    // X-Pages 1.
    if (auto it = orders_.find(*type_id); it != orders_.end()) {
      page_size = it->second.second;
      for (const auto& o : it->second.first) {
        // Only "sell" or "buy" filter by side; any other order_type keeps both.
        if (order_type == "sell" && o.is_buy_order) continue;
        if (order_type == "buy" && !o.is_buy_order) continue;
        selected.push_back(o);
      }
    }
    // Ceiling division with a floor of 1: 2500 orders at 1000 per page gives 3 pages, and page 3
    // holds 500.
    auto pages = static_cast<std::int64_t>(
        std::max<std::size_t>(1, (selected.size() + page_size - 1) / page_size));
    if (page < 1 || page > pages) return Error(404, "Requested page does not exist!");
    // The range check above keeps begin inside selected.
    auto begin = selected.begin() + static_cast<std::ptrdiff_t>((page - 1) * page_size);
    auto end = begin + static_cast<std::ptrdiff_t>(
                           std::min(page_size, static_cast<std::size_t>(selected.end() - begin)));
    return FakeReply::Json(200, OrdersJson({begin, end}).dump())
        .WithHeader("X-Pages", std::to_string(pages));
  }
  if (seg.size() == 3 && seg[0] == "universe" && seg[1] == "types") {
    auto id = ParseID(seg[2]);
    // An id that does not parse maps to end and so to 404.
    auto it = id ? types_.find(*id) : types_.end();
    if (it == types_.end()) return Error(404, "Type not found!");
    return FakeReply::Json(200, TypeJson(it->second).dump());
  }
  if (seg.size() == 3 && seg[0] == "universe" && seg[1] == "groups") {
    auto id = ParseID(seg[2]);
    auto it = id ? groups_.find(*id) : groups_.end();
    if (it == groups_.end()) return Error(404, "Group not found!");
    return FakeReply::Json(
        200, json{{"group_id", it->first}, {"name", it->second}, {"published", true}}.dump());
  }
  if (seg.size() == 2 && seg[0] == "alliances") {
    auto id = ParseID(seg[1]);
    auto it = id ? alliances_.find(*id) : alliances_.end();
    if (it == alliances_.end()) return Error(404, "Alliance not found");
    // The name is built from the id; only the ticker comes from the fixture.
    return FakeReply::Json(
        200,
        json{{"name", "Alliance " + std::to_string(it->first)}, {"ticker", it->second}}.dump());
  }
  if (path == "/sovereignty/map/") {
    json out = json::array();
    for (const auto& s : sovereignty_) {
      json entry = {{"system_id", s.system_id}};
      // Members that are zero are left out.
      if (s.alliance_id != 0) entry["alliance_id"] = s.alliance_id;
      if (s.corporation_id != 0) entry["corporation_id"] = s.corporation_id;
      if (s.faction_id != 0) entry["faction_id"] = s.faction_id;
      out.push_back(entry);
    }
    return FakeReply::Json(200, out.dump());
  }
  if (path == "/universe/system_kills/") {
    json out = json::array();
    for (const auto& k : system_kills_) {
      out.push_back({{"npc_kills", k.npc_kills},
                     {"pod_kills", k.pod_kills},
                     {"ship_kills", k.ship_kills},
                     {"system_id", k.system_id}});
    }
    return FakeReply::Json(200, out.dump());
  }
  if (seg.size() == 3 && seg[0] == "killmails") {
    auto id = ParseID(seg[1]);
    // The hash is compared exactly, so a known id with another hash gets 422.
    auto it = id ? killmails_.find({*id, std::string(seg[2])}) : killmails_.end();
    if (it == killmails_.end()) return Error(422, "Invalid killmail_id and/or killmail_hash");
    return FakeReply::Json(200, KillmailJson(it->second).dump());
  }
  return Error(404, "Not found");
}

}  // namespace veskar::testing
