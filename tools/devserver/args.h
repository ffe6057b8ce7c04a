#ifndef VESKAR_TOOLS_DEVSERVER_ARGS_H_
#define VESKAR_TOOLS_DEVSERVER_ARGS_H_

// The development server's command line:
//   veskar-devserver --listen 127.0.0.1:PORT [--desktop] [--github-api URL] [--tools-api URL]
// Port 0 lets the system pick one. Only the loopback address is accepted: the service
// answers any local page's cross-origin requests, so it must never face a network.
// --github-api replaces the issue tracker's API address, and --tools-api the address of
// every outside service the tools call (game API, killboard, appraisal, currency rates,
// battle-report sites); tests give a loopback fake or a dead port.

#include <string>
#include <vector>

#include "platform/error.h"

namespace veskar::devserver {

struct Args {
  int port = 0;
  bool desktop = false;  // the page's desktop flag and the status bar's "local"
  std::string github_api;  // empty: the tracker's public API
  std::string tools_api;   // empty: each tool service at its public address
};

platform::Result<Args> ParseArgs(const std::vector<std::string>& args);

}  // namespace veskar::devserver

#endif  // VESKAR_TOOLS_DEVSERVER_ARGS_H_
