#ifndef VESKAR_CORE_TOOLS_CATALOGUE_H_
#define VESKAR_CORE_TOOLS_CATALOGUE_H_

// The catalogue of the 21 tools offered to the model: one JSON document of
// {"type":"function","function":{"name","description","parameters"}} objects, kept in
// catalogue.json, compiled in, and sent in every chat-completions request. The model
// reads the descriptions as instructions; each one promises only what its tool's answer
// really holds, since the model repeats whatever it is promised. Each entry's tool has
// its record (tool_records.h) under the same name and at the same index.

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace veskar::tools {

// The document itself, pretty-printed with two-space indentation, as catalogue.json holds
// it without its final line break.
extern const std::string_view kToolSchemasJSON;

// The decoded catalogue in catalogue order. Decoded once, on the first call, under a
// one-time guard; every later call returns the same list. Shared and read-only: a
// caller that wants a subset builds a new list. A document that fails to decode gives
// an empty list rather than an error.
const std::vector<nlohmann::ordered_json>& ToolSchemas();

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_CATALOGUE_H_
