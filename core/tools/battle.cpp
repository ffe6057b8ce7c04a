// Battle-report analysis: picks the site and hands the URL to its analyser.
// Not built in this version yet: each handler answers NotBuiltError with its tool name.

#include "core/tools/handlers.h"

namespace veskar::tools {

ToolResult analyzeBattle(const platform::Context&, const Client&, const sde::SDE*,
                         const std::string&, const std::string&) {
  return NotBuiltError("analyze_battle");
}

}  // namespace veskar::tools
