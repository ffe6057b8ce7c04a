// Static-data lookups through SDE beside the same work done by hand in the same run:
// the fastest raw form, one sqlite3 statement prepared once on an immutable read-only
// connection and then bound and stepped per iteration, or, for routes, a plain
// breadth-first search over maps. Reads the file that VESKAR_CORE_SDE_PATH names
// (default data/sde/sde.sqlite).
//
//   build/veskar-bench-sde [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/config/config.h"
#include "core/sde/sde.h"

namespace veskar::sde {
namespace {

constexpr std::int64_t kRifter = 587;
constexpr std::int64_t kJita = 30000142;
constexpr std::int64_t kHedGp = 30001161;  // far out in null-security space

std::string& Path() {
  static std::string path = config::Load().SDEPath;
  return path;
}

SDE& Handle() {
  static SDE* handle = [] {
    auto opened = SDE::Open(Path());
    if (!opened) {
      std::fprintf(stderr, "open sde %s: %s\n", Path().c_str(), opened.error().message().c_str());
      std::exit(1);
    }
    static SDE kept = std::move(*opened);
    return &kept;
  }();
  return *handle;
}

struct DbDeleter {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtDeleter {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Db = std::unique_ptr<sqlite3, DbDeleter>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

sqlite3* RawDb() {
  static Db db = [] {
    sqlite3* raw = nullptr;
    // Nothing in the benchmark's paths needs percent-encoding.
    const std::string uri = "file:" + Path() + "?mode=ro&immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
      std::fprintf(stderr, "raw open %s: %s\n", uri.c_str(), sqlite3_errmsg(raw));
      std::exit(1);
    }
    return Db(raw);
  }();
  return db.get();
}

Stmt Prepare(const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(RawDb(), sql, -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "prepare %s: %s\n", sql, sqlite3_errmsg(RawDb()));
    std::exit(1);
  }
  return Stmt(st);
}

// Steps to the end, touching every column, as a lookup reads its rows.
std::int64_t Drain(sqlite3_stmt* st) {
  std::int64_t sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      sum += sqlite3_column_type(st, i) == SQLITE_TEXT ? sqlite3_column_bytes(st, i)
                                                       : sqlite3_column_int64(st, i);
    }
  }
  sqlite3_reset(st);
  return sum;
}

// ---- Point lookup: a type's name ----

void BM_GetTypeName_SDE(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Handle().GetTypeName(kRifter));
}
void BM_GetTypeName_Raw(benchmark::State& state) {
  Stmt st = Prepare("SELECT typeName FROM invTypes WHERE typeID = ?");
  for (auto _ : state) {
    sqlite3_bind_int64(st.get(), 1, kRifter);
    benchmark::DoNotOptimize(Drain(st.get()));
  }
}
BENCHMARK(BM_GetTypeName_SDE);
BENCHMARK(BM_GetTypeName_Raw);

// ---- Exact name resolution ----

void BM_ResolveNames_SDE(benchmark::State& state) {
  const std::vector<std::string> names = {"Caracal Navy Issue"};
  for (auto _ : state) benchmark::DoNotOptimize(Handle().ResolveNames(names));
}
void BM_ResolveNames_Raw(benchmark::State& state) {
  Stmt st = Prepare(
      "SELECT typeName, typeID, published FROM invTypes WHERE typeName COLLATE NOCASE IN (?) "
      "ORDER BY published DESC, typeID ASC");
  for (auto _ : state) {
    sqlite3_bind_text(st.get(), 1, "Caracal Navy Issue", -1, SQLITE_STATIC);
    benchmark::DoNotOptimize(Drain(st.get()));
  }
}
BENCHMARK(BM_ResolveNames_SDE);
BENCHMARK(BM_ResolveNames_Raw);

// ---- Dogma of one type ----

void BM_GetDogma_SDE(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Handle().GetDogma(kRifter));
}
void BM_GetDogma_Raw(benchmark::State& state) {
  Stmt st =
      Prepare("SELECT attributeID, valueFloat, valueInt FROM dgmTypeAttributes WHERE typeID = ?");
  for (auto _ : state) {
    sqlite3_bind_int64(st.get(), 1, kRifter);
    benchmark::DoNotOptimize(Drain(st.get()));
  }
}
BENCHMARK(BM_GetDogma_SDE);
BENCHMARK(BM_GetDogma_Raw);

// ---- A lookup on a probed table: the raw side pays the same catalogue query ----

void BM_GetBlueprintForProduct_SDE(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Handle().GetBlueprintForProduct(kRifter));
}
void BM_GetBlueprintForProduct_RawPlusCatalogue(benchmark::State& state) {
  Stmt probe = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  Stmt st = Prepare(
      "SELECT blueprint_typeID FROM industryActivityProducts WHERE product_typeID = ? AND "
      "activityID = 1 LIMIT 1");
  for (auto _ : state) {
    sqlite3_bind_text(probe.get(), 1, "industryActivityProducts", -1, SQLITE_STATIC);
    benchmark::DoNotOptimize(Drain(probe.get()));
    sqlite3_bind_int64(st.get(), 1, kRifter);
    benchmark::DoNotOptimize(Drain(st.get()));
  }
}
BENCHMARK(BM_GetBlueprintForProduct_SDE);
BENCHMARK(BM_GetBlueprintForProduct_RawPlusCatalogue);

// ---- Fuzzy matching: the raw side only reads the candidates, unscored ----

void BM_FuzzyMatch_SDE(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Handle().FuzzyMatch("Caracal Navy Isue", 5, 0.6));
}
void BM_FuzzyMatch_RawCandidatesOnly(benchmark::State& state) {
  Stmt st = Prepare(
      "SELECT typeID, typeName FROM invTypes WHERE published = 1 AND typeName LIKE ? "
      "ORDER BY typeID LIMIT 500");
  for (auto _ : state) {
    sqlite3_bind_text(st.get(), 1, "Ca%", -1, SQLITE_STATIC);
    benchmark::DoNotOptimize(Drain(st.get()));
  }
}
// A pasted wall of text where a name belongs: scored only up to a name's length.
const std::string& LongText() {
  static const std::string text = "Caracal " + std::string(50000, 'x');
  return text;
}
void BM_FuzzyMatch_SDE_50000Chars(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Handle().FuzzyMatch(LongText(), 5, 0.6));
}
void BM_SuggestCanonical_SDE_50000Chars(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Handle().SuggestCanonical(LongText(), 3));
}
BENCHMARK(BM_FuzzyMatch_SDE);
BENCHMARK(BM_FuzzyMatch_SDE_50000Chars)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuggestCanonical_SDE_50000Chars)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FuzzyMatch_RawCandidatesOnly);

// ---- Meta tier over ids compared as integers (two catalogue probes on the raw side) ----

void BM_GetItemMetaTier_SDE(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Handle().GetItemMetaTier(2048));
}
void BM_GetItemMetaTier_RawPlusCatalogue(benchmark::State& state) {
  Stmt probe = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  Stmt st = Prepare(
      "SELECT g.metaGroupName FROM invMetaTypes m JOIN invMetaGroups g "
      "ON CAST(g.metaGroupID AS INTEGER) = CAST(m.metaGroupID AS INTEGER) "
      "WHERE CAST(m.typeID AS INTEGER) = ? LIMIT 1");
  for (auto _ : state) {
    for (const char* table : {"invMetaTypes", "invMetaGroups"}) {
      sqlite3_bind_text(probe.get(), 1, table, -1, SQLITE_STATIC);
      benchmark::DoNotOptimize(Drain(probe.get()));
    }
    sqlite3_bind_int64(st.get(), 1, 2048);
    benchmark::DoNotOptimize(Drain(st.get()));
  }
}
BENCHMARK(BM_GetItemMetaTier_SDE)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetItemMetaTier_RawPlusCatalogue)->Unit(benchmark::kMicrosecond);

// ---- Whole records, for scale ----

void BM_GetHullFacts_SDE(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Handle().GetHullFacts("Raven"));
}
void BM_GetNPCStationsWithServices_SDE(benchmark::State& state) {
  for (auto _ : state) {
    auto stations = Handle().GetNPCStations(kJita, std::nullopt, std::nullopt);
    for (const auto& s : stations) {
      benchmark::DoNotOptimize(
          Handle().GetServiceNames(Handle().GetStationServices(s.operation_id)));
    }
  }
}
// The first hull-facts record of a fresh handle, which looks up its bonus families.
void BM_GetHullFacts_SDE_FreshHandle(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = SDE::Open(Path());
    if (!fresh) {
      state.SkipWithError("open");
      return;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(fresh->GetHullFacts("Raven"));
    state.PauseTiming();
    (void)fresh->Close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GetHullFacts_SDE)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetHullFacts_SDE_FreshHandle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetNPCStationsWithServices_SDE)->Unit(benchmark::kMicrosecond);

// ---- The availability check every tool makes ----

void BM_Available_SDE(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Handle().Available());
}
BENCHMARK(BM_Available_SDE);

// ---- A route between distant systems, once the graph is cached ----

struct PlainGraph {
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> adj;
};

const PlainGraph& Graph() {
  static PlainGraph g = [] {
    PlainGraph out;
    Stmt st = Prepare("SELECT fromSolarSystemID, toSolarSystemID FROM mapSolarSystemJumps");
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
      out.adj[sqlite3_column_int64(st.get(), 0)].push_back(sqlite3_column_int64(st.get(), 1));
    }
    return out;
  }();
  return g;
}

std::vector<std::int64_t> PlainSearch(const PlainGraph& g, std::int64_t from, std::int64_t to) {
  std::unordered_map<std::int64_t, std::int64_t> parent;
  std::unordered_set<std::int64_t> seen{from};
  std::deque<std::int64_t> queue{from};
  while (!queue.empty()) {
    std::int64_t at = queue.front();
    queue.pop_front();
    if (at == to) {
      std::vector<std::int64_t> route{at};
      while (at != from) route.push_back(at = parent[at]);
      return route;
    }
    auto it = g.adj.find(at);
    if (it == g.adj.end()) continue;
    for (std::int64_t next : it->second) {
      if (seen.insert(next).second) {
        parent[next] = at;
        queue.push_back(next);
      }
    }
  }
  return {};
}

void BM_GetJumpsPath_SDE(benchmark::State& state) {
  Handle().GetJumpsPath(kJita, kHedGp, false);  // builds the graph outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(Handle().GetJumpsPath(kJita, kHedGp, false));
}
void BM_GetJumpsPath_SDE_HighSecurityPreferred(benchmark::State& state) {
  Handle().GetJumpsPath(kJita, kHedGp, true);
  for (auto _ : state) benchmark::DoNotOptimize(Handle().GetJumpsPath(kJita, kHedGp, true));
}
void BM_JumpsPath_PlainSearch(benchmark::State& state) {
  const PlainGraph& g = Graph();
  for (auto _ : state) benchmark::DoNotOptimize(PlainSearch(g, kJita, kHedGp));
}
BENCHMARK(BM_GetJumpsPath_SDE)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetJumpsPath_SDE_HighSecurityPreferred)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JumpsPath_PlainSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veskar::sde

BENCHMARK_MAIN();
