// The fitting validator on a 20-module battlecruiser fit over the imported static data,
// beside the lookups it cannot do without, done by hand in the same run: for each
// distinct module name one prepared sqlite3 statement each for the type id, its group,
// its dogma attributes and its effects (prepared once, bound and stepped per
// iteration, on an immutable read-only connection). No network: every name is known.
//
//   build/veskar-bench-validator [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/sde/sde.h"
#include "core/tools/client.h"
#include "core/tools/eft.h"
#include "core/tools/handlers.h"
#include "platform/context.h"

namespace veskar::tools {
namespace {

// 7 high, 4 mid, 6 low, 3 rigs, and drones.
const std::string kFit =
    "[Hurricane, Twenty]\n"
    "Gyrostabilizer II\nGyrostabilizer II\nDamage Control II\nTracking Enhancer II\n"
    "Power Diagnostic System II\nMultispectrum Energized Membrane II\n\n"
    "10MN Afterburner II\nLarge Shield Extender II\nWarp Scrambler II\nStasis Webifier II\n\n"
    "425mm AutoCannon II\n425mm AutoCannon II\n425mm AutoCannon II\n425mm AutoCannon II\n"
    "425mm AutoCannon II\n425mm AutoCannon II\nDrone Link Augmentor I\n\n"
    "Medium Core Defense Field Extender I\nMedium Core Defense Field Extender I\n"
    "Medium EM Shield Reinforcer I\n\n\n"
    "Hobgoblin II x5\n";

std::string Path() { return config::Load().SDEPath; }

const sde::SDE& Handle() {
  static const std::shared_ptr<sde::SDE> handle = [] {
    auto opened = sde::SDE::Open(Path());
    if (!opened) {
      std::fprintf(stderr, "open sde %s: %s\n", Path().c_str(), opened.error().message().c_str());
      std::exit(1);
    }
    return std::make_shared<sde::SDE>(std::move(opened.value()));
  }();
  return *handle;
}

const Client& DeadClient() {
  static const Client client = [] {
    ClientOptions o;
    const std::string dead = "http://127.0.0.1:9";
    o.endpoints = {dead, dead, dead, dead, dead, dead};
    return Client(std::move(o));
  }();
  return client;
}

void BM_ValidateFitting_20Modules(benchmark::State& state) {
  const sde::SDE& sde = Handle();
  const auto ctx = platform::Context::Background();
  const Client& client = DeadClient();
  auto first = ValidateFitting(ctx, client, &sde, kFit, false);
  // Every name must resolve from the static data, or the timing would include the game
  // API's dead address.
  if (!first || !first->starts_with("STATUS: VALID") || first->find("Unresolved") != std::string::npos) {
    state.SkipWithError("the fit is not valid over this data");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ValidateFitting(ctx, client, &sde, kFit, false));
}

struct DbDeleter {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtDeleter {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

void BM_RawLookups_20Modules(benchmark::State& state) {
  sqlite3* raw = nullptr;
  const std::string uri = "file:" + Path() + "?mode=ro&immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    state.SkipWithError("cannot open the static data");
    return;
  }
  std::unique_ptr<sqlite3, DbDeleter> db(raw);
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.get(), sql, -1, &st, nullptr);
    return std::unique_ptr<sqlite3_stmt, StmtDeleter>(st);
  };
  auto by_name = prepare("SELECT typeID, groupID FROM invTypes WHERE typeName = ?1 COLLATE NOCASE");
  auto attributes = prepare(
      "SELECT attributeID, COALESCE(valueFloat, valueInt) FROM dgmTypeAttributes WHERE typeID = ?1");
  auto effects = prepare("SELECT effectID FROM dgmTypeEffects WHERE typeID = ?1");
  std::set<std::string> names;
  names.insert("Hurricane");
  for (const EFTEntry& e : ParseEFT(kFit).entries) names.insert(e.name);
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& name : names) {
      sqlite3_bind_text(by_name.get(), 1, name.data(), static_cast<int>(name.size()),
                        SQLITE_STATIC);
      std::int64_t id = 0;
      if (sqlite3_step(by_name.get()) == SQLITE_ROW) id = sqlite3_column_int64(by_name.get(), 0);
      sqlite3_reset(by_name.get());
      sqlite3_bind_int64(attributes.get(), 1, id);
      while (sqlite3_step(attributes.get()) == SQLITE_ROW) {
        sum += sqlite3_column_double(attributes.get(), 1);
      }
      sqlite3_reset(attributes.get());
      sqlite3_bind_int64(effects.get(), 1, id);
      while (sqlite3_step(effects.get()) == SQLITE_ROW) sum += sqlite3_column_int64(effects.get(), 0);
      sqlite3_reset(effects.get());
    }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_ValidateFitting_20Modules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawLookups_20Modules)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veskar::tools

BENCHMARK_MAIN();
