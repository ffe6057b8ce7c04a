#ifndef VESKAR_SERVICES_NATIVE_CLIENT_STREAM_H_
#define VESKAR_SERVICES_NATIVE_CLIENT_STREAM_H_

// Byte streams from a producer to one reader, the shape in which every inference mode
// hands its server-sent events to the chat relay.
//  - ByteStream is the reader's end. Closing it (or dropping it) tells the producer to
//    stop: an upstream transfer is aborted, an in-process writer's next write fails.
//  - Pipe, by default, has no buffer: a write waits until the reader has taken every
//    byte, so the producer runs at the caller's pace. Given a capacity it holds up to that
//    many bytes, and a write waits only for room, as a socket's buffer does; the upstream
//    streams use that, so a burst of short lines costs one wake-up, not one per line.
//    The writer ends it with CloseWithError, and the reader then sees the normal end (no
//    error) or that error, after every byte written before it.
//  - OpenStream sends an HTTP request on a thread of its own and returns as soon as the
//    status is known: with 200, a stream of the reply's lines (line ends as "\n"); with
//    another status, up to a limit of the reply's first bytes; with no reply, the error.
// Pipe is thread-safe between its two ends; a ByteStream is read by one task.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"

namespace veskar::native::client {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Blocks until bytes are there; 0 at the normal end; the producer's error otherwise.
  virtual platform::Result<std::size_t> Read(char* out, std::size_t max) = 0;
  // Idempotent; also done by the destructor.
  virtual void Close() = 0;
};

class Pipe {
 public:
  // `capacity` 0: every write waits for the reader.
  explicit Pipe(std::size_t capacity = 0) : capacity_(capacity) {}
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Writer: waits until the reader has taken all of `bytes`. Fails once the reader has
  // closed ("write on closed pipe") or the writer has.
  platform::Status Write(std::string_view bytes);
  // Writer: no more bytes; the reader sees `error`, or the normal end without one.
  // Only the first call counts.
  void CloseWithError(std::optional<platform::Error> error = std::nullopt);

  // Reader side, as ByteStream describes it.
  platform::Result<std::size_t> Read(char* out, std::size_t max);
  void CloseRead();

  // The reader's end as a ByteStream that closes the pipe when dropped.
  static std::unique_ptr<ByteStream> Reader(std::shared_ptr<Pipe> pipe);

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view pending_;  // unbuffered: the bytes of the write under way
  std::string buffer_;        // buffered: bytes not read yet, from `offset_`
  std::size_t offset_ = 0;
  bool write_closed_ = false;
  bool read_closed_ = false;
  std::optional<platform::Error> error_;
};

// A stream from bytes already in memory, for tests and fakes.
std::unique_ptr<ByteStream> StringStream(std::string data,
                                         std::optional<platform::Error> error = std::nullopt);

// The outcome of a streaming call: an open stream with status 200, or no stream, the
// upstream's status (0 when none was received) and the error.
struct Streamed {
  std::unique_ptr<ByteStream> stream;
  int status = 0;
  std::optional<platform::Error> error;

  bool ok() const { return stream != nullptr; }
  static Streamed Failed(int status, platform::Error error) {
    return Streamed{nullptr, status, std::move(error)};
  }
};

struct StreamReply {
  int status = 0;
  std::unique_ptr<ByteStream> stream;  // with status 200
  std::string error_body;              // otherwise: at most `error_body_limit` bytes
};

// Errors only when no reply came (a transport failure, or the context ended first).
platform::Result<StreamReply> OpenStream(const platform::HttpClient& http,
                                         const platform::Context& ctx,
                                         platform::HttpRequest request,
                                         std::size_t error_body_limit = 1024);

}  // namespace veskar::native::client

#endif  // VESKAR_SERVICES_NATIVE_CLIENT_STREAM_H_
