#ifndef VESKAR_CORE_BRAIN_DEEPINFRA_CHAT_H_
#define VESKAR_CORE_BRAIN_DEEPINFRA_CHAT_H_

// The chat interface over an OpenAI-compatible chat-completions service (DeepInfra by
// default). Every call streams: one POST with fixed sampling, transient failures
// retried with a doubling wait, and the server-sent-event reply turned into a queue of
// chunks by a reader thread of its own. Safe to share between threads.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/brain/config.h"
#include "core/ports/chat.h"
#include "platform/context.h"
#include "platform/http_client.h"

namespace veskar::brain {

inline constexpr std::size_t kChatQueueSize = 16;
inline constexpr int kChatAttempts = 5;

// The HTTP client every model call shares: no overall time-out (an answer takes as long
// as the model needs; the caller's context ends it), 10 s to connect, at most 20 idle
// connections kept, closed after 90 s idle, and no redirects, so the bearer token never
// follows a redirect to another host. Loopback never goes through a proxy.
const platform::HttpClient& SharedChatHttpClient();

class DeepInfraChat : public ports::Chat {
 public:
  // Sleeps for the duration or until the context ends; false when the context ended.
  using WaitFunc =
      std::function<bool(const platform::Context&, platform::Context::Clock::duration)>;

  struct Options {
    platform::HttpClient http = SharedChatHttpClient();
    WaitFunc wait;  // empty: platform::SleepFor
    std::chrono::milliseconds backoff_unit{1000};
  };

  explicit DeepInfraChat(BrainConfig cfg);
  DeepInfraChat(BrainConfig cfg, Options options);

  platform::Result<std::shared_ptr<ports::ChatChunkQueue>> Stream(
      const platform::Context& ctx, const std::vector<nlohmann::json>& messages,
      const std::vector<nlohmann::json>& tools, const nlohmann::json& options) override;

  const std::string& endpoint() const { return endpoint_; }

 private:
  // False when the context ended during the wait.
  bool BackoffSleep(const platform::Context& ctx, int attempt) const;

  const BrainConfig cfg_;
  const Options options_;
  const std::string endpoint_;
};

// The client of start-up, over the shared HTTP client. Logs a warning when a key would
// go over plain HTTP to a host that is not loopback.
std::shared_ptr<DeepInfraChat> NewDeepInfraChat(const BrainConfig& cfg);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_DEEPINFRA_CHAT_H_
