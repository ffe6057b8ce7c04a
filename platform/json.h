#ifndef VESKAR_PLATFORM_JSON_H_
#define VESKAR_PLATFORM_JSON_H_

// JSON through nlohmann-json, made safe for outside text at the edges:
//  - DumpSafe never throws: invalid UTF-8 in a string becomes U+FFFD, one per bad
//    byte, so text cut from an outside reply can always be written out;
//  - ParseJson never throws, reads invalid UTF-8 and unpaired surrogate escapes inside
//    strings as U+FFFD and refuses nesting deeper than kMaxJsonDepth;
//  - the Get* readers decode one member leniently: a missing or null member gives
//    the zero value, a member of the wrong type is a kDecode error.
// Json sorts object keys; use OrderedJson where a record's key order is fixed.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace veskar::platform {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Far deeper than any reply we read, and shallow enough that nlohmann, which copies and
// dumps recursively, cannot exhaust a worker thread's stack on a hostile document.
inline constexpr int kMaxJsonDepth = 1000;

// indent < 0 writes one line. Never throws.
std::string DumpSafe(const Json& j, int indent = -1) noexcept;
std::string DumpSafe(const OrderedJson& j, int indent = -1) noexcept;

// The error text starts "parse json: " and then names the fault:
// "unexpected end of JSON input", "invalid character 'x' at offset 3", ...
Result<Json> ParseJson(std::string_view text);
Result<OrderedJson> ParseOrderedJson(std::string_view text);

// The kind of a JSON value as decode errors name it: "string", "number", "bool",
// "array", "object", "null".
std::string_view JsonTypeName(const Json& j);
std::string_view JsonTypeName(const OrderedJson& j);

// A kDecode error "json: <where>: want <want>, got <got>", or "json: want <want>, got
// <got>" when `where` is empty. `want` is the shape expected ("an object", "a 64-bit
// integer"); `got` is what came, a JsonTypeName or "number <literal>".
Error JsonDecodeError(std::string_view where, std::string_view want, std::string_view got);

// Member readers. `j` itself may be null (every member then reads as zero); any other
// non-object is a decode error: "json: name: want a string, got number".
// GetInt64 refuses a number written with a fraction or an exponent, or one out of
// range ("json: n: want a 64-bit integer, got number 1.5").
template <typename J>
Result<std::string> GetString(const J& j, std::string_view key);
template <typename J>
Result<std::int64_t> GetInt64(const J& j, std::string_view key);
template <typename J>
Result<double> GetDouble(const J& j, std::string_view key);
template <typename J>
Result<bool> GetBool(const J& j, std::string_view key);
// An array (empty when missing or null).
template <typename J>
Result<J> GetArray(const J& j, std::string_view key);
// An object (empty when missing or null).
template <typename J>
Result<J> GetObject(const J& j, std::string_view key);
// An array of strings; a null element reads as "", any other non-string is an error.
template <typename J>
Result<std::vector<std::string>> GetStringArray(const J& j, std::string_view key);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_JSON_H_
