#include "core/rag/fit_sources.h"

#include <algorithm>

namespace veskar::rag {

bool IsQualityGatedSource(std::string_view source) {
  return std::find(qualityGatedSources.begin(), qualityGatedSources.end(), source) !=
         qualityGatedSources.end();
}

int FitSourcePriority(std::string_view source) {
  if (source == "pellorin" || source == "vintrasol") return 3;
  if (source == "abysstracker") return 2;
  return 0;
}

}  // namespace veskar::rag
