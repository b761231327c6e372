// The whole chain on one task: NC axis, interpolator, the drive's modules,
// the mover's output image, QbIoKyr's mover in operating mode 1, the input
// image, the encoder and the actual values back to the axis. Each mover
// goes through the enable sequence, reaches every target of its script and
// rests there; the current stays within MaxCurrentOutput; nothing reports
// an error; the cycles after start-up allocate nothing; everything goes
// back to INIT with the references and blocks it started with.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drive/DriveChainWorld.h"

namespace chaintest {
namespace {

// The targets of each mover's script: forwards across a module boundary,
// then back part of the way.
std::vector<std::vector<double>> Targets() {
  return {{kStart + 360.0, kStart + 160.0}, {kStart + kSpacing + 300.0, kStart + kSpacing + 100.0}};
}

TEST(DriveChain, NcAxesMoveQbIoKyrMoversThroughTheirDrives) {
  ChainWorld world;
  world.Build(1);
  world.Up();
  world.StartAxes(Targets());
  world.RunScripts();
  EXPECT_EQ(world.allocations, 0u) << "allocations in the cycles after start-up";

  for (uint32_t m = 0; m < kMoverCount; ++m) {
    SCOPED_TRACE(m);
    const Plan& plan = world.plans[m];
    EXPECT_DOUBLE_EQ(plan.start, kStart + m * kSpacing);  // placed without noise
    const auto& samples = world.watchers[m]->samples;
    ASSERT_EQ(samples.size(), ChainWorld::kWarmUpCycles + ScriptLength(plan));
    // The enable sequence: the mover's status through ready to switch on and
    // switched on to operation enabled, the drive's control word after the NC's.
    std::vector<uint16_t> states;
    for (const auto& s : samples)
      if (states.empty() || states.back() != (s.status & 0x6F)) states.push_back(s.status & 0x6F);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(std::vector<uint16_t>(states.end() - 3, states.end()), (std::vector<uint16_t>{0x21, 0x23, 0x27}));
    // Every target reached and rested at: the set position, the mover's
    // position in its part and the axis's actual value.
    size_t at = ChainWorld::kWarmUpCycles + kShutdownCycles + kSwitchOnCycles + kEnabledHold;
    EXPECT_EQ(samples[at - 1].status & 0x6F, 0x27);
    EXPECT_NEAR(samples[at - 1].actPosition, plan.start, 1e-9);
    for (double target : plan.targets) {
      SCOPED_TRACE(target);
      at += kMoveCycles;
      // The mover follows one cycle behind its set position.
      for (size_t k = at + 1; k < at + kRestCycles; ++k) {
        EXPECT_NEAR(samples[k].setPosition, target, 1e-9) << k;
        EXPECT_NEAR(samples[k].actPosition, target, 1e-9) << k;
        EXPECT_EQ(samples[k].status & 0x6F, 0x27) << k;
      }
      at += kRestCycles;
    }
    EXPECT_NEAR(world.axes[m]->LastActualPosition(), plan.targets.back(), 1e-6);
    EXPECT_EQ(world.axes[m]->ImagePointersHeld(), 2) << "both telegrams mapped";
    EXPECT_NEAR(world.TelegramPosition(m), plan.targets.back(), 1e-4);
    EXPECT_EQ(world.axes[m]->Writes(), ScriptLength(plan));
    EXPECT_EQ(world.axes[m]->FailedCalls(), 0u);
    // The current command reached the mover and never exceeded the drive's maximum.
    EXPECT_GT(world.watchers[m]->largestCurrent, 0.0);
    EXPECT_LE(world.watchers[m]->largestCurrent, kMaxCurrentOutput);
  }
  EXPECT_TRUE(world.Logged(3)) << "\"All KYR mover(s) are detected.\"";
  EXPECT_EQ(world.ErrorEvents(), std::vector<std::string>{});
}

}  // namespace
}  // namespace chaintest
