#ifndef VESKAR_SERVICES_NATIVE_HANDLER_HANDLERS_H_
#define VESKAR_SERVICES_NATIVE_HANDLER_HANDLERS_H_

// The HTTP handlers of the in-process web service and what they share. The router
// builds one Handlers at start-up; it is read-only afterwards and every request's task
// reads it at once. The only mutable state the handlers reach (the status-bar cache,
// later the rate limiters) guards itself.
//
// Routes served here: POST /chat (Chat) and GET /api/health (Health). The /health strip
// and the status bar live in health.h.

#include <memory>
#include <string>
#include <string_view>

#include "core/bootstrap/bootstrap.h"
#include "core/config/config.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "services/native/auth/session.h"
#include "services/native/client/client.h"
#include "services/native/client/stream.h"
#include "services/native/inference/adapter.h"
#include "services/native/inference/chat_runner.h"
#include "services/native/server/web/request.h"
#include "services/native/server/web/response.h"

namespace veskar::native::handler {

// Limits of the chat endpoint.
inline constexpr std::size_t kChatBodyCap = 8 * 1024 * 1024;
inline constexpr std::size_t kChatBodyWarn = 4 * 1024 * 1024;
// A relayed line may hold this many bytes before its line feed; a longer one ends the
// relay. (One mebibyte of buffer, the line feed included.)
inline constexpr std::size_t kMaxRelayLine = 1024 * 1024 - 1;

inline constexpr std::string_view kDefaultOllamaURL = "http://127.0.0.1:11434";
inline constexpr std::string_view kDefaultOllamaModel = "gemma4:31b-it-bf16";

// The gate's refusal body, sent as it stands (no line feed).
inline constexpr std::string_view kGateRefusal =
    R"({"error":"login + tester role required","gate":true})";

struct GateResult {
  std::string id_token;  // the session's, when the gate is on and passed; secret
  bool passed = false;
};

struct Handlers {
  std::shared_ptr<const client::Client> API;  // the hosted back end
  platform::Logger Log;
  std::shared_ptr<const bootstrap::Deps> CoreDeps;  // absent when they could not be built
  std::shared_ptr<inference::ChatRunner> Engine;    // absent: local_brain falls back to cloud
  bool AuthEnabled = false;
  std::shared_ptr<const auth::SessionStore> Sessions;
  std::string DataURL;
  // Where VESKAR_ALLOW_REMOTE_OLLAMA is read, on every Ollama request.
  config::EnvLookup Env = config::ProcessEnv();
  const platform::HttpClient* OllamaHTTP = &inference::SharedOllamaHTTP();

  // POST /chat.
  void Chat(web::Request& r, web::ResponseWriter& w) const;
  // GET /api/health.
  void Health(web::Request& r, web::ResponseWriter& w) const;

  // With the gate off: passes with no token and writes nothing. On: passes with the
  // session's ID token when the session's groups hold the tester group; otherwise
  // answers the 401 refusal and does not pass.
  GateResult gate(web::ResponseWriter& w, const web::Request& r) const;

  // The adapter named by X-Inference-Mode, or null when it has already answered (a
  // refused Ollama address).
  std::unique_ptr<inference::Adapter> pickAdapter(web::ResponseWriter& w, const web::Request& r,
                                                  const std::string& id_token) const;
};

// True when VESKAR_ALLOW_REMOTE_OLLAMA is exactly "1", or the address parses as a URL
// whose host (brackets removed, port dropped) is exactly "127.0.0.1", "localhost" or "::1".
bool isLocalhostOllama(std::string_view address, const config::EnvLookup& env);

// How a relay ended.
enum class RelayEnd { kEnd, kClientGone, kReadError };

// Copies `stream` to `w` line by line: each line (a CR before its LF dropped, the last
// line ending without LF given one) then "\n", then a flush. Stops at the first failed
// write; a read failure or an over-long line is logged as "chat_proxy_read_err".
RelayEnd RelayLines(client::ByteStream& stream, web::ResponseWriter& w, const platform::Logger& log,
                    std::string_view mode);

// True when `host` (a Host header: name or address, optional port, IPv6 in brackets)
// names this machine's loopback exactly.
bool IsLoopbackHostHeader(std::string_view host);

}  // namespace veskar::native::handler

#endif  // VESKAR_SERVICES_NATIVE_HANDLER_HANDLERS_H_
