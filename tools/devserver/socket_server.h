#ifndef VESKAR_TOOLS_DEVSERVER_SOCKET_SERVER_H_
#define VESKAR_TOOLS_DEVSERVER_SOCKET_SERVER_H_

// Serves the router on a loopback socket, for browser tests and for running the service
// without a window. HTTP/1.1 through Boost.Beast, one thread per connection:
//  - request bodies are read whole up to 16 MiB (above every handler's own cap, so the
//    handlers' limits decide; a larger one gets 413);
//  - a reply without a known length goes out chunked, and every Flush writes a chunk at
//    once; nothing here compresses or holds bytes back;
//  - an aborted reply that is still all in the write buffer is dropped, so the handler
//    can answer anew; one that has begun to go out ends with its connection, without
//    its last chunk or short of its length (a reset where the close would end it), so
//    the caller never takes it for complete;
//  - the request's context ends when the caller goes away (its socket fails while the
//    handler runs; a caller that only shut its sending side is still there) or a write
//    fails, and when the server stops;
//  - a caller that sends or takes nothing for `idle_timeout` is dropped, and a finished
//    connection's socket closes at once;
//  - only requests whose Host names the loopback interface are answered (421 otherwise),
//    so no other site's page can read answers through a name it points here.
// Thread-safe: Stop may be called from any thread (a signal watcher); it closes the
// listener and every connection, cancels running requests and joins their threads.

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "services/native/web/router.h"

namespace veskar::devserver {

inline constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;

struct SocketServerOptions {
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
};

class SocketServer {
 public:
  using Options = SocketServerOptions;

  SocketServer(native::web::Handler handler, platform::Logger log, Options options = {});
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and returns the port bound.
  platform::Result<int> Listen(int port);
  // Accepts connections until Stop.
  void Serve();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veskar::devserver

#endif  // VESKAR_TOOLS_DEVSERVER_SOCKET_SERVER_H_
