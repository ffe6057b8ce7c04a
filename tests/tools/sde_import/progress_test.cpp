#include "tools/sde_import/progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace veskar::sde_import {
namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A clock that reads the given offsets in turn, one per call.
Progress::Clock Script(std::vector<int> offsets_ms) {
  auto calls = std::make_shared<size_t>(0);
  return [offsets_ms, calls] {
    size_t i = std::min(*calls, offsets_ms.size() - 1);
    ++*calls;
    return TimePoint(milliseconds(offsets_ms[i]));
  };
}

TEST(ProgressTest, AtMostOneLineASecond) {
  std::ostringstream out;
  // Construction reads the clock once (0 ms); then one read per tick.
  Progress p(&out, Script({0, 400, 900, 1000, 1500, 1999, 2300, 2600, 3300}), nullptr);
  p.Begin("fsd/types.yaml");
  for (int i = 0; i < 4; ++i) p.Tick();  // 400, 900, 1000, 1500
  p.Begin("fsd/typeDogma.yaml");
  for (int i = 0; i < 4; ++i) p.Tick();  // 1999, 2300, 2600, 3300
  EXPECT_EQ(out.str(),
            "sde import: fsd/types.yaml: 3 records, 1.0 s\n"
            "sde import: fsd/typeDogma.yaml: 2 records, 2.3 s\n"
            "sde import: fsd/typeDogma.yaml: 4 records, 3.3 s\n");
}

TEST(ProgressTest, TickReportsAStopRequest) {
  std::atomic<bool> stop{false};
  Progress p(nullptr, nullptr, &stop);
  EXPECT_TRUE(p.Tick());
  stop = true;
  EXPECT_FALSE(p.Tick());
  EXPECT_TRUE(p.StopRequested());
}

}  // namespace
}  // namespace veskar::sde_import
