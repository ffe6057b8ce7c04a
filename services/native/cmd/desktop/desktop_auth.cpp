#include "services/native/cmd/desktop/desktop_auth.h"

#include <utility>

namespace veskar::native::desktop {
namespace {

platform::Error NotAvailable() { return platform::Error("desktop sign-in not available"); }

}  // namespace

DesktopAuth::DesktopAuth(config::Config cfg, platform::Logger log)
    : cfg_(std::move(cfg)), log_(std::move(log)) {}

void DesktopAuth::onStartup(const WindowContext& ctx) {
  std::lock_guard lock(mu_);
  window_ctx_ = ctx;
}

bool DesktopAuth::IsSignedIn() { return false; }

platform::Status DesktopAuth::Login(const platform::Context&) {
  log_.Warn("desktop login failed", {{"error", NotAvailable()}});
  return NotAvailable();
}

platform::Status DesktopAuth::Logout() { return NotAvailable(); }

bool DesktopAuth::HasWindowContext() const {
  std::lock_guard lock(mu_);
  return window_ctx_.has_value();
}

ScriptObject DesktopAuthBinding(std::shared_ptr<DesktopAuth> auth) {
  ScriptObject object;
  object.name = "desktopAuth";
  object.global = "veskarDesktopAuth";
  object.methods["IsSignedIn"] =
      [auth](const platform::Context&) -> platform::Result<nlohmann::json> {
    return nlohmann::json(auth->IsSignedIn());
  };
  object.methods["Login"] =
      [auth](const platform::Context& ctx) -> platform::Result<nlohmann::json> {
    if (auto st = auth->Login(ctx); !st) return st.error();
    return nlohmann::json(nullptr);
  };
  object.methods["Logout"] = [auth](const platform::Context&) -> platform::Result<nlohmann::json> {
    if (auto st = auth->Logout(); !st) return st.error();
    return nlohmann::json(nullptr);
  };
  return object;
}

}  // namespace veskar::native::desktop
