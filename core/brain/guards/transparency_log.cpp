// Logs the narration of the model's own retrieval ("let me search", "RAG context") that
// answers must not show, for the prompt's maintainers. The answer is never changed.

#include <string>
#include <vector>

#include "core/brain/guards/guards.h"
#include "core/brain/guards/tables.h"
#include "platform/log.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

constexpr std::size_t kMostPhrasesLogged = 8;

}  // namespace

std::string MaybeTransparencyViolationLog(const GuardInput& input) {
  const std::string& answer = input.Response;
  if (answer.empty()) return answer;
  const std::string lower = platform::ToLower(answer);
  std::vector<std::string> hits;
  for (std::string_view phrase : kTransparencyPhrases) {
    if (hits.size() == kMostPhrasesLogged) break;
    if (lower.find(phrase) != std::string::npos) hits.emplace_back(phrase);
  }
  if (!hits.empty()) {
    platform::DefaultLogger().Warn("post_stream_transparency_violation",
                                   {{"phrases", platform::Join(hits, ", ")},
                                    {"n_hits", hits.size()}});
  }
  return answer;
}

}  // namespace veskar::guards
