// The fitting validator and its fixed-form report.
// Not built in this version yet: each handler answers NotBuiltError with its tool name.

#include "core/tools/handlers.h"

namespace veskar::tools {

ToolResult validateFitting(const platform::Context&, const Client&, const sde::SDE*,
                           const std::string&, bool) {
  return NotBuiltError("validate_fitting");
}

}  // namespace veskar::tools
