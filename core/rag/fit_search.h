#ifndef VESKAR_CORE_RAG_FIT_SEARCH_H_
#define VESKAR_CORE_RAG_FIT_SEARCH_H_

// The fit browser's search: query, result (written to the page as JSON) and the pure
// steps of ranking. The requests are QdrantRetriever::SearchFits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/rag/qdrant_wire.h"
#include "platform/json.h"

namespace veskar::rag {

struct FitSearchQuery {
  std::string activity{};       // soft: fit tag
  std::string tag{};            // soft: fit tag
  std::string ship_name{};      // hard: exact "ship_name"
  std::string filament_type{};  // soft: exact "filament_type"
  std::string cost_class{};     // soft: fit tag
  std::string source{};         // hard: one fit source; empty = the default list
  std::string clone{};          // hard: exactly "alpha" or "omega"; anything else = none
  std::string q{};              // free text for a semantic search; empty = none
  int limit = 0;                // 0 or below: 24; at most 50
};

// One ranked fit of the browser.
struct FitSearchHit {
  std::string ship_name{};
  std::string fit_name{};  // "fit_name", else "doc_kind"
  std::string source{};
  std::string source_url{};
  std::optional<std::vector<std::string>> tags{};  // null when "fit_tags" is not a list
  std::int64_t views = 0;
  double score = 0;  // quality
  bool tested = false;
  bool video = false;
  bool alpha = false;
  std::string eft{};
  double relevance = 0;  // similarity, or the composite score on the scroll path

  platform::OrderedJson ToJson() const;  // keys in the page's fixed order
};

struct FitSearchResult {
  std::int64_t total = 0;  // number of hits returned, not of matches in the corpus
  bool relaxed = false;
  std::optional<std::vector<std::string>> dropped{};  // null when not relaxed
  std::vector<FitSearchHit> hits{};

  // {"total", "relaxed", "dropped", "hits"} in that order.
  platform::OrderedJson ToJson() const;
};

struct FitSearchConditions {
  std::vector<QdrantCondition> hard{};
  std::vector<QdrantCondition> soft{};
  std::vector<std::string> soft_labels{};  // "activity=pvp", "tag=solo", ...
};

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_FIT_SEARCH_H_
