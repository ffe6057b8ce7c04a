#include "tools/devserver/socket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <exception>
#include <list>
#include <string>
#include <utility>

#include "services/native/server/web/request.h"
#include "services/native/server/web/response.h"

namespace veskar::devserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using native::web::HeaderMap;

// Writes are gathered until a flush, the end of the reply or this many bytes.
constexpr std::size_t kWriteBuffer = 64 * 1024;

// Cancels a request's context when its caller goes away while the handler runs. The
// handler may be silent for a long time (the engine thinking), so a failed write alone
// would notice too late.
class DisconnectWatch {
 public:
  DisconnectWatch(int fd, platform::CancelFunc cancel)
      : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC)), cancel_(std::move(cancel)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~DisconnectWatch() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
    thread_.join();
    if (wake_ >= 0) close(wake_);
  }

 private:
  void Run() {
    pollfd fds[2] = {{fd_, POLLIN | POLLRDHUP, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      const int n = poll(fds, wake_ >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
        cancel_();
        return;
      }
      if (fds[0].revents & POLLIN) {
        char c;
        const ssize_t got = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0) cancel_();
        // Bytes of a next request: the caller is still there, and this cannot tell more.
        return;
      }
    }
  }

  int fd_;
  int wake_;
  platform::CancelFunc cancel_;
  std::thread thread_;
};

// One reply on the socket.
class SocketWriter final : public native::web::ResponseWriter {
 public:
  SocketWriter(tcp::socket& socket, unsigned version, bool keep_alive, bool is_head,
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
    if (!BodyAllowed()) return {};
    buffer_.append(bytes);
    if (buffer_.size() >= kWriteBuffer) return Send(false);
    return {};
  }
  platform::Status Flush() override {
    WriteHeader(200);
    if (failed_) return Gone();
    return Send(false);
  }
  bool CanFlush() const override { return true; }
  bool HeaderWritten() const override { return status_ != 0; }

  // The end of the reply.
  void Finish() {
    WriteHeader(200);
    if (failed_) return;
    if (!head_sent_ && !headers_.Has("Content-Length") && !chunk_forbidden() &&
        (BodyAllowed() || is_head_)) {
      headers_.Set("Content-Length", std::to_string(buffer_.size()));
    }
    (void)Send(true);
  }
  bool failed() const { return failed_; }
  bool keep_alive() const { return keep_alive_ && !close_delimited_; }

 private:
  bool chunk_forbidden() const { return status_ == 204 || status_ == 304 || status_ < 200; }
  bool BodyAllowed() const { return !is_head_ && !chunk_forbidden(); }

  platform::Status Gone() {
    return platform::Error("write: caller went away", platform::ErrorKind::kTransport);
  }

  platform::Status Put(std::string_view data) {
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
    if (!head_sent_) {
      head_sent_ = true;
      const bool has_length = headers_.Has("Content-Length");
      chunked_ = BodyAllowed() && !has_length && version_ >= 11;
      close_delimited_ = BodyAllowed() && !has_length && version_ < 11;
      headers_.Del("Transfer-Encoding");
      if (chunked_) headers_.Set("Transfer-Encoding", "chunked");
      if (!keep_alive_ || close_delimited_) headers_.Set("Connection", "close");
      out = "HTTP/1.1 " + std::to_string(status_) + " " +
            std::string(native::web::ReasonPhrase(status_)) + "\r\n";
      for (const auto& [name, value] : headers_.entries()) out += name + ": " + value + "\r\n";
      out += "\r\n";
    }
    if (!buffer_.empty()) {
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
    return Put(out);
  }

  tcp::socket& socket_;
  const unsigned version_;
  const bool keep_alive_;
  const bool is_head_;
  platform::CancelFunc cancel_;
  HeaderMap headers_;
  int status_ = 0;
  std::string buffer_;
  bool head_sent_ = false;
  bool chunked_ = false;
  bool close_delimited_ = false;
  bool failed_ = false;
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

void PlainReply(tcp::socket& socket, int status, std::string_view text) {
  const std::string body = std::string(text) + "\n";
  const std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                          std::string(native::web::ReasonPhrase(status)) +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "X-Content-Type-Options: nosniff\r\nConnection: close\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
  boost::system::error_code ec;
  net::write(socket, net::buffer(out), ec);
}

}  // namespace

struct SocketServer::Impl {
  native::web::Handler handler;
  platform::Logger log;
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

  void ServeConnection(tcp::socket& socket) {
    boost::system::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      parser.header_limit(64 * 1024);
      http::read(socket, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        PlainReply(socket, 413, "request body too large");
        return;
      }
      if (ec == http::error::end_of_stream || ec) {
        if (ec && ec != http::error::end_of_stream && ec != net::error::eof &&
            ec != net::error::connection_reset && ec != net::error::operation_aborted &&
            ec != net::error::bad_descriptor) {
          PlainReply(socket, 400, "bad request");
        }
        return;
      }
      http::request<http::string_body> in = parser.release();
      native::web::Request request = ToRequest(in, peer, std::move(in.body()));
      auto [ctx, cancel] = platform::WithCancel(root);
      request.ctx = ctx;
      SocketWriter writer(socket, in.version(), in.keep_alive(), request.method == "HEAD", cancel);
      {
        DisconnectWatch watch(socket.native_handle(), cancel);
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
      if (writer.failed() || !writer.keep_alive()) return;
    }
  }
};

SocketServer::SocketServer(native::web::Handler handler, platform::Logger log)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->log = std::move(log);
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
    c.thread = std::thread([impl, &c] {
      impl->ServeConnection(*c.socket);
      boost::system::error_code ignored;
      c.socket->shutdown(tcp::socket::shutdown_both, ignored);
      std::lock_guard lock(impl->mu);
      c.done = true;
    });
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
      ::shutdown(c.socket->native_handle(), SHUT_RDWR);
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
