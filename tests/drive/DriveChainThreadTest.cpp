// The whole chain with the movers, their axes and drives on two tasks, in
// lock-step and serialised mode over seeds: every cycle's set position,
// position and status of each mover equal those of the same system on one
// task, nothing reports an error and the cycles after start-up allocate
// nothing on any thread.
#include <gtest/gtest.h>

#include <vector>

#include "drive/DriveChainWorld.h"

namespace chaintest {
namespace {

std::vector<std::vector<double>> Targets() {
  return {{kStart + 360.0, kStart + 160.0}, {kStart + kSpacing + 300.0, kStart + kSpacing + 100.0}};
}

using Samples = std::vector<std::vector<Watcher::Sample>>;

// One run from loading to unloading; the samples of each mover.
Samples RunChain(qbstandin::HarnessMode mode, uint32_t tasks, uint64_t seed) {
  Samples out;
  ChainWorld world;
  world.mode = mode;
  world.seed = seed;
  world.Build(tasks);
  world.Up();
  world.StartAxes(Targets());
  world.RunScripts();
  EXPECT_EQ(world.allocations, 0u);
  EXPECT_EQ(world.ErrorEvents(), std::vector<std::string>{});
  for (uint32_t m = 0; m < kMoverCount; ++m) {
    EXPECT_LE(world.watchers[m]->largestCurrent, kMaxCurrentOutput);
    EXPECT_NEAR(world.axes[m]->LastActualPosition(), Targets()[m].back(), 1e-6);
    out.push_back(world.watchers[m]->samples);
  }
  return out;
}

TEST(DriveChainThreads, TwoTasksGiveThePositionsOfOne) {
  const Samples reference = RunChain(qbstandin::HarnessMode::SingleTask, 1, 1);
  ASSERT_EQ(reference.size(), kMoverCount);
  const struct {
    qbstandin::HarnessMode mode;
    uint64_t seed;
  } runs[] = {{qbstandin::HarnessMode::LockStep, 1},
              {qbstandin::HarnessMode::Serialised, 1},
              {qbstandin::HarnessMode::Serialised, 7}};
  for (const auto& r : runs) {
    SCOPED_TRACE(testing::Message() << "mode " << int(r.mode) << " seed " << r.seed);
    const Samples run = RunChain(r.mode, 2, r.seed);
    ASSERT_EQ(run.size(), kMoverCount);
    for (uint32_t m = 0; m < kMoverCount; ++m) {
      ASSERT_EQ(run[m].size(), reference[m].size()) << m;
      int differences = 0;
      for (size_t k = 0; k < run[m].size() && differences < 5; ++k) {
        const auto &a = run[m][k], &b = reference[m][k];
        if (a.actPosition != b.actPosition || a.setPosition != b.setPosition || a.status != b.status) {
          ++differences;
          ADD_FAILURE() << "mover " << m << " cycle " << k << ": " << a.actPosition << " / " << b.actPosition
                        << ", set " << a.setPosition << " / " << b.setPosition << ", status " << a.status << " / "
                        << b.status;
        }
      }
    }
  }
}

}  // namespace
}  // namespace chaintest
