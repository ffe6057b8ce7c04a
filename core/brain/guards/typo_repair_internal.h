#ifndef VESKAR_CORE_BRAIN_GUARDS_TYPO_REPAIR_INTERNAL_H_
#define VESKAR_CORE_BRAIN_GUARDS_TYPO_REPAIR_INTERNAL_H_

// What typo_repair.h keeps apart for its tests: the rest of the tree uses
// typo_repair.h alone.

#include "core/brain/guards/typo_repair.h"

namespace veskar::guards {

// Compares the answer's fit-header ships and capitalised words with the names of the
// user text that the static data knows. Candidates are tried in the order the user
// wrote them, so the first of equally close names wins.
TypoPair DetectShipTypo(std::string_view user_text, std::string_view answer, const sde::SDE* sde);

// The candidate most similar to `word` (ignoring case) with a score of at least
// `cutoff`; the first of equal scores stays.
CloseMatch GetCloseMatch(std::string_view word, const std::vector<std::string>& candidates,
                         double cutoff);

// 2*M/T over code points, M the characters of the matching blocks and T the characters
// of both texts; two empty texts give 0.
double RatioOf(std::string_view a, std::string_view b);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_TYPO_REPAIR_INTERNAL_H_
