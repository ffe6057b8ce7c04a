#ifndef VESKAR_CORE_CONFIG_CONFIG_H_
#define VESKAR_CORE_CONFIG_CONFIG_H_

// The core settings: where the static data lives, how to reach the vector store and
// the embedding services, the appraisal key, and how long one tool call may run. Read once from the
// environment at start-up and copied by value into whoever needs them; never changed afterwards.
//
// JaniceAPIKey and EmbedAPIKey are secrets (the latter is also the chat key): nothing
// may log or print this record whole.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::config {

struct CoreConfig {
  std::string SDEPath;           // VESKAR_CORE_SDE_PATH, used as given
  std::string QdrantURL;         // VESKAR_CORE_QDRANT_URL
  std::string OllamaURL;         // VESKAR_CORE_OLLAMA_URL
  std::string EmbedModel;        // VESKAR_CORE_EMBED_MODEL
  std::string JaniceAPIKey;      // JANICE_API_KEY (secret)
  std::string QdrantCollection;  // QDRANT_COLLECTION
  std::string EmbedBaseURL;      // DEEPINFRA_EMBED_BASE_URL; set means the OpenAI-style embedder
  std::string EmbedModelName;    // EMBEDDING_MODEL; empty lets the embedder pick its default
  std::string EmbedAPIKey;       // DEEPINFRA_API_KEY (secret)
  // VESKAR_TOOL_TIMEOUT_S: whole seconds, default 60; a value that is not a whole number
  // above 0 gives the default, since a tool call without a limit could hold a chat.
  std::chrono::seconds ToolTimeout{60};
};

// The static-data file of this build: data/sde/sde.sqlite under the source tree,
// fixed when the program is built.
std::string_view DefaultSDEPath();

// Reads one environment variable; nullopt when unset. Tests pass their own so that
// nothing calls setenv while other threads read the environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
EnvLookup ProcessEnv();

// Reads the ten variables. An unset or empty variable gives its default. Never fails
// and never logs.
CoreConfig Load();
CoreConfig Load(const EnvLookup& env);

}  // namespace veskar::config

#endif  // VESKAR_CORE_CONFIG_CONFIG_H_
