/*
 * Connects one producer thread to one reader through Pipe, and builds OpenStream on it. The
 * request thread writes each reply line into a buffered Pipe and reports the status through a
 * shared Opening record, while the caller blocks until the status or a failure is known. On a 200
 * the caller gets an HttpLineStream that owns the read end, the thread and the cancel function. On
 * any other outcome the thread is joined before OpenStream returns. MemoryStream replays bytes
 * already in memory behind the same ByteStream interface.
 */
#include "services/native/client/stream.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/thread.h"

namespace veskar::native::client {
namespace {

// 262,144 bytes of unread reply may sit in the pipe before Pipe::Write blocks.
constexpr std::size_t kUpstreamBuffer = 256 * 1024;

platform::Error ClosedPipe() {
  return platform::Error("io: read/write on closed pipe", platform::ErrorKind::kTransport);
}

class PipeReader final : public ByteStream {
 public:
  explicit PipeReader(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~PipeReader() override { Close(); }
  platform::Result<std::size_t> Read(char* out, std::size_t max) override {
    return pipe_->Read(out, max);
  }
  void Close() override { pipe_->CloseRead(); }

 private:
  std::shared_ptr<Pipe> pipe_;
};

class MemoryStream final : public ByteStream {
 public:
  MemoryStream(std::string data, std::optional<platform::Error> error)
      : data_(std::move(data)), error_(std::move(error)) {}
  platform::Result<std::size_t> Read(char* out, std::size_t max) override {
    // After Close, every read fails with the closed-pipe error, even when bytes are left.
    if (closed_) return ClosedPipe();
    const std::size_t n = std::min(max, data_.size() - offset_);
    // Past the end, this and every later read gives the stored error if one was given, otherwise
    // 0.
    if (n == 0) {
      if (error_) return *error_;
      return std::size_t{0};
    }
    std::memcpy(out, data_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  void Close() override { closed_ = true; }

 private:
  std::string data_;
  std::size_t offset_ = 0;
  std::optional<platform::Error> error_;
  bool closed_ = false;
};

// What the request's thread and the caller share until the status is known.
struct Opening {
  std::mutex mu;
  std::condition_variable cv;
  bool known = false;
  int status = 0;
  std::optional<platform::Error> error;
  std::string error_body;
};

// The reader's end of a reply that streams on its own thread.
class HttpLineStream final : public ByteStream {
 public:
  HttpLineStream(std::shared_ptr<Pipe> pipe, std::thread thread, platform::CancelFunc cancel)
      : pipe_(std::move(pipe)), thread_(std::move(thread)), cancel_(std::move(cancel)) {}
  ~HttpLineStream() override { Close(); }
  platform::Result<std::size_t> Read(char* out, std::size_t max) override {
    return pipe_->Read(out, max);
  }
  // The read end is closed first so that a request thread blocked in Pipe::Write wakes, its line
  // handler returns false and the transfer stops. Only then can the join finish, since joining
  // first could wait forever on that blocked write.
  void Close() override {
    pipe_->CloseRead();
    if (cancel_) cancel_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<Pipe> pipe_;
  std::thread thread_;
  platform::CancelFunc cancel_;
};

}  // namespace

platform::Status Pipe::Write(std::string_view bytes) {
  std::unique_lock lock(mu_);
  if (read_closed_ || write_closed_) return ClosedPipe();
  if (bytes.empty()) return {};
  if (capacity_ > 0) {
    while (!bytes.empty()) {
      // Waits until fewer than capacity bytes are unread. For example, with 100 unread bytes in
      // the 262,144-byte buffer, a 300,000-byte write puts 262,044 in now and waits for the reader
      // before adding the rest.
      cv_.wait(lock, [&] { return buffer_.size() - offset_ < capacity_ || read_closed_; });
      if (read_closed_) return ClosedPipe();
      if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
      }
      const std::size_t n = std::min(bytes.size(), capacity_ - (buffer_.size() - offset_));
      buffer_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      cv_.notify_all();
    }
    return {};
  }
  // Unbuffered, the reader copies straight from the caller's bytes, so the write cannot return
  // until they are all taken or the reader has closed.
  pending_ = bytes;
  cv_.notify_all();
  cv_.wait(lock, [&] { return pending_.empty() || read_closed_; });
  // Dropping the leftover view keeps the reader from touching the caller's memory once Write has
  // returned.
  if (!pending_.empty()) {
    pending_ = {};
    return ClosedPipe();
  }
  return {};
}

void Pipe::CloseWithError(std::optional<platform::Error> error) {
  {
    std::lock_guard lock(mu_);
    if (write_closed_) return;
    write_closed_ = true;
    error_ = std::move(error);
  }
  cv_.notify_all();
}

platform::Result<std::size_t> Pipe::Read(char* out, std::size_t max) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] {
    return !pending_.empty() || offset_ < buffer_.size() || write_closed_ || read_closed_;
  });
  if (read_closed_) return ClosedPipe();
  // Buffered bytes, then a pending write, are handed out before the end or the writer's error, so
  // that error arrives only after every byte written before it.
  if (offset_ < buffer_.size()) {
    const std::size_t n = std::min(max, buffer_.size() - offset_);
    std::memcpy(out, buffer_.data() + offset_, n);
    offset_ += n;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    }
    cv_.notify_all();
    return n;
  }
  if (!pending_.empty()) {
    const std::size_t n = std::min(max, pending_.size());
    std::memcpy(out, pending_.data(), n);
    pending_.remove_prefix(n);
    if (pending_.empty()) cv_.notify_all();
    return n;
  }
  if (error_) return *error_;
  return std::size_t{0};
}

void Pipe::CloseRead() {
  {
    std::lock_guard lock(mu_);
    read_closed_ = true;
  }
  cv_.notify_all();
}

std::unique_ptr<ByteStream> Pipe::Reader(std::shared_ptr<Pipe> pipe) {
  return std::make_unique<PipeReader>(std::move(pipe));
}

std::unique_ptr<ByteStream> StringStream(std::string data, std::optional<platform::Error> error) {
  return std::make_unique<MemoryStream>(std::move(data), std::move(error));
}

platform::Result<StreamReply> OpenStream(const platform::HttpClient& http,
                                         const platform::Context& ctx,
                                         platform::HttpRequest request,
                                         std::size_t error_body_limit) {
  auto opening = std::make_shared<Opening>();
  // As much as a socket would hold, so the relay takes a burst of lines at once.
  auto pipe = std::make_shared<Pipe>(kUpstreamBuffer);
  // The request runs under its own cancellable child context, so closing the stream can stop the
  // transfer without ending the caller's context.
  auto [stream_ctx, cancel] = platform::WithCancel(ctx);

  // The status the reply announced, 0 until then; read again after a failure.
  auto status = std::make_shared<int>(0);
  // How the transfer ended: a 200 ends the pipe, anything else answers the opener.
  auto settle = [opening, pipe, error_body_limit](
                    int status, std::optional<platform::Error> failure, std::string body) {
    // With a 200 the opener has already gone on, so the outcome goes into the pipe: no failure is
    // the normal end, and a failure is what the reader sees after the last line.
    if (status == 200) {
      pipe->CloseWithError(failure);
      return;
    }
    {
      std::lock_guard lock(opening->mu);
      opening->known = true;
      // Status 0 means no headers arrived, so the opener gets the transport's error or a generic
      // one. Any other status keeps only the status and the (possibly empty) body, even when a
      // failure came with it.
      if (status == 0) {
        opening->error = failure.value_or(platform::Error("no reply"));
      } else {
        // An error page over the client's whole-body cap leaves no text, only the status.
        opening->status = status;
        if (body.size() > error_body_limit) body.resize(error_body_limit);
        opening->error_body = std::move(body);
      }
    }
    opening->cv.notify_all();
  };

  auto thread = platform::StartThread(
      "stream",
      [&http, stream_ctx = stream_ctx, request = std::move(request), opening, pipe, status,
       settle] {
        auto announce = [&opening](int status) {
          {
            std::lock_guard lock(opening->mu);
            if (opening->known) return;
            opening->known = true;
            opening->status = status;
          }
          opening->cv.notify_all();
        };
        std::string line_out;
        platform::StreamHandlers handlers;
        handlers.on_headers = [&](int s, const platform::HeaderMap&) {
          *status = s;
          if (s != 200) return false;  // an error page is read whole, then cut
          announce(200);
          return true;
        };
        // One buffer is reused for every line. The write blocks while the pipe is full, and its
        // failure once the reader has closed returns false, which aborts the transfer.
        handlers.on_line = [&](std::string_view line) {
          line_out.assign(line).push_back('\n');
          return pipe->Write(line_out).ok();
        };
        auto result = http.DoStream(stream_ctx, request, handlers);
        // Each ending of the transfer goes through settle, which, together with announce, is what
        // releases the caller's wait below.
        if (result) {
          settle(*status, std::nullopt, std::move(result->body));
        } else {
          settle(*status, result.error(), "");
        }
      },
      [status, settle](const platform::Escaped& e) {
        settle(*status,
               e.what ? platform::Error("stream: " + *e.what)
                      : platform::Error("stream: unknown failure"),
               "");
      });
  if (!thread) {
    // No thread started, so the child context is released and nothing waits.
    cancel();
    return platform::Error::Wrap("stream", thread.error());
  }

  {
    std::unique_lock lock(opening->mu);
    opening->cv.wait(lock, [&] { return opening->known; });
  }
  if (opening->status == 200) {
    StreamReply reply;
    reply.status = 200;
    // The stream now owns the thread and the cancel function; closing or dropping it stops and
    // joins them.
    reply.stream = std::make_unique<HttpLineStream>(pipe, std::move(*thread), cancel);
    return reply;
  }
  // The thread has settled but may still be unwinding; joining here means no request thread
  // outlives a non-200 OpenStream.
  thread->join();
  cancel();
  // Only the no-reply case carries an error; any other status comes back as a reply with its cut
  // error page.
  if (opening->error) return *opening->error;
  StreamReply reply;
  reply.status = opening->status;
  reply.error_body = std::move(opening->error_body);
  return reply;
}

}  // namespace veskar::native::client
