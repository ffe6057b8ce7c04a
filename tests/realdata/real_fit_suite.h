#ifndef VESKAR_TESTS_REALDATA_REAL_FIT_SUITE_H_
#define VESKAR_TESTS_REALDATA_REAL_FIT_SUITE_H_

// The imported static data, opened once per test program for cases that validate fits:
// the tools' dependencies over it, with a client whose every outside address is a dead
// port (a name the data lacks would otherwise be asked of the game API), and a raw
// read-only connection for the tests' own SQL. Cases skip when the file is not built.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/config/config.h"
#include "core/sde/sde.h"
#include "core/sde/sqlite.h"
#include "core/tools/client.h"
#include "core/tools/deps.h"
#include "tests/support/black_hole.h"

namespace veskar::testing {

// A legal Tengu as the game exports it: every slot, hardpoint and most of its CPU and
// power grid come from the four subsystems in the fifth group.
inline const std::string kRealTengu =
    "[Tengu, Heavy Missiles]\n"
    "Ballistic Control System II\nBallistic Control System II\nDamage Control II\n\n"
    "Medium Shield Extender II\nMedium Shield Extender II\nMultispectrum Shield Hardener II\n"
    "10MN Afterburner II\nWarp Scrambler II\n[Empty Med slot]\n[Empty Med slot]\n\n"
    "Heavy Missile Launcher II, Scourge Heavy Missile\n"
    "Heavy Missile Launcher II, Scourge Heavy Missile\n"
    "Heavy Missile Launcher II, Scourge Heavy Missile\n"
    "Heavy Missile Launcher II, Scourge Heavy Missile\n"
    "Heavy Missile Launcher II, Scourge Heavy Missile\n"
    "Heavy Missile Launcher II, Scourge Heavy Missile\n[Empty High slot]\n\n"
    "Medium Core Defense Field Extender I\nMedium Core Defense Field Extender I\n"
    "Medium Core Defense Field Extender I\n\n"
    "Tengu Core - Electronic Efficiency Gate\nTengu Defensive - Supplemental Screening\n"
    "Tengu Offensive - Accelerated Ejection Bay\nTengu Propulsion - Fuel Catalyst\n\n"
    "Scourge Heavy Missile x2000";

// A legal Legion: 7 high (6 turrets) from the offensive, 1 + 1 mid and 3 + 3 + 2 low from
// the others, five of them fitted.
inline const std::string kRealLegion =
    "[Legion, Lasers]\n"
    "Damage Control II\nHeat Sink II\nHeat Sink II\nMedium Armor Repairer II\n"
    "Multispectrum Energized Membrane II\n\n"
    "10MN Afterburner II\nWarp Scrambler II\n\n"
    "Heavy Pulse Laser II, Scorch M\nHeavy Pulse Laser II, Scorch M\n"
    "Heavy Pulse Laser II, Scorch M\nHeavy Pulse Laser II, Scorch M\n"
    "Heavy Pulse Laser II, Scorch M\n[Empty High slot]\n[Empty High slot]\n\n"
    "Medium Trimark Armor Pump I\nMedium Trimark Armor Pump I\nMedium Trimark Armor Pump I\n\n"
    "Legion Core - Augmented Antimatter Reactor\nLegion Defensive - Augmented Plating\n"
    "Legion Offensive - Liquid Crystal Magnifiers\nLegion Propulsion - Intercalated Nanofibers\n\n"
    "Scorch M x1000\n";

class RealFitSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path(config::DefaultSDEPath());
    if (!std::filesystem::exists(path)) return;
    if (auto opened = sde::SDE::Open(path)) {
      deps_.SDE = std::make_shared<sde::SDE>(std::move(opened.value()));
    }
    if (auto raw = sde::Connection::Open(sde::ReadOnlyURI(path))) raw_ = std::move(raw.value());
    tools::ClientOptions o;
    const std::string dead = DeadURL();
    o.endpoints = {dead, dead, dead, dead, dead, dead};
    deps_.Client = std::make_shared<tools::Client>(std::move(o));
  }
  static void TearDownTestSuite() {
    deps_ = {};
    raw_.reset();
  }
  void SetUp() override {
    if (!std::filesystem::exists(std::string(config::DefaultSDEPath()))) {
      GTEST_SKIP() << config::DefaultSDEPath()
                   << " is absent; scripts/setup builds it from the game's export";
    }
    ASSERT_NE(deps_.SDE, nullptr) << "the static-data file exists but does not open";
    ASSERT_NE(raw_, nullptr);
  }

  static inline tools::Deps deps_;
  static inline std::unique_ptr<sde::Connection> raw_;
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_REALDATA_REAL_FIT_SUITE_H_
