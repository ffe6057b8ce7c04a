#include "tools/devserver/args.h"

#include <charconv>

namespace veskar::devserver {

platform::Result<Args> ParseArgs(const std::vector<std::string>& args) {
  Args out;
  bool listen_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    if (a == "--desktop") {
      out.desktop = true;
      continue;
    }
    if (a == "--github-api") {
      if (i + 1 >= args.size()) return platform::Error("devserver: --github-api needs a value");
      out.github_api = args[++i];
      continue;
    }
    if (a == "--tools-api") {
      if (i + 1 >= args.size()) return platform::Error("devserver: --tools-api needs a value");
      out.tools_api = args[++i];
      continue;
    }
    if (a == "--listen") {
      if (i + 1 >= args.size()) return platform::Error("devserver: --listen needs a value");
      value = args[++i];
    } else if (a.rfind("--listen=", 0) == 0) {
      value = a.substr(9);
    } else {
      return platform::Error("devserver: unknown argument \"" + a +
                             "\" (usage: veskar-devserver --listen 127.0.0.1:PORT [--desktop] [--github-api URL] [--tools-api URL])");
    }
    constexpr std::string_view kHost = "127.0.0.1:";
    if (value.rfind(kHost, 0) != 0) {
      return platform::Error("devserver: --listen must be 127.0.0.1:PORT (loopback only)");
    }
    const std::string_view port = std::string_view(value).substr(kHost.size());
    int n = -1;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 0 ||
        n > 65535) {
      return platform::Error("devserver: bad port \"" + std::string(port) + "\"");
    }
    out.port = n;
    listen_seen = true;
  }
  if (!listen_seen) return platform::Error("devserver: --listen 127.0.0.1:PORT is required");
  return out;
}

}  // namespace veskar::devserver
