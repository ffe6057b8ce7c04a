// The development server end to end: the real binary, started like the browser tests
// start it, over loopback fakes only (hosted back end, chat service, a fixture static-data
// file). Every address it could reach points at a fake or a dead loopback port.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "platform/http_client.h"
#include "tests/fakes/fake_chat.h"
#include "tests/fakes/fake_hosted_backend.h"
#include "tests/support/black_hole.h"
#include "tests/support/sde_fixture.h"

namespace veskar::devserver {
namespace {

using std::chrono::seconds;
using testing::FakeHostedBackend;

// A running veskar-devserver child. Its standard error goes to a file for the asserts.
class DevServer {
 public:
  DevServer(std::map<std::string, std::string> env, std::vector<std::string> args) {
    char tmpl[] = "/tmp/veskar-devserver-XXXXXX";
    const int err_fd = mkstemp(tmpl);
    stderr_path_ = tmpl;
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    std::vector<std::string> argv_s = {VESKAR_DEVSERVER};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The tools' outside services go to a dead port unless the test names one.
    if (std::find(args.begin(), args.end(), "--tools-api") == args.end()) {
      argv_s.insert(argv_s.end(), {"--tools-api", veskar::testing::DeadURL()});
    }
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err_fd, 2);
      close(out[0]);
      std::vector<char*> argv, envp;
      for (auto& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env_s) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err_fd);
    out_ = fdopen(out[0], "r");
    char line[256] = {0};
    if (fgets(line, sizeof line, out_) != nullptr) first_line_ = line;
    const std::string prefix = "listening on http://127.0.0.1:";
    if (first_line_.rfind(prefix, 0) == 0) port_ = std::stoi(first_line_.substr(prefix.size()));
  }
  ~DevServer() {
    if (pid_ > 0 && exit_status_ < 0) Stop();
    if (out_) fclose(out_);
    unlink(stderr_path_.c_str());
  }

  // SIGTERM, then the exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_status_;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_status_;
  }

  const std::string& first_line() const { return first_line_; }
  int port() const { return port_; }
  std::string URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::string Stderr() const {
    std::ifstream in(stderr_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string first_line_;
  std::string stderr_path_;
  int port_ = 0;
  int exit_status_ = -1;
};

// Everything the service could reach, pointed at fakes or at nothing.
std::map<std::string, std::string> QuietEnv(const std::string& api, const std::string& chat,
                                            const std::string& sde) {
  const std::string dead = testing::DeadURL();
  return {{"PATH", "/usr/bin:/bin"},         {"HOME", "/tmp"},
          {"VESKAR_API_URL", api},           {"VESKAR_DATA_URL", dead},
          {"VESKAR_CORE_SDE_PATH", sde},     {"VESKAR_CORE_QDRANT_URL", dead},
          {"VESKAR_CORE_OLLAMA_URL", dead},  {"DEEPINFRA_CHAT_BASE_URL", chat},
          {"DEEPINFRA_API_KEY", "test-key"}, {"no_proxy", "*"}};
}

platform::HttpRequest Post(const std::string& url, std::string body,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
  platform::HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.body = std::move(body);
  r.headers.Set("Content-Type", "application/json");
  for (auto& [k, v] : headers) r.headers.Set(k, v);
  return r;
}

// The chunks with their id and times replaced, which the adapter stamps itself. All chunks
// must share one id of the form "chatcmpl-" and 32 hexadecimal digits.
std::string PinStamps(std::string body) {
  const std::size_t at = body.find("\"id\":\"chatcmpl-");
  if (at == std::string::npos) return body;
  const std::string id = body.substr(at + 6, 41);
  if (id.find_first_not_of("0123456789abcdef", 9) != std::string::npos) return body;
  for (std::size_t p = body.find(id); p != std::string::npos; p = body.find(id)) {
    body.replace(p, id.size(), "ID");
  }
  for (std::size_t p = body.find("\"created\":"); p != std::string::npos;
       p = body.find("\"created\":", p + 1)) {
    body.replace(p + 10, body.find(',', p) - p - 10, "T");
  }
  return body;
}

constexpr const char* kChatBody = R"({"messages":[{"role":"user","content":"hi"}],"stream":true})";

TEST(DevServer, ServesTheRouterWithTheSameStartUp) {
  FakeHostedBackend backend;
  testing::FakeChatServer chat;
  chat.SetDefault(
      testing::ChatReply::Stream(testing::Sse().Content("Hello, pilot.").Finish().Done()));
  testing::SDEFixture sde("");
  DevServer server(QuietEnv(backend.BaseURL(), chat.BaseURL(), sde.path()),
                   {"--listen", "127.0.0.1:0"});
  ASSERT_GT(server.port(), 0) << server.first_line() << server.Stderr();
  EXPECT_EQ(server.first_line(),
            "listening on http://127.0.0.1:" + std::to_string(server.port()) + "\n");

  platform::HttpClient http;
  // The exact event framing of the hosted mode, relayed over the socket.
  auto chat_reply = http.Do(platform::Context::Background(), Post(server.URL("/chat"), kChatBody));
  ASSERT_TRUE(chat_reply) << chat_reply.error().message();
  EXPECT_EQ(chat_reply->status, 200);
  EXPECT_EQ(chat_reply->headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(chat_reply->headers.Get("X-Inference-Mode"), "cloud");
  EXPECT_EQ(chat_reply->body, FakeHostedBackend::DefaultChatStream());

  // The in-process mode: the engine over the fake chat service and the fixture static data.
  auto local = http.Do(platform::Context::Background(),
                       Post(server.URL("/chat"), kChatBody, {{"X-Inference-Mode", "local_brain"}}));
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(local->status, 200);
  EXPECT_EQ(local->headers.Get("X-Inference-Mode"), "local_brain");
  EXPECT_EQ(
      PinStamps(local->body),
      R"(data: {"id":"ID","object":"chat.completion.chunk","created":T,"model":"local_brain","choices":[{"index":0,"delta":{"content":"Hello, pilot."},"finish_reason":null}]})"
      "\n\n"
      R"(data: {"id":"ID","object":"chat.completion.chunk","created":T,"model":"local_brain","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
      "\n\n"
      "data: [DONE]\n\n");
  EXPECT_GE(chat.RequestCount(), 1u);

  platform::HttpRequest strip;
  strip.url = server.URL("/health");
  auto health = http.Do(platform::Context::Background(), strip);
  ASSERT_TRUE(health);
  EXPECT_NE(health->body.find("<span class=\"key\">version</span><span class=\"val\">dev</span>"),
            std::string::npos);

  platform::HttpRequest page;
  page.url = server.URL("/");
  auto html = http.Do(platform::Context::Background(), page);
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 200);
  EXPECT_NE(html->body.find("veskar · gpu"), std::string::npos);

  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("msg=\"starting Veskar desktop\""), std::string::npos) << log;
  EXPECT_NE(log.find("version=dev"), std::string::npos);
  EXPECT_NE(log.find("msg=\"desktop: in-process brain engine ready\""), std::string::npos);
  EXPECT_EQ(log.find("core deps unavailable"), std::string::npos) << log;
  EXPECT_EQ(log.find("test-key"), std::string::npos);  // no key in any record
}

TEST(DevServer, StreamsLineByLineOverTheSocket) {
  FakeHostedBackend backend;
  backend.SetChatMode(FakeHostedBackend::ChatMode::kLockStep);
  testing::SDEFixture sde("");
  DevServer server(QuietEnv(backend.BaseURL(), testing::DeadURL(), sde.path()),
                   {"--listen", "127.0.0.1:0"});
  ASSERT_GT(server.port(), 0) << server.Stderr();
  const std::vector<std::string> lines = FakeHostedBackend::DefaultChatLines();
  std::vector<std::string> got;
  platform::StreamHandlers handlers;
  handlers.on_headers = [](int, const platform::HeaderMap&) { return true; };
  handlers.on_line = [&](std::string_view line) {
    got.emplace_back(line);
    // The fake sends the next line only now: bytes held back anywhere on the way hang
    // this test until its context's deadline, which then fails it.
    backend.Step();
    return true;
  };
  backend.Step();
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), seconds(30));
  auto reply = platform::HttpClient().DoStream(
      ctx, Post(server.URL("/chat"), kChatBody, {{"Accept-Encoding", "gzip"}}), handlers);
  cancel();
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->headers.Get("Content-Encoding"), "");
  EXPECT_EQ(got, lines);
}

TEST(DevServer, ACallerThatHangsUpEndsTheUpstreamRequest) {
  testing::FakeChatServer upstream;  // stands in for the hosted back end, to see the hang-up
  upstream.SetDefault(testing::ChatReply::Stream(testing::Sse().Content("first").Stall()));
  testing::SDEFixture sde("");
  // The hosted client posts to base + "/v1/chat/completions"; the fake answers any path.
  const std::string base = upstream.BaseURL().substr(0, upstream.BaseURL().size() - 3);
  DevServer server(QuietEnv(base, testing::DeadURL(), sde.path()), {"--listen", "127.0.0.1:0"});
  ASSERT_GT(server.port(), 0) << server.Stderr();
  platform::StreamHandlers handlers;
  handlers.on_headers = [](int, const platform::HeaderMap&) { return true; };
  handlers.on_line = [](std::string_view) { return false; };  // hang up after the first line
  auto reply = platform::HttpClient().DoStream(platform::Context::Background(),
                                               Post(server.URL("/chat"), kChatBody), handlers);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_TRUE(upstream.WaitClientsGone(1, std::chrono::seconds(30)));
}

// The message of the stream's closing error frame, or "" when the body does not end with one.
std::string ErrorFrameMessage(const std::string& body) {
  if (!body.ends_with("}}\n\n")) return "";
  const std::size_t at = body.rfind("data: {\"error\":");
  if (at == std::string::npos) return "";
  auto frame = nlohmann::json::parse(body.substr(at + 6), nullptr, false);
  if (!frame.is_object() || !frame["error"].is_object() || !frame["error"]["message"].is_string()) {
    return "";
  }
  return frame["error"]["message"].get<std::string>();
}

TEST(DevServer, AnAnswerThatFailsAfterItsStatusEndsWithAnErrorFrame) {
  // In-process: the model service refuses the request once the stream's status is out.
  testing::FakeChatServer model;
  model.SetDefault(testing::ChatReply::Status(400, R"({"error":{"message":"bad request"}})"));
  // Hosted: the back end's answer is cut by a reset after its first event.
  testing::FakeChatServer hosted;
  hosted.SetDefault(testing::ChatReply::Stream(testing::Sse().Content("first").DropConnection()));
  const std::string base = hosted.BaseURL().substr(0, hosted.BaseURL().size() - 3);
  testing::SDEFixture sde("");
  DevServer server(QuietEnv(base, model.BaseURL(), sde.path()), {"--listen", "127.0.0.1:0"});
  ASSERT_GT(server.port(), 0) << server.Stderr();
  platform::HttpClient http;

  auto local = http.Do(platform::Context::Background(),
                       Post(server.URL("/chat"), kChatBody, {{"X-Inference-Mode", "local_brain"}}));
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(local->status, 200);
  EXPECT_EQ(local->body,
            R"(data: {"error":{"message":"the in-process assistant failed: engine: chat.Stream )"
            R"(round 0: deepinfra chat: HTTP 400"}})"
            "\n\n");

  auto cloud = http.Do(platform::Context::Background(), Post(server.URL("/chat"), kChatBody));
  ASSERT_TRUE(cloud) << cloud.error().message();
  EXPECT_EQ(cloud->status, 200);
  const std::string message = ErrorFrameMessage(cloud->body);
  EXPECT_TRUE(message.starts_with("the hosted back end's answer broke off: ")) << cloud->body;

  EXPECT_EQ(server.Stop(), 0);
  for (const std::string& body : {local->body, cloud->body}) {
    EXPECT_EQ(body.find("test-key"), std::string::npos) << body;
  }
}

TEST(DevServer, DesktopFlagAndMissingStaticData) {
  DevServer server(QuietEnv(testing::DeadURL(), testing::DeadURL(), "/nonexistent/sde.sqlite"),
                   {"--listen", "127.0.0.1:0", "--desktop"});
  ASSERT_GT(server.port(), 0) << server.Stderr();
  platform::HttpRequest page;
  page.url = server.URL("/");
  auto html = platform::HttpClient().Do(platform::Context::Background(), page);
  ASSERT_TRUE(html);
  EXPECT_NE(html->body.find("veskar · local"), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Stderr().find("core deps unavailable — /api/tool/{name} returns 503"),
            std::string::npos);
}

TEST(DevServer, RefusesToListenBeyondLoopback) {
  DevServer server({{"PATH", "/usr/bin:/bin"}}, {"--listen", "0.0.0.0:0"});
  EXPECT_EQ(server.port(), 0);
  EXPECT_EQ(server.Wait(), 2);
  EXPECT_NE(server.Stderr().find("loopback only"), std::string::npos);
}

}  // namespace
}  // namespace veskar::devserver
