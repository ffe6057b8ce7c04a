/*
 * Builds ESI paths and URLs, sends GETs and POSTs through the client's throttle and HTTP
 * transport, and decodes JSON replies into plain records. GETs go through EsiGet, which forces the
 * datasource parameter and hands off to DoGetWithParamsFull; POSTs go through EsiPost, which takes
 * a throttle permit for the URL itself before sending. The decoders share DecodeArray, ParseObject
 * and ReadMember; ReadMember stops at the first failing member, so one error is reported per
 * record. Paths are built from integers, and the killmail hash is checked before it is used.
 */
#include "core/tools/esi.h"

#include <cctype>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/json.h"

namespace veskar::tools {

using platform::Error;
using platform::Json;
using platform::Result;

namespace {

// Added to every GET's parameters; the POST operations write the same value into their query
// strings literally.
constexpr std::string_view kDatasource = "tranquility";

// Exactly 40 characters, each a hex digit in either case; the cast keeps isxdigit defined for
// bytes above 127.
bool IsHex40(std::string_view s) {
  if (s.size() != 40) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

Result<HttpResp> EsiGet(const platform::Context& ctx, const Client& client, std::string_view path,
                        std::map<std::string, std::string> params) {
  // Set after the caller's parameters, so a caller-supplied "datasource" is overwritten; the map
  // is taken by value, so the caller's copy is untouched.
  params["datasource"] = std::string(kDatasource);
  return DoGetWithParamsFull(ctx, client, EsiBase(client) + std::string(path), params);
}

Result<HttpResp> EsiPost(const platform::Context& ctx, const Client& client, std::string_view path,
                         std::string_view query, std::string body) {
  std::string url = EsiBase(client) + std::string(path);
  // The throttle is asked with the URL before its query is added; if no permit comes, its error is
  // returned and nothing is sent.
  auto permit = client.throttle().Acquire(ctx, url);
  if (!permit) return permit.error();
  platform::HttpRequest request;
  request.method = "POST";
  // The query is appended as given, so callers must pass text that is already encoded.
  request.url = url + "?" + std::string(query);
  request.headers.Set("Content-Type", "application/json");
  request.headers.Set("Accept", "application/json");
  request.body = std::move(body);
  auto response = client.HTTP().Do(ctx, request);
  if (!response) return response.error();
  // Every HTTP status comes back as a reply; only a transport failure becomes an error.
  return HttpResp{std::move(response->body), response->status, std::move(response->headers)};
}

// Decodes a JSON array whose elements are records read by `read`.
template <typename T, typename Read>
Result<std::vector<T>> DecodeArray(std::string_view body, Read read) {
  auto doc = platform::ParseJson(body);
  if (!doc) return doc.error();
  // A JSON null body decodes to an empty list, not an error.
  if (doc->is_null()) return std::vector<T>();
  if (!doc->is_array()) {
    return platform::JsonDecodeError("", "an array", platform::JsonTypeName(*doc));
  }
  std::vector<T> out;
  out.reserve(doc->size());
  for (const Json& element : *doc) {
    auto record = read(element);
    // The first element that fails to read fails the whole decode; no partial list is returned.
    if (!record) return record.error();
    out.push_back(std::move(*record));
  }
  return out;
}

// Reads one member into `field`; the first failure is kept in `err`.
template <typename T, typename Get>
void ReadMember(const Json& j, std::string_view key, T& field, std::optional<Error>& err, Get get) {
  // Once an error is kept, later reads are skipped, so `err` holds the first failure and the
  // remaining fields keep their defaults.
  if (err) return;
  auto value = get(j, key);
  if (!value) {
    err = value.error();
    return;
  }
  field = std::move(*value);
}

Result<EsiNameID> ReadNameID(const Json& j) {
  EsiNameID r;
  std::optional<Error> err;
  ReadMember(j, "name", r.name, err, platform::GetString<Json>);
  ReadMember(j, "id", r.id, err, platform::GetInt64<Json>);
  if (err) return *err;
  return r;
}

// Accepts an object or null; a null document is passed on for the member getters to read.
Result<Json> ParseObject(std::string_view body) {
  auto doc = platform::ParseJson(body);
  if (!doc) return doc.error();
  if (!doc->is_object() && !doc->is_null()) {
    return platform::JsonDecodeError("", "an object", platform::JsonTypeName(*doc));
  }
  return doc;
}

Result<std::string> DecodeStringMember(std::string_view body, std::string_view key) {
  auto doc = ParseObject(body);
  if (!doc) return doc.error();
  return platform::GetString(*doc, key);
}

}  // namespace

std::string EsiBase(const Client& client) { return client.endpoints().esi + "/latest"; }

std::string EsiMarketOrdersPath() {
  return "/markets/" + std::to_string(kForgeRegionID) + "/orders/";
}
std::string EsiTypePath(std::int64_t type_id) {
  return "/universe/types/" + std::to_string(type_id) + "/";
}
std::string EsiGroupPath(std::int64_t group_id) {
  return "/universe/groups/" + std::to_string(group_id) + "/";
}
std::string EsiAlliancePath(std::int64_t alliance_id) {
  return "/alliances/" + std::to_string(alliance_id) + "/";
}

// Checked before any path is built, so a hash that holds "../" or is 39 characters long never
// reaches a request.
Result<std::string> EsiKillmailPath(std::int64_t killmail_id, std::string_view hash) {
  if (!IsHex40(hash)) {
    return Error("esi killmail " + std::to_string(killmail_id) +
                 ": hash is not 40 hexadecimal digits");
  }
  return "/killmails/" + std::to_string(killmail_id) + "/" + std::string(hash) + "/";
}

std::string EsiURL(const Client& client, std::string_view path) {
  return EsiBase(client) + std::string(path) + "?datasource=" + std::string(kDatasource);
}

Result<HttpResp> EsiMarketOrders(const platform::Context& ctx, const Client& client,
                                 std::int64_t type_id, std::string_view order_type,
                                 std::int64_t page) {
  return EsiGet(ctx, client, EsiMarketOrdersPath(),
                {{"order_type", std::string(order_type)},
                 {"type_id", std::to_string(type_id)},
                 {"page", std::to_string(page)}});
}

Result<HttpResp> EsiType(const platform::Context& ctx, const Client& client, std::int64_t type_id,
                         bool english) {
  std::map<std::string, std::string> params;
  // Without `english`, no language parameter is sent at all.
  if (english) params["language"] = "en";
  return EsiGet(ctx, client, EsiTypePath(type_id), std::move(params));
}

Result<HttpResp> EsiGroup(const platform::Context& ctx, const Client& client,
                          std::int64_t group_id) {
  return EsiGet(ctx, client, EsiGroupPath(group_id), {});
}

Result<HttpResp> EsiAlliance(const platform::Context& ctx, const Client& client,
                             std::int64_t alliance_id) {
  return EsiGet(ctx, client, EsiAlliancePath(alliance_id), {});
}

Result<HttpResp> EsiSovereigntyMap(const platform::Context& ctx, const Client& client) {
  return EsiGet(ctx, client, kEsiSovereigntyMapPath, {});
}

Result<HttpResp> EsiSystemKills(const platform::Context& ctx, const Client& client) {
  return EsiGet(ctx, client, kEsiSystemKillsPath, {});
}

Result<HttpResp> EsiKillmail(const platform::Context& ctx, const Client& client,
                             std::int64_t killmail_id, std::string_view hash) {
  auto path = EsiKillmailPath(killmail_id, hash);
  if (!path) return path.error();
  return EsiGet(ctx, client, *path, {});
}

Result<HttpResp> EsiNamesToIDs(const platform::Context& ctx, const Client& client,
                               const std::vector<std::string>& names) {
  // The language and datasource are fixed in the query; the names go in the body as a JSON array
  // of strings.
  return EsiPost(ctx, client, kEsiIDsPath, "datasource=tranquility&language=en",
                 platform::DumpSafe(Json(names)));
}

Result<HttpResp> EsiIDsToNames(const platform::Context& ctx, const Client& client,
                               const std::vector<std::int64_t>& ids) {
  // The limit is checked before the throttle is asked: 500 ids are sent, 501 fail at once.
  if (ids.size() > kEsiMaxNamesPerCall) {
    return Error("esi names: " + std::to_string(ids.size()) + " ids in one call, at most " +
                 std::to_string(kEsiMaxNamesPerCall));
  }
  return EsiPost(ctx, client, kEsiNamesPath, "datasource=tranquility", Json(ids).dump());
}

// Example: "12abc" gives 12, "abc" or a missing header gives 1, and "0" gives 0, because a digit
// was read.
std::int64_t EsiPageCount(const platform::HeaderMap& headers) {
  std::string value = headers.Get("X-Pages");
  std::int64_t pages = 0;
  std::size_t digits = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    // This keeps pages*10 + digit at or below the int64 maximum; an oversized value stops at the
    // longest prefix that fits.
    if (pages > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) break;
    pages = pages * 10 + (c - '0');
    ++digits;
  }
  return digits == 0 ? 1 : pages;
}

Result<std::vector<EsiOrder>> DecodeEsiOrders(std::string_view body) {
  return DecodeArray<EsiOrder>(body, [](const Json& j) -> Result<EsiOrder> {
    EsiOrder r;
    std::optional<Error> err;
    // Only these two members are read; the other members of an order are ignored.
    ReadMember(j, "price", r.price, err, platform::GetDouble<Json>);
    ReadMember(j, "is_buy_order", r.is_buy_order, err, platform::GetBool<Json>);
    if (err) return *err;
    return r;
  });
}

Result<EsiTypeRecord> DecodeEsiType(std::string_view body) {
  auto doc = ParseObject(body);
  if (!doc) return doc.error();
  const Json& j = *doc;
  EsiTypeRecord r;
  std::optional<Error> err;
  ReadMember(j, "name", r.name, err, platform::GetString<Json>);
  ReadMember(j, "description", r.description, err, platform::GetString<Json>);
  ReadMember(j, "volume", r.volume, err, platform::GetDouble<Json>);
  ReadMember(j, "mass", r.mass, err, platform::GetDouble<Json>);
  ReadMember(j, "group_id", r.group_id, err, platform::GetInt64<Json>);
  // The scalar members are checked before the attribute list is read.
  if (err) return *err;
  auto attributes = platform::GetArray(j, "dogma_attributes");
  if (!attributes) return attributes.error();
  for (const Json& a : *attributes) {
    EsiDogmaAttribute attribute;
    ReadMember(a, "attribute_id", attribute.attribute_id, err, platform::GetInt64<Json>);
    ReadMember(a, "value", attribute.value, err, platform::GetDouble<Json>);
    // `err` is empty when each attribute starts, because any earlier failure has already returned.
    if (err) return *err;
    // Attributes keep the order of the reply, and duplicate ids are kept as written.
    r.dogma_attributes.push_back(attribute);
  }
  return r;
}

Result<std::string> DecodeEsiGroupName(std::string_view body) {
  // Shares DecodeStringMember with the alliance ticker: an object or null body, then one string
  // member.
  return DecodeStringMember(body, "name");
}

Result<std::string> DecodeEsiAllianceTicker(std::string_view body) {
  return DecodeStringMember(body, "ticker");
}

Result<std::vector<EsiSovereigntyEntry>> DecodeEsiSovereigntyMap(std::string_view body) {
  return DecodeArray<EsiSovereigntyEntry>(body, [](const Json& j) -> Result<EsiSovereigntyEntry> {
    EsiSovereigntyEntry r;
    std::optional<Error> err;
    ReadMember(j, "system_id", r.system_id, err, platform::GetInt64<Json>);
    ReadMember(j, "alliance_id", r.alliance_id, err, platform::GetInt64<Json>);
    ReadMember(j, "corporation_id", r.corporation_id, err, platform::GetInt64<Json>);
    ReadMember(j, "faction_id", r.faction_id, err, platform::GetInt64<Json>);
    if (err) return *err;
    return r;
  });
}

Result<std::vector<EsiSystemKillsEntry>> DecodeEsiSystemKills(std::string_view body) {
  return DecodeArray<EsiSystemKillsEntry>(body, [](const Json& j) -> Result<EsiSystemKillsEntry> {
    EsiSystemKillsEntry r;
    std::optional<Error> err;
    ReadMember(j, "system_id", r.system_id, err, platform::GetInt64<Json>);
    ReadMember(j, "ship_kills", r.ship_kills, err, platform::GetInt64<Json>);
    ReadMember(j, "pod_kills", r.pod_kills, err, platform::GetInt64<Json>);
    ReadMember(j, "npc_kills", r.npc_kills, err, platform::GetInt64<Json>);
    if (err) return *err;
    return r;
  });
}

Result<std::vector<EsiNameID>> DecodeEsiInventoryTypes(std::string_view body) {
  auto doc = ParseObject(body);
  if (!doc) return doc.error();
  // The list sits under "inventory_types" in an object; each element is read by ReadNameID, and
  // the first failure ends the decode.
  auto list = platform::GetArray(*doc, "inventory_types");
  if (!list) return list.error();
  std::vector<EsiNameID> out;
  for (const Json& element : *list) {
    auto record = ReadNameID(element);
    if (!record) return record.error();
    out.push_back(std::move(*record));
  }
  return out;
}

Result<std::vector<EsiNameID>> DecodeEsiIDNames(std::string_view body) {
  // The reply is a bare array, so DecodeArray applies here and a null body gives an empty list.
  return DecodeArray<EsiNameID>(body, ReadNameID);
}

}  // namespace veskar::tools
