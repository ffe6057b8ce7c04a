#include "core/tools/catalogue.h"

#include <string>

namespace veskar::tools {

const std::vector<nlohmann::ordered_json>& ToolSchemas() {
  // A function-local static is the one-time guard: concurrent first callers wait for
  // the single decode.
  static const std::vector<nlohmann::ordered_json> schemas = [] {
    std::vector<nlohmann::ordered_json> list;
    auto doc = nlohmann::ordered_json::parse(kToolSchemasJSON, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_array()) return list;
    for (auto& tool : doc) list.push_back(std::move(tool));
    return list;
  }();
  return schemas;
}

}  // namespace veskar::tools
