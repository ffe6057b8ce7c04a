#ifndef VESKAR_CORE_RAG_RETRIEVE_H_
#define VESKAR_CORE_RAG_RETRIEVE_H_

// Knowledge retrieval results and the pure steps of ranking them. The requests that
// gather the hits are QdrantRetriever::Retrieve.

#include <string>
#include <vector>

#include "core/rag/qdrant_wire.h"

namespace veskar::rag {

// One retrieved passage or fit.
struct RAGResult {
  std::string source{};  // payload "source": document title or fit source name
  std::string url{};     // payload "source_url", else "url"
  std::string text{};    // payload "text"
  float score = 0.0f;    // similarity of the search that found it (0.35 for a scrolled fit)

  bool operator==(const RAGResult&) const = default;
};

// The model's context text: "### source (url)\ntext" blocks joined by blank lines;
// "unknown" and "no-url" stand in for an empty source and link. Empty input gives "".
std::string FormatContext(const std::vector<RAGResult>& results);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_RETRIEVE_H_
