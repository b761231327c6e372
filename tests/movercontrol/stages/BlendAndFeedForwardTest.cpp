// The standstill blend, the emergency stop, the feed-forward and the filter
// stage on one mover's record and state with the records of a 250 µs cycle
// at their defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "movercontrol/BlendAndFeedForward.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;

// Cycle time in nanoseconds. The fill functions take it to turn times and rates into per-cycle
// values, so the numbers expected below hold for 250 µs: 400 cycles are 100 ms.
constexpr uint64_t kNs = 250000;

// One mover's data without a group or harness, so a test can set the inputs of a stage, call it
// and read the outputs. Each record gets its initial values first and is then filled from default
// parameters. The state lives in the struct's own buffer and the pointer refers into it; the
// struct can be neither copied nor moved, which keeps that pointer valid.
struct Mover {
  Mover() {
    state = ConstructMoverState(storage);
    record = std::make_unique<MoverControlRecord>();
    general = InitialGeneralRecord();
    FillGeneralRecord(general, GeneralParameters{}, kNs);
    feedForward = InitialFeedForwardRecord();
    FillFeedForwardRecord(feedForward, FeedForwardParameters{}, nullptr, kNs);
  }
  // The state sits in a member array, not on the heap, so its destructor is called by hand and
  // nothing is deleted.
  ~Mover() { state->~ControllerMoverState(); }
  alignas(ControllerMoverState) unsigned char storage[sizeof(ControllerMoverState)] = {};
  ControllerMoverState* state;
  std::unique_ptr<MoverControlRecord> record;
  GeneralParameterRecord general;
  FeedForwardParameterRecord feedForward;
  FeedForwardStageState ffState;
};

TEST(StandstillBlend, ModeTwoReachesFullWeightAfterTwiceN) {
  Mover m;  // N = 400 at 250 µs
  ASSERT_EQ(m.general.StandstillSwitchCycles, 400u);
  // Slow enough to count as standstill, whereas the 0.02 set further down counts as moving.
  m.record->TargetVelocity = 0.005;
  for (int cycle = 1; cycle <= 800; ++cycle) {
    // Mode 2 waits N cycles and then ramps over another N: at cycle 600 the weight is (600 - 400)
    // / 400 = 0.5, and it reaches 1 at cycle 800.
    StandstillBlend(*m.state, *m.record, m.general);
    if (cycle < 400) EXPECT_EQ(m.record->StandstillGainWeight, 0.0) << cycle;
    if (cycle == 600) EXPECT_NEAR(m.record->StandstillGainWeight, 0.5, 1e-12);
    if (cycle < 800) EXPECT_LT(m.record->StandstillGainWeight, 1.0) << cycle;
  }
  EXPECT_EQ(m.record->StandstillGainWeight, 1.0);
  EXPECT_EQ(m.record->NormalGainWeight, 0.0);
  // Moving again: back to the normal gains at once.
  m.record->TargetVelocity = 0.02;
  // One call is enough: leaving standstill has no ramp, and the counter restarts from 0 for the
  // next stop.
  StandstillBlend(*m.state, *m.record, m.general);
  EXPECT_EQ(m.record->NormalGainWeight, 1.0);
  EXPECT_EQ(m.state->StandstillCounter, 0u);
}

TEST(StandstillBlend, ModesZeroAndOne) {
  for (uint32_t mode : {0u, 1u}) {
    Mover m;
    m.general.StandstillSwitchMode = mode;
    for (int cycle = 1; cycle <= 400; ++cycle) {
      StandstillBlend(*m.state, *m.record, m.general);
      // Halfway through N the modes differ: mode 0 still has weight 0 and jumps to 1 by cycle 400,
      // while mode 1 ramps from the start, 200 / 400 = 0.5.
      if (cycle == 200) EXPECT_NEAR(m.record->StandstillGainWeight, mode == 0 ? 0.0 : 0.5, 1e-12) << mode;
    }
    EXPECT_EQ(m.record->StandstillGainWeight, 1.0) << mode;
  }
}

TEST(EmergencyStop, RampsTheStepInBothDirections) {
  for (double direction : {1.0, -1.0}) {
    Mover m;
    m.state->ShutdownEdge = 1;
    // Fast enough to be still moving after the 400 cycles of the ramp.
    m.record->LastTargetVelocity = direction * 5000.0;
    m.record->TargetVelocity = direction * 5000.0;
    m.record->FilteredVelocity = direction * 5000.0;
    double lastStep = 0.0;
    for (int cycle = 1; cycle <= 400; ++cycle) {
      EmergencyStop(*m.state, *m.record, m.general);
      // The step is a magnitude, growing by 2.5 / 400 = 0.00625 per cycle whichever way the mover
      // travels. Summed over the ramp it takes about 501 off the speed, far less than 5000.
      EXPECT_NEAR(m.state->EmergencyStep - lastStep, 0.00625, 1e-12) << cycle;
      lastStep = m.state->EmergencyStep;
      // Stands in for the rest of the loop: the mover follows its target exactly, so the deviation
      // check stays quiet and the next cycle brakes from the reduced velocity.
      m.record->LastTargetVelocity = m.record->TargetVelocity;
      m.record->FilteredVelocity = m.record->TargetVelocity;
    }
    EXPECT_NEAR(m.state->EmergencyStep, 2.5, 1e-9);
    // Full step over the cycle time: 2.5 / 0.00025 s = 10000.
    EXPECT_NEAR(std::fabs(m.record->TargetAcceleration), 10000.0, 1e-6);
    EmergencyStop(*m.state, *m.record, m.general);
    EXPECT_NEAR(m.state->EmergencyStep, 2.5, 1e-9);  // stays at the ramp
    EXPECT_EQ(m.record->EventCode, 0u);
  }
}

TEST(EmergencyStop, DeviationAndTimeout) {
  Mover m;
  m.state->ShutdownEdge = 1;
  m.record->LastTargetVelocity = 500.0;
  m.record->TargetVelocity = 500.0;
  m.record->FilteredVelocity = 0.0;  // the mover does not follow
  // A distinctive value, to show that the target position is taken from the filtered position when
  // the stop is abandoned.
  m.record->FilteredPosition = 12.0;
  EmergencyStop(*m.state, *m.record, m.general);
  EXPECT_EQ(m.record->EventCode, MoverControllerEventCode::EmergencyVelocityDeviation);
  EXPECT_EQ(m.record->EventPending, 1);
  EXPECT_EQ(m.record->TargetPosition, 12.0);
  EXPECT_EQ(m.record->TargetVelocity, 0.0);

  Mover t;
  t.general.EmergencyTimeoutCycles = 3.0;
  t.state->ShutdownEdge = 1;
  for (int cycle = 0; cycle < 5; ++cycle) {
    // Restored each cycle so that the stop neither finishes nor deviates, leaving the timeout of 3
    // cycles to end it within five calls.
    t.record->LastTargetVelocity = 500.0;
    t.record->TargetVelocity = 500.0;
    t.record->FilteredVelocity = 500.0;
    EmergencyStop(*t.state, *t.record, t.general);
  }
  EXPECT_EQ(t.record->EventCode, MoverControllerEventCode::EmergencyTimeout);
  // Without a shutdown edge or a code: nothing runs and the step is 0.
  Mover idle;
  // Left over from an earlier stop, so the check shows that an idle call clears it.
  idle.state->EmergencyStep = 1.0;
  EmergencyStop(*idle.state, *idle.record, idle.general);
  EXPECT_EQ(idle.state->EmergencyStep, 0.0);
}

TEST(FeedForwardStage, ForceModesSetTheForceForEveryType) {
  for (uint32_t type : {0u, 1u, 4u}) {
    Mover m;
    m.feedForward.FeedForwardType = type;
    m.feedForward.FrictionCompensation = 0.0;
    m.record->OperationMode = 10;
    m.record->NormalGainWeight = 1.0;
    m.record->TargetAcceleration = 1000.0;
    m.record->ForceCommand = 55.0;  // last cycle's force
    FeedForwardStage(m.ffState, *m.record, m.feedForward);
    // In force mode the 55 is replaced, not added to: type 1 gives 1000 * 0.0005 = 0.5, types 0
    // and 4 give 0.
    EXPECT_DOUBLE_EQ(m.record->ForceCommand, type == 1 ? 1000.0 * 0.0005 : 0.0) << type;
  }
  // Position mode adds; friction by the target velocity.
  Mover p;
  p.feedForward.FrictionCompensation = 3.0;
  p.record->OperationMode = 8;
  p.record->NormalGainWeight = 0.5;
  p.record->TargetAcceleration = 1000.0;
  p.record->TargetVelocity = 150.0;
  p.record->ForceCommand = 1.0;
  FeedForwardStage(p.ffState, *p.record, p.feedForward);
  // The normal gain weight scales the acceleration share but not the friction: 1 + 0.25 + 3 =
  // 4.25. At velocity 150 friction is at its full 3.
  EXPECT_DOUBLE_EQ(p.record->ForceCommand, 1.0 + 1000.0 * 0.0005 * 0.5 + 3.0);
  p.record->TargetVelocity = 50.0;
  p.record->ForceCommand = 0.0;
  p.record->TargetAcceleration = 0.0;
  FeedForwardStage(p.ffState, *p.record, p.feedForward);
  // Below full friction the force is proportional to velocity: 50 * 0.01 * 3 = 1.5.
  EXPECT_DOUBLE_EQ(p.ffState.FrictionForce, 50.0 * 0.01 * 3.0);
  // A requested mover-1 detection: nothing.
  p.record->Status2 = 0x2;
  // Had the stage acted, friction alone would have raised this to 10.5.
  p.record->ForceCommand = 9.0;
  FeedForwardStage(p.ffState, *p.record, p.feedForward);
  EXPECT_EQ(p.record->ForceCommand, 9.0);
}

TEST(FilterStage, RunsTheFilterAndResetsOnEdges) {
  Mover m;
  FilterParameterRecord f = InitialFilterRecord();
  FillFilterRecord(f, FilterDesignInput{100.0, 0.0, 0.0, 0.0, 1}, kNs);
  DiscreteFilter filter;
  m.record->ForceCommand = 10.0;
  FilterStage(filter, *m.record, f);
  // With an empty history the first output is just B0 times the input.
  EXPECT_NEAR(m.record->ForceCommand, 10.0 * f.Coefficients.B0, 1e-12);
  // The stage overwrites the force with its output, so the input has to be set again before each
  // call.
  m.record->ForceCommand = 10.0;
  FilterStage(filter, *m.record, f);
  const double second = m.record->ForceCommand;
  m.record->EnableEdge = 1;
  m.record->ForceCommand = 10.0;
  FilterStage(filter, *m.record, f);
  EXPECT_NEAR(m.record->ForceCommand, 10.0 * f.Coefficients.B0, 1e-12);  // from a reset filter
  EXPECT_GT(second, m.record->ForceCommand);
}

}  // namespace
