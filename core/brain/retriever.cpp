/*
 * Puts the vector-store client behind the Retriever interface; the adapter forwards both calls
 * unchanged and shares ownership of the client.
 */
#include "core/brain/retriever.h"

#include <utility>

namespace veskar::brain {

using platform::Context;
using platform::Result;

namespace {

class QdrantRetrieverAdapter : public Retriever {
 public:
  explicit QdrantRetrieverAdapter(std::shared_ptr<const rag::QdrantRetriever> retriever)
      : retriever_(std::move(retriever)) {}

  Result<std::vector<rag::RAGResult>> Retrieve(const Context& ctx,
                                               std::string_view question) const override {
    return retriever_->Retrieve(ctx, question);
  }
  Result<rag::TitleChunks> ScrollByTitle(const Context& ctx, std::string_view question,
                                         int limit) const override {
    return retriever_->ScrollByTitle(ctx, question, limit);
  }

 private:
  // Shared ownership keeps the client alive as long as any adapter holds it, and the const
  // qualifier leaves only its const methods reachable.
  std::shared_ptr<const rag::QdrantRetriever> retriever_;
};

}  // namespace

std::shared_ptr<const Retriever> QdrantKnowledge(
    std::shared_ptr<const rag::QdrantRetriever> retriever) {
  // A null client gives a null Retriever rather than an adapter around nothing, so callers must
  // test the returned pointer.
  if (!retriever) return nullptr;
  return std::make_shared<QdrantRetrieverAdapter>(std::move(retriever));
}

}  // namespace veskar::brain
