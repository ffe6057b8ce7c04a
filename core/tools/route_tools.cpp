// Route, region and NPC-station tools over the static data.
// Not built in this version yet: each handler answers NotBuiltError with its tool name.

#include "core/tools/handlers.h"

namespace veskar::tools {

ToolResult getJumpsBetween(const sde::SDE*, const std::string&, const std::string&, bool) {
  return NotBuiltError("get_jumps_between");
}

ToolResult getSystemsInRegion(const sde::SDE*, const std::string&, double, double) {
  return NotBuiltError("get_systems_in_region");
}

ToolResult getNPCStations(const sde::SDE*, const std::string&) {
  return NotBuiltError("get_npc_stations");
}

}  // namespace veskar::tools
