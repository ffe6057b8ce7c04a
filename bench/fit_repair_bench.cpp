// A whole (not streamed) answer holding a Tengu whose offensive subsystem is written with
// a count N ("Tengu Offensive - Accelerated Ejection Bay xN"): the group limit allows one,
// so the fit repair loop cuts the line back by rules. Timed for N from 10^4 to
// 2,000,000,000 through the whole guard pipeline and through the rule repair alone, beside
// two raw baselines in the same run: the validator alone on the broken fit, and the
// pipeline on the same answer with the legal Tengu. No network and no model: every name
// is in the static data, and the chat fails the run if it is called.
//
//   build/veskar-bench-fit-repair [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/guard_bench_support.h"
#include "core/bootstrap/bootstrap.h"
#include "core/brain/guards/fit_repair.h"
#include "core/brain/guards/pipeline.h"
#include "core/ports/chat.h"
#include "core/tools/fit_report.h"
#include "core/tools/handlers.h"
#include "platform/context.h"
#include "platform/log.h"

namespace veskar::guards {
namespace {

constexpr std::string_view kOffensive = "Tengu Offensive - Accelerated Ejection Bay";

// The legal Tengu as the game exports it, with the offensive subsystem's line written
// with `count` (none for the legal fit).
std::string Tengu(const std::string& count) {
  return "[Tengu, Heavy Missiles]\n"
         "Ballistic Control System II\nBallistic Control System II\nDamage Control II\n\n"
         "Medium Shield Extender II\nMedium Shield Extender II\nMultispectrum Shield Hardener "
         "II\n10MN Afterburner II\nWarp Scrambler II\n[Empty Med slot]\n[Empty Med slot]\n\n"
         "Heavy Missile Launcher II, Scourge Heavy Missile\n"
         "Heavy Missile Launcher II, Scourge Heavy Missile\n"
         "Heavy Missile Launcher II, Scourge Heavy Missile\n"
         "Heavy Missile Launcher II, Scourge Heavy Missile\n"
         "Heavy Missile Launcher II, Scourge Heavy Missile\n"
         "Heavy Missile Launcher II, Scourge Heavy Missile\n[Empty High slot]\n\n"
         "Medium Core Defense Field Extender I\nMedium Core Defense Field Extender I\n"
         "Medium Core Defense Field Extender I\n\n"
         "Tengu Core - Electronic Efficiency Gate\nTengu Defensive - Supplemental Screening\n" +
         std::string(kOffensive) + count + "\nTengu Propulsion - Fuel Catalyst\n\n" +
         "Scourge Heavy Missile x2000";
}

std::string Answer(const std::string& fit) {
  return "A Tengu for missions.\n\n```\n" + fit + "\n```\n\nKeep the shield up.\n";
}

using bench::NoModel;

std::shared_ptr<const bootstrap::Deps> Deps() { return bench::RealDataDeps(); }

std::string Validate(const std::string& fit) {
  const auto& tools = Deps()->Tools;
  auto report = tools::ValidateFitting(platform::Context::Background(), *tools.Client,
                                       tools.SDE.get(), fit, false);
  return report ? *report : std::string();
}

// The legal fit must validate and the broken one fail on the group limit alone, or the
// figures would time another path.
bool FitsAreAsMeant(benchmark::State& state, const std::string& broken) {
  if (!tools::ReportIsValid(Validate(Tengu("")))) {
    state.SkipWithError("the legal Tengu does not validate over this data");
    return false;
  }
  const std::string report = Validate(broken);
  if (tools::ReportIsValid(report) ||
      report.find("only 1 module(s) of '" + std::string(kOffensive) + "'") == std::string::npos) {
    state.SkipWithError("the broken Tengu is not refused for its group limit");
    return false;
  }
  return true;
}

GuardInput Input(const std::string& answer, std::shared_ptr<ports::Chat> chat) {
  GuardInput in;
  in.Response = answer;
  in.UserMessage = "Give me a Tengu for missions";
  in.Messages = {{{"role", "system"}, {"content", "sys"}},
                 {{"role", "user"}, {"content", in.UserMessage}}};
  in.Deps = Deps();
  in.Chat = std::move(chat);
  in.Stream = false;
  return in;
}

std::string Count(benchmark::State& state) { return " x" + std::to_string(state.range(0)); }

void BM_Pipeline_HugeCount(benchmark::State& state) {
  const std::string broken = Tengu(Count(state));
  if (!FitsAreAsMeant(state, broken)) return;
  platform::ScopedCaptureLog quiet;  // the guards log each fit; keep the log out of the timing
  auto chat = std::make_shared<NoModel>();
  const GuardInput in = Input(Answer(broken), chat);
  const auto ctx = platform::Context::Background();
  const std::string first = RunPipeline(ctx, in);
  if (chat->calls != 0 || first != Answer(Tengu("")) + "\n\n<!-- fit-repair-done -->") {
    state.SkipWithError("the pipeline did not repair the Tengu by rules alone");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunPipeline(ctx, in));
    quiet.sink().Clear();
  }
}

void BM_DeterministicFitRepair_HugeCount(benchmark::State& state) {
  const std::string broken = Tengu(Count(state));
  if (!FitsAreAsMeant(state, broken)) return;
  platform::ScopedCaptureLog quiet;
  const auto ctx = platform::Context::Background();
  for (auto _ : state) {
    benchmark::DoNotOptimize(DeterministicFitRepair(ctx, &Deps()->Tools, broken, false));
    quiet.sink().Clear();
  }
}

// The raw baselines: one validation of the broken fit, and the answer with the legal fit.
void BM_Validator_HugeCount(benchmark::State& state) {
  const std::string broken = Tengu(Count(state));
  if (!FitsAreAsMeant(state, broken)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Validate(broken));
}

void BM_Pipeline_LegalTengu(benchmark::State& state) {
  if (!FitsAreAsMeant(state, Tengu(" x2"))) return;
  platform::ScopedCaptureLog quiet;
  auto chat = std::make_shared<NoModel>();
  const GuardInput in = Input(Answer(Tengu("")), chat);
  const auto ctx = platform::Context::Background();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunPipeline(ctx, in));
    quiet.sink().Clear();
  }
  if (chat->calls != 0) state.SkipWithError("the pipeline asked the model");
}

void Counts(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {10'000LL, 100'000LL, 1'000'000LL, 2'000'000'000LL}) b->Arg(n);
}

BENCHMARK(BM_Pipeline_HugeCount)->Apply(Counts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeterministicFitRepair_HugeCount)->Apply(Counts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validator_HugeCount)->Apply(Counts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_LegalTengu)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veskar::guards

BENCHMARK_MAIN();
