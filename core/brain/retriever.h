#ifndef VESKAR_CORE_BRAIN_RETRIEVER_H_
#define VESKAR_CORE_BRAIN_RETRIEVER_H_

// The engine's view of the vector store, and its vector-store implementation.

#include <memory>
#include <string_view>
#include <vector>

#include "core/rag/qdrant_retriever.h"
#include "core/rag/retrieve.h"
#include "platform/context.h"
#include "platform/error.h"

namespace veskar::brain {

// What the engine reads from the vector store. Implementations are shared by every run
// and must be safe to call from many threads at once.
class Retriever {
 public:
  virtual ~Retriever() = default;
  // Passages and fits that bear on the question.
  virtual platform::Result<std::vector<rag::RAGResult>> Retrieve(
      const platform::Context& ctx, std::string_view question) const = 0;
  // Up to `limit` chunks of the one known document the question names; an empty title
  // when it names none.
  virtual platform::Result<rag::TitleChunks> ScrollByTitle(const platform::Context& ctx,
                                                           std::string_view question,
                                                           int limit) const = 0;
};

// The vector-store client of the core dependencies behind the Retriever interface.
std::shared_ptr<const Retriever> QdrantKnowledge(
    std::shared_ptr<const rag::QdrantRetriever> retriever);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_RETRIEVER_H_
