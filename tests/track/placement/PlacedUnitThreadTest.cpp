// The processing unit in operating mode 1 on the harness: the start-up
// detection reaches its result through the placement, the lines then track
// their movers without module sensors; redetections and releases, with and
// without a detection task of their own, keep the counters consistent; the
// steady cycle allocates nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "track/placement/UnitWorld.h"

namespace placementtest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// The unit's cycle window opens 20 cycles after its first input call.
constexpr uint64_t kWindowCycles = 21;

struct LineCase {
  HarnessMode mode;
  uint32_t lines;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << (c.mode == HarnessMode::SingleTask ? "single task" : "lock-step") << ", " << c.lines << " lines";
}

class OnLines : public PlacedUnit {
 protected:
  HarnessConfig Config(HarnessMode mode) const {
    HarnessConfig config;
    config.mode = mode;
    config.taskCount = static_cast<uint32_t>(taskIds.size());
    config.taskIds = taskIds;
    return config;
  }
  // Every mover included with a valid position, the counters agreeing.
  void ExpectAllPlaced() {
    EXPECT_EQ(Result(), MoverDetection::kResultSuccess);
    EXPECT_EQ(MoversDetected(), movers.size());
    EXPECT_EQ(MoversValid(), movers.size());
    EXPECT_EQ(AllValid(), 1);
    EXPECT_EQ(Included(), movers.size());
  }
  std::vector<double> TrackPositions() {
    std::vector<double> out;
    for (Core::Mover* m : movers) out.push_back(m->PositionState()->trackPosition);
    return out;
  }
};

class StartUpOnLines : public OnLines, public ::testing::WithParamInterface<LineCase> {};

TEST_P(StartUpOnLines, ThePlacementEndsTheStartUpAndTheLinesTrackTheirMovers) {
  const LineCase c = GetParam();
  Build(c.lines, 3, 2, false);
  Harness harness(runtime, Config(c.mode));
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 2)) << harness.FailureText();
  ExpectAllPlaced();
  EXPECT_NE(unit->StartUpCount(), 0u);
  // Spacing 100 from 40, noise of the placement on: every mover near its place.
  const std::vector<double> placed = TrackPositions();
  for (size_t k = 0; k < placed.size(); ++k) EXPECT_NEAR(placed[k], 40.0 + 100.0 * k, 10.0 * (k + 1) + 0.01) << k;
  // Each line carries its movers on with the jitter of mode 1.
  ASSERT_TRUE(harness.RunCycles(20)) << harness.FailureText();
  const std::vector<double> later = TrackPositions();
  for (size_t k = 0; k < later.size(); ++k) {
    EXPECT_NE(later[k], placed[k]) << k;
    EXPECT_LE(std::fabs(later[k] - placed[k]), 0.02 + 1e-9) << k;
    EXPECT_DOUBLE_EQ(movers[k]->Input()->ActTrackPosition, later[k]) << k;
  }
  ExpectAllPlaced();
}

INSTANTIATE_TEST_SUITE_P(Harness, StartUpOnLines,
                         ::testing::Values(LineCase{HarnessMode::SingleTask, 1}, LineCase{HarnessMode::LockStep, 2}));

class Redetection : public OnLines, public ::testing::WithParamInterface<bool> {};

TEST_P(Redetection, ReleasesArePerformedAndTheCountersStayConsistent) {
  const bool detectionTask = GetParam();
  Build(2, 3, 2, detectionTask);
  Harness harness(runtime, Config(HarnessMode::LockStep));
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 10)) << harness.FailureText();
  ExpectAllPlaced();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const uint32_t passes = ReadUnit<uint32_t>(0x030802EC);
    const uint32_t on = 1;
    ASSERT_EQ(unit->SetObjPara(0x00000098, sizeof on, &on, 0), QB_OK);
    ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
    ExpectAllPlaced();
    EXPECT_GT(ReadUnit<uint32_t>(0x030802EC), passes);
  }
  // One mover released through its own parameter: its line resets it.
  const uint32_t on = 1;
  ASSERT_EQ(movers[1]->SetObjPara(Core::MoverPid::RequestRelease, sizeof on, &on, 0), QB_OK);
  ASSERT_TRUE(harness.RunCycles(3)) << harness.FailureText();
  EXPECT_FALSE(movers[1]->IsIncluded());
  EXPECT_EQ(MoversDetected(), movers.size() - 1);
  EXPECT_EQ(MoversValid(), movers.size() - 1);
  EXPECT_EQ(AllValid(), 1);
  // The next redetection places it again.
  ASSERT_EQ(unit->SetObjPara(0x00000098, sizeof on, &on, 0), QB_OK);
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  ExpectAllPlaced();
}

INSTANTIATE_TEST_SUITE_P(DetectionTask, Redetection, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithDetectionTask" : "OnTheMasterLine";
                         });

TEST_F(OnLines, TheSteadyCycleAllocatesNothing) {
  Build(2, 3, 2, false);
  Harness harness(runtime, Config(HarnessMode::LockStep));
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 10)) << harness.FailureText();
  ExpectAllPlaced();
  qbstandin::BeginGlobalRegion();
  const bool ran = harness.RunCycles(10000);
  const uint64_t allocations = qbstandin::EndGlobalRegion();
  ASSERT_TRUE(ran) << harness.FailureText();
  EXPECT_EQ(allocations, 0u);
  ExpectAllPlaced();
}

}  // namespace
}  // namespace placementtest
