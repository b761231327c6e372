// Position control linked to a drive among fakes: the filter pairs, the
// blended gains and the in-position integrator, the feed-forward outside
// the cyclic position mode, the resets on edges and mode changes, the
// standstill states of type 4 and the parameters with their refusals.
// Expected values are worked out by hand at Ts = 250 µs (fs = 4000 Hz).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "drive/CQbSvPositionControl.h"
#include "drive/DriveWorld.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;

namespace {

// exp(−2π · 100 Hz · 250 µs) and 1 − it.
constexpr double kE100 = 0.8546359991532334;
// The two add up to 1, so a constant error passes the filter at full size once it has settled.
constexpr double kB100 = 0.1453640008467666;

class PositionControlTest : public drivetest::DriveTest {
 protected:
  void SetUp() override {
    drivetest::DriveTest::SetUp();
    ASSERT_EQ(ToPreop(), QB_OK);
    // Also fills exchange, the interface through which the tests hand over the context and run the
    // cycles.
    pc = MakeModule<CQbSvPositionControl>(0x05200003, "Position", true, exchange);
    ASSERT_NE(pc, nullptr);
    // Three forms of the same cycle: 250000 ns is 0.00025 s, or 4000 per second. They must be
    // changed together, as the expected values use both the time and the frequency.
    context.CycleTimeNs = 250000;
    context.CycleTime = 0.00025;
    context.CycleFrequency = 4000.0;
    block.OperationMode = 8;
    // Full weight on the first position gain, so that type 1 works with PositionKp alone unless a
    // test spreads the weights.
    block.PositionWeights[0] = 1.0;
  }
  void TearDown() override {
    uint32_t state = 0;
    pc->GetObjState(&state);
    // The module is taken down one state at a time, and a test may end in SAFEOP or in OP, so this
    // first step depends on the current state.
    if (state == QB_STATE_OP) pc->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    for (uint32_t s : {QB_STATE_PREOP, QB_STATE_INIT}) pc->SetObjState(s, &runtime.server, nullptr);
    pc->Release();
    drivetest::DriveTest::TearDown();
  }
  // Hands the context over, which derives with the parameters written so far.
  void Derive() { ASSERT_EQ(exchange->WriteData(0, kExchangeContext, &context, nullptr, 0), QB_OK); }
  // The size passed must match the parameter exactly, 4 bytes for an integer and 8 for a double,
  // hence two helpers.
  QbResult SetU32(uint32_t pid, uint32_t v) { return pc->SetObjPara(pid, 4, &v, 0); }
  QbResult SetF64(uint32_t pid, double v) { return pc->SetObjPara(pid, 8, &v, 0); }
  // The block is both input and output: the step reads positions, velocities, weights and flags
  // from it and writes the errors and the velocity command back.
  QbResult Step() { return exchange->Execute(0, kExchangeDataBlock, &block, nullptr, 0); }
  // One cycle at a set and control position; the edges are cleared after it.
  double Cycle(double set, double control, double v = 0.0) {
    // The old set velocity has to be saved before it is overwritten. The standstill logic needs
    // both values to tell a motion away from zero from one towards it.
    block.PreviousSetVelocity = block.SetVelocity;
    block.SetVelocity = v;
    block.SetPosition = set;
    block.ControlPosition = control;
    EXPECT_EQ(Step(), QB_OK);
    // The flags count for one cycle. A test therefore sets one right before calling Cycle, and it
    // is gone afterwards.
    block.SwitchOnEdge = block.EnableEdge = block.ModeChangeFlag = 0;
    return block.VelocityCommand;
  }

  CQbSvPositionControl* pc = nullptr;
  IDriveExchange* exchange = nullptr;
  ServolinContext context;
  // One block serves the whole test, and it carries state: the filter takes its previous output
  // from FilteredPositionError.
  DriveDataBlock block{};
};

// The filter is y = B·x − A·y_previous, with A = −exp(−2π·f·Ts) and B = 1 + A. At frequency 0 the
// formula would give B = 0 and an output that never moves, so 0 is a case of its own that passes
// the error through (A 0, B 1).
TEST(ErrorFilterPair, DesignTable) {
  const struct {
    double f, ts, a, b;
  } cases[] = {
      {0.0, 0.00025, 0.0, 1.0},
      {100.0, 0.00025, -kE100, kB100},
      {0.0, 0.0, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    const ErrorFilterPair p = DesignErrorFilter(c.f, c.ts);
    EXPECT_DOUBLE_EQ(p.A, c.a) << c.f;
    EXPECT_DOUBLE_EQ(p.B, c.b) << c.f;
  }
}

TEST_F(PositionControlTest, DefaultsGiveZeroAndTheFeedForwardOutsideModeEight) {
  Derive();
  // Without a gain path the command stays 0, yet the position error and its filtered value are
  // still worked out.
  EXPECT_EQ(Cycle(1.0, 0.0, 2.0), 0.0);  // type 0: no paths
  EXPECT_EQ(block.PositionError, 1.0);
  EXPECT_EQ(block.FilteredPositionError, 1.0);  // PosLoopFilter 0 passes the error
  block.OperationMode = 9;
  EXPECT_EQ(Cycle(1.0, 0.0, 2.0), 0.0);
  ASSERT_EQ(SetF64(kPidPositionKpFfv, 0.5), QB_OK);
  EXPECT_EQ(Cycle(1.0, 0.0, 2.0), 0.0);  // SAFEOP: active at the next derivation
  Derive();
  // Kp_ffv 0.5 times the set velocity 2.0.
  EXPECT_EQ(Cycle(1.0, 0.0, 2.0), 1.0);
  block.SetAcceleration = 3.0;
  block.AccelerationEstimate = 1.25;
  Cycle(1.0, 0.0, 2.0);
  // Set acceleration minus estimate: 3.0 − 1.25.
  EXPECT_EQ(block.AccelerationDifference, 1.75);
}

TEST_F(PositionControlTest, GainsByTypeOverTheWeights) {
  // Four different gains, so that a weight paired with the wrong gain changes the sum. Type 1 uses
  // PositionKp for all four weights, type 2 switches between PositionKp and the standstill gain,
  // and type 3 gives each weight its own gain.
  ASSERT_EQ(SetF64(kPidPositionKp, 1.0), QB_OK);
  ASSERT_EQ(SetF64(kPidPositionKpStandstill, 0.5), QB_OK);
  ASSERT_EQ(SetF64(kPidPositionKpArea, 0.25), QB_OK);
  ASSERT_EQ(SetF64(kPidPositionKpStandstillArea, 2.0), QB_OK);
  ASSERT_EQ(SetF64(kPidPositionKpFfv, 1.0), QB_OK);
  // Weights {0.5, 0.25, 0.125, 0.125} and an error of 0.001; the sum of
  // w·Kp·fs·e plus Kp_ffv · v with v = 0.5 (no integral: Tn 0).
  const struct {
    uint32_t type;
    double command;
  } cases[] = {
      {1, 4000 * 0.001 * (0.5 + 0.25 + 0.125 + 0.125) + 0.5},                   // 4.5
      {2, 4000 * 0.001 * (0.5 * 1 + 0.25 * 0.5 + 0.125 * 1 + 0.125 * 0.5) + 0.5},  // 3.75
      {3, 4000 * 0.001 * (0.5 * 1 + 0.25 * 0.5 + 0.125 * 0.25 + 0.125 * 2) + 0.5},  // 4.125
      {0, 0.5},  // no paths: the feed-forward alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(SetU32(kPidPositionControlType, c.type), QB_OK);
    // The module is not in OP here, so the new type takes effect with this derivation and not with
    // the write.
    Derive();
    block.PositionWeights[0] = 0.5;
    block.PositionWeights[1] = 0.25;
    block.PositionWeights[2] = 0.125;
    block.PositionWeights[3] = 0.125;
    EXPECT_DOUBLE_EQ(Cycle(0.001, 0.0, 0.5), c.command);
  }
}

// Area weights are entries 0 and 2 of VelocityWeights. If either is above 0 the area pair filters
// the error, otherwise the normal pair does. Here the normal pair passes the error unchanged and
// the area pair has 100 Hz, so the result shows which one ran.
TEST_F(PositionControlTest, TheVelocitySetsAreaWeightsChooseTheFilter) {
  ASSERT_EQ(SetU32(kPidPositionControlType, 3), QB_OK);
  ASSERT_EQ(SetF64(kPidPosLoopFilterArea, 100.0), QB_OK);
  Derive();
  EXPECT_EQ(pc->NormalFilter().B, 1.0);
  EXPECT_DOUBLE_EQ(pc->AreaFilter().B, kB100);
  Cycle(0.01, 0.0);
  EXPECT_EQ(block.FilteredPositionError, 0.01);  // both area weights 0: the normal pair
  block.VelocityWeights[2] = 0.5;                // area standstill
  // Clears the previous filter output, so the area pair starts from 0 and gives B times the error.
  block.FilteredPositionError = 0.0;
  Cycle(0.01, 0.0);
  EXPECT_DOUBLE_EQ(block.FilteredPositionError, kB100 * 0.01);
  block.VelocityWeights[2] = 0.0;
  block.VelocityWeights[0] = 1.0;  // area
  Cycle(0.02, 0.0);
  // The second cycle adds the history: 0.1453640 × 0.02 plus 0.8546360 × 0.0014536, about
  // 0.0041496.
  EXPECT_DOUBLE_EQ(block.FilteredPositionError, kB100 * 0.02 + kE100 * kB100 * 0.01);
  // A tiny result snaps to 0.
  block.VelocityWeights[0] = 0.0;
  // The normal pair would pass 1e-12 unchanged, so the 0 comes from the snap and not from
  // filtering.
  Cycle(1e-12, 0.0);
  EXPECT_EQ(block.FilteredPositionError, 0.0);
}

TEST_F(PositionControlTest, EdgesAndAModeChangeRestartTheFilteredError) {
  ASSERT_EQ(SetU32(kPidPositionControlType, 1), QB_OK);
  ASSERT_EQ(SetF64(kPidPosLoopFilter, 100.0), QB_OK);
  Derive();
  Cycle(0.01, 0.0, 0.5);
  EXPECT_DOUBLE_EQ(block.FilteredPositionError, 0.001453640008467666);
  Cycle(0.02, 0.0, 0.5);
  EXPECT_DOUBLE_EQ(block.FilteredPositionError, 0.00414961309798121);
  // A pointer to member lets the same steps run with one flag at a time, so each flag has to cause
  // the restart by itself.
  for (uint32_t DriveDataBlock::*flag :
       {&DriveDataBlock::ModeChangeFlag, &DriveDataBlock::SwitchOnEdge, &DriveDataBlock::EnableEdge}) {
    // Builds up a filter history first; without one, a restarted and a continued filter would give
    // the same value.
    Cycle(0.02, 0.0, 0.5);
    block.*flag = 1;
    block.AccelerationEstimate = 0.0;
    Cycle(0.02, 0.0, 0.5);
    EXPECT_DOUBLE_EQ(block.FilteredPositionError, 0.002907280016935332);  // b × error
  }
}

TEST_F(PositionControlTest, TheInPositionIntegratorRunsOnlyAtStandstill) {
  ASSERT_EQ(SetU32(kPidPositionControlType, 1), QB_OK);
  ASSERT_EQ(SetF64(kPidPositionKp, 1.0), QB_OK);
  ASSERT_EQ(SetF64(kPidInpositionTn, 0.01), QB_OK);
  Derive();
  // Ki = Kp·fs / (Tn·fs) = 100 per cycle: error 0.05 adds 5 each cycle.
  EXPECT_DOUBLE_EQ(Cycle(0.05, 0.0, 0.0), 200.0 + 5.0);
  // 0.005 is still below the standstill limit of 0.01, so the sum grows from 5 to 10.
  EXPECT_DOUBLE_EQ(Cycle(0.05, 0.0, 0.005), 200.0 + 10.0);
  EXPECT_DOUBLE_EQ(Cycle(0.05, 0.0, 0.01), 200.0);  // reaches 0.01: emptied
  EXPECT_DOUBLE_EQ(Cycle(0.05, 0.0, 0.02), 200.0);  // not enabled again while moving
  // Starts again from empty: 5 and not 15, because the earlier sum was dropped when the velocity
  // reached 0.01.
  EXPECT_DOUBLE_EQ(Cycle(0.05, 0.0, 0.0), 205.0);
}

TEST_F(PositionControlTest, StandstillStatesAlongAStopAndRestart) {
  ASSERT_EQ(SetU32(kPidPositionControlType, 4), QB_OK);
  ASSERT_EQ(SetF64(kPidPositionKp, 1.0), QB_OK);
  ASSERT_EQ(SetF64(kPidStandstillKp, 0.1), QB_OK);
  ASSERT_EQ(SetF64(kPidStandstillKd, 0.1), QB_OK);
  ASSERT_EQ(SetF64(kPidStandstillM, 1.0), QB_OK);
  ASSERT_EQ(SetF64(kPidSwitchingBoundary, 0.5), QB_OK);
  Derive();
  // State 0 is normal control, state 1 is entered when the set velocity comes within the switching
  // boundary, and state 2 follows once the settling element has settled.
  ASSERT_TRUE(pc->StandstillControl());
  EXPECT_DOUBLE_EQ(pc->Settling().Scale.Load(), 0.00025);
  // The proportional gain is scaled by fs squared, 16,000,000 × 0.1 = 1,600,000, and the
  // derivative gain by fs once, 4000 × 0.1 = 400.
  EXPECT_DOUBLE_EQ(pc->Settling().Proportional.Gain.Load(), 4000.0 * 4000.0 * 0.1);
  EXPECT_DOUBLE_EQ(pc->Settling().Derivative.Gain.Load(), 400.0);
  // (set velocity, previous-cycle velocity, state after the cycle)
  const struct {
    double v;
    uint32_t state;
  } script[] = {
      {2.0, 0},   {0.6, 0},  {0.5, 1},  // within the boundary, inclusive
      {0.2, 2},                         // the settling element has settled
      {0.0, 2},   {-0.05, 2},           // below 0.1: stays
      {-0.2, 0},                        // 0.1 reached, away from zero
  };
  // Each row continues from the state and velocity of the row before, so the order of the script
  // matters.
  for (const auto& s : script) {
    SCOPED_TRACE(s.v);
    Cycle(0.001, 0.0, s.v);
    EXPECT_EQ(pc->StandstillState(), s.state);
  }
  // In state 2 the command is the settling element's output, handed on bumplessly.
  Cycle(0.001, 0.0, 0.0);
  // The last row ended in state 0, so the way back takes two cycles at standstill: state 1 first,
  // then state 2.
  ASSERT_EQ(pc->StandstillState(), 1u);
  const double command = Cycle(0.001, 0.0, 0.0);
  ASSERT_EQ(pc->StandstillState(), 2u);
  EXPECT_EQ(pc->Settling().Output.Load(), command);
  const double settled = Cycle(0.001, 0.0, 0.0);
  EXPECT_EQ(settled, pc->Settling().Output.Load());
  EXPECT_NE(settled, 4.0);  // not the PI element's 4000 × 0.001
  // Towards zero from a negative velocity is no restart; an edge is.
  Cycle(0.001, 0.0, -0.3);
  Cycle(0.001, 0.0, -0.2);
  EXPECT_EQ(pc->StandstillState(), 2u);
  block.EnableEdge = 1;
  Cycle(0.001, 0.0, 2.0);
  EXPECT_EQ(pc->StandstillState(), 0u);
}

// The boundary keeps its default 0. The comparison includes the boundary itself, so a set velocity
// of exactly 0 enters state 1, while 1e-9 of either sign does not.
TEST_F(PositionControlTest, BoundaryZeroStartsStandstillOnlyAtExactlyZero) {
  ASSERT_EQ(SetU32(kPidPositionControlType, 4), QB_OK);
  Derive();
  for (double v : {1e-9, -1e-9, 0.001}) {
    Cycle(0.0, 0.0, v);
    EXPECT_EQ(pc->StandstillState(), 0u) << v;
  }
  Cycle(0.0, 0.0, 0.0);
  EXPECT_EQ(pc->StandstillState(), 1u);
}

TEST_F(PositionControlTest, AfterTheRecomputeNoticeTypeFourActsAsTypeOne) {
  ASSERT_EQ(SetU32(kPidPositionControlType, 4), QB_OK);
  ASSERT_EQ(SetF64(kPidPositionKp, 1.0), QB_OK);
  Derive();
  // The notice carries no data. It sets the reset flag, which switches the standstill control off,
  // and a later derivation does not bring it back.
  ASSERT_EQ(exchange->WriteData(0, kExchangeRecompute, nullptr, nullptr, 0), QB_OK);
  EXPECT_TRUE(pc->ResetFlag());
  EXPECT_FALSE(pc->StandstillControl());
  Derive();  // the flag stays
  EXPECT_TRUE(pc->ResetFlag());
  EXPECT_FALSE(pc->StandstillControl());
  // Three cycles at zero velocity would be enough to reach state 2 if the standstill control were
  // still active. The command stays at 1.0 × 4000 × 0.001 = 4.0, as Tn is 0 and nothing is
  // integrated.
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(Cycle(0.001, 0.0, 0.0), 4.0);
    EXPECT_EQ(pc->StandstillState(), 0u);
  }
}

TEST_F(PositionControlTest, ParametersAndTheirRefusals) {
  // Each row writes one value. An expected event of 0 marks an accepted write, and an empty
  // argument list means that some arguments must be present but their text is not compared. The
  // NAN row matters because NaN compares false with both limits, so a test for "below or above"
  // would let it through.
  const struct {
    uint32_t pid;
    bool isDouble;
    double value;
    QbResult expected;
    uint32_t event;
    std::vector<std::string> arguments;
  } cases[] = {
      {kPidPositionControlType, false, 5, QbResult(0x706), 5001, {"Drive 1", "Position", "PositionControl Type", "0", "4"}},
      {kPidPositionKp, true, 3.0, QbResult(0x706), 5001, {"Drive 1", "Position", "PositionControl Kp", "0", "2"}},
      {kPidPosLoopFilter, true, -1.0, QbResult(0x706), 5001, {"Drive 1", "Position", "PositionControl PosLoopFilter", "0", "5000"}},
      {kPidInpositionTn, true, NAN, QbResult(0x706), 5001, {"Drive 1", "Position", "PositionControl Inposition Tn", "0", "10"}},
      {kPidStandstillKp, true, 1.5, QbResult(0x706), 5003, {}},
      {kPidSwitchingBoundary, true, 50.5, QbResult(0x706), 5003, {}},
      {kPidStandstillM, true, 8.0, QB_OK, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    // Cleared for each row, so that an event of an earlier row cannot satisfy a later one.
    runtime.eventLogger.events.Clear();
    const QbResult r = c.isDouble ? SetF64(c.pid, c.value) : SetU32(c.pid, uint32_t(c.value));
    EXPECT_EQ(r, c.expected);
    if (c.event == 0) continue;
    const std::vector<std::string> args = EventArguments(c.event);
    if (c.arguments.empty())
      EXPECT_FALSE(args.empty());
    else
      EXPECT_EQ(args, c.arguments);
  }
  // Starts at −1, so the 0.0 below must have been written by the read.
  double kp = -1;
  uint32_t size = 8;
  void* at = &kp;
  ASSERT_EQ(pc->GetObjPara(kPidPositionKp, size, at, 0), QB_OK);
  EXPECT_EQ(kp, 0.0);  // the refused value is not kept
  EXPECT_EQ(pc->SetObjPara(kPidPositionControlType, 8, &kp, 0), QB_DEV_SIZE);
  EXPECT_EQ(pc->SetObjPara(kPidPositionKp, 4, "abcd", 0), QB_DEV_SIZE);
  // The cyclic call accepts the data block id used by Step; with this other id the same block is
  // refused.
  EXPECT_EQ(exchange->Execute(0, 0x05100204, &block, nullptr, 0), QbResult(0x98110706));
}

TEST_F(PositionControlTest, AChangedValueInOpDerivesAtOnceAndTheCycleDoesNotAllocate) {
  ASSERT_EQ(SetU32(kPidPositionControlType, 1), QB_OK);
  Derive();
  ASSERT_EQ(pc->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  EXPECT_DOUBLE_EQ(Cycle(0.001, 0.0), 0.0);
  // In OP the write itself derives the new gain, so no Derive call stands before the next cycle.
  ASSERT_EQ(SetF64(kPidPositionKp, 0.5), QB_OK);
  EXPECT_DOUBLE_EQ(Cycle(0.001, 0.0), 2.0);  // 0.5 × 4000 × 0.001
  // Opened after the parameter write, so the count covers the cycles and not the derivation.
  qbstandin::AllocationScope scope;
  // The position error grows with i, and the set velocity runs from 0 to 0.06, which puts cycles
  // on both sides of the standstill limit of 0.01.
  for (int i = 0; i < 1000; ++i) Cycle(0.001 * i, 0.0005 * i, 0.01 * (i % 7));
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
