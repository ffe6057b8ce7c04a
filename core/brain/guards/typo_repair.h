#ifndef VESKAR_CORE_BRAIN_GUARDS_TYPO_REPAIR_H_
#define VESKAR_CORE_BRAIN_GUARDS_TYPO_REPAIR_H_

// The pieces of the typo repair guard: finding a ship or item name of the answer that is
// a misspelling (or a look-alike) of a name the user wrote, and the similarity it ranks
// candidates by. Pure apart from the static-data lookups; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace veskar::sde {
class SDE;
}

namespace veskar::guards {

struct TypoPair {
  std::string wrong;    // as the answer writes it; "" when no typo was found
  std::string correct;  // as the user wrote it (or the phrase the static data knows)
};

struct CloseMatch {
  std::string candidate;  // "" when none reaches the cut-off
  double score = 0;       // the cut-off minus 1e-9 when none does
};

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_TYPO_REPAIR_H_
