#ifndef VESKAR_TESTS_FAKES_FAKE_EMBEDDER_H_
#define VESKAR_TESTS_FAKES_FAKE_EMBEDDER_H_

// Deterministic embeddings for tests, and loopback fakes of the two embedding services.
//
// HashEmbed stands in for a real model: texts that share words get nearby vectors, so
// similarity in tests means something, and the same text always gives the same vector.
// The fake vector store's fixture loader uses it too, so a question embedded by either
// fake server lands next to the passages that share its words.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports/embedder.h"
#include "tests/support/fake_http_server.h"

namespace veskar::testing {

inline constexpr std::size_t kHashEmbedDim = 64;

// Lower-cased ASCII word tokens plus word bigrams, each hashed (FNV-1a) into one of
// `dim` buckets with a sign taken from the hash, then L2-normalised. A text without
// words gives the zero vector.
std::vector<float> HashEmbed(std::string_view text, std::size_t dim = kHashEmbedDim);

// The JSON text of a vector, as the services write it.
std::string VectorJson(const std::vector<float>& vector);

// An in-process embedder: HashEmbed, or a scripted failure. Thread-safe.
class FakeEmbedder : public ports::LLM {
 public:
  explicit FakeEmbedder(std::size_t dim = kHashEmbedDim) : dim_(dim) {}

  platform::Result<std::vector<float>> Embed(const platform::Context& ctx,
                                             std::string_view text) override;

  // While set, every call fails with this text.
  void FailWith(std::optional<std::string> message);
  void SetDim(std::size_t dim);
  std::size_t calls() const { return calls_.load(); }
  std::vector<std::string> texts() const;

 private:
  mutable std::mutex mu_;
  std::size_t dim_;
  std::optional<std::string> failure_;
  std::vector<std::string> texts_;
  std::atomic<std::size_t> calls_{0};
};

// A fake Ollama server: POST /api/embed with {"model", "input", "keep_alive"}. Answers
// {"model": .., "embeddings": [[HashEmbed(input)]]} unless told otherwise.
class FakeOllama {
 public:
  enum class Shape {
    kEmbeddings,  // {"model":..,"embeddings":[[..]]}
    kEmbedding,   // the old {"embedding":[..]}
  };

  FakeOllama();

  std::string BaseURL() const { return server_.BaseURL(); }
  FakeHttpServer& server() { return server_; }

  void SetShape(Shape shape);
  void SetDim(std::size_t dim);
  // When set, answers every request with this reply instead (status, body, delay, stall).
  void SetReply(std::optional<FakeReply> reply);

 private:
  void Serve(const FakeRequest& request, FakeResponseWriter& writer);

  std::mutex mu_;
  Shape shape_ = Shape::kEmbeddings;
  std::size_t dim_ = kHashEmbedDim;
  std::optional<FakeReply> reply_;
  FakeHttpServer server_;  // last: stops before the state its handler reads
};

// A fake OpenAI-compatible embeddings service: POST /embeddings with {"model", "input"}.
// Answers {"object":"list","data":[{"object":"embedding","index":0,"embedding":[..]}],
// "model":..,"usage":{..}} unless the input is over `max_input_bytes` (then 400 with
// the too-long body) or a reply is set.
class FakeOpenAIEmbed {
 public:
  static constexpr std::string_view kTooLongBody =
      R"({"error":{"message":"input exceeds maximum context length of 512 tokens","type":"invalid_request_error"}})";

  FakeOpenAIEmbed();

  std::string BaseURL() const { return server_.BaseURL(); }
  FakeHttpServer& server() { return server_; }

  // 0 = no limit.
  void SetMaxInputBytes(std::size_t max_bytes, int status = 400,
                        std::string body = std::string(kTooLongBody));
  void SetDim(std::size_t dim);
  void SetReply(std::optional<FakeReply> reply);
  // The "input" of every request so far, decoded.
  std::vector<std::string> Inputs() const;

 private:
  void Serve(const FakeRequest& request, FakeResponseWriter& writer);

  mutable std::mutex mu_;
  std::size_t max_input_bytes_ = 0;
  int too_long_status_ = 400;
  std::string too_long_body_;
  std::size_t dim_ = kHashEmbedDim;
  std::optional<FakeReply> reply_;
  FakeHttpServer server_;
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_EMBEDDER_H_
