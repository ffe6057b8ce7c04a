/*
 * Runs an httplib server on a loopback port whose handlers read switchable modes from one Shared
 * block and append every request to it. The object and each handler hold that block through a
 * shared_ptr. The setters, Step, Release and the destructor change it under its mutex and then
 * wake the condition variable, which held replies, lock-step streams, slow pauses and WaitRequests
 * all wait on. Each handler copies the mode it needs under the lock and answers without holding
 * it. The chat route streams its lines through a chunked content provider, one line per call; the
 * other routes send fixed-length bodies.
 */
#include "tests/fakes/fake_hosted_backend.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace veskar::testing {

// State shared by the test thread and the server's worker threads; every field is read or written
// under mu, and cv is notified after each change a waiter depends on.
struct FakeHostedBackend::Shared {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool released = false;
  // Step() credits add up: two Step() calls before the stream reaches its next line let two lines
  // go without waiting.
  std::size_t permits = 0;
  ChatMode chat = ChatMode::kNormal;
  std::vector<std::string> lines = DefaultChatLines();
  // Gap before each chat line after the first in the slow chat mode.
  std::chrono::milliseconds pause{700};
  HealthMode health = HealthMode::kGood;
  StatsMode stats = StatsMode::kFull;
  FitsMode fits = FitsMode::kEcho;
  std::vector<HostedRequest> requests;

  // Holds a slow reply back; false when the server is stopping.
  bool Hold() {
    std::unique_lock lock(mu);
    // released is never reset, so after Release() every later slow reply passes straight through
    // too.
    cv.wait(lock, [&] { return released || stopping; });
    return !stopping;
  }
  // Waits for one Step(); false when the server is stopping.
  bool TakePermit() {
    std::unique_lock lock(mu);
    // Release() also opens lock-step: with released set, lines go without consuming any permits.
    cv.wait(lock, [&] { return permits > 0 || released || stopping; });
    if (stopping) return false;
    if (permits > 0) --permits;
    return true;
  }
  bool Pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // Only stopping ends the wait early; Release() does not shorten a pause, so a slow stream
    // waits the full pause per line unless the server is stopping.
    cv.wait_for(lock, d, [&] { return stopping; });
    return !stopping;
  }
};

namespace {

// Fixed-length replies through a content provider: the server library compresses plain
// bodies on its own when a client accepts gzip, and the fake must send its bytes as given.
void Send(httplib::Response& res, int status, std::string body, const std::string& type) {
  res.status = status;
  // An empty body is set as plain content; only non-empty bodies go through the provider.
  if (body.empty()) {
    res.set_content("", type.c_str());
    return;
  }
  // The shared_ptr keeps the bytes alive inside the provider after Send returns, until the server
  // has asked for every offset and length range within data->size().
  auto data = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(data->size(), type.c_str(),
                           [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(data->data() + offset, length);
                           });
}

}  // namespace

std::vector<std::string> FakeHostedBackend::DefaultChatLines() {
  // ordered_json keeps keys in the order written, so the dumped frames are the same bytes on every
  // run.
  nlohmann::ordered_json content = {{"id", "chatcmpl-hosted"},
                                    {"object", "chat.completion.chunk"},
                                    {"choices",
                                     {{{"index", 0},
                                       {"delta", {{"content", "Hello from the hosted back end"}}},
                                       {"finish_reason", nullptr}}}}};
  nlohmann::ordered_json stop = {
      {"id", "chatcmpl-hosted"},
      {"object", "chat.completion.chunk"},
      {"choices",
       {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}}};
  return {"data: " + content.dump(), "", "data: " + stop.dump(), "", "data: [DONE]", ""};
}

std::string FakeHostedBackend::DefaultChatStream() {
  std::string out;
  // Each entry gains one "\n", so an empty entry after a frame yields the "\n\n" that ends an
  // event.
  for (const std::string& line : DefaultChatLines()) out += line + "\n";
  return out;
}

std::string FakeHostedBackend::GoodHealthBody() {
  return R"({"status":"ok","backend":"vllm","model":"gemma-4-31b"})";
}

std::string FakeHostedBackend::FullStatsBody() {
  return R"({"runtime":"gpu","tools_count":21,"eval_pass_rate":"97%","eval_total":"190",)"
         R"("chat_model":"gemma-4-31b","version":"0.11.4"})";
}

FakeHostedBackend::FakeHostedBackend()
    : shared_(std::make_shared<Shared>()), server_(std::make_unique<httplib::Server>()) {
  platform::HttpGlobalInit();
  // Up to 32 worker threads, so several replies held by slow or lock-step modes can wait at once
  // without blocking every other request.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Each connection carries one request and is then closed.
  server_->set_keep_alive_max_count(1);
  // Handlers capture this copy of the shared_ptr rather than this, so the state they touch lives
  // as long as any handler can still run.
  auto shared = shared_;

  auto record = [shared](const httplib::Request& req) {
    HostedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [name, value] : req.headers) {
      // Header names starting with ':' are left out of the record.
      if (name.empty() || name.front() != ':') r.headers.Add(name, value);
    }
    r.body = req.body;
    {
      std::lock_guard lock(shared->mu);
      shared->requests.push_back(std::move(r));
    }
    // Wakes WaitRequests, which waits on the same cv for the request count to grow.
    shared->cv.notify_all();
  };

  server_->Post("/v1/chat/completions",
                [shared, record](const httplib::Request& req, httplib::Response& res) {
                  record(req);
                  ChatMode mode;
                  std::vector<std::string> lines;
                  std::chrono::milliseconds pause;
                  {
                    std::lock_guard lock(shared->mu);
                    mode = shared->chat;
                    lines = shared->lines;
                    pause = shared->pause;
                  }
                  if (mode == ChatMode::kUnauthorized) {
                    Send(res, 401, R"({"detail":"unauthorized"})", "application/json");
                    return;
                  }
                  if (mode == ChatMode::kUnavailable) {
                    // 4987 filler bytes plus the 6-byte opening tag and the 7-byte closing tag
                    // make the 5,000-byte page.
                    Send(res, 503, "<html>" + std::string(4987, 'x') + "</html>", "text/html");
                    return;
                  }
                  std::string end = mode == ChatMode::kCRLF ? "\r\n" : "\n";
                  if (mode == ChatMode::kLongLine)
                    lines.insert(lines.begin(), "data: " + std::string(2 << 20, 'x'));
                  if (mode == ChatMode::kCutOff) {
                    while (!lines.empty() && lines.back() != "data: [DONE]") lines.pop_back();
                    if (!lines.empty()) lines.pop_back();
                  }
                  struct State {
                    std::vector<std::string> lines;
                    std::size_t next = 0;
                  };
                  // State lives on the heap so the provider, called once per chunk after this
                  // handler has returned, keeps its place across calls.
                  auto state = std::make_shared<State>(State{std::move(lines), 0});
                  res.status = 200;
                  res.set_header("Cache-Control", "no-cache");
                  res.set_chunked_content_provider(
                      "text/event-stream",
                      [shared, state, mode, pause, end](std::size_t, httplib::DataSink& sink) {
                        // After the last line the provider finishes the chunked body.
                        if (state->next >= state->lines.size()) {
                          sink.done();
                          return true;
                        }
                        // Returning false makes the server drop the stream without finishing it;
                        // this happens only when the fake is stopping.
                        if (mode == ChatMode::kLockStep && !shared->TakePermit()) return false;
                        // No pause before the first line, so N lines take N-1 pauses.
                        if (mode == ChatMode::kSlow && state->next > 0 && !shared->Pause(pause))
                          return false;
                        const std::string bytes = state->lines[state->next++] + end;
                        return sink.write(bytes.data(), bytes.size());
                      });
                });

  server_->Get("/health", [shared, record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    HealthMode mode;
    {
      std::lock_guard lock(shared->mu);
      mode = shared->health;
    }
    switch (mode) {
      case HealthMode::kGood:
        Send(res, 200, GoodHealthBody(), "application/json");
        return;
      case HealthMode::kNotJSON:
        Send(res, 200, "<b>up</b>", "text/html");
        return;
      case HealthMode::kError:
        Send(res, 500, R"({"status":"error"})", "application/json");
        return;
      case HealthMode::kSlow:
        // When the server stops before Release(), the handler returns without setting a body.
        if (!shared->Hold()) return;
        Send(res, 200, GoodHealthBody(), "application/json");
        return;
    }
  });

  server_->Get("/v1/stats", [shared, record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    StatsMode mode;
    {
      std::lock_guard lock(shared->mu);
      mode = shared->stats;
    }
    switch (mode) {
      case StatsMode::kFull:
        Send(res, 200, FullStatsBody(), "application/json");
        return;
      case StatsMode::kMissingKeys:
        Send(res, 200, R"({"runtime":"cpu"})", "application/json");
        return;
      case StatsMode::kZeroTools:
        Send(res, 200, R"({"runtime":"cpu","tools_count":0,"chat_model":"m"})", "application/json");
        return;
      case StatsMode::kNotOK:
        Send(res, 502, FullStatsBody(), "application/json");
        return;
      case StatsMode::kSlow:
        if (!shared->Hold()) return;
        Send(res, 200, FullStatsBody(), "application/json");
        return;
    }
  });

  // One handler serves both the GET search route and the POST detail route, echoing what each
  // received.
  auto fits = [shared, record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    FitsMode mode;
    {
      std::lock_guard lock(shared->mu);
      mode = shared->fits;
    }
    if (mode == FitsMode::kNotFoundHTML) {
      Send(res, 404, "<html><body>not here</body></html>", "text/html");
      return;
    }
    // query is everything after the first '?' of the target, or empty when there is none; path
    // comes from req.path alone.
    const std::size_t q = req.target.find('?');
    nlohmann::ordered_json echo = {
        {"method", req.method},
        {"path", req.path},
        {"query", q == std::string::npos ? "" : req.target.substr(q + 1)},
        {"content_type", req.get_header_value("Content-Type")},
        {"body", req.body}};
    // The replace error handler makes dump substitute invalid UTF-8 in an echoed body instead of
    // throwing.
    Send(res, 200, echo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
         "application/json");
  };
  server_->Get("/api/fits/search", fits);
  server_->Post("/api/fits/detail", fits);

  socket_t listener = INVALID_SOCKET;
  // The callback receives the socket that bind_to_any_port creates; the second ::listen on it
  // widens its backlog to SOMAXCONN.
  server_->set_socket_options([&listener](socket_t sock) {
    httplib::default_socket_options(sock);
    listener = sock;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  // A port of zero or below means binding failed.
  if (port_ <= 0) throw std::runtime_error("fake hosted back end: cannot bind a loopback port");
  if (listener != INVALID_SOCKET) ::listen(listener, SOMAXCONN);
  // listen_after_bind blocks on its own thread until stop(); the loop below spins until the server
  // runs, so a test can connect as soon as the constructor returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set and waiters are woken first, so held replies, lock-step streams and pauses
// return false and free their workers before stop() and join wait on them.
FakeHostedBackend::~FakeHostedBackend() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHostedBackend::BaseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeHostedBackend::SetChatMode(ChatMode mode) {
  std::lock_guard lock(shared_->mu);
  shared_->chat = mode;
}

void FakeHostedBackend::SetChatLines(std::vector<std::string> lines) {
  std::lock_guard lock(shared_->mu);
  shared_->lines = std::move(lines);
}

void FakeHostedBackend::SetSlowPause(std::chrono::milliseconds pause) {
  std::lock_guard lock(shared_->mu);
  shared_->pause = pause;
}

void FakeHostedBackend::SetHealthMode(HealthMode mode) {
  std::lock_guard lock(shared_->mu);
  shared_->health = mode;
}

void FakeHostedBackend::SetStatsMode(StatsMode mode) {
  std::lock_guard lock(shared_->mu);
  shared_->stats = mode;
}

void FakeHostedBackend::SetFitsMode(FitsMode mode) {
  std::lock_guard lock(shared_->mu);
  shared_->fits = mode;
}

void FakeHostedBackend::Step() {
  {
    std::lock_guard lock(shared_->mu);
    ++shared_->permits;
  }
  shared_->cv.notify_all();
}

void FakeHostedBackend::Release() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->released = true;
  }
  shared_->cv.notify_all();
}

std::vector<HostedRequest> FakeHostedBackend::Requests() const {
  std::lock_guard lock(shared_->mu);
  return shared_->requests;
}

// Counts by exact path, which excludes the query, so "/health?x=1" counts toward "/health".
std::size_t FakeHostedBackend::Hits(std::string_view path) const {
  std::lock_guard lock(shared_->mu);
  std::size_t n = 0;
  for (const HostedRequest& r : shared_->requests) n += r.path == path ? 1 : 0;
  return n;
}

// True as soon as n requests are recorded, counting those that arrived before the call; false when
// the watchdog runs out first.
bool FakeHostedBackend::WaitRequests(std::size_t n, std::chrono::milliseconds watchdog) {
  std::unique_lock lock(shared_->mu);
  return shared_->cv.wait_for(lock, watchdog, [&] { return shared_->requests.size() >= n; });
}

}  // namespace veskar::testing
