#include "tests/support/fake_http_server.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace veskar::testing {

namespace {

// Every test program that starts a fake also sends requests; initialise libcurl before
// any test thread runs.
[[maybe_unused]] const bool kCurlReady = [] {
  platform::HttpGlobalInit();
  return true;
}();

// The server library adds the peer's address as pseudo headers; requests never carried them.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Between checks for a client that went away while its reply is stalled.
constexpr std::chrono::milliseconds kStallSlice{50};

}  // namespace

std::string FakeRequest::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return "";
}

FakeReply FakeReply::Text(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::Json(int status, std::string body) {
  FakeReply r = Text(status, std::move(body));
  r.content_type = "application/json";
  return r;
}

FakeReply FakeReply::Gzip(int status, std::string body) {
  FakeReply r = Text(status, std::move(body));
  r.gzip = true;
  return r;
}

FakeReply FakeReply::Truncated(int status, std::string body, std::size_t declared_length) {
  FakeReply r = Text(status, std::move(body));
  r.declared_length = declared_length;
  return r;
}

FakeReply FakeReply::Stalled(int status) {
  FakeReply r;
  r.status = status;
  // Not a type the server library compresses on its own, which would buffer the stall.
  r.content_type = "application/octet-stream";
  r.stall = true;
  return r;
}

FakeReply FakeReply::Stream(std::vector<std::string> chunks, std::chrono::milliseconds pause) {
  FakeReply r;
  r.content_type = "text/event-stream";
  r.chunks = std::move(chunks);
  r.pause = pause;
  return r;
}

FakeReply& FakeReply::WithHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

FakeReply& FakeReply::WithDelay(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

FakeReply& FakeReply::ThenStall() {
  stall = true;
  return *this;
}

void FakeResponseWriter::Header(std::string name, std::string value) {
  reply_.headers.emplace_back(std::move(name), std::move(value));
}

void FakeResponseWriter::Body(std::string body, std::string content_type) {
  reply_.body = std::move(body);
  reply_.content_type = std::move(content_type);
}

void FakeResponseWriter::Json(int status, std::string body) {
  reply_.status = status;
  Body(std::move(body), "application/json");
}

struct FakeHttpServer::Shared {
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // a request arrived, stalls released, or stopping
  std::vector<FakeRequest> requests;
  std::size_t request_count = 0;
  bool record = true;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  Handler unrouted;
  bool released = false;
  bool stopping = false;

  // Waits `d`, or less when stalls are released or the server stops.
  // False when the server is stopping.
  bool Wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, d, [&] { return released || stopping; });
    return !stopping;
  }
  bool Released() {
    std::lock_guard lock(mu);
    return released;
  }
};

namespace {

FakeRequest ToFakeRequest(const httplib::Request& req) {
  FakeRequest r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  for (const auto& [key, value] : req.params) r.params.emplace_back(key, value);
  for (const auto& [name, value] : req.headers) {
    if (!IsPseudoHeader(name)) r.headers.Add(name, value);
  }
  r.body = req.body;
  return r;
}

// Sends `reply` through `res`. Only fixed-length bodies and content providers are used,
// because the server library compresses plain bodies on its own when a client accepts
// gzip, and the fake must control every byte it sends.
template <typename SharedPtr>
void Apply(const SharedPtr& shared, FakeReply reply, httplib::Response& res) {
  if (reply.delay.count() > 0 && !shared->Released()) {
    if (!shared->Wait(reply.delay)) return;
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  std::string body = reply.gzip ? GzipCompress(reply.body) : std::move(reply.body);
  if (reply.gzip) res.set_header("Content-Encoding", "gzip");

  const bool chunked = !reply.chunks.empty() || (reply.stall && !reply.declared_length);
  if (chunked) {
    if (!body.empty()) reply.chunks.insert(reply.chunks.begin(), std::move(body));
    struct State {
      std::vector<std::string> chunks;
      std::chrono::milliseconds pause;
      bool stall;
      std::size_t next = 0;
    };
    auto state = std::make_shared<State>(State{std::move(reply.chunks), reply.pause, reply.stall});
    res.set_chunked_content_provider(
        reply.content_type, [shared, state](std::size_t, httplib::DataSink& sink) {
          if (state->next < state->chunks.size()) {
            if (state->next > 0 && state->pause.count() > 0 && !shared->Wait(state->pause)) {
              return false;
            }
            const std::string& chunk = state->chunks[state->next++];
            if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
            return true;
          }
          if (state->stall && !shared->Released()) {
            // Called again while this returns true: one slice per call.
            if (!sink.is_writable()) return false;
            return shared->Wait(kStallSlice);
          }
          sink.done();
          return true;
        });
    return;
  }

  const std::size_t length = reply.declared_length.value_or(body.size());
  if (length == 0) {
    res.set_content("", reply.content_type);
    return;
  }
  auto data = std::make_shared<std::string>(std::move(body));
  const bool stall = reply.stall;
  res.set_content_provider(
      length, reply.content_type,
      [shared, data, stall](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset < data->size()) {
          const std::size_t n = std::min(length, data->size() - offset);
          return sink.write(data->data() + offset, n);
        }
        // Fewer bytes than claimed: hang if asked to, then drop the connection.
        while (stall && !shared->Released() && sink.is_writable()) {
          if (!shared->Wait(kStallSlice)) break;
        }
        return false;
      });
}

}  // namespace

FakeHttpServer::FakeHttpServer() : FakeHttpServer(FakeHttpServerOptions{}) {}

FakeHttpServer::FakeHttpServer(FakeHttpServerOptions options)
    : shared_(std::make_shared<Shared>()), server_(std::make_unique<httplib::Server>()) {
  platform::HttpGlobalInit();
  const auto threads = static_cast<std::size_t>(std::max(1, options.worker_threads));
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  if (!options.keep_alive) server_->set_keep_alive_max_count(1);
  shared_->record = options.record_requests;

  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    FakeRequest request = ToFakeRequest(req);
    FakeResponseWriter writer;
    Serve(request, writer);
    Apply(shared_, std::move(writer.reply()), res);
  };
  // Catch-all routes: dispatch is by exact path in Serve.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  // The library listens with a backlog of 5; a burst of concurrent clients then loses
  // SYNs and waits out a one-second retransmit. Listening again raises the backlog.
  socket_t listener = INVALID_SOCKET;
  server_->set_socket_options([&listener](socket_t sock) {
    httplib::default_socket_options(sock);
    listener = sock;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake http server: cannot bind a loopback port");
  if (listener != INVALID_SOCKET) ::listen(listener, SOMAXCONN);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so a quick destructor would hang.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHttpServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::Handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(shared_->mu);
  shared_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeHttpServer::Reply(std::string method, std::string path, FakeReply reply) {
  Handle(std::move(method), std::move(path),
         [reply = std::move(reply)](const FakeRequest&, FakeResponseWriter& w) { w.Reply(reply); });
}

void FakeHttpServer::HandleUnrouted(Handler handler) {
  std::lock_guard lock(shared_->mu);
  shared_->unrouted = std::move(handler);
}

std::vector<FakeRequest> FakeHttpServer::Requests() const {
  std::lock_guard lock(shared_->mu);
  return shared_->requests;
}

std::size_t FakeHttpServer::RequestCount() const {
  std::lock_guard lock(shared_->mu);
  return shared_->request_count;
}

bool FakeHttpServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mu);
  return shared_->cv.wait_for(lock, timeout, [&] { return shared_->request_count >= n; });
}

void FakeHttpServer::ReleaseStalls() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->released = true;
  }
  shared_->cv.notify_all();
}

void FakeHttpServer::Serve(const FakeRequest& request, FakeResponseWriter& writer) {
  Handler handler;
  {
    std::lock_guard lock(shared_->mu);
    ++shared_->request_count;
    if (shared_->record) shared_->requests.push_back(request);
    // HEAD is answered like GET, as the server library does.
    const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
    auto it = shared_->routes.find({method, request.path});
    if (it == shared_->routes.end()) it = shared_->routes.find({"*", request.path});
    if (it != shared_->routes.end()) {
      handler = it->second;
    } else {
      handler = shared_->unrouted;
    }
  }
  shared_->cv.notify_all();
  if (!handler) {
    writer.Reply(FakeReply::Text(404, "404 page not found\n"));
    return;
  }
  try {
    handler(request, writer);
  } catch (const std::exception& e) {
    writer.Reply(FakeReply::Text(500, std::string("fake handler threw: ") + e.what()));
  } catch (...) {
    writer.Reply(FakeReply::Text(500, "fake handler threw"));
  }
}

std::string GzipCompress(std::string_view data) {
  z_stream zs{};
  // 15 window bits plus 16 selects the gzip wrapper rather than zlib's.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
  return out;
}

}  // namespace veskar::testing
