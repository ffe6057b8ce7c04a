#pragma once

// What the guard benchmarks share: the imported static data behind the tools' deps, with
// every outside service on a dead loopback port, and a chat that must not be called.
// Header-only; each benchmark program includes it once.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bootstrap/bootstrap.h"
#include "core/config/config.h"
#include "core/ports/chat.h"
#include "core/sde/sde.h"
#include "core/tools/client.h"

namespace veskar::bench {

// A legal Rifter as the game exports it: CPU 161.2/162.5 tf, calibration 400/400.
inline const std::string kLegalRifter =
    "[Rifter, Solo AC]\n"
    "Damage Control II\nSmall Armor Repairer II\nGyrostabilizer II\n200mm Steel Plates II\n\n"
    "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
    "Fleeting Compact Stasis Webifier\n\n"
    "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";

// A chat that must not be called: every call is counted and fails.
class NoModel : public ports::Chat {
 public:
  platform::Result<std::shared_ptr<ports::ChatChunkQueue>> Stream(
      const platform::Context&, const std::vector<nlohmann::json>&,
      const std::vector<nlohmann::json>&, const nlohmann::json&) override {
    ++calls;
    return platform::Error("no model in this benchmark");
  }
  std::atomic<int> calls{0};
};

// The deps over the imported static data, opened once; a missing file ends the program.
inline std::shared_ptr<const bootstrap::Deps> RealDataDeps() {
  static const std::shared_ptr<const bootstrap::Deps> deps = [] {
    const std::string path = config::Load().SDEPath;
    auto opened = sde::SDE::Open(path);
    if (!opened) {
      std::fprintf(stderr, "open sde %s: %s\n", path.c_str(), opened.error().message().c_str());
      std::exit(1);
    }
    auto d = std::make_shared<bootstrap::Deps>();
    d->Tools.SDE = std::make_shared<sde::SDE>(std::move(opened.value()));
    tools::ClientOptions o;
    const std::string dead = "http://127.0.0.1:9";
    o.endpoints = {dead, dead, dead, dead, dead, dead};
    d->Tools.Client = std::make_shared<tools::Client>(std::move(o));
    return d;
  }();
  return deps;
}

}  // namespace veskar::bench
