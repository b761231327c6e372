// The master line sums the lines' mover-state counts after the first
// barrier, and without the part reset nothing keeps a faster line from
// counting its next output step at the same time. A line's record must
// then read as its last or its new count, never as one cleared or half
// way: with every mover asking for the same level in every cycle, the sum
// never changes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "track/movercycle/CycleWorld.h"

namespace cycletest {
namespace {

using qbstandin::AllocationScope;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

constexpr uint32_t kLines = 2;
constexpr uint64_t kCycles = 200;
// Sums and recounts per call, so that the two overlap within one cycle.
constexpr uint32_t kRepeats = 50;
constexpr uint32_t kEnableOperation = 5;
constexpr uint32_t kOperationEnabled = 7;

class MoverStateCounts : public CycleWorld, public ::testing::WithParamInterface<HarnessMode> {
 protected:
  void SetUp() override {
    CycleWorld::SetUp();
    for (uint32_t t = 0; t < kLines; ++t) mine[t] = MakeMover(0x03070001 + t, t == 0 ? "Mover1" : "Mover2");
    BindRows();
    for (uint32_t t = 0; t < kLines; ++t) {
      mine[t]->PlaceOnTrack(&topology, StateAt(t, 100.0));
      mine[t]->SetFlagIncluded(true);
      // What the supervision of the first input step would find: a valid position.
      mine[t]->SetFlagActive(false);
      ASSERT_EQ(mine[t]->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
      ASSERT_EQ(mine[t]->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
      lines[t].PushBack(mine[t]->CoreView());
    }
    SetAllDriveStates(kOperationEnabled);
    tables->EnableTaskMode();
    // Up the state machine on the test's thread: shutdown twice, switch
    // on, enable; from then on each mover counts enable operation.
    for (uint8_t control : {0x06, 0x06, 0x07, 0x0F}) {
      for (uint32_t t = 0; t < kLines; ++t) {
        mine[t]->Output()->Control = control;
        tables->RunMoverUpdates(t, &lines[t]);
      }
    }
    ASSERT_EQ(tables->SumMoverStates().counts[kEnableOperation], kLines);
  }

  Mover* mine[kLines] = {};
  uint32_t index[kLines] = {0, 1};
  SdkVector<MoverInterface*> lines[kLines];
};

TEST_P(MoverStateCounts, TheMasterLinesSumNeverSeesALineCountingAnew) {
  HarnessConfig config;
  config.mode = GetParam();
  config.taskCount = kLines;
  config.seed = 11;
  Harness harness(runtime, config);
  std::atomic<uint64_t> allocations{0};
  uint32_t sums = 0, partial = 0, wrongState = 0;
  qbtest::FnIoDriver driver;
  // Line 0 is the master: it sums and combines in its input call.
  driver.onInput = [&](const qbtest::CallInfo& info) {
    if (*static_cast<const uint32_t*>(info.context) != 0) return;
    AllocationScope scope;
    for (uint32_t k = 0; k < kRepeats; ++k) {
      const StateCounter6 sum = tables->SumMoverStates();
      ++sums;
      if (sum.counts[kEnableOperation] != kLines || sum.LastNonZero() != kEnableOperation) ++partial;
      tables->CombineTaskStates();
      if (tables->GetSystemDriveState() != kOperationEnabled) ++wrongState;
    }
    allocations.fetch_add(scope.Count());
  };
  driver.onOutput = [&](const qbtest::CallInfo& info) {
    const uint32_t t = *static_cast<const uint32_t*>(info.context);
    AllocationScope scope;
    for (uint32_t k = 0; k < kRepeats; ++k) tables->RunMoverUpdates(t, &lines[t]);
    allocations.fetch_add(scope.Count());
  };
  uint64_t cookies[kLines] = {};
  for (uint32_t t = 0; t < kLines; ++t)
    ASSERT_EQ(harness.Task(t).AddIoDriver(&driver, &index[t], 210, &cookies[t]), QB_OK);
  const bool ran = harness.RunCycles(kCycles);
  for (uint32_t t = 0; t < kLines; ++t) harness.Task(t).RemoveIoDriver(cookies[t]);
  ASSERT_TRUE(ran) << harness.FailureText();

  EXPECT_EQ(sums, kCycles * kRepeats);
  EXPECT_EQ(partial, 0u);
  EXPECT_EQ(wrongState, 0u);
  EXPECT_EQ(allocations.load(), 0u);
  for (uint32_t t = 0; t < kLines; ++t) EXPECT_EQ(mine[t]->Input()->Status & 0x6F, 0x27) << t;
}

INSTANTIATE_TEST_SUITE_P(Modes, MoverStateCounts, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const auto& info) {
                           return info.param == HarnessMode::LockStep ? std::string("LockStep")
                                                                      : std::string("Serialised");
                         });

}  // namespace
}  // namespace cycletest
