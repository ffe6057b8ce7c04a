// The desktop program. Until the window lands it loads the settings, builds the core
// dependencies, reports what it found and exits.

#include <cstdlib>
#include <string>

#include "core/bootstrap/bootstrap.h"
#include "platform/context.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "services/native/config/config.h"

int main() {
  using namespace veskar;
  platform::HttpGlobalInit();
  platform::Logger logger = platform::NewTextLogger();
  native::config::Config cfg = native::config::Load();
  const char* version_env = std::getenv("VESKAR_NATIVE_VERSION");
  std::string version = version_env != nullptr && *version_env != '\0' ? version_env : "dev";
  logger.Info("veskar_starting", {{"version", version}, {"api_base_url", cfg.APIBaseURL}});

  auto deps = bootstrap::BuildDeps(platform::Context::Background(), cfg.Core);
  if (!deps) {
    logger.Warn("core_deps_unavailable", {{"err", deps.error().message()}});
    return 0;
  }
  logger.Info("core_deps_ready", {{"sde_path", cfg.Core.SDEPath}});
  if (auto closed = deps->Close(); !closed) {
    logger.Warn("sde_close_failed", {{"err", closed.error().message()}});
  }
  return 0;
}
