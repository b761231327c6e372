// The feed-forward extension stage (open loop, pulse force, intake force,
// outside object) and the mover-1 detection, the latter as scripted runs on
// a 1-D mass with viscous damping and a drive whose status follows the
// control word it was sent.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "movercontrol/FeedForwardExtension.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;

// One cycle of 250 µs, in nanoseconds for the parameter filler and in seconds for the simulated
// mass. The two must change together, or the model would integrate over a different time than the
// stage counts.
constexpr uint64_t kNs = 250000;
constexpr double kT = 0.00025;

// Holds what one call of the stage needs. The force limit of 100 is the bound that the detection
// runs later check their largest force against.
struct Stage {
  Stage() {
    record = std::make_unique<MoverControlRecord>();
    record->ForceLimit = 100.0;
    feedForward = InitialFeedForwardRecord();
    FillFeedForwardRecord(feedForward, FeedForwardParameters{}, nullptr, kNs);
  }
  std::unique_ptr<MoverControlRecord> record;
  FeedForwardParameterRecord feedForward;
  FeedForwardStageState state;
};

TEST(FeedForwardExtensionStage, OpenLoopWrapsOnAClosedPart) {
  Stage st;
  st.feedForward.FeedForwardType = 2;
  st.record->PartLength = 1000.0;
  st.record->Input.ActPartIsClosed = 1;
  st.record->Input.ActPartObjectId = 7;
  // The switch-on edge makes the open loop start from the encoder position: 999.95 + 0.25 =
  // 1000.2, less the part length gives 0.2. Without the edge the stage goes on from
  // OpenLoopPosition, which is why the later steps clear it and set that field directly.
  st.record->SwitchOnEdge = 1;
  st.record->EncoderPosition = 999.95;
  st.record->TargetVelocity = 1000.0;  // 0.25 per cycle
  st.record->IntakeForce = 0.0;
  FeedForwardExtensionStage(st.state, *st.record, st.feedForward);
  EXPECT_NEAR(st.record->CommutationPosition, 0.2, 1e-9);  // 1000.2 -> 0.2
  EXPECT_NEAR(st.state.OpenLoopPosition, 0.2, 1e-9);
  EXPECT_EQ(st.record->ForceCommand, 0.0);  // the open-loop force stays 0
  // An open part keeps the position.
  st.record->SwitchOnEdge = 0;
  st.record->Input.ActPartIsClosed = 0;
  st.state.OpenLoopPosition = 999.95;
  FeedForwardExtensionStage(st.state, *st.record, st.feedForward);
  EXPECT_NEAR(st.state.OpenLoopPosition, 1000.2, 1e-9);
  // Backwards below 0 on a closed part.
  st.record->Input.ActPartIsClosed = 1;
  // 0.1 - 0.25 = -0.15, and adding the part length of 1000 gives 999.85.
  st.state.OpenLoopPosition = 0.1;
  st.record->TargetVelocity = -1000.0;
  FeedForwardExtensionStage(st.state, *st.record, st.feedForward);
  EXPECT_NEAR(st.state.OpenLoopPosition, 999.85, 1e-9);
}

TEST(FeedForwardExtensionStage, PulseOrIntakeForce) {
  Stage st;
  st.record->ForceCommand = 5.0;
  st.record->IntakeForce = 2.0;
  st.record->PulseForce = 40.0;
  FeedForwardExtensionStage(st.state, *st.record, st.feedForward);
  EXPECT_EQ(st.record->ForceCommand, 7.0);
  // ForceCommand still holds 7 from the first call. The pulse force takes the place of the intake
  // force, so the result is 7 + 40 = 47 and not 49.
  st.state.PulseActive = 1;
  FeedForwardExtensionStage(st.state, *st.record, st.feedForward);
  EXPECT_EQ(st.record->ForceCommand, 47.0);
}

// Stands in for the outside object, recording its arguments and giving a preset answer. The
// reference count is a constant 1 because the test owns the object on its stack. Motion and target
// are copied so that they can be checked after the call has returned.
class ScriptedFeedForward : public IFeedForwardExtension {
 public:
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void**) override { return QB_E_NOINTERFACE; }
  uint32_t Release() override { return 1; }
  QbResult GetForce(uint32_t mover, double force, uint32_t part, double encoder, const FeedForwardMotion* motion,
                    const FeedForwardTarget* target, double* out) override {
    seenMover = mover;
    seenForce = force;
    seenPart = part;
    seenEncoder = encoder;
    seenMotion = *motion;
    seenTarget = *target;
    *out = answer;
    // The answer is written even when the code is a failure, so a test can tell whether the stage
    // ignores it.
    return code;
  }
  QbResult code = QB_OK;
  double answer = 0.0;
  uint32_t seenMover = 0, seenPart = 0;
  double seenForce = 0, seenEncoder = 0;
  FeedForwardMotion seenMotion{};
  FeedForwardTarget seenTarget{};
};

TEST(FeedForwardExtensionStage, OutsideObjectMakesTheForceOnANonNegativeAnswer) {
  Stage st;
  ScriptedFeedForward ext;
  st.feedForward.FeedForwardObject = &ext;
  st.state.MoverObjectId = 0x42;
  st.record->Input.ActPartObjectId = 0x9;
  st.record->EncoderPosition = 12.5;
  st.record->FilteredPosition = 12.4;
  st.record->FilteredVelocity = 3.0;
  st.record->ActualAcceleration = 4.0;
  st.record->TargetPosition = 13.0;
  st.record->TargetVelocity = 5.0;
  st.record->TargetAcceleration = 6.0;
  st.record->TargetJerk = 7.0;
  st.record->ForceCommand = 1.0;
  st.record->IntakeForce = 2.0;
  ext.answer = 9.5;
  // A positive code other than QB_OK shows that the sign decides, and that the stage passes the
  // code on to its caller.
  ext.code = 1;
  EXPECT_EQ(FeedForwardExtensionStage(st.state, *st.record, st.feedForward), 1);
  EXPECT_EQ(st.record->ForceCommand, 9.5);
  EXPECT_EQ(ext.seenMover, 0x42u);
  EXPECT_EQ(ext.seenForce, 3.0);  // after the intake force
  EXPECT_EQ(ext.seenPart, 0x9u);
  EXPECT_EQ(ext.seenEncoder, 12.5);
  EXPECT_EQ(ext.seenMotion.FilteredPosition, 12.4);
  EXPECT_EQ(ext.seenMotion.ActualAcceleration, 4.0);
  EXPECT_EQ(ext.seenMotion.Reserved, 0.0);
  EXPECT_EQ(ext.seenTarget.TargetJerk, 7.0);
  // On a negative code the answer of 9.5 is dropped and the force stays at command plus intake, 1
  // + 2 = 3.
  ext.code = QB_E_FAIL;
  st.record->ForceCommand = 1.0;
  EXPECT_EQ(FeedForwardExtensionStage(st.state, *st.record, st.feedForward), QB_E_FAIL);
  EXPECT_EQ(st.record->ForceCommand, 3.0);
}

// --- mover-1 detection -----------------------------------------------------------------

// A mover of 1 kg with damping 50 N s/m; Polarity is how the mover answers
// a force (1, -1 reversed, 0 pushed forward by either sign, 2 held fast).
struct DetectionRun {
  explicit DetectionRun(int polarity) : polarity(polarity) {
    // Bit 0x2 of Status2 requests the detection; clearing it withdraws the request.
    st.record->Status2 = 0x2;
    st.record->OperationMode = 8;
    st.record->StatusWord = 0x40;  // switch on disabled
  }
  // Plays one control cycle: inputs from the previous cycle, then the stage, then the history
  // fields, then the motion. The drive status is built from the last output word, so the drive
  // answers one cycle late.
  void Cycle() {
    MoverControlRecord& r = *st.record;
    // The stage overwrites the control word, so the word from outside has to be put back before
    // each call.
    r.ControlWord = externalWord;
    r.StatusWord = DriveStatus(lastOutputWord);
    r.ActualPosition = x;
    r.FilteredVelocity = v;
    FeedForwardExtensionStage(st.state, r, st.feedForward);
    lastOutputWord = r.ControlWord;
    // The end of the cycle.
    r.LastControlWord = r.ControlWord;
    r.LastStatus2 = r.Status2;
    r.ModeChanged = 0;
    double f = r.ForceCommand;
    if (polarity == -1) f = -f;
    if (polarity == 0) f = std::fabs(f);
    if (polarity == 2) f = 0.0, v = 0.0;
    // v is in mm/s, so v / 1000 times 50 is the damping force in N, and the last factor turns m/s²
    // into mm/s². A force of 50 N therefore settles at 1000 mm/s. The velocity is updated before
    // the position, which uses the new value.
    const double a = (f - 50.0 * v / 1000.0) * 1000.0;  // mm/s², 1 kg
    v += a * kT;
    x += v * kT;
    // Takes the commanded force, not the one the mover felt, so the limit is also checked for a
    // mover held fast.
    maxForce = std::max(maxForce, std::fabs(r.ForceCommand));
  }
  // The mask keeps the four low bits and bit 7. Words 0x06, 0x07 and 0x0F step the drive up to
  // operation enabled (0x27); with bit 7 set, as in 0x8F, no case matches and the drive falls back
  // to 0x40.
  uint16_t DriveStatus(uint16_t word) const {
    if (!enabling) return 0x40;
    switch (word & 0x8F) {
      case 0x06: return 0x21;
      case 0x07: return 0x23;
      case 0x0F: return 0x27;
      default: return 0x40;
    }
  }
  // Cycles until the detection has an outcome (state 10), at most n.
  int RunToEnd(int n) {
    // Counts only the cycles run here, from 1; -1 means that n cycles passed without an outcome.
    for (int i = 1; i <= n; ++i) {
      Cycle();
      if (st.state.DetectionState == 10) return i;
    }
    return -1;
  }
  Stage st;
  int polarity;
  bool enabling = true;
  uint16_t externalWord = 0;
  uint16_t lastOutputWord = 0;
  double x = 100.0, v = 0.0, maxForce = 0.0;
};

TEST(Mover1Detection, ScriptedRuns) {
  // Results seen in these tests: 1 while running, 3 for forward, 4 for reversed, 2 for a failed
  // detection and 0 after withdrawal. Only the failed case here carries an event code.
  struct Case {
    const char* name;
    int polarity;
    uint16_t result;
    uint16_t code;
  };
  const Case cases[] = {
      {"forward then back", 1, 3, 0},
      {"reversed", -1, 4, 0},
      {"one direction only", 0, 2, 0x1005},
  };
  for (const Case& c : cases) {
    DetectionRun run(c.polarity);
    run.st.feedForward.Mover1DetectionFlag = 1;
    run.Cycle();
    EXPECT_EQ(run.st.record->OperationMode, 10) << c.name;
    EXPECT_EQ(run.st.record->Mover1DetectionResult, 1) << c.name;
    const int cycles = run.RunToEnd(8000);
    ASSERT_GT(cycles, 0) << c.name;
    EXPECT_EQ(run.st.record->Mover1DetectionResult, c.result) << c.name;
    EXPECT_EQ(run.st.record->EventCode, c.code) << c.name;
    EXPECT_EQ(run.st.record->Mover1DetectionReport, 1) << c.name;
    EXPECT_EQ(run.st.record->ForceCommand, 0.0) << c.name;
    EXPECT_LE(run.maxForce, 100.0 + 1.0) << c.name;
    // Reaching an outcome takes the force away but leaves the drive enabled; the shutdown word
    // comes with the withdrawal below.
    EXPECT_EQ(run.st.record->ControlWord & 0x0F, 0x0F) << c.name;  // still enabled
    // Withdrawn: mode and result back.
    run.st.record->Status2 = 0;
    // LastStatus2 still holds the request from the cycle before, so the stage sees it go away
    // here.
    run.Cycle();
    EXPECT_EQ(run.st.record->OperationMode, 8) << c.name;
    EXPECT_EQ(run.st.record->Mover1DetectionResult, 0) << c.name;
    EXPECT_EQ(run.st.record->ControlWord & 0x8F, 0x06) << c.name;
    EXPECT_EQ(run.st.state.DetectionState, 0u) << c.name;
  }
}

TEST(Mover1Detection, ForeignControlWordAborts) {
  DetectionRun run(1);
  // This first cycle starts the detection with no outside control word, so that the next one
  // interrupts a running detection.
  run.Cycle();
  run.externalWord = 0x0F;  // the axis enables the drive itself
  run.Cycle();
  EXPECT_EQ(run.st.record->EventCode, 0x1002);
  EXPECT_EQ(run.st.record->Mover1DetectionResult, 2);
  EXPECT_EQ(run.st.record->OperationMode, 8);
  EXPECT_EQ(run.st.state.DetectionState, 10u);
}

TEST(Mover1Detection, DriveLostDuringThePush) {
  DetectionRun run(1);
  // Enabling takes several cycles because the status lags the control word. The bound of 20 keeps
  // the test from hanging if state 3, the push, is never reached.
  for (int i = 0; i < 20 && run.st.state.DetectionState < 3; ++i) run.Cycle();
  ASSERT_EQ(run.st.state.DetectionState, 3u);
  run.enabling = false;
  run.Cycle();
  EXPECT_EQ(run.st.record->EventCode, 0x1003);
  EXPECT_EQ(run.st.record->Mover1DetectionResult, 2);
  EXPECT_EQ(run.st.state.DetectionState, 10u);
}

// Enters each state directly with its cycle counter already at the timeout, so a single call has
// to end it. States 4 and 7 also end with result 2, but raise no event.
TEST(Mover1Detection, TimeoutsByState) {
  struct Case {
    uint32_t state;
    uint16_t code;
  };
  const Case cases[] = {{1, 0x1003}, {2, 0x1007}, {3, 0x1006}, {4, 0}, {5, 0x1007},
                        {6, 0x1006}, {7, 0},      {8, 0x1007}};  // state 9 ends at once
  for (const Case& c : cases) {
    Stage st;
    st.record->Status2 = 0x2;
    st.record->LastStatus2 = 0x2;
    // State 1 still waits for the drive, so it sees 0x40. The later states need an enabled drive,
    // or the loss of the drive would end them with 0x1003 before their own timeout could show.
    st.record->StatusWord = c.state == 1 ? 0x40 : 0x27;
    st.record->LastControlWord = 0x0F;
    st.record->FilteredVelocity = 100.0;  // never still: no state moves on by itself
    st.record->OperationMode = 10;
    // Mode 9 differs from both the detection's 10 and the usual 8, so the check below proves that
    // the saved mode is restored.
    st.state.SavedOperationMode = 9;
    st.state.DetectionState = c.state;
    st.state.DetectionStartPosition = st.record->ActualPosition = 0.0;
    st.state.DetectionForce = 50.0;  // states 4 and 7 keep releasing
    // The filter history matches the force of 50, so the filtered force does not start from zero.
    st.state.DetectionFilterState.Y = st.state.DetectionFilterState.Y1 = 50.0;
    st.state.DetectionCycleCount = st.feedForward.Mover1DetectionTimeoutCycles;
    Mover1Detection(st.state, *st.record, st.feedForward);
    EXPECT_EQ(st.record->EventCode, c.code) << c.state;
    EXPECT_EQ(st.record->EventPending, c.code ? 1 : 0) << c.state;
    EXPECT_EQ(st.record->Mover1DetectionResult, 2) << c.state;
    EXPECT_EQ(st.record->OperationMode, 9) << c.state;
    EXPECT_EQ(st.record->ForceCommand, 0.0) << c.state;
    // The mask leaves out bit 3, so 0x06 and 0x0E would both pass.
    EXPECT_EQ(st.record->ControlWord & 0x87, 0x06) << c.state;  // shutdown
    EXPECT_EQ(st.state.DetectionState, 10u) << c.state;
  }
}

TEST(Mover1Detection, StuckMoverTimesOutInThePush) {
  DetectionRun run(2);
  // The limit of 9000 leaves room for the enabling cycles on top of the timeout, which is 2 s at
  // this cycle time.
  const int cycles = run.RunToEnd(9000);
  ASSERT_GT(cycles, 7990);  // after the timeout of 8000 cycles
  EXPECT_EQ(run.st.record->EventCode, 0x1006);
  EXPECT_LE(run.maxForce, 100.0 + 1.0);  // the ramp stops at the force limit
  // It stays ended until the request is withdrawn.
  run.Cycle();
  EXPECT_EQ(run.st.state.DetectionState, 10u);
  EXPECT_EQ(run.st.record->ForceCommand, 0.0);
}

}  // namespace
