// Hull facts and canonical module names from the static data.
// Not built in this version yet: each handler answers NotBuiltError with its tool name.

#include "core/tools/handlers.h"

namespace veskar::tools {

ToolResult getHullFacts(const platform::Context&, const sde::SDE*, rag::QdrantRetriever*,
                        const std::string&) {
  return NotBuiltError("get_hull_facts");
}

ToolResult findCanonicalModule(const sde::SDE*, const std::string&,
                               const std::optional<std::string>&) {
  return NotBuiltError("find_canonical_module");
}

}  // namespace veskar::tools
