#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_CALLBACK_SERVER_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_CALLBACK_SERVER_H_

// The sign-in's loopback HTTP server: 127.0.0.1 at a port the system picks, bound without
// address or port reuse, so no other program can take callbacks meant for this sign-in.
// Any local program may connect, so no connection may hold up another or the end of the
// sign-in:
//  - one thread polls the listener and every connection at once, so a slow or silent
//    connection never keeps another from being read or answered;
//  - each connection has one deadline from its accept for its whole request: reading the
//    head and writing the reply; a connection past it is closed;
//  - one request per connection; the reply says "Connection: close". A body, if any, is
//    not read: the handler sees the method's path and query only;
//  - Shutdown closes the listener and every connection that is not being answered at
//    once; a reply already being written gets the grace it is given to finish;
//  - at most kMaxCallbackConnections are open; more wait in the listen queue.
// Threads: Start runs the loop on a thread of its own, which calls the handler (it must
// not block). Shutdown may be called from any thread and joins the loop's thread; the
// destructor shuts down without grace.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/url.h"

namespace veskar::native::desktop {

// A browser sends its request at once; a few seconds cover a slow machine.
inline constexpr std::chrono::seconds kCallbackRequestDeadline{5};
inline constexpr std::size_t kMaxCallbackConnections = 64;

// A reply of the loopback server.
struct CallbackPage {
  int status = 200;
  std::string content_type;
  std::string body;
};

using CallbackHandler =
    std::function<CallbackPage(std::string_view path, const platform::URLValues& query)>;

class CallbackServer {
 public:
  struct Options {
    std::chrono::milliseconds request_deadline = kCallbackRequestDeadline;
  };

  explicit CallbackServer(CallbackHandler handler);
  CallbackServer(CallbackHandler handler, Options options);
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Binds 127.0.0.1:0 and listens; gives the chosen port.
  platform::Result<int> Listen();
  // Serves on a thread of its own; `on_failure` runs there when serving ends by itself
  // (not by Shutdown). Call once, after Listen.
  platform::Status Start(std::function<void(platform::Error)> on_failure);
  // Stops serving: see above. Later calls do nothing.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_CALLBACK_SERVER_H_
