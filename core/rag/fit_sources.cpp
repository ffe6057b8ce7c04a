/*
 * Answers lookups over the fit-source tables and address constants declared in fit_sources.h.
 */
#include "core/rag/fit_sources.h"

#include <algorithm>

namespace veskar::rag {

// An exact, case-sensitive comparison.
bool IsQualityGatedSource(std::string_view source) {
  return std::find(qualityGatedSources.begin(), qualityGatedSources.end(), source) !=
         qualityGatedSources.end();
}

bool NamesCommunityFitHost(std::string_view text) {
  return std::any_of(kCommunityFitHosts.begin(), kCommunityFitHosts.end(),
                     [&](std::string_view host) { return text.find(host) != text.npos; });
}

bool NamesKillboardKillPage(std::string_view text) {
  // The address without its scheme, so "http://" and bare links count too.
  const std::string_view page = kKillboardKillPage.substr(kKillboardKillPage.find("//") + 2);
  // Searching again from one past each start checks every occurrence. The address, then "123/",
  // passes; ending at "123", or with no digits before the slash, fails.
  for (std::size_t at = text.find(page); at != text.npos; at = text.find(page, at + 1)) {
    std::size_t i = at + page.size();
    const std::size_t digits_from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i > digits_from && i < text.size() && text[i] == '/') return true;
  }
  return false;
}

int FitSourcePriority(std::string_view source) {
  // The two creator sources rank 3, the tracker 2, and everything else 0.
  if (source == "pellorin" || source == "vintrasol") return 3;
  if (source == "abysstracker") return 2;
  return 0;
}

}  // namespace veskar::rag
