#ifndef VESKAR_TESTS_CORE_BRAIN_GUARDS_FIT_GUARD_SUITE_H_
#define VESKAR_TESTS_CORE_BRAIN_GUARDS_FIT_GUARD_SUITE_H_

// What the fit guards' tests share: core dependencies over the fit shelf, with a tools
// client whose every address is a dead port (names the shelf lacks are asked of the game
// API, which refuses at once, so they stay unknown), fits written as the game exports
// them, and builders for the turn's messages.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bootstrap/bootstrap.h"
#include "core/brain/guards/pipeline.h"
#include "core/sde/sde.h"
#include "core/tools/client.h"
#include "tests/support/fit_shelf.h"
#include "tests/support/black_hole.h"
#include "tests/support/sde_fixture.h"

namespace veskar::guards {

// Legal: CPU 161.2/162.5 tf, power grid 41.8/51.2 MW, calibration 400/400.
inline const std::string kLegalRifter =
    "[Rifter, Solo AC]\n"
    "Damage Control II\nSmall Armor Repairer II\nGyrostabilizer II\n200mm Steel Plates II\n\n"
    "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
    "Fleeting Compact Stasis Webifier\n\n"
    "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";
// The same with T2 mids: CPU over by 20.8 tf, its only violation.
inline const std::string kOverCPURifter =
    "[Rifter, Solo AC]\n"
    "Damage Control II\nSmall Armor Repairer II\nGyrostabilizer II\n200mm Steel Plates II\n\n"
    "1MN Afterburner II\nWarp Scrambler II\nStasis Webifier II\n\n"
    "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";
inline const std::string kOverCPUViolation =
    "CPU over by 20.8 tf (183.2/162.5 tf). Top consumers: 'Warp Scrambler II' (36.0 tf), "
    "'Damage Control II' (30.0 tf), 'Gyrostabilizer II' (30.0 tf). Remove or downgrade one of "
    "these.";
// Two damage controls and a fourth high: CPU over, high slots over, group limit.
inline const std::string kSlotAndGroupRifter =
    "[Rifter, Brawl]\n"
    "Damage Control II\nDamage Control II\nSmall Armor Repairer II\nGyrostabilizer II\n\n"
    "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
    "Fleeting Compact Stasis Webifier\n\n"
    "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n"
    "Small Tractor Beam I\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";
// Legal: a drone boat with its damage amplifier.
inline const std::string kLegalWorm =
    "[Worm, Drones]\n"
    "Drone Damage Amplifier II\nDamage Control II\n\n"
    "1MN Afterburner II\nSmall Shield Extender II\nWarp Scrambler II\n"
    "Fleeting Compact Stasis Webifier\n\n"
    "Rocket Launcher II, Scourge Rocket\nRocket Launcher II, Scourge Rocket\n"
    "Rocket Launcher II, Scourge Rocket\n\n"
    "Small Core Defense Field Extender I\nSmall Core Defense Field Extender I\n"
    "Small Core Defense Field Extender I\n\n\n"
    "Hobgoblin II x2";

// An answer holding `fits`, each in its own fence under a heading, with prose around.
inline std::string AnswerWith(const std::vector<std::string>& fits) {
  std::string out = "Here is what I would fly.\n";
  int n = 0;
  for (const std::string& fit : fits) {
    out += "\n### Option " + std::to_string(++n) + "\n```\n" + fit + "\n```\n\nFly it carefully.\n";
  }
  return out;
}

inline nlohmann::json UserMessage(std::string_view text) {
  return {{"role", "user"}, {"content", text}};
}
// An assistant message calling `tool`, as the model's stream gives it.
inline nlohmann::json StreamCall(std::string_view id, std::string_view tool,
                                 const nlohmann::json& args = nlohmann::json::object()) {
  return {{"role", "assistant"},
          {"content", ""},
          {"tool_calls",
           {{{"id", id},
             {"type", "function"},
             {"function", {{"name", tool}, {"arguments", args.dump()}}}}}}};
}
// The same as the engine reads it from the model's text: no id, arguments as an object.
inline nlohmann::json RecoveredCall(std::string_view tool,
                                    const nlohmann::json& args = nlohmann::json::object()) {
  return {{"role", "assistant"},
          {"content", ""},
          {"tool_calls", {{{"function", {{"name", tool}, {"arguments", args}}}}}}};
}
inline nlohmann::json ToolResult(std::string_view id, std::string_view content) {
  nlohmann::json m = {{"role", "tool"}, {"content", content}};
  if (!id.empty()) m["tool_call_id"] = id;
  return m;
}

class FitGuardSuite : public ::testing::Test {
 protected:
  FitGuardSuite() : db_(testing::kFitShelf) {
    auto opened = sde::SDE::Open(db_.path());
    EXPECT_TRUE(opened);
    auto deps = std::make_shared<bootstrap::Deps>();
    if (opened) deps->Tools.SDE = std::make_shared<sde::SDE>(std::move(*opened));
    tools::ClientOptions o;
    const std::string dead = testing::DeadURL();
    o.endpoints = {dead, dead, dead, dead, dead, dead};
    deps->Tools.Client = std::make_shared<tools::Client>(std::move(o));
    deps_ = deps;
  }

  const sde::SDE* sde() const { return deps_->Tools.SDE.get(); }

  GuardInput Input(std::string answer, std::string user = "Give me a fit") {
    GuardInput in;
    in.Response = std::move(answer);
    in.UserMessage = user;
    in.Messages = {{{"role", "system"}, {"content", "sys"}}, UserMessage(user)};
    in.Deps = deps_;
    return in;
  }

  testing::SDEFixture db_;
  std::shared_ptr<const bootstrap::Deps> deps_;
};

}  // namespace veskar::guards

#endif  // VESKAR_TESTS_CORE_BRAIN_GUARDS_FIT_GUARD_SUITE_H_
