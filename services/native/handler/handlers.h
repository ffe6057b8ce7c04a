#ifndef VESKAR_SERVICES_NATIVE_HANDLER_HANDLERS_H_
#define VESKAR_SERVICES_NATIVE_HANDLER_HANDLERS_H_

// The HTTP handlers of the in-process web service and what they share. The router
// builds one Handlers at start-up; it is read-only afterwards and every request's task
// reads it at once. The only mutable state the handlers reach (the status-bar cache and
// the rate limiters) guards itself.
//
// Routes served here: POST /chat (Chat), GET /api/health (Health), POST
// /api/bug-report (BugReport), POST /api/tool/{name} (Tool), GET /api/fits/search
// (FitsSearch) and POST /api/fits/detail (FitsDetail). The /health strip and the status bar
// live in health.h. Each feature registers its own routes (Add...Routes below); the router
// only calls them.

#include <chrono>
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
#include "services/native/github/client.h"
#include "services/native/handler/rate_limiter.h"
#include "services/native/inference/adapter.h"
#include "services/native/inference/chat_runner.h"
#include "services/native/web/request.h"
#include "services/native/web/response.h"
#include "services/native/web/router.h"

namespace veskar::native::handler {

// Limits of the chat endpoint.
inline constexpr std::size_t kChatBodyCap = 8 * 1024 * 1024;
inline constexpr std::size_t kChatBodyWarn = 4 * 1024 * 1024;
// A relayed line may hold this many bytes before its line feed; a longer one ends the
// relay. (One mebibyte of buffer, the line feed included.)
inline constexpr std::size_t kMaxRelayLine = 1024 * 1024 - 1;

inline constexpr std::string_view kDefaultOllamaURL = "http://127.0.0.1:11434";
inline constexpr std::string_view kDefaultOllamaModel = "gemma4:31b-it-bf16";

// Limits of a bug report, in bytes for the body read and in code points for the rest.
inline constexpr std::size_t kBugReportBodyCap = 1024 * 1024;
inline constexpr std::size_t kTitleRunes = 160;
inline constexpr std::size_t kBodyRunes = 60'000;
inline constexpr std::size_t kSurfaceRunes = 20;
inline constexpr std::size_t kVersionRunes = 40;
inline constexpr std::size_t kInferenceRunes = 30;
inline constexpr std::size_t kAnswerRefRunes = 64;

// Limits of the tool and fit-detail bodies, in bytes.
inline constexpr std::size_t kToolBodyCap = 1024 * 1024;
inline constexpr std::size_t kFitDetailBodyCap = 256 * 1024;
inline constexpr int kDefaultFitLimit = 24;
// The data proxy's overall bound on one forwarded request.
inline constexpr std::chrono::seconds kDataProxyTimeout{25};
inline constexpr std::string_view kDataProxyUserAgent =
    "Mozilla/5.0 (Veskar desktop) AppleWebKit/537.36 (KHTML, like Gecko) veskar";

// The data proxy's client, one per process.
const platform::HttpClient& SharedDataProxyHTTP();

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
  // The issue reporter; absent or not enabled, reports answer 503.
  std::shared_ptr<const github::IssueCreator> Reporter;
  // Shared by every request; a missing limiter refuses everything.
  Limiters Limits;
  // Forwards the fit endpoints to DataURL when the page asks for the hosted corpus.
  const platform::HttpClient* DataHTTP = &SharedDataProxyHTTP();

  // POST /chat.
  void Chat(web::Request& r, web::ResponseWriter& w) const;
  // GET /api/health.
  void Health(web::Request& r, web::ResponseWriter& w) const;
  // POST /api/bug-report: files the report as an issue (201 {"issueUrl","number"}).
  void BugReport(web::Request& r, web::ResponseWriter& w) const;

  // POST /api/tool/{name}: runs one tool with the body as its arguments (text/plain).
  void Tool(web::Request& r, web::ResponseWriter& w) const;
  // GET /api/fits/search: the ranked fit search as JSON.
  void FitsSearch(web::Request& r, web::ResponseWriter& w) const;
  // POST /api/fits/detail: the slot-and-resource view of one fit as JSON.
  void FitsDetail(web::Request& r, web::ResponseWriter& w) const;

 private:
  // With X-Data-Mode "cloud" and a DataURL: forwards the request to the data origin and
  // relays its answer (or a 502); true when it has answered. Otherwise false, untouched.
  bool ProxyFitsToCloud(web::ResponseWriter& w, web::Request& r) const;

  // With the gate off: passes with no token and writes nothing. On: passes with the
  // session's ID token when the session's groups hold the tester group; otherwise
  // answers the 401 refusal and does not pass.
  GateResult Gate(web::ResponseWriter& w, const web::Request& r) const;

  // The adapter named by X-Inference-Mode, or null when it has already answered (a
  // refused Ollama address).
  std::unique_ptr<inference::Adapter> PickAdapter(web::ResponseWriter& w, const web::Request& r,
                                                  const std::string& id_token) const;
};

// POST /chat over `handlers`.
void AddChatRoutes(web::Router& router, std::shared_ptr<const Handlers> handlers);

// GET /health (the status strip for `base_url` and the service's `version`) and
// GET /api/health over `handlers`.
void AddHealthRoutes(web::Router& router, std::shared_ptr<const Handlers> handlers,
                     std::string base_url, std::string version);

// POST /api/bug-report over `handlers`.
void AddBugReportRoutes(web::Router& router, std::shared_ptr<const Handlers> handlers);

// POST /api/tool/{name}, GET /api/fits/search and POST /api/fits/detail over `handlers`.
void AddToolRoutes(web::Router& router, std::shared_ptr<const Handlers> handlers);
void AddFitsRoutes(web::Router& router, std::shared_ptr<const Handlers> handlers);

}  // namespace veskar::native::handler

#endif  // VESKAR_SERVICES_NATIVE_HANDLER_HANDLERS_H_
