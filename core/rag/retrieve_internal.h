#ifndef VESKAR_CORE_RAG_RETRIEVE_INTERNAL_H_
#define VESKAR_CORE_RAG_RETRIEVE_INTERNAL_H_

// What retrieve.h keeps apart for its tests: the rest of the tree uses
// retrieve.h alone.

#include "core/rag/retrieve.h"

namespace veskar::rag {

// Hits of a quality-gated source pass when their payload score, as a 32-bit float, is
// at least 0.1 (a missing score counts as 0); hits of other sources always pass.
bool PassesQuality(const QdrantHit& hit);

// Stable sort by 0.6 x similarity + 0.4 x payload score (0.5 when the payload has no
// numeric score), highest first, all in 32-bit floats.
void FinalRank(std::vector<QdrantHit>& hits);

// The best-ranked fit, then the two of highest payload score among the rest.
std::vector<QdrantHit> SelectDefaultFits(const std::vector<QdrantHit>& ranked_fits);

std::vector<RAGResult> ToResults(const std::vector<QdrantHit>& hits);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_RETRIEVE_INTERNAL_H_
