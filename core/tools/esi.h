#ifndef VESKAR_CORE_TOOLS_ESI_H_
#define VESKAR_CORE_TOOLS_ESI_H_

// The game API (ESI) operations the tools call, in one place. Every request goes to the
// ESI endpoint's "/latest" base, carries datasource=tranquility in its query (POSTs
// too) and passes the "esi" throttle domain (4 at once, starts 250 ms apart). Paths end
// in a slash; ids are formatted from integers, never copied from outside text.
//
// The operations return the reply as it came (status 200 is success; 404 is an unknown
// id or the end of the market pages; other statuses are the caller's to word) or the
// throttle's, transport's or read's error. The decoders read only the members the tools
// use: a missing or null member is zero or empty, a member of the wrong type fails the
// decode.


#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"

namespace veskar::tools {

inline constexpr std::int64_t kForgeRegionID = 10000002;  // The Forge, home of Jita
inline constexpr std::size_t kEsiMaxNamesPerCall = 500;   // ids per /universe/names/ call

// "<esi endpoint>/latest".
std::string EsiBase(const Client& client);

// Paths below the base.
std::string EsiMarketOrdersPath();  // "/markets/10000002/orders/"
std::string EsiTypePath(std::int64_t type_id);
std::string EsiGroupPath(std::int64_t group_id);
std::string EsiAlliancePath(std::int64_t alliance_id);
inline constexpr std::string_view kEsiSovereigntyMapPath = "/sovereignty/map/";
inline constexpr std::string_view kEsiSystemKillsPath = "/universe/system_kills/";
inline constexpr std::string_view kEsiIDsPath = "/universe/ids/";
inline constexpr std::string_view kEsiNamesPath = "/universe/names/";
// The hash comes from another site's reply and would otherwise steer the path (a
// "../" walks to another ESI route), so only a 40-hex-digit hash is accepted.
platform::Result<std::string> EsiKillmailPath(std::int64_t killmail_id, std::string_view hash);

// Base + path + "?datasource=tranquility".
std::string EsiURL(const Client& client, std::string_view path);

// ---- Operations ----

// One page of The Forge's orders for a type: order_type "all" (or "sell", "buy"),
// type_id and page. The reply's "X-Pages" header gives the page count.
platform::Result<HttpResp> EsiMarketOrders(const platform::Context& ctx, const Client& client,
                                           std::int64_t type_id, std::string_view order_type,
                                           std::int64_t page);
// A type record; `english` adds language=en.
platform::Result<HttpResp> EsiType(const platform::Context& ctx, const Client& client,
                                   std::int64_t type_id, bool english);
platform::Result<HttpResp> EsiGroup(const platform::Context& ctx, const Client& client,
                                    std::int64_t group_id);
platform::Result<HttpResp> EsiAlliance(const platform::Context& ctx, const Client& client,
                                       std::int64_t alliance_id);
platform::Result<HttpResp> EsiSovereigntyMap(const platform::Context& ctx, const Client& client);
platform::Result<HttpResp> EsiSystemKills(const platform::Context& ctx, const Client& client);
// An invalid hash fails before anything is sent.
platform::Result<HttpResp> EsiKillmail(const platform::Context& ctx, const Client& client,
                                       std::int64_t killmail_id, std::string_view hash);
// POST of the names as a JSON array, with language=en.
platform::Result<HttpResp> EsiNamesToIDs(const platform::Context& ctx, const Client& client,
                                         const std::vector<std::string>& names);
// POST of the ids as a JSON array; more than kEsiMaxNamesPerCall fails before sending.
platform::Result<HttpResp> EsiIDsToNames(const platform::Context& ctx, const Client& client,
                                         const std::vector<std::int64_t>& ids);

// ---- Replies ----

struct EsiOrder {
  double price = 0;
  bool is_buy_order = false;
};

struct EsiDogmaAttribute {
  std::int64_t attribute_id = 0;
  double value = 0;
};

struct EsiTypeRecord {
  std::string name;
  std::string description;
  double volume = 0;
  double mass = 0;
  std::int64_t group_id = 0;
  std::vector<EsiDogmaAttribute> dogma_attributes;
};

struct EsiSovereigntyEntry {
  std::int64_t system_id = 0;
  std::int64_t alliance_id = 0;
  std::int64_t corporation_id = 0;
  std::int64_t faction_id = 0;
};

struct EsiSystemKillsEntry {
  std::int64_t system_id = 0;
  std::int64_t ship_kills = 0;
  std::int64_t pod_kills = 0;
  std::int64_t npc_kills = 0;
};

struct EsiNameID {
  std::string name;
  std::int64_t id = 0;
};

// The page count of a market reply: the leading decimal digits of "X-Pages" (any
// case); 1 when the header is absent or does not start with a digit.
std::int64_t EsiPageCount(const platform::HeaderMap& headers);

platform::Result<std::vector<EsiOrder>> DecodeEsiOrders(std::string_view body);
platform::Result<EsiTypeRecord> DecodeEsiType(std::string_view body);
platform::Result<std::string> DecodeEsiGroupName(std::string_view body);       // "name"
platform::Result<std::string> DecodeEsiAllianceTicker(std::string_view body);  // "ticker"
platform::Result<std::vector<EsiSovereigntyEntry>> DecodeEsiSovereigntyMap(std::string_view body);
platform::Result<std::vector<EsiSystemKillsEntry>> DecodeEsiSystemKills(std::string_view body);
// {"inventory_types": [{"name", "id"}, ...]} of /universe/ids/.
platform::Result<std::vector<EsiNameID>> DecodeEsiInventoryTypes(std::string_view body);
// [{"id", "name"}, ...] of /universe/names/.
platform::Result<std::vector<EsiNameID>> DecodeEsiIDNames(std::string_view body);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_ESI_H_
