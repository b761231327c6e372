// The converter on the mover's task behind the controller group (sort values
// 20 and 21), run by the harness in lock-step and serialised over seeds: the
// setpoint it writes in one cycle is taken by the group in the next, the
// output block carries every cycle's time, and nothing allocates.
#include <gtest/gtest.h>

#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "movercontrol/converter/ConverterWorld.h"

namespace convertertest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

class ConverterThreads : public ConverterWorld, public ::testing::WithParamInterface<HarnessMode> {};

TEST_P(ConverterThreads, TheGroupTakesTheSetpointInItsNextCycle) {
  StartAll();
  ServolinInput* input = mover->Input();
  ASSERT_NE(input, nullptr);
  input->ActPartObjectId = kPartId;
  input->ActPosition = 100.0;
  partner.SetCommandCounter(1);
  partner.SetControlWord(0x000F);
  ConverterPartnerTarget target{};
  target.Position = 200.0;
  target.Velocity = 40.0;
  target.PartKey = kTrackObjectId;
  partner.SetTarget(target);

  HarnessConfig config;
  config.mode = GetParam();
  config.taskCount = 1;
  config.taskIds = {kTaskId};
  config.seed = 7;
  Harness harness(runtime, config);
  EXPECT_EQ(runtime.FindTask(kTaskId)->ModuleCount(), 2u);  // the group's and the converter's
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  EXPECT_EQ(SetpointCount(), 0u);  // the first cycle took the counter only
  const ConverterOutputBlock first = partner.Output();
  EXPECT_EQ(first.ConverterId, kConverterId);
  EXPECT_NE(first.Time, 0u);

  uint64_t allocations = 0;
  for (uint32_t k = 1; k <= 20; ++k) {
    target.Position = 200.0 + k;
    partner.SetTarget(target);
    partner.NextCommand();
    const uint64_t before = partner.Output().Time;
    {
      qbstandin::AllocationScope scope;
      ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
      allocations += scope.Count();
    }
    // Written behind the group: not yet taken in the same cycle.
    ASSERT_EQ(SetpointCount(), k);
    EXPECT_EQ(state->CurrentSetpoint.Sequence, k - 1);
    EXPECT_EQ(partner.Output().Time, before + 250000u);
    EXPECT_EQ(converter->Follow().CommandedPosition, 200.0 + k);
    {
      qbstandin::AllocationScope scope;
      ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
      allocations += scope.Count();
    }
    // The group's next cycle took it.
    EXPECT_EQ(state->CurrentSetpoint.Sequence, k);
    EXPECT_EQ(state->CurrentSetpoint.Velocity, 40.0);
    EXPECT_EQ(state->LastModuloLength, kPartLength);
  }
  EXPECT_EQ(allocations, 0u);
  // Leaving OP removes the converter's callback while the harness still
  // owns the task.
  ASSERT_EQ(Move(converter, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(runtime.FindTask(kTaskId)->ModuleCount(), 1u);
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  EXPECT_EQ(SetpointCount(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ConverterThreads, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised));

}  // namespace
}  // namespace convertertest
