// get_jumps_between through ExecuteTool beside the route search alone, on the imported
// static data: the difference is argument reading, the two name lookups and one system
// record per hop for the printed lines.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/config/config.h"
#include "core/sde/sde.h"
#include "core/tools/deps.h"
#include "core/tools/dispatch.h"
#include "platform/context.h"

namespace veskar::tools {
namespace {

constexpr std::int64_t kJita = 30000142;
constexpr std::int64_t kAmarr = 30002187;
constexpr std::int64_t kHedGp = 30001161;  // far out in null-security space

const Deps& TheDeps() {
  static const Deps deps = [] {
    const std::string path = config::Load().SDEPath;
    auto opened = sde::SDE::Open(path);
    if (!opened) {
      std::fprintf(stderr, "open sde %s: %s\n", path.c_str(), opened.error().message().c_str());
      std::exit(1);
    }
    Deps d;
    d.SDE = std::make_shared<sde::SDE>(std::move(opened.value()));
    d.SDE->GetJumpsPath(kJita, kAmarr, false);  // builds the jump graph outside the timing
    return d;
  }();
  return deps;
}

void RunTool(benchmark::State& state, const char* from, const char* to, bool prefer) {
  const Deps& deps = TheDeps();
  const auto ctx = platform::Context::Background();
  const nlohmann::json args = {
      {"from_system", from}, {"to_system", to}, {"prefer_high_sec", prefer}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExecuteTool(ctx, &deps, "get_jumps_between", args));
  }
}

void RunSearch(benchmark::State& state, std::int64_t from, std::int64_t to, bool prefer) {
  const sde::SDE& sde = *TheDeps().SDE;
  for (auto _ : state) benchmark::DoNotOptimize(sde.GetJumpsPath(from, to, prefer));
}

void BM_ExecuteTool_JitaToHedGp(benchmark::State& state) {
  RunTool(state, "Jita", "HED-GP", false);
}
void BM_RouteSearch_JitaToHedGp(benchmark::State& state) { RunSearch(state, kJita, kHedGp, false); }
// The preference fails for a null-security destination: two searches, and the note.
void BM_ExecuteTool_JitaToHedGp_HighSecurityPreferred(benchmark::State& state) {
  RunTool(state, "Jita", "HED-GP", true);
}
void BM_RouteSearch_JitaToHedGp_HighSecurityPreferred(benchmark::State& state) {
  RunSearch(state, kJita, kHedGp, true);
}
// The longest common trade route, 45 high-security hops.
void BM_ExecuteTool_JitaToAmarr_HighSecurityOnly(benchmark::State& state) {
  RunTool(state, "Jita", "Amarr", true);
}
void BM_RouteSearch_JitaToAmarr_HighSecurityOnly(benchmark::State& state) {
  RunSearch(state, kJita, kAmarr, true);
}

BENCHMARK(BM_ExecuteTool_JitaToHedGp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouteSearch_JitaToHedGp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecuteTool_JitaToHedGp_HighSecurityPreferred)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouteSearch_JitaToHedGp_HighSecurityPreferred)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecuteTool_JitaToAmarr_HighSecurityOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouteSearch_JitaToAmarr_HighSecurityOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veskar::tools

BENCHMARK_MAIN();
