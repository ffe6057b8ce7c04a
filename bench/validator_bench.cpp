// The fitting validator on a 20-module battlecruiser fit over the imported static data,
// beside the lookups it cannot do without, done by hand in the same run: for each
// distinct module name one prepared sqlite3 statement each for the type id, its group,
// its dogma attributes and its effects (prepared once, bound and stepped per
// iteration, on an immutable read-only connection). No network: every name is known.
// The same fit with 200 distinct items in its cargo that have no attributes at all
// (minerals, fuel blocks and the like) runs beside it: cargo needs nothing but its
// names, so it must cost little more than the fit alone, and never a game-API request
// (the client's every address is a dead port, so one would show as seconds). Its raw
// floor is the one query that looks all the names up.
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
  if (!first || !first->starts_with("STATUS: VALID") ||
      first->find("Unresolved") != std::string::npos) {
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

std::unique_ptr<sqlite3, DbDeleter> OpenRaw() {
  sqlite3* raw = nullptr;
  const std::string uri = "file:" + Path() + "?mode=ro&immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(raw);
    return nullptr;
  }
  return std::unique_ptr<sqlite3, DbDeleter>(raw);
}

// 200 published types without a single attribute row, each name read back as one type
// (no namesake, no comma, a letter first), as cargo lines after the drones.
std::string CargoOfBareItems() {
  auto db = OpenRaw();
  if (!db) return "";
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db.get(),
                     "SELECT t.typeName FROM invTypes t WHERE t.published = 1 AND NOT EXISTS "
                     "(SELECT 1 FROM dgmTypeAttributes a WHERE a.typeID = t.typeID) AND "
                     "t.typeName NOT LIKE '%,%' AND t.typeName GLOB '[A-Za-z]*' AND (SELECT "
                     "COUNT(*) FROM invTypes u WHERE u.typeName = t.typeName COLLATE NOCASE) = 1 "
                     "ORDER BY t.typeID LIMIT 200",
                     -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, StmtDeleter> st(raw);
  std::string cargo;
  int n = 0;
  while (st && sqlite3_step(st.get()) == SQLITE_ROW) {
    cargo += "\n" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0))) +
             " x10";
    ++n;
  }
  return n == 200 ? cargo : "";
}

void BM_ValidateFitting_20ModulesAnd200BareCargo(benchmark::State& state) {
  const sde::SDE& sde = Handle();
  const auto ctx = platform::Context::Background();
  const Client& client = DeadClient();
  const std::string cargo = CargoOfBareItems();
  if (cargo.empty()) {
    state.SkipWithError("fewer than 200 attribute-less items in this data");
    return;
  }
  const std::string fit = kFit + "\n" + cargo;
  auto first = ValidateFitting(ctx, client, &sde, fit, false);
  if (!first || !first->starts_with("STATUS: VALID") ||
      first->find("Unresolved") != std::string::npos) {
    state.SkipWithError("the fit with its cargo is not valid over this data");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ValidateFitting(ctx, client, &sde, fit, false));
}

void BM_RawLookups_20Modules(benchmark::State& state) {
  std::unique_ptr<sqlite3, DbDeleter> db = OpenRaw();
  if (!db) {
    state.SkipWithError("cannot open the static data");
    return;
  }
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.get(), sql, -1, &st, nullptr);
    return std::unique_ptr<sqlite3_stmt, StmtDeleter>(st);
  };
  auto by_name = prepare("SELECT typeID, groupID FROM invTypes WHERE typeName = ?1 COLLATE NOCASE");
  auto attributes = prepare(
      "SELECT attributeID, COALESCE(valueFloat, valueInt) FROM dgmTypeAttributes WHERE typeID = "
      "?1");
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
      while (sqlite3_step(effects.get()) == SQLITE_ROW)
        sum += sqlite3_column_int64(effects.get(), 0);
      sqlite3_reset(effects.get());
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The floor of what the cargo costs: its names and the fit's looked up in one prepared
// statement (prepared once), the same lookup the validator makes in one query per call.
void BM_RawNameLookup_20ModulesAnd200BareCargo(benchmark::State& state) {
  std::unique_ptr<sqlite3, DbDeleter> db = OpenRaw();
  const std::string cargo = CargoOfBareItems();
  if (!db || cargo.empty()) {
    state.SkipWithError("cannot read the static data");
    return;
  }
  std::vector<std::string> names{"Hurricane"};
  std::set<std::string> seen(names.begin(), names.end());
  for (const EFTEntry& e : ParseEFT(kFit + "\n" + cargo).entries) {
    if (seen.insert(e.name).second) names.push_back(e.name);
  }
  std::string sql =
      "SELECT typeName, typeID, published FROM invTypes WHERE typeName COLLATE NOCASE IN (?";
  for (std::size_t i = 1; i < names.size(); ++i) sql += ",?";
  sql += ") ORDER BY published DESC, typeID ASC";
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, StmtDeleter> st(raw);
  for (auto _ : state) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      sqlite3_bind_text(st.get(), static_cast<int>(i + 1), names[i].data(),
                        static_cast<int>(names[i].size()), SQLITE_STATIC);
    }
    std::int64_t sum = 0;
    while (sqlite3_step(st.get()) == SQLITE_ROW) sum += sqlite3_column_int64(st.get(), 1);
    sqlite3_reset(st.get());
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_ValidateFitting_20Modules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateFitting_20ModulesAnd200BareCargo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawLookups_20Modules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawNameLookup_20ModulesAnd200BareCargo)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veskar::tools

BENCHMARK_MAIN();
