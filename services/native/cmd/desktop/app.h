#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_APP_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_APP_H_

// The desktop program's run, in its fixed order: the shared start-up (logger, settings,
// version, core dependencies with their degraded path, brain settings, engine, router),
// the desktop sign-in object, then the window, which blocks until it is closed.
//  - The window cannot run: an Error record named after the window layer ("gtk") with
//    the failure as "err", exit status 1, and nothing is closed.
//  - The window closed: running requests and script calls are cancelled and waited for
//    (by the window), then the engine's runs, then the static data is closed; exit 0. When
//    a request is still running after the window's bounded wait, the engine is stopped but
//    the static data is left open for the process's exit to reclaim, since that request
//    may still be reading it.
// The window runner is a parameter so the order and the exit status can be tested without
// a display.

#include <chrono>

#include "core/bootstrap/bootstrap.h"
#include "platform/log.h"
#include "services/native/cmd/desktop/desktop_auth.h"
#include "services/native/cmd/desktop/window.h"
#include "services/native/config/config.h"
#include "services/native/server/router.h"
#include "services/native/startup/startup.h"

namespace veskar::native::desktop {

// The window layer's short name: the message of its failure record.
inline constexpr std::string_view kWindowLayer = "gtk";

struct AppOptions {
  config::EnvLookup env = config::ProcessEnv();
  platform::Logger log = platform::NewTextLogger();
  // Empty: local_brain chats go to the hosted back end.
  startup::EngineFactory engine = startup::BrainEngine();
  bootstrap::BuildOptions core;
  server::RouterOptions router;
  bool automation = false;
  // The desktop sign-in's token store and provider settings; tests give fakes.
  DesktopAuthOptions desktop_auth;
};

// The exit status.
int RunApp(AppOptions options, WindowRunner& runner);

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_APP_H_
