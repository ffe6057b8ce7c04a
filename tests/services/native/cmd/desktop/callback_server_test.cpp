// The sign-in's loopback server under local programs that connect and say nothing: each
// connection's deadline and the cap on open connections, with the sign-in's own handler
// and result slot, while the sign-in still waits for its callback.

#include "services/native/cmd/desktop/callback_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/native/cmd/desktop/loopback_auth.h"

namespace veskar::native::desktop {
namespace {

using namespace std::chrono_literals;

constexpr char kState[] = "the-state";
// How long a test waits for something that must happen; reached only when it does not.
constexpr std::chrono::seconds kGenerous{30};

// A client connection to 127.0.0.1:port; closed when it goes.
class Client {
 public:
  explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& data) {
    return send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Reads until the server ends the connection; nullopt when kGenerous passed first.
  std::optional<std::string> ReadToEnd() {
    const timeval limit{static_cast<time_t>(kGenerous.count()), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string got;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        return got;
      } else if (errno != EINTR) {
        return std::nullopt;
      }
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The connections the server holds open on `port`: this process's TCP sockets whose own
// end is that port, less the listener.
std::size_t ServerSideConnections(int port) {
  std::size_t open = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) continue;
    ++open;
  }
  closedir(dir);
  return open;
}

std::string CallbackRequest(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The sign-in's server and result slot, as Login sets them up, with a handler that notes
// how many connections were open each time it ran.
struct SignIn {
  explicit SignIn(std::chrono::milliseconds deadline)
      : server(
            [this, mux = CallbackMux(kState, results)](std::string_view path,
                                                       const platform::URLValues& query) {
              const std::size_t now = ServerSideConnections(port);
              std::size_t seen = most_open.load();
              while (now > seen && !most_open.compare_exchange_weak(seen, now)) {
              }
              return mux(path, query);
            },
            CallbackServer::Options{deadline}) {
    auto listening = server.Listen();
    EXPECT_TRUE(listening) << listening.error().message();
    port = listening ? *listening : 0;
    auto started = server.Start([results = results](platform::Error err) {
      results->Offer({"", std::move(err)});
    });
    EXPECT_TRUE(started);
    // Login's wait for the first callback.
    waiting = std::async(std::launch::async, [results = results] {
      return results->Wait(platform::Context::Background(), std::chrono::steady_clock::now() + 1h);
    });
  }
  ~SignIn() {
    results->Offer({"", platform::Error("test over")});
    server.Shutdown(0ms);
  }
  bool StillWaiting() const { return waiting.wait_for(0s) == std::future_status::timeout; }

  std::shared_ptr<CallbackSlot> results = std::make_shared<CallbackSlot>();
  std::atomic<std::size_t> most_open{0};
  int port = 0;
  CallbackServer server;
  std::future<std::optional<CallbackResult>> waiting;
};

// Gets the browser's callback through and checks that it decided the sign-in.
void CallbackGetsThrough(SignIn& s, Client& browser) {
  const std::optional<std::string> reply = browser.ReadToEnd();
  ASSERT_TRUE(reply) << "no reply to the callback";
  EXPECT_EQ(reply->rfind("HTTP/1.1 200 ", 0), 0u) << *reply;
  EXPECT_NE(reply->find(SignedInPage()), std::string::npos) << *reply;
  ASSERT_EQ(s.waiting.wait_for(kGenerous), std::future_status::ready);
  const std::optional<CallbackResult> result = s.waiting.get();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->err);
  EXPECT_EQ(result->code, "the-code");
}

// A connection that sends nothing, or half a request head, is closed by the server at its
// deadline, without a reply, while the sign-in still waits; the callback then still gets
// through.
TEST(CallbackServer, AConnectionIsClosedAtItsDeadlineWhileTheSignInWaits) {
  SignIn s(200ms);
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"silent", ""},
      {"half a request head", "GET /callback?state=the-state&code=the-co"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client idle(s.port);
    ASSERT_TRUE(idle.connected());
    if (!c.sent.empty()) {
      ASSERT_TRUE(idle.Send(c.sent));
    }
    const std::optional<std::string> got = idle.ReadToEnd();
    ASSERT_TRUE(got) << "the server kept the connection open";
    EXPECT_EQ(*got, "");
    EXPECT_TRUE(s.StillWaiting());
  }
  Client browser(s.port);
  ASSERT_TRUE(browser.connected());
  ASSERT_TRUE(browser.Send(CallbackRequest("/callback?state=the-state&code=the-code")));
  CallbackGetsThrough(s, browser);
}

// With every place taken by connections that say nothing (their deadline far off), the
// browser's connection waits in the listen queue: never more than the cap are open. Once
// one of them goes, the callback gets in and decides the sign-in.
TEST(CallbackServer, AtMostTheCapAreOpenAndTheCallbackGetsInOnceOneGoes) {
  SignIn s(10min);
  std::vector<std::unique_ptr<Client>> idle;
  for (std::size_t i = 0; i < kMaxCallbackConnections; ++i) {
    idle.push_back(std::make_unique<Client>(s.port));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (ServerSideConnections(s.port) < kMaxCallbackConnections &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(ServerSideConnections(s.port), kMaxCallbackConnections);

  Client browser(s.port);  // taken by the system, not yet by the server
  ASSERT_TRUE(browser.connected());
  ASSERT_TRUE(browser.Send(CallbackRequest("/callback?state=the-state&code=the-code")));
  // Two requests the server answers one after the other: by the second answer it has
  // polled the listener with the browser's connection queued, and would have taken it had
  // it room for one more.
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(idle[i]->Send(CallbackRequest("/elsewhere")));
    const std::optional<std::string> reply = idle[i]->ReadToEnd();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("HTTP/1.1 404 ", 0), 0u) << *reply;
  }
  EXPECT_EQ(ServerSideConnections(s.port), kMaxCallbackConnections);
  EXPECT_EQ(s.most_open.load(), kMaxCallbackConnections);
  EXPECT_TRUE(s.StillWaiting());

  idle[2].reset();  // its program goes away
  CallbackGetsThrough(s, browser);
  // The callback came in as the 64th, in the place that was freed.
  EXPECT_EQ(s.most_open.load(), kMaxCallbackConnections);
}

}  // namespace
}  // namespace veskar::native::desktop
