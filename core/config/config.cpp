#include "core/config/config.h"

#include <cstdlib>

#ifndef VESKAR_DEFAULT_SDE_PATH
#error "VESKAR_DEFAULT_SDE_PATH must be set by the build"
#endif

namespace veskar::config {
namespace {

// Loopback by address, not "localhost": a server bound to 127.0.0.1 only is missed
// when the name resolves to ::1 first.
constexpr std::string_view kDefaultQdrantURL = "http://127.0.0.1:6333";
constexpr std::string_view kDefaultOllamaURL = "http://127.0.0.1:11434";
constexpr std::string_view kDefaultEmbedModel = "nomic-embed-text";
constexpr std::string_view kDefaultQdrantCollection = "veskar_knowledge";

// An empty value counts as unset, so a blank line in an env file keeps the default.
std::string EnvOr(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::string(fallback);
  return value;
}

}  // namespace

std::string_view DefaultSDEPath() { return VESKAR_DEFAULT_SDE_PATH; }

CoreConfig Load() {
  CoreConfig c;
  c.SDEPath = EnvOr("VESKAR_CORE_SDE_PATH", DefaultSDEPath());
  c.QdrantURL = EnvOr("VESKAR_CORE_QDRANT_URL", kDefaultQdrantURL);
  c.OllamaURL = EnvOr("VESKAR_CORE_OLLAMA_URL", kDefaultOllamaURL);
  c.EmbedModel = EnvOr("VESKAR_CORE_EMBED_MODEL", kDefaultEmbedModel);
  c.JaniceAPIKey = EnvOr("JANICE_API_KEY", "");
  c.QdrantCollection = EnvOr("QDRANT_COLLECTION", kDefaultQdrantCollection);
  c.EmbedBaseURL = EnvOr("DEEPINFRA_EMBED_BASE_URL", "");
  c.EmbedModelName = EnvOr("EMBEDDING_MODEL", "");
  c.EmbedAPIKey = EnvOr("DEEPINFRA_API_KEY", "");
  return c;
}

}  // namespace veskar::config
