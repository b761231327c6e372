// A detection task's line releases and places the movers while their own
// lines track and drive them, with no barrier between: a line resets a
// released mover and hands it back, the detection places it and hands it
// on through its included flag. Round after round of redetection, on lines
// in lock-step and interleaved from seeds, every mover must come back
// placed and valid, none released twice, the counters agreeing.
#include <gtest/gtest.h>

#include <string>

#include "harness/Harness.h"
#include "track/placement/UnitWorld.h"

namespace placementtest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// The unit's cycle window opens 20 cycles after its first input call.
constexpr uint64_t kWindowCycles = 21;
constexpr int kRounds = 6;
constexpr uint32_t kRedetectPid = 0x00000098;

struct TaskCase {
  HarnessMode mode;
  uint32_t lines;
  uint64_t seed;
};

std::string NameOf(const ::testing::TestParamInfo<TaskCase>& info) {
  const TaskCase& c = info.param;
  return std::string(c.mode == HarnessMode::LockStep ? "LockStep" : "Serialised") + std::to_string(c.lines) +
         "LinesSeed" + std::to_string(c.seed);
}

class DetectionTask : public PlacedUnit, public ::testing::WithParamInterface<TaskCase> {
 protected:
  HarnessConfig Config() const {
    HarnessConfig config;
    config.mode = GetParam().mode;
    config.seed = GetParam().seed;
    config.taskCount = static_cast<uint32_t>(taskIds.size());
    config.taskIds = taskIds;
    return config;
  }
  // Every mover back on the track: included, valid, on a module's list, no
  // release left, and the counters saying so.
  void ExpectAllBack() {
    EXPECT_EQ(Result(), MoverDetection::kResultSuccess);
    EXPECT_EQ(MoversDetected(), movers.size());
    EXPECT_EQ(MoversValid(), movers.size());
    EXPECT_EQ(Included(), movers.size());
    for (Core::Mover* m : movers) {
      const MoverHandle* row = m->Row();
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->table->TrackChangeMailbox(*row)->releaseRequest.load(), 0u) << m->GetNamePointer();
      EXPECT_NE(m->Links()->module, nullptr) << m->GetNamePointer();
      EXPECT_EQ(m->GetCurrentTrackId(), kTrack) << m->GetNamePointer();
    }
  }
};

TEST_P(DetectionTask, RedetectionsHandEveryMoverBackPlacedAndCounted) {
  Build(GetParam().lines, 3, 2, true);
  Harness harness(runtime, Config());
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 10)) << harness.FailureText();
  ExpectAllBack();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const uint32_t on = 1;
    ASSERT_EQ(unit->SetObjPara(kRedetectPid, sizeof on, &on, 0), QB_OK);
    ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
    ExpectAllBack();
    // Released by its own parameter: its line resets it, the others go on.
    ASSERT_EQ(movers[round % movers.size()]->SetObjPara(Core::MoverPid::RequestRelease, sizeof on, &on, 0), QB_OK);
    ASSERT_TRUE(harness.RunCycles(3)) << harness.FailureText();
    EXPECT_FALSE(movers[round % movers.size()]->IsIncluded());
    EXPECT_EQ(MoversDetected(), movers.size() - 1);
    EXPECT_EQ(MoversValid(), movers.size() - 1);
  }
  const uint32_t on = 1;
  ASSERT_EQ(unit->SetObjPara(kRedetectPid, sizeof on, &on, 0), QB_OK);
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  ExpectAllBack();
}

INSTANTIATE_TEST_SUITE_P(Harness, DetectionTask,
                         ::testing::Values(TaskCase{HarnessMode::LockStep, 2, 1}, TaskCase{HarnessMode::LockStep, 3, 1},
                                           TaskCase{HarnessMode::Serialised, 2, 3},
                                           TaskCase{HarnessMode::Serialised, 2, 17},
                                           TaskCase{HarnessMode::Serialised, 3, 42}),
                         NameOf);

}  // namespace
}  // namespace placementtest
