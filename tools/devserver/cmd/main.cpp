// veskar-devserver: the service on a loopback socket, built through the same start-up as
// the desktop program, for browser tests and for running without a window.
//   veskar-devserver --listen 127.0.0.1:PORT [--desktop] [--github-api URL] [--tools-api URL]
// The first line on standard output is "listening on http://127.0.0.1:PORT" once the
// socket accepts; logs go to standard error. SIGINT or SIGTERM stops it cleanly.

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "services/native/startup/startup.h"
#include "tools/devserver/args.h"
#include "tools/devserver/socket_server.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a caller that hangs up must fail a write, not the process
  // Signals are taken by one watcher thread, so every other thread starts with them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto args = veskar::devserver::ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (!args) {
    std::cerr << args.error().message() << "\n";
    return 2;
  }
  veskar::platform::HttpGlobalInit();

  veskar::native::startup::Options options;
  options.is_desktop = args->desktop;
  if (!args->github_api.empty()) options.router.github_api_url = args->github_api;
  if (const std::string& tools = args->tools_api; !tools.empty()) {
    options.core.client.endpoints = {tools, tools, tools, tools, tools, tools};
  }
  auto service = veskar::native::startup::Start(std::move(options));
  if (!service) {
    std::cerr << service.error().message() << "\n";
    return 1;
  }
  veskar::devserver::SocketServer server(service->Router, service->Log);
  auto port = server.Listen(args->port);
  if (!port) {
    service->Log.Error("devserver: cannot listen", {{"err", port.error()}});
    (void)service->Close();
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << *port << std::endl;

  std::thread watcher([&server, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.Stop();
  });
  server.Serve();
  server.Stop();
  // Serve only returns after Stop, which only the watcher calls.
  watcher.join();
  if (auto closed = service->Close(); !closed) {
    service->Log.Warn("core deps close failed", {{"error", closed.error()}});
  }
  return 0;
}
