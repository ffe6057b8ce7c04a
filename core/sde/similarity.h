#ifndef VESKAR_CORE_SDE_SIMILARITY_H_
#define VESKAR_CORE_SDE_SIMILARITY_H_

// The similarity ratio that ranks fuzzy name matches: Ratcliff/Obershelp over Unicode
// code points, every code point eligible (no junk and no popular-element pruning). The
// guards compare these ratios with fixed thresholds, so the tie rules below are part of
// the result.


#include <cstddef>
#include <string>
#include <string_view>

namespace veskar::sde {

// A common block: a[a_start, a_start+length) == b[b_start, b_start+length).
struct MatchBlock {
  std::size_t a_start = 0;
  std::size_t b_start = 0;
  std::size_t length = 0;
  bool operator==(const MatchBlock&) const = default;
};

// The longest common block of a[a_lo, a_hi) and b[b_lo, b_hi). Among equally long
// blocks the one that ends earliest in a wins, then the earliest in b. No block gives
// (a_lo, b_lo, 0).
MatchBlock LongestMatchRunes(std::u32string_view a, std::u32string_view b, std::size_t a_lo,
                             std::size_t a_hi, std::size_t b_lo, std::size_t b_hi);

// The number of code points in all matching blocks, found by taking the longest block
// and recursing on the parts before and after it.
std::size_t CountMatchingRunes(std::u32string_view a, std::u32string_view b);

// 2*M / (len(a) + len(b)) over code points of two UTF-8 texts; 1.0 for two empty texts.
// An invalid byte counts as one U+FFFD.
double SequencerRatio(std::string_view a, std::string_view b);

// The code points of a UTF-8 text, each invalid byte as U+FFFD.
std::u32string DecodeRunes(std::string_view s);

}  // namespace veskar::sde

#endif  // VESKAR_CORE_SDE_SIMILARITY_H_
