#ifndef VESKAR_SERVICES_NATIVE_INFERENCE_ADAPTER_H_
#define VESKAR_SERVICES_NATIVE_INFERENCE_ADAPTER_H_

// The three places an answer can come from, behind one interface that turns a chat body
// into a stream of OpenAI-style server-sent events:
//  - Cloud: the product's hosted back end, through its client (the signed-in user's ID
//    token as bearer when the gate gave one, else the configured token);
//  - Ollama: a local Ollama server, with the model forced into the body, no
//    authorisation, no redirects and http or https only;
//  - LocalBrain: the in-process engine, whose events become chunks of our own making.
// Adapters are made per request and hold no state between requests; StreamSSE is called
// once. The hosted client and the Ollama HTTP client are shared by every request.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "services/native/client/client.h"
#include "services/native/client/stream.h"
#include "services/native/inference/chat_runner.h"

namespace veskar::native::inference {

class Adapter {
 public:
  virtual ~Adapter() = default;
  // "cloud", "ollama" or "local_brain".
  virtual std::string_view Name() const = 0;
  // On success an open stream (the caller closes it) and status 200; otherwise the
  // upstream's status (0 when none came) and the error.
  virtual client::Streamed StreamSSE(const platform::Context& ctx, std::string body) = 0;
};

class Cloud final : public Adapter {
 public:
  Cloud(std::shared_ptr<const client::Client> api, std::string bearer)
      : api_(std::move(api)), bearer_(std::move(bearer)) {}
  std::string_view Name() const override { return "cloud"; }
  client::Streamed StreamSSE(const platform::Context& ctx, std::string body) override;

 private:
  std::shared_ptr<const client::Client> api_;
  std::string bearer_;  // secret
};

// The HTTP client every Ollama request shares: no overall time-out (an answer streams
// for as long as the model needs; the request's context ends it), 10 s to connect, no
// redirects (a loopback server must not bounce us to another host), http and https only,
// loopback never through a proxy.
const platform::HttpClient& SharedOllamaHTTP();

class Ollama final : public Adapter {
 public:
  Ollama(std::string url, std::string model, const platform::HttpClient& http)
      : url_(std::move(url)), model_(std::move(model)), http_(http) {}
  std::string_view Name() const override { return "ollama"; }
  client::Streamed StreamSSE(const platform::Context& ctx, std::string body) override;

 private:
  std::string url_;  // without trailing "/"
  std::string model_;
  const platform::HttpClient& http_;
};

// The body as a JSON object with "model" set to `model` (key order not kept). Fails
// with "body not JSON: <cause>" when the body is not a JSON object.
platform::Result<std::string> InjectModel(std::string_view body, std::string_view model);

class LocalBrain final : public Adapter {
 public:
  // How the chunks are stamped; tests replace both.
  struct Stamps {
    std::function<std::string()> chat_id;    // "chatcmpl-" + 32 lower-case hex digits
    std::function<std::int64_t()> now_unix;  // whole Unix seconds
  };
  explicit LocalBrain(std::shared_ptr<ChatRunner> engine);
  LocalBrain(std::shared_ptr<ChatRunner> engine, Stamps stamps);
  std::string_view Name() const override { return "local_brain"; }
  // The stream's writer runs on a task of its own, one chunk per content event; closing
  // the stream cancels the run and joins that task.
  client::Streamed StreamSSE(const platform::Context& ctx, std::string body) override;

 private:
  std::shared_ptr<ChatRunner> engine_;
  Stamps stamps_;
};

// Compact JSON with "<", ">", "&", U+2028 and U+2029 written as \u escapes, so an
// answer is safe to place inside HTML; invalid UTF-8 becomes U+FFFD.
std::string MarshalChunk(const nlohmann::ordered_json& chunk);

}  // namespace veskar::native::inference

#endif  // VESKAR_SERVICES_NATIVE_INFERENCE_ADAPTER_H_
