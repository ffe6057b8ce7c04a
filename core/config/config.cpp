/*
 * Builds the core settings from an environment lookup that can be injected, so tests can avoid the
 * process environment. Each string field falls back to a build-time or fixed default when unset or
 * empty. The tool timeout accepts only plain positive decimal digits.
 */
#include "core/config/config.h"

#include <cstdint>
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
std::string EnvOr(const EnvLookup& env, std::string_view variable, std::string_view fallback) {
  // An empty value returns the fallback, and so does an unset one.
  std::optional<std::string> value = env(variable);
  if (!value || value->empty()) return std::string(fallback);
  return *value;
}

std::chrono::seconds PositiveSecondsOr(const EnvLookup& env, std::string_view variable,
                                       std::chrono::seconds fallback) {
  std::optional<std::string> value = env(variable);
  // Allowing at most nine digits caps n at 999,999,999, so it cannot overflow. "90" gives 90 s,
  // while "-5", "1.5", " 30" or "0" give the fallback.
  if (!value || value->empty() || value->size() > 9) return fallback;
  std::int64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + (c - '0');
  }
  return n > 0 ? std::chrono::seconds(n) : fallback;
}

}  // namespace

std::string_view DefaultSDEPath() { return VESKAR_DEFAULT_SDE_PATH; }

EnvLookup ProcessEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a NUL-terminated name, so the view is copied into a string first.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

CoreConfig Load() { return Load(ProcessEnv()); }

CoreConfig Load(const EnvLookup& env) {
  CoreConfig c;
  c.SDEPath = EnvOr(env, "VESKAR_CORE_SDE_PATH", DefaultSDEPath());
  c.QdrantURL = EnvOr(env, "VESKAR_CORE_QDRANT_URL", kDefaultQdrantURL);
  c.OllamaURL = EnvOr(env, "VESKAR_CORE_OLLAMA_URL", kDefaultOllamaURL);
  c.EmbedModel = EnvOr(env, "VESKAR_CORE_EMBED_MODEL", kDefaultEmbedModel);
  // These four settings default to empty, so an unset key or embed URL stays empty.
  c.JaniceAPIKey = EnvOr(env, "JANICE_API_KEY", "");
  c.QdrantCollection = EnvOr(env, "QDRANT_COLLECTION", kDefaultQdrantCollection);
  c.EmbedBaseURL = EnvOr(env, "DEEPINFRA_EMBED_BASE_URL", "");
  c.EmbedModelName = EnvOr(env, "EMBEDDING_MODEL", "");
  c.EmbedAPIKey = EnvOr(env, "DEEPINFRA_API_KEY", "");
  // The fallback is the struct's own initializer of 60 seconds.
  c.ToolTimeout = PositiveSecondsOr(env, "VESKAR_TOOL_TIMEOUT_S", c.ToolTimeout);
  return c;
}

}  // namespace veskar::config
