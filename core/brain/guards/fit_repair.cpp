#include "core/brain/guards/fit_repair.h"

#include <algorithm>

#include "core/brain/guards/tables.h"
#include "platform/text.h"

namespace veskar::guards {

RepairedFit DeterministicFitRepair(const platform::Context&, const tools::Deps*, std::string_view,
                                   bool) {
  return {};
}

int CountDDA(const std::vector<std::string>& entries) {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const std::string& e) {
    return e.find("Drone Damage Amplifier") != std::string::npos;
  }));
}

bool IsDroneBonusedHull(std::string_view ship) {
  return std::find(kDroneBonusedHulls.begin(), kDroneBonusedHulls.end(), ship) !=
         kDroneBonusedHulls.end();
}

std::string WithoutDroneSuffix(std::string_view name) {
  for (std::string_view suffix : kDroneSuffixes) {
    if (platform::HasSuffix(name, suffix)) {
      name.remove_suffix(suffix.size());
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      return std::string(name);
    }
  }
  return std::string(name);
}

}  // namespace veskar::guards
