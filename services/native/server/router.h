#ifndef VESKAR_SERVICES_NATIVE_SERVER_ROUTER_H_
#define VESKAR_SERVICES_NATIVE_SERVER_ROUTER_H_

// The one HTTP handler of the in-process web service. NewRouter builds the shared
// clients and the handlers once, stacks the middleware, registers the routes, decides
// whether the sign-in routes exist, and mounts the static tree:
//
//   GET  /                   ChatView (the page)
//   GET  /health             the status strip
//   GET  /api/health         the JSON health answer
//   POST /chat               the chat stream
//   POST /api/bug-report     a bug report filed as an issue
//   POST /api/tool/{name}    one tool run directly
//   GET  /api/fits/search, POST /api/fits/detail   the fit browser (or the data proxy)
//   GET  /auth/login, /auth/callback, /auth/logout, /auth/me   only when registered
//   any  /static/...         the embedded page files
//
// The result is immutable and shared by every request's task; the handlers' own caches
// guard themselves. Transports (the window's bridge, the development server, tests in
// memory) call it with a Request whose context ends when the caller goes away.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/bootstrap/bootstrap.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "services/native/config/config.h"
#include "services/native/github/client.h"
#include "services/native/handler/health.h"
#include "services/native/inference/chat_runner.h"
#include "services/native/web/router.h"

namespace veskar::native::server {

struct RouterDeps {
  config::Config Config;
  std::string Version;
  platform::Logger Log;
  std::shared_ptr<const bootstrap::Deps> CoreDeps;  // absent when they could not be built
  std::shared_ptr<inference::ChatRunner> Engine;    // absent: local_brain falls back to cloud
  bool IsDesktop = false;
};

// Adds the four sign-in routes once the provider's discovery has succeeded within
// `ctx`; an error means the provider could not be reached or set up.
using AuthRoutes = std::function<platform::Status(const platform::Context& ctx, web::Router& router,
                                                  const RouterDeps& deps)>;

// What production leaves at its defaults and tests replace.
struct RouterOptions {
  std::chrono::milliseconds discovery_limit{10'000};
  // The web sign-in. Absent in this build: with an issuer and a key configured, the
  // sign-in routes are reported unavailable and left out.
  AuthRoutes auth_routes;
  config::EnvLookup env = config::ProcessEnv();  // read per Ollama request
  // The sessions' and the rate limiters' clock.
  const platform::Clock* clock = &platform::RealClock();
  // The issue tracker's REST API; tests point it at a loopback fake.
  std::string github_api_url = std::string(github::kDefaultBaseURL);
  // The status bar's cache; null uses the process's own.
  std::shared_ptr<handler::StatsCache> stats;
  // The engine's version shown by the desktop page; empty reads ResolvedVersion().
  std::string engine_version;
  // The data proxy's client; null uses the process's own (tests shorten its time limit).
  const platform::HttpClient* data_http = nullptr;
};

// Fails only when the build embedded no static tree ("native: static subdir missing: ...").
platform::Result<web::Handler> NewRouter(RouterDeps deps, RouterOptions options = {});

}  // namespace veskar::native::server

#endif  // VESKAR_SERVICES_NATIVE_SERVER_ROUTER_H_
