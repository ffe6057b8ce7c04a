#ifndef VESKAR_CORE_TOOLS_DEPS_H_
#define VESKAR_CORE_TOOLS_DEPS_H_

// What every tool call receives: the static data, the one throttled HTTP client, the
// vector-store retriever, the appraisal key and the limit on one call. Built once at
// start-up and read-only afterwards; each member guards its own shared state, so one
// Deps is shared by every request task at once.

#include <chrono>
#include <memory>
#include <string>

namespace veskar::sde {
class SDE;
}
namespace veskar::rag {
class QdrantRetriever;
}

namespace veskar::tools {

class Client;

inline constexpr std::chrono::seconds kDefaultToolTimeout{60};

struct Deps {
  std::shared_ptr<sde::SDE> SDE;                    // always set in a built Deps
  std::shared_ptr<tools::Client> Client;            // the process-wide throttled client
  std::shared_ptr<rag::QdrantRetriever> Retriever;  // always set by the start-up wiring
  std::string JaniceAPIKey;                         // secret; may be empty
  // How long one tool call may run as a whole, across all its requests (each of which
  // keeps the client's own limit); zero or less: no limit.
  std::chrono::milliseconds ToolTimeout = kDefaultToolTimeout;
};

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_DEPS_H_
