// Appraisal and ISK-to-currency tools.
// Not built in this version yet: each handler answers NotBuiltError with its tool name.

#include "core/tools/handlers.h"

namespace veskar::tools {

ToolResult appraiseItems(const platform::Context&, const Client&, const std::string&,
                         const std::string&) {
  return NotBuiltError("appraise_items");
}

ToolResult convertISKToReal(const platform::Context&, const Client&, const std::string&, double) {
  return NotBuiltError("convert_isk_to_real");
}

}  // namespace veskar::tools
