#ifndef VESKAR_CORE_RAG_FITS_H_
#define VESKAR_CORE_RAG_FITS_H_

// Queries and results of the fit tools: exact payload filters, no embeddings. The
// requests are QdrantRetriever::ScrollFits, ScrollListFits and CountFits.

#include <cstdint>
#include <string>
#include <vector>

#include "core/rag/payload.h"
#include "core/rag/qdrant_wire.h"

namespace veskar::rag {

// The query of get_fits. Empty texts mean "no condition".
struct FitQuery {
  std::string ship_name{};    // exact hull name
  std::string activity{};     // fit tag
  std::string context{};      // fit tag
  std::string cost_class{};   // fit tag
  std::string combat_role{};  // fit tag
  bool alpha_clone = false;   // require the fit tag "alpha-clone"
  std::string source{};       // one fit source; empty = the default list
  int limit = 0;              // wanted fits; the scroll fetches 5 x limit (1 to 10)
};

// A tag filter of a FitQuery: `key` only names it ("activity", "context", "cost_class",
// "combat_role", "alpha_clone"); the condition is always "fit_tags" equals `value`.
struct FitTagFilter {
  std::string key{};
  std::string value{};

  bool operator==(const FitTagFilter&) const = default;
};

struct FitScrollResult {
  std::vector<FitHit> hits{};                   // up to 5 x limit, in the store's scroll order
  bool relaxed = false;                         // the tag filters were dropped to find these
  std::vector<FitTagFilter> dropped_filters{};  // empty unless relaxed
};

// The query of list_fits. Empty texts mean "no condition".
struct ListFitQuery {
  std::string source{};
  std::string ship_name{};
  std::string tag{};
  std::string filament_type{};
  int limit = 0;  // 0 or below: 50; at most 200
};

struct ListFitScrollResult {
  std::int64_t total = 0;        // exact number of matching points (may exceed points)
  std::vector<FitHit> points{};  // the fetched page, in reply order
};

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_FITS_H_
