// Lists the foundation skills that an answer about the "Magic 14" left out.

#include <string>
#include <vector>

#include "core/brain/guards/guards.h"
#include "core/brain/guards/tables.h"
#include "platform/log.h"
#include "platform/text.h"

namespace veskar::guards {

std::string MaybeEnforceMagic14Completeness(const GuardInput& input) {
  const std::string& answer = input.Response;
  if (answer.find("Magic 14") == std::string::npos) return answer;
  std::vector<std::string> missing;
  for (std::string_view skill : kMagic14Skills) {
    if (answer.find(skill) == std::string::npos) missing.push_back("`" + std::string(skill) + "`");
  }
  if (missing.empty()) return answer;
  const std::string list = platform::Join(missing, ", ");
  platform::DefaultLogger().Info("post_stream_magic_14_missing",
                                 {{"n", missing.size()}, {"skills", list}});
  return answer +
         "\n\n---\n\xE2\x9A\xA0\xEF\xB8\x8F **Magic 14 \xE2\x80\x94 canonical list completeness "
         "check:** the answer above omitted " +
         list +
         ". Add to the training plan \xE2\x80\x94 these are part of the canonical 14 foundation "
         "skills every character benefits from regardless of ship choice.";
}

}  // namespace veskar::guards
