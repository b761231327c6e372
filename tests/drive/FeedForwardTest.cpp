// The feed-forward module: its derivation (tables worked out by hand), the
// cycle step on a block (open-loop move, telegram current, the three limits,
// the deceleration shift and its boost, the commutation filter and advance,
// the feed-forward step moved behind the limits), the parameters with their
// refusals, and the class's own slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/VtableSlot.h"
#include "drive/CQbSvFeedForward.h"
#include "drive/DriveWorld.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;

namespace {

// Given to full double precision because the filter coefficients below are compared with
// EXPECT_DOUBLE_EQ, which tolerates only four units in the last place.
constexpr double kPi = 3.14159265358979323846;

// DeriveFeedForward is called directly, without a module or drive. The normal and area gains
// differ, so a swapped pair is noticed: type 1 uses the normal gain for both, type 3 keeps them
// apart, type 2 yields only the open-loop values, and types 0 and 4 yield nothing.
TEST(FeedForwardDerivation, GainsByTypeMotorTypeAndScaling) {
  FeedForwardParameters p;
  p.KpAccFFT = 10.0;
  p.KpAccFFTArea = 20.0;
  p.KpVeloFFT = 0.002;
  p.Friction = 1.5;
  p.FrictionArea = 2.5;
  p.OpenLoopMoveCurrent = 3.0;
  const struct {
    const char* what;
    uint32_t type, motorType;
    // These are the S, C and G of the formulas below; K is KpAccFFT or, for the area gain,
    // KpAccFFTArea. S = 0 skips the scaling and passes K through unchanged, which also avoids
    // dividing by it.
    double scaling, constant, g;
    double ka, kaArea, kv, f, fArea, ts, openLoop;
  } cases[] = {
      {"type 1, S = 0", 1, 1, 0, 4, 0.5, 10, 10, 0.002, 1.5, 1.5, 0, 0},
      {"type 3, S = 0", 3, 1, 0, 4, 0.5, 10, 20, 0.002, 1.5, 2.5, 0, 0},
      // C x K / (S x 1000) = 4 x 10 / 2000
      {"type 1, motor type 1", 1, 1, 2, 4, 0.5, 0.02, 0.02, 0.002, 1.5, 1.5, 0, 0},
      {"type 3, motor type 2", 3, 2, 2, 4, 0.5, 0.02, 0.04, 0.002, 1.5, 2.5, 0, 0},
      // C x K x G / (S x 10000) = 4 x 10 x 0.5 / 20000
      {"type 3, motor type 3", 3, 3, 2, 4, 0.5, 0.001, 0.002, 0.002, 1.5, 2.5, 0, 0},
      {"type 1, motor type 0", 1, 0, 2, 4, 0.5, 0.001, 0.001, 0.002, 1.5, 1.5, 0, 0},
      {"type 2", 2, 1, 2, 4, 0.5, 0, 0, 0, 0, 0, 0.00025, 3},
      {"type 0", 0, 1, 2, 4, 0.5, 0, 0, 0, 0, 0, 0, 0},
      {"type 4", 4, 1, 2, 4, 0.5, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p.Type = c.type;
    DriveParameterRecord record;
    record.GainScale = c.g;
    record.CycleTimeNs = 250000;
    record.Motor.MotorType = c.motorType;
    record.Motor.Scaling = c.scaling;
    record.Motor.Constant = c.constant;
    const FeedForwardSettings s = DeriveFeedForward(p, record);
    EXPECT_EQ(s.Type, c.type);
    EXPECT_DOUBLE_EQ(s.Ka, c.ka);
    EXPECT_DOUBLE_EQ(s.KaArea, c.kaArea);
    EXPECT_DOUBLE_EQ(s.Kv, c.kv);
    EXPECT_DOUBLE_EQ(s.Friction, c.f);
    EXPECT_DOUBLE_EQ(s.FrictionArea, c.fArea);
    // 0.01 makes the friction share grow linearly with velocity and reach its full value at 100.
    EXPECT_DOUBLE_EQ(s.FrictionScale, c.type == 1 || c.type == 3 ? 0.01 : 0.0);
    EXPECT_DOUBLE_EQ(s.Ts, c.ts);
    EXPECT_DOUBLE_EQ(s.OpenLoopCurrent, c.openLoop);
  }
}

TEST(FeedForwardDerivation, FilterAdvanceLimitsAndShift) {
  DriveParameterRecord record;  // G = pi / 10
  record.CycleTimeNs = 250000;
  record.MaxCurrentOutput = 8.0;
  record.Motor.M1 = 2.0;
  record.Motor.M2 = 3.0;
  record.Motor.M3 = 4.0;
  FeedForwardParameters p;
  // With every parameter at its default the filter passes its input (A = 0, B = 1), and an area
  // limit of 0 means the drive's maximum current applies there as well.
  FeedForwardSettings s = DeriveFeedForward(p, record);
  EXPECT_EQ(s.FilterA, 0.0);
  EXPECT_EQ(s.FilterB, 1.0);
  EXPECT_EQ(s.AdvancePerVelocity, 0.0);
  EXPECT_EQ(s.MaxAdvance, 0.0);
  EXPECT_EQ(s.MaxCurrent, 8.0);
  EXPECT_EQ(s.AreaMaxCurrent, 8.0);
  EXPECT_EQ(s.DiDtLimit, 2.0);  // 0 lies outside 0.01-2
  EXPECT_EQ(s.DecelerationShift, 0u);
  // K1 to K3 stay 0 while the shift is switched off, although the motor values are already set.
  EXPECT_EQ(s.K1 + s.K2 + s.K3, 0.0);

  p.CommutationFilter = 100.0;
  p.PhaseAngleAdvance = 30.0;
  p.PhaseAdvanceVelocity = 1000.0;
  p.AreaCurrentLimit = 2.0;
  p.DiDt = 0.5;
  p.DecelerationShift = 7;
  s = DeriveFeedForward(p, record);
  // exp(-0.157) is about 0.855, so each cycle keeps 85.5 % of the old state and takes 14.5 % of
  // the new input. The two add up to 1, so a constant position passes unchanged.
  const double e = std::exp(-2 * kPi * 100 * 250000 / 1e9);
  EXPECT_DOUBLE_EQ(s.FilterA, -e);
  EXPECT_DOUBLE_EQ(s.FilterB, 1 - e);
  // 30 degrees of a pole pitch 2 pi / G = 20: 30 x 2 pi / (G x 360) = 5/3.
  EXPECT_DOUBLE_EQ(s.MaxAdvance, 5.0 / 3.0);
  // The advance grows in proportion to velocity and reaches its maximum at PhaseAdvanceVelocity,
  // 1000 here.
  EXPECT_DOUBLE_EQ(s.AdvancePerVelocity, 5.0 / 3.0 / 1000.0);
  EXPECT_EQ(s.AreaMaxCurrent, 2.0);
  EXPECT_EQ(s.DiDtLimit, 0.5);
  // Any value other than 0 switches the shift on and is reduced to 1.
  EXPECT_EQ(s.DecelerationShift, 1u);
  EXPECT_DOUBLE_EQ(s.K1, 2.0);  // m3 / m1
  EXPECT_DOUBLE_EQ(s.K2, 3.0);
  // K3 is m1 / 1000, and K2 above is m2 taken over as it is.
  EXPECT_DOUBLE_EQ(s.K3, 0.002);
  // m1 is the divisor of K1, so a motor record without it has to give 0 and not infinity.
  record.Motor.M1 = 0.0;
  EXPECT_EQ(DeriveFeedForward(p, record).K1, 0.0);
  // The pole pitch is 2 pi / G. With G = 0 there is no pitch to take an angle of, so the advance
  // is switched off.
  record.GainScale = 0.0;
  EXPECT_EQ(DeriveFeedForward(p, record).MaxAdvance, 0.0);
}

TEST(FeedForwardDerivation, DetectionSettings) {
  Mover1Parameters p;
  p.CurrentRamp = 100.0;
  p.Timeout = 0.5;
  p.StandstillTime = 0.01;
  p.Filter = 200.0;
  // Times in seconds become cycle counts and the ramp becomes a step per cycle: 100 x 0.00025 =
  // 0.025, 0.5 / 0.00025 = 2000 and 0.01 / 0.00025 = 40.
  Mover1Settings s = DeriveMover1Detection(p, 250000);
  EXPECT_DOUBLE_EQ(s.RampStep, 0.025);
  EXPECT_EQ(s.TimeoutCycles, 2000u);
  EXPECT_EQ(s.StandstillCycles, 40u);
  EXPECT_DOUBLE_EQ(s.FilterA, -std::exp(-2 * kPi * 200 * 250000 / 1e9));
  // A cycle time of 0 must give zeros, since the cycle counts divide by it.
  s = DeriveMover1Detection(p, 0);
  EXPECT_EQ(s.RampStep, 0.0);
  EXPECT_EQ(s.TimeoutCycles, 0u);
  EXPECT_EQ(s.StandstillCycles, 0u);
}

// The module linked to a drive among fakes, with a record of G = pi / 10,
// 250 us, MaxCurrentOutput 5 and the normal weight 1.
class FeedForwardTest : public drivetest::DriveTest {
 protected:
  // The record is only prepared here. The module knows nothing of it until a test calls Derive(),
  // so a test can still change the record and the parameters first.
  void SetUp() override {
    drivetest::DriveTest::SetUp();
    ASSERT_EQ(ToPreop(), QB_OK);
    ff = MakeModule<CQbSvFeedForward>(0x05200006, "FeedForward", true, exchange);
    ASSERT_NE(ff, nullptr);
    record.CycleTimeNs = 250000;
    record.MaxCurrentOutput = 5.0;
    ResetBlock();
  }
  void TearDown() override {
    uint32_t state = 0;
    ff->GetObjState(&state);
    // As SAFEOP lies between OP and PREOP, it is requested only when a test went as far as OP.
    if (state == QB_STATE_OP) ff->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    for (uint32_t s : {QB_STATE_PREOP, QB_STATE_INIT}) ff->SetObjState(s, &runtime.server, nullptr);
    ff->Release();
    drivetest::DriveTest::TearDown();
  }
  void ResetBlock() {
    // Clears the block only. The open-loop position and the filter state sit in the module and are
    // started afresh by SwitchOnEdge.
    block = DriveDataBlock{};
    block.OperationMode = 8;
    // Higher than the currents the tests command, so this limit stays out of the way unless a test
    // lowers it.
    block.TelegramCurrentLimit = 13.0;
    // With all four weights at 0 the weighted current limit would be 0 and every command would be
    // cut to nothing.
    block.VelocityWeights[1] = 1.0;  // normal
    block.PartObjectId = 0x03020000;  // on an open part: no wrap, no filter
  }
  // Hands the record over, which makes the module derive its settings. Outside OP a changed
  // parameter has no effect on the cycle until this is called.
  void Derive() { ASSERT_EQ(exchange->WriteData(0, kExchangeParameterRecord, &record, nullptr, 0), QB_OK); }
  QbResult SetU32(uint32_t pid, uint32_t v) { return ff->SetObjPara(pid, 4, &v, 0); }
  QbResult SetF64(uint32_t pid, double v) { return ff->SetObjPara(pid, 8, &v, 0); }
  double GetF64(uint32_t pid) {
    double v = -1;
    uint32_t size = 8;
    void* at = &v;
    EXPECT_EQ(ff->GetObjPara(pid, size, at, 0), QB_OK);
    return v;
  }
  uint32_t GetU32(uint32_t pid) {
    // 99 is a value that none of the reads expect, so a read that stores nothing fails the
    // comparison.
    uint32_t v = 99;
    uint32_t size = 4;
    void* at = &v;
    EXPECT_EQ(ff->GetObjPara(pid, size, at, 0), QB_OK);
    return v;
  }
  // One cycle; the previous values carried as the drive carries them.
  void Cycle() {
    // Cleared before the cycle so that Limited() tells only about this one.
    block.StatusWord = 0;
    EXPECT_EQ(exchange->Execute(0, kExchangeDataBlock, &block, nullptr, 0), QB_OK);
    // The rate limit measures the next command from this value. CurrentCommand itself also stays
    // in the block, so the output of one cycle is the input of the next unless the test writes a
    // new one.
    block.PreviousCurrentCommand = block.CurrentCommand;
    block.PreviousStatusWord2 = block.StatusWord2;
    // The edge lasts a single cycle. Left standing, it would seed the position and the filter
    // again each time.
    block.SwitchOnEdge = 0;
  }
  bool Limited() const { return (block.StatusWord & kStatusCurrentLimited) != 0; }

  CQbSvFeedForward* ff = nullptr;
  IDriveExchange* exchange = nullptr;
  DriveParameterRecord record;
  DriveDataBlock block{};
};

TEST_F(FeedForwardTest, OpenLoopMoveAdvancesAndWraps) {
  ASSERT_EQ(SetU32(kPidFeedForwardType, 2), QB_OK);
  ASSERT_EQ(SetF64(kPidOpenLoopMoveCurrent, 3.0), QB_OK);
  Derive();
  const struct {
    const char* what;
    uint32_t partId;
    uint8_t closed;
    double length;
    double start;
    std::vector<double> expected;  // commutation position after each cycle
  } cases[] = {
      {"closed part, length 1", 0x03020000, 1, 1.0, 0.96, {0.985, 0.01, 0.035, 0.06}},
      {"no part, hardware modulo 1", 0, 0, 1.0, 0.96, {0.985, 0.01, 0.035, 0.06}},
      {"no part, no modulo", 0, 0, 0.0, 0.96, {0.985, 1.01, 1.035, 1.06}},
      {"open part", 0x03020000, 0, 1.0, 0.96, {0.985, 1.01, 1.035, 1.06}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetBlock();
    block.OperationMode = 10;  // rate limit 4.0 lets the 3 A through at once
    block.PartObjectId = c.partId;
    block.PartClosed = c.closed;
    block.ModuloLength = block.PreviousModuloLength = c.length;
    // Kept at half the length, as the drive would supply it; the two must be changed together.
    block.HalfModuloLength = c.length / 2;
    block.SetVelocity = 100.0;
    block.ActualPosition = c.start;
    block.SwitchOnEdge = 1;  // seeds the open-loop position
    for (double expected : c.expected) {
      Cycle();
      // Moving the actual position after the first cycle shows that it is read only for the seed.
      // Were it followed, the second position would be near 0.5.
      block.ActualPosition = 0.5;  // followed no more after the seed
      EXPECT_NEAR(block.CommutationPosition, expected, 1e-12);
      EXPECT_EQ(block.CurrentCommand, 3.0);
      // The case without a modulo has a length of 0, which must not end up as a divisor.
      EXPECT_TRUE(std::isfinite(block.CommutationPosition));
    }
  }
}

// The telegram current is applied first and the limits act on the result. Each row leaves the
// other limits wide enough that a single one decides: in the third, 1.5 to 2.0 is a permitted
// step, so it is the maximum of 1.5 that cuts.
TEST_F(FeedForwardTest, TelegramCurrentAndTheThreeLimits) {
  const struct {
    const char* what;
    uint32_t mode;
    uint16_t telegramWord;
    // previous is where the rate limit starts and command is what velocity control asks for. From
    // 3.0 towards -10.0 with a step of 0.5 the result is 2.5; the additive row gives 2.5 + 1.0 =
    // 3.5, a step of 1.5 that passes.
    double telegramCurrent, telegramLimit, didt, maxCurrent, previous, command;
    double expected;
    bool limited;
  } cases[] = {
      {"bit 12 replaces", 8, 0x1000, 2.0, 13, 2.0, 5, 0, 7.0, 2.0, false},
      {"bit 12, then the rate limit", 8, 0x1000, 2.0, 13, 0.5, 5, 0, 7.0, 0.5, true},
      {"bit 12, then the weighted limit", 8, 0x1000, 2.0, 13, 2.0, 1.5, 1.5, 7.0, 1.5, true},
      {"additive", 8, 0x0400, 1.0, 13, 2.0, 5, 2.0, 2.5, 3.5, false},
      {"telegram limit", 9, 0, 0.0, 1.0, 2.0, 5, 1.0, 3.0, 1.0, true},
      {"negative telegram limit by its size", 9, 0, 0.0, -1.0, 2.0, 5, 1.0, 3.0, 1.0, true},
      {"mode 9: 4.0 whatever di/dt", 9, 0, 0.0, 13, 0.5, 13, 0, 10.0, 4.0, true},
      {"mode 8: di/dt", 8, 0, 0.0, 13, 0.5, 13, 0, 10.0, 0.5, true},
      {"mode 8: di/dt downwards", 8, 0, 0.0, 13, 0.5, 13, 3.0, -10.0, 2.5, true},
      {"within every limit", 8, 0, 0.0, 13, 2.0, 5, 4.0, 4.5, 4.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    record.MaxCurrentOutput = c.maxCurrent;
    ASSERT_EQ(SetF64(kPidDiDtPositionMode, c.didt), QB_OK);
    Derive();
    // Clears what the previous row left behind, above all its current command, which would
    // otherwise be the input here.
    ResetBlock();
    block.OperationMode = c.mode;
    block.TelegramControlWord = c.telegramWord;
    block.TelegramCurrent = c.telegramCurrent;
    block.TelegramCurrentLimit = c.telegramLimit;
    block.PreviousCurrentCommand = c.previous;
    block.CurrentCommand = c.command;
    // Limited() must be true exactly when a limit changed the command, so the rows also pin the
    // status bit.
    Cycle();
    EXPECT_DOUBLE_EQ(block.CurrentCommand, c.expected);
    EXPECT_EQ(Limited(), c.limited);
  }
}

// The limit is the sum of each weight times its maximum, 2 for the two area weights and 5 for the
// others. 0.5 x 2 + 0.5 x 5 = 3.5, and 0.25 x 2 + 0.75 x 5 = 4.25.
TEST_F(FeedForwardTest, TheWeightedLimitOverTheVelocityWeights) {
  ASSERT_EQ(SetF64(kPidAreaCurrentLimit, 2.0), QB_OK);
  Derive();  // maximum 5, area maximum 2
  const struct {
    double w[4];  // area, normal, area standstill, standstill
    double expected;
  } cases[] = {
      {{0, 1, 0, 0}, 5.0},       // also what the drive sets for weights outside 0-1
      {{1, 0, 0, 0}, 2.0},
      {{0.5, 0.5, 0, 0}, 3.5},
      {{0, 0, 0.25, 0.75}, 4.25},
      {{0, 0, 0, 0}, 0.0},
  };
  for (const auto& c : cases) {
    ResetBlock();
    std::memcpy(block.VelocityWeights, c.w, sizeof c.w);
    block.OperationMode = 10;
    // Equal to the telegram current, so the rate limit sees no step and only the weighted limit
    // can cut.
    block.PreviousCurrentCommand = 6.0;
    block.TelegramControlWord = 0x1000;
    block.TelegramCurrent = 6.0;
    Cycle();
    EXPECT_DOUBLE_EQ(block.CurrentCommand, c.expected) << c.w[0] << c.w[1] << c.w[2] << c.w[3];
    EXPECT_TRUE(Limited());
    block.TelegramCurrent = -6.0;
    // Cycle() has just stored the positive result here. Without the new value the swing to -6
    // would run into the rate limit of 4.0 and the mirrored limit would not be reached.
    block.PreviousCurrentCommand = -6.0;
    Cycle();
    EXPECT_DOUBLE_EQ(block.CurrentCommand, -c.expected);
  }
}

TEST_F(FeedForwardTest, AccelerationVelocityAndFrictionShares) {
  ASSERT_EQ(SetU32(kPidFeedForwardType, 3), QB_OK);
  ASSERT_EQ(SetF64(kPidKpAccFFT, 0.01), QB_OK);
  ASSERT_EQ(SetF64(kPidKpAccFFTArea, 0.02), QB_OK);
  ASSERT_EQ(SetF64(kPidKpVeloFFT, 0.001), QB_OK);
  ASSERT_EQ(SetF64(kPidFrictionCompensation, 1.0), QB_OK);
  ASSERT_EQ(SetF64(kPidFrictionCompensationArea, 2.0), QB_OK);
  // Wide enough that the sums below, at most 4.05, are never cut.
  record.MaxCurrentOutput = 13.0;
  Derive();  // S = 0: Ka = 0.01, Ka_area = 0.02
  const struct {
    // Friction grows with velocity up to 100 and is constant beyond, so 150 gives the full 1.0 and
    // 50 gives 0.5. In modes 8 and 9 the shares are added to the incoming command; in modes 10 and
    // 11 that command is discarded, which is why its 3.0 appears in no expected sum.
    const char* what;
    uint32_t mode;
    double area, normal, v, a, command, additional;
    double expected, share;
  } cases[] = {
      // 1 + 100 x 0.01 + 50 x 0.001 + 1 x 50 x 0.01
      {"mode 8 adds", 8, 0, 1, 50, 100, 1.0, 0, 1 + 1 + 0.05 + 0.5, 1.0},
      {"mode 9 with the area gains", 9, 1, 0, 50, 100, 1.0, 0, 1 + 2 + 0.05 + 1.0, 2.0},
      {"mode 10 replaces", 10, 0, 1, 50, 100, 3.0, 0, 1 + 0.05 + 0.5, 0.0},
      {"mode 11 replaces", 11, 0.5, 0.5, 0, 100, 3.0, 0, 1.5, 0.0},
      {"friction above 100", 8, 0, 1, 150, 0, 0.0, 0, 0.15 + 1.0, 0.0},
      {"friction below -100", 8, 0, 1, -150, 0, 0.0, 0, -0.15 - 1.0, 0.0},
      {"additional NC value", 8, 0, 1, 0, 0, 0.5, 0.25, 0.75, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetBlock();
    block.OperationMode = c.mode;
    // Mixed weights blend the gains: at 0.5 each, 100 x (0.5 x 0.01 + 0.5 x 0.02) = 1.5.
    block.VelocityWeights[0] = c.area;
    block.VelocityWeights[1] = c.normal;
    block.SetVelocity = c.v;
    block.SetAcceleration = c.a;
    // Starting the rate limit at the command leaves only the feed-forward as a step. The largest
    // in mode 8 is 1.55, below the limit of 2.0, and in mode 9 it is 3.05, below 4.0.
    block.CurrentCommand = block.PreviousCurrentCommand = c.command;
    block.AdditionalNcValue = c.additional;
    Cycle();
    block.PreviousCurrentCommand = c.command;
    EXPECT_NEAR(block.CurrentCommand, c.expected, 1e-12);
    // The share holds the acceleration part alone, and only where it is added to a command. In
    // modes 10 and 11 it stays 0 although the current contains the acceleration part.
    EXPECT_DOUBLE_EQ(block.AccelerationFeedForwardShare, c.share);
  }
}

// Shift = -a x 0.001 x (v x m1 / 1000) x m3 / m1 with m1 = m3 = 1000 and v = 1: -a / 1000.
TEST_F(FeedForwardTest, DecelerationShiftAndItsBoost) {
  record.Motor.M1 = 1000.0;
  record.Motor.M3 = 1000.0;
  record.MaxCurrentOutput = 13.0;
  ASSERT_EQ(SetU32(kPidDecelerationShift, 1), QB_OK);
  Derive();
  // The shift is capped at 2.5, so -2500 and -4000 end alike, and it points against the travel in
  // either direction. The boost rises in steps with the size of the shift. Nothing is shifted
  // while speeding up (v and a of the same sign) or close to standstill, as the row with v = 0.005
  // shows.
  const struct {
    double v, a;
    double shift, boost;
  } cases[] = {
      {1, -2500, 2.5, 1.41},   {1, -4000, 2.5, 1.41}, {1, -2200, 2.2, 1.31}, {1, -1700, 1.7, 1.17},
      {1, -1200, 1.2, 1.08},   {1, -700, 0.7, 1.03},  {1, -300, 0.3, 1.0},   {-1, 2500, -2.5, 1.41},
      {-1, 4000, -2.5, 1.41},  {-1, 1200, -1.2, 1.08}, {1, 1200, 0, 1.0},    {0.005, -2000, 0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " " << c.a);
    ResetBlock();
    block.OperationMode = 10;
    block.ActualPosition = 50.0;
    block.SetVelocity = c.v;
    block.SetAcceleration = c.a;
    block.TelegramControlWord = 0x1000;
    // A telegram current of 1.0 makes the resulting command equal to the boost factor. The
    // previous command is the same, so the rate limit has room for the increase of 0.41.
    block.TelegramCurrent = block.PreviousCurrentCommand = 1.0;
    Cycle();
    EXPECT_NEAR(block.CommutationPosition, 50.0 - c.shift, 1e-12);
    EXPECT_NEAR(block.CurrentCommand, c.boost, 1e-12);
  }
  // The step on its own (slot 36).
  ResetBlock();
  // Called directly, the step uses the settings of the last hand-over and changes both values in
  // place: 10 - 2.5 = 7.5 and 2.0 x 1.41 = 2.82.
  block.SetVelocity = 1;
  block.SetAcceleration = -2500;
  block.CurrentCommand = 2.0;
  block.CommutationPosition = 10.0;
  ASSERT_EQ(ff->ShiftCommutation(&block), QB_OK);
  EXPECT_DOUBLE_EQ(block.CommutationPosition, 7.5);
  EXPECT_DOUBLE_EQ(block.CurrentCommand, 2.82);
}

TEST_F(FeedForwardTest, CommutationFilterAndPhaseAdvance) {
  ASSERT_EQ(SetF64(kPidPhaseAngleAdvance, 30.0), QB_OK);
  ASSERT_EQ(SetF64(kPidPhaseAdvanceVelocity, 1000.0), QB_OK);
  Derive();  // largest advance 5/3, 5/3000 per velocity
  // 0 Hz: the actual position plus the advance.
  const struct {
    // 300 x 5/3000 = 0.5. At 5000 the product would be 8.33, so the advance is held at 5/3, with
    // the sign of the velocity.
    double v, advance;
  } advances[] = {{300, 0.5}, {-300, -0.5}, {5000, 5.0 / 3.0}, {-5000, -5.0 / 3.0}, {0, 0}};
  for (const auto& c : advances) {
    ResetBlock();
    block.ActualPosition = 20.0;
    block.SetVelocity = c.v;
    Cycle();
    EXPECT_NEAR(block.CommutationPosition, 20.0 + c.advance, 1e-12) << c.v;
  }
  // The advance is switched off so that the filter is seen alone. Both changes need the hand-over
  // below, as the module is not in OP.
  ASSERT_EQ(SetF64(kPidPhaseAngleAdvance, 0.0), QB_OK);
  ASSERT_EQ(SetF64(kPidCommutationFilter, 100.0), QB_OK);
  Derive();
  const double e = std::exp(-2 * kPi * 100 * 250000 / 1e9);
  // On a part the filter does not run.
  ResetBlock();
  block.ActualPosition = 3.0;
  Cycle();
  EXPECT_EQ(block.CommutationPosition, 3.0);
  // Off a part: seeded on the switch-on edge, then a first-order lag.
  ResetBlock();
  block.PartObjectId = 0;
  block.ModuloLength = block.PreviousModuloLength = 10.0;
  block.HalfModuloLength = 5.0;
  block.ActualPosition = 9.0;
  // On the edge the state takes the actual position, so the output starts at 9.0 and does not
  // creep up from an older state.
  block.SwitchOnEdge = 1;
  Cycle();
  EXPECT_DOUBLE_EQ(block.CommutationPosition, 9.0);
  block.ActualPosition = 9.5;
  Cycle();
  // About 0.145 x 9.5 + 0.855 x 9.0 = 9.073.
  const double y = (1 - e) * 9.5 + e * 9.0;
  EXPECT_DOUBLE_EQ(block.CommutationPosition, y);
  // Across the end of the modulo the state moves down by one length: the
  // filter sees 0.2 after y - 10, not a jump of almost 10.
  block.ActualPosition = 0.2;
  Cycle();
  // In numbers, 0.145 x 0.2 + 0.855 x (9.073 - 10) = -0.763. The commutation position is folded
  // back to 9.237, while the state is kept unfolded at -0.763.
  const double y2 = (1 - e) * 0.2 + e * (y - 10.0);
  EXPECT_NEAR(block.CommutationPosition, y2 < 0 ? y2 + 10.0 : y2, 1e-12);
  EXPECT_NEAR(ff->CycleState().FilterState, y2, 1e-12);
  // Backwards across it the state moves up by one length.
  block.ActualPosition = 9.9;
  Cycle();
  // 9.9 lies more than half a length above -0.763, so the state becomes 9.237 first and the result
  // is about 9.333, with no need to fold.
  const double y3 = (1 - e) * 9.9 + e * (y2 + 10.0);
  EXPECT_NEAR(block.CommutationPosition, y3, 1e-12);
  // Without a part and without a modulo nothing wraps and nothing breaks.
  block.ModuloLength = block.PreviousModuloLength = block.HalfModuloLength = 0.0;
  // Seeds the filter again. Otherwise the state near 9.3 would be mixed into the expected -3.0.
  block.SwitchOnEdge = 1;
  block.ActualPosition = -3.0;
  Cycle();
  EXPECT_EQ(block.CommutationPosition, -3.0);
}

// The same shares are applied on either side of the limits. Added before, they are cut together
// with the command; added after, they may lift the current above the telegram limit.
TEST_F(FeedForwardTest, TheFeedForwardStepAfterTheLimits) {
  ASSERT_EQ(SetU32(kPidFeedForwardType, 1), QB_OK);
  ASSERT_EQ(SetF64(kPidKpVeloFFT, 0.002), QB_OK);
  record.MaxCurrentOutput = 13.0;
  // 0.5 from velocity control, 500 x 0.002 = 1.0 of the velocity gain, 0.5
  // of the telegram, the telegram limit 1.0.
  const struct {
    uint32_t afterLimits;
    uint32_t status2;
    double expected;
  } cases[] = {
      {0, 0, 1.0},  // 2.0 before the limit, cut to 1.0
      {1, 0, 2.0},  // 0.5 passes the limit, then 1.0 and 0.5 are added
      {1, kStatus2Mover1Request, 0.0},  // the detection took over: current 0, nothing after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.afterLimits * 10 + c.status2);
    ASSERT_EQ(SetU32(kPidFeedForwardAfterLimits, c.afterLimits), QB_OK);
    // The switch takes effect only with this hand-over, since the test never enters OP.
    Derive();
    ResetBlock();
    block.OperationMode = 9;
    block.SetVelocity = 500.0;
    block.CurrentCommand = block.PreviousCurrentCommand = 0.5;
    block.TelegramCurrentLimit = 1.0;
    block.TelegramControlWord = 0x0400;
    block.TelegramCurrent = 0.5;
    block.StatusWord2 = c.status2;
    block.SecondControlWord = 0;
    Cycle();
    EXPECT_DOUBLE_EQ(block.CurrentCommand, c.expected);
    // Only the first row exceeds the limit. In the second, the 0.5 is within it, and adding the
    // shares afterwards does not set the bit.
    EXPECT_EQ(Limited(), c.afterLimits == 0);
    // While the detection is in control, the module itself switches the block to mode 10, whatever
    // mode was asked for.
    if (c.status2 != 0) EXPECT_EQ(block.OperationMode, 10u);
  }
  // The step on its own (slot 37).
  ResetBlock();
  block.SetVelocity = 100.0;
  // Called directly, the step adds only 100 x 0.002 = 0.2, as the fresh block has no command and
  // no telegram current.
  ASSERT_EQ(ff->AddFeedForward(&block), QB_OK);
  EXPECT_DOUBLE_EQ(block.CurrentCommand, 0.2);
}

TEST_F(FeedForwardTest, ParametersAndTheirRefusals) {
  const struct {
    uint32_t pid;
    bool isDouble;
    double value;
    uint32_t event;
    // Left empty where only the number of arguments is checked. Event 5004 has four because it
    // reports a lower bound alone; 5001 and 5003 have five, with both bounds.
    std::vector<std::string> arguments;
  } refused[] = {
      {kPidFeedForwardType, false, 5, 5001, {"Drive 1", "FeedForward", "FeedForward Type", "0", "4"}},
      {kPidKpAccFFT, true, -0.5, 5004, {"Drive 1", "FeedForward", "KpAccFFT", "0"}},
      {kPidKpAccFFT, true, INFINITY, 5004, {"Drive 1", "FeedForward", "KpAccFFT", "0"}},
      {kPidKpAccFFTArea, true, -1, 5004, {"Drive 1", "FeedForward", "KpAccFFT_Area", "0"}},
      {kPidKpVeloFFT, true, 0.004, 5003, {}},
      {kPidFrictionCompensation, true, 3.8, 5003, {}},
      {kPidFrictionCompensationArea, true, NAN, 5003, {}},
      {kPidOpenLoopMoveCurrent, true, 13.5, 5001, {"Drive 1", "FeedForward", "open loop move current", "0", "13"}},
      {kPidPhaseAngleAdvance, true, 61, 5001, {"Drive 1", "FeedForward", "phase angle advance", "0", "60"}},
      {kPidPhaseAdvanceVelocity, true, 4001, 5001, {}},
      {kPidCommutationFilter, true, -1, 5001, {"Drive 1", "FeedForward", "commutation filter", "0", "5000"}},
      {kPidAreaCurrentLimit, true, 14, 5001, {"Drive 1", "FeedForward", "area current limit", "0", "13"}},
      {kPidDiDtPositionMode, true, 0.005, 5003, {}},
      {kPidMover1MinMovement, true, 0.001, 5003, {}},
      {kPidMover1CurrentRamp, true, 5, 5003, {}},
      {kPidMover1MaxCurrent, true, 14, 5003, {}},
      {kPidMover1StandstillVelocity, true, 0.5, 5003, {}},
      {kPidMover1StandstillTime, true, 1.5, 5003, {}},
      {kPidMover1Timeout, true, 11, 5003, {}},
      {kPidMover1Filter, true, 5001, 5003, {}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pid);
    // Emptied for each row so that exactly one event can be required.
    runtime.eventLogger.events.Clear();
    // Read first and compared at the end: a refused value must leave the stored one alone.
    const double before = c.isDouble ? GetF64(c.pid) : double(GetU32(c.pid));
    EXPECT_EQ(c.isDouble ? SetF64(c.pid, c.value) : SetU32(c.pid, uint32_t(c.value)), QbResult(0x706));
    EXPECT_EQ(Events(c.event), 1);
    const auto args = EventArguments(c.event);
    if (!c.arguments.empty()) EXPECT_EQ(args, c.arguments);
    EXPECT_EQ(args.size(), c.event == 5004 ? 4u : 5u);
    EXPECT_EQ(c.isDouble ? GetF64(c.pid) : double(GetU32(c.pid)), before);
  }
  // 5003 carries both bounds.
  runtime.eventLogger.events.Clear();
  EXPECT_EQ(SetF64(kPidMover1CurrentRamp, 1001), QbResult(0x706));
  const auto args = EventArguments(5003);
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[2], "Mover 1 detection current ramp");
  // Compared as numbers, so the test does not depend on how the bounds are formatted as text.
  EXPECT_EQ(std::stod(args[3]), 10.0);
  EXPECT_EQ(std::stod(args[4]), 1000.0);
  // Inside the ranges: stored and read back; the switches take any value.
  for (uint32_t pid : {kPidDecelerationShift, kPidFeedForwardAfterLimits, kPidMover1ReportSuccess}) {
    EXPECT_EQ(SetU32(pid, 0xABCD), QB_OK);
    EXPECT_EQ(GetU32(pid), 0xABCDu);
  }
  // The lower bound itself is accepted.
  EXPECT_EQ(SetF64(kPidMover1CurrentRamp, 10), QB_OK);
  EXPECT_EQ(GetF64(kPidMover1CurrentRamp), 10.0);
  // Large values are fine, but they must be finite: the table above has infinity refused for the
  // same parameter.
  EXPECT_EQ(SetF64(kPidKpAccFFT, 1e6), QB_OK);  // no upper bound
  // The result is read only.
  EXPECT_EQ(GetU32(kPidMover1Result), 0u);
  uint32_t one = 1;
  // Writing the result is answered as an unknown parameter, not as a value out of range, although
  // reading the same id works.
  EXPECT_EQ(ff->SetObjPara(kPidMover1Result, 4, &one, 0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(ff->SetObjPara(kPidKpVeloFFT, 4, &one, 0), QB_DEV_SIZE);
}

// A valid group is stored first and serves as the reference. Each spoiled group must then raise
// one event and leave that reference unchanged byte for byte.
TEST_F(FeedForwardTest, TheGroupChecksEveryFieldAndStoresAllOrNothing) {
  const FeedForwardGroup good{1, 0, 2.0, 0.003, {7, 8, 9}, 4.0, 20.0, 300.0, 50.0};
  ASSERT_EQ(ff->SetObjPara(kPidFeedForwardGroup, sizeof good, &good, 0), QB_OK);
  FeedForwardGroup back{};
  uint32_t size = sizeof back;
  void* at = &back;
  ASSERT_EQ(ff->GetObjPara(kPidFeedForwardGroup, size, at, 0), QB_OK);
  EXPECT_EQ(std::memcmp(&back, &good, sizeof good), 0);
  // The group and the single ids share one storage, so values written through the group are
  // visible under their own ids.
  EXPECT_EQ(GetU32(kPidFeedForwardType), 1u);
  EXPECT_EQ(GetF64(kPidKpVeloFFT), 0.003);
  EXPECT_EQ(GetF64(kPidCommutationFilter), 50.0);
  const struct {
    const char* what;
    // Breaks one field of an otherwise valid group, so the expected event can come from that field
    // alone.
    void (*spoil)(FeedForwardGroup&);
    uint32_t event;
  } bad[] = {
      {"type", [](FeedForwardGroup& g) { g.Type = 9; }, 5001},
      {"KpAccFFT", [](FeedForwardGroup& g) { g.KpAccFFT = -1; }, 5004},
      {"KpVeloFFT", [](FeedForwardGroup& g) { g.KpVeloFFT = 0.1; }, 5003},
      {"open loop move current", [](FeedForwardGroup& g) { g.OpenLoopMoveCurrent = 14; }, 5001},
      {"phase angle advance", [](FeedForwardGroup& g) { g.PhaseAngleAdvance = 90; }, 5001},
      {"phase advance velocity", [](FeedForwardGroup& g) { g.PhaseAdvanceVelocity = NAN; }, 5001},
      {"commutation filter", [](FeedForwardGroup& g) { g.CommutationFilter = 6000; }, 5001},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    runtime.eventLogger.events.Clear();
    // The remaining values are in range but differ from the stored ones, so a group stored in part
    // would fail the comparison.
    FeedForwardGroup g = {2, 0, 1.0, 0.001, {1, 2, 3}, 1.0, 10.0, 100.0, 10.0};
    c.spoil(g);
    EXPECT_EQ(ff->SetObjPara(kPidFeedForwardGroup, sizeof g, &g, 0), QbResult(0x706));
    EXPECT_EQ(Events(c.event), 1);
    size = sizeof back;
    ASSERT_EQ(ff->GetObjPara(kPidFeedForwardGroup, size, at, 0), QB_OK);
    EXPECT_EQ(std::memcmp(&back, &good, sizeof good), 0);
  }
  // One byte short of the 80 a group takes.
  EXPECT_EQ(ff->SetObjPara(kPidFeedForwardGroup, 79, &good, 0), QB_DEV_SIZE);
}

// Parameters and derived settings are held apart. Writing a parameter outside OP leaves Settings()
// as it was; the hand-over and the step to OP bring them up to date, and in OP each write does so
// at once.
TEST_F(FeedForwardTest, DerivesOnTheHandOverAtSafeopToOpAndOnAChangeInOp) {
  ASSERT_EQ(SetU32(kPidFeedForwardType, 1), QB_OK);
  ASSERT_EQ(SetF64(kPidKpVeloFFT, 0.001), QB_OK);
  EXPECT_EQ(ff->Settings().Kv, 0.0);  // not derived outside OP
  Derive();
  EXPECT_EQ(ff->Settings().Kv, 0.001);
  EXPECT_EQ(ff->Settings().MaxCurrent, 5.0);
  ASSERT_EQ(SetF64(kPidKpVeloFFT, 0.002), QB_OK);
  // Still the old gain, though the parameter already holds 0.002.
  EXPECT_EQ(ff->Settings().Kv, 0.001);
  ASSERT_EQ(ff->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(ff->Settings().Kv, 0.002);
  ASSERT_EQ(SetF64(kPidMover1CurrentRamp, 200.0), QB_OK);
  // No hand-over was needed: 200 x 0.00025 = 0.05, with the cycle time of the record received
  // earlier.
  EXPECT_DOUBLE_EQ(ff->DetectionSettings().RampStep, 0.05);
  ASSERT_EQ(ff->Derive(), QB_OK);  // slot 34
  // 1000 cycles with a filter, an advance and the shift on allocate nothing.
  ASSERT_EQ(SetF64(kPidCommutationFilter, 200.0), QB_OK);
  ASSERT_EQ(SetU32(kPidDecelerationShift, 1), QB_OK);
  // The commutation filter runs only off a part, so the id has to be 0 for the loop to exercise
  // it.
  block.PartObjectId = 0;
  block.ModuloLength = block.PreviousModuloLength = 100.0;
  block.HalfModuloLength = 50.0;
  // Opened after the last parameter change, so that only the cycles are counted.
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 1000; ++i) {
    // Runs from 0 to 99.9 and so stays inside the modulo of 100.
    block.ActualPosition = 0.1 * (i % 1000);
    block.SetVelocity = 400.0;
    // The sign alternates so that every second cycle decelerates and takes the path with the
    // shift.
    block.SetAcceleration = i % 2 ? -100.0 : 100.0;
    Cycle();
  }
  EXPECT_EQ(scope.Count(), 0u);
}

// Pins the position of these virtual methods in the class's table. Code that calls them by slot
// would reach a different method if one were inserted, removed or moved, and nothing would fail at
// compile time.
TEST(FeedForwardSlots, TheClassSlotsBehind32) {
  using testslots::SlotOf;
  EXPECT_EQ(SlotOf(&CQbSvFeedForward::GetObjParaPtr), 31u);
  EXPECT_EQ(SlotOf(&CQbSvFeedForward::GetDataAreaPointer), 32u);
  EXPECT_EQ(SlotOf(&CQbSvFeedForward::Reserved), 33u);
  EXPECT_EQ(SlotOf(&CQbSvFeedForward::Derive), 34u);
  EXPECT_EQ(SlotOf(&CQbSvFeedForward::DetectMover1), 35u);
  EXPECT_EQ(SlotOf(&CQbSvFeedForward::ShiftCommutation), 36u);
  EXPECT_EQ(SlotOf(&CQbSvFeedForward::AddFeedForward), 37u);
}

}  // namespace
