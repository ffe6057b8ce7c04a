#ifndef VESKAR_CORE_RAG_EMBED_CLIENTS_H_
#define VESKAR_CORE_RAG_EMBED_CLIENTS_H_

// The two embedding clients behind ports::LLM. The wiring builds exactly one: the
// OpenAI-compatible client when an embedding base URL is configured, else Ollama.
// Both are safe to share between threads. Each remembers only the length of the first
// vector it received: a reply without a vector, or of another length, is an error, so
// that callers take their fallback instead of failing later at the vector store.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports/embedder.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"

namespace veskar::rag {

inline constexpr std::string_view kOllamaKeepAlive = "5m";
inline constexpr std::string_view kDefaultOpenAIEmbedModel = "BAAI/bge-large-en-v1.5";
// Replies are read whole; a peer that sends more than this is treated as failing
// rather than being allowed to exhaust memory.
inline constexpr std::size_t kMaxEmbedReplyBytes = 32u << 20;

// Asks a local Ollama server: POST host + "/api/embed".
class OllamaEmbedClient : public ports::LLM {
 public:
  // `host` is used as given (no slash trimmed). The HTTP client allows 30 s per call.
  OllamaEmbedClient(std::string host, std::string model);

  platform::Result<std::vector<float>> Embed(const platform::Context& ctx,
                                             std::string_view text) override;

  const std::string& host() const { return host_; }
  const std::string& model() const { return model_; }
  const std::string& keep_alive() const { return keep_alive_; }

 private:
  std::string host_;
  std::string model_;
  std::string keep_alive_;
  platform::HttpClient http_;
  std::atomic<std::size_t> dimension_{0};  // length of the first vector received
};

// Asks an OpenAI-compatible embeddings service: POST baseURL + "/embeddings". Cuts the
// text to 1500 bytes and shrinks it further while the service says it is too long.
class OpenAIEmbedClient : public ports::LLM {
 public:
  // An empty `model` means kDefaultOpenAIEmbedModel; an empty `api_key` sends no
  // Authorization header. The HTTP client allows 60 s per attempt.
  OpenAIEmbedClient(std::string base_url, std::string model, std::string api_key);

  platform::Result<std::vector<float>> Embed(const platform::Context& ctx,
                                             std::string_view text) override;

  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }
  bool has_api_key() const { return !api_key_.empty(); }

 private:
  // One request. A reply other than 200 is not an error here: the caller decides
  // whether to shrink and retry from its status and body.
  struct Attempt {
    int status = 0;
    std::string body;
    std::vector<float> vector;  // set on status 200
  };
  platform::Result<Attempt> EmbedOnce(const platform::Context& ctx, std::string_view text);

  std::string base_url_;
  std::string model_;
  std::string api_key_;
  platform::HttpClient http_;
  std::atomic<std::size_t> dimension_{0};  // length of the first vector received
};

std::unique_ptr<OllamaEmbedClient> NewOllamaEmbedClient(std::string host, std::string model);
std::unique_ptr<OpenAIEmbedClient> NewOpenAIEmbedClient(std::string base_url, std::string model,
                                                        std::string api_key);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_EMBED_CLIENTS_H_
