#ifndef VESKAR_CORE_PORTS_EMBEDDER_H_
#define VESKAR_CORE_PORTS_EMBEDDER_H_

// The embedding interface: text in, a vector of 32-bit floats out. Retrieval and the
// fit browser's free-text search depend only on this, so the Ollama and the
// OpenAI-compatible clients (and test fakes) are interchangeable.

#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace veskar::ports {

// Implementations are shared by every request task and must be safe to call from
// many threads at once. The context bounds the whole call, retries included.
class LLM {
 public:
  virtual ~LLM() = default;

  // The embedding of `text`. On failure no vector is returned; callers choose their
  // own fallback (retrieval fails, fit search falls back to scrolling).
  virtual platform::Result<std::vector<float>> Embed(const platform::Context& ctx,
                                                     std::string_view text) = 0;
};

}  // namespace veskar::ports

#endif  // VESKAR_CORE_PORTS_EMBEDDER_H_
