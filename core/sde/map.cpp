// The map: system and region names, system records, region listings and stargate
// routes over a jump graph read once.

#include <algorithm>
#include <deque>

#include "core/sde/handle_internal.h"

namespace veskar::sde {
namespace {

// The game shows security rounded to one decimal, so 0.45 already displays as 0.5
// and counts as high-security space.
constexpr double kHighSecurity = 0.45;

// The first sighting of a system gets the next dense index, and ids, neighbours and security grow
// together so all three stay the same length. Later sightings return the existing node, because
// emplace leaves the index unchanged. neighbours_by_security is not grown here; it is copied whole
// after both queries.
std::int32_t NodeOf(MapCaches& map, std::int64_t system_id) {
  auto [it, inserted] = map.index.emplace(system_id, static_cast<std::int32_t>(map.ids.size()));
  if (inserted) {
    map.ids.push_back(system_id);
    map.neighbours.emplace_back();
    map.security.push_back(0.0);
  }
  return it->second;
}

// Two queries, once per handle. A failed query leaves its part empty for good: the
// graph is never rebuilt.
void BuildMapCaches(Connection& c, MapCaches& map) {
  {
    // All jump rows are read before any node is made, so a failed query adds no nodes at all.
    Statement st = c.Prepare("SELECT fromSolarSystemID, toSolarSystemID FROM mapSolarSystemJumps");
    std::vector<std::pair<std::int64_t, std::int64_t>> jumps;
    bool ok = detail::ForEachRow(st, [&](Statement& row) {
      auto from = row.Int(0);
      auto to = row.Int(1);
      if (from && to) jumps.emplace_back(*from, *to);
    });
    if (ok) {
      for (auto [from, to] : jumps) {
        const std::int32_t a = NodeOf(map, from);
        const std::int32_t b = NodeOf(map, to);
        // Only the from-to direction is added; the reverse jump exists only if the table has its
        // own row for it.
        map.neighbours[a].push_back(b);
      }
    }
  }
  {
    Statement st = c.Prepare("SELECT solarSystemID, security FROM mapSolarSystems");
    std::vector<std::pair<std::int64_t, double>> systems;
    bool ok = detail::ForEachRow(st, [&](Statement& row) {
      // A NULL security becomes 0, the same as for a system that has no row.
      if (auto id = row.Int(0)) systems.emplace_back(*id, row.Real(1).value_or(0.0));
    });
    if (ok) {
      // Systems with no jump rows still get a node, but with no neighbours, so no search leaves or
      // reaches them.
      for (auto [id, security] : systems) map.security[NodeOf(map, id)] = security;
    }
  }
  // The safe search visits neighbours highest security first; equal securities keep
  // row order (a stable sort), so the order can be fixed once here.
  map.neighbours_by_security = map.neighbours;
  for (auto& list : map.neighbours_by_security) {
    std::stable_sort(list.begin(), list.end(), [&](std::int32_t a, std::int32_t b) {
      // Example: neighbours B (0.3), C (0.9), D (0.9) in row order become C, D, B.
      return map.security[a] > map.security[b];
    });
  }
}

// Breadth-first search: the fewest jumps, ties decided by neighbour order. The start
// is never tested against the safe threshold; every system entered is.
std::optional<std::vector<std::int64_t>> Search(const MapCaches& map, std::int64_t start,
                                                std::int64_t destination, bool safe) {
  auto from = map.index.find(start);
  auto to = map.index.find(destination);
  if (from == map.index.end() || to == map.index.end()) return std::nullopt;
  const auto& lists = safe ? map.neighbours_by_security : map.neighbours;
  // A parent of -1 marks the start. Nodes are marked visited when queued, so each node enters the
  // queue at most once.
  std::vector<std::int32_t> parent(map.ids.size(), -1);
  std::vector<bool> visited(map.ids.size(), false);
  std::deque<std::int32_t> queue{from->second};
  visited[from->second] = true;
  while (!queue.empty()) {
    const std::int32_t node = queue.front();
    queue.pop_front();
    // The destination is recognised when it is dequeued, which in breadth-first order gives a
    // route with the fewest jumps.
    if (node == to->second) {
      std::vector<std::int64_t> route;
      // Walks the parent links back to the start's -1 and then reverses them, so the route begins
      // with start and ends with destination.
      for (std::int32_t n = node; n != -1; n = parent[n]) route.push_back(map.ids[n]);
      std::reverse(route.begin(), route.end());
      return route;
    }
    for (std::int32_t next : lists[node]) {
      if (visited[next]) continue;
      // A system at 0.44 is skipped; the destination is tested too, so a low-security destination
      // makes the safe search fail.
      if (safe && map.security[next] < kHighSecurity) continue;
      visited[next] = true;
      parent[next] = node;
      queue.push_back(next);
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> FirstId(Connection& c, std::string_view sql, std::string_view name) {
  Statement st = c.Prepare(sql);
  st.BindAll(name);
  if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
  return st.Int(0);
}

}  // namespace

std::optional<std::int64_t> SDE::ResolveSystemName(std::string_view name) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "mapSolarSystems")) return std::nullopt;
  // SQLite's NOCASE folds only ASCII letters, so "jita" finds "Jita" but non-ASCII letters must
  // match in case. LIMIT 1 without ORDER BY takes the first row SQLite returns.
  return FirstId(*c,
                 "SELECT solarSystemID FROM mapSolarSystems "
                 "WHERE solarSystemName = ? COLLATE NOCASE LIMIT 1",
                 name);
}

std::optional<std::int64_t> SDE::ResolveRegionName(std::string_view name) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "mapRegions")) return std::nullopt;
  return FirstId(*c, "SELECT regionID FROM mapRegions WHERE regionName = ? COLLATE NOCASE LIMIT 1",
                 name);
}

std::optional<std::string> SDE::GetSystemName(std::int64_t system_id) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "mapSolarSystems")) return std::nullopt;
  Statement st = c->Prepare("SELECT solarSystemName FROM mapSolarSystems WHERE solarSystemID = ?");
  st.BindAll(system_id);
  if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
  return st.Text(0);
}

std::optional<SystemMetadata> SDE::GetSystemMetadata(std::int64_t system_id) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "mapSolarSystems")) return std::nullopt;
  Statement st = c->Prepare(
      "SELECT s.solarSystemID, s.solarSystemName, s.security, s.securityClass, s.regionID, "
      "r.regionName, s.constellationID, c.constellationName, s.factionID "
      "FROM mapSolarSystems s "
      "LEFT JOIN mapRegions r ON r.regionID = s.regionID "
      "LEFT JOIN mapConstellations c ON c.constellationID = s.constellationID "
      "WHERE s.solarSystemID = ?");
  st.BindAll(system_id);
  if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
  auto id = st.Int(0);
  auto region = st.Int(4);
  auto constellation = st.Int(6);
  // The joins are LEFT JOINs, so missing region or constellation rows only leave their names
  // empty; the three ids themselves are required.
  if (!id || !region || !constellation) return std::nullopt;
  SystemMetadata m;
  m.system_id = *id;
  m.system_name = st.Text(1);
  m.security = st.Real(2);
  m.security_class = st.Text(3);
  m.region_id = *region;
  m.region_name = st.Text(5);
  m.constellation_id = *constellation;
  m.constellation_name = st.Text(7);
  m.faction_id = st.Int(8);
  return m;
}

std::vector<RegionSystem> SDE::GetSystemsInRegion(std::int64_t region_id, double lowest,
                                                  double highest) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "mapSolarSystems")) return {};
  Statement st = c->Prepare(
      "SELECT solarSystemID, solarSystemName, security FROM mapSolarSystems "
      "WHERE regionID = ? AND security >= ? AND security <= ? "
      "ORDER BY security DESC, solarSystemName ASC");
  // Both bounds are inclusive. A system with NULL security fails both comparisons and is left out.
  // Results run from highest security down, with names ascending within equal security.
  st.BindAll(region_id, lowest, highest);
  std::vector<RegionSystem> out;
  bool ok = detail::ForEachRow(st, [&](Statement& row) {
    auto id = row.Int(0);
    auto name = row.Text(1);
    // Rows whose id or name gives nothing are skipped; the security may be empty.
    if (id && name) out.push_back({*id, std::move(*name), row.Real(2)});
  });
  if (!ok) return {};
  return out;
}

JumpsPath SDE::GetJumpsPath(std::int64_t start, std::int64_t destination,
                            bool prefer_high_security) const {
  ConnectionLease c = Acquire();
  // The flag is false only on the path where a high-security route was asked for, none was found,
  // and the plain search result is returned instead.
  if (!c || !detail::HasTable(*c, "mapSolarSystemJumps")) return {std::nullopt, true};
  // Answering here, before the graph is built, means a route from a system to itself is given even
  // for an id the graph does not know.
  if (start == destination) return {std::vector<std::int64_t>{start}, true};

  // Concurrent first callers wait here for the one build; afterwards the graph is
  // only read, without a lock.
  std::call_once(impl_->map_once, [&] { BuildMapCaches(*c, impl_->map); });
  const MapCaches& map = impl_->map;

  if (!prefer_high_security) return {Search(map, start, destination, false), true};
  // When no all-high-security route exists, the plain search runs as a fallback.
  if (auto safe = Search(map, start, destination, true)) return {std::move(safe), true};
  return {Search(map, start, destination, false), false};
}

}  // namespace veskar::sde
