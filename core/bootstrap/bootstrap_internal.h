#ifndef VESKAR_CORE_BOOTSTRAP_BOOTSTRAP_INTERNAL_H_
#define VESKAR_CORE_BOOTSTRAP_BOOTSTRAP_INTERNAL_H_

// What bootstrap.h keeps apart for its tests: the rest of the tree uses
// bootstrap.h alone.

#include "core/bootstrap/bootstrap.h"

namespace veskar::bootstrap {

// The OpenAI-compatible embedder when EmbedBaseURL is set (model EmbedModelName, or the
// default model when that is empty), else the Ollama one with EmbedModel.
std::shared_ptr<ports::LLM> NewEmbedder(const config::CoreConfig& cfg);

}  // namespace veskar::bootstrap

#endif  // VESKAR_CORE_BOOTSTRAP_BOOTSTRAP_INTERNAL_H_
