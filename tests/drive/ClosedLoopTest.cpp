// The drive's loops closed over a mass model on the harness (one task): a
// ramp set point is followed and the mover comes to rest on the target; a
// mover held at a wall with the current at its limit does not wind the
// integrators up, so it reaches the target without a large overshoot once
// it is let go; and 10 000 such cycles allocate nothing. A sign error in
// any stage (encoder, position, velocity, filter, output) makes the loop
// diverge or stall, and these checks fail.
#include <gtest/gtest.h>

#include <cmath>

#include "drive/ClosedLoopWorld.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

constexpr uint32_t kTaskA = 0x02010010;

class ClosedLoop : public ClosedLoopWorld {
 protected:
  qbstandin::Harness& Run() {
    if (!harness) {
      qbstandin::HarnessConfig config;
      config.mode = qbstandin::HarnessMode::SingleTask;
      config.taskIds = {kTaskA};
      harness = std::make_unique<qbstandin::Harness>(runtime, config);
    }
    return *harness;
  }
  void TearDown() override {
    if (!lines.empty()) Stop(*lines[0], Run().Task(0));
    harness.reset();
    ClosedLoopWorld::TearDown();
  }
  std::unique_ptr<qbstandin::Harness> harness;
};

TEST_F(ClosedLoop, FollowsARampAndRestsOnTheTargetWithoutAllocating) {
  ControlLine& l = AddLine(0x05000140, kTaskA);
  ASSERT_FALSE(HasFailure());
  const double target = 20.0, speed = 100.0;  // 200 ms of ramp
  Start(l, Run().Task(0), Move(0.0, target, speed, 20000));
  uint64_t allocations = 0;
  double worstLag = 0.0;
  // The ramp: after the first 40 ms the mover keeps within a small lag.
  for (uint32_t c = 0; c < 800; ++c) {
    qbstandin::BeginGlobalRegion();
    ASSERT_TRUE(Run().RunCycles(1)) << Run().FailureText();
    allocations += qbstandin::EndGlobalRegion();
    if (c >= 160) worstLag = std::max(worstLag, std::fabs(l.Out().SetPosition - l.plant.position));
  }
  EXPECT_LT(worstLag, 0.05) << "the set position leads the mover by its lag";
  EXPECT_GT(l.plant.position, 0.9 * target);
  // The rest: 9200 more cycles, standing on the target.
  qbstandin::BeginGlobalRegion();
  ASSERT_TRUE(Run().RunCycles(9200)) << Run().FailureText();
  allocations += qbstandin::EndGlobalRegion();
  EXPECT_EQ(allocations, 0u) << "10 000 cycles of axis, drive, modules and plant";
  EXPECT_NEAR(l.plant.position, target, 1e-4);
  EXPECT_NEAR(l.plant.velocity, 0.0, 1e-3);
  // Stopping from the ramp's speed at once takes at least v² / (2 c Imax)
  // (0.5 here); the loop adds little to it.
  const double stopping = speed * speed / (2.0 * MassModel::kAcceleration * kMaxCurrent);
  EXPECT_LT(l.plant.peakPosition, target + stopping + 0.05);
  EXPECT_LE(l.plant.peakCurrent, kMaxCurrent);
  EXPECT_EQ(l.axis.FailedCalls(), 0u);
  EXPECT_EQ(l.drive->Block().ErrorFlags, 0u);
  // The actual values the NC reads back are the mover's.
  EXPECT_NEAR(l.axis.LastActualPosition(), target, 1e-4);
}

TEST_F(ClosedLoop, AMoverHeldAtTheCurrentLimitDoesNotWindUp) {
  ControlLine& l = AddLine(0x05000140, kTaskA);
  ASSERT_FALSE(HasFailure());
  const double target = 20.0;
  // A wall at 10: the mover is pressed against it for a second while the
  // set point stands at 20, the current at its limit.
  l.plant.wallOn = true;
  l.plant.wall = 10.0;
  Start(l, Run().Task(0), Move(0.0, target, 100.0, 40000));
  ASSERT_TRUE(Run().RunCycles(800 + 4000)) << Run().FailureText();
  EXPECT_EQ(l.plant.position, 10.0);
  EXPECT_NEAR(std::fabs(l.Out().SetCurrent), kMaxCurrent, 1e-9) << "held at the current limit";
  // The velocity integrator stays inside its bound Imax / K.
  EXPECT_LE(std::fabs(l.velocity->Integrator()), l.velocity->IntegratorLimit() + 1e-12);
  EXPECT_GT(l.velocity->IntegratorLimit(), 0.0);

  // Let go: the mover moves the 10 to the target and stands there; a
  // wound-up integrator would carry it far past.
  l.plant.wallOn = false;
  l.plant.peakPosition = 0.0;
  ASSERT_TRUE(Run().RunCycles(12000)) << Run().FailureText();
  EXPECT_LT(l.plant.peakPosition, target + 0.5) << "overshoot after the held limit";
  EXPECT_NEAR(l.plant.position, target, 1e-3);
  EXPECT_NEAR(l.plant.velocity, 0.0, 1e-2);
  EXPECT_LE(l.plant.peakCurrent, kMaxCurrent);
  EXPECT_EQ(l.drive->Block().ErrorFlags, 0u);
}

TEST_F(ClosedLoop, MovesBackDownTheSameWay) {
  ControlLine& l = AddLine(0x05000140, kTaskA);
  ASSERT_FALSE(HasFailure());
  l.plant.position = 5.0;
  l.In().ActPosition = 5.0;
  Start(l, Run().Task(0), Move(5.0, -15.0, 80.0, 8000));
  ASSERT_TRUE(Run().RunCycles(1000 + 8000)) << Run().FailureText();
  EXPECT_NEAR(l.plant.position, -15.0, 1e-4);
  EXPECT_NEAR(l.plant.velocity, 0.0, 1e-3);
}

}  // namespace
