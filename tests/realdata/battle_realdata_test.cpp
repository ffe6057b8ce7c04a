// The battle reports' fixed tables against the imported game data: every strategic
// structure is named as the export names its type id, and systems are named from
// killmails. Skipped, saying so, when the file is absent.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/config/config.h"
#include "core/sde/sde.h"
#include "core/tools/battle.h"

namespace veskar::tools {
namespace {

class BattleRealData : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path(config::DefaultSDEPath());
    if (!std::filesystem::exists(path)) {
      GTEST_SKIP() << path << " is absent; scripts/setup builds it from the game's export";
    }
    auto opened = sde::SDE::Open(path);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    sde_ = std::make_unique<sde::SDE>(std::move(opened.value()));
  }
  std::unique_ptr<sde::SDE> sde_;
};

TEST_F(BattleRealData, EveryStrategicStructureHasTheExportsNameForItsId) {
  for (const auto& row : kStrategicStructureTypes) {
    EXPECT_EQ(sde_->GetTypeName(row.type_id).value_or("<missing>"), row.name) << row.type_id;
  }
}

TEST_F(BattleRealData, NamesakesOfAStructureAreNotStructures) {
  auto ids = sde_->ResolveNames({"Azbel"});
  // The published Azbel resolves; its unpublished namesake has another id.
  ASSERT_EQ(ids.count("Azbel"), 1u);
  EXPECT_EQ(ids.at("Azbel"), 35826);
  EXPECT_EQ(StrategicStructureName(58735), "");
  EXPECT_EQ(sde_->GetTypeName(58735).value_or(""), "Azbel");
}

TEST_F(BattleRealData, SystemNamedFromKillmails) {
  Killmail none;
  Killmail jita;
  jita.SolarSystemID = 30000142;
  EXPECT_EQ(ResolveSystemNameFromKillmails(sde_.get(), {none, jita}), "Jita");
}

}  // namespace
}  // namespace veskar::tools
