#ifndef VESKAR_CORE_BOOTSTRAP_BOOTSTRAP_H_
#define VESKAR_CORE_BOOTSTRAP_BOOTSTRAP_H_

// The core dependencies, built once at start-up: the static data, the embedding client,
// the vector-store retriever with its document titles, and the tools' throttled HTTP
// client. Only a static-data file that cannot be opened fails the build; the vector
// store and the embedding service need not be reachable (their failures show later, per
// request). The records are never changed afterwards and are shared read-only by every
// request; their members guard their own state.

#include <chrono>
#include <functional>
#include <memory>

#include "core/config/config.h"
#include "core/ports/embedder.h"
#include "core/tools/client.h"
#include "core/tools/deps.h"
#include "platform/context.h"
#include "platform/error.h"

namespace veskar::rag {
class QdrantRetriever;
}

namespace veskar::bootstrap {

struct Deps {
  tools::Deps Tools;
  std::shared_ptr<rag::QdrantRetriever> Retriever;  // the same one as Tools.Retriever
  std::function<platform::Status()> close;          // closes the static data

  // Runs close; safe to call more than once.
  platform::Status Close() const;
};

// What production leaves at its defaults: the real service addresses and the 8-second
// bound on the title load. Tests point the addresses at fakes and shorten the bound.
struct BuildOptions {
  tools::ClientOptions client;
  std::chrono::milliseconds title_load_limit = std::chrono::seconds(8);
};

// Opens the static data (failing with "open sde \"PATH\": CAUSE", the cause kept), picks
// the embedder, builds the retriever and loads its titles within the limit (a failure or
// time-out leaves the list empty and is not reported), and builds the tools' client.
// Either a complete Deps or an error.
platform::Result<Deps> BuildDeps(const platform::Context& ctx, const config::CoreConfig& cfg,
                                 BuildOptions options = {});

}  // namespace veskar::bootstrap

#endif  // VESKAR_CORE_BOOTSTRAP_BOOTSTRAP_H_
