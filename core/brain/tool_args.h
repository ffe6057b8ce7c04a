#ifndef VESKAR_CORE_BRAIN_TOOL_ARGS_H_
#define VESKAR_CORE_BRAIN_TOOL_ARGS_H_

// Repairs the argument objects that models send with wrong or missing key names, before
// a call is run or compared with earlier calls.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::tools {
struct Deps;
}

namespace veskar::brain {

// A type's name from the static data; nullopt when the static data cannot answer
// (absent or not answering a ping) or knows no such type.
using TypeNameLookup = std::function<std::optional<std::string>(std::int64_t type_id)>;

// The lookup over `deps` (which may be absent); it pings the static data on every use.
TypeNameLookup TypeNameLookupFrom(const tools::Deps* deps);

// The repaired arguments: a copy with at most one key added, every other key kept.
// Null arguments stay null.
nlohmann::json NormalizeToolArgs(std::string_view tool, const nlohmann::json& args,
                                 const tools::Deps* deps);
nlohmann::json NormalizeToolArgs(std::string_view tool, const nlohmann::json& args,
                                 const TypeNameLookup& type_name);

// A whole number from a decimal text (trimmed), a JSON integer, or a real cut toward
// zero; nullopt for anything else, and for a real outside the 64-bit range.
std::optional<std::int64_t> ToInt(const nlohmann::json& value);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_TOOL_ARGS_H_
