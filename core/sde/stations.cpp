// NPC stations and the services their operations offer. Exports differ in where the
// operation-to-service link lives, so each call finds out from the schema.

#include "core/sde/handle_internal.h"

namespace veskar::sde {
namespace {

constexpr int kStationLimit = 500;

// The only tables whose names reach SQL text; callers pick one of these, never a
// name that came from outside.
enum class ServiceTable { kOperationServices, kServices };

std::string_view TableName(ServiceTable t) {
  return t == ServiceTable::kOperationServices ? "staOperationServices" : "staServices";
}

// The table's column names in order. The name is bound into the table-valued form of
// the pragma, so even this needs no SQL built from text.
platform::Result<std::vector<std::string>> TableColumns(Connection& c, ServiceTable table) {
  Statement st = c.Prepare("SELECT name FROM pragma_table_info(?)");
  st.BindAll(TableName(table));
  std::vector<std::string> names;
  bool ok = detail::ForEachRow(st, [&](Statement& row) {
    if (auto name = row.Text(0)) names.push_back(std::move(*name));
  });
  if (!ok) return platform::Error(st.error());
  return names;
}

bool HasColumn(Connection& c, ServiceTable table, std::string_view column) {
  auto columns = TableColumns(c, table);
  if (!columns) return false;
  for (const std::string& name : *columns) {
    if (name == column) return true;
  }
  return false;
}

// The table that links operations to services: the dedicated link table when there
// is one, else a services table that carries the operation itself.
std::optional<ServiceTable> ServicesJoinTable(Connection& c) {
  if (detail::HasTable(c, "staOperationServices")) return ServiceTable::kOperationServices;
  if (detail::HasTable(c, "staServices") && HasColumn(c, ServiceTable::kServices, "operationID")) {
    return ServiceTable::kServices;
  }
  return std::nullopt;
}

}  // namespace

std::vector<NPCStation> SDE::GetNPCStations(std::optional<std::int64_t> system_id,
                                            std::optional<std::int64_t> corporation_id,
                                            std::optional<std::int64_t> operation_id) const {
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "staStations")) return {};
  // Only these fixed conditions go into the text; the values are bound.
  std::string where;
  std::vector<std::int64_t> values;
  auto add = [&](std::string_view condition, const std::optional<std::int64_t>& value) {
    if (!value) return;
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
    values.push_back(*value);
  };
  add("solarSystemID = ?", system_id);
  add("corporationID = ?", corporation_id);
  add("operationID = ?", operation_id);
  Statement st = c->Prepare(
      "SELECT stationID, solarSystemID, corporationID, stationName, operationID FROM staStations" +
      where + " ORDER BY stationName LIMIT ?");
  BindList(st, values);
  st.Bind(static_cast<int>(values.size()) + 1, kStationLimit);
  std::vector<NPCStation> out;
  bool ok = detail::ForEachRow(st, [&](Statement& row) {
    auto station = row.Int(0);
    auto system = row.Int(1);
    auto corporation = row.Int(2);
    auto name = row.Text(3);
    auto operation = row.Int(4);
    if (!station || !system || !corporation || !name || !operation) return;
    out.push_back({*station, *system, *corporation, std::move(*name), *operation});
  });
  if (!ok) return {};
  return out;
}

std::vector<std::int64_t> SDE::GetStationServices(std::int64_t operation_id) const {
  ConnectionLease c = Acquire();
  if (!c) return {};
  std::optional<ServiceTable> table = ServicesJoinTable(*c);
  if (!table) return {};
  Statement st = c->Prepare(*table == ServiceTable::kOperationServices
                                ? "SELECT serviceID FROM staOperationServices WHERE operationID = ?"
                                : "SELECT serviceID FROM staServices WHERE operationID = ?");
  st.BindAll(operation_id);
  std::vector<std::int64_t> out;
  bool ok = detail::ForEachRow(st, [&](Statement& row) {
    if (auto id = row.Int(0)) out.push_back(*id);
  });
  if (!ok) return {};
  return out;
}

std::map<std::int64_t, std::string> SDE::GetServiceNames(
    const std::vector<std::int64_t>& service_ids) const {
  if (service_ids.empty()) return {};
  ConnectionLease c = Acquire();
  if (!c || !detail::HasTable(*c, "staServices") ||
      !HasColumn(*c, ServiceTable::kServices, "serviceName")) {
    return {};
  }
  return detail::NamesByID(
      *c, "SELECT serviceID, serviceName FROM staServices WHERE serviceID IN (", service_ids);
}

}  // namespace veskar::sde
