#ifndef VESKAR_TOOLS_SDE_IMPORT_FIELDS_INTERNAL_H_
#define VESKAR_TOOLS_SDE_IMPORT_FIELDS_INTERNAL_H_

// The number parsers under Fields, declared apart so the tests can reach them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace veskar::sde_import {

// The whole text must be the number.
std::optional<int64_t> ParseInt(std::string_view text);
std::optional<double> ParseReal(std::string_view text);

}  // namespace veskar::sde_import

#endif  // VESKAR_TOOLS_SDE_IMPORT_FIELDS_INTERNAL_H_
