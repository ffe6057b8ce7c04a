// The desktop program: start-up, then the window until it is closed. Reads only the
// environment; the one argument, --automation, lets WebDriver drive the window and is off
// unless given.

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "platform/http_client.h"
#include "services/native/cmd/desktop/app.h"
#include "services/native/cmd/desktop/window.h"

int main(int argc, char** argv) {
  using namespace veskar;
  // Some graphics stacks show a blank window with WebKit's DMA-BUF renderer; a value the
  // user set wins.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // A peer that goes away mid-write must fail that write, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  platform::HttpGlobalInit();

  native::desktop::AppOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  native::desktop::GtkWindowRunner runner;
  return native::desktop::RunApp(std::move(options), runner);
}
