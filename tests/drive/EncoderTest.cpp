// The encoder evaluation linked to a drive among fakes: the position
// sources (direct, increment with the unwrap, re-reference, simulation),
// the velocity estimates and the observer's limits, the acceleration
// estimate, the direction watch, and its parameters with their refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "drive/CQbSvEncoder.h"
#include "drive/DriveWorld.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;

namespace {

// Each test writes parameters into one encoder module, hands it a parameter record and then runs
// cycles on one shared block, which holds both the inputs and the results. Next() plays the drive
// between cycles by carrying the previous values, and Step() runs the module. HandOver() has to
// come before the first Step(), because a block with a cycle time of 0 is refused.
class EncoderTest : public drivetest::DriveTest {
 protected:
  void SetUp() override {
    drivetest::DriveTest::SetUp();
    ASSERT_EQ(ToPreop(), QB_OK);
    // exchange is still null here and is filled in by MakeModule. Everything cyclic goes through
    // it, while parameters and state changes go through enc.
    enc = MakeModule<CQbSvEncoder>(0x05200002, "Encoder", true, exchange);
    ASSERT_NE(enc, nullptr);
  }
  void TearDown() override {
    uint32_t state = 0;
    enc->GetObjState(&state);
    // The way down is one state at a time. SAFEOP is requested only from OP, since most tests
    // never leave the state SetUp put them in.
    if (state == QB_STATE_OP) enc->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    for (uint32_t s : {QB_STATE_PREOP, QB_STATE_INIT}) enc->SetObjState(s, &runtime.server, nullptr);
    // The module goes before the base fixture is torn down, because its state changes still use
    // the runtime's server.
    enc->Release();
    drivetest::DriveTest::TearDown();
  }
  void HandOver(uint32_t cycleNs) {
    record.CycleTimeNs = cycleNs;
    ASSERT_EQ(exchange->WriteData(0, kExchangeParameterRecord, &record, nullptr, 0), QB_OK);
    // The module gets the cycle time twice, in the record for deriving its settings and in the
    // block for the cycle itself. Both must agree or the expected velocities are wrong.
    block.CycleTimeNs = cycleNs;
  }
  QbResult SetU32(uint32_t pid, uint32_t v) { return enc->SetObjPara(pid, 4, &v, 0); }
  QbResult SetF64(uint32_t pid, double v) { return enc->SetObjPara(pid, 8, &v, 0); }
  double GetF64(uint32_t pid) {
    // Starts at -1 so that a read which stores nothing is not taken for a valid 0.
    double v = -1;
    uint32_t size = 8;
    void* at = &v;
    EXPECT_EQ(enc->GetObjPara(pid, size, at, 0), QB_OK);
    return v;
  }
  QbResult Step() { return exchange->Execute(0, kExchangeDataBlock, &block, nullptr, 0); }
  // The drive's end of cycle for the fields the encoder reads.
  void Next(double actual) {
    // The old values have to be saved before ActualPosition is overwritten. The status word is
    // copied here too, so a test that changes StatusWord2 after Next() produces an edge for the
    // coming cycle.
    block.PreviousActualPosition = block.ActualPosition;
    block.PreviousFilteredPosition = block.FilteredPosition;
    block.PreviousStatusWord2 = block.StatusWord2;
    block.ActualPosition = actual;
  }
  QbResult ToOp() { return enc->SetObjState(QB_STATE_OP, &runtime.server, nullptr); }

  CQbSvEncoder* enc = nullptr;
  IDriveExchange* exchange = nullptr;
  DriveParameterRecord record;
  // All fields start at zero, so the first cycle of a test differentiates against a previous
  // position of 0.
  DriveDataBlock block{};
};

TEST_F(EncoderTest, DirectSourceGivesTheActualPositionAndItsDifference) {
  HandOver(250000);
  // The first position is measured against 0: 1.0 / 0.00025 = 4000. The next ones give 2000, -1000
  // and 23000, so both signs are covered.
  for (double p : {1.0, 1.5, 1.25, 7.0}) {
    Next(p);
    ASSERT_EQ(Step(), QB_OK);
    EXPECT_EQ(block.ControlPosition, p);
    EXPECT_EQ(block.FilteredPosition, p);  // a corner frequency of 0 passes the position
    EXPECT_DOUBLE_EQ(block.VelocityEstimate1, (p - block.PreviousFilteredPosition) / 0.00025);
    EXPECT_EQ(block.VelocityEstimate2, block.VelocityEstimate1);
  }
  // The velocity divides by the block's cycle time, so a zero there ends the step with an error
  // code even though the record still holds 250 us.
  block.CycleTimeNs = 0;
  EXPECT_EQ(Step(), QbResult(0x98110709));
}

TEST_F(EncoderTest, IncrementsUnwrapAcrossTheEndOfAClosedPart) {
  ASSERT_EQ(SetU32(kPidPositionFeedbackMode, 1), QB_OK);  // derives at once outside OP
  // This is the module's accessor for the active source, not the fixture's Step(), which runs a
  // cycle.
  EXPECT_EQ(enc->Step(), CQbSvEncoder::SourceStep::Increment);
  HandOver(250000);
  block.ModuloLength = block.PreviousModuloLength = 100.0;
  block.HalfModuloLength = 50.0;
  // The increment is added to the control position, so it needs a starting value that matches the
  // actual position.
  block.ControlPosition = 99.0;
  block.ActualPosition = 99.0;
  // The raw difference is 1 - 99 = -98, more than half the length of 100, so one length is added
  // and the step is +2. The control position runs on to 101 and is not folded back into 0 to 100.
  Next(1.0);  // L - 1 to 1
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_DOUBLE_EQ(block.ControlPosition, 101.0);  // a step of 2
  // Here the raw difference is +98, so one length is taken off: 101 - 2 = 99.
  Next(99.0);  // and back
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_DOUBLE_EQ(block.ControlPosition, 99.0);
}

TEST_F(EncoderTest, AFallOfThePositionSourceReReferences) {
  ASSERT_EQ(SetU32(kPidPositionFeedbackMode, 1), QB_OK);
  HandOver(250000);
  block.ModuloLength = 1000.0;
  block.HalfModuloLength = 500.0;
  block.ControlWord = 0x0F;
  block.StatusWord2 = 1;
  Next(10.0);
  block.ControlPosition = 10.0;
  Next(20.0);
  // Next() has just copied the 1 into PreviousStatusWord2, so clearing the bit now is seen as a
  // falling edge. Cleared before Next(), it would give no edge.
  block.StatusWord2 = 0;  // bit 0 falls
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(block.ControlPosition, 20.0);  // taken from the actual position, no step
  // Only the two lowest flags are looked at, and both must be set.
  EXPECT_EQ(block.ErrorFlags & 3u, 3u);
  EXPECT_EQ(block.SwitchOnEdge, 1u);
  EXPECT_EQ(EventArguments(9003), (std::vector<std::string>{"Drive 1"}));
  EXPECT_EQ(enc->Step(), CQbSvEncoder::SourceStep::Increment);
  // The module raised the edge in the shared block, so the test has to take it back before the
  // next cycle. After that the source counts increments again: 20 + 1 = 21.
  block.SwitchOnEdge = 0;
  Next(21.0);
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(block.ControlPosition, 21.0);
}

TEST_F(EncoderTest, SimulationFollowsTheSetPointWithBoundedNoise) {
  ASSERT_EQ(SetF64(kPidRandomScale, 0.01), QB_OK);
  ASSERT_EQ(SetF64(kPidSimulatedStartPosition, 5.0), QB_OK);
  ASSERT_EQ(SetU32(kPidPositionFeedbackMode, 3), QB_OK);
  HandOver(250000);
  // The generator starts from a fixed seed, which makes the noise sequence repeatable from run to
  // run.
  EXPECT_EQ(enc->Seed(), 26735u);
  block.ModuloLength = 1000.0;
  block.ControlWord = 15;
  // The two top bits must survive the cycle, while 0x0234 must be gone afterwards because the
  // lower bits are rebuilt from the control word.
  block.StatusWord = 0xC000 | 0x1234;
  uint32_t seed = 26735u;
  for (int i = 0; i < 50; ++i) {
    block.SetPosition = 5.0 + i * 0.01;
    block.SetVelocity = 40.0;
    ASSERT_EQ(Step(), QB_OK);
    // One draw per cycle, with the product wrapping modulo 2 to the 32nd in unsigned arithmetic. A
    // second draw in a cycle would put the seeds out of step.
    seed = seed * 214013u + 2531011u;
    EXPECT_EQ(enc->Seed(), seed);
    // The simulated position leads the set point by one cycle of set velocity, 40 x 0.00025 =
    // 0.01. The noise on top reaches half the random scale to either side, 0.005 for 0.01.
    const double expected = block.SetPosition + 40.0 * 0.00025;
    EXPECT_LE(std::fabs(block.FilteredPosition - expected), 0.005 * 1.0001);  // 32767 x 3.052e-05 is a hair above 1
    EXPECT_EQ(block.ControlPosition, block.FilteredPosition);
    EXPECT_EQ(block.StatusWord, 0xC000u | 0x27u | 0x1000u);
    EXPECT_EQ(block.ActualPositionCopy, block.ActualPosition);
  }
  // With control word 6 the low part becomes 0x21 and 0x1000 is dropped, although the block still
  // carried it from the cycle before.
  block.ControlWord = 6;
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(block.StatusWord, 0xC000u | 0x21u);
}

TEST_F(EncoderTest, TheObserverBandwidthIsLimitedInOpAndWrittenBack) {
  ASSERT_EQ(SetU32(kPidVelocityFeedbackMode, 2), QB_OK);
  ASSERT_EQ(SetF64(kPidVelocityFilterBandwidth, 1000.0), QB_OK);
  HandOver(250000);  // outside OP: not limited
  EXPECT_EQ(GetF64(kPidVelocityFilterBandwidth), 1000.0);
  EXPECT_TRUE(EventArguments(5023).empty());
  ASSERT_EQ(ToOp(), QB_OK);
  // At this bandwidth 2 pi B equals 1/Ts, here 4000, so B = 4000 / (2 pi) = 636.6. The 1000 set
  // above lies beyond it and is replaced in the parameter itself on the way to OP.
  const double limit = 1.0 / (2 * M_PI * 0.00025);
  EXPECT_NEAR(GetF64(kPidVelocityFilterBandwidth), limit, 1e-9);
  EXPECT_NEAR(limit, 636.6, 0.05);
  const auto args = EventArguments(5023);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "Drive 1");
  EXPECT_EQ(args[1], "Encoder");
  // L1 = (2 pi B)^2 Ts is 4000 here, at its limit 1/Ts; L2 = 2 pi 1.414 B
  // (5656) is lowered to 1/Ts.
  EXPECT_NEAR(enc->ObserverL1(), 4000.0, 1e-6);
  EXPECT_NEAR(enc->ObserverL2(), 4000.0, 1e-9);
}

// The acceleration estimate is (1/Ts) L1 e at any cycle time.
TEST_F(EncoderTest, TheAccelerationEstimateScalesWithTheCycleTime) {
  for (uint32_t ns : {250000u, 500000u}) {
    SCOPED_TRACE(ns);
    ASSERT_EQ(SetU32(kPidVelocityFeedbackMode, 2), QB_OK);
    ASSERT_EQ(SetF64(kPidVelocityFilterBandwidth, 50.0), QB_OK);
    HandOver(ns);
    const double ts = ns * 1e-9;
    const double l1 = enc->ObserverL1();
    EXPECT_NEAR(l1, std::pow(2 * M_PI * 50.0, 2) * ts, 1e-9);
    // Only the block is cleared between the two cycle times. The observer lives in the module and
    // may keep its state, which is why its position is read below and not assumed to be 0.
    block = DriveDataBlock{};
    block.CycleTimeNs = ns;
    Next(0.0);
    ASSERT_EQ(Step(), QB_OK);
    Next(0.002);
    block.SetVelocity = 1.0;   // no current into the observer in mode 2
    const double observerBefore = enc->ObserverPosition();
    ASSERT_EQ(Step(), QB_OK);
    // The error is taken against the observer's position before the step, as the step itself moves
    // it. With the observer at 0, L1 is 24.67 at 250 us and 49.35 at 500 us, and both give 24.67 x
    // 0.002 / 0.00025 = 49.35 x 0.002 / 0.0005 = 197.4.
    const double e = 0.002 - observerBefore;
    EXPECT_NEAR(block.AccelerationEstimate, l1 * e / ts, 1e-9);
  }
}

TEST_F(EncoderTest, AVelocityAgainstTheSetDirectionFor2msIsReportedOnce) {
  ASSERT_EQ(SetF64(kPidDirectionThreshold, 0.1), QB_OK);
  HandOver(250000);
  // 2 ms / 250 us = 8 cycles.
  EXPECT_EQ(enc->DirectionCycleLimit(), 8u);
  block.ControlWord = 0x0F;
  block.OperationMode = 8;
  block.SetVelocity = 1.0;
  double p = 0.0;
  for (int i = 1; i <= 7; ++i) {
    p -= 0.0001;  // -0.4 against +1
    Next(p);
    ASSERT_EQ(Step(), QB_OK);
    EXPECT_EQ(block.ErrorFlags, 0u) << i;
  }
  // The eighth cycle in a row reaches the limit and sets the flag.
  Next(p -= 0.0001);
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(block.ErrorFlags, 2u);
  // The ninth cycle is still against the set direction but must not add a second event.
  Next(p -= 0.0001);
  ASSERT_EQ(Step(), QB_OK);
  int reports = 0;
  for (const auto& e : runtime.eventLogger.events.Snapshot()) reports += e.id == 9002;
  EXPECT_EQ(reports, 1);
}

TEST_F(EncoderTest, ParametersAndTheirRefusals) {
  struct Case {
    uint32_t pid;
    bool isDouble;
    double value;
    QbResult expected;
    uint32_t event;
  };
  // An event of 0 marks a value that is accepted, such as the negative direction threshold. NAN is
  // listed because it compares false with either bound and would slip through a check that only
  // asks whether it is too small or too large.
  const Case cases[] = {
      {kPidVelocityFeedbackMode, false, 4, QbResult(0x706), 5001},
      {kPidPositionFeedbackMode, false, 5, QbResult(0x706), 5001},
      {kPidUsePositionAtStart, false, 2, QbResult(0x706), 5001},
      {kPidPositionLowPassFilter, true, 5000.5, QbResult(0x706), 5001},
      {kPidVelocityFilterBandwidth, true, -1.0, QbResult(0x706), 5001},
      {kPidCorrectionFactor, true, 2.5, QbResult(0x706), 5001},
      {kPidRandomScale, true, 0.2, QbResult(0x706), 5003},
      {kPidRandomScale, true, NAN, QbResult(0x706), 5003},
      {kPidDirectionThreshold, true, -3.0, QB_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    const QbResult r = c.isDouble ? SetF64(c.pid, c.value) : SetU32(c.pid, uint32_t(c.value));
    EXPECT_EQ(r, c.expected);
    if (c.event) EXPECT_FALSE(EventArguments(c.event).empty());
  }
  EXPECT_EQ(GetF64(kPidRandomScale), 0.001);  // the default stays
  EXPECT_EQ(SetU32(kPidVelocityFeedbackMode, 1) , QB_OK);
  EXPECT_EQ(enc->SetObjPara(kPidPositionLowPassFilter, 4, "abcd", 0), QB_DEV_SIZE);

  // The group: every field checked as its single id, nothing stored when one fails.
  EncoderSettings s{2, 1, 100.0, 200.0, 1.0, 3.0};
  ASSERT_EQ(enc->SetObjPara(kPidEncoderGroup, sizeof s, &s, 0), QB_OK);
  EncoderSettings bad = s;
  // Mode 3 is valid by itself and differs from the stored 2, so it would show up in the read-back
  // if the fields were stored one by one before the correction factor fails.
  bad.VelocityFeedbackMode = 3;
  bad.CorrectionFactor = 7.0;
  EXPECT_EQ(enc->SetObjPara(kPidEncoderGroup, sizeof bad, &bad, 0), QbResult(0x706));
  bad = s;
  bad.PositionFeedbackMode = 9;
  EXPECT_EQ(enc->SetObjPara(kPidEncoderGroup, sizeof bad, &bad, 0), QbResult(0x706));
  EncoderSettings back{};
  uint32_t size = sizeof back;
  void* at = &back;
  ASSERT_EQ(enc->GetObjPara(kPidEncoderGroup, size, at, 0), QB_OK);
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
  // One byte short of the group, two 4-byte modes and four doubles making 40.
  EXPECT_EQ(enc->SetObjPara(kPidEncoderGroup, 39, &s, 0), QB_DEV_SIZE);
}

TEST_F(EncoderTest, ThePositionSourceCannotChangeInOp) {
  HandOver(250000);
  ASSERT_EQ(SetU32(kPidPositionFeedbackMode, 2), QB_OK);  // SAFEOP: at once
  EXPECT_EQ(enc->ActivePositionMode(), 2u);
  EXPECT_EQ(enc->Step(), CQbSvEncoder::SourceStep::StartFromTrack);
  ASSERT_EQ(ToOp(), QB_OK);
  EXPECT_EQ(SetU32(kPidPositionFeedbackMode, 1), QbResult(0x98110712));
  EXPECT_EQ(EventArguments(5022), (std::vector<std::string>{"Drive 1", "Encoder", "PositionFeedbackMode"}));
  // 1 is inside this parameter's range, so it is the OP state that refuses it.
  EXPECT_EQ(SetU32(kPidUsePositionAtStart, 1), QbResult(0x98110712));
  // The group with a changed mode is refused whole; with the same mode it derives.
  EncoderSettings s{1, 4, 0.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(enc->SetObjPara(kPidEncoderGroup, sizeof s, &s, 0), QbResult(0x98110712));
  // The refused group also asked for velocity mode 1. The active mode is still 0, so no part of
  // the group took effect.
  EXPECT_EQ(enc->ActiveVelocityMode(), 0u);
  s.PositionFeedbackMode = 2;
  EXPECT_EQ(enc->SetObjPara(kPidEncoderGroup, sizeof s, &s, 0), QB_OK);
  EXPECT_EQ(enc->ActiveVelocityMode(), 1u);
  EXPECT_EQ(enc->ActivePositionMode(), 2u);
}

TEST_F(EncoderTest, TheCycleStepAllocatesNothing) {
  ASSERT_EQ(SetU32(kPidVelocityFeedbackMode, 3), QB_OK);
  ASSERT_EQ(SetU32(kPidPositionFeedbackMode, 1), QB_OK);
  HandOver(250000);
  // Counting starts only after the parameters and the hand-over, which may allocate. The 100
  // cycles may not.
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 100; ++i) {
    Next(i * 0.001);
    ASSERT_EQ(Step(), QB_OK);
  }
  EXPECT_EQ(scope.Count(), 0);
}

}  // namespace
