/*
 * Runs a named body on a new std::thread inside a wrapper that catches whatever the body throws,
 * reports it through on_escape or the default logger, and releases the body and then the handler
 * before the thread ends.
 */
#include "platform/thread.h"

#include <exception>
#include <system_error>
#include <utility>

#include "platform/log.h"

namespace veskar::platform {

Result<std::thread> StartThread(std::string_view name, std::function<void()> body,
                                EscapeHandler on_escape) {
  try {
    // The name is copied into a std::string because the caller's view may not outlive the thread.
    return std::thread([name = std::string(name), body = std::move(body),
                        on_escape = std::move(on_escape)]() mutable {
      std::optional<Escaped> escaped;
      try {
        body();
      } catch (const std::exception& e) {
        escaped = Escaped{e.what()};
      } catch (...) {
        escaped = Escaped{std::nullopt};
      }
      body = nullptr;
      if (escaped) {
        // Nothing may leave a std::thread's function, because that calls std::terminate.
        try {
          if (on_escape) {
            on_escape(*escaped);
          } else {
            DefaultLogger().Error(
                "thread_exception",
                {{"thread", name}, {"error", escaped->what.value_or("unknown exception")}});
          }
        } catch (...) {
          // Reporting failed too; the thread still ends quietly.
        }
      }
      on_escape = nullptr;
    });
  } catch (const std::system_error& e) {
    return Error("start " + std::string(name) + ": " + e.what());
  }
}

}  // namespace veskar::platform
