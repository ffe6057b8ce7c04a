#ifndef VESKAR_CORE_TOOLS_FIT_TEXTS_INTERNAL_H_
#define VESKAR_CORE_TOOLS_FIT_TEXTS_INTERNAL_H_

// Pieces of the community-fit answers that tests check on their own: the argument
// readers and the single-quoted renderings of tag lists and filter sets the model reads.

// Quotes inside values are not escaped; the texts only ever go to the model.
// Pure and thread-safe.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rag/payload.h"
#include "core/tools/endpoints.h"

namespace veskar::tools {

// A JSON string member as it is; anything else (or a missing member) is "".
std::string StrArg(const nlohmann::json& args, std::string_view key);
// A whole JSON number member, a fraction cut toward zero (saturating at the int64
// range); anything else is `fallback`.
std::int64_t IntArg(const nlohmann::json& args, std::string_view key, std::int64_t fallback);

// 'text'
std::string PyRepr(std::string_view text);
// [] or ['a', 'b']
std::string PyListRepr(const std::vector<std::string>& items);
// {} or {'key': 'value', 'flag': True}: each pair in order, written as the flag True
// when its key is one of `flag_keys`.
std::string PyDictRepr(const std::vector<std::pair<std::string, std::string>>& pairs,
                       const std::vector<std::string>& flag_keys = {});

// Where a fit can be looked at: its source URL; else the killboard page of its first
// sample killmail; else "n/a".
std::string FitLink(const rag::FitHit& hit, const Endpoints& endpoints);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_FIT_TEXTS_INTERNAL_H_
