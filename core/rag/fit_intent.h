#ifndef VESKAR_CORE_RAG_FIT_INTENT_H_
#define VESKAR_CORE_RAG_FIT_INTENT_H_

// Fit intent: what kind of community fit a question asks for, read with twelve
// fixed case-insensitive patterns. The pattern texts are the one definition shared
// with the prompt rules, which compile the same objects through FitIntentPatterns().

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace veskar::rag {

// The twelve patterns, by label.
enum class FitIntentPattern : std::size_t {
  kFitRequest,
  kValidation,
  kPvE,
  kHauler,
  kExploration,
  kCombatSite,
  kMining,
  kPvP,
  kCheap,
  kBling,
  kAlpha,
  kAbyss,
};
inline constexpr std::size_t kFitIntentPatternCount = 12;

// The pattern texts (RE2 syntax), indexed by FitIntentPattern.
extern const std::array<std::string_view, kFitIntentPatternCount> kFitIntentPatternTexts;

// The compiled patterns, indexed by FitIntentPattern. Compiled once when the program
// loads; a pattern that does not compile aborts the program. Read-only afterwards.
const std::array<const re2::RE2*, kFitIntentPatternCount>& FitIntentPatterns();

// True when `pattern` matches anywhere in `text`.
bool MatchesFitIntent(FitIntentPattern pattern, std::string_view text);

struct FitIntent {
  std::string activity{};    // "hauler", "pve", "exploration", "mining", "pvp" or empty
  std::string cost_class{};  // "blingy", "cheap" or empty
  bool alpha = false;        // the question asks for an alpha-clone fit
};

// The fit tags the intent requires, in order: activity, cost class, "alpha-clone".
std::vector<std::string> RequiredTags(const FitIntent& intent);

// Reads the intent of a whole question. Pure; safe from any thread.
FitIntent DetectFitIntent(std::string_view question);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_FIT_INTENT_H_
