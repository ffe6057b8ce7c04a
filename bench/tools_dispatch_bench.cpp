// The cost ExecuteTool adds around a handler: reading and defaulting the model's
// arguments and routing by name. Handlers here take their static-data-absent path, so
// nearly all the time measured is dispatch.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/tools/deps.h"
#include "core/tools/dispatch.h"
#include "platform/context.h"

namespace veskar::tools {
namespace {

const nlohmann::json& ProductionArgs() {
  static const nlohmann::json args = {{"item_name", "Vexor Navy Issue"},
                                      {"runs", 10},
                                      {"me_level", 8.0},
                                      {"station_rig_level", 2},
                                      {"system_cost_index", 0.05},
                                      {"industry_skills", {{"production_efficiency", 5}}}};
  return args;
}

void BM_ReadArgsProductionChain(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadArgs(*ToolByName("get_production_chain"), ProductionArgs()));
  }
}
BENCHMARK(BM_ReadArgsProductionChain);

void BM_ReadArgsSearchNames(benchmark::State& state) {
  const nlohmann::json args = {{"names", {"Tritanium", "Gila", " ", "Vexor Navy Issue", 5}}};
  for (auto _ : state) benchmark::DoNotOptimize(ReadArgs(*ToolByName("search_item_by_name"), args));
}
BENCHMARK(BM_ReadArgsSearchNames);

// A static-data tool late in the catalogue, so the name lookup walks most of the table.
void BM_ExecuteToolRouteToHandler(benchmark::State& state) {
  Deps deps;  // no static data: the handler answers at once
  const auto ctx = platform::Context::Background();
  const nlohmann::json args = {{"system_name", "Jita"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExecuteTool(ctx, &deps, "get_npc_stations", args));
  }
}
BENCHMARK(BM_ExecuteToolRouteToHandler);

void BM_ExecuteToolFromArgumentText(benchmark::State& state) {
  Deps deps;
  const auto ctx = platform::Context::Background();
  const std::string text = ProductionArgs().dump();
  for (auto _ : state) {
    auto args = nlohmann::json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(ExecuteTool(ctx, &deps, "get_production_chain", args));
  }
}
BENCHMARK(BM_ExecuteToolFromArgumentText);

void BM_ExecuteToolPreCheckOnly(benchmark::State& state) {
  Deps deps;
  const auto ctx = platform::Context::Background();
  const nlohmann::json args = {{"type_id", "34"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExecuteTool(ctx, &deps, "get_market_price", args));
  }
}
BENCHMARK(BM_ExecuteToolPreCheckOnly);

void BM_ExecuteToolUnknownName(benchmark::State& state) {
  const auto ctx = platform::Context::Background();
  const nlohmann::json args = nlohmann::json::object();
  for (auto _ : state) benchmark::DoNotOptimize(ExecuteTool(ctx, nullptr, "Get_fits", args));
}
BENCHMARK(BM_ExecuteToolUnknownName);

}  // namespace
}  // namespace veskar::tools
