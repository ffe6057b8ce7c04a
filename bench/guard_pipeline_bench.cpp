// The whole guard pipeline on an answer holding four legal fits, over the imported
// static data, beside the fitting validator alone on the same four fits in the same
// run. The answer is not streamed, so all eleven guards run: typo repair and the fit
// repair loop find nothing to ask the model (the chat fails the run if called), and
// self-critique stays off as in a chat run. A streamed twin runs the eight guards a
// page answer gets. No network: every name is in the static data.
//
//   build/veskar-bench-guard-pipeline [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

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

const std::vector<std::string> kFits = {
    bench::kLegalRifter,
    "[Hurricane, Autocannons]\n"
    "Gyrostabilizer II\nGyrostabilizer II\nDamage Control II\nTracking Enhancer II\n"
    "Power Diagnostic System II\n[Empty Low slot]\n\n"
    "10MN Afterburner II\nLarge Shield Extender II\nWarp Scrambler II\nStasis Webifier II\n\n"
    "425mm AutoCannon II\n425mm AutoCannon II\n425mm AutoCannon II\n425mm AutoCannon II\n"
    "425mm AutoCannon II\n425mm AutoCannon II\n\n"
    "Medium Core Defense Field Extender I\nMedium Core Defense Field Extender I\n\n\n"
    "Hobgoblin II x5",
    "[Vexor, Drones]\n"
    "Medium Armor Repairer II\nMedium Armor Repairer II\nMultispectrum Energized Membrane II\n"
    "Damage Control II\nDrone Damage Amplifier II\n\n"
    "10MN Afterburner II\nWarp Scrambler II\nStasis Webifier II\nMedium Capacitor Booster II\n\n"
    "Drone Link Augmentor I\n[Empty High slot]\n[Empty High slot]\n[Empty High slot]\n\n"
    "Medium Auxiliary Nano Pump I\nMedium Trimark Armor Pump I\nMedium Trimark Armor Pump I\n\n\n"
    "Hammerhead II x5",
    "[Worm, Drones]\n"
    "Drone Damage Amplifier II\nDamage Control II\n\n"
    "1MN Afterburner II\nSmall Shield Extender II\nWarp Scrambler II\n"
    "Fleeting Compact Stasis Webifier\n\n"
    "Rocket Launcher II, Scourge Rocket\nRocket Launcher II, Scourge Rocket\n"
    "Rocket Launcher II, Scourge Rocket\n\n"
    "Small Core Defense Field Extender I\nSmall Core Defense Field Extender I\n"
    "Small Core Defense Field Extender I\n\n\n"
    "Hobgoblin II x2",
};

std::string Answer() {
  std::string out = "Four fits for a new pilot, cheapest first.\n";
  int n = 0;
  for (const std::string& fit : kFits) {
    out += "\n### Option " + std::to_string(++n) + "\n```\n" + fit +
           "\n```\n\nKeep the range tight and overheat the guns when it matters.\n";
  }
  return out + "\nEach of these fits flies well with Magic 14 skills at IV.";
}

using bench::NoModel;

std::shared_ptr<const bootstrap::Deps> Deps() { return bench::RealDataDeps(); }

// Every fit must be legal and known whole, or the figures would time another path.
bool FitsAreLegal(benchmark::State& state) {
  const auto& tools = Deps()->Tools;
  for (const std::string& fit : kFits) {
    auto report = tools::ValidateFitting(platform::Context::Background(), *tools.Client,
                                         tools.SDE.get(), fit, false);
    if (!report || !tools::ReportIsValid(*report) ||
        report->find("Unresolved") != std::string::npos) {
      state.SkipWithError(
          ("not a legal fit over this data: " + fit.substr(0, fit.find('\n'))).c_str());
      return false;
    }
  }
  return true;
}

void TimePipeline(benchmark::State& state, bool stream) {
  if (!FitsAreLegal(state)) return;
  // The guards log each fit; keep the log out of the timing.
  platform::ScopedCaptureLog quiet;
  auto chat = std::make_shared<NoModel>();
  GuardInput in;
  in.Response = Answer();
  in.UserMessage = "Give me four cheap PvP fits";
  in.Messages = {{{"role", "system"}, {"content", "sys"}},
                 {{"role", "user"}, {"content", in.UserMessage}}};
  in.Deps = Deps();
  in.Chat = chat;
  in.Stream = stream;
  const auto ctx = platform::Context::Background();
  const std::string first = guards::RunPipeline(ctx, in);
  if (chat->calls != 0 || first.find("Fit validation failed") != std::string::npos) {
    state.SkipWithError("the pipeline asked the model or found a fit invalid");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(guards::RunPipeline(ctx, in));
    quiet.sink().Clear();
  }
}

void BM_Pipeline_FourFits_NotStreamed(benchmark::State& state) { TimePipeline(state, false); }
void BM_Pipeline_FourFits_Streamed(benchmark::State& state) { TimePipeline(state, true); }

// The raw baseline: the validator alone, once per fit.
void BM_Validator_FourFits(benchmark::State& state) {
  if (!FitsAreLegal(state)) return;
  const auto& tools = Deps()->Tools;
  const auto ctx = platform::Context::Background();
  for (auto _ : state) {
    for (const std::string& fit : kFits) {
      benchmark::DoNotOptimize(
          tools::ValidateFitting(ctx, *tools.Client, tools.SDE.get(), fit, false));
    }
  }
}

BENCHMARK(BM_Pipeline_FourFits_NotStreamed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_FourFits_Streamed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validator_FourFits)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veskar::guards

BENCHMARK_MAIN();
