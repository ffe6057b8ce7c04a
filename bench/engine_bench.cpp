// The system prompt build and one whole engine run against a model that answers at
// once, so the figures are the engine's own overhead per question: prompt, message
// list, one tool-loop round, fit-header tidy and the guard pipeline; the RunChat form
// adds the worker thread and the event queue.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/brain/engine.h"
#include "core/brain/prompt/prompt.h"
#include "platform/log.h"

namespace veskar::brain {
namespace {

using nlohmann::json;
using platform::Context;

// Answers every call with one fixed text, already queued whole.
class InstantChat : public ports::Chat {
 public:
  platform::Result<std::shared_ptr<ports::ChatChunkQueue>> Stream(const Context&,
                                                                  const std::vector<json>&,
                                                                  const std::vector<json>&,
                                                                  const json&) override {
    auto queue = std::make_shared<ports::ChatChunkQueue>(2);
    queue->Push(ports::ChatChunk{
        "A Rifter is a Minmatar frigate built for brawling.", {}, false, std::nullopt});
    queue->Push(ports::ChatChunk{"", {}, true, std::nullopt});
    queue->Close();
    return queue;
  }
};

// Retrieval context about as large as five wiki passages.
std::string Context5Passages() {
  std::string context;
  for (int i = 0; i < 5; ++i) {
    if (!context.empty()) context += "\n\n";
    context += "### Rifter (https://wiki.example/Rifter)\n" + std::string(900, 'x');
  }
  return context;
}

void BM_BuildSystem(benchmark::State& state) {
  const std::string context = Context5Passages();
  for (auto _ : state) {
    benchmark::DoNotOptimize(prompt::BuildSystem("make me a Rifter fit for missions", context));
  }
}
BENCHMARK(BM_BuildSystem);

void BM_StripThinkTriggers(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        prompt::StripThinkTriggers("/think  what is the best   Rifter fit for\tgatecamping?  "));
  }
}
BENCHMARK(BM_StripThinkTriggers);

ChatRequest Question() {
  ChatRequest request;
  request.Messages = {json{{"role", "user"}, {"content", "what is a Rifter"}}};
  request.Stream = true;
  return request;
}

// Logs go to a sink that keeps nothing, so writing them is not what is measured.
class DropSink : public platform::LogSink {
 public:
  void Write(const platform::Record&) override {}
};

void BM_EngineRun(benchmark::State& state) {
  platform::SetDefaultLogger(platform::Logger(std::make_shared<DropSink>()));
  Engine engine(nullptr, std::make_shared<InstantChat>(), BrainConfig{});
  const ChatRequest request = Question();
  for (auto _ : state) benchmark::DoNotOptimize(engine.Run(Context::Background(), request));
}
BENCHMARK(BM_EngineRun);

void BM_EngineRunChat(benchmark::State& state) {
  platform::SetDefaultLogger(platform::Logger(std::make_shared<DropSink>()));
  Engine engine(nullptr, std::make_shared<InstantChat>(), BrainConfig{});
  for (auto _ : state) {
    auto queue = engine.RunChat(Context::Background(), Question());
    while (std::optional<StreamEvent> event = (*queue)->Pop()) benchmark::DoNotOptimize(event);
  }
}
BENCHMARK(BM_EngineRunChat);

}  // namespace
}  // namespace veskar::brain
