/*
 * Turns text into a repeatable hashed bag-of-words vector and hands it out three ways: directly
 * through FakeEmbedder, and as JSON from fake HTTP endpoints shaped like Ollama's /api/embed and
 * an OpenAI-style /embeddings. Each fake keeps its settings behind its own mutex. The HTTP fakes
 * register Serve with their server when constructed, so a setting a test changes applies to the
 * next request a server thread answers. A scripted reply, when set, replaces all request handling
 * in both HTTP fakes.
 */
#include "tests/fakes/fake_embedder.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/json.h"

namespace veskar::testing {

using platform::Json;

namespace {

std::uint32_t Fnv1a(std::string_view s) {
  // Offset basis and prime of 32-bit FNV-1a; XOR before the multiply is what makes it the 1a
  // variant.
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Only ASCII letters and digits build a word; every other byte ends the current word,
    // including each byte of a multi-byte UTF-8 character, so "naïve" splits into "na" and "ve".
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      current += c;
    } else if (u >= 'A' && u <= 'Z') {
      // Upper case folds to lower so "Hello" and "hello" hash alike.
      current += static_cast<char>(u - 'A' + 'a');
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  // The last word has no separator after it to push it, so it is flushed here.
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

void AddFeature(std::vector<float>& v, std::string_view feature) {
  std::uint32_t h = Fnv1a(feature);
  // The top bit of the hash picks the sign, so unrelated features sharing a bucket tend to cancel
  // rather than pile up.
  float sign = (h >> 31) != 0 ? -1.0f : 1.0f;
  v[h % v.size()] += sign;
}

}  // namespace

std::vector<float> HashEmbed(std::string_view text, std::size_t dim) {
  // With dim 0 a one-slot vector is built so h % v.size() never divides by zero; the resize below
  // then returns an empty vector.
  std::vector<float> v(dim == 0 ? 1 : dim, 0.0f);
  std::vector<std::string> words = Words(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    AddFeature(v, words[i]);
    // Bigrams weigh less than words: they sharpen phrase matches without dominating.
    if (i + 1 < words.size()) {
      std::string bigram = words[i] + " " + words[i + 1];
      std::uint32_t h = Fnv1a(bigram);
      // Same bucket and sign rule as AddFeature, at half weight.
      v[h % v.size()] += ((h >> 31) != 0 ? -0.5f : 0.5f);
    }
  }
  // Sum of squares in double. For example, two words in different buckets plus their bigram in a
  // third give entries of ±1, ±1 and ±0.5, a sum of 2.25, so every entry is scaled by 1/1.5.
  double norm = 0;
  for (float x : v) norm += static_cast<double>(x) * x;
  // Text without words leaves all zeros; skipping the scale avoids dividing by zero, so the result
  // is the zero vector.
  if (norm > 0) {
    float inv = static_cast<float>(1.0 / std::sqrt(norm));
    for (float& x : v) x *= inv;
  }
  v.resize(dim);
  return v;
}

std::string VectorJson(const std::vector<float>& vector) {
  std::string out = "[";
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (i > 0) out += ",";
    char buf[32];
    // to_chars with no format writes the shortest text that reads back to the same float, so a
    // client parsing it gets HashEmbed's values exactly; 32 bytes holds any such float.
    auto res = std::to_chars(buf, buf + sizeof buf, vector[i]);
    out.append(buf, res.ptr);
  }
  out += "]";
  return out;
}

// ---- FakeEmbedder ----

platform::Result<std::vector<float>> FakeEmbedder::Embed(const platform::Context& ctx,
                                                         std::string_view text) {
  // Counted before locking and before any check, so cancelled and failing calls are counted and
  // their text is logged as well.
  ++calls_;
  std::lock_guard lock(mu_);
  texts_.emplace_back(text);
  // A cancelled context takes precedence over a scripted failure.
  if (auto err = ctx.Err()) return *err;
  if (failure_) return platform::Error(*failure_);
  return HashEmbed(text, dim_);
}

void FakeEmbedder::FailWith(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  // Passing nullopt ends the scripted failure.
  failure_ = std::move(message);
}

void FakeEmbedder::SetDim(std::size_t dim) {
  std::lock_guard lock(mu_);
  // Only later calls see the new size.
  dim_ = dim;
}

std::vector<std::string> FakeEmbedder::texts() const {
  std::lock_guard lock(mu_);
  // Returns a copy taken under the lock, so a test can read it while other threads keep embedding.
  return texts_;
}

// ---- FakeOllama ----

FakeOllama::FakeOllama() {
  server_.Handle("POST", "/api/embed",
                 [this](const FakeRequest& req, FakeResponseWriter& w) { Serve(req, w); });
}

void FakeOllama::SetShape(Shape shape) {
  std::lock_guard lock(mu_);
  shape_ = shape;
}

void FakeOllama::SetDim(std::size_t dim) {
  std::lock_guard lock(mu_);
  dim_ = dim;
}

void FakeOllama::SetReply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mu_);
  reply_ = std::move(reply);
}

void FakeOllama::Serve(const FakeRequest& request, FakeResponseWriter& writer) {
  std::lock_guard lock(mu_);
  // A scripted reply answers every request, well-formed or not, before the body is parsed.
  if (reply_) {
    writer.Reply(*reply_);
    return;
  }
  Json body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  // With exceptions off a bad body parses to a value that is not an object; an array input is
  // refused with 400 just like a missing or unparsable one.
  if (!body.is_object() || !body.contains("input") || !body["input"].is_string()) {
    writer.Json(400, R"({"error":"invalid input type"})");
    return;
  }
  // A missing model becomes empty; it is echoed through Json's dump so quotes and backslashes are
  // escaped.
  std::string model = body.value("model", "");
  std::string vector = VectorJson(HashEmbed(body["input"].get<std::string>(), dim_));
  // The old shape has no model and a flat vector; the new one nests the vector inside an array.
  if (shape_ == Shape::kEmbedding) {
    writer.Json(200, R"({"embedding":)" + vector + "}");
  } else {
    writer.Json(200, R"({"model":)" + Json(model).dump() + R"(,"embeddings":[)" + vector + "]}");
  }
}

// ---- FakeOpenAIEmbed ----

FakeOpenAIEmbed::FakeOpenAIEmbed() : too_long_body_(kTooLongBody) {
  server_.Handle("POST", "/embeddings",
                 [this](const FakeRequest& req, FakeResponseWriter& w) { Serve(req, w); });
}

void FakeOpenAIEmbed::SetMaxInputBytes(std::size_t max_bytes, int status, std::string body) {
  std::lock_guard lock(mu_);
  max_input_bytes_ = max_bytes;
  too_long_status_ = status;
  too_long_body_ = std::move(body);
}

void FakeOpenAIEmbed::SetDim(std::size_t dim) {
  std::lock_guard lock(mu_);
  dim_ = dim;
}

void FakeOpenAIEmbed::SetReply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mu_);
  reply_ = std::move(reply);
}

// Reads the server's own request log, so requests answered by a scripted reply are included; a
// body without a string input yields an empty string, keeping positions aligned with the log.
std::vector<std::string> FakeOpenAIEmbed::Inputs() const {
  std::vector<std::string> inputs;
  for (const auto& request : server_.Requests()) {
    Json body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_object() && body.contains("input") && body["input"].is_string()) {
      inputs.push_back(body["input"].get<std::string>());
    } else {
      inputs.emplace_back();
    }
  }
  return inputs;
}

void FakeOpenAIEmbed::Serve(const FakeRequest& request, FakeResponseWriter& writer) {
  std::lock_guard lock(mu_);
  if (reply_) {
    writer.Reply(*reply_);
    return;
  }
  Json body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object() || !body.contains("input") || !body["input"].is_string()) {
    writer.Json(400, R"({"error":{"message":"invalid input","type":"invalid_request_error"}})");
    return;
  }
  const std::string input = body["input"].get<std::string>();
  // Measured in bytes, not tokens: with a limit of 10, an 11-byte input is refused and a 10-byte
  // one passes.
  if (max_input_bytes_ > 0 && input.size() > max_input_bytes_) {
    writer.Json(too_long_status_, too_long_body_);
    return;
  }
  std::string model = body.value("model", "");
  // Token counts are a rough bytes/4, so a 10-byte input reports 2.
  writer.Json(200, R"({"object":"list","data":[{"object":"embedding","index":0,"embedding":)" +
                       VectorJson(HashEmbed(input, dim_)) + R"(}],"model":)" + Json(model).dump() +
                       R"(,"usage":{"prompt_tokens":)" + std::to_string(input.size() / 4) +
                       R"(,"total_tokens":)" + std::to_string(input.size() / 4) + "}}");
}

}  // namespace veskar::testing
