// The embedding services' and the vector store's replies, read from a loopback origin by the
// real clients: an embedding, then the store's search, scroll and count replies as retrieval,
// the fit tools, the fit browser and the title load read them. The first byte picks the
// call; the rest is the origin's replies in order (see origin.h). The store may answer
// anything: every call must end with a result or an error, and what it gives must hold
// together.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rag/embed_clients.h"
#include "core/rag/fit_search.h"
#include "core/rag/fits.h"
#include "core/rag/qdrant_retriever.h"
#include "fuzz/check.h"
#include "fuzz/origin.h"
#include "platform/context.h"
#include "platform/json.h"

namespace {

namespace rag = veskar::rag;
namespace platform = veskar::platform;

// The embedder of the retriever: the origin's first reply, read as Ollama's.
std::shared_ptr<rag::OllamaEmbedClient> Embedder() {
  static const auto embedder = std::shared_ptr<rag::OllamaEmbedClient>(
      rag::NewOllamaEmbedClient(veskar::fuzz::TheOrigin().BaseURL(), "nomic-embed-text"));
  return embedder;
}

void CheckVector(const platform::Result<std::vector<float>>& v) {
  if (!v) return;
  FUZZ_CHECK(!v->empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  if (size == 0) return 0;
  veskar::fuzz::ScriptedOrigin& origin = veskar::fuzz::TheOrigin();
  origin.Load(veskar::fuzz::AsText(data + 1, size - 1));
  const platform::Context ctx = platform::Context::Background();
  rag::QdrantRetriever store(origin.BaseURL(), "veskar_knowledge", Embedder(), 5);

  switch (data[0] % 9) {
    case 0:
      CheckVector(Embedder()->Embed(ctx, "rifter fit"));
      break;
    case 1: {
      static const auto openai = rag::NewOpenAIEmbedClient(origin.BaseURL(), "model", "key");
      CheckVector(openai->Embed(ctx, "rifter fit"));
      break;
    }
    case 2: {
      auto passages = store.Retrieve(ctx, "what is a good rifter fit for abyssal pvp");
      if (passages) {
        for (const auto& p : *passages) (void)platform::DumpSafe(platform::Json(p.text));
      }
      break;
    }
    case 3: {
      (void)store.CountFits(ctx, rag::ListFitQuery{.ship_name = "Rifter"});
      break;
    }
    case 4: {
      const bool loaded = store.LoadTitles(ctx).ok();
      if (!loaded) FUZZ_CHECK(store.titles().empty());
      for (const auto& title : store.titles()) (void)title.size();
      auto chunks = store.ScrollByTitle(ctx, "list every item of the guide", 10);
      if (chunks && chunks->title.empty()) FUZZ_CHECK(chunks->texts.empty());
      break;
    }
    case 5: {
      auto found = store.SearchFits(
          ctx, rag::FitSearchQuery{.ship_name = "Rifter", .q = "armor", .limit = 24});
      if (found) {
        FUZZ_CHECK(found->hits.size() <= 24);
        FUZZ_CHECK(found->total == static_cast<std::int64_t>(found->hits.size()));
        FUZZ_CHECK(platform::ParseJson(platform::DumpSafe(found->ToJson())).ok());
      }
      break;
    }
    case 6: {
      auto found = store.SearchFits(ctx, rag::FitSearchQuery{.tag = "pvp", .limit = 5});
      if (found) FUZZ_CHECK(found->hits.size() <= 5);
      break;
    }
    case 7: {
      auto fits = store.ScrollFits(
          ctx, rag::FitQuery{.ship_name = "Rifter", .activity = "pvp", .limit = 3});
      if (fits && !fits->relaxed) FUZZ_CHECK(fits->dropped_filters.empty());
      break;
    }
    default: {
      (void)store.ScrollListFits(ctx, rag::ListFitQuery{.ship_name = "Rifter", .limit = 5});
      break;
    }
  }
  return 0;
}
