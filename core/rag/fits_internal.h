#ifndef VESKAR_CORE_RAG_FITS_INTERNAL_H_
#define VESKAR_CORE_RAG_FITS_INTERNAL_H_

// What fits.h keeps apart for its tests: the rest of the tree uses
// fits.h alone.

#include "core/rag/fits.h"

namespace veskar::rag {

// Source condition (the listing's default list when empty), then ship, tag, filament.
std::vector<QdrantCondition> BuildListFitFilter(const ListFitQuery& query);

// The per-source quality floor of the fit tools: workbench 0.1, abysstracker 0.2, none
// (0 and below pass) for other sources.
bool PassesQualityFloor(const FitHit& hit);

// Keeps the hits that pass their floor, in order.
std::vector<FitHit> FilterQuality(std::vector<FitHit> hits);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_FITS_INTERNAL_H_
