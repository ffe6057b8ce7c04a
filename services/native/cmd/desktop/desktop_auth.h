#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_DESKTOP_AUTH_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_DESKTOP_AUTH_H_

// The desktop sign-in object, bound to the page's script as `desktopAuth` (IsSignedIn,
// Login, Logout). Login runs the loopback flow of loopback_auth.h in the system browser
// and keeps the verified ID token in the token store; IsSignedIn answers from the store
// after checking the token. A token that was judged and failed (expired, a bad signature
// under a key set that was read, another issuer or audience) is dropped there and then;
// when the provider or its keys cannot be had, the token stays and IsSignedIn answers
// false for now. That check (provider lookup and key-set fetch together) is given
// at most kSignedInCheckLimit.
// The page itself signs in through the web routes and never calls these methods.
//  - The provider (discovery, client settings, verifier) is looked up on first use and
//    kept for the process; two first calls at once may both look it up.
//  - The window context and the browser opener over it come from the start-up hook; a
//    Login before the hook fails with "open browser: window not ready".
// Thread-safe: the hook runs on the main thread, the methods on the window's tasks (never
// the main thread, since the credential store may block). The lock guards the opener,
// the provider and the window context only; discovery, the browser wait and the
// exchange run outside it.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "services/native/auth/oidc.h"
#include "services/native/cmd/desktop/loopback_auth.h"
#include "services/native/cmd/desktop/token_store.h"
#include "services/native/cmd/desktop/window.h"
#include "services/native/config/config.h"

namespace veskar::native::desktop {

// How long IsSignedIn may wait for the provider and its keys.
inline constexpr std::chrono::seconds kSignedInCheckLimit{5};

// Hands URLs to the window layer, which opens them in the system browser. Always
// reports success: the window layer logs what it refuses or cannot open.
class WindowBrowserOpener final : public BrowserOpener {
 public:
  explicit WindowBrowserOpener(WindowContext ctx) : ctx_(std::move(ctx)) {}
  platform::Status Open(const std::string& url) override;

 private:
  WindowContext ctx_;
};

struct DesktopAuthOptions {
  std::shared_ptr<const TokenStore> store;  // null: the system's store
  auth::ProviderOptions provider;
  std::chrono::milliseconds login_timeout{0};  // zero or less: five minutes
};

class DesktopAuth {
 public:
  DesktopAuth(config::Config cfg, platform::Logger log, DesktopAuthOptions options = {});

  // The window's start-up hook.
  void OnStartup(const WindowContext& ctx);

  bool IsSignedIn(const platform::Context& ctx);
  platform::Status Login(const platform::Context& ctx);
  platform::Status Logout();

  bool HasWindowContext() const;
  // Tests replace the opener the hook set.
  void SetOpener(std::shared_ptr<BrowserOpener> opener);

  // The provider's settings, looked up once. "OIDC not configured (set
  // VESKAR_OIDC_ISSUER)" without an issuer.
  platform::Result<auth::Provider> ProviderOAuth(const platform::Context& ctx);

 private:
  config::Config cfg_;
  platform::Logger log_;
  std::shared_ptr<const TokenStore> store_;
  auth::ProviderOptions provider_options_;
  std::chrono::milliseconds login_timeout_;
  mutable std::mutex mu_;
  std::shared_ptr<BrowserOpener> opener_;
  std::optional<auth::Provider> oauth_;
  std::optional<WindowContext> window_ctx_;
};

// The object as the window binds it: name "desktopAuth", global "veskarDesktopAuth";
// IsSignedIn gives a boolean, Login and Logout null or their error's text.
ScriptObject DesktopAuthBinding(std::shared_ptr<DesktopAuth> auth);

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_DESKTOP_AUTH_H_
