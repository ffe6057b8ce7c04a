#ifndef VESKAR_CORE_RAG_FIT_SOURCES_H_
#define VESKAR_CORE_RAG_FIT_SOURCES_H_

// The community-fit sources: the payload "source" names of fits and the tables over
// them. Defined once here; the tools read them too.

#include <array>
#include <string_view>

namespace veskar::rag {

// Searched when a fit query names no source. "zkillboard_meta" fits are killmail
// copies, not recommendations, so only the listing includes them.
inline constexpr std::array<std::string_view, 4> kDefaultFitSources = {"workbench", "abysstracker",
                                                                       "pellorin", "vintrasol"};
inline constexpr std::array<std::string_view, 5> kDefaultListFitSources = {
    "workbench", "abysstracker", "zkillboard_meta", "pellorin", "vintrasol"};

// Sources whose hits count as fits in retrieval and must pass its quality gate.
inline constexpr std::array<std::string_view, 2> qualityGatedSources = {"abysstracker",
                                                                        "workbench"};
bool IsQualityGatedSource(std::string_view source);

// Fit tags that mark an abyssal fit (exact, case-sensitive).
inline constexpr std::array<std::string_view, 3> AbyssFitTags = {"abyss", "abyssal", "filament"};

// The host names of the community-fit pages that fits link to (workbench, abysstracker,
// pellorin, vintrasol, in that order). An answer naming one quotes a community fit.
inline constexpr std::array<std::string_view, 4> kCommunityFitHosts = {
    "eveworkbench.com", "abysstracker.com", "pellorin.com", "vintrasol.com"};

// A fit without a page of its own links to the killmail it was taken from:
// kKillboardKillPage + the kill id + "/".
inline constexpr std::string_view kKillboardKillPage = "https://zkillboard.com/kill/";

// Whether the text names a community-fit host (a plain substring test).
bool NamesCommunityFitHost(std::string_view text);
// Whether the text holds a killboard kill page: the kill-page address, with or without
// its scheme, then digits and "/". Related-kills and battle-report pages are not kill pages.
bool NamesKillboardKillPage(std::string_view text);

// How strongly an abyss fit of `source` is preferred: the creators' own pages first,
// then the tracker, every other source 0.
int FitSourcePriority(std::string_view source);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_FIT_SOURCES_H_
