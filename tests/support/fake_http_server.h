#ifndef VESKAR_TESTS_SUPPORT_FAKE_HTTP_SERVER_H_
#define VESKAR_TESTS_SUPPORT_FAKE_HTTP_SERVER_H_

// A scripted HTTP server on an ephemeral loopback port, for tests that must never
// reach a real host. It records every request and answers from a script: per route
// (method and exact path) a canned FakeReply or a handler that builds one. Replies can
// be slow (a delay before the status line), stalled (headers, then nothing until the
// test releases them or the server stops), truncated (a Content-Length larger than the
// bytes sent), gzip-encoded, or streamed in chunks with pauses (server-sent events).
//
// Later fakes (vector store, game API, chat completions) build on it:
//   FakeHttpServer server;
//   server.Handle("POST", "/v1/chat/completions",
//                 [](const FakeRequest& req, FakeResponseWriter& w) { w.Json(200, "{}"); });
//   HttpClient().Do(ctx, {.method = "POST", .url = server.BaseURL() + "/v1/chat/completions"});
//
// Handlers run on the server's own threads; the server catches whatever they throw and
// answers 500. Every method is thread-safe. The destructor ends stalled and slow replies
// and stops the server before returning.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http_client.h"

namespace httplib {
class Server;
}

namespace veskar::testing {

// One request as the server saw it.
struct FakeRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // the request target as sent, query included
  std::vector<std::pair<std::string, std::string>> params;  // decoded query (and form) values
  platform::HeaderMap headers;
  std::string body;

  // The first value of query parameter `name`, or "" when absent.
  std::string Param(std::string_view name) const;
};

// What the server sends back. The static makers cover the usual shapes; the fields can
// be combined (a delayed gzip reply, a stream that stalls after its chunks, ...).
struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "text/plain";
  std::string body;                            // sent with a Content-Length, unless `chunks` is set
  std::vector<std::string> chunks;             // when set: chunked transfer, one write per chunk
  std::chrono::milliseconds pause{0};          // between chunks
  std::chrono::milliseconds delay{0};          // before the status line
  bool gzip = false;                           // body compressed, with "Content-Encoding: gzip"
  std::optional<std::size_t> declared_length;  // Content-Length to claim instead of the real one
  bool stall = false;  // after what was sent, hang until released or the server stops

  static FakeReply Text(int status, std::string body);
  static FakeReply Json(int status, std::string body);
  static FakeReply Gzip(int status, std::string body);
  // Claims `declared_length` bytes, sends `body`, then closes the connection.
  static FakeReply Truncated(int status, std::string body, std::size_t declared_length);
  // Status line and headers, then no body until released.
  static FakeReply Stalled(int status = 200);
  // "text/event-stream" chunks, with `pause` between them.
  static FakeReply Stream(std::vector<std::string> chunks,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(0));

  FakeReply& WithHeader(std::string name, std::string value);
  FakeReply& WithDelay(std::chrono::milliseconds d);
  FakeReply& ThenStall();
};

// Handed to a route handler to build its reply.
class FakeResponseWriter {
 public:
  void Status(int status) { reply_.status = status; }
  void Header(std::string name, std::string value);
  void Body(std::string body, std::string content_type = "text/plain");
  void Json(int status, std::string body);
  void Reply(FakeReply reply) { reply_ = std::move(reply); }
  FakeReply& reply() { return reply_; }

 private:
  FakeReply reply_;
};

struct FakeHttpServerOptions {
  // Off by default: the server library waits out each idle kept-alive connection on
  // stop, so closing after every reply keeps each test's teardown immediate.
  bool keep_alive = false;
  // Requests served at once. Each stalled or slow reply holds one until it ends; a test
  // that keeps more of them open at a time needs more. (More threads, slower teardown.)
  int worker_threads = 16;
  // Off: Requests() stays empty and RequestCount() still counts, so a long-running
  // caller (a fuzz target) does not keep every request it ever sent.
  bool record_requests = true;
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(const FakeRequest&, FakeResponseWriter&)>;

  FakeHttpServer();
  explicit FakeHttpServer(FakeHttpServerOptions options);
  ~FakeHttpServer();

  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  std::string BaseURL() const;  // "http://127.0.0.1:PORT"

  // Routes match the method ("*" for any) and the exact path. A later route for the
  // same method and path replaces the earlier one. Unrouted requests get 404.
  void Handle(std::string method, std::string path, Handler handler);
  void Reply(std::string method, std::string path, FakeReply reply);
  // Answers every request no route matches.
  void HandleUnrouted(Handler handler);

  std::vector<FakeRequest> Requests() const;
  std::size_t RequestCount() const;
  // Waits until at least `n` requests have arrived; false when `timeout` passed first.
  bool WaitForRequests(std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Ends every stalled or delayed reply now: stalled replies finish cleanly, delays end.
  // Replies that arrive after this call are not stalled.
  void ReleaseStalls();

 private:
  struct Shared;
  void Serve(const FakeRequest& request, FakeResponseWriter& writer);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// The body compressed with gzip (RFC 1952), for fakes that answer compressed bytes.
std::string GzipCompress(std::string_view data);

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_SUPPORT_FAKE_HTTP_SERVER_H_
