#ifndef VESKAR_SERVICES_NATIVE_WEB_RECORDER_H_
#define VESKAR_SERVICES_NATIVE_WEB_RECORDER_H_

// The in-memory transport: a ResponseWriter that keeps what the handler sent, for tests
// and benchmarks that drive the router without a socket. Only flushed bytes count as
// delivered (what a socket or the window would have passed on), so a handler that
// forgets to flush a stream is caught by a test that waits for delivered lines.
// Thread-safe: a test thread may wait for delivered bytes while the handler runs, and may
// Disconnect to play a caller that goes away. A handler that returns delivers the rest.
// Abort before the first flush takes everything back; after it, the exchange is broken:
// the rest is never delivered.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "services/native/web/request.h"
#include "services/native/web/response.h"

namespace veskar::native::web {

class ResponseRecorder final : public ResponseWriter {
 public:
  ResponseRecorder() = default;
  // `can_flush` false plays a transport that can only deliver whole bodies.
  explicit ResponseRecorder(bool can_flush) : can_flush_(can_flush) {}

  HeaderMap& headers() override { return pending_headers_; }
  void WriteHeader(int status) override;
  platform::Status Write(std::string_view bytes) override;
  platform::Status Flush() override;
  bool CanFlush() const override { return can_flush_; }
  bool HeaderWritten() const override;
  bool Abort() override;

  // After this, every write and flush fails, and `on_disconnect` (when set) runs once:
  // the transport's "the caller went away".
  void Disconnect();
  void OnDisconnect(std::function<void()> callback);
  // Marks the exchange as over: what was written and not flushed counts as delivered.
  void Finish();

  // 0 until a status was written.
  int status() const;
  // The headers as they went out with the status (empty before that).
  HeaderMap sent_headers() const;
  std::string body() const;       // everything written
  std::string delivered() const;  // written and flushed (or finished)
  std::size_t flushes() const;
  bool finished() const;
  // Aborted after bytes were delivered: the caller saw a cut-off reply.
  bool broken() const;

  // Waits until `ready(delivered)` holds or the exchange finished; false after `watchdog`.
  // The watchdog only stops a hang; it is never the measure of a test.
  bool WaitDelivered(const std::function<bool(std::string_view)>& ready,
                     std::chrono::milliseconds watchdog = std::chrono::seconds(30)) const;

 private:
  void WriteHeaderLocked(int status);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  HeaderMap pending_headers_;  // the handler's; its task alone touches it
  HeaderMap sent_;
  int status_ = 0;
  std::string body_;
  std::size_t delivered_ = 0;
  std::size_t flushes_ = 0;
  bool can_flush_ = true;
  bool gone_ = false;
  bool finished_ = false;
  bool broken_ = false;
  std::function<void()> on_disconnect_;
};

// Runs `handler` on the calling thread over a fresh recorder and finishes it. The
// request's context is ended as a transport ends it when the exchange is over.
void Serve(const std::function<void(Request&, ResponseWriter&)>& handler, Request& request,
           ResponseRecorder& recorder);

}  // namespace veskar::native::web

#endif  // VESKAR_SERVICES_NATIVE_WEB_RECORDER_H_
