/*
 * Runs the desktop program: the shared start-up, the sign-in object and the window, then, after
 * the window closes, a shutdown whose extent depends on whether requests are still running.
 */
#include "services/native/cmd/desktop/app.h"

#include <memory>
#include <utility>

#include "services/native/cmd/desktop/desktop_auth.h"

namespace veskar::native::desktop {

int RunApp(AppOptions options, WindowRunner& runner) {
  const platform::Logger log = options.log;
  startup::Options start;
  start.env = options.env;
  start.log = log;
  start.is_desktop = true;
  start.engine = std::move(options.engine);
  start.core = std::move(options.core);
  start.router = std::move(options.router);
  auto service = startup::Start(std::move(start));
  if (!service) {
    // Only a build without its static tree gets here.
    log.Error("native", {{"err", service.error()}});
    return 1;
  }

  // Shared with the window's startup hook and its binding, so it lives as long as either holds it.
  auto auth = std::make_shared<DesktopAuth>(service->Config, log, std::move(options.desktop_auth));

  WindowSpec spec;
  spec.options.automation = options.automation;
  spec.router = service->Router;
  spec.redirect_url = service->Config.OIDCRedirectURL;
  spec.issuer = service->Config.OIDCIssuer;
  spec.bound = DesktopAuthBinding(auth);
  spec.on_startup = [auth](const WindowContext& ctx) { auth->OnStartup(ctx); };
  spec.log = log;

  auto outcome = runner.Run(std::move(spec));
  if (!outcome) {
    log.Error(kWindowLayer, {{"err", outcome.error()}});
    return 1;
  }

  if (outcome->still_running > 0) {
    // The engine gets at most ten seconds and its result is ignored. The service itself is not
    // closed, and the exit status is still 0.
    if (service->Engine) (void)service->Engine->Shutdown(std::chrono::seconds(10));
    log.Warn("shutdown_incomplete", {{"still_running", outcome->still_running},
                                     {"hint", "static data left open for the exit"}});
    return 0;
  }
  // A failed close is only logged; the exit status stays 0.
  if (auto closed = service->Close(); !closed) {
    log.Warn("sde_close_failed", {{"error", closed.error()}});
  }
  return 0;
}

}  // namespace veskar::native::desktop
