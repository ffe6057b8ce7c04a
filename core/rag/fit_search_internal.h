#ifndef VESKAR_CORE_RAG_FIT_SEARCH_INTERNAL_H_
#define VESKAR_CORE_RAG_FIT_SEARCH_INTERNAL_H_

// What fit_search.h keeps apart for its tests: the rest of the tree uses
// fit_search.h alone.

#include "core/rag/fit_search.h"

namespace veskar::rag {

FitSearchConditions BuildFitSearchConditions(const FitSearchQuery& query);

// Without relevance.
FitSearchHit PayloadToFitSearchHit(const platform::Json& payload);

// Quality times popularity: (score, or 0.1 when not above 0) x (1 + ln(1 + views)),
// x 1.15 when tested, x 1.05 with a video. Negative views count as 0: their logarithm
// is -inf or NaN, and a NaN would break the ranking's strict weak order.
double CompositeScore(const FitSearchHit& hit);

// Stable sort by relevance, highest first, ties by composite score; keeps `limit`.
std::vector<FitSearchHit> RankAndTrim(std::vector<FitSearchHit> hits, int limit);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_FIT_SEARCH_INTERNAL_H_
