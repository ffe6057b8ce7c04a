// The development server's socket handling, in process, over raw sockets: hang-ups
// told from half-closes, idle callers dropped, sockets closed when done, the refusal of
// an oversized body, and the Host check.

#include "tools/devserver/socket_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace veskar::devserver {
namespace {

using namespace std::chrono_literals;
using native::web::Request;
using native::web::ResponseWriter;

// What the handler saw, for the test thread to wait on.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> canceled;  // set when the handler ends
  bool write_failed = false;

  void End(bool was_canceled, bool failed = false) {
    std::lock_guard lock(mu);
    canceled = was_canceled;
    write_failed = failed;
    cv.notify_all();
  }
  // Whether the handler ended within a generous bound.
  bool WaitEnded() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return canceled.has_value(); });
  }
};

// Waits until the request's context ends or `most` passes; true when it ended.
bool WaitCanceled(const platform::Context& ctx, std::chrono::milliseconds most) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return cv.wait_for(lock, ctx.StopToken(), most, [] { return false; }) || ctx.Done();
}

class Server {
 public:
  explicit Server(native::web::Handler handler, SocketServer::Options options = {})
      : server_(std::move(handler), platform::Logger(), options) {
    auto port = server_.Listen(0);
    EXPECT_TRUE(port) << port.error().message();
    port_ = port ? *port : 0;
    thread_ = std::thread([this] { server_.Serve(); });
  }
  ~Server() {
    server_.Stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  SocketServer server_;
  int port_ = 0;
  std::thread thread_;
};

// A connected client socket with receive and send time-outs, so no test can hang.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  return fd;
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "send: " << errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything until the server closes; "TIMEOUT" appended when it never does.
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) out += "TIMEOUT";
    return out;
  }
}

std::string Get(std::string_view host) {
  std::string r = "GET /x HTTP/1.1\r\n";
  if (!host.empty()) r += "Host: " + std::string(host) + "\r\n";
  return r + "Connection: close\r\n\r\n";
}

void AnswerOk(Request&, ResponseWriter& w) {
  w.headers().Set("Content-Type", "text/plain");
  (void)w.Write("ok");
}

TEST(SocketServer, AHalfClosedCallerStillGetsItsAnswer) {
  // Once with the answer's head out before the wait (an event stream), once with
  // nothing written before it; the caller shuts its sending side after the request.
  for (const bool head_first : {true, false}) {
    SCOPED_TRACE(head_first ? "head first" : "nothing written first");
    Seen seen;
    Server server([&](Request& r, ResponseWriter& w) {
      w.headers().Set("Content-Type", "text/event-stream");
      if (head_first) {
        (void)w.Write("data: a\n\n");
        (void)w.Flush();
      }
      const bool canceled = WaitCanceled(r.ctx, 2500ms);  // long enough for probes to go out
      (void)w.Write("data: b\n\n");
      seen.End(canceled);
    });
    const int fd = Connect(server.port());
    SendAll(fd, Get("127.0.0.1"));
    shutdown(fd, SHUT_WR);
    const std::string reply = ReadToEnd(fd);
    close(fd);
    ASSERT_TRUE(seen.WaitEnded());
    EXPECT_FALSE(*seen.canceled);
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    EXPECT_NE(reply.find("data: b\n\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("TIMEOUT"), std::string::npos);
  }
}

TEST(SocketServer, ACallerThatClosesEndsASilentRequest) {
  for (const bool head_first : {true, false}) {
    SCOPED_TRACE(head_first ? "head first" : "nothing written first");
    Seen seen;
    std::atomic<bool> got_first = false;
    Server server([&](Request& r, ResponseWriter& w) {
      w.headers().Set("Content-Type", "text/event-stream");
      if (head_first) {
        (void)w.Write("data: a\n\n");
        (void)w.Flush();
      }
      got_first = true;
      seen.End(WaitCanceled(r.ctx, 25s));
    });
    const int fd = Connect(server.port());
    SendAll(fd, Get("localhost"));
    while (!got_first) std::this_thread::sleep_for(5ms);
    close(fd);
    ASSERT_TRUE(seen.WaitEnded());
    EXPECT_TRUE(*seen.canceled);
  }
}

TEST(SocketServer, AnIdleCallerIsDropped) {
  Server server(AnswerOk, {.idle_timeout = 200ms});
  // Half a header, then nothing.
  const int slow = Connect(server.port());
  SendAll(slow, "GET /x HTTP/1.1\r\nHo");
  EXPECT_EQ(ReadToEnd(slow), "");
  close(slow);
  // A kept-alive connection that sends no next request.
  const int kept = Connect(server.port());
  SendAll(kept, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string reply = ReadToEnd(kept);
  close(kept);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
  EXPECT_TRUE(reply.ends_with("ok")) << reply;
}

TEST(SocketServer, AWriteToACallerThatReadsNothingFailsInTime) {
  Seen seen;
  Server server(
      [&](Request& r, ResponseWriter& w) {
        const std::string block(1 << 20, 'x');
        bool failed = false;
        for (int i = 0; i < 256 && !failed; ++i) failed = !w.Write(block).ok() || !w.Flush().ok();
        seen.End(r.ctx.Done(), failed);
      },
      {.idle_timeout = 300ms});
  const int fd = Connect(server.port());
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  SendAll(fd, Get("127.0.0.1"));
  ASSERT_TRUE(seen.WaitEnded());
  EXPECT_TRUE(seen.write_failed);
  EXPECT_TRUE(*seen.canceled);
  close(fd);
}

int OpenDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

TEST(SocketServer, AFinishedConnectionClosesItsSocketAtOnce) {
  Server server(AnswerOk);
  const int before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    const int fd = Connect(server.port());
    SendAll(fd, Get("127.0.0.1"));
    EXPECT_TRUE(ReadToEnd(fd).ends_with("ok"));
    close(fd);
  }
  // No accept follows; the server's side of each socket must be gone without one.
  int now = OpenDescriptors();
  for (int i = 0; i < 400 && now > before; ++i) {
    std::this_thread::sleep_for(25ms);
    now = OpenDescriptors();
  }
  EXPECT_LE(now, before);
}

TEST(SocketServer, AnOversizedBodyIsRefusedAndTheConnectionEnds) {
  Server server(AnswerOk);
  const int fd = Connect(server.port());
  const std::size_t size = 64u << 20;
  SendAll(fd, "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(size) +
                  "\r\n\r\n");
  // The sender is told the connection is gone once the server has taken a little more;
  // it is never left blocked (the send time-out would say EAGAIN).
  const std::string chunk(1 << 16, 'x');
  int send_error = 0;
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      send_error = errno;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  EXPECT_TRUE(send_error == EPIPE || send_error == ECONNRESET) << send_error;
  close(fd);
  // A small request right after shows the refusal's text.
  const int fd2 = Connect(server.port());
  SendAll(fd2, "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(size) +
                   "\r\n\r\n");
  const std::string reply = ReadToEnd(fd2);
  close(fd2);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply;
  EXPECT_NE(reply.find("request body too large"), std::string::npos);
}

TEST(SocketServer, AnswersOnlyForLoopbackHostNames) {
  Server server(AnswerOk);
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string host;
    bool answered;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, true},
      {"127.0.0.1", true},
      {"127.4.5.6:" + port, true},
      {"localhost:" + port, true},
      {"LocalHost", true},
      {"[::1]:" + port, true},
      {"[::1]", true},
      {"", true},  // none at all, as an HTTP/1.0 caller may send
      {"evil.example:" + port, false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example:" + port, false},
      {"10.0.0.1:" + port, false},
      {"0.0.0.0:" + port, false},
      {"[::2]:" + port, false},
      {"[::1]x", false},
  };
  for (const Case& c : cases) {
    const int fd = Connect(server.port());
    std::string request = Get(c.host);
    if (c.host.empty()) request = "GET /x HTTP/1.0\r\n\r\n";
    SendAll(fd, request);
    const std::string reply = ReadToEnd(fd);
    close(fd);
    if (c.answered) {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << c.host << ": " << reply;
    } else {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 421 ")) << c.host << ": " << reply;
      EXPECT_EQ(reply.find("ok"), std::string::npos) << c.host;
    }
  }
}

// How a read of the whole reply ended.
struct Ending {
  std::string data;
  std::string how;  // "eof", "reset" or "timeout"
};

Ending ReadEnding(int fd) {
  Ending e;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      e.data.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      e.how = "eof";
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      e.how = "timeout";
    } else {
      e.how = errno == ECONNRESET ? "reset" : "error " + std::to_string(errno);
    }
    return e;
  }
}

// Nothing of the first try went out, so the caller gets only the new answer, whole.
TEST(SocketServer, AnAbortedReplyStillBufferedIsAnsweredAnew) {
  std::atomic<bool> fresh = false;
  Server server([&](Request&, ResponseWriter& w) {
    w.headers().Set("Content-Type", "application/json");
    w.headers().Set("Content-Length", "1000");
    (void)w.Write("{\"partial\":");
    fresh = w.Abort();
    native::web::ReplyError(w, 502, "source unavailable");
  });
  const int fd = Connect(server.port());
  SendAll(fd, Get("127.0.0.1"));
  const Ending e = ReadEnding(fd);
  close(fd);
  EXPECT_TRUE(fresh);
  EXPECT_TRUE(e.data.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << e.data;
  EXPECT_NE(e.data.find("Content-Length: 19\r\n"), std::string::npos) << e.data;
  EXPECT_TRUE(e.data.ends_with("\r\n\r\nsource unavailable\n")) << e.data;
  EXPECT_EQ(e.data.find("partial"), std::string::npos);
  EXPECT_EQ(e.how, "eof");
}

// Once the head went out, an abort ends the connection where the reply stands, whatever
// the request asked for: a chunked body lacks its last chunk, a sized one falls short, and
// one whose end would be the close is reset instead.
TEST(SocketServer, AnAbortedReplyAlreadyOutEndsItsConnectionUnfinished) {
  struct Case {
    const char* name;
    std::string request;
    bool sized;
    std::string how;
  };
  const Case cases[] = {
      {"chunked", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, "eof"},
      {"sized", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true, "eof"},
      {"close-delimited", "GET /x HTTP/1.0\r\n\r\n", false, "reset"},
  };
  const std::string part(200 << 10, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> fresh = true;
    std::atomic<bool> later_write_failed = false;
    Seen seen;
    Server server([&](Request&, ResponseWriter& w) {
      w.headers().Set("Content-Type", "application/json");
      if (c.sized) w.headers().Set("Content-Length", std::to_string(part.size() + 1000));
      (void)w.Write(part);  // past the write buffer: the head and a first part go out
      fresh = w.Abort();
      later_write_failed = !w.Write("}").ok();
      seen.End(false);
    });
    const int fd = Connect(server.port());
    SendAll(fd, c.request);
    const Ending e = ReadEnding(fd);
    close(fd);
    ASSERT_TRUE(seen.WaitEnded());
    EXPECT_FALSE(fresh);
    EXPECT_TRUE(later_write_failed);
    EXPECT_EQ(e.how, c.how);
    if (c.how == "eof") {
      const std::size_t head_end = e.data.find("\r\n\r\n");
      ASSERT_NE(head_end, std::string::npos);
      const std::string head = e.data.substr(0, head_end);
      const std::string body = e.data.substr(head_end + 4);
      EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;
      if (c.sized) {
        EXPECT_NE(head.find("Content-Length: " + std::to_string(part.size() + 1000)),
                  std::string::npos);
        EXPECT_GT(body.size(), 0u);
        EXPECT_LT(body.size(), part.size() + 1000);
      } else {
        EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
        EXPECT_GT(body.size(), 0u);
        EXPECT_FALSE(body.ends_with("0\r\n\r\n"));
        EXPECT_EQ(body.find("}"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace veskar::devserver
