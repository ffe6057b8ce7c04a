// The lookups against the imported static-data file, on long-standing items of the
// game. Runs after set-up has built the file; skipped, saying so, when it is absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config.h"
#include "core/sde/sde.h"
#include "core/sde/sqlite.h"

namespace veskar::sde {
namespace {

using Names = std::vector<std::string>;

// System ids shared by the cases. kJita and kAmarr are the ids the import test reads by name.
constexpr std::int64_t kJita = 30000142;
constexpr std::int64_t kPerimeter = 30000144;
constexpr std::int64_t kDodixie = 30002659;
constexpr std::int64_t kAmarr = 30002187;
constexpr std::int64_t kTama = 30002813;
// A system with no jump rows, used for the case where no route exists.
constexpr std::int64_t kThera = 31000005;

// Both handles are opened once per suite and shared by every case; SetUp only checks that they
// opened. RealRoutes inherits these statics, so after TearDownTestSuite resets them, its own suite
// set-up opens them again.
class RealData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path(config::DefaultSDEPath());
    // An absent file leaves both handles empty; SetUp then skips instead of failing.
    if (!std::filesystem::exists(path)) return;
    // A failed open leaves sde_ empty while the file exists. SetUp reports that as a failure, so a
    // broken file is told apart from a missing one.
    if (auto opened = SDE::Open(path)) sde_.emplace(std::move(*opened));
    // A second, read-only connection that does not go through SDE, so the expected answers are not
    // computed by the code under test.
    if (auto raw = Connection::Open(ReadOnlyURI(path))) raw_ = std::move(*raw);
  }
  static void TearDownTestSuite() {
    // Both handles are released at the end of each suite; the next suite that uses this fixture
    // opens them again.
    sde_.reset();
    raw_.reset();
  }
  void SetUp() override {
    if (!std::filesystem::exists(std::string(config::DefaultSDEPath()))) {
      GTEST_SKIP() << config::DefaultSDEPath()
                   << " is absent; scripts/setup builds it from the game's export";
    }
    // A failed assertion here ends SetUp, so no case body ever dereferences an empty sde_.
    ASSERT_TRUE(sde_.has_value()) << "the static-data file exists but does not open";
    ASSERT_NE(raw_, nullptr);
  }
  // Valid only after SetUp has passed; it dereferences sde_ without checking it.
  const SDE& sde() { return *sde_; }

  // An independent answer straight from SQL: the first column of the first row.
  std::optional<std::int64_t> RawInt(const std::string& sql) {
    // Returns nullopt when the query yields no row; only the first column of the first row is
    // read.
    Statement st = raw_->Prepare(sql);
    if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
    return st.Int(0);
  }

  static inline std::optional<SDE> sde_;
  static inline std::unique_ptr<Connection> raw_;
};

TEST_F(RealData, EveryTableOfTheSchemaIsPresent) {
  // Every table the lookups need. `table` is named in the message, so each missing one is reported
  // by name.
  for (std::string_view table :
       {"invTypes", "invGroups", "invCategories", "dgmTypeAttributes", "dgmTypeEffects",
        "invMetaTypes", "invMetaGroups", "invTraits", "industryActivityProducts",
        "industryActivityMaterials", "industryActivitySkills", "invTypeMaterials",
        "mapSolarSystems", "mapRegions", "mapConstellations", "mapSolarSystemJumps", "staStations",
        "staOperationServices", "staServices"}) {
    EXPECT_TRUE(sde().HasTable(table)) << table;
  }
  // Checked after the per-table checks, so a failure here is not just one of those tables being
  // absent.
  EXPECT_TRUE(sde().Available());
}

TEST_F(RealData, NamesResolveExactlyLooselyAndFuzzily) {
  // "Riftr" is left out of the expected map: unmatched names are dropped, not guessed. "rifter"
  // and "Rifter" both give 587, so exact matching ignores case.
  const std::map<std::string, std::int64_t> want = {
      {"rifter", 587}, {"Rifter", 587}, {"Avatar", 11567}, {"Angel Control Tower", 27539}};
  EXPECT_EQ(sde().ResolveNames({"rifter", "Rifter", "Avatar", "Angel Control Tower", "Riftr"}),
            want);
  EXPECT_EQ(sde().GetTypeName(587), "Rifter");

  // The known name at the start of free text is expected to be found, along with its id and the
  // exact phrase it matched.
  auto loose = sde().ResolveNameLoose("Caracal Navy Issue fit for PvP", 5);
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->phrase, "Caracal Navy Issue");
  EXPECT_EQ(loose->type_id, 17634);

  // Misspellings within the 0.6 threshold still resolve, and the intended type is expected to rank
  // first among at most 5 results.
  auto rifter = sde().FuzzyMatch("Rifterr", 5, 0.6);
  ASSERT_FALSE(rifter.empty());
  EXPECT_EQ(rifter[0].type_id, 587);
  auto caracal = sde().FuzzyMatch("Caracal Navy Isue", 5, 0.6);
  ASSERT_FALSE(caracal.empty());
  EXPECT_EQ(caracal[0].type_id, 17634);

  // A name that does not exist gives near names in this exact order. An existing name gives only
  // itself.
  auto suggested = sde().SuggestCanonical("Hobgoblin III", 3);
  Names names;
  for (const auto& p : suggested) names.push_back(p.type_name);
  EXPECT_EQ(names, (Names{"Hobgoblin II", "Hobgoblin I", "Hobgoblin SD-300"}));
  EXPECT_EQ(sde().SuggestCanonical("Hobgoblin II", 3).size(), 1u);
}

TEST_F(RealData, TypesDogmaAndIndustry) {
  EXPECT_EQ(sde().GetCategoryID(587), 6);
  EXPECT_EQ(sde().GetCategoryID(2456), 18);      // a drone
  // at() throws when the attribute is missing, which fails the case instead of comparing against a
  // default value.
  EXPECT_EQ(sde().GetDogma(587).at(48), 130.0);  // CPU
  EXPECT_EQ(sde().GetDogma(587).at(11), 41.0);   // power grid
  // Each slot kind is resolved from a module's type id. A hull has no slot, so it gives nullopt.
  EXPECT_EQ(sde().GetModuleSlot(2873), "high");
  EXPECT_EQ(sde().GetModuleSlot(434), "mid");
  EXPECT_EQ(sde().GetModuleSlot(2048), "low");
  EXPECT_EQ(sde().GetModuleSlot(31360), "rig");
  EXPECT_EQ(sde().GetModuleSlot(45589), "subsystem");
  EXPECT_EQ(sde().GetModuleSlot(587), std::nullopt);

  EXPECT_EQ(sde().GetBlueprintForProduct(587), 691);
  // The third argument reduces each quantity by that percentage: 10 turns 32000 into 28800 and 500
  // into 450, while 0 leaves the stored numbers.
  EXPECT_EQ(sde().GetBlueprintMaterials(691, 1, 0),
            (std::vector<MaterialQuantity>{{34, 32000}, {35, 6000}, {36, 2500}, {37, 500}}));
  EXPECT_EQ(sde().GetBlueprintMaterials(691, 1, 10),
            (std::vector<MaterialQuantity>{{34, 28800}, {35, 5400}, {36, 2250}, {37, 450}}));
  // The same skill row the import test reads directly from industryActivitySkills.
  EXPECT_EQ(sde().GetBlueprintSkills(691, 1), (std::vector<SkillLevel>{{3380, 1}}));
  // Skills read from the type's dogma attributes, each with the level the type requires; for 12005
  // there are two of them.
  EXPECT_EQ(sde().GetRequiredSkillsFromDogma(587), (std::vector<SkillLevel>{{3329, 1}}));
  EXPECT_EQ(sde().GetRequiredSkillsFromDogma(12005),
            (std::vector<SkillLevel>{{3332, 5}, {16591, 1}}));

  // Veldspar reprocesses per 100 units: one portion at 50 percent is 200 Tritanium.
  EXPECT_EQ(sde().GetReprocessingYield(1230, 100, 50), (std::vector<MaterialQuantity>{{34, 200}}));
  // The yield for a hull is expected to differ from its blueprint's build materials read above.
  EXPECT_EQ(sde().GetReprocessingYield(587, 1, 50),
            (std::vector<MaterialQuantity>{{34, 6666}, {35, 1666}, {36, 666}}));
}

TEST_F(RealData, MapNamesAndRecords) {
  // Case is ignored, but a trailing space is not trimmed, so "Jita " finds nothing.
  EXPECT_EQ(sde().ResolveSystemName("jita"), kJita);
  EXPECT_EQ(sde().ResolveSystemName("Jita "), std::nullopt);
  EXPECT_EQ(sde().ResolveRegionName("the forge"), 10000002);
  auto jita = sde().GetSystemMetadata(kJita);
  ASSERT_TRUE(jita.has_value());
  EXPECT_EQ(jita->system_name, "Jita");
  EXPECT_EQ(jita->region_name, "The Forge");
  EXPECT_EQ(jita->constellation_name, "Kimotoro");
  EXPECT_EQ(jita->security_class, "B");
  ASSERT_TRUE(jita->security.has_value());
  // Compared with a tolerance, because security is a double stored unrounded.
  EXPECT_NEAR(*jita->security, 0.9459, 1e-4);

  // Both bounds are inclusive, as the raw count shows. The loop below then checks the result is
  // sorted by falling security.
  auto forge = sde().GetSystemsInRegion(10000002, 0.5, 1.0);
  EXPECT_EQ(static_cast<std::int64_t>(forge.size()),
            RawInt("SELECT count(*) FROM mapSolarSystems WHERE regionID = 10000002 "
                   "AND security >= 0.5 AND security <= 1.0"));
  for (std::size_t i = 1; i < forge.size(); ++i) {
    EXPECT_GE(forge[i - 1].security, forge[i].security);
  }
}

// The route's length checked against a breadth-first search written in SQL, and its
// steps against the jump table; never against a remembered number.
class RealRoutes : public RealData {
 protected:
  std::optional<std::int64_t> SqlJumps(std::int64_t from, std::int64_t to, bool safe) {
    // When `safe` is true, only the system being entered is filtered, so the start system's own
    // security never excludes a walk.
    const std::string sec_join =
        safe ? " JOIN mapSolarSystems s ON s.solarSystemID = j.toSolarSystemID "
               "AND s.security >= 0.45"
             : "";
    // Walks of every length up to 50, de-duplicated per (system, length) by UNION; the
    // shortest length that reaches the destination is the jump count.
    return RawInt("WITH RECURSIVE walk(id, d) AS (SELECT " + std::to_string(from) +
                  ", 0 UNION SELECT j.toSolarSystemID, w.d + 1 FROM walk w "
                  "JOIN mapSolarSystemJumps j ON j.fromSolarSystemID = w.id" +
                  sec_join +
                  " WHERE w.d < 50) SELECT min(d) FROM walk WHERE id = " + std::to_string(to));
  }

  // Each step must be exactly one jump row. When `safe` is true, every system after the first must
  // be at 0.45 or above. An ASSERT inside this helper returns only from the helper.
  void ExpectRouteIsReal(const std::vector<std::int64_t>& route, bool safe) {
    for (std::size_t i = 1; i < route.size(); ++i) {
      EXPECT_EQ(RawInt("SELECT count(*) FROM mapSolarSystemJumps WHERE fromSolarSystemID = " +
                       std::to_string(route[i - 1]) +
                       " AND toSolarSystemID = " + std::to_string(route[i])),
                1)
          << route[i - 1] << " -> " << route[i];
      if (safe) {
        auto meta = sde().GetSystemMetadata(route[i]);
        ASSERT_TRUE(meta && meta->security);
        EXPECT_GE(*meta->security, 0.45) << route[i];
      }
    }
  }
};

TEST_F(RealRoutes, ShortestRoutesMatchAnIndependentSearch) {
  struct Case {
    std::int64_t from, to;
    bool prefer;
  };
  // Each pair is tested both without and with the security preference.
  const Case cases[] = {{kJita, kPerimeter, false},
                        {kJita, kDodixie, false},
                        {kJita, kDodixie, true},
                        {kAmarr, kDodixie, false},
                        {kAmarr, kDodixie, true}};
  for (const Case& c : cases) {
    // Tags every failure in the loop with its case, since several cases share the same assertions.
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " safe " << c.prefer);
    // Whether a route exists and its length are both checked against SqlJumps. A failed route
    // ASSERT ends the whole test, not just one case.
    JumpsPath got = sde().GetJumpsPath(c.from, c.to, c.prefer);
    ASSERT_TRUE(got.route.has_value());
    EXPECT_TRUE(got.preference_held);
    EXPECT_EQ(got.route->front(), c.from);
    EXPECT_EQ(got.route->back(), c.to);
    // A route of n systems makes n - 1 jumps, and that must equal the shortest length the SQL walk
    // found.
    EXPECT_EQ(static_cast<std::int64_t>(got.route->size()) - 1, SqlJumps(c.from, c.to, c.prefer));
    ExpectRouteIsReal(*got.route, c.prefer);
  }
}

TEST_F(RealRoutes, LowSecurityDestinationAndWormholeSpace) {
  // Tama lies below 0.45: the safe search cannot end there.
  JumpsPath tama = sde().GetJumpsPath(kJita, kTama, true);
  // With the preference on, a route still comes back: preference_held is false, and its length
  // equals the unrestricted minimum. So the search falls back to any security.
  ASSERT_TRUE(tama.route.has_value());
  EXPECT_FALSE(tama.preference_held);
  EXPECT_EQ(static_cast<std::int64_t>(tama.route->size()) - 1, SqlJumps(kJita, kTama, false));
  // Thera has no stargates.
  JumpsPath thera = sde().GetJumpsPath(kJita, kThera, false);
  // No route at all, while preference_held stays true because no preference was asked for.
  EXPECT_EQ(thera.route, std::nullopt);
  EXPECT_TRUE(thera.preference_held);
}

TEST_F(RealData, ShipFacts) {
  auto rifter = sde().GetHullFacts("Rifter");
  ASSERT_TRUE(rifter.has_value());
  EXPECT_EQ(rifter->ship_id, 587);
  EXPECT_EQ(rifter->hull_class, "frigate");
  EXPECT_EQ(rifter->group, "Frigate");
  EXPECT_EQ(rifter->category, "Ship");
  EXPECT_EQ(rifter->slots.hi, 3);
  EXPECT_EQ(rifter->slots.mid, 3);
  EXPECT_EQ(rifter->slots.low, 4);
  EXPECT_EQ(rifter->slots.rig, 3);
  EXPECT_EQ(rifter->hardpoints.turret, 3);
  EXPECT_EQ(rifter->hardpoints.launcher, 2);
  // Size-checked with ASSERT before indexing, so an unexpected count ends the case instead of
  // reading past the end.
  ASSERT_EQ(rifter->role_bonuses.size(), 2u);
  EXPECT_EQ(rifter->role_bonuses[0].skill_id, 3329);
  EXPECT_EQ(rifter->role_bonuses[0].skill_name, "Minmatar Frigate");
  EXPECT_EQ(rifter->role_bonuses[0].text, "bonus to Small Projectile Turret rate of fire");
  ASSERT_EQ(rifter->bonused_modules.size(), 1u);
  EXPECT_EQ(rifter->bonused_modules[0].family, "Gyrostabilizer");
  // The family carries no size, yet its first canonical name is still given.
  EXPECT_EQ(rifter->bonused_modules[0].size, std::nullopt);
  EXPECT_EQ(rifter->bonused_modules[0].canonical.front(), "Gyrostabilizer I");

  auto tristan = sde().GetHullFacts("Tristan");
  ASSERT_TRUE(tristan.has_value());
  EXPECT_EQ(tristan->drone_bay.capacity_m3, 40.0);
  EXPECT_EQ(tristan->drone_bay.bandwidth_mbit, 25.0);

  EXPECT_EQ(sde().GetShipClass(587), "frigate");
  EXPECT_EQ(sde().ResolveShipName("rifter"), "Rifter");
  // A misspelled hull name resolves to its proper name.
  EXPECT_EQ(sde().ResolveShipName("Vexor Navy Isue"), "Vexor Navy Issue");
  EXPECT_EQ(sde().GetItemMetaTier(587), "Tech I");
  EXPECT_EQ(sde().GetItemMetaTier(2048), "Tech II");
  EXPECT_EQ(sde().GetItemMetaTier(29984), "Tech III");
  EXPECT_EQ(sde().GetItemMetaTier(27441), "Faction");
  // Type 34 has no invMetaTypes row, as the import test shows, yet it reads "Tech I": a type with
  // no meta row is expected to be reported as Tech I.
  EXPECT_EQ(sde().GetItemMetaTier(34), "Tech I");

  Names plates;
  // "medium" selects 800mm plates only. Exactly 5 are expected with a limit of 5, so the family
  // has at least that many names of that size.
  for (const auto& m : sde().FindCanonicalModule("Steel Plates", "medium", 5)) {
    plates.push_back(m.name);
  }
  ASSERT_EQ(plates.size(), 5u);
  for (const auto& p : plates) EXPECT_NE(p.find("800mm"), std::string::npos) << p;
}

// The first entry of `family`, or nullptr. The pointer points into h and is valid only while h
// lives.
const BonusedModule* Entry(const HullFacts& h, std::string_view family) {
  for (const auto& m : h.bonused_modules) {
    if (m.family == family) return &m;
  }
  return nullptr;
}

// The bonus families use the game's own module names and sizes.
TEST_F(RealData, BonusedModulesUseTheGamesNames) {
  struct Case {
    std::string_view ship, family;
    std::optional<std::string> size;
    std::string_view first_canonical;
  };
  // The family and size are the game's terms, and size is nullopt where the family has no sizes.
  // The first canonical name shows how each size is spelled in names.
  const Case cases[] = {
      {"Raven", "Steel Plates", "Large", "1600mm Steel Plates I"},
      {"Raven", "Shield Extender", "Large", "Large Shield Extender I"},
      {"Guardian", "Remote Armor Repairer", "Medium", "Medium Remote Armor Repairer I"},
      {"Basilisk", "Remote Shield Booster", "Medium", "Medium Remote Shield Booster I"},
      {"Armageddon", "Energy Neutralizer", "Large", "Heavy Energy Neutralizer I"},
      {"Crow", "Microwarpdrive", "Small", "5MN Microwarpdrive I"},
      {"Damavik", "Smartbomb", "Small", "Small EMP Smartbomb I"},
      {"Maller", "Multispectrum Energized Membrane", std::nullopt,
       "Multispectrum Energized Membrane I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ship << " / " << c.family);
    auto facts = sde().GetHullFacts(c.ship);
    ASSERT_TRUE(facts.has_value());
    // A missing family fails through ASSERT_NE before entry is dereferenced.
    const BonusedModule* entry = Entry(*facts, c.family);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, c.size);
    ASSERT_FALSE(entry->canonical.empty());
    EXPECT_EQ(entry->canonical.front(), c.first_canonical);
  }
  // Remote-repair hulls get no local repair entry.
  for (std::string_view ship : {"Guardian", "Basilisk"}) {
    auto facts = sde().GetHullFacts(ship);
    ASSERT_TRUE(facts.has_value());
    // Asked by family name; nullptr means these hulls get no local repair entry.
    EXPECT_EQ(Entry(*facts, "Armor Repairer"), nullptr) << ship;
    EXPECT_EQ(Entry(*facts, "Shield Booster"), nullptr) << ship;
  }
}

TEST_F(RealData, StationsAndServices) {
  // Only the system filter is set, so the result must hold every station in Jita, as the raw count
  // confirms.
  auto jita = sde().GetNPCStations(kJita, std::nullopt, std::nullopt);
  EXPECT_EQ(static_cast<std::int64_t>(jita.size()),
            RawInt("SELECT count(*) FROM staStations WHERE solarSystemID = 30000142"));
  auto plant = std::find_if(jita.begin(), jita.end(),
                            [](const NPCStation& s) { return s.station_id == 60003760; });
  ASSERT_NE(plant, jita.end());
  EXPECT_EQ(plant->station_name, "Jita IV - Moon 4 - Caldari Navy Assembly Plant");
  // Services come from the station's operation id, in list order; the test needs at least six of
  // them.
  std::vector<std::int64_t> services = sde().GetStationServices(plant->operation_id);
  ASSERT_GE(services.size(), 6u);
  auto names = sde().GetServiceNames(services);
  Names first;
  // The names are looked up by service id, so their order follows `services`, not the map.
  for (std::size_t i = 0; i < 6; ++i) first.push_back(names[services[i]]);
  EXPECT_EQ(first, (Names{"Bounty Missions", "Courier Missions", "Reprocessing Plant", "Market",
                          "Repair Facilities", "Factory"}));
  // With no filter at all, exactly 500 stations come back, so the unfiltered listing is capped.
  EXPECT_EQ(sde().GetNPCStations(std::nullopt, std::nullopt, std::nullopt).size(), 500u);
}

// Many first route queries at once on a fresh handle build the graph once and agree.
TEST_F(RealData, ConcurrentFirstRoutesOnAFreshHandle) {
  // A new handle, so the route graph has not been built yet by earlier cases that used the shared
  // sde_.
  auto fresh = SDE::Open(std::string(config::DefaultSDEPath()));
  ASSERT_TRUE(fresh.ok());
  std::vector<JumpsPath> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Each thread writes only its own slot of got. Every thread is joined before the results are
    // read.
    threads.emplace_back([&, i] { got[i] = fresh->GetJumpsPath(kAmarr, kDodixie, true); });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(got[0].route.has_value());
  // Every thread must get the same route, so building the graph under contention gives one result.
  for (const auto& p : got) EXPECT_EQ(p.route, got[0].route);
}

}  // namespace
}  // namespace veskar::sde
