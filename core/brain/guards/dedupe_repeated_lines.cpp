// Collapses a line that a model repeats ten or more times (a looping generation) into
// the line and a count.

#include <string>
#include <vector>

#include "core/brain/guards/guards.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

// Lines this short ("ok", "---" and the like) are often repeated on purpose.
constexpr std::size_t kShortestRunLine = 4;
constexpr int kCollapsedRun = 10;

}  // namespace

std::string MaybeDedupeRepeatedLines(const GuardInput& input) {
  const std::string& answer = input.Response;
  if (answer.empty()) return answer;
  const std::vector<std::string_view> lines = platform::SplitLines(answer);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string_view t = platform::TrimSpace(lines[i]);
    out.emplace_back(lines[i]);
    if (t.size() < kShortestRunLine) {
      ++i;
      continue;
    }
    // Blank lines between equal lines belong to the run; those before a different
    // line do not.
    int count = 1;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      const std::string_view tj = platform::TrimSpace(lines[j]);
      if (tj.empty()) continue;
      if (tj != t) break;
      ++count;
      last = j;
    }
    if (count >= kCollapsedRun) {
      out.push_back("... x" + std::to_string(count) + " (repeated lines collapsed)");
      i = last + 1;
    } else {
      ++i;
    }
  }
  return platform::Join(out, "\n");
}

}  // namespace veskar::guards
