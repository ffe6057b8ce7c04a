#include "core/sde/similarity.h"

#include <utility>
#include <vector>

#include "platform/text.h"

namespace veskar::sde {

std::u32string DecodeRunes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  while (!s.empty()) {
    platform::DecodedRune r = platform::DecodeRune(s);
    out.push_back(r.rune);
    s.remove_prefix(r.size == 0 ? 1 : r.size);
  }
  return out;
}

MatchBlock LongestMatchRunes(std::u32string_view a, std::u32string_view b, std::size_t a_lo,
                             std::size_t a_hi, std::size_t b_lo, std::size_t b_hi) {
  MatchBlock best{a_lo, b_lo, 0};
  if (a_lo >= a_hi || b_lo >= b_hi) return best;
  // Run lengths ending at each position of b, for the previous and current position
  // of a; index 0 stands for "before b_lo".
  const std::size_t width = b_hi - b_lo + 1;
  std::vector<std::size_t> previous(width, 0), current(width, 0);
  for (std::size_t x = a_lo; x < a_hi; ++x) {
    for (std::size_t y = b_lo; y < b_hi; ++y) {
      const std::size_t slot = y - b_lo + 1;
      if (a[x] != b[y]) {
        current[slot] = 0;
        continue;
      }
      const std::size_t run = previous[slot - 1] + 1;
      current[slot] = run;
      if (run > best.length) best = {x - run + 1, y - run + 1, run};
    }
    std::swap(previous, current);
  }
  return best;
}

std::size_t CountMatchingRunes(std::u32string_view a, std::u32string_view b) {
  // The blocks' sizes add up in any order, so an explicit stack replaces recursion
  // and a long hostile input cannot exhaust the call stack.
  struct Span {
    std::size_t a_lo, a_hi, b_lo, b_hi;
  };
  std::size_t matched = 0;
  std::vector<Span> pending{{0, a.size(), 0, b.size()}};
  while (!pending.empty()) {
    Span s = pending.back();
    pending.pop_back();
    if (s.a_lo >= s.a_hi || s.b_lo >= s.b_hi) continue;
    MatchBlock m = LongestMatchRunes(a, b, s.a_lo, s.a_hi, s.b_lo, s.b_hi);
    if (m.length == 0) continue;
    matched += m.length;
    if (m.a_start > s.a_lo && m.b_start > s.b_lo) {
      pending.push_back({s.a_lo, m.a_start, s.b_lo, m.b_start});
    }
    if (m.a_start + m.length < s.a_hi && m.b_start + m.length < s.b_hi) {
      pending.push_back({m.a_start + m.length, s.a_hi, m.b_start + m.length, s.b_hi});
    }
  }
  return matched;
}

double SequencerRatio(std::string_view a, std::string_view b) {
  const std::u32string ra = DecodeRunes(a);
  const std::u32string rb = DecodeRunes(b);
  const std::size_t total = ra.size() + rb.size();
  if (total == 0) return 1.0;
  // One division, so a ratio such as 0.6 compares equal to the literal.
  return 2.0 * static_cast<double>(CountMatchingRunes(ra, rb)) / static_cast<double>(total);
}

}  // namespace veskar::sde
