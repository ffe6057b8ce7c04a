// Retrieval's per-question costs that do not wait on the store: formatting the context,
// ranking the joined hits, ranking the fit browser's candidates, and matching a question
// against the known titles.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/rag/fit_search.h"
#include "core/rag/fit_search_internal.h"
#include "core/rag/qdrant_wire.h"
#include "core/rag/retrieve.h"
#include "core/rag/retrieve_internal.h"
#include "core/rag/titles.h"
#include "platform/json.h"

namespace veskar::rag {
namespace {

using platform::Json;

std::vector<RAGResult> MakeResults(int n) {
  std::vector<RAGResult> results;
  for (int i = 0; i < n; ++i) {
    results.push_back({"Document " + std::to_string(i % 40),
                       i % 3 == 0 ? "" : "https://wiki.example.org/page/" + std::to_string(i),
                       std::string(600, static_cast<char>('a' + i % 26)),
                       0.5f + static_cast<float>(i % 50) / 100.0f});
  }
  return results;
}

std::vector<QdrantHit> MakeHits(int n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<QdrantHit> hits;
  for (int i = 0; i < n; ++i) {
    QdrantHit hit;
    hit.id = i;
    hit.score = unit(rng);
    hit.payload = {{"source", i % 2 == 0 ? "workbench" : "Drones"}, {"text", "x"}};
    if (i % 5 != 0) hit.payload["score"] = unit(rng);
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::vector<FitSearchHit> MakeSearchHits(int n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<FitSearchHit> hits;
  for (int i = 0; i < n; ++i) {
    FitSearchHit hit;
    hit.ship_name = "Rifter";
    hit.score = unit(rng);
    hit.views = static_cast<std::int64_t>(unit(rng) * 500);
    hit.tested = i % 3 == 0;
    hit.video = i % 7 == 0;
    // Coarse relevances, so ties fall through to the composite score.
    hit.relevance = static_cast<double>(static_cast<int>(unit(rng) * 20)) / 20.0;
    hits.push_back(std::move(hit));
  }
  return hits;
}

void BM_FormatContext(benchmark::State& state) {
  auto results = MakeResults(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(FormatContext(results));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FormatContext)->Arg(21)->Arg(300);

void BM_FinalRankAndSelectFits(benchmark::State& state) {
  const auto hits = MakeHits(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto ranked = hits;
    FinalRank(ranked);
    benchmark::DoNotOptimize(SelectDefaultFits(ranked));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FinalRankAndSelectFits)->Arg(21)->Arg(300);

void BM_RankAndTrim(benchmark::State& state) {
  const auto hits = MakeSearchHits(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RankAndTrim(hits, 50));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RankAndTrim)->Arg(96)->Arg(200)->Arg(400);

void BM_LexicalTitleMatch(benchmark::State& state) {
  std::vector<std::string> titles;
  for (int i = 0; i < state.range(0); ++i) {
    titles.push_back((i % 4 == 0 ? "Drone " : "Ship Fitting ") + std::to_string(i) + " Guide");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        LexicalTitleMatch("tell me about drone skills and the ship fitting guide", titles));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LexicalTitleMatch)->Arg(300)->Arg(3000);

}  // namespace
}  // namespace veskar::rag

BENCHMARK_MAIN();
