// Answers whose fit blocks hold N names the static data does not know, through the whole
// guard pipeline, not streamed and streamed: a Rifter of N invented modules, and a legal
// unfenced Rifter with N lines of advice right under its rigs. Each unknown name may cost a
// name search (about 5 ms), so the figures show how the work grows with N. Beside them in
// the same run, two raw baselines: the validator alone on the invented fit, and the pipeline
// on the legal Rifter's answer. "added_bytes" is what the guards added to the answer (the
// streamed footer). A last figure is a whole answer of 5,000 and 20,000 invented lines whose
// client leaves after 1.5 s: the time until the guards give up. No network: the game API is
// a dead port, and the model, when the repair asks it, fails at once.
//
//   build/veskar-bench-unknown-names [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "bench/guard_bench_support.h"
#include "core/bootstrap/bootstrap.h"
#include "core/brain/guards/pipeline.h"
#include "core/ports/chat.h"
#include "core/tools/fit_report.h"
#include "core/tools/handlers.h"
#include "platform/context.h"
#include "platform/log.h"

namespace veskar::guards {
namespace {

using bench::kLegalRifter;

// A distinct tag per line, so no guard collapses repeated lines.
std::string Tag(std::int64_t i) {
  std::string tag;
  for (std::int64_t n = i; n > 0 || tag.empty(); n /= 26) tag += static_cast<char>('a' + n % 26);
  return tag;
}

// A Rifter of n invented modules, each written as one ("Quantum Flux Disruptor Ab II").
std::string InventedAnswer(std::int64_t n) {
  std::string fit = "[Rifter, PvP]\n";
  for (std::int64_t i = 0; i < n; ++i) {
    std::string tag = Tag(i);
    tag[0] = static_cast<char>(tag[0] - 'a' + 'A');
    fit += "Quantum Flux Disruptor " + tag + " II\n";
  }
  return "Here is a fit:\n\n```\n" + fit + "```\n\nFly it close.";
}

// The legal Rifter unfenced, with n lines of advice right under its rigs.
std::string AdviceAnswer(std::int64_t n) {
  std::string advice;
  for (std::int64_t i = 0; i < n; ++i) {
    advice += "\nSmall ship tip " + Tag(i) + " orbits close and keeps moving";
  }
  return "Try this:\n\n" + kLegalRifter + advice + "\n\nGood hunting!";
}

using bench::NoModel;

std::shared_ptr<const bootstrap::Deps> Deps() { return bench::RealDataDeps(); }

GuardInput Input(const std::string& answer, bool stream) {
  GuardInput in;
  in.Response = answer;
  in.UserMessage = "Give me a Rifter fit";
  in.Messages = {{{"role", "system"}, {"content", "sys"}},
                 {{"role", "user"}, {"content", in.UserMessage}}};
  in.Deps = Deps();
  in.Chat = std::make_shared<NoModel>();
  in.Stream = stream;
  return in;
}

void Run(benchmark::State& state, const std::string& answer, bool stream) {
  platform::ScopedCaptureLog quiet;  // the guards log each fit; keep the log out of the timing
  const GuardInput in = Input(answer, stream);
  const auto ctx = platform::Context::Background();
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string out = RunPipeline(ctx, in);
    size = out.size();
    benchmark::DoNotOptimize(out);
    quiet.sink().Clear();
  }
  // What the guards added: the footers, mostly.
  state.counters["added_bytes"] =
      static_cast<double>(size > answer.size() ? size - answer.size() : 0);
}

// A whole answer whose client leaves after 1.5 s: the time until the guards give up.
void BM_Pipeline_InventedFit_ClientLeaves(benchmark::State& state) {
  platform::ScopedCaptureLog quiet;
  const GuardInput in = Input(InventedAnswer(state.range(0)), false);
  for (auto _ : state) {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    std::thread leaves([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      cancel();
    });
    benchmark::DoNotOptimize(RunPipeline(ctx, in));
    leaves.join();
    quiet.sink().Clear();
  }
}

void BM_Pipeline_InventedFit(benchmark::State& state) {
  Run(state, InventedAnswer(state.range(0)), false);
}
void BM_Pipeline_InventedFit_Streamed(benchmark::State& state) {
  Run(state, InventedAnswer(state.range(0)), true);
}
void BM_Pipeline_AdviceUnderAFit(benchmark::State& state) {
  Run(state, AdviceAnswer(state.range(0)), false);
}
void BM_Pipeline_AdviceUnderAFit_Streamed(benchmark::State& state) {
  Run(state, AdviceAnswer(state.range(0)), true);
}

// The raw baselines: one validation of the invented fit, and the legal Rifter's answer.
void BM_Validator_InventedFit(benchmark::State& state) {
  const std::string answer = InventedAnswer(state.range(0));
  const std::string fit = answer.substr(answer.find('['), answer.rfind("```") - answer.find('['));
  const auto& tools = Deps()->Tools;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tools::ValidateFitting(platform::Context::Background(), *tools.Client,
                                                    tools.SDE.get(), fit, false));
  }
}
void BM_Pipeline_LegalRifter(benchmark::State& state) {
  Run(state, "Try this:\n\n" + kLegalRifter + "\n\nGood hunting!", false);
}

void Lines(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {20LL, 250LL, 1'000LL, 5'000LL}) b->Arg(n);
}

BENCHMARK(BM_Pipeline_InventedFit)->Apply(Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_InventedFit_Streamed)->Apply(Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_AdviceUnderAFit)->Apply(Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_AdviceUnderAFit_Streamed)->Apply(Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validator_InventedFit)->Apply(Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_LegalRifter)->Unit(benchmark::kMillisecond);
// The sleeping thread counts: the figure is the wall time, never under 1.5 s.
BENCHMARK(BM_Pipeline_InventedFit_ClientLeaves)
    ->Arg(5'000)
    ->Arg(20'000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veskar::guards

BENCHMARK_MAIN();
