// Community fit tools over the vector store.
// Not built in this version yet: each handler answers NotBuiltError with its tool name.

#include "core/tools/handlers.h"

namespace veskar::tools {

ToolResult getFits(const platform::Context&, const Deps&, const nlohmann::json&) {
  return NotBuiltError("get_fits");
}

ToolResult listFits(const platform::Context&, const Deps&, const nlohmann::json&) {
  return NotBuiltError("list_fits");
}

}  // namespace veskar::tools
