// The encoder, position and velocity stages on one mover's record and stage
// states with the records of a 250 µs cycle. The values of the tables are
// worked out by hand from the records' defaults (Kp 0.03 -> 120 per cycle,
// KpStandstill 0.02 -> 80, Tn 0.05 s -> 200 cycles, Kp / Tn 0.6).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "movercontrol/ControlLoops.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;

constexpr uint64_t kNs = 250000;

// Record, stage states and parameter records for the three loops. A test calls one stage at a
// time, so whatever another stage would have left in the record is set by hand.
struct Loops {
  Loops() {
    record = std::make_unique<MoverControlRecord>();
    record->ForceLimit = 100.0;
    // Full normal gains; the standstill weight is raised only by the tests that blend.
    record->NormalGainWeight = 1.0;
    encoder = InitialEncoderRecord();
    FillEncoderRecord(encoder, EncoderParameters{}, nullptr, kNs, nullptr);
    position = InitialPositionRecord();
    FillPositionRecord(position, PositionParameters{}, kNs);
    velocity = InitialVelocityRecord();
    FillVelocityRecord(velocity, VelocityParameters{}, kNs);
  }
  // Encoder record with pass-through filters and plain difference velocity.
  void PlainEncoder(uint32_t positionMode) {
    encoder.PositionFeedbackMode = positionMode;
    encoder.VelocityFeedbackMode = 0;
    encoder.PositionFilter = PassThroughFilter();
    // The increment function is selected from the encoder record, so this call has to come after
    // the feedback mode is set. The stage later calls through enc.Increment and may replace it.
    SelectIncrementOperation(enc, encoder);
  }
  // The end-of-cycle copies the output stage makes.
  void EndCycle() {
    // The encoder stage forms its increment against these last values. Without the copies a second
    // call would count the same movement again. LastPartLength is not copied here; tests that need
    // it set it themselves.
    record->LastEncoderPosition = record->EncoderPosition;
    record->LastTrackPosition = record->Input.ActTrackPosition;
    record->LastFilteredPosition = record->FilteredPosition;
    record->LastStatus2 = record->Status2;
    record->LastTargetVelocity = record->TargetVelocity;
    record->SwitchOnEdge = 0;
  }
  std::unique_ptr<MoverControlRecord> record;
  EncoderParameterRecord encoder;
  PositionParameterRecord position;
  VelocityParameterRecord velocity;
  EncoderStageState enc;
  PositionStageState pos;
  VelocityStageState vel;
};

// --- encoder -------------------------------------------------------------------------

TEST(EncoderStage, FeedbackModeThreeTakesTheEncoderPositionWithoutWrap) {
  Loops l;
  l.PlainEncoder(3);
  l.record->PartLength = 1000.0;
  l.record->HalfPartLength = 500.0;
  l.record->LastPartLength = 1000.0;
  // The step from 999.5 to 0.2 would wrap in an incremental mode; here the position must come out
  // as 0.2 itself.
  for (double p : {999.5, 0.2, 500.0}) {
    l.record->Input.ActPosition = p;
    EXPECT_EQ(EncoderStage(l.enc, *l.record, l.encoder), QB_OK);
    EXPECT_EQ(l.record->ActualPosition, p);
    EXPECT_EQ(l.record->EncoderPosition, p);
    l.EndCycle();
  }
}

// Each row runs one cycle: the increment is formed from the last and the new position and added to
// startActual. The first-increment functions run until they find a position to start from and then
// put RawIncrement in their place, which expectRawAfter checks. Example for the centred mode:
// encoder 800 without a track position gives 800 - 1000 = -200.
TEST(EncoderStage, IncrementsAsATable) {
  struct Case {
    const char* name;
    uint32_t mode;
    double lastEncoder, lastTrack, encoder, track;
    double startActual;
    double expectActual;
    bool expectRawAfter;
  };
  const Case cases[] = {
      // Closed part of 1000: 999.8 -> 0.3 is an increment of -999.5, +0.5 after the wrap.
      {"raw wrap backwards end", 1, 999.8, 0, 0.3, 0, 999.8, 1000.3, true},
      {"raw wrap forwards end", 1, 0.3, 0, 999.8, 0, 1000.3, 999.8, true},
      {"raw plain", 1, 10.0, 0, 10.25, 0, 10.0, 10.25, true},
      // Both 0: the first increment keeps waiting.
      {"first track waits", 2, 0, 0, 0, 0, 0, 0, false},
      // Track position 0, encoder 12: -LastTrackPosition once.
      {"first track once", 2, 0, 5.0, 12.0, 0, 5.0, 0.0, true},
      {"first track", 0, 0, 100.0, 3.0, 100.5, 100.0, 100.5, true},
      // The start position is taken unwrapped: beyond the part's middle,
      // and on a later part of the track.
      {"first track beyond the middle", 2, 0, 0, 800.0, 800.0, 0, 800.0, true},
      {"first track on a later part", 2, 0, 0, 300.0, 1300.0, 0, 1300.0, true},
      {"first centred waits", 4, 0, 0, 0, 0, 0, 0, false},
      // No track position: encoder increment minus the part length.
      {"first centred part", 4, 0, 0, 800.0, 0, 0, -200.0, true},
  };
  for (const Case& c : cases) {
    Loops l;
    l.PlainEncoder(c.mode);
    l.record->PartLength = l.record->LastPartLength = 1000.0;
    l.record->HalfPartLength = 500.0;
    l.record->LastEncoderPosition = c.lastEncoder;
    l.record->LastTrackPosition = c.lastTrack;
    l.record->Input.ActPosition = c.encoder;
    l.record->Input.ActTrackPosition = c.track;
    // The stage adds to this value, so it has to match the last position for the sum to be
    // meaningful: 999.8 + 0.5 = 1000.3 runs on past the part's end.
    l.record->ActualPosition = c.startActual;
    EncoderStage(l.enc, *l.record, l.encoder);
    EXPECT_NEAR(l.record->ActualPosition, c.expectActual, 1e-9) << c.name;
    // The function pointer itself is compared, since a position alone does not tell whether the
    // hand-over took place.
    EXPECT_EQ(l.enc.Increment == &RawIncrement, c.expectRawAfter) << c.name;
  }
}

TEST(EncoderStage, FirstTrackIncrementHandsOverToTheRawIncrement) {
  Loops l;
  l.PlainEncoder(2);
  l.record->PartLength = l.record->LastPartLength = 1000.0;
  l.record->HalfPartLength = 500.0;
  l.record->LastTrackPosition = 5.0;
  l.record->ActualPosition = 5.0;
  // The track position stays 0, so the first increment is 0 - 5 and the encoder value 12 does not
  // enter the actual position.
  l.record->Input.ActPosition = 12.0;
  EncoderStage(l.enc, *l.record, l.encoder);
  EXPECT_EQ(l.record->ActualPosition, 0.0);
  l.EndCycle();
  l.record->Input.ActPosition = 12.5;
  EncoderStage(l.enc, *l.record, l.encoder);
  // Only the encoder difference 12.5 - 12.0 counts now; the 12 is just the reference left by
  // EndCycle.
  EXPECT_EQ(l.record->ActualPosition, 0.5);
}

TEST(EncoderStage, TheFirstTrackPositionIsTakenWholeInTheFirstCycleOnAPart) {
  // The first cycle on a part: no previous part length, so no half length.
  // The first track increment and the raw increment (feedback mode 1) both
  // take the position whole.
  for (uint32_t mode : {2u, 1u}) {
    Loops l;
    l.PlainEncoder(mode);
    l.record->PartLength = 750.0;
    // With a half length of 0 a wrap test would take 100 for a step over the end and subtract 750,
    // so the wrap must be off in this cycle.
    l.record->LastPartLength = l.record->HalfPartLength = 0.0;
    l.record->Input.ActPosition = l.record->Input.ActTrackPosition = 100.0;
    EncoderStage(l.enc, *l.record, l.encoder);
    EXPECT_EQ(l.record->ActualPosition, 100.0) << mode;
    l.EndCycle();
    // From there on increments wrap at the part's ends.
    l.record->LastPartLength = 750.0;
    l.record->HalfPartLength = 375.0;
    l.record->Input.ActPosition = l.record->Input.ActTrackPosition = 100.25;
    EncoderStage(l.enc, *l.record, l.encoder);
    EXPECT_DOUBLE_EQ(l.record->ActualPosition, 100.25) << mode;
    l.EndCycle();
    l.record->Input.ActPosition = l.record->Input.ActTrackPosition = 749.75;
    // The last positions are set as if the mover stood 0.25 past the part's start one lap on,
    // which is 750.25 unwrapped. The raw step 749.75 - 0.25 = 749.5 exceeds 375, so it becomes
    // -0.5 and the result is 749.75.
    l.record->LastTrackPosition = l.record->LastEncoderPosition = 0.25;
    l.record->ActualPosition = 750.25;
    EncoderStage(l.enc, *l.record, l.encoder);
    EXPECT_DOUBLE_EQ(l.record->ActualPosition, 749.75) << mode;  // back over the part's start
  }
}

TEST(EncoderStage, AStepIsNotWrappedWhileTheHalfPartLengthIsZero) {
  // A first track increment that found an encoder position without a track
  // position hands over with an increment of 0; the step of the next cycle,
  // still without a part length the cycle before, is taken as it is.
  Loops l;
  l.PlainEncoder(2);
  l.record->PartLength = 750.0;
  // The track position is left at 0, so the first increment has nothing to add but still counts
  // the start as found.
  l.record->Input.ActPosition = 45.75;
  EncoderStage(l.enc, *l.record, l.encoder);
  EXPECT_EQ(l.record->ActualPosition, 0.0);
  EXPECT_EQ(l.enc.Increment, &RawIncrement);
  l.EndCycle();
  // The increment is 85 - 45.75 = 39.25, taken from the encoder position of the cycle before and
  // not from the track.
  l.record->Input.ActPosition = l.record->Input.ActTrackPosition = 85.0;
  EncoderStage(l.enc, *l.record, l.encoder);
  EXPECT_DOUBLE_EQ(l.record->ActualPosition, 39.25);  // not 39.25 - 750
}

// A detection bit set in LastStatus2 and clear in Status2 makes the stage set its position anew
// instead of adding an increment. A track position is preferred; bit 3 adds the track length on a
// closed track, otherwise the last part length. Bit 4 and the centred mode take the encoder
// position less the part length, 40 - 1000 = -960. The event code is raised for control words 0x0F
// and 0x07, not for 0x06 or 0x00.
TEST(EncoderStage, ResetPositionOnTheFallingDetectionBit) {
  struct Case {
    const char* name;
    uint16_t controlWord;
    uint16_t lastStatus2;
    uint32_t mode;
    double track;
    uint8_t closed;
    double trackLength;
    double expect;
    uint16_t expectCode;
  };
  const Case cases[] = {
      {"enabled, track position", 0x0F, 0x1, 2, 250.0, 0, 0, 250.0, 0x1002},
      {"switched on", 0x07, 0x1, 2, 250.0, 0, 0, 250.0, 0x1002},
      {"ready only", 0x06, 0x1, 2, 250.0, 0, 0, 250.0, 0},
      {"encoder position only", 0x00, 0x1, 1, 0.0, 0, 0, 40.0, 0},
      {"bit 3, closed track", 0x00, 0x9, 2, 250.0, 1, 3000.0, 3250.0, 0},
      {"bit 3, part", 0x00, 0x9, 2, 250.0, 0, 3000.0, 250.0 + 900.0, 0},
      {"bit 4, part", 0x00, 0x11, 2, 0.0, 0, 0, 40.0 - 1000.0, 0},
      {"centred", 0x00, 0x1, 4, 0.0, 0, 0, 40.0 - 1000.0, 0},
  };
  for (const Case& c : cases) {
    Loops l;
    l.PlainEncoder(c.mode);
    l.record->PartLength = 1000.0;
    l.record->LastPartLength = 900.0;
    l.record->HalfPartLength = 450.0;
    l.record->ControlWord = c.controlWord;
    l.record->LastStatus2 = c.lastStatus2;
    l.record->Status2 = 0;
    // This has to differ from 0, because the falling edge is ignored without a last encoder
    // position; the block after the loop shows that case.
    l.record->LastEncoderPosition = 39.0;
    l.record->Input.ActPosition = 40.0;
    l.record->Input.ActTrackPosition = c.track;
    l.record->TrackClosed = c.closed;
    l.record->TrackLength = c.trackLength;
    // An arbitrary old position. It must leave no trace in the result, which would otherwise be
    // near 7 + 1.
    l.record->ActualPosition = 7.0;
    EncoderStage(l.enc, *l.record, l.encoder);
    EXPECT_NEAR(l.record->ActualPosition, c.expect, 1e-9) << c.name;
    // The filtered position jumps along with the actual one, so the loops do not see the reset as
    // a movement.
    EXPECT_NEAR(l.record->FilteredPosition, c.expect, 1e-9) << c.name;
    EXPECT_EQ(l.record->EventCode, c.expectCode) << c.name;
    EXPECT_EQ(l.record->EventPending, c.expectCode ? 1 : 0) << c.name;
    // The edge is raised in the rows without an event code too.
    EXPECT_EQ(l.record->SwitchOnEdge, 1) << c.name;
    EXPECT_EQ(l.enc.Increment, &RawIncrement) << c.name;
  }
  // No falling edge without a last encoder position.
  Loops l;
  l.PlainEncoder(1);
  l.record->LastStatus2 = 1;
  l.record->Input.ActPosition = 40.0;
  EncoderStage(l.enc, *l.record, l.encoder);
  EXPECT_EQ(l.record->SwitchOnEdge, 0);
}

TEST(EncoderStage, ObserverStep) {
  Loops l;  // velocity feedback 2, bandwidth 160 Hz
  l.encoder.PositionFeedbackMode = 3;
  l.encoder.PositionFilter = PassThroughFilter();
  // The expected numbers below follow from these two gains. The acceleration step is 252.66 x 0.1
  // = 25.266, which from rest is also the velocity. The position step is (1421.51 x 0.1 + 25.266)
  // x 0.00025 = 0.04185, and the acceleration is 25.266 x 4000 = 101065.
  ASSERT_NEAR(l.encoder.ObserverGain2, 252.66187266788756, 1e-9);  // (2 pi 160)² T
  ASSERT_NEAR(l.encoder.ObserverGain1, 1421.5078438963096, 1e-9);  // 2 pi 1.414 x 160
  l.record->TargetVelocity = 100.0;
  l.record->ForceCommand = 30.0;  // no force input while moving in mode 2
  l.record->Input.ActPosition = 0.1;
  EncoderStage(l.enc, *l.record, l.encoder);
  EXPECT_NEAR(l.enc.ObserverError, 0.1, 1e-12);
  EXPECT_NEAR(l.enc.ObserverAccelerationStep, 25.266187266788756, 1e-9);
  EXPECT_NEAR(l.record->ActualVelocity, 25.266187266788756, 1e-9);
  EXPECT_NEAR(l.enc.ObserverPosition, 0.04185424291410493, 1e-12);
  EXPECT_NEAR(l.record->ActualAcceleration, 101064.74906715503, 1e-6);
  EXPECT_EQ(l.enc.ObserverForce, 0.0);
  EXPECT_EQ(l.enc.ForceCorrection, 0.0);
  // At standstill the force passes the unit filters: deviation 0.
  l.EndCycle();
  l.record->TargetVelocity = 0.0;
  // The force command of 30 set above is still in the record and now reaches the observer, because
  // the target velocity is 0.
  EncoderStage(l.enc, *l.record, l.encoder);
  EXPECT_EQ(l.enc.ObserverForce, 30.0);
  EXPECT_EQ(l.enc.ForceDeviation, 0.0);
  // The acceleration is the step x 4000 at 500 µs too.
  Loops slow;
  FillEncoderRecord(slow.encoder, EncoderParameters{}, nullptr, 500000, nullptr);
  slow.encoder.PositionFeedbackMode = 3;
  slow.record->Input.ActPosition = 0.1;
  EncoderStage(slow.enc, *slow.record, slow.encoder);
  EXPECT_EQ(slow.record->ActualAcceleration, slow.enc.ObserverAccelerationStep * 4000.0);
}

// An encoder extension that notes its arguments and can be told to fail. It lives on the test's
// stack, so the reference counts are fixed and nothing is released through them.
class FailingEncoder : public IEncoderExtension {
 public:
  QbResult QueryInterface(const QbGuid&, void**) override { return QB_E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // The output is written even on failure, so the test can tell that the stage goes by the result
  // code and not by the value.
  QbResult GetPosition(uint32_t mover, uint32_t part, double actual, double* out) override {
    lastMover = mover;
    lastPart = part;
    lastActual = actual;
    *out = 77.0;
    return fail ? QB_E_FAIL : QB_OK;
  }
  bool fail = false;
  uint32_t lastMover = 0, lastPart = 0;
  double lastActual = 0.0;
};

TEST(EncoderStage, ExtensionAndItsFallback) {
  Loops l;
  l.PlainEncoder(3);
  FailingEncoder ext;
  // Only the address is stored here; the extension has to outlive the stage calls below.
  l.encoder.EncoderObject = &ext;
  l.enc.MoverObjectId = 0x1234;
  l.record->Input.ActPartObjectId = 0x77;
  l.record->Input.ActPosition = 12.0;
  EncoderStage(l.enc, *l.record, l.encoder);
  EXPECT_EQ(ext.lastMover, 0x1234u);
  EXPECT_EQ(ext.lastPart, 0x77u);
  EXPECT_EQ(ext.lastActual, 12.0);
  EXPECT_EQ(l.record->EncoderPosition, 77.0);
  EXPECT_EQ(l.enc.ExtensionPosition.load(), 77.0);
  ext.fail = true;
  EncoderStage(l.enc, *l.record, l.encoder);
  // On failure the stage falls back to the input position within the same cycle, and the published
  // extension position returns to 0.
  EXPECT_EQ(l.record->EncoderPosition, 12.0);
  EXPECT_EQ(l.enc.ExtensionPosition.load(), 0.0);
}

TEST(EncoderStage, CommutationErrorAfterItsCyclesAndNotTwice) {
  Loops l;
  l.PlainEncoder(3);
  // The loops below are written for eight cycles; a changed default should stop the test here and
  // not in the counts.
  ASSERT_EQ(l.encoder.CommutationErrorCycles, 8u);
  l.record->OperationMode = 8;
  l.record->ControlWord = 0x0F;
  l.record->TargetVelocity = 500.0;
  auto cycle = [&] {
    // -600 mm/s against +500: 1100 apart.
    l.record->Input.ActPosition = 10.0;
    // The velocity is the plain difference: (10.0 - 10.15) x 4000 = -600 mm/s. The last filtered
    // position is set again in each cycle so that the same velocity results.
    l.record->LastFilteredPosition = 10.15;
    EncoderStage(l.enc, *l.record, l.encoder);
  };
  for (int i = 1; i <= 8; ++i) {
    cycle();
    EXPECT_EQ(l.enc.CommutationErrorCount, static_cast<uint32_t>(i));
    EXPECT_EQ(l.record->EventCode, 0) << i;
  }
  // Eight disagreeing cycles only fill the counter; the ninth finds it full and reports the event.
  cycle();
  EXPECT_EQ(l.record->EventCode, 0x1201);
  EXPECT_EQ(l.record->EventPending, 1);
  // Clearing the pending flag while the event code stays shows that a lasting error is not
  // reported a second time and that the counter does not run on.
  l.record->EventPending = 0;
  cycle();
  EXPECT_EQ(l.record->EventPending, 0);
  EXPECT_EQ(l.enc.CommutationErrorCount, 8u);
  // Not enabled: the counter keeps its value; enabled and agreeing: cleared.
  l.record->ControlWord = 0x07;
  // (10 - 9) x 4000 = 4000 mm/s is far from the target of 500, yet the counter neither rises nor
  // clears while the mover is not enabled.
  l.record->LastFilteredPosition = 9.0;
  EncoderStage(l.enc, *l.record, l.encoder);
  EXPECT_EQ(l.enc.CommutationErrorCount, 8u);
  // The added bit 0x10 does not matter; the lower four bits still count as enabled.
  l.record->ControlWord = 0x1F;
  l.record->LastFilteredPosition = 9.9;  // +400 mm/s
  EncoderStage(l.enc, *l.record, l.encoder);
  EXPECT_EQ(l.enc.CommutationErrorCount, 0u);
}

// --- position ------------------------------------------------------------------------

TEST(PositionControl, IntegratorRulesAsATable) {
  // Rows give the gain weights, the integrator's state and the error. An error of 0.5 adds only
  // 0.15, which is 0.25 x 0.6, since the error is limited before it is integrated. From 24.9 that
  // would give 25.05, so the limit of 25 acts. Switching the integrator off by hand keeps its
  // integral in the output (60 + 3), while full standstill weight both switches it off and clears
  // it.
  struct Case {
    const char* name;
    double wn, ws;
    uint8_t active;
    double integral, e;
    double expectIntegral, expectOutput;
    uint8_t expectActive;
  };
  const Case cases[] = {
      {"integrates the limited error", 1, 0, 1, 0.0, 0.5, 0.15, 0.5 * 120 + 0.15, 1},
      {"small error clears", 1, 0, 1, 3.0, 0.005, 0.0, 0.005 * 120, 1},
      {"full standstill weight switches off", 0, 1, 1, 3.0, 0.1, 0.0, 0.1 * 80, 0},
      {"inactive keeps the integral", 1, 0, 0, 3.0, 0.5, 3.0, 0.5 * 120 + 3.0, 0},
      {"limited to 25", 1, 0, 1, 24.9, 1.0, 25.0, 120 + 25.0, 1},
      {"limited to -25", 1, 0, 1, -24.9, -1.0, -25.0, -120 - 25.0, 1},
      {"blended gains", 0.5, 0.5, 0, 0.0, 0.02, 0.0, 0.02 * 120 * 0.5 + 0.02 * 80 * 0.5, 0},
  };
  for (const Case& c : cases) {
    Loops l;
    l.record->NormalGainWeight = c.wn;
    l.record->StandstillGainWeight = c.ws;
    l.pos.IntegratorActive = c.active;
    l.pos.PositionIntegral = c.integral;
    // Called directly with the error, so neither the stage's error filter nor its switching rules
    // take part in the numbers.
    const double out = PositionControl(l.pos, *l.record, c.e, l.position);
    EXPECT_NEAR(l.pos.PositionIntegral, c.expectIntegral, 1e-9) << c.name;
    EXPECT_NEAR(out, c.expectOutput, 1e-9) << c.name;
    EXPECT_EQ(l.pos.IntegratorActive, c.expectActive) << c.name;
  }
}

TEST(PositionStage, OutsidePositionModeTheTargetVelocityPasses) {
  Loops l;
  l.record->OperationMode = 9;
  l.record->TargetVelocity = 123.0;
  l.record->TargetPosition = 50.0;
  EXPECT_EQ(PositionStage(l.pos, *l.record, l.position), QB_OK);
  EXPECT_EQ(l.record->VelocityCommand, 123.0);
  // Mode 9 does not use the position loop's output, but other readers of the position error still
  // get a current value.
  EXPECT_GT(l.record->PositionError.load(), 0.0);  // the error is still formed
}

TEST(PositionStage, IntegratorSwitchesOnAtStandstillAndOffWhenMoving) {
  Loops l;
  l.record->OperationMode = 8;
  l.record->TargetPosition = 0.5;
  // Small enough to count as standstill although it is not 0.
  l.record->TargetVelocity = 0.005;
  PositionStage(l.pos, *l.record, l.position);
  EXPECT_EQ(l.pos.IntegratorActive, 1);
  // The first call switched the integrator on; the integral is looked at after this second one.
  PositionStage(l.pos, *l.record, l.position);
  EXPECT_GT(l.pos.PositionIntegral, 0.0);
  // Moving switches the integrator off and also empties it, so no old integral is left for the
  // next standstill.
  l.record->TargetVelocity = 20.0;
  PositionStage(l.pos, *l.record, l.position);
  EXPECT_EQ(l.pos.IntegratorActive, 0);
  EXPECT_EQ(l.pos.PositionIntegral, 0.0);
  // An edge restarts the loop filter and the integrator.
  l.record->TargetVelocity = 0.0;
  PositionStage(l.pos, *l.record, l.position);
  l.record->EnableEdge = 1;
  // The integral and the phase are set to values a restart must replace, so that a kept state
  // would show.
  l.pos.PositionIntegral = 4.0;
  l.pos.StandstillPhase = 2;
  PositionStage(l.pos, *l.record, l.position);
  EXPECT_EQ(l.pos.StandstillPhase, 0u);
  EXPECT_LT(l.pos.PositionIntegral, 4.0);
}

TEST(PositionStage, StandstillPhasesWithBoundaryHalf) {
  Loops l;
  PositionParameters p;
  p.PositionControlType = 4;
  // Target velocities of 0.4 lie inside this boundary and 0.6 outside, which is what moves the
  // phases below.
  p.SwitchingBoundary = 0.5;
  FillPositionRecord(l.position, p, kNs);
  SetupPositionStage(l.pos, l.position);
  l.record->OperationMode = 8;
  l.record->TargetPosition = 1.0;
  l.record->TargetVelocity = 0.4;
  PositionStage(l.pos, *l.record, l.position);
  EXPECT_EQ(l.pos.StandstillPhase, 1u);
  // EndCycle is not used here, so the last target velocity is set by hand; equal values mean the
  // target is no longer accelerating.
  l.record->LastTargetVelocity = 0.4;
  PositionStage(l.pos, *l.record, l.position);
  // On the change to phase 2 the standstill controller starts from the velocity command already in
  // force, so the command does not jump.
  EXPECT_EQ(l.pos.Standstill.Output, l.record->VelocityCommand);  // bumpless hand-over
  EXPECT_EQ(l.pos.StandstillPhase, 2u);
  const double handedOver = l.record->VelocityCommand;
  PositionStage(l.pos, *l.record, l.position);
  EXPECT_EQ(l.pos.StandstillPhase, 2u);
  // The error has stayed the same, so a purely proportional law would have repeated the old
  // command.
  EXPECT_NE(l.record->VelocityCommand, handedOver);  // the standstill controller integrates
  // Accelerating away from 0: back to phase 0.
  l.record->TargetVelocity = 0.6;
  PositionStage(l.pos, *l.record, l.position);
  EXPECT_EQ(l.pos.StandstillPhase, 0u);
  EXPECT_EQ(l.pos.Standstill.Output, 0.0);
}

TEST(StandstillStep, IncrementalLawByHand) {
  Loops l;
  PositionParameters p;
  p.PositionControlType = 4;
  FillPositionRecord(l.position, p, kNs);
  // Kp 0.006 / T² = 96000, Kd 0.4 / T = 1600, M 0.07 T = 1.75e-5.
  ASSERT_NEAR(l.position.StandstillKp, 96000.0, 1e-6);
  ASSERT_NEAR(l.position.StandstillKd, 1600.0, 1e-9);
  ASSERT_NEAR(l.position.StandstillM, 1.75e-5, 1e-15);
  StandstillController s;
  ClearStandstillController(s);
  // e 0.02: derivative 0.02 x 1600 x 4000 = 128000, proportional 1920.
  double out = StandstillStep(s, 0.02, 0.0, l.position);
  EXPECT_NEAR(s.DerivativeTerm, 128000.0, 1e-6);
  EXPECT_NEAR(s.ProportionalTerm, 1920.0, 1e-9);
  EXPECT_NEAR(out, 129920.0 * 1.75e-5, 1e-12);
  // Same error again: no derivative, the output adds 1920 x M.
  out = StandstillStep(s, 0.02, 0.0, l.position);
  EXPECT_NEAR(s.DerivativeTerm, 0.0, 1e-9);
  // 1920 x 1.75e-5 = 0.0336 is added to the former output, giving 2.3072. The law adds to Output
  // in each call, so a constant error keeps it rising.
  EXPECT_NEAR(out, 129920.0 * 1.75e-5 + 1920.0 * 1.75e-5, 1e-12);
  // The acceleration error adds with its weight.
  const double before = s.Output;
  out = StandstillStep(s, 0.02, 100.0, l.position);
  // The difference to the former output is compared, since the accumulated sum would hide this
  // call's share. The weight is read from the controller's own state.
  EXPECT_NEAR(out - before, (100.0 * s.AccelerationWeight + 1920.0) * 1.75e-5, 1e-12);
  ResetStandstillController(s);
  EXPECT_EQ(s.Output, 0.0);
  EXPECT_EQ(s.AccelerationWeight, 1.0);
}

// Setting up the stage again with type 4 must not disturb a mover held by the standstill
// controller. With another type the controller, the phase and the position integral are cleared.
// The error filter is chosen anew in both cases.
TEST(SetupPositionStage, TypeFourKeepsTheStandstillController) {
  Loops l;
  // Values other than the reset state, so that keeping and clearing can be told apart.
  l.pos.Standstill.Output = 3.0;
  l.pos.StandstillPhase = 2;
  l.pos.PositionIntegral = 1.0;
  l.position.PositionControlType = 4;
  SetupPositionStage(l.pos, l.position);
  EXPECT_EQ(l.pos.Standstill.Output, 3.0);
  EXPECT_EQ(l.pos.StandstillPhase, 2u);
  EXPECT_EQ(l.pos.Standstill.ErrorFilter.FilterType, PassThroughFilter().FilterType);
  l.position.PositionControlType = 0;
  SetupPositionStage(l.pos, l.position);
  EXPECT_EQ(l.pos.PositionIntegral, 0.0);
  EXPECT_EQ(l.pos.StandstillPhase, 0u);
  EXPECT_EQ(l.pos.Standstill.Output, 0.0);
  EXPECT_EQ(l.pos.Standstill.DerivativeTerm, 0.0);
  EXPECT_EQ(l.pos.Standstill.ErrorFilter.FilterType, 2u);  // high-pass at 2 Hz
}

// --- velocity ------------------------------------------------------------------------

struct PlainVelocity : Loops {
  // Round gains for working out by hand, without derivative. The normal and standstill sets differ
  // so that a wrong blend shows in the force.
  PlainVelocity() {
    velocity.Kp = 2.0;
    // The stage uses the stored inverses for its limits, so each has to be changed together with
    // its gain: 1 / 2 = 0.5, 1 / 0.1 = 10 and 1 / 0.2 = 5.
    velocity.KpInverse = 0.5;
    velocity.KpStandstill = 1.0;
    velocity.IntegralGain = 0.1;
    velocity.IntegralGainInverse = 10.0;
    velocity.IntegralGainStandstill = 0.2;
    velocity.IntegralGainStandstillInverse = 5.0;
    velocity.Kd = velocity.KdStandstill = 0.0;
    velocity.DerivativeActive = 0;
    velocity.VelocityControlType = 2;
    record->OperationMode = 9;
  }
};

TEST(VelocityStage, ProportionalIntegralByHand) {
  PlainVelocity l;  // F 100: input limit 50, integral limit 1000
  l.record->VelocityCommand = 30.0;
  l.record->ActualVelocity = l.record->FilteredVelocity = 10.0;
  VelocityStage(l.vel, *l.record, l.velocity);
  // Both limits come from the force limit: 100 x 0.5 = 50 for the integrator's input and 100 x 10
  // = 1000 for the integral, the points at which either part alone reaches the force limit.
  EXPECT_EQ(l.vel.IntegratorInputLimit, 50.0);
  EXPECT_EQ(l.vel.IntegralLimit, 1000.0);
  EXPECT_EQ(l.record->VelocityError, 20.0);
  EXPECT_NEAR(l.record->ForceCommand, 2.0 * 20 + 0.1 * 20, 1e-12);
  VelocityStage(l.vel, *l.record, l.velocity);
  // The integral holds the summed error, 20 + 20 = 40, and the gain is applied on output: 40 + 4 =
  // 44.
  EXPECT_NEAR(l.record->ForceCommand, 2.0 * 20 + 0.1 * 40, 1e-12);
  // The integrator input is limited to 50.
  l.record->VelocityCommand = 110.0;
  VelocityStage(l.vel, *l.record, l.velocity);
  // The error is 100, but only 50 of it enters the integral: 40 + 50 = 90. The proportional part
  // uses the full error.
  EXPECT_NEAR(l.vel.Integral, 90.0, 1e-12);
  EXPECT_EQ(l.record->ForceCommand, 100.0);  // 200 + 9 limited to F
  // Blended: half of each gain set.
  l.record->NormalGainWeight = l.record->StandstillGainWeight = 0.5;
  // Starting from 0 leaves only this cycle's error of 4 in the integral, so the blend is 4.2 + 2.4
  // = 6.6.
  l.vel.Integral = 0.0;
  l.record->VelocityCommand = 14.0;
  VelocityStage(l.vel, *l.record, l.velocity);
  EXPECT_NEAR(l.record->ForceCommand, (2.0 * 4 + 0.1 * 4) * 0.5 + (1.0 * 4 + 0.2 * 4) * 0.5, 1e-12);
}

// In mode 10 the force command is an input of the stage, not its result; overwriting it would lose
// the commanded force.
TEST(VelocityStage, ForceModeLeavesTheForceCommand) {
  PlainVelocity l;
  l.record->OperationMode = 10;
  l.record->ForceCommand = 7.0;
  l.record->VelocityCommand = 30.0;
  VelocityStage(l.vel, *l.record, l.velocity);
  EXPECT_EQ(l.record->ForceCommand, 7.0);
  EXPECT_EQ(l.record->VelocityCommand, 30.0);
  // A mode change clears the old velocity command, so it is not found there by a later mode, and
  // still leaves the force alone.
  l.record->ModeChanged = 1;
  VelocityStage(l.vel, *l.record, l.velocity);
  EXPECT_EQ(l.record->VelocityCommand, 0.0);
  EXPECT_EQ(l.record->ForceCommand, 7.0);
}

TEST(VelocityStage, DerivativeLimitedBeforeTheForceLimit) {
  PlainVelocity l;
  // A small proportional gain and no integral keep the sum at 10 + 15, below the force limit, so
  // the derivative's own limit can be seen.
  l.velocity.Kp = 0.1;
  l.velocity.IntegralGain = 0.0;
  l.velocity.VelocityControlType = 0;
  l.velocity.IntegralGainStandstill = 0.0;
  l.velocity.Kd = 1.0;
  l.velocity.DerivativeActive = 1;
  l.record->VelocityCommand = 100.0;
  VelocityStage(l.vel, *l.record, l.velocity);
  EXPECT_EQ(l.vel.DerivativeTerm, 15.0);
  EXPECT_NEAR(l.record->ForceCommand, 10.0 + 15.0, 1e-12);
  l.record->VelocityCommand = -100.0;
  // The lower force limit leaves the derivative at its -15 and acts on the sum only.
  l.record->ForceLimit = 20.0;
  VelocityStage(l.vel, *l.record, l.velocity);
  EXPECT_EQ(l.vel.DerivativeTerm, -15.0);
  EXPECT_EQ(l.record->ForceCommand, -20.0);  // -10 - 15 limited to F
}

TEST(VelocityStage, MaxVelocityLimitSetsTheStatusBit) {
  PlainVelocity l;
  l.record->VelocityCommand = 5000.0;
  VelocityStage(l.vel, *l.record, l.velocity);
  // The limited value is written back to the record, so later readers see the velocity that was
  // really used.
  EXPECT_EQ(l.record->VelocityCommand, 4200.0);
  EXPECT_EQ(l.record->StatusWord & 0x800, 0x800);
}

// Each row sets one condition under which the integral may be cleared. Option 1 needs the target
// velocity to leave 0, option 2 a changed force limit while limiting is active, and option 3 a
// position error whose sign differs from the last one, where a last error of 0 counts as
// different. Last, full normal weight without an integral gain clears whatever the options say.
TEST(VelocityStage, IntegratorClearingAsATable) {
  struct Case {
    const char* name;
    uint8_t o1, o2, o3;
    double targetV, lastTargetV;
    uint8_t limitActive;
    double lastF;
    double e, lastE;
    double wn, ws;
    bool cleared;
  };
  const Case cases[] = {
      {"none", 0, 0, 0, 5, 0, 0, 100, 0.1, 0.1, 1, 0, false},
      {"option 1 motion starts", 1, 0, 0, 5, 0, 0, 100, 0.1, 0.1, 1, 0, true},
      {"option 1 already moving", 1, 0, 0, 5, 4, 0, 100, 0.1, 0.1, 1, 0, false},
      {"option 2 new limit", 0, 1, 0, 0, 0, 1, 80, 0.1, 0.1, 1, 0, true},
      {"option 2 limit not active", 0, 1, 0, 0, 0, 0, 80, 0.1, 0.1, 1, 0, false},
      {"option 2 same limit", 0, 1, 0, 0, 0, 1, 100, 0.1, 0.1, 1, 0, false},
      {"option 3 sign change", 0, 0, 1, 0, 0, 1, 100, 0.1, -0.1, 1, 0, true},
      {"option 3 to zero", 0, 0, 1, 0, 0, 1, 100, -0.1, 0.0, 1, 0, true},
      {"option 3 same sign", 0, 0, 1, 0, 0, 1, 100, 0.1, 0.2, 1, 0, false},
      {"full normal weight, no integral gain", 0, 0, 0, 0, 0, 0, 100, 0, 0, 1, 0, true},
  };
  for (const Case& c : cases) {
    PlainVelocity l;
    l.velocity.IntegratorOption1 = c.o1;
    l.velocity.IntegratorOption2 = c.o2;
    l.velocity.IntegratorOption3 = c.o3;
    // The row is picked by the start of its name, so renaming it would leave the gain at 0.1 and
    // the row would fail.
    if (std::string(c.name).starts_with("full")) l.velocity.IntegralGain = 0.0;
    l.record->TargetVelocity = c.targetV;
    l.record->LastTargetVelocity = c.lastTargetV;
    l.record->ForceLimitActive = c.limitActive;
    l.record->LastForceLimit = c.lastF;
    l.record->PositionError.store(c.e);
    l.record->LastPositionError = c.lastE;
    l.record->NormalGainWeight = c.wn;
    l.record->StandstillGainWeight = c.ws;
    // A nonzero start and a velocity command of 1.0 keep the integral away from 0 unless it is
    // cleared, so comparing with exactly 0 is enough.
    l.vel.Integral = 3.0;
    l.record->VelocityCommand = 1.0;
    VelocityStage(l.vel, *l.record, l.velocity);
    EXPECT_EQ(l.vel.Integral == 0.0, c.cleared) << c.name;
  }
}

}  // namespace
