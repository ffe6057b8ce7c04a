// get_hull_facts through ExecuteTool on the imported static data, for a battleship and a
// frigate, without a vector store (the reference-fit section is left out), beside the
// hull-facts record alone.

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
    return d;
  }();
  return deps;
}

void RunTool(benchmark::State& state, const char* ship) {
  const Deps& deps = TheDeps();
  const auto ctx = platform::Context::Background();
  const nlohmann::json args = {{"ship_name", ship}};
  for (auto _ : state) benchmark::DoNotOptimize(ExecuteTool(ctx, &deps, "get_hull_facts", args));
}

void RunRecord(benchmark::State& state, const char* ship) {
  const sde::SDE& sde = *TheDeps().SDE;
  for (auto _ : state) benchmark::DoNotOptimize(sde.GetHullFacts(ship));
}

void BM_ExecuteTool_HullFacts_Raven(benchmark::State& state) { RunTool(state, "Raven"); }
void BM_HullFactsRecord_Raven(benchmark::State& state) { RunRecord(state, "Raven"); }
void BM_ExecuteTool_HullFacts_Rifter(benchmark::State& state) { RunTool(state, "Rifter"); }
void BM_HullFactsRecord_Rifter(benchmark::State& state) { RunRecord(state, "Rifter"); }

BENCHMARK(BM_ExecuteTool_HullFacts_Raven)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HullFactsRecord_Raven)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecuteTool_HullFacts_Rifter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HullFactsRecord_Rifter)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veskar::tools

BENCHMARK_MAIN();
