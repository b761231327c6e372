// The commutation position and the output stage on one mover.
#include <gtest/gtest.h>

#include <memory>

#include "common/FakeTuningClient.h"
#include "movercontrol/CommutationAndOutput.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;

constexpr uint64_t kNs = 250000;

// One mover's record, state and the two parameter records at their defaults for a 250 µs cycle.
// The tests change only the inputs they need and call the stage directly, so no stage before it
// has filled the record.
struct Mover {
  Mover() {
    state = ConstructMoverState(storage);
    record = std::make_unique<MoverControlRecord>();
    general = InitialGeneralRecord();
    FillGeneralRecord(general, GeneralParameters{}, kNs);
    feedForward = InitialFeedForwardRecord();
    FillFeedForwardRecord(feedForward, FeedForwardParameters{}, nullptr, kNs);
    // With 0x0F the output stage lets current through. The "not enabled" row below uses 0x07 and
    // gets 0 A.
    record->ControlWord = 0x0F;
    record->ForceLimit = 100.0;
    record->OperationMode = 9;
  }
  // The state lives in the storage array, so its destructor is called by hand and nothing is
  // deleted; the bytes go with the Mover.
  ~Mover() { state->~ControllerMoverState(); }
  alignas(ControllerMoverState) unsigned char storage[sizeof(ControllerMoverState)] = {};
  ControllerMoverState* state;
  std::unique_ptr<MoverControlRecord> record;
  GeneralParameterRecord general;
  FeedForwardParameterRecord feedForward;
  FeedForwardStageState ffState;
};

TEST(CommutationStage, PhaseAdvanceAndPartWraps) {
  Mover m;
  m.record->Input.ActPartObjectId = 0x05000001;
  m.record->Input.ActPartIsClosed = 1;
  m.record->PartLength = 1000.0;
  m.record->EncoderPosition = 999.8;
  m.record->TargetVelocity = 1000.0;  // + 0.00075 s x 1000 mm/s = 0.75
  CommutationStage(m.ffState, *m.record, m.feedForward);
  // 999.8 + 0.75 = 1000.55 lies beyond the part's end, so one part length comes off and 0.55
  // remains.
  EXPECT_NEAR(m.record->CommutationPosition, 999.8 + 0.75 - 1000.0, 1e-9);
  m.record->EncoderPosition = 0.2;
  m.record->TargetVelocity = -1000.0;
  CommutationStage(m.ffState, *m.record, m.feedForward);
  // The advance takes the sign of the target velocity: 0.2 - 0.75 = -0.55, and one part length is
  // added to give 999.45.
  EXPECT_NEAR(m.record->CommutationPosition, 0.2 - 0.75 + 1000.0, 1e-9);
  // An open part does not wrap.
  m.record->Input.ActPartIsClosed = 0;
  CommutationStage(m.ffState, *m.record, m.feedForward);
  EXPECT_NEAR(m.record->CommutationPosition, 0.2 - 0.75, 1e-9);
  // On no part the commutation filter runs (0 Hz: it passes).
  m.record->Input.ActPartObjectId = 0;
  m.record->TargetVelocity = 0.0;
  m.record->EncoderPosition = 12.5;
  CommutationStage(m.ffState, *m.record, m.feedForward);
  EXPECT_EQ(m.record->CommutationPosition, 12.5);
  EXPECT_EQ(m.ffState.CommutationTrack, 12.5);
}

// The force command is limited first, then divided by the force constant, then the current step is
// limited. In the "force limit" row 150 N becomes 100 N, so 10 A; the last current of 9 A keeps
// that step at 1 A, below the rate limit. In the rate rows 90 N asks for 9 A from 0, and only the
// current is cut while the force command stays 90 N.
TEST(OutputStage, ForceLimitAndCurrentRate) {
  struct Case {
    const char* what;
    uint16_t mode;
    double force, last, k;
    uint16_t control, eventCode;
    double current, forceAfter;
    bool limited;
  } cases[] = {
      {"within", 9, 20.0, 0.0, 10.0, 0x0F, 0, 2.0, 20.0, false},
      {"force limit", 9, 150.0, 9.0, 10.0, 0x0F, 0, 10.0, 100.0, true},
      {"di/dt 4 outside mode 8", 9, 90.0, 0.0, 10.0, 0x0F, 0, 4.0, 90.0, true},
      {"di/dt 2 in mode 8", 8, 90.0, 0.0, 10.0, 0x0F, 0, 2.0, 90.0, true},
      {"an event code", 9, 20.0, 0.0, 10.0, 0x0F, 0x1201, 0.0, 20.0, false},
      {"force constant 0", 9, 20.0, 0.0, 0.0, 0x0F, 0, 0.0, 20.0, false},
      {"not enabled", 9, 20.0, 0.0, 10.0, 0x07, 0, 0.0, 20.0, false},
  };
  for (const Case& c : cases) {
    Mover m;
    m.record->OperationMode = c.mode;
    m.record->ForceCommand = c.force;
    m.record->LastSetCurrent = c.last;
    m.record->ControlWord = c.control;
    m.record->EventCode = c.eventCode;
    // 0x27 does not contain bit 0x800, so a set bit afterwards comes from this call.
    m.record->StatusWord = 0x27;
    OutputStage(*m.state, *m.record, m.general, OutputMoverValues{c.k, 200.0});
    EXPECT_DOUBLE_EQ(m.record->Output.SetCurrent, c.current) << c.what;
    EXPECT_DOUBLE_EQ(m.record->ForceCommand, c.forceAfter) << c.what;
    EXPECT_EQ((m.record->StatusWord & 0x800) != 0, c.limited) << c.what;
    // The last current follows the current really put out, also when that is 0, so the next
    // cycle's rate limit starts from there.
    EXPECT_EQ(m.record->LastSetCurrent, c.current) << c.what;
  }
}

TEST(OutputStage, CopiesReportsAndEndOfCycle) {
  Mover m;
  motiontest::FakeBodeData sink;
  m.state->TestSink = &sink;
  m.state->TestActive = 1;
  m.record->TargetPosition = 5.0;
  m.record->TargetVelocity = 50.0;
  m.record->CommutationPosition = 6.0;
  m.record->ForceCommand = 40.0;
  m.record->FilteredPosition = 4.9;
  m.record->EnableEdge = 1;
  m.state->ShutdownEdge = 1;
  m.record->Input.ActPartLength = 1000.0;
  // This result is expected in Control2 of the output.
  m.record->Mover1DetectionResult = 3;
  OutputStage(*m.state, *m.record, m.general, OutputMoverValues{10.0, 200.0});
  EXPECT_EQ(m.record->Output.Control, 0x0F);
  EXPECT_EQ(m.record->Output.Control2, 3);
  EXPECT_EQ(m.record->Output.SetPosition, 5.0);
  EXPECT_EQ(m.record->Output.SetComPosition, 6.0);
  EXPECT_EQ(m.state->CoupledForce, 40.0);
  ASSERT_EQ(sink.reports.size(), 1u);
  // 40 N of the 200 N passed in as the second output value is 0.2, or 200 per mille.
  EXPECT_DOUBLE_EQ(sink.reports[0].Effort, 200.0);  // per mille of the rated force
  EXPECT_EQ(sink.status, m.record->StatusWord);
  // The edges last one cycle: the output stage, as the last one, clears them after the other
  // stages have had the chance to see them.
  EXPECT_EQ(m.record->EnableEdge, 0);
  EXPECT_EQ(m.state->ShutdownEdge, 0);
  EXPECT_EQ(m.state->PreviousPartLength, 1000.0);
  EXPECT_EQ(m.record->LastTargetVelocity, 50.0);
  EXPECT_EQ(m.record->LastFilteredPosition, 4.9);
  EXPECT_EQ(m.state->ActualRingCounter.load(), 1u);
}

}  // namespace
