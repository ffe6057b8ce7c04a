#ifndef VESKAR_SERVICES_NATIVE_STARTUP_STARTUP_H_
#define VESKAR_SERVICES_NATIVE_STARTUP_STARTUP_H_

// The start-up that the desktop program and the development server share, up to the
// router, in this order: the settings (with the core's), the version text, the start-up
// record, the core dependencies (absent when the static data cannot be opened; the
// service starts all the same), the brain settings and the chat client, the engine, and
// the router. What it builds lives for the whole process and is read-only afterwards.

#include <functional>
#include <memory>
#include <string>

#include "core/bootstrap/bootstrap.h"
#include "core/brain/config.h"
#include "core/ports/chat.h"
#include "platform/error.h"
#include "platform/log.h"
#include "services/native/config/config.h"
#include "services/native/inference/chat_runner.h"
#include "services/native/server/router.h"
#include "services/native/web/router.h"

namespace veskar::native::startup {

// Makes the in-process engine over the core dependencies (possibly absent), the chat
// client and the brain settings.
using EngineFactory = std::function<std::shared_ptr<inference::ChatRunner>(
    std::shared_ptr<const bootstrap::Deps> core, std::shared_ptr<ports::Chat> chat,
    const brain::BrainConfig& cfg)>;

// The assistant engine of the brain, behind the in-process mode's interface.
EngineFactory BrainEngine();

struct Options {
  config::EnvLookup env = config::ProcessEnv();
  platform::Logger log = platform::NewTextLogger();  // the start-up logger, standard error
  bool is_desktop = false;
  // Tests put a scripted engine here; an empty factory leaves the engine out, and
  // local_brain requests then fall back to the hosted mode.
  EngineFactory engine = BrainEngine();
  bootstrap::BuildOptions core;
  server::RouterOptions router;
};

struct Service {
  config::Config Config;
  std::string Version;
  platform::Logger Log;
  std::shared_ptr<const bootstrap::Deps> CoreDeps;
  std::shared_ptr<inference::ChatRunner> Engine;
  web::Handler Router;

  // The normal end: cancels the engine's running workers and waits for them, then
  // closes the static data, which they may still be reading. Safe to call twice.
  platform::Status Close() const;
};

// VESKAR_NATIVE_VERSION, or "dev" when unset or empty.
std::string VersionText(const config::EnvLookup& env);

// Fails only when the router cannot be built (a build without its static tree).
platform::Result<Service> Start(Options options);

}  // namespace veskar::native::startup

#endif  // VESKAR_SERVICES_NATIVE_STARTUP_STARTUP_H_
