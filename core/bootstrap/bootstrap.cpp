/*
 * Builds the dependency record the rest of the program shares. It opens the static data first and
 * returns a wrapped error if that fails, before any other service is touched. It then builds the
 * retriever with the embedder chosen from the config, loads its titles under a time limit whose
 * result is ignored, and turns the client options into a shared client. One retriever pointer is
 * stored in both Tools.Retriever and Retriever. The close function captures the static-data
 * pointer, which keeps that data alive as long as the function exists.
 */
#include "core/bootstrap/bootstrap.h"

#include <string>
#include <utility>

#include "core/bootstrap/bootstrap_internal.h"
#include "core/rag/embed_clients.h"
#include "core/rag/qdrant_retriever.h"
#include "core/sde/sde.h"
#include "platform/text.h"

namespace veskar::bootstrap {

using platform::Error;
using platform::Result;

namespace {
constexpr int kRetrieverTopK = 5;
}  // namespace

platform::Status Deps::Close() const {
  // A Deps with no close function reports success instead of calling an empty std::function, which
  // would throw.
  if (!close) return {};
  return close();
}

std::shared_ptr<ports::LLM> NewEmbedder(const config::CoreConfig& cfg) {
  if (!cfg.EmbedBaseURL.empty()) {
    std::string model = cfg.EmbedModelName.empty() ? std::string(rag::kDefaultOpenAIEmbedModel)
                                                   : cfg.EmbedModelName;
    return rag::NewOpenAIEmbedClient(cfg.EmbedBaseURL, std::move(model), cfg.EmbedAPIKey);
  }
  return rag::NewOllamaEmbedClient(cfg.OllamaURL, cfg.EmbedModel);
}

Result<Deps> BuildDeps(const platform::Context& ctx, const config::CoreConfig& cfg,
                       BuildOptions options) {
  auto opened = sde::SDE::Open(cfg.SDEPath);
  if (!opened)
    return Error::Wrap("open sde " + platform::QuoteWithEscapes(cfg.SDEPath), opened.error());
  auto sde = std::make_shared<sde::SDE>(std::move(*opened));

  std::shared_ptr<rag::QdrantRetriever> retriever = rag::NewQdrantRetriever(
      cfg.QdrantURL, cfg.QdrantCollection, NewEmbedder(cfg), kRetrieverTopK);
  {
    // The retriever keeps its titles only when the whole load succeeds, so a store that
    // is down or slow costs at most the limit and leaves the list empty.
    auto [load_ctx, cancel] = platform::WithTimeout(ctx, options.title_load_limit);
    (void)retriever->LoadTitles(load_ctx);
    cancel();
  }

  auto client = std::make_shared<tools::Client>(std::move(options.client));

  Deps deps;
  deps.Tools.SDE = sde;
  deps.Tools.Client = std::move(client);
  deps.Tools.Retriever = retriever;
  deps.Tools.JaniceAPIKey = cfg.JaniceAPIKey;
  deps.Tools.ToolTimeout = cfg.ToolTimeout;
  deps.Retriever = std::move(retriever);
  deps.close = [sde] { return sde->Close(); };
  return deps;
}

}  // namespace veskar::bootstrap
