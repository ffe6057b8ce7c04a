#ifndef VESKAR_CORE_BRAIN_PROMPT_PROMPT_INTERNAL_H_
#define VESKAR_CORE_BRAIN_PROMPT_PROMPT_INTERNAL_H_

// What prompt.h keeps apart for its tests: the rest of the tree uses
// prompt.h alone.

#include <array>
#include <cstddef>
#include <string_view>

#include "core/brain/prompt/prompt.h"

namespace re2 {
class RE2;
}

namespace veskar::prompt {

// "/think", "ultrathink", "think hard" and the like, with the blank before them.
const re2::RE2& ThinkTriggerPattern();

// Fit, fix, comparison and battle-breakdown requests in English, Polish, German and
// Russian. Its ASCII-only \b sits beside Cyrillic letters, so the Russian phrasings match
// only when an ASCII word character follows them; that is how the pattern was defined,
// and it is kept as it is.
const re2::RE2& DeepRequestPattern();

// "magic 14", "core skills", "list of X", "what are the X" and the like.
const re2::RE2& ListQueryPattern();

// Slang that names a fit style, tried in order when the shared intent rules find none.
struct SlangEntry {
  const re2::RE2* pattern;
  std::string_view category;  // "pve" or "pvp"
};
inline constexpr std::size_t kFitSlangCount = 7;
const std::array<SlangEntry, kFitSlangCount>& FitSlang();

// True when the text holds a think trigger or matches DeepRequestPattern.
bool ShouldThink(std::string_view text);

bool IsListQuery(std::string_view text);

}  // namespace veskar::prompt

#endif  // VESKAR_CORE_BRAIN_PROMPT_PROMPT_INTERNAL_H_
