// The chat client's per-chunk cost (SSE line decoding and tool-call assembly), argument
// repair, and how long a cancelled stream takes to end its reader.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/brain/deepinfra_chat.h"
#include "core/brain/sse_reader.h"
#include "core/brain/tool_args.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "tests/fakes/fake_chat.h"

namespace veskar::brain {
namespace {

using nlohmann::json;

const std::string kContentLine =
    R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":" the Drake"},"finish_reason":null}]})";
const std::string kToolDeltaLine =
    R"(data: {"id":"chatcmpl-1","choices":[{"index":0,"delta":{"content":null,"tool_calls":[{"index":0,"function":{"arguments":"\"ship_"}}]}}]})";

void BM_SseContentLine(benchmark::State& state) {
  StreamAssembler assembler;
  std::string content;
  for (auto _ : state) {
    content.clear();
    benchmark::DoNotOptimize(assembler.Line(kContentLine, &content));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SseContentLine);

void BM_SseToolCallDelta(benchmark::State& state) {
  std::string content;
  for (auto _ : state) {
    state.PauseTiming();
    StreamAssembler assembler;
    state.ResumeTiming();
    for (int i = 0; i < 64; ++i) assembler.Line(kToolDeltaLine, &content);
    benchmark::DoNotOptimize(assembler.ToolCalls());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_SseToolCallDelta);

void BM_NormalizeToolArgs(benchmark::State& state) {
  const json args = {{"Ship", "Drake"}, {"fit", "pve"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(NormalizeToolArgs("get_ship_stats", args, TypeNameLookup()));
  }
}
BENCHMARK(BM_NormalizeToolArgs);

// From cancel() to the queue's close, with the server silent.
void BM_CancelToReaderEnd(benchmark::State& state) {
  platform::HttpGlobalInit();
  platform::SetDefaultLogger(platform::Logger(std::make_shared<platform::CaptureSink>()));
  testing::FakeChatServer server;
  server.SetDefault(testing::ChatReply::Stream(testing::Sse().Content("a").Stall()));
  BrainConfig cfg;
  cfg.ChatBaseURL = server.BaseURL();
  DeepInfraChat chat(cfg);
  for (auto _ : state) {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    auto queue = chat.Stream(ctx, {json{{"role", "user"}, {"content", "hi"}}}, {}, nullptr);
    if (!queue.ok()) {
      state.SkipWithError(queue.error().message().c_str());
      break;
    }
    (*queue)->Pop();  // the first chunk: the reader is now waiting on a silent server
    auto start = std::chrono::steady_clock::now();
    cancel();
    while ((*queue)->Pop()) {
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}
BENCHMARK(BM_CancelToReaderEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace veskar::brain

BENCHMARK_MAIN();
