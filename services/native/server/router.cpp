/*
 * Assembles the service's single handler. NewRouter checks the session key and builds the API
 * client, session store, issue reporter and rate limiters once. It packs them into one shared
 * Handlers object, stacks the five middleware layers outermost first, and registers the page, API,
 * sign-in and static routes before building. The sign-in routes come from an injected callback
 * whose discovery is bounded by a timeout, and its failure only disables sign-in. BodyWriter lets
 * the page layout render straight into the response.
 */
#include "services/native/server/router.h"

#include <utility>

#include "core/brain/config.h"
#include "services/native/auth/session.h"
#include "services/native/client/client.h"
#include "services/native/handler/handlers.h"
#include "services/native/server/middleware.h"
#include "services/native/server/static_handler.h"
#include "services/native/view/layout.h"

namespace veskar::native::server {
namespace {

// Short keys make forgeable sessions; a key of at least 32 bytes matches the HMAC's
// strength.
constexpr std::size_t kMinSessionKeyBytes = 32;

class BodyWriter final : public view::Writer {
 public:
  explicit BodyWriter(web::ResponseWriter& w) : w_(w) {}
  platform::Status Write(std::string_view bytes) override { return w_.Write(bytes); }

 private:
  web::ResponseWriter& w_;
};

// The sign-in routes' decision, with its log records (to `deps.Log`).
void RegisterAuthRoutes(web::Router& router, const RouterDeps& deps, const RouterOptions& options) {
  const config::Config& cfg = deps.Config;
  // Sign-in needs both an issuer and a key. With either one missing, it is skipped and only
  // logged.
  if (cfg.OIDCIssuer.empty() || cfg.SessionKey.empty()) {
    deps.Log.Info("auth_disabled", {{"reason", "VESKAR_OIDC_ISSUER or VESKAR_SESSION_KEY unset"}});
    return;
  }
  // Starts as an error so that, without an injected auth_routes, a configured sign-in is reported
  // as failed.
  platform::Status added = platform::Error("oidc discovery (" + cfg.OIDCIssuer +
                                           "): web sign-in is not built in this version");
  if (options.auth_routes) {
    auto [ctx, cancel] =
        platform::WithTimeout(platform::Context::Background(), options.discovery_limit);
    added = options.auth_routes(ctx, router, deps);
    cancel();
  }
  // A failure is logged as a warning, and the service carries on without the login routes.
  if (!added) {
    deps.Log.Warn(
        "auth_oidc_discovery_failed",
        {{"issuer", cfg.OIDCIssuer},
         {"error", added.error()},
         {"hint", "login routes disabled this boot; the app still serves unauthenticated"}});
    return;
  }
  deps.Log.Info("auth_enabled", {{"issuer", cfg.OIDCIssuer}, {"client_id", cfg.OIDCClientID}});
}

// GET /: the page, with the status bar for `base_url` (from `stats` when given, else the
// process's cache).
void AddPageRoutes(web::Router& router, std::shared_ptr<handler::StatsCache> stats,
                   std::string base_url, bool auth_enabled, bool is_desktop,
                   std::string engine_version) {
  // The lambda captures by value, so the cache pointer, base URL and version live as long as the
  // route does.
  router.Handle("GET", "/", [=](web::Request& r, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "text/html; charset=utf-8");
    // The status bar is fetched on each request, from the injected cache when there is one and
    // from the process-wide fetch otherwise.
    view::StatusbarData bar =
        stats ? stats->FetchStatusbar(r.ctx, base_url) : handler::FetchStatusbar(r.ctx, base_url);
    // On the desktop, the runtime always reads "local", and the engine's version replaces the
    // fetched one when it is known.
    if (is_desktop) {
      bar.Runtime = "local";
      if (!engine_version.empty()) bar.Version = handler::FormatVersion(engine_version);
    }
    BodyWriter body(w);
    platform::Status rendered =
        view::Layout("VESKAR", auth_enabled, std::move(bar), is_desktop).Render(r.ctx, body);
    // A render error after the page has started streaming cannot become a 500, so it is dropped.
    if (!rendered && !w.HeaderWritten()) web::ReplyError(w, 500, rendered.error().message());
  });
}

}  // namespace

platform::Result<web::Handler> NewRouter(RouterDeps deps, RouterOptions options) {
  // The static tree is checked first, so when nothing is embedded NewRouter fails before building
  // anything else.
  auto static_files = Static();
  if (!static_files) return static_files.error();

  const config::Config& cfg = deps.Config;
  // Both key problems only log a warning, and the router is still built.
  if (cfg.AuthEnabled && cfg.SessionKey.empty()) {
    deps.Log.Warn("auth_session_key_empty",
                  {{"hint",
                    "AUTH_ENABLED is on without VESKAR_SESSION_KEY: no session is "
                    "accepted, so every chat and bug report is refused"}});
  } else if (!cfg.SessionKey.empty() && cfg.SessionKey.size() < kMinSessionKeyBytes) {
    deps.Log.Warn("auth_session_key_short",
                  {{"bytes", cfg.SessionKey.size()},
                   {"hint", "use at least 32 random bytes for VESKAR_SESSION_KEY"}});
  }

  auto api = std::make_shared<const client::Client>(
      cfg.APIBaseURL, cfg.APIToken, cfg.RequestTimeout, std::string(client::kUserAgent));
  // The store uses the options' clock, so tests can drive session expiry.
  auto sessions = std::make_shared<const auth::SessionStore>(
      cfg.SessionKey, auth::kDefaultSessionTTL, /*secure=*/true, *options.clock);

  auto h = std::make_shared<handler::Handlers>();
  h->API = api;
  h->Log = deps.Log;
  h->CoreDeps = deps.CoreDeps;
  h->Engine = deps.Engine;
  h->AuthEnabled = cfg.AuthEnabled;
  h->Sessions = sessions;
  h->DataURL = cfg.DataURL;
  // Left at the Handlers default unless a client was injected.
  if (options.data_http != nullptr) h->DataHTTP = options.data_http;
  h->Env = options.env;
  github::ClientOptions reporter;
  reporter.base_url = options.github_api_url;
  h->Reporter = std::make_shared<const github::Client>(
      github::NewClient(cfg.GithubPAT, cfg.GithubRepo, std::move(reporter)));
  // One set per router, and the program builds one router: the limits hold process-wide.
  h->Limits = handler::NewLimiters(options.clock);
  std::shared_ptr<const handler::Handlers> handlers = h;

  std::string engine_version =
      options.engine_version.empty() ? brain::ResolvedVersion() : options.engine_version;

  web::Router router;
  // Use order is the wrapping order. Recoverer therefore covers Compress, CORS and every route,
  // and Compress wraps the writer that CORS and the handlers see.
  router.Use(RequestID());
  router.Use(ClientAddress());
  router.Use(Recoverer(deps.Log));
  router.Use(Compress());
  router.Use(CORS());

  AddPageRoutes(router, options.stats, cfg.APIBaseURL, cfg.AuthEnabled, deps.IsDesktop,
                std::move(engine_version));
  handler::AddHealthRoutes(router, handlers, cfg.APIBaseURL, deps.Version);
  handler::AddChatRoutes(router, handlers);
  handler::AddToolRoutes(router, handlers);
  handler::AddBugReportRoutes(router, handlers);
  handler::AddFitsRoutes(router, handlers);
  RegisterAuthRoutes(router, deps, options);
  // Every path under the static prefix goes to the embedded file handler, which was checked above
  // and is moved in here.
  router.Mount(std::string(kStaticPrefix), std::move(*static_files));
  return router.Build();
}

}  // namespace veskar::native::server
