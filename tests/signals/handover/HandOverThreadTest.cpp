// Movers of two lines evaluated on, and handed into, the same modules in one
// cycle: an encoder module handing over to its encoder neighbour, and two
// hall modules searching jointly, each from both tasks at once. Every
// search holds its evaluation's lock, so the results equal those of the
// single-task run, and nothing allocates.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "signals/hall/HallTestSupport.h"
#include "signals/handover/HandOverSupport.h"

namespace handovertest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// Two two-module tracks shared by both tasks, while each task keeps its own mover states. The
// tracks hold plain pointers to the modules, and the modules to their evaluations, so a Plant has
// to stay where it was built.
struct Plant {
  Plant() {
    // One mover seen from both modules of 250 mm: 2.0 on the second is 2.0 + 250 = 252.0 on the
    // first, so either task's hand-in lands on the peak of the other module's table.
    encoders[0].Peak(252.0);
    encoders[1].Peak(2.0);
    // The record is an unguarded vector: two tasks appending at once would race, and its growth
    // would count as an allocation.
    encoders[0].module.recordHandIns = encoders[1].module.recordHandIns = false;
    encoderTrack = TrackOf({&encoders[0].module, &encoders[1].module});
    for (HallModuleFixture& h : halls) {
      h.bound.Collect();
      // 351 rows of 1 mm from -50 reach 300 mm, so 265 and 15, again 250 apart, both lie inside
      // the table.
      h.bound.evaluation.HoldTable(halltest::BellTable(54, 1.0, -50.0, 351));
      h.module.hall = &h.bound.evaluation;
      h.module.lowerMargin = h.module.upperMargin = 30.0;
    }
    const std::vector<double> lower = halltest::BellSnapshot(54, {265.0});
    const std::vector<double> upper = halltest::BellSnapshot(54, {15.0});
    for (uint32_t i = 0; i < 54; ++i) {
      halls[0].bound.corrected[i] = lower[i];
      halls[1].bound.corrected[i] = upper[i];
    }
    hallTrack = TrackOf({&halls[0].module, &halls[1].module});
  }
  // One task's movers: on the encoder module near its start and on the
  // upper hall module near its start (task 0), or seen from the modules
  // below (task 1).
  void Step(uint32_t task, MoverPositionState* encoder, MoverPositionState* hall) {
    *encoder = MoverPositionState{};
    *hall = MoverPositionState{};
    // Both states start cleared, so nothing left from an earlier round can make a comparison pass
    // or fail.
    encoder->currentModuleIndex = task == 0 ? 1 : 0;
    // The expected positions are 0.3 off the peak, so the search has to move them. 2.3 is under
    // the lower margin of 4 and 252.3 beyond 250 - 4 = 246, so the tasks hand over in opposite
    // directions and use the two evaluations in opposite order.
    encoder->currentHandOver = {task == 0 ? 2.3 : 252.3, 0.0};
    encoders[encoder->currentModuleIndex].module.HandOver(encoder, &encoderTrack);
    hall->currentModuleIndex = task == 0 ? 1 : 0;
    // With margins of 30, 15.5 gives code 0 and 265.5, beyond 220, gives code 2. Both tasks then
    // search the same pair of evaluations.
    hall->currentHandOver = {task == 0 ? 15.5 : 265.5, 0.0};
    halls[hall->currentModuleIndex].module.HandOver(hall, &hallTrack);
  }

  struct HallModuleFixture {
    halltest::BoundHall<257> bound;
    PlacedModule module;
  };
  EncoderOnModule encoders[2];
  HallModuleFixture halls[2];
  coretest::FakeTrackTopology encoderTrack;
  coretest::FakeTrackTopology hallTrack;
};

// Compares doubles exactly: equal inputs must give bit-for-bit repeatable results, so a tolerance
// would only hide interference between tasks.
bool Same(const MoverPositionState& a, const MoverPositionState& b) {
  return a.currentHandOver.position == b.currentHandOver.position && a.currentHandOver.score == b.currentHandOver.score &&
         a.neighbourHandOver.position == b.neighbourHandOver.position &&
         a.neighbourHandOver.score == b.neighbourHandOver.score && a.moduleSideCount == b.moduleSideCount &&
         a.neighbourModuleIndex == b.neighbourModuleIndex && a.valid == b.valid &&
         a.handOverPending == b.handOverPending;
}

struct RunParam {
  HarnessMode mode;
  uint32_t seed;
};

class HandOverInTasks : public ::testing::TestWithParam<RunParam> {};

TEST_P(HandOverInTasks, TwoLinesOnTheSameModulesMatchTheSingleTaskRun) {
  Plant plant;
  // Indexed by task, then 0 for the encoder state and 1 for the hall state. Filled before any task
  // runs.
  MoverPositionState expected[2][2];
  for (uint32_t task = 0; task < 2; ++task) plant.Step(task, &expected[task][0], &expected[task][1]);
  // Makes sure the reference run really crosses the margins; otherwise equal results would prove
  // nothing about shared modules.
  ASSERT_EQ(expected[0][0].handOverPending, 1);
  ASSERT_EQ(expected[1][0].handOverPending, 1);
  ASSERT_EQ(expected[0][1].moduleSideCount, 0u);
  ASSERT_EQ(expected[1][1].moduleSideCount, 2u);

  HarnessConfig config;
  config.mode = GetParam().mode;
  config.taskCount = 2;
  config.seed = GetParam().seed;
  qbstandin::Runtime runtime;
  Harness harness(runtime, config);
  // Both tasks may count a mismatch at the same time, hence the atomic; it is checked once the
  // cycles are over.
  std::atomic<uint32_t> wrong{0};
  MoverPositionState states[2][2];
  qbtest::FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    // The context pointer carries the task index itself and is never dereferenced, so each task
    // writes only its own row of states.
    const uint32_t task = uint32_t(reinterpret_cast<uintptr_t>(call.context));
    for (int round = 0; round < 10; ++round) {
      plant.Step(task, &states[task][0], &states[task][1]);
      if (!Same(states[task][0], expected[task][0]) || !Same(states[task][1], expected[task][1])) wrong.fetch_add(1);
    }
  };
  std::vector<uint64_t> cookies(config.taskCount);
  for (uint32_t i = 0; i < config.taskCount; ++i)
    ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, reinterpret_cast<void*>(uintptr_t(i)), 210, &cookies[i]), QB_OK);
  // Two cycles run before counting starts, which keeps first-use allocations out of the measured
  // 30.
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  qbstandin::BeginGlobalRegion();
  const bool ran = harness.RunCycles(30);
  // The region closes before drivers are removed or messages built, so only the cycles are
  // counted.
  const uint64_t allocations = qbstandin::EndGlobalRegion();
  for (uint32_t i = 0; i < config.taskCount; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
  ASSERT_TRUE(ran) << harness.FailureText();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(wrong.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, HandOverInTasks,
                         ::testing::Values(RunParam{HarnessMode::LockStep, 1}, RunParam{HarnessMode::Serialised, 3},
                                           RunParam{HarnessMode::Serialised, 17},
                                           RunParam{HarnessMode::Serialised, 40}),
                         [](const ::testing::TestParamInfo<RunParam>& info) {
                           // The seed is part of the name because three entries share a mode and
                           // test names must be unique, as in Serialised3 and Serialised17.
                           return (info.param.mode == HarnessMode::LockStep ? std::string("LockStep")
                                                                            : std::string("Serialised")) +
                                  std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace handovertest
