// Each fill from parameters to record against the numbers worked out by hand
// for a 250 µs cycle, the type and mode rows, and the refused 0 ns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "common/FakeMotionExtensions.h"
#include "movercontrol/ParameterRecords.h"

namespace {

using namespace QbIoKyr::MoverControllerCore;

// In seconds this is 0.00025, and its inverse is 4000 cycles per second. The fills take
// nanoseconds, while the expected values below are worked out in seconds, so changing this number
// means recomputing almost every literal in the tests.
constexpr uint64_t kNs = 250000;  // 250 µs

template <typename R>
R Garbage() {
  // The pattern covers padding as well as fields, and no field ends up 0 or at a usual default. A
  // refused fill that still cleared or defaulted something would therefore show. R has to be
  // trivially copyable for the memset to be valid.
  R r;
  std::memset(&r, 0x5A, sizeof r);
  return r;
}

// Compares object representations instead of fields, so a newly added record field is covered
// without touching the tests. It is stricter than ==: 0.0 and -0.0 count as different.
template <typename R>
bool SameBytes(const R& a, const R& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(RecordFill, ZeroCycleTimeIsRefusedAndLeavesTheRecord) {
  auto g = Garbage<GeneralParameterRecord>();
  auto e = Garbage<EncoderParameterRecord>();
  auto p = Garbage<PositionParameterRecord>();
  auto v = Garbage<VelocityParameterRecord>();
  auto f = Garbage<FilterParameterRecord>();
  auto ff = Garbage<FeedForwardParameterRecord>();
  // The copies are taken before any fill runs; they are the reference for the byte comparison at
  // the end.
  const auto g0 = g;
  const auto e0 = e;
  const auto p0 = p;
  const auto v0 = v;
  const auto f0 = f;
  const auto ff0 = ff;
  // The empty braces pass default parameters, which the other tests show to be accepted at a valid
  // cycle time. The 0 is thus the one reason for refusal. The null object and null note handed to
  // the encoder fill are also accepted elsewhere.
  EXPECT_EQ(FillGeneralRecord(g, {}, 0), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(FillEncoderRecord(e, {}, nullptr, 0, nullptr), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(FillPositionRecord(p, {}, 0), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(FillVelocityRecord(v, {}, 0), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(FillFilterRecord(f, {}, 0), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(FillFeedForwardRecord(ff, {}, nullptr, 0), QB_DEV_INVALIDVALUE);
  EXPECT_TRUE(SameBytes(g, g0));
  EXPECT_TRUE(SameBytes(e, e0));
  EXPECT_TRUE(SameBytes(p, p0));
  EXPECT_TRUE(SameBytes(v, v0));
  EXPECT_TRUE(SameBytes(f, f0));
  EXPECT_TRUE(SameBytes(ff, ff0));
}

TEST(RecordFill, GeneralDefaults) {
  GeneralParameterRecord r = InitialGeneralRecord();
  ASSERT_EQ(FillGeneralRecord(r, {}, kNs), QB_OK);
  // Exact comparison is used for values that are copied or converted once. EXPECT_DOUBLE_EQ, which
  // tolerates 4 units in the last place, is used where products or quotients may round differently
  // from the literal.
  EXPECT_EQ(r.CycleTime, 0.00025);
  EXPECT_EQ(r.CycleFrequency, 4000.0);
  // 400 cycles of 0.00025 s span 0.1 s, and the step is the inverse of the count: 1 / 400 =
  // 0.0025. A count of 0 has no inverse, which is why the rows in the next test treat it
  // separately.
  EXPECT_EQ(r.StandstillSwitchCycles, 400u);
  EXPECT_DOUBLE_EQ(r.StandstillSwitchStep, 0.0025);
  EXPECT_DOUBLE_EQ(r.EmergencyTimeoutCycles, 2000.0);
  // The default ramp of 10000 times 0.00025 gives 2.5 per cycle. The term below uses the cycle
  // time squared: 10 * 10000 * 0.00025 * 0.00025 = 0.00625.
  EXPECT_DOUBLE_EQ(r.EmergencyRampPerCycle, 2.5);
  EXPECT_DOUBLE_EQ(r.EmergencyRampTerm, 10.0 * 10000.0 * 0.00025 * 0.00025);
  EXPECT_EQ(r.FixedReference, 1000.0);
  EXPECT_EQ(r.HalfFixedReference, 500.0);
  EXPECT_EQ(r.DiDtPerCycle, 2.0);
  EXPECT_EQ(r.StandstillSwitchMode, 2u);
  EXPECT_EQ(r.InterpolatorType, 2u);
  EXPECT_EQ(r.OperationMode, 8u);
  EXPECT_EQ(r.EmergencyStopEnabled, 1);
  EXPECT_EQ(r.ForceLimitEnable, 0);
}

TEST(RecordFill, GeneralRows) {
  // Each row changes one field of the defaults, so a deviation in the expected columns comes from
  // that field alone. The emergency stop is enabled only while both its ramp and its timeout are
  // nonzero; either one at 0 clears the flag.
  struct Case {
    const char* what;
    GeneralParameters p;
    uint32_t cycles;
    double step;  // from an earlier 0.7
    double didt;
    uint8_t emergency;
  } cases[] = {
      {"di/dt above 2 carries 2", [] { GeneralParameters p; p.DiDtPerCycle = 2.00005; return p; }(), 400, 0.0025, 2.0, 1},
      {"di/dt inside", [] { GeneralParameters p; p.DiDtPerCycle = 0.5; return p; }(), 400, 0.0025, 0.5, 1},
      {"ramp 0 stops the emergency stop", [] { GeneralParameters p; p.EmergencyRamp = 0; return p; }(), 400, 0.0025, 2.0, 0},
      {"timeout 0 too", [] { GeneralParameters p; p.EmergencyTimeout = 0; return p; }(), 400, 0.0025, 2.0, 0},
      {"switch time 0 keeps the step", [] { GeneralParameters p; p.StandstillSwitchTime = 0; return p; }(), 0, 0.7, 2.0, 1},
      {"shorter than a cycle: step 0", [] { GeneralParameters p; p.StandstillSwitchTime = 0.0001; return p; }(), 0, 0.0, 2.0, 1},
  };
  for (const Case& c : cases) {
    GeneralParameterRecord r = InitialGeneralRecord();
    // 0.7 is a value no fill here computes, so it tells "left alone" from "written". A switch time
    // of 0 keeps it, while 0.0001 s is 0.4 of a cycle, counts as 0 cycles and writes a step of 0.
    // Both rows have the same cycle count and differ only in the step.
    r.StandstillSwitchStep = 0.7;
    ASSERT_EQ(FillGeneralRecord(r, c.p, kNs), QB_OK);
    EXPECT_EQ(r.StandstillSwitchCycles, c.cycles) << c.what;
    EXPECT_DOUBLE_EQ(r.StandstillSwitchStep, c.step) << c.what;
    EXPECT_EQ(r.DiDtPerCycle, c.didt) << c.what;
    EXPECT_EQ(r.EmergencyStopEnabled, c.emergency) << c.what;
  }
}

TEST(RecordFill, EncoderDefaults) {
  EncoderParameterRecord r = InitialEncoderRecord();
  EncoderFillNote note{};
  ASSERT_EQ(FillEncoderRecord(r, {}, nullptr, kNs, &note), QB_OK);
  EXPECT_EQ(note.LoweredBandwidth, 0.0);
  EXPECT_DOUBLE_EQ(r.ObserverCorrection, 0.0625);
  // With w = 2 pi * 160 = 1005.31, gain 2 is w * w * 0.00025 = 252.66 and gain 1 is 1.414 * w =
  // 1421.51. The factor 8.884424... two lines down is 1.414 * 2 pi, which checks gain 1 to full
  // precision.
  EXPECT_NEAR(r.ObserverGain2, 252.66, 0.01);
  EXPECT_NEAR(r.ObserverGain1, 1421.51, 0.01);
  EXPECT_DOUBLE_EQ(r.ObserverGain1, 8.884424024351935 * 160.0);
  EXPECT_EQ(r.CommutationErrorCycles, 8u);
  EXPECT_EQ(r.CommutationErrorVelocity, 1000.0);
  EXPECT_EQ(r.VelocityFilter.FilterType, 1u);
  // A first-order low pass has its pole at exp(-2 pi f T), stored with a negative sign. For 160 Hz
  // the exponent is -0.2513 and A1 about -0.778; for 500 Hz it is about -0.456.
  EXPECT_NEAR(r.VelocityFilter.A1, -std::exp(-2.0 * std::numbers::pi * 160.0 * 0.00025), 1e-15);
  EXPECT_NEAR(r.PositionFilter.A1, -std::exp(-2.0 * std::numbers::pi * 500.0 * 0.00025), 1e-15);
  EXPECT_EQ(r.VelocityFilter2.FilterType, 4u);  // mode 2 leaves it
  EXPECT_EQ(r.EncoderObject, nullptr);
}

TEST(RecordFill, EncoderModes) {
  // The observer fields start at 7.0, which no mode computes, so modes 0 and 1 can be seen to
  // leave the observer untouched instead of clearing it.
  const auto prior = [] {
    EncoderParameterRecord r = InitialEncoderRecord();
    r.ObserverCorrection = 7.0;
    r.ObserverGain1 = 7.0;
    return r;
  };
  // The modes build on each other: 0 leaves the velocity filter at type 4, 1 makes it a
  // first-order filter, 2 adds the observer and 3 adds the second velocity filter, designed here
  // for 240 Hz.
  for (uint32_t mode : {0u, 1u, 2u, 3u}) {
    EncoderParameters p;
    p.VelocityFeedbackMode = mode;
    EncoderParameterRecord r = prior();
    ASSERT_EQ(FillEncoderRecord(r, p, nullptr, kNs, nullptr), QB_OK);
    EXPECT_EQ(r.VelocityFeedbackMode, mode);
    EXPECT_EQ(r.VelocityFilter.FilterType, mode == 0 ? 4u : 1u) << mode;
    EXPECT_EQ(r.ObserverCorrection, mode >= 2 ? 0.0625 : 7.0) << mode;
    EXPECT_EQ(r.VelocityFilter2.FilterType, mode == 3 ? 1u : 4u) << mode;
    if (mode == 3) {
      EXPECT_NEAR(r.VelocityFilter2.A1, -std::exp(-2.0 * std::numbers::pi * 240.0 * 0.00025), 1e-15);
    }
  }
}

TEST(RecordFill, EncoderBandwidthLimit) {
  EncoderParameters p;
  p.VelocityFilterBandwidth = 1000.0;
  EncoderParameterRecord r = InitialEncoderRecord();
  EncoderFillNote note{};
  ASSERT_EQ(FillEncoderRecord(r, p, nullptr, kNs, &note), QB_OK);
  // The limit is the bandwidth at which 2 pi f T reaches 1: 1 / (2 pi * 0.00025) = 636.62 Hz. The
  // requested 1000 Hz lies above it, so the fill works with the limit and reports it in the note.
  const double limit = 1.0 / (2.0 * std::numbers::pi * 0.00025);
  EXPECT_NEAR(note.LoweredBandwidth, 636.62, 0.005);
  EXPECT_EQ(note.LoweredBandwidth, limit);
  // (2 pi L)^2 T = 1 / T: exactly at the cap; gain 1 = 1.414 / T stays under it.
  EXPECT_NEAR(r.ObserverGain2, 4000.0, 1e-9);
  EXPECT_EQ(r.ObserverGain1, 1.0 / 0.00025);  // 1.414 / T would pass 1 / T: capped
  p.VelocityFeedbackMode = 1;  // mode 1 has no observer and no limit
  ASSERT_EQ(FillEncoderRecord(r, p, nullptr, kNs, &note), QB_OK);
  // The note still held 636.62 from the previous fill, so this also checks that a fill without a
  // limit writes 0 instead of leaving the old value to be taken for a new lowering.
  EXPECT_EQ(note.LoweredBandwidth, 0.0);
}

TEST(RecordFill, EncoderCommutationErrorAndObject) {
  EncoderParameters p;
  p.CommutationErrorVelocity = 0.0;
  p.CorrectionFactor = 0.0;
  motiontest::FakeEncoderExtension ext;
  EncoderParameterRecord r = InitialEncoderRecord();
  ASSERT_EQ(FillEncoderRecord(r, p, &ext, kNs, nullptr), QB_OK);
  // An error velocity of 0 takes the cycle count down to 0 as well, although the count parameter
  // keeps its default, which gives 8 cycles.
  EXPECT_EQ(r.CommutationErrorCycles, 0u);
  EXPECT_EQ(r.CommutationErrorVelocity, 0.0);
  EXPECT_EQ(r.ObserverCorrection, 0.0);
  EXPECT_EQ(r.EncoderObject, nullptr);  // id 0: no object
  // The fill looks nothing up: nothing is registered under 0x44. A nonzero id lets the pointer
  // passed in reach the record, and id 0 yields null even when a pointer is given.
  p.EncoderObjectId = 0x44;
  ASSERT_EQ(FillEncoderRecord(r, p, &ext, kNs, nullptr), QB_OK);
  EXPECT_EQ(r.EncoderObject, &ext);
}

TEST(RecordFill, PositionDefaultsAndTypes) {
  PositionParameterRecord r = InitialPositionRecord();
  r.StandstillKp = 9.0;
  ASSERT_EQ(FillPositionRecord(r, {}, kNs), QB_OK);
  // Gains are divided by the cycle time: 120 stands for 0.03 / 0.00025 and 80 for 0.02 / 0.00025.
  // 200 cycles are 0.05 s, and the integral quotient is 120 / 200 = 0.6.
  EXPECT_DOUBLE_EQ(r.KpPerCycle, 120.0);
  EXPECT_DOUBLE_EQ(r.KpStandstillPerCycle, 80.0);
  EXPECT_DOUBLE_EQ(r.TnCycles, 200.0);
  EXPECT_DOUBLE_EQ(r.KpOverTn, 0.6);
  EXPECT_EQ(r.LoopFilter.FilterType, 1u);
  EXPECT_NEAR(r.LoopFilter.B0, 1.0 - std::exp(-2.0 * std::numbers::pi * 75.0 * 0.00025), 1e-15);
  EXPECT_EQ(r.StandstillControlActive, 0);
  EXPECT_EQ(r.StandstillKp, 9.0);  // not type 4: kept
  EXPECT_EQ(r.FixedGain, 1.0);

  PositionParameters p;
  p.PositionControlType = 4;
  ASSERT_EQ(FillPositionRecord(r, p, kNs), QB_OK);
  EXPECT_EQ(r.StandstillControlActive, 1);
  EXPECT_DOUBLE_EQ(r.StandstillKp, 96000.0);
  EXPECT_DOUBLE_EQ(r.StandstillKd, 1600.0);
  EXPECT_DOUBLE_EQ(r.StandstillM, 0.0000175);

  // A Tn of 0 switches the integral part off: both fields become 0, so no division by zero reaches
  // the record.
  p.InpositionTn = 0.0;
  ASSERT_EQ(FillPositionRecord(r, p, kNs), QB_OK);
  EXPECT_EQ(r.TnCycles, 0.0);
  EXPECT_EQ(r.KpOverTn, 0.0);
}

TEST(RecordFill, VelocityTypes) {
  VelocityParameterRecord r = InitialVelocityRecord();
  ASSERT_EQ(FillVelocityRecord(r, {}, kNs), QB_OK);  // type 2
  // Velocity gains are scaled by 0.001, so 120.9 becomes 0.1209. The integral gain is Kp * T / Tn
  // = 0.1209 * 0.00025 / 0.05 = 0.0006045. Using the standstill Kp of 0.08 for the standstill
  // integral would give 0.0004 instead.
  EXPECT_DOUBLE_EQ(r.Kp, 0.1209);
  EXPECT_DOUBLE_EQ(r.KpInverse, 1.0 / 0.1209);
  EXPECT_DOUBLE_EQ(r.KpStandstill, 0.08);
  EXPECT_DOUBLE_EQ(r.IntegralGain, 0.0006045);
  EXPECT_DOUBLE_EQ(r.IntegralGainStandstill, 0.0006045);  // motion Kp with Tn_standstill
  EXPECT_DOUBLE_EQ(r.IntegralGainInverse, 1.0 / 0.0006045);
  EXPECT_EQ(r.Kd, 0.0);
  EXPECT_EQ(r.DerivativeActive, 0);
  EXPECT_EQ(r.MaxVelocity, 4200.0);

  VelocityParameters p;
  p.VelocityControlType = 1;
  p.Kd = 0.25;
  // Type 1 ignores the standstill parameters. If this Tn of 1.0 were used, the standstill integral
  // gain would be 0.000030225 and not equal to the motion one.
  p.TnStandstill = 1.0;
  ASSERT_EQ(FillVelocityRecord(r, p, kNs), QB_OK);
  EXPECT_DOUBLE_EQ(r.KpStandstill, r.Kp);  // Kp_standstill has no effect
  EXPECT_DOUBLE_EQ(r.Kd, 0.25 * 0.001 / 0.00025);
  EXPECT_DOUBLE_EQ(r.KdStandstill, r.Kd);
  EXPECT_DOUBLE_EQ(r.IntegralGainStandstill, r.IntegralGain);
  EXPECT_EQ(r.DerivativeActive, 1);

  p.VelocityControlType = 2;
  p.Tn = 0.0;
  ASSERT_EQ(FillVelocityRecord(r, p, kNs), QB_OK);
  EXPECT_EQ(r.IntegralGain, 0.0);
  // The inverse of a zero gain is stored as 0, not infinity. The standstill integral has its own
  // Tn and keeps working: 0.1209 * 0.00025 / 1.0 = 0.000030225.
  EXPECT_EQ(r.IntegralGainInverse, 0.0);
  EXPECT_DOUBLE_EQ(r.IntegralGainStandstill, 0.1209 * 0.00025 / 1.0);

  // The record still carries gains from the type 2 fill, and p still has Kd at 0.25, so the zeros
  // must be written by these types. MaxVelocity does not depend on the type and is carried over
  // all the same.
  for (uint32_t type : {0u, 3u}) {
    p.VelocityControlType = type;
    p.MaxVelocity = 1234.0;
    ASSERT_EQ(FillVelocityRecord(r, p, kNs), QB_OK);
    EXPECT_EQ(r.Kp, 0.0) << type;
    EXPECT_EQ(r.KpStandstill, 0.0) << type;
    EXPECT_EQ(r.Kd, 0.0) << type;
    EXPECT_EQ(r.IntegralGain, 0.0) << type;
    EXPECT_EQ(r.IntegralGainStandstillInverse, 0.0) << type;
    EXPECT_EQ(r.DerivativeActive, 0) << type;
    EXPECT_EQ(r.MaxVelocity, 1234.0) << type;
    EXPECT_EQ(r.VelocityControlType, type);
  }
}

TEST(RecordFill, FilterRecord) {
  FilterParameterRecord r = InitialFilterRecord();
  ASSERT_EQ(FillFilterRecord(r, {100.0, 0.0, 0.0, 0.0, 1}, kNs), QB_OK);
  EXPECT_EQ(r.CycleTime, 0.00025);
  EXPECT_EQ(r.CycleFrequency, 4000.0);
  // 1 - exp(-2 pi * 100 * 0.00025) = 1 - 0.854636 = 0.145364.
  EXPECT_NEAR(r.Coefficients.B0, 0.145364, 1e-6);
  ASSERT_EQ(FillFilterRecord(r, {0.0, 0.0, 0.0, 0.0, 4}, kNs), QB_OK);  // the set's defaults
  EXPECT_EQ(r.Coefficients.B0, 1.0);
  EXPECT_EQ(r.Coefficients.A1, 0.0);
}

TEST(RecordFill, FeedForwardDefaults) {
  FeedForwardParameterRecord r = InitialFeedForwardRecord();
  ASSERT_EQ(FillFeedForwardRecord(r, {}, nullptr, kNs), QB_OK);  // type 1
  // 8000 cycles are 2 s and 60 cycles are 0.015 s.
  EXPECT_EQ(r.Mover1DetectionTimeoutCycles, 8000u);
  EXPECT_EQ(r.Mover1DetectionStandstillCycles, 60u);
  EXPECT_DOUBLE_EQ(r.PhaseAdvanceTime, 0.00075);
  EXPECT_DOUBLE_EQ(r.KpAcc, 0.0005);
  EXPECT_DOUBLE_EQ(r.Mover1DetectionForceStep, 0.04875);
  EXPECT_EQ(r.CommutationFilter.B0, 1.0);  // "commutation filter" 0 passes
  EXPECT_EQ(r.CommutationFilter.FilterType, 1u);
  EXPECT_EQ(r.FrictionThreshold, 0.01);
  EXPECT_EQ(r.Mover1DetectionFilter.FilterType, 4u);
  // Equal sums of the numerator and denominator coefficients mean a gain of 1 for a constant
  // input. A filter that just passes its input satisfies this too, so the check on A1 below proves
  // that a real filter was designed.
  EXPECT_NEAR(r.Mover1DetectionFilter.B0 + r.Mover1DetectionFilter.B1 + r.Mover1DetectionFilter.B2,
              1.0 + r.Mover1DetectionFilter.A1 + r.Mover1DetectionFilter.A2, 1e-15);
  EXPECT_NE(r.Mover1DetectionFilter.A1, 0.0);
}

TEST(RecordFill, FeedForwardTypes) {
  struct Case {
    uint32_t type;
    double threshold, openLoop, friction;
  } cases[] = {
      {0, 0.7, 0.0, 0.0}, {1, 0.01, 0.9, 3.0}, {2, 0.7, 23.0, 0.0}, {3, 0.01, 0.9, 3.0}, {4, 0.7, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    FeedForwardParameters p;
    p.FeedForwardType = c.type;
    p.FrictionCompensation = 3.0;
    FeedForwardParameterRecord r = InitialFeedForwardRecord();
    // The three presets show which fields a type writes. Types 1 and 3 set the threshold and
    // friction but keep the open loop current at 0.9; type 2 writes 23.0 there; types 0 and 4
    // write 0. Outside types 1 and 3 the threshold stays at 0.7 and friction is cleared, even
    // though the parameter asks for 3.0.
    r.FrictionThreshold = 0.7;
    r.OpenLoopMoveCurrent = 0.9;
    r.FrictionCompensation = 5.0;
    ASSERT_EQ(FillFeedForwardRecord(r, p, nullptr, kNs), QB_OK);
    EXPECT_EQ(r.FeedForwardType, c.type);
    EXPECT_EQ(r.FrictionThreshold, c.threshold) << c.type;
    EXPECT_EQ(r.OpenLoopMoveCurrent, c.openLoop) << c.type;
    EXPECT_EQ(r.FrictionCompensation, c.friction) << c.type;
    EXPECT_EQ(r.FrictionOffset, 0.0) << c.type;
  }
  motiontest::FakeFeedForwardExtension ext;
  FeedForwardParameters p;
  FeedForwardParameterRecord r = InitialFeedForwardRecord();
  ASSERT_EQ(FillFeedForwardRecord(r, p, &ext, kNs), QB_OK);
  EXPECT_EQ(r.FeedForwardObject, nullptr);
  p.FeedForwardObjectId = 0x55;
  ASSERT_EQ(FillFeedForwardRecord(r, p, &ext, kNs), QB_OK);
  EXPECT_EQ(r.FeedForwardObject, &ext);
}

}  // namespace
