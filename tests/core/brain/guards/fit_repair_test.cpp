#include "core/brain/guards/fit_repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veskar::guards {
namespace {

TEST(CountDDATest, CountsEntriesNamingTheAmplifier) {
  EXPECT_EQ(CountDDA({}), 0);
  EXPECT_EQ(CountDDA({"Drone Damage Amplifier II", "Damage Control II",
                      "Sentient Drone Damage Amplifier", "drone damage amplifier I"}),
            2);
}

TEST(IsDroneBonusedHullTest, ExactNames) {
  for (const char* hull : {"Tristan", "Vexor", "Vexor Navy Issue", "Myrmidon", "Dominix",
                           "Dominix Navy Issue", "Ishtar", "Gila", "Worm"}) {
    EXPECT_TRUE(IsDroneBonusedHull(hull)) << hull;
  }
  for (const char* hull : {"vexor", "Vexor ", "Rifter", ""}) {
    EXPECT_FALSE(IsDroneBonusedHull(hull)) << hull;
  }
}

TEST(WithoutDroneSuffixTest, Table) {
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"Hammerhead II Medium Drone", "Hammerhead II"},
      {"Ogre II \t Heavy Drone", "Ogre II"},
      {"Garde II Sentry Drone", "Garde II"},
      {"Warrior II Light Drone", "Warrior II"},
      {"Templar Fighter Drone", "Templar"},
      {"Hobgoblin II", "Hobgoblin II"},
      {"Hammerhead II Medium Drone x5", "Hammerhead II Medium Drone x5"},
      {"Heavy Drone", "Heavy Drone"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutDroneSuffix(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace veskar::guards
