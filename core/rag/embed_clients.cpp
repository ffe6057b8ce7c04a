#include "core/rag/embed_clients.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/rag/embed_clients_internal.h"
#include "platform/json.h"
#include "platform/url.h"

namespace veskar::rag {

using platform::Context;
using platform::Error;
using platform::ErrorKind;
using platform::Json;
using platform::OrderedJson;
using platform::Result;

namespace {

constexpr std::size_t kFirstCutBytes = 1500;
constexpr int kMaxAttempts = 8;
constexpr std::size_t kShrinkFloorBytes = 200;

platform::HttpClient MakeHttp(std::chrono::seconds timeout) {
  platform::HttpClientOptions options;
  options.timeout = timeout;
  // A redirect could carry the bearer key to another host; these POSTs never need one.
  options.follow_redirects = false;
  options.max_body_bytes = kMaxEmbedReplyBytes;
  return platform::HttpClient(options);
}

// A JSON list of numbers as 32-bit floats. Anything else, or a number outside float's
// range (whose conversion would be undefined), is a decode error.
Result<std::vector<float>> DecodeVector(const Json& list, std::string_view field) {
  if (list.is_null()) return std::vector<float>{};
  if (!list.is_array()) {
    return platform::JsonDecodeError(field, "an array of numbers", platform::JsonTypeName(list));
  }
  std::vector<float> out;
  out.reserve(list.size());
  for (const Json& e : list) {
    if (!e.is_number()) {
      return platform::JsonDecodeError(field, "numbers only", platform::JsonTypeName(e));
    }
    double d = e.get<double>();
    if (!(std::fabs(d) <= std::numeric_limits<float>::max())) {
      return platform::JsonDecodeError(field, "numbers in the 32-bit float range",
                                       "number " + e.dump());
    }
    out.push_back(static_cast<float>(d));
  }
  return out;
}

// Callers compare vectors from one model; a reply of another length would only fail
// later at the vector store, so it is refused here and the caller takes its fallback.
Result<std::vector<float>> CheckDimension(std::atomic<std::size_t>& dimension,
                                          std::vector<float> vector, std::string_view op) {
  if (vector.empty()) return Error(fmt::format("{}: empty embedding in response", op));
  std::size_t expected = 0;
  if (dimension.compare_exchange_strong(expected, vector.size()) || expected == vector.size()) {
    return vector;
  }
  return Error(
      fmt::format("{}: embedding has {} dimensions, expected {}", op, vector.size(), expected));
}

}  // namespace

std::string_view CutBytes(std::string_view text, std::size_t n) {
  return text.substr(0, std::min(n, text.size()));
}

// ---- Ollama ----

OllamaEmbedClient::OllamaEmbedClient(std::string host, std::string model)
    : host_(std::move(host)),
      model_(std::move(model)),
      keep_alive_(kOllamaKeepAlive),
      http_(MakeHttp(std::chrono::seconds(30))) {}

Result<std::vector<float>> OllamaEmbedClient::Embed(const Context& ctx, std::string_view text) {
  OrderedJson body = {{"model", model_}, {"input", std::string(text)}, {"keep_alive", keep_alive_}};
  platform::HttpRequest request;
  request.method = "POST";
  request.url = host_ + "/api/embed";
  request.headers.Set("Content-Type", "application/json");
  request.body = platform::DumpSafe(body);
  auto response = http_.Do(ctx, request);
  if (!response) return response.error();
  if (response->status != 200) {
    return Error(fmt::format("ollama embed HTTP {}: {}", response->status, response->body));
  }

  const Error unrecognized("ollama embed: unrecognized response shape", ErrorKind::kDecode);
  auto parsed = platform::ParseJson(response->body);
  if (!parsed || !parsed->is_object()) return unrecognized;
  // The old endpoint answered one vector; the current one answers a list of them.
  if (auto it = parsed->find("embedding"); it != parsed->end()) {
    auto single = DecodeVector(*it, "embedding");
    if (single && !single->empty()) {
      return CheckDimension(dimension_, std::move(*single), "ollama embed");
    }
  }
  auto it = parsed->find("embeddings");
  if (it == parsed->end() || !it->is_array() || it->empty()) return unrecognized;
  auto first = DecodeVector(it->front(), "embeddings");
  if (!first) return unrecognized;
  for (std::size_t i = 1; i < it->size(); ++i) {
    if (!DecodeVector((*it)[i], "embeddings")) return unrecognized;
  }
  return CheckDimension(dimension_, std::move(*first), "ollama embed");
}

// ---- OpenAI-compatible ----

OpenAIEmbedClient::OpenAIEmbedClient(std::string base_url, std::string model, std::string api_key)
    : base_url_(std::move(base_url)),
      model_(model.empty() ? std::string(kDefaultOpenAIEmbedModel) : std::move(model)),
      api_key_(std::move(api_key)),
      http_(MakeHttp(std::chrono::seconds(60))) {}

Result<OpenAIEmbedClient::Attempt> OpenAIEmbedClient::EmbedOnce(const Context& ctx,
                                                                std::string_view text) {
  OrderedJson body = {{"model", model_}, {"input", std::string(text)}};
  platform::HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/embeddings";
  request.headers.Set("Content-Type", "application/json");
  if (!api_key_.empty()) request.headers.Set("Authorization", "Bearer " + api_key_);
  // Cut bytes of a character become one U+FFFD each here, after the cut, so that the
  // byte lengths of the shrink sequence are those of the original text.
  request.body = platform::DumpSafe(body);
  auto response = http_.Do(ctx, request);
  if (!response) return response.error();

  Attempt attempt{response->status, std::move(response->body), {}};
  if (attempt.status != 200) return attempt;

  auto parsed = platform::ParseJson(attempt.body);
  if (!parsed) return Error::Wrap("openai embed decode", parsed.error());
  auto data = platform::GetArray(*parsed, "data");
  if (!data) return Error::Wrap("openai embed decode", data.error());
  std::vector<float> first;
  for (std::size_t i = 0; i < data->size(); ++i) {
    const Json& entry = (*data)[i];
    auto embedding = platform::GetArray(entry, "embedding");
    if (!embedding) return Error::Wrap("openai embed decode", embedding.error());
    auto vector = DecodeVector(*embedding, "data.embedding");
    if (!vector) return Error::Wrap("openai embed decode", vector.error());
    if (i == 0) first = std::move(*vector);
  }
  if (first.empty()) return Error("openai embed: empty embedding in response");
  attempt.vector = std::move(first);
  return attempt;
}

namespace {

// Only a refusal of the input's size can be helped by shrinking it: an auth failure,
// a rate limit ("tokens per minute") or a gateway's "context deadline exceeded" cannot.
// The words are matched case-sensitively, as services word these refusals.
bool AsksToShrink(int status, std::string_view body) {
  if (status != 400 && status != 413 && status != 422) return false;
  for (std::string_view word : {"context", "too large", "token", "length"}) {
    if (body.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The key must not cross the network in clear text; loopback services are local.
bool SendsKeyInClear(const std::string& base_url, const std::string& api_key) {
  if (api_key.empty()) return false;
  auto url = platform::URL::Parse(base_url);
  if (!url) return false;  // the request itself fails to build and reports it
  return url->scheme == "http" && !platform::IsLoopbackHost(url->host);
}

}  // namespace

Result<std::vector<float>> OpenAIEmbedClient::Embed(const Context& ctx, std::string_view text) {
  if (SendsKeyInClear(base_url_, api_key_)) {
    return Error(
        "openai embed: refusing to send the API key over plain http to a non-loopback host");
  }
  std::string_view current = CutBytes(text, kFirstCutBytes);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (auto err = ctx.Err()) return *err;
    auto result = EmbedOnce(ctx, current);
    if (!result) return result.error();
    if (result->status == 200) {
      return CheckDimension(dimension_, std::move(result->vector), "openai embed");
    }
    if (!AsksToShrink(result->status, result->body) || current.size() <= kShrinkFloorBytes) {
      return Error(fmt::format("openai embed HTTP {}: {}", result->status, result->body));
    }
    current = CutBytes(current, 3 * current.size() / 4);
  }
  // Unreachable from 1500 bytes (the eighth attempt runs below the floor), kept for a
  // larger first cut.
  return Error("openai embed: input still too large after shrinking");
}

std::unique_ptr<OllamaEmbedClient> NewOllamaEmbedClient(std::string host, std::string model) {
  return std::make_unique<OllamaEmbedClient>(std::move(host), std::move(model));
}

std::unique_ptr<OpenAIEmbedClient> NewOpenAIEmbedClient(std::string base_url, std::string model,
                                                        std::string api_key) {
  return std::make_unique<OpenAIEmbedClient>(std::move(base_url), std::move(model),
                                             std::move(api_key));
}

}  // namespace veskar::rag
