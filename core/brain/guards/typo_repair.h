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

// Compares the answer's fit-header ships and capitalised words with the names of the
// user text that the static data knows. Candidates are tried in the order the user
// wrote them, so the first of equally close names wins.
TypoPair DetectShipTypo(std::string_view user_text, std::string_view answer, const sde::SDE* sde);

struct CloseMatch {
  std::string candidate;  // "" when none reaches the cut-off
  double score = 0;       // the cut-off minus 1e-9 when none does
};
// The candidate most similar to `word` (ignoring case) with a score of at least
// `cutoff`; the first of equal scores stays.
CloseMatch GetCloseMatch(std::string_view word, const std::vector<std::string>& candidates,
                         double cutoff);

// 2*M/T over code points, M the characters of the matching blocks and T the characters
// of both texts; two empty texts give 0.
double RatioOf(std::string_view a, std::string_view b);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_TYPO_REPAIR_H_
