/*
 * Builds the service that the desktop program and the development server share: settings and
 * version first, then the core dependencies, the chat client and the engine, and last the router,
 * which gets its own copies of those through RouterDeps. A missing core or engine only logs a
 * warning and leaves that member null. Start fails only when the router cannot be built, and then
 * it closes what it had already opened. Close must run the engine shutdown before the core close.
 */
#include "services/native/startup/startup.h"

#include <utility>

#include "core/brain/deepinfra_chat.h"
#include "core/brain/engine.h"
#include "services/native/auth/signin.h"

namespace veskar::native::startup {

std::string VersionText(const config::EnvLookup& env) {
  std::optional<std::string> v = env("VESKAR_NATIVE_VERSION");
  // A variable that is set but empty counts as unset, so it also gives "dev".
  return v && !v->empty() ? *v : std::string("dev");
}

EngineFactory BrainEngine() {
  return [](std::shared_ptr<const bootstrap::Deps> core, std::shared_ptr<ports::Chat> chat,
            const brain::BrainConfig& cfg) -> std::shared_ptr<inference::ChatRunner> {
    // `core` may be null here, because Start passes CoreDeps even when building it failed.
    return inference::EngineRunner(brain::NewEngine(std::move(core), std::move(chat), cfg));
  };
}

platform::Status Service::Close() const {
  // Long enough for a worker between two model calls to notice its cancelled context.
  constexpr std::chrono::seconds kEngineStopWait{10};
  // The engine stops first because its workers may still read CoreDeps. A timed-out Shutdown is
  // only logged, and the core is closed anyway.
  if (Engine && !Engine->Shutdown(kEngineStopWait)) {
    Log.Warn("engine workers still running at shutdown",
             {{"hint", "the static data is closed under them"}});
  }
  // The core's close status is the result; with no core there is nothing to close, and the result
  // is success.
  if (CoreDeps) return CoreDeps->Close();
  return {};
}

platform::Result<Service> Start(Options options) {
  Service s;
  s.Log = options.log;
  s.Config = config::Load(options.env);
  s.Version = VersionText(options.env);
  s.Log.Info("starting Veskar desktop",
             {{"api_base", s.Config.APIBaseURL}, {"version", s.Version}});

  auto deps = bootstrap::BuildDeps(platform::Context::Background(), s.Config.Core, options.core);
  if (!deps) {
    // This is not fatal: CoreDeps stays null, and the engine and the router both receive it null.
    s.Log.Warn("core deps unavailable — /api/tool/{name} returns 503", {{"error", deps.error()}});
  } else {
    s.CoreDeps = std::make_shared<const bootstrap::Deps>(std::move(*deps));
  }

  const brain::BrainConfig brain_cfg = brain::LoadBrain();
  std::shared_ptr<ports::Chat> chat = brain::NewDeepInfraChat(brain_cfg);
  // An empty factory leaves Engine null, and that is the path taken by the warning below.
  if (options.engine) s.Engine = options.engine(s.CoreDeps, chat, brain_cfg);
  if (s.Engine) {
    s.Log.Info("desktop: in-process brain engine ready",
               {{"backend", brain_cfg.ChatBackend}, {"model", brain_cfg.ChatModel}});
  } else {
    s.Log.Warn("desktop: in-process brain engine unavailable",
               {{"hint", "local_brain requests are served by the hosted back end"}});
  }

  server::RouterDeps router_deps;
  router_deps.Config = s.Config;
  router_deps.Version = s.Version;
  router_deps.Log = s.Log;
  router_deps.CoreDeps = s.CoreDeps;
  router_deps.Engine = s.Engine;
  router_deps.IsDesktop = options.is_desktop;
  // The router reads the same environment lookup that the settings were loaded from.
  options.router.env = options.env;
  // The web sign-in: the router runs it under its discovery limit when configured.
  if (!options.router.auth_routes) {
    // Used only when the caller supplied no sign-in hook, so tests can put their own in its place.
    options.router.auth_routes = [](const platform::Context& ctx, web::Router& router,
                                    const server::RouterDeps& deps) {
      return auth::AddSignInRoutes(ctx, router, deps.Config, deps.Log);
    };
  }
  auto router = server::NewRouter(std::move(router_deps), std::move(options.router));
  if (!router) {
    (void)s.Close();
    return router.error();
  }
  s.Router = std::move(*router);
  return s;
}

}  // namespace veskar::native::startup
