// The setpoint intake as tables: extrapolation by interpolator type with
// stale, wrapped and future stamps; the part, the force limit and coupling;
// the control word's edges, event code and status.
#include <gtest/gtest.h>

#include <memory>

#include "movercontrol/SetpointExchange.h"
#include "movercontrol/SetpointIntake.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;

// A mover ready to take setpoints: the part id must not be zero, or Take fails before it sets any
// target. The storage is initialised ahead of the constructor's body, so the state is built in
// zeroed bytes; it was built in place, so its destructor is called by hand.
struct World {
  World() {
    state = ConstructMoverState(stateStorage);
    record = std::make_unique<MoverControlRecord>();
    record->Input.ActPartObjectId = 0x05000001;
    record->Input.ActPartLength = 1000.0;
    general = InitialGeneralRecord();
  }
  ~World() { state->~ControllerMoverState(); }
  // now is a full 64-bit time in nanoseconds, while the samples are pushed with 32-bit stamps.
  QbResult Take(uint64_t now) { return TakeSetpoint(*state, now, *record, general, mover); }

  alignas(ControllerMoverState) unsigned char stateStorage[sizeof(ControllerMoverState)] = {};
  ControllerMoverState* state;
  std::unique_ptr<MoverControlRecord> record;
  GeneralParameterRecord general;
  // The second value, 300, is the force limit that holds when the general record sets no lower
  // one.
  IntakeMoverValues mover{200.0, 300.0};
};

DriveSetpoint Basic(uint16_t control, double p, double v, double a) {
  DriveSetpoint s{};
  s.ControlWord = control;
  s.Position = p;
  s.Velocity = v;
  s.Acceleration = a;
  return s;
}

TEST(Intake, ExtrapolationByType) {
  // Type 1 adds v x dt to the position and a x dt to the velocity: 10 + 100 x 0.001 = 10.1 and 100
  // + 1000 x 0.001 = 101. It has no a x dt x dt / 2 term, which would give 10.1005. In the cubic
  // rows the 0.0 term is half the acceleration of the entry before, even for type 3, which
  // otherwise starts from the newest. A stale sample or one ahead of now is held as it is.
  struct Case {
    const char* what;
    uint32_t type;
    uint64_t now;  // the sample at 1 ms, the one before at 0
    double position, velocity, acceleration;
  } cases[] = {
      {"type 0 holds", 0, 2000000, 10.0, 100.0, 1000.0},
      {"type 1, 1 ms old", 1, 2000000, 10.1, 101.0, 1000.0},
      // Cubic from the newest entry: j = (1000 - 0) / 0.001 = 1e6.
      {"type 3, 1 ms", 3, 2000000, 1e6 / 6 * 1e-9 + 0.0 * 1e-6 + 100.0 * 1e-3 + 10.0, 1e6 * 0.5 * 1e-6 + 1000.0 * 1e-3 + 100.0,
       1e6 * 1e-3 + 1000.0},
      // From the entry before (p 9.9, v 99, a 0), dt still from the newest.
      {"type 2, 1 ms", 2, 2000000, 1e6 / 6 * 1e-9 + 0.0 + 99.0 * 1e-3 + 9.9, 1e6 * 0.5 * 1e-6 + 0.0 + 99.0,
       1e6 * 1e-3 + 0.0},
      {"type 1, stale (3 ms > 2 x 1 ms)", 1, 4000001, 10.0, 100.0, 1000.0},
      {"type 1, a stamp ahead of now", 1, 500000, 10.0, 100.0, 1000.0},
  };
  for (const Case& c : cases) {
    World w;
    // Set before the pushes, because the writer works out the cubic coefficients as it stores a
    // sample and chooses by this type.
    w.state->InterpolatorType = c.type;
    // This sample gives the next one its period of 1 ms and the acceleration of 0 from which the
    // jerk is taken.
    ASSERT_EQ(PushDriveSetpoint(*w.state, 0, Basic(0x0F, 9.9, 99.0, 0.0)), QB_OK);
    ASSERT_EQ(PushDriveSetpoint(*w.state, 1000000, Basic(0x0F, 10.0, 100.0, 1000.0)), QB_OK);
    ASSERT_EQ(w.Take(c.now), QB_OK) << c.what;
    EXPECT_NEAR(w.record->TargetPosition, c.position, 1e-9) << c.what;
    EXPECT_NEAR(w.record->TargetVelocity, c.velocity, 1e-9) << c.what;
    EXPECT_NEAR(w.record->TargetAcceleration, c.acceleration, 1e-9) << c.what;
    EXPECT_EQ(w.record->TaskTime, c.now);
  }
}

TEST(Intake, AWrappedStampIsAged) {
  World w;
  w.state->InterpolatorType = 1;
  // The two stamps are 0xF0000 ns apart, so an age of 0x20000 ns is well below two periods and the
  // sample is not stale. The expected position is 10 + 100 x 0.000131072 = 10.0131072.
  ASSERT_EQ(PushDriveSetpoint(*w.state, 0xFFF00000u, Basic(0x0F, 0.0, 100.0, 0.0)), QB_OK);
  ASSERT_EQ(PushDriveSetpoint(*w.state, 0xFFFF0000u, Basic(0x0F, 10.0, 100.0, 0.0)), QB_OK);
  // now = 0x00010000 after the wrap: 0x20000 ns old.
  ASSERT_EQ(w.Take(0x100010000ull), QB_OK);
  EXPECT_NEAR(w.record->TargetPosition, 10.0 + 100.0 * 0x20000 * 1e-9, 1e-12);
}

TEST(Intake, PartForceLimitAndCoupling) {
  World w;
  ASSERT_EQ(PushDriveSetpoint(*w.state, 0, Basic(0x0F, 1.0, 0.0, 0.0)), QB_OK);
  w.record->Input.ActPartObjectId = 0;
  w.record->StatusWord = 0x0827;
  EXPECT_EQ(w.Take(0), QbResult(0x98110706));
  EXPECT_EQ(w.record->StatusWord, 0x0027);  // bit 0x800 cleared before the part test
  // The sample holds 1.0, but a take refused for want of a part leaves the target alone.
  EXPECT_EQ(w.record->TargetPosition, 0.0);
  w.record->Input.ActPartObjectId = 0x05000001;
  w.state->PreviousPartLength = 800.0;
  // Taking does not use up the entry, so the one sample pushed above serves all the takes in this
  // test.
  ASSERT_EQ(w.Take(0), QB_OK);
  EXPECT_EQ(w.record->PartLength, 1000.0);
  // Half of the previous length, 800, and not of the 1000 that the same take stores as PartLength.
  EXPECT_EQ(w.record->HalfPartLength, 400.0);
  EXPECT_EQ(w.record->ForceLimit, 300.0);
  EXPECT_EQ(w.record->ForceLimitActive, 0);
  // The lower limit wins, and the active flag is set only when that is the general one: 120
  // against 300 gives 120 and 1, 500 against 300 gives 300 and 0.
  w.general.ForceLimitEnable = 1;
  w.general.ForceLimit = 120.0;
  ASSERT_EQ(w.Take(0), QB_OK);
  EXPECT_EQ(w.record->ForceLimit, 120.0);
  EXPECT_EQ(w.record->ForceLimitActive, 1);
  w.general.ForceLimit = 500.0;
  ASSERT_EQ(w.Take(0), QB_OK);
  EXPECT_EQ(w.record->ForceLimit, 300.0);
  EXPECT_EQ(w.record->ForceLimitActive, 0);
  // Coupling turns mode 8 into 10 and reports the change.
  w.state->Coupled = 1;
  w.record->OperationMode = 8;
  ASSERT_EQ(w.Take(0), QB_OK);
  EXPECT_EQ(w.record->OperationMode, 10u);
  EXPECT_EQ(w.record->ModeChanged, 1);
}

TEST(Intake, ControlWordEdgesEventCodeAndStatus) {
  // Enable is the rise of bit 3, so 0x0F to 0x1F gives none. Going from 0x06 straight to 0x0F also
  // raises bit 0 but counts as enable alone, not as switch on. 0x06 to 0x86 changes only the reset
  // bit and gives none of the three edges.
  struct Case {
    uint16_t last, next;
    uint16_t eventBefore;
    uint8_t enable, switchOn, shutdown;
    uint16_t eventAfter;
  } cases[] = {
      {0x06, 0x0F, 0, 1, 0, 0, 0},       {0x07, 0x0F, 0, 1, 0, 0, 0},   {0x0F, 0x1F, 0, 0, 0, 0, 0},
      {0x06, 0x07, 0, 0, 1, 0, 0},       {0x00, 0x06, 0, 0, 0, 1, 0},   {0x0F, 0x06, 0, 0, 0, 1, 0},
      {0x06, 0x86, 0x1201, 0, 0, 0, 0},  // fault reset edge clears the code
      {0x0F, 0x0F, 0x1201, 0, 0, 0, 0x1201},
  };
  for (const Case& c : cases) {
    World w;
    w.record->LastControlWord = c.last;
    w.record->ControlWord = c.last;
    w.record->EventCode = c.eventBefore;
    ASSERT_EQ(PushDriveSetpoint(*w.state, 0, Basic(c.next, 5.0, 0.0, 0.0)), QB_OK);
    ASSERT_EQ(w.Take(0), QB_OK);
    EXPECT_EQ(w.record->ControlWord, c.next);
    EXPECT_EQ(w.record->EnableEdge, c.enable) << std::hex << c.last << " -> " << c.next;
    EXPECT_EQ(w.record->SwitchOnEdge, c.switchOn) << std::hex << c.last << " -> " << c.next;
    // This edge is kept in the state, the other two in the record.
    EXPECT_EQ(w.state->ShutdownEdge, c.shutdown) << std::hex << c.last << " -> " << c.next;
    EXPECT_EQ(w.record->EventCode, c.eventAfter) << std::hex << c.last << " -> " << c.next;
  }
  // A held fault reset clears a code that arrives later; the status shows the
  // fault while a code is pending.
  World w;
  // The word before already has bit 0x80, so the sample brings no new edge and the code is cleared
  // by the level alone.
  w.record->ControlWord = 0x80;
  w.record->EventCode = 0x1002;
  w.record->StatusWord = 0x0F;
  ASSERT_EQ(PushDriveSetpoint(*w.state, 0, Basic(0x80, 5.0, 0.0, 0.0)), QB_OK);
  ASSERT_EQ(w.Take(0), QB_OK);
  // The status shows the fault in the same take that clears the code, so it has to be formed from
  // the code as it was before clearing.
  EXPECT_EQ(w.record->StatusWord, 0x08);
  EXPECT_EQ(w.record->EventCode, 0u);
  EXPECT_EQ(w.record->TargetPosition, w.record->FilteredPosition);  // bit 3 and bit 0 clear
}

TEST(Intake, TargetsByBit3AndBit0) {
  World w;
  // Filtered position 7, old target 3 and sample 5 all differ, so the result tells which one was
  // used.
  w.record->FilteredPosition = 7.0;
  w.record->TargetPosition = 3.0;
  w.record->StatusWord = 0x1027;
  ASSERT_EQ(PushDriveSetpoint(*w.state, 0, Basic(0x07, 5.0, 50.0, 0.0)), QB_OK);  // bit 3 clear, bit 0 set
  ASSERT_EQ(w.Take(0), QB_OK);
  // With bit 0 set but bit 3 clear the old target is held and its velocity becomes zero.
  EXPECT_EQ(w.record->TargetPosition, 3.0);
  EXPECT_EQ(w.record->TargetVelocity, 0.0);
  EXPECT_EQ(w.record->StatusWord & 0x1000, 0);
  ASSERT_EQ(PushDriveSetpoint(*w.state, 0, Basic(0x0F, 5.0, 50.0, 0.0)), QB_OK);
  ASSERT_EQ(w.Take(0), QB_OK);
  // With bit 3 set the sample is followed. It is taken at its own stamp, so its age is zero and
  // extrapolation adds nothing.
  EXPECT_EQ(w.record->TargetPosition, 5.0);
  EXPECT_EQ(w.record->TargetVelocity, 50.0);
}

}  // namespace

namespace {

TEST(Intake, TenThousandCyclesAllocateNothing) {
  World w;
  w.state->InterpolatorType = 2;
  // Opened after the World is built, so that the record's own allocation is not counted.
  qbstandin::AllocationScope scope;
  for (uint32_t i = 0; i < 10000; ++i) {
    // Every seventh word has bit 3 clear, so both the holding and the following of targets are
    // run. The acceleration goes 0, 10, 20, which keeps the jerk from being zero. The largest
    // stamp, 9999 x 250000, still fits in 32 bits.
    PushDriveSetpoint(*w.state, i * 250000u, Basic(i % 7 == 0 ? 0x07 : 0x0F, i * 0.1, 400.0, (i % 3) * 10.0));
    // Taken 0.1 ms after the stamp, less than the 0.25 ms period, so the samples are extrapolated
    // and do not go stale.
    w.Take(static_cast<uint64_t>(i) * 250000u + 100000u);
  }
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
