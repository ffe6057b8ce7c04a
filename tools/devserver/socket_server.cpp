#include "tools/devserver/socket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "platform/ascii.h"
#include "platform/thread.h"
#include "services/native/web/request.h"
#include "services/native/web/response.h"

namespace veskar::devserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using native::web::HeaderMap;

// Writes are gathered until a flush, the end of the reply or this many bytes.
constexpr std::size_t kWriteBuffer = 64 * 1024;

// Waits up to `idle` for `fd` to be ready for `events`; false on a time-out or an error.
bool WaitReady(int fd, short events, std::chrono::milliseconds idle,
               boost::system::error_code& ec) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, static_cast<int>(idle.count()));
    if (n > 0) return true;
    if (n == 0) {
      ec = net::error::timed_out;
      return false;
    }
    if (errno != EINTR) {
      ec = boost::system::error_code(errno, boost::system::system_category());
      return false;
    }
  }
}

// The connection's socket (non-blocking underneath) read and written with an idle
// time-out: a caller that sends or takes nothing for that long is dropped, so slow or
// silent callers cannot hold a thread each for ever.
class TimedSocket {
 public:
  using executor_type = tcp::socket::executor_type;

  TimedSocket(tcp::socket& socket, std::chrono::milliseconds idle) : socket_(socket), idle_(idle) {}
  executor_type get_executor() { return socket_.get_executor(); }

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      const std::size_t n = socket_.read_some(buffers, ec);
      if (ec != net::error::would_block && ec != net::error::try_again) return n;
      ec.clear();
      if (!WaitReady(socket_.native_handle(), POLLIN, idle_, ec)) return 0;
    }
  }
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      const std::size_t n = socket_.write_some(buffers, ec);
      if (ec != net::error::would_block && ec != net::error::try_again) return n;
      ec.clear();
      if (!WaitReady(socket_.native_handle(), POLLOUT, idle_, ec)) return 0;
    }
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  tcp::socket& socket_;
  std::chrono::milliseconds idle_;
};

// Cancels a request's context when its caller goes away while the handler runs. The
// handler may be silent for a long time (the engine thinking), so a failed write alone
// would notice too late.
//
// An end of input is not yet a hang-up: a caller may shut its sending side once the
// request is out and still read the answer. Only the socket failing (the caller's side
// closed and answering our bytes with a reset) is. So after an end of input the watch
// pokes the connection now and then with bytes that change nothing for the reader
// (`probe`); to a closed caller they bring back the reset that ends the request.
class DisconnectWatch {
 public:
  DisconnectWatch(int fd, platform::CancelFunc cancel, std::function<void()> probe)
      : fd_(fd),
        wake_(eventfd(0, EFD_CLOEXEC)),
        cancel_(std::move(cancel)),
        probe_(std::move(probe)) {
    // Without its thread the request simply goes unwatched.
    if (auto thread = platform::StartThread("disconnect watch", [this] { Run(); })) {
      thread_ = std::move(*thread);
    }
  }
  ~DisconnectWatch() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) close(wake_);
  }

 private:
  static constexpr int kProbeEveryMs = 1000;

  void Run() {
    pollfd fds[2] = {{fd_, POLLIN | POLLRDHUP, 0}, {wake_, POLLIN, 0}};
    bool input_ended = false;
    for (;;) {
      const int n = poll(fds, wake_ >= 0 ? 2 : 1, input_ended ? kProbeEveryMs : -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        cancel_();
        return;
      }
      if (n == 0) {
        probe_();
        continue;
      }
      if (fds[0].revents & POLLIN) {
        char c;
        const ssize_t got = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        // Bytes of a next request: the caller is still there, and this cannot tell more.
        if (got > 0) return;
      }
      if (fds[0].revents & (POLLIN | POLLRDHUP)) {
        // End of input: from now on only failures wake the poll, and probes go out.
        input_ended = true;
        fds[0].events = 0;
        probe_();
      }
    }
  }

  int fd_;
  int wake_;
  platform::CancelFunc cancel_;
  std::function<void()> probe_;
  std::thread thread_;
};

// One reply on the socket. The handler's thread writes it; the disconnect watch may
// probe it from its own thread, so every write to the socket holds `mu_`.
class SocketWriter final : public native::web::ResponseWriter {
 public:
  SocketWriter(TimedSocket& socket, unsigned version, bool keep_alive, bool is_head,
               platform::CancelFunc cancel)
      : socket_(socket),
        version_(version),
        keep_alive_(keep_alive),
        is_head_(is_head),
        cancel_(std::move(cancel)) {}

  HeaderMap& headers() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  platform::Status Write(std::string_view bytes) override {
    WriteHeader(200);
    if (failed_) return Gone();
    if (aborted_) return Aborted();
    if (!BodyAllowed()) return {};
    buffer_.append(bytes);
    if (buffer_.size() >= kWriteBuffer) return Send(false);
    return {};
  }
  platform::Status Flush() override {
    WriteHeader(200);
    if (failed_) return Gone();
    if (aborted_) return Aborted();
    return Send(false);
  }
  bool CanFlush() const override { return true; }
  bool HeaderWritten() const override { return status_ != 0; }
  bool Abort() override {
    std::lock_guard lock(mu_);
    buffer_.clear();
    if (!head_sent_ && !failed_ && !aborted_) {
      status_ = 0;
      return true;
    }
    // The connection closes without the reply's end: no last chunk, or short of its
    // Content-Length, or a reset where the close would have been the end.
    aborted_ = true;
    return false;
  }

  // The end of the reply.
  void Finish() {
    WriteHeader(200);
    if (failed_ || aborted_) return;
    if (!head_sent_ && !headers_.Has("Content-Length") && !chunk_forbidden() &&
        (BodyAllowed() || is_head_)) {
      headers_.Set("Content-Length", std::to_string(buffer_.size()));
    }
    (void)Send(true);
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  bool failed() const { return failed_; }
  // Aborted while its end was to be the connection's close: only a reset tells the
  // caller that it was cut.
  bool ends_by_reset() {
    std::lock_guard lock(mu_);
    return aborted_ && close_delimited_;
  }
  bool keep_alive() const { return keep_alive_ && !close_delimited_ && !aborted_; }

  // Sends bytes that change nothing for the reader, if the reply is at a point that
  // allows them: an interim "100 Continue" before the head (HTTP/1.1 callers accept
  // one at any time), or an event-stream comment line between whole lines of a
  // chunked event stream. Otherwise sends nothing.
  void Probe() {
    std::lock_guard lock(mu_);
    if (failed_ || finished_ || aborted_) return;
    if (!head_sent_) {
      if (version_ >= 11) (void)PutLocked("HTTP/1.1 100 Continue\r\n\r\n");
      return;
    }
    if (chunked_ && event_stream_ && last_sent_ == '\n') (void)PutLocked("2\r\n:\n\r\n");
  }

 private:
  bool chunk_forbidden() const { return status_ == 204 || status_ == 304 || status_ < 200; }
  bool BodyAllowed() const { return !is_head_ && !chunk_forbidden(); }

  platform::Status Gone() {
    return platform::Error("write: caller went away", platform::ErrorKind::kTransport);
  }
  platform::Status Aborted() {
    return platform::Error("write: reply aborted", platform::ErrorKind::kTransport);
  }

  platform::Status PutLocked(std::string_view data) {
    if (data.empty()) return {};
    boost::system::error_code ec;
    net::write(socket_, net::buffer(data.data(), data.size()), ec);
    if (ec) {
      failed_ = true;
      cancel_();
      return platform::Error("write: " + ec.message(), platform::ErrorKind::kTransport);
    }
    return {};
  }

  platform::Status Send(bool last) {
    std::string out;
    std::lock_guard lock(mu_);
    if (failed_) return Gone();
    if (!head_sent_) {
      head_sent_ = true;
      const bool has_length = headers_.Has("Content-Length");
      chunked_ = BodyAllowed() && !has_length && version_ >= 11;
      close_delimited_ = BodyAllowed() && !has_length && version_ < 11;
      event_stream_ = headers_.Get("Content-Type").starts_with("text/event-stream");
      headers_.Del("Transfer-Encoding");
      if (chunked_) headers_.Set("Transfer-Encoding", "chunked");
      if (!keep_alive_ || close_delimited_) headers_.Set("Connection", "close");
      out = "HTTP/1.1 " + std::to_string(status_) + " " +
            std::string(native::web::ReasonPhrase(status_)) + "\r\n";
      for (const auto& [name, value] : headers_.entries()) out += name + ": " + value + "\r\n";
      out += "\r\n";
    }
    if (!buffer_.empty()) {
      last_sent_ = buffer_.back();
      if (chunked_) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", buffer_.size());
        out += size;
        out += buffer_;
        out += "\r\n";
      } else {
        out += buffer_;
      }
      buffer_.clear();
    }
    if (last && chunked_) out += "0\r\n\r\n";
    return PutLocked(out);
  }

  TimedSocket& socket_;
  const unsigned version_;
  const bool keep_alive_;
  const bool is_head_;
  platform::CancelFunc cancel_;
  HeaderMap headers_;
  int status_ = 0;
  std::string buffer_;
  std::mutex mu_;
  // Guarded by mu_ once the head is out (the probe reads them).
  bool head_sent_ = false;
  bool chunked_ = false;
  bool event_stream_ = false;
  char last_sent_ = '\n';
  bool close_delimited_ = false;
  std::atomic<bool> failed_ = false;
  bool finished_ = false;
  // Written by the handler's thread under mu_; read there and by the probe.
  bool aborted_ = false;
};

native::web::Request ToRequest(const http::request<http::string_body>& in,
                               const tcp::endpoint& peer, std::string body) {
  std::string_view target(in.target().data(), in.target().size());
  // An absolute-form target ("http://host/path") names the path after its authority.
  if (const std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && target.front() != '/') {
    const std::size_t path = target.find('/', scheme + 3);
    target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
  }
  native::web::Request r = native::web::NewRequest(
      std::string(in.method_string().data(), in.method_string().size()), target, std::move(body));
  for (const auto& field : in) {
    r.headers.Add(std::string(field.name_string().data(), field.name_string().size()),
                  std::string(field.value().data(), field.value().size()));
  }
  r.host = r.headers.Get("Host");
  const std::string address = peer.address().to_string();
  r.remote_addr =
      (peer.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(peer.port());
  return r;
}

void PlainReply(TimedSocket& socket, int status, std::string_view text) {
  const std::string body = native::web::ErrorBody(text);
  platform::HeaderMap headers;
  native::web::SetErrorHeaders(headers);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    std::string(native::web::ReasonPhrase(status)) + "\r\n";
  for (const auto& [name, value] : headers.entries()) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  boost::system::error_code ec;
  net::write(socket, net::buffer(out), ec);
}

// A Host header naming this machine's loopback interface ("localhost", 127.0.0.0/8 or
// "[::1]", with or without a port), or none at all (HTTP/1.0). Any other name means a
// page of another site reached us through a name it points at 127.0.0.1 (DNS
// rebinding), and must not read the answers.
bool IsLoopbackHost(std::string_view host) {
  if (host.empty()) return true;
  std::string_view name = host;
  if (name.starts_with('[')) {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    return name.substr(1, close - 1) == "::1";
  }
  if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  if (platform::EqualFoldASCII(name, "localhost")) return true;
  boost::system::error_code ec;
  const net::ip::address_v4 v4 = net::ip::make_address_v4(std::string(name), ec);
  return !ec && v4.is_loopback();
}

// After refusing a request whose body is still arriving: tell the caller we are done
// sending and take what it still sends for a short while (at most a second or 4 MiB),
// so a caller that sends little more can finish its write and read the refusal; then the
// socket closes, which ends any write still blocked.
void DrainBriefly(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  const int fd = socket.native_handle();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  std::size_t left = 4 << 20;
  char sink[16 * 1024];
  while (left > 0 && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) < 0 && errno != EINTR) return;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (got <= 0) return;
    left -= std::min(left, static_cast<std::size_t>(got));
  }
}

}  // namespace

struct SocketServer::Impl {
  native::web::Handler handler;
  platform::Logger log;
  Options options;
  net::io_context io;
  tcp::acceptor acceptor{io};
  platform::Context root;
  platform::CancelFunc cancel_all;
  std::mutex mu;
  bool stopping = false;
  struct Connection {
    std::unique_ptr<tcp::socket> socket;
    std::thread thread;
    bool done = false;
  };
  std::list<Connection> connections;

  void ServeConnection(tcp::socket& raw) {
    boost::system::error_code ec;
    const tcp::endpoint peer = raw.remote_endpoint(ec);
    if (ec) return;
    raw.non_blocking(true, ec);
    if (ec) return;
    TimedSocket socket(raw, options.idle_timeout);
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      parser.header_limit(64 * 1024);
      http::read(socket, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        PlainReply(socket, 413, "request body too large");
        DrainBriefly(raw);
        return;
      }
      if (ec == http::error::end_of_stream || ec) {
        if (ec && ec != http::error::end_of_stream && ec != net::error::eof &&
            ec != net::error::connection_reset && ec != net::error::operation_aborted &&
            ec != net::error::bad_descriptor && ec != net::error::timed_out) {
          PlainReply(socket, 400, "bad request");
        }
        return;
      }
      http::request<http::string_body> in = parser.release();
      native::web::Request request = ToRequest(in, peer, std::move(in.body()));
      if (!IsLoopbackHost(request.host)) {
        PlainReply(socket, 421, "this server answers only for localhost");
        return;
      }
      auto [ctx, cancel] = platform::WithCancel(root);
      request.ctx = ctx;
      SocketWriter writer(socket, in.version(), in.keep_alive(), request.method == "HEAD", cancel);
      {
        DisconnectWatch watch(raw.native_handle(), cancel, [&writer] { writer.Probe(); });
        try {
          handler(request, writer);
        } catch (const std::exception& e) {
          log.Error("devserver_handler_failed", {{"error", std::string(e.what())}});
        } catch (...) {
          log.Error("devserver_handler_failed", {{"error", "unknown exception"}});
        }
        writer.Finish();
      }
      cancel();
      if (writer.ends_by_reset()) {
        // Under the lock Stop takes to shut connections down.
        std::lock_guard lock(mu);
        raw.set_option(net::socket_base::linger(true, 0), ec);
        raw.close(ec);
        return;
      }
      if (writer.failed() || !writer.keep_alive()) return;
    }
  }
};

SocketServer::SocketServer(native::web::Handler handler, platform::Logger log, Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->log = std::move(log);
  impl_->options = options;
  auto [root, cancel] = platform::WithCancel(platform::Context::Background());
  impl_->root = root;
  impl_->cancel_all = cancel;
}

SocketServer::~SocketServer() { Stop(); }

platform::Result<int> SocketServer::Listen(int port) {
  boost::system::error_code ec;
  const tcp::endpoint at(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(at.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(at, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return platform::Error("listen 127.0.0.1:" + std::to_string(port) + ": " + ec.message(),
                           platform::ErrorKind::kTransport);
  }
  return static_cast<int>(impl_->acceptor.local_endpoint().port());
}

void SocketServer::Serve() {
  for (;;) {
    auto socket = std::make_unique<tcp::socket>(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(*socket, ec);
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    // Finished connections are joined here, so a long run keeps no dead threads.
    for (auto it = impl_->connections.begin(); it != impl_->connections.end();) {
      if (it->done) {
        it->thread.join();
        it = impl_->connections.erase(it);
      } else {
        ++it;
      }
    }
    if (ec) continue;
    Impl::Connection& c = impl_->connections.emplace_back();
    c.socket = std::move(socket);
    Impl* impl = impl_.get();
    // Closed at once, not at the next accept: the caller sees the end now, and an idle
    // server keeps no finished sockets open.
    auto close = [impl, &c] {
      std::lock_guard lock(impl->mu);
      boost::system::error_code ignored;
      c.socket->shutdown(tcp::socket::shutdown_both, ignored);
      c.socket->close(ignored);
      c.done = true;
    };
    auto thread = platform::StartThread(
        "connection",
        [impl, &c, close] {
          impl->ServeConnection(*c.socket);
          close();
        },
        [impl, close](const platform::Escaped& e) {
          impl->log.Error("thread_exception", {{"thread", "connection"},
                                               {"error", e.what.value_or("unknown exception")}});
          close();
        });
    if (!thread) {
      impl->log.Error("devserver: cannot serve connection", {{"error", thread.error()}});
      boost::system::error_code ignored;
      c.socket->close(ignored);
      impl->connections.pop_back();
      continue;
    }
    c.thread = std::move(*thread);
  }
}

void SocketServer::Stop() {
  std::list<Impl::Connection> connections;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    // shutdown() wakes a thread blocked in accept() or read(); close() alone does not.
    if (impl_->acceptor.is_open()) ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (Impl::Connection& c : impl_->connections) {
      if (!c.done) ::shutdown(c.socket->native_handle(), SHUT_RDWR);
    }
  }
  impl_->cancel_all();
  {
    std::lock_guard lock(impl_->mu);
    connections.swap(impl_->connections);
  }
  for (Impl::Connection& c : connections) c.thread.join();
}

}  // namespace veskar::devserver
