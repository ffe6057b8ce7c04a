#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_DESKTOP_AUTH_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_DESKTOP_AUTH_H_

// The desktop sign-in object, bound to the page's script as `desktopAuth` (IsSignedIn,
// Login, Logout). Its loopback sign-in and token store are not part of this build: until
// they are, Login and Logout answer "desktop sign-in not available" and IsSignedIn is
// false. The window context from the start-up hook is kept for the sign-in to use. The page
// itself signs in through the web routes and never calls these methods.
// Thread-safe: the hook runs on the main thread, the methods on the window's tasks.

#include <mutex>
#include <optional>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "services/native/cmd/desktop/window.h"
#include "services/native/config/config.h"

namespace veskar::native::desktop {

class DesktopAuth {
 public:
  DesktopAuth(config::Config cfg, platform::Logger log);

  // The window's start-up hook.
  void onStartup(const WindowContext& ctx);

  bool IsSignedIn();
  platform::Status Login(const platform::Context& ctx);
  platform::Status Logout();

  bool HasWindowContext() const;

 private:
  config::Config cfg_;
  platform::Logger log_;
  mutable std::mutex mu_;
  std::optional<WindowContext> window_ctx_;
};

// The object as the window binds it: name "desktopAuth", global "veskarDesktopAuth";
// IsSignedIn gives a boolean, Login and Logout null or their error's text.
ScriptObject DesktopAuthBinding(std::shared_ptr<DesktopAuth> auth);

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_DESKTOP_AUTH_H_
