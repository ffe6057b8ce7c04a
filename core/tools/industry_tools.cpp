// Production chain, reprocessing and required-skill tools over the static data.
// Not built in this version yet: each handler answers NotBuiltError with its tool name.

#include "core/tools/handlers.h"

namespace veskar::tools {

ToolResult getProductionChain(const sde::SDE*, const std::string&, std::int64_t, std::int64_t,
                              std::int64_t, std::int64_t, double) {
  return NotBuiltError("get_production_chain");
}

ToolResult getReprocessingYield(const sde::SDE*, const std::string&, std::int64_t, double) {
  return NotBuiltError("get_reprocessing_yield");
}

ToolResult getRequiredSkills(const sde::SDE*, const std::string&, const std::string&) {
  return NotBuiltError("get_required_skills");
}

}  // namespace veskar::tools
