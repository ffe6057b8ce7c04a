// The chat relay's own cost, without any network:
//  - RelayPerLine: lines written by an adapter-like producer into a pipe (buffered as the
//    upstream streams' are, or unbuffered as the in-process writer's is) and relayed
//    through the full middleware stack into the in-memory transport, one write and one
//    flush per line (goal: under 10 µs a line);
//  - RelayOnly: the relay over bytes already in memory;
//  - InProcessAnswer: one whole POST /chat in the in-process mode through NewRouter,
//    three frames from an engine that answers at once;
//  - FirstEventToFirstByte: from the moment the engine hands over its answer to the
//    moment the first byte reaches the transport.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "services/native/client/stream.h"
#include "services/native/handler/handlers.h"
#include "services/native/handler/handlers_internal.h"
#include "services/native/server/middleware.h"
#include "services/native/server/router.h"
#include "services/native/web/recorder.h"

namespace veskar::native {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLine =
    R"(data: {"id":"chatcmpl-0123456789abcdef0123456789abcdef","object":"chat.completion.chunk","created":1700000000,"model":"m","choices":[{"index":0,"delta":{"content":"a token or two"},"finish_reason":null}]})";

platform::Logger QuietLog() {
  return platform::Logger(std::make_shared<platform::CaptureSink>(), platform::LogLevel::kError);
}

void RelayPerLine(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::size_t capacity = static_cast<std::size_t>(state.range(1));
  web::Router router;
  router.Use(server::RequestID());
  router.Use(server::ClientAddress());
  router.Use(server::Recoverer(QuietLog()));
  router.Use(server::Compress());
  router.Use(server::CORS());
  const platform::Logger log = QuietLog();
  router.Handle("POST", "/chat", [lines, capacity, &log](web::Request&, web::ResponseWriter& w) {
    auto pipe = std::make_shared<client::Pipe>(capacity);
    std::thread producer([pipe, lines] {
      const std::string line = std::string(kLine) + "\n";
      for (int i = 0; i < lines && pipe->Write(line); ++i) {
      }
      pipe->CloseWithError();
    });
    std::unique_ptr<client::ByteStream> stream = client::Pipe::Reader(pipe);
    w.headers().Set("Content-Type", "text/event-stream");
    w.WriteHeader(200);
    handler::RelayLines(*stream, w, log, "bench");
    stream->Close();
    producer.join();
  });
  const web::Handler h = router.Build();
  for (auto _ : state) {
    web::Request req = web::NewRequest("POST", "/chat", "{}");
    req.headers.Set("Accept-Encoding", "gzip");
    web::ResponseRecorder rec;
    web::Serve(h, req, rec);
    benchmark::DoNotOptimize(rec.flushes());
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
// Capacity 262144: the hosted and Ollama streams' pipe; 0: the in-process writer's.
BENCHMARK(RelayPerLine)->Args({1000, 262144})->Args({1000, 0})->Unit(benchmark::kMillisecond);

// The relay alone over bytes already in memory: what the line splitting and the writes cost.
void RelayOnly(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::string data;
  for (int i = 0; i < lines; ++i) data += std::string(kLine) + "\n";
  const platform::Logger log = QuietLog();
  for (auto _ : state) {
    std::unique_ptr<client::ByteStream> stream = client::StringStream(data);
    web::ResponseRecorder rec;
    handler::RelayLines(*stream, rec, log, "bench");
    benchmark::DoNotOptimize(rec.flushes());
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(RelayOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

// Answers at once: the content event and the done event are queued before RunChat returns.
class InstantEngine final : public inference::ChatRunner {
 public:
  platform::Result<std::shared_ptr<inference::StreamEventQueue>> RunChat(
      const platform::Context& ctx, const inference::ChatRequest&) override {
    auto q = std::make_shared<inference::StreamEventQueue>(32);
    handed_over = Clock::now();
    q->Push(inference::StreamEvent{"Fit a Rifter with 200mm autocannons.", std::nullopt, false},
            ctx);
    q->Push(inference::StreamEvent{"", std::nullopt, true}, ctx);
    q->Close();
    return q;
  }
  Clock::time_point handed_over;
};

// Notes when the first byte leaves.
class TimingWriter final : public web::ResponseWriter {
 public:
  web::HeaderMap& headers() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  platform::Status Write(std::string_view bytes) override {
    WriteHeader(200);
    pending_ += bytes.size();
    return {};
  }
  platform::Status Flush() override {
    if (pending_ > 0 && first_byte == Clock::time_point()) first_byte = Clock::now();
    pending_ = 0;
    return {};
  }
  bool CanFlush() const override { return true; }
  bool HeaderWritten() const override { return status_ != 0; }
  // The relay under measure never aborts; a cut stream counts as sent.
  bool Abort() override { return false; }
  Clock::time_point first_byte;

 private:
  web::HeaderMap headers_;
  int status_ = 0;
  std::size_t pending_ = 0;
};

web::Handler InProcessRouter(std::shared_ptr<InstantEngine> engine) {
  server::RouterDeps deps;
  deps.Config = config::Load([](std::string_view name) -> std::optional<std::string> {
    if (name == "VESKAR_API_URL") return std::string("http://127.0.0.1:9");
    return std::nullopt;
  });
  deps.Log = QuietLog();
  deps.Engine = std::move(engine);
  auto router = server::NewRouter(std::move(deps));
  return router ? *router : web::Handler();
}

web::Request ChatRequest() {
  web::Request req = web::NewRequest(
      "POST", "/chat", R"({"messages":[{"role":"user","content":"rifter fit?"}],"stream":true})");
  req.headers.Set("X-Inference-Mode", "local_brain");
  return req;
}

void InProcessAnswer(benchmark::State& state) {
  auto engine = std::make_shared<InstantEngine>();
  const web::Handler h = InProcessRouter(engine);
  for (auto _ : state) {
    web::Request req = ChatRequest();
    web::ResponseRecorder rec;
    web::Serve(h, req, rec);
    benchmark::DoNotOptimize(rec.flushes());
  }
}
BENCHMARK(InProcessAnswer)->Unit(benchmark::kMicrosecond);

void FirstEventToFirstByte(benchmark::State& state) {
  auto engine = std::make_shared<InstantEngine>();
  const web::Handler h = InProcessRouter(engine);
  for (auto _ : state) {
    web::Request req = ChatRequest();
    TimingWriter w;
    h(req, w);
    state.SetIterationTime(
        std::chrono::duration<double>(w.first_byte - engine->handed_over).count());
  }
}
BENCHMARK(FirstEventToFirstByte)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veskar::native
