// Item, market, ship-stat and solar-system tools over the game API and the static data.
// Not built in this version yet: each handler answers NotBuiltError with its tool name.

#include "core/tools/handlers.h"

namespace veskar::tools {

ToolResult getMarketPrice(const platform::Context&, const Client&, const sde::SDE*, std::int64_t) {
  return NotBuiltError("get_market_price");
}

ToolResult getTypeInfo(const platform::Context&, const Client&, const sde::SDE*, std::int64_t) {
  return NotBuiltError("get_type_info");
}

ToolResult searchItemByName(const platform::Context&, const Client&, const sde::SDE*,
                            const std::vector<std::string>&) {
  return NotBuiltError("search_item_by_name");
}

ToolResult getShipStats(const platform::Context&, const Client&, const sde::SDE*,
                        const std::string&) {
  return NotBuiltError("get_ship_stats");
}

ToolResult getSovereignty(const platform::Context&, const Client&, const sde::SDE*,
                          const std::string&) {
  return NotBuiltError("get_sovereignty");
}

ToolResult getSystemActivity(const platform::Context&, const Client&, const sde::SDE*,
                             const std::string&) {
  return NotBuiltError("get_system_activity");
}

}  // namespace veskar::tools
