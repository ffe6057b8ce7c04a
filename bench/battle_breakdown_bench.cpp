// The per-side breakdown of a 500-killmail battle (weapon and module aggregation, then the
// Markdown text, without static data so names print as ids) beside the fastest honest
// baseline: one plain pass over the same killmails that sums damage and lost units per
// side, which any breakdown has to do at least.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/tools/battle.h"

namespace veskar::tools {
namespace {

struct Battle {
  std::vector<Killmail> kms;
  SideLookup sides;
};

// 500 losses over two sides, each with 12 attackers from 40 weapon types and 24 fitted
// or carried items over every slot range and some cargo.
const Battle& TheBattle() {
  static const Battle battle = [] {
    Battle b;
    std::mt19937_64 rng(42);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
      return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    const std::int64_t flags[] = {5, 11, 14, 19, 22, 27, 30, 34, 87, 92, 94, 125};
    for (std::int64_t id = 1; id <= 500; ++id) {
      Killmail km;
      km.KillmailID = 120000000 + id;
      km.SolarSystemID = 30000142;
      km.Victim.ShipTypeID = pick(580, 620);
      for (int i = 0; i < 24; ++i) {
        km.Victim.Items.push_back({flags[pick(0, 11)], pick(2000, 2400), pick(0, 2), pick(0, 3)});
      }
      for (int i = 0; i < 12; ++i) {
        KillmailAttacker a;
        a.WeaponTypeID = pick(2800, 2840);
        a.DamageDone = pick(0, 4000);
        a.CharacterID = pick(90000000, 90001000);
        km.Attackers.push_back(a);
      }
      b.sides[km.KillmailID] = id % 2 == 0 ? "Side A" : "Side B";
      b.kms.push_back(std::move(km));
    }
    return b;
  }();
  return battle;
}

void BM_Breakdown(benchmark::State& state) {
  const Battle& b = TheBattle();
  for (auto _ : state) {
    std::string text = FormatBattleBreakdown(nullptr, AggregateDamageByWeapon(b.kms, b.sides),
                                             AggregateDestroyedModules(b.kms, b.sides));
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(b.kms.size()));
}
BENCHMARK(BM_Breakdown);

void BM_PlainPass(benchmark::State& state) {
  const Battle& b = TheBattle();
  for (auto _ : state) {
    std::int64_t damage[2] = {0, 0};
    std::int64_t units[2] = {0, 0};
    for (const Killmail& km : b.kms) {
      auto it = b.sides.find(km.KillmailID);
      int side = it != b.sides.end() && it->second == "Side A" ? 0 : 1;
      for (const auto& a : km.Attackers) damage[side] += a.DamageDone;
      for (const auto& item : km.Victim.Items) {
        units[side] += item.QuantityDropped + item.QuantityDestroyed;
      }
    }
    benchmark::DoNotOptimize(damage);
    benchmark::DoNotOptimize(units);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(b.kms.size()));
}
BENCHMARK(BM_PlainPass);

}  // namespace
}  // namespace veskar::tools
