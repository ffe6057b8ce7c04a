#ifndef VESKAR_CORE_RAG_QDRANT_RETRIEVER_H_
#define VESKAR_CORE_RAG_QDRANT_RETRIEVER_H_

// QdrantRetriever is the one client of the vector-store collection that holds the
// knowledge passages and the community fits. It only reads: search (nearest
// neighbours), scroll (filtered pages) and count, over Qdrant's REST interface.
//
// Built once at start-up; LoadTitles runs once before the retriever is shared. After
// that every method is const and may be called from any number of threads at once.
// Nothing here logs or retries a store request: failures go back to the caller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports/embedder.h"
#include "core/rag/fit_search.h"
#include "core/rag/fits.h"
#include "core/rag/qdrant_wire.h"
#include "core/rag/retrieve.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/json.h"

namespace veskar::rag {

// The chunks of one document, fetched whole for a list question.
struct TitleChunks {
  std::vector<std::string> texts{};  // non-empty payload texts, in reply order
  std::string title{};               // "" when the question names no known document
};

class QdrantRetriever {
 public:
  // Trailing slashes of `url` are removed. Each request is limited to 15 seconds on
  // top of the caller's context.
  QdrantRetriever(std::string url, std::string collection, std::shared_ptr<ports::LLM> embed,
                  int top_k);

  const std::string& url() const { return url_; }
  const std::string& collection() const { return collection_; }
  int top_k() const { return top_k_; }
  // The known document titles, in first-seen order; empty until LoadTitles succeeds.
  const std::vector<std::string>& titles() const { return titles_; }

  // Pages through the whole collection and learns every distinct payload "source".
  // The list is replaced only when every page was read; a failed or cut-short load
  // leaves it as it was. Not thread-safe: call before sharing the retriever.
  platform::Status LoadTitles(const platform::Context& ctx);

  // Passages and at most three fits that bear on `question`, passages first. Fails
  // only when the question cannot be embedded ("embed failed: ...") or the
  // nearest-neighbour search fails; every other search that fails adds nothing.
  platform::Result<std::vector<RAGResult>> Retrieve(const platform::Context& ctx,
                                                    std::string_view question) const;

  // Up to `limit` chunks of the one known document the question names. No such
  // document: an empty result without error.
  platform::Result<TitleChunks> ScrollByTitle(const platform::Context& ctx,
                                              std::string_view question, int limit) const;

  // Fits of a ship and source with fit-tag filters and per-source quality floors; when
  // nothing passes and a ship was named, once more without the tag filters.
  platform::Result<FitScrollResult> ScrollFits(const platform::Context& ctx,
                                               const FitQuery& query) const;
  // A page of fits with the exact number of matches (counted first).
  platform::Result<ListFitScrollResult> ScrollListFits(const platform::Context& ctx,
                                                       const ListFitQuery& query) const;
  platform::Result<std::int64_t> CountFits(const platform::Context& ctx,
                                           const ListFitQuery& query) const;

  // The fit browser's search: hard filters always hold, soft filters are dropped
  // together when nothing matches; semantic when `q` can be embedded, else ranked by
  // quality and popularity. Only store failures are errors.
  platform::Result<FitSearchResult> SearchFits(const platform::Context& ctx,
                                               const FitSearchQuery& query) const;

 private:
  // The three requests, as the store's REST interface takes them.
  platform::Result<std::vector<QdrantHit>> Search(const platform::Context& ctx,
                                                  const std::vector<float>& vector, int limit,
                                                  const std::optional<QdrantFilter>& filter) const;
  platform::Result<std::vector<FitHit>> ScrollFitHits(
      const platform::Context& ctx, const std::vector<QdrantCondition>& conditions,
      int limit) const;
  // Scrolled points as hits with the fixed similarity 0.35 (scrolls carry none).
  platform::Result<std::vector<QdrantHit>> ScrollFitsRaw(const platform::Context& ctx,
                                                         const QdrantFilter& filter,
                                                         int limit) const;
  platform::Result<std::vector<std::string>> ScrollTextsBySource(const platform::Context& ctx,
                                                                 const std::string& source,
                                                                 int limit) const;
  platform::Result<std::int64_t> Count(const platform::Context& ctx,
                                       const std::vector<QdrantCondition>& conditions) const;

  // One scroll reply: its points (id and payload) and the next page's offset.
  struct ScrollPage {
    std::vector<QdrantHit> points;
    platform::Json next_page_offset;  // null at the end
  };
  platform::Result<ScrollPage> Scroll(const platform::Context& ctx,
                                      const platform::Json& body) const;
  // POSTs `body` to .../points/<operation>.
  platform::Result<platform::HttpResponse> Post(const platform::Context& ctx,
                                                std::string_view operation,
                                                const platform::Json& body) const;

  platform::Result<std::vector<FitSearchHit>> RunFitSearch(const platform::Context& ctx,
                                                           const std::string& free_text,
                                                           const QdrantFilter& filter,
                                                           int limit) const;

  std::string url_;
  std::string collection_;
  std::shared_ptr<ports::LLM> embed_;
  int top_k_;
  std::vector<std::string> titles_;
  platform::HttpClient http_;
};

// Same as the constructor; the wiring calls it with the core settings and top-K 5.
std::unique_ptr<QdrantRetriever> NewQdrantRetriever(std::string url, std::string collection,
                                                    std::shared_ptr<ports::LLM> embed, int top_k);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_QDRANT_RETRIEVER_H_
