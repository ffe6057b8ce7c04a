// The whole web sign-in through the development server, as a browser goes through it:
// /auth/login, the fake provider's approval, /auth/callback, then /auth/me, the chat
// gate and /auth/logout over real sockets. Everything the server could reach points at
// loopback fakes or a dead loopback port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/http_client.h"
#include "tests/fakes/fake_oidc.h"
#include "tests/support/black_hole.h"

namespace veskar::native::auth {
namespace {

using testing::FakeOIDC;
using testing::TestBrowser;

// A free loopback port: the redirect URL must name the port before the server starts.
int ReservePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The development server as a child process, stopped (by its own pid) when this ends.
class DevServer {
 public:
  // Only `env` reaches the server: nothing from the test's own environment (keys,
  // proxies) can send it anywhere.
  DevServer(int port, const std::map<std::string, std::string>& env) {
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string bin = VESKAR_DEVSERVER;
    std::string listen = "127.0.0.1:" + std::to_string(port);
    std::string tools = testing::DeadURL();  // the tools' outside services: a dead port
    std::vector<char*> argv = {bin.data(),  const_cast<char*>("--listen"),    listen.data(),
                               const_cast<char*>("--tools-api"), tools.data(), nullptr};

    int out[2];
    if (::pipe(out) != 0) return;
    log_path_ = std::filesystem::temp_directory_path() /
                ("signin_flow_" + std::to_string(::getpid()) + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }

  ~DevServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    std::error_code ignored;
    std::filesystem::remove(log_path_, ignored);
  }

  // The first line of standard output; "" when none came before the watchdog.
  std::string FirstLine() {
    std::string line;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && std::chrono::steady_clock::now() < give_up) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return "";
  }

  std::string Log() const {
    std::ifstream in(log_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::filesystem::path log_path_;
};

TEST(SignInFlow, ThroughTheDevelopmentServer) {
  FakeOIDC fake;
  const int port = ReservePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string dead = testing::DeadURL();
  DevServer server(port, {{"PATH", "/usr/bin:/bin"},
                          {"HOME", "/tmp"},
                          {"no_proxy", "*"},
                          {"VESKAR_OIDC_ISSUER", fake.Issuer()},
                          {"VESKAR_OIDC_CLIENT_ID", "native-web"},
                          {"VESKAR_SESSION_KEY", "a session key of thirty-two bytes"},
                          {"VESKAR_PUBLIC_URL", base},
                          {"AUTH_ENABLED", "true"},
                          {"VESKAR_API_URL", dead},
                          {"VESKAR_DATA_URL", dead},
                          {"VESKAR_CORE_SDE_PATH", "/nonexistent/sde.sqlite"},
                          {"VESKAR_CORE_QDRANT_URL", dead},
                          {"VESKAR_CORE_OLLAMA_URL", dead},
                          {"DEEPINFRA_CHAT_BASE_URL", dead},
                          {"DEEPINFRA_API_KEY", "test-key"}});
  ASSERT_EQ(server.FirstLine(), "listening on " + base) << server.Log();

  TestBrowser browser;
  auto me = [&] {
    auto reply = browser.Get(base + "/auth/me");
    EXPECT_TRUE(reply.ok());
    return reply.ok() ? reply->body : "";
  };
  EXPECT_EQ(me(), "{\"signed_in\":false,\"is_tester\":false}\n") << server.Log();

  auto login = browser.Get(base + "/auth/login");
  ASSERT_TRUE(login.ok());
  ASSERT_EQ(login->status, 302) << server.Log();
  ASSERT_TRUE(browser.Cookie("veskar_auth_state").has_value());

  TestBrowser at_provider;
  auto approved = at_provider.Get(login->headers.Get("Location"));
  ASSERT_TRUE(approved.ok());
  ASSERT_EQ(approved->status, 302);
  const std::string callback = approved->headers.Get("Location");
  ASSERT_EQ(callback.rfind(base + "/auth/callback?", 0), 0u) << callback;

  auto done = browser.Get(callback);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->status, 302) << done->body << server.Log();
  EXPECT_EQ(done->headers.Get("Location"), "/");
  EXPECT_FALSE(browser.Cookie("veskar_auth_state").has_value());
  ASSERT_TRUE(browser.Cookie("veskar_session").has_value());
  EXPECT_EQ(me(), "{\"signed_in\":true,\"is_tester\":true,\"name\":\"Aura Tester\"}\n");

  // A second user, signed in through the same routes, who is not a tester.
  FakeOIDC::User player;
  player.sub = "user-2";
  player.groups = std::vector<std::string>{"players"};
  fake.SetUser(player);
  TestBrowser other;
  auto other_login = other.Get(base + "/auth/login");
  ASSERT_TRUE(other_login.ok());
  auto other_back = at_provider.Get(other_login->headers.Get("Location"));
  ASSERT_TRUE(other_back.ok());
  ASSERT_EQ(other.Get(other_back->headers.Get("Location"))->status, 302);
  auto other_me = other.Get(base + "/auth/me");
  ASSERT_TRUE(other_me.ok());
  EXPECT_EQ(other_me->body, "{\"signed_in\":true,\"is_tester\":false,\"name\":\"Aura Tester\"}\n");

  // The chat gate reads the sessions sign-in wrote. A tester passes it, to a hosted back
  // end that is down, so the relay answers 502; everyone else gets the gate's refusal.
  std::string forged = *browser.Cookie("veskar_session");
  forged[forged.find('.') + 1] ^= 1;
  struct Case {
    std::string_view name;
    std::string cookie;
    int status;
  };
  const Case gate[] = {
      {"no session", "", 401},
      {"tester", "veskar_session=" + *browser.Cookie("veskar_session"), 502},
      {"signed in, not a tester", "veskar_session=" + *other.Cookie("veskar_session"), 401},
      {"tester session with its signature changed", "veskar_session=" + forged, 401},
  };
  platform::HttpClient http;
  for (const auto& c : gate) {
    platform::HttpRequest chat;
    chat.method = "POST";
    chat.url = base + "/chat";
    chat.headers.Set("Content-Type", "application/json");
    if (!c.cookie.empty()) chat.headers.Set("Cookie", c.cookie);
    chat.body = R"({"messages":[{"role":"user","content":"hi"}],"stream":true})";
    auto reply = http.Do(platform::Context::Background(), chat);
    ASSERT_TRUE(reply.ok()) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    if (c.status == 401) {
      EXPECT_EQ(reply->body, R"({"error":"login + tester role required","gate":true})") << c.name;
    }
  }

  auto out = browser.Get(base + "/auth/logout");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->status, 302);
  EXPECT_FALSE(browser.Cookie("veskar_session").has_value());
  EXPECT_EQ(me(), "{\"signed_in\":false,\"is_tester\":false}\n");

  const std::string log = server.Log();
  EXPECT_NE(log.find("auth_enabled"), std::string::npos) << log;
  EXPECT_EQ(log.find("eyJ"), std::string::npos) << "a token reached the log";
}

}  // namespace
}  // namespace veskar::native::auth
