#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_WINDOW_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_WINDOW_H_

// The desktop window: one GTK window whose WebKit view shows the page of the app scheme,
// every request of which the scheme bridge hands to the router. Run blocks until the window
// is closed; closing it ends the program (it is not hidden). The runner is an interface so
// that start-up can be tested with a fake one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "nlohmann/json.hpp"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "services/native/web/router.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace veskar::native::desktop {

struct RGBA {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
  std::string title = "VESKAR";
  int width = 1400;
  int height = 900;
  int min_width = 1024;
  int min_height = 640;
  RGBA background{6, 8, 12, 255};
  // Also where WebKit keeps the page's storage ($XDG_DATA_HOME/<name>), so it must be set
  // before the web context exists.
  std::string program_name = "veskar";
  std::string start_url = "veskar://app/";
  // Lets WebDriver drive the window. Off unless asked for: it gives any local process
  // control of the app.
  bool automation = false;
  // How long shutdown waits for running requests and script calls after cancelling them.
  std::chrono::milliseconds shutdown_wait = std::chrono::seconds(10);
};

// What the start-up hook is given. The pointers are for the main thread only; the two
// functions may be called from any thread.
struct WindowContext {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<void(std::function<void()>)> RunOnMain;
  // Opens an https URL, or http on a loopback host, in the system browser (through GIO,
  // never a shell); anything else is refused and logged.
  std::function<void(std::string url)> OpenInBrowser;
};

// One method of the bound object: runs on a task of its own (never the main thread) under a
// context that shutdown cancels; its value, or its error's text, goes back to the script.
using ScriptMethod = std::function<platform::Result<nlohmann::json>(const platform::Context&)>;

// The one object bound to the page's script. The page reaches it as
// window.webkit.messageHandlers.<name>.postMessage({method}) and, on app pages only, through
// the global `global` whose functions return promises. Messages from any page not on the app
// scheme are refused.
struct ScriptObject {
  std::string name;
  std::string global;
  std::map<std::string, ScriptMethod> methods;
};

struct WindowSpec {
  WindowOptions options;
  web::Handler router;
  // Navigation: the sign-in redirect URL that loads on the app scheme, and the provider's
  // issuer, whose origin may show its sign-in pages in the view.
  std::string redirect_url;
  std::string issuer;
  ScriptObject bound;
  // Runs once the window is realised, before the first page load.
  std::function<void(const WindowContext&)> on_startup;
  platform::Logger log;
};

struct WindowOutcome {
  // Requests or script calls still running when shutdown stopped waiting for them.
  std::size_t still_running = 0;
};

class WindowRunner {
 public:
  virtual ~WindowRunner() = default;
  // Blocks until the window is closed, then cancels what still runs and waits for it (up to
  // options.shutdown_wait). An error: the window could not run at all.
  virtual platform::Result<WindowOutcome> Run(WindowSpec spec) = 0;
};

// The real window: GTK 3 and WebKitGTK. Run must be called on the process's main thread, at
// most once per process.
class GtkWindowRunner final : public WindowRunner {
 public:
  platform::Result<WindowOutcome> Run(WindowSpec spec) override;
};

// The document-start script that defines the bound object's global over postMessage.
std::string BindingScript(const ScriptObject& object);

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_WINDOW_H_
