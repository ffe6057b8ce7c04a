#include "services/native/cmd/desktop/callback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.h"
#include "services/native/web/response.h"

namespace veskar::native::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// Far above any callback's request line and headers.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// After a failed accept (out of descriptors, say) the listener is left alone this long,
// so the loop does not spin on a listener that stays readable.
constexpr std::chrono::milliseconds kAcceptPause{100};

platform::Error Errno(std::string_view op, int err) {
  return platform::Error(std::string(op) + ": " + std::strerror(err));
}

struct Connection {
  enum class Phase {
    kReading,   // the request head is not in yet
    kWriting,   // the reply is going out
    kDraining,  // the reply is out and our side shut: the peer's last bytes are taken
  };
  int fd = -1;
  Clock::time_point deadline;
  Phase phase = Phase::kReading;
  std::string in;
  std::string out;
  std::size_t sent = 0;
};

void CloseConnection(Connection& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
}

std::string Reply(const CallbackPage& page, bool with_body) {
  std::string out = "HTTP/1.1 " + std::to_string(page.status) + " " +
                    std::string(web::ReasonPhrase(page.status)) + "\r\n";
  out += "Content-Type: " + page.content_type + "\r\n";
  if (page.status != 200) out += "X-Content-Type-Options: nosniff\r\n";
  out += "Content-Length: " + std::to_string(page.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (with_body) out += page.body;
  return out;
}

CallbackPage PlainError(int status, std::string_view text) {
  return {status, std::string(web::kErrorContentType), web::ErrorBody(text)};
}

// The end of the request head: the offset just past its blank line, if it is in.
std::optional<std::size_t> HeadEnd(std::string_view in) {
  const std::size_t crlf = in.find("\r\n\r\n");
  const std::size_t lf = in.find("\n\n");
  std::optional<std::size_t> end;
  if (crlf != std::string_view::npos) end = crlf + 4;
  if (lf != std::string_view::npos && (!end || lf + 2 < *end)) end = lf + 2;
  return end;
}

// Answers one request head.
std::string Answer(std::string_view head, const CallbackHandler& handler) {
  const std::size_t eol = head.find('\n');
  std::string_view line = head.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos ||
      !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
    return Reply(PlainError(400, "bad request"), true);
  }
  const std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // An absolute-form target ("http://host/path") names the path after its authority.
  if (const std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && !target.starts_with('/')) {
    const std::size_t path = target.find('/', scheme + 3);
    target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
  }
  const std::size_t question = target.find('?');
  const std::string_view raw_path = target.substr(0, question);
  platform::URL url;
  if (question != std::string_view::npos) url.raw_query = std::string(target.substr(question + 1));
  auto path = platform::PathUnescape(raw_path);
  const CallbackPage page = handler(path ? *path : std::string(raw_path), url.Query());
  return Reply(page, method != "HEAD");
}

}  // namespace

struct CallbackServer::Impl {
  CallbackHandler handler;
  Options options;
  int listener = -1;
  int wake = -1;
  std::thread thread;
  std::vector<Connection> connections;  // the loop's own, until it has been joined
  Clock::time_point accept_paused_until;

  std::mutex mu;
  bool stopping = false;  // guarded by mu
  Clock::time_point grace_until;
  bool shut = false;  // guarded by mu: Shutdown ran

  ~Impl() {
    CloseListener();
    for (Connection& c : connections) CloseConnection(c);
    if (wake >= 0) close(wake);
  }

  void CloseListener() {
    if (listener >= 0) close(listener);
    listener = -1;
  }

  void Accept(Clock::time_point now) {
    while (connections.size() < kMaxCallbackConnections) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        Connection c;
        c.fd = fd;
        c.deadline = now + options.request_deadline;
        connections.push_back(std::move(c));
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) accept_paused_until = now + kAcceptPause;
      return;
    }
  }

  void Send(Connection& c) {
    while (c.sent < c.out.size()) {
      const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      CloseConnection(c);
      return;
    }
    // All out. Closing with the peer's bytes unread would reset the connection and could
    // cost the peer our reply, so our side is shut and its last bytes are taken first.
    shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::kDraining;
  }

  void Read(Connection& c) {
    char buffer[4096];
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      CloseConnection(c);
      return;
    }
    if (c.phase == Connection::Phase::kDraining) return;
    c.in.append(buffer, static_cast<std::size_t>(n));
    if (std::optional<std::size_t> end = HeadEnd(c.in)) {
      c.out = Answer(std::string_view(c.in).substr(0, *end), handler);
    } else if (c.in.size() > kMaxHeadBytes) {
      c.out = Reply(PlainError(431, "request header fields too large"), true);
    } else {
      return;
    }
    c.in.clear();
    c.phase = Connection::Phase::kWriting;
    Send(c);
  }

  // The loop: returns when Shutdown asked it to (no error) or when polling failed.
  platform::Status Run() {
    std::vector<pollfd> fds;
    for (;;) {
      const Clock::time_point now = Clock::now();
      bool stop;
      Clock::time_point grace;
      {
        std::lock_guard lock(mu);
        stop = stopping;
        grace = grace_until;
      }
      for (Connection& c : connections) {
        const bool answering = c.phase == Connection::Phase::kWriting;
        if (now >= c.deadline || (stop && (!answering || now >= grace))) CloseConnection(c);
      }
      std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
      if (stop) {
        CloseListener();
        if (connections.empty()) return {};
      }

      fds.clear();
      fds.push_back({wake, POLLIN, 0});
      const bool accepting = !stop && listener >= 0 &&
                             connections.size() < kMaxCallbackConnections &&
                             now >= accept_paused_until;
      if (accepting) fds.push_back({listener, POLLIN, 0});
      std::optional<Clock::time_point> next;
      auto until = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
      for (const Connection& c : connections) {
        fds.push_back(
            {c.fd, static_cast<short>(c.phase == Connection::Phase::kWriting ? POLLOUT : POLLIN),
             0});
        until(c.deadline);
      }
      if (stop) until(grace);
      if (!stop && now < accept_paused_until) until(accept_paused_until);
      int timeout_ms = -1;
      if (next) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
        timeout_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
      }

      const int n = poll(fds.data(), fds.size(), timeout_ms);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno("poll", errno);
      }
      if (fds[0].revents != 0) {
        std::uint64_t count;
        (void)!read(wake, &count, sizeof count);
      }
      const std::size_t first = accepting ? 2 : 1;
      for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& c = connections[i];
        const short events = fds[first + i].revents;
        if (events == 0) continue;
        if (c.phase == Connection::Phase::kWriting) {
          Send(c);
        } else {
          Read(c);
        }
      }
      if (accepting && fds[1].revents != 0) Accept(Clock::now());
    }
  }
};

CallbackServer::CallbackServer(CallbackHandler handler) : CallbackServer(std::move(handler), {}) {}

CallbackServer::CallbackServer(CallbackHandler handler, Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->options = options;
}

CallbackServer::~CallbackServer() { Shutdown(std::chrono::milliseconds::zero()); }

platform::Result<int> CallbackServer::Listen() {
  Impl& s = *impl_;
  s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wake < 0) return Errno("eventfd", errno);
  // No SO_REUSEADDR or SO_REUSEPORT: the port is ours alone.
  s.listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.listener < 0) return Errno("socket", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Errno("bind 127.0.0.1", errno);
  }
  if (listen(s.listener, 16) != 0) return Errno("listen", errno);
  socklen_t len = sizeof addr;
  if (getsockname(s.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Errno("getsockname", errno);
  }
  return static_cast<int>(ntohs(addr.sin_port));
}

platform::Status CallbackServer::Start(std::function<void(platform::Error)> on_failure) {
  Impl& s = *impl_;
  if (s.listener < 0 || s.wake < 0) return platform::Error("not listening");
  auto thread = platform::StartThread(
      "callback server",
      [&s, on_failure] {
        if (auto served = s.Run(); !served) on_failure(served.error());
      },
      [on_failure](const platform::Escaped& e) {
        on_failure(platform::Error(e.what.value_or("unknown exception")));
      });
  if (!thread) return thread.error();
  s.thread = std::move(*thread);
  return {};
}

void CallbackServer::Shutdown(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.shut) return;
    s.shut = true;
    s.stopping = true;
    s.grace_until = Clock::now() + grace;
  }
  if (s.wake >= 0) {
    const std::uint64_t one = 1;
    (void)!write(s.wake, &one, sizeof one);
  }
  if (s.thread.joinable()) s.thread.join();
  // Whether or not the loop ran, the port is free once Shutdown returns.
  s.CloseListener();
  for (Connection& c : s.connections) CloseConnection(c);
  s.connections.clear();
}

}  // namespace veskar::native::desktop
