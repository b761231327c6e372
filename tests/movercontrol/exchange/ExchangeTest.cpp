// The setpoint ring writers, the actual-value rings and their readers as
// sequences worked out by hand, and the controller's drive exchange codes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "framework/object/ObjectMemory.h"
#include "movercontrol/Controller.h"
#include "movercontrol/SetpointExchange.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;

struct StateHolder {
  StateHolder() { state = ConstructMoverState(storage); }
  ~StateHolder() { state->~ControllerMoverState(); }
  alignas(ControllerMoverState) unsigned char storage[sizeof(ControllerMoverState)] = {};
  ControllerMoverState* state;
};

DriveSetpoint Basic(uint16_t control, double p, double v, double a, double j = 0.0) {
  DriveSetpoint s{};
  s.ControlWord = control;
  s.Position = p;
  s.Velocity = v;
  s.Acceleration = a;
  s.Jerk = j;
  return s;
}

ExtendedSetpoint Extended(uint16_t control, double p, double modulo) {
  ExtendedSetpoint s{};
  s.ControlWord = control;
  s.Position = p;
  s.ModuloLength = modulo;
  s.RequestedMode = 8;
  s.PartKey = 0x77;
  return s;
}

SetpointEntry Newest(const ControllerMoverState& state) {
  SetpointEntry e{};
  EXPECT_TRUE(TakeNewestSetpoint(state, e));
  return e;
}

TEST(SetpointRing, BasicSamplesWithPeriodAndCoefficients) {
  StateHolder h;
  ControllerMoverState& s = *h.state;
  s.Time.SetpointWriteOffset = 100;
  SetpointEntry e{};
  EXPECT_FALSE(TakeNewestSetpoint(s, e));
  ASSERT_EQ(PushDriveSetpoint(s, 1000, Basic(0x0F, 1.0, 2.0, 3.0, 4.0)), QB_OK);
  e = Newest(s);
  EXPECT_EQ(s.SetpointRingCounter.load(), 1u);
  EXPECT_EQ(e.TimeStamp, 1100u);
  EXPECT_EQ(e.Position, 1.0);
  EXPECT_EQ(e.Jerk, 4.0);
  EXPECT_EQ(e.ControlWord, 0x0F);
  EXPECT_EQ(e.SamplePeriod, 0.0);
  // Type 2: the period and the coefficients from the entry before.
  ASSERT_EQ(PushDriveSetpoint(s, 1000 + 1000000, Basic(0x0F, 1.1, 2.0, 5.0)), QB_OK);
  e = Newest(s);
  EXPECT_DOUBLE_EQ(e.SamplePeriod, 0.001);
  EXPECT_EQ(e.CubicCoefficientsValid, 3u);
  EXPECT_DOUBLE_EQ(e.CubicJerk, 2000.0);  // (5 - 3) / 0.001
  EXPECT_DOUBLE_EQ(e.HalfAcceleration, 1.5);
  // Type 1: the period is measured too (the stale rule needs it), no
  // coefficients.
  s.InterpolatorType = 1;
  ASSERT_EQ(PushDriveSetpoint(s, 1000 + 3000000, Basic(0x0F, 1.2, 2.0, 5.0)), QB_OK);
  e = Newest(s);
  EXPECT_DOUBLE_EQ(e.SamplePeriod, 0.002);
  EXPECT_EQ(e.CubicCoefficientsValid, 0u);
  // A wrapped stamp still gives the period.
  ASSERT_EQ(PushDriveSetpoint(s, 0xFFFFFF00u, Basic(0x0F, 1.3, 2.0, 5.0)), QB_OK);
  ASSERT_EQ(PushDriveSetpoint(s, 0x00000F00u, Basic(0x0F, 1.4, 2.0, 5.0)), QB_OK);
  EXPECT_DOUBLE_EQ(Newest(s).SamplePeriod, 0x1000 * 1e-9);
  EXPECT_EQ(s.SetpointRingCounter.load(), 5u);
}

// A writer stores only the words it changes: what a form does not carry
// keeps what the slot held (four writes ago, the ring having four slots),
// and the words shared by two fields keep their other half. Five extended
// samples (positions 0 to 4 from the start at 0), then the drive form into
// the slot of the second, then the extended form into that of the third.
TEST(SetpointRing, AFormKeepsWhatItDoesNotCarry) {
  StateHolder h;
  ControllerMoverState& s = *h.state;
  s.InterpolatorType = 2;
  for (uint32_t k = 0; k < 5; ++k) {
    ExtendedSetpoint x = Extended(0x0F, 1.0 + k, 2000.0);
    x.SetpointForce = 12.5;
    x.Acceleration = 2.0;
    ASSERT_EQ(PushExtendedSetpoint(s, 1000000 * (k + 1), x), QB_OK);
  }
  const SetpointEntry cubic = Newest(s);
  EXPECT_EQ(cubic.CubicCoefficientsValid, 3u);
  EXPECT_EQ(cubic.CubicJerk, 0.0);
  EXPECT_EQ(cubic.HalfAcceleration, 1.0);
  // The drive form into the first slot again, as type 1: part key,
  // requested mode, force and the coefficients stay; the sequence and the
  // control word are its own.
  s.InterpolatorType = 1;
  ASSERT_EQ(PushDriveSetpoint(s, 6000000, Basic(0x1F, 9.0, 3.0, 4.0, 5.0)), QB_OK);
  SetpointEntry e = Newest(s);
  EXPECT_EQ(e.TimeStamp, 6000000u);
  EXPECT_EQ(e.PartKey, 0x77u);
  EXPECT_EQ(e.RequestedMode, 8u);
  EXPECT_EQ(e.ControlWord, 0x1F);
  EXPECT_EQ(e.Sequence, 6u);
  EXPECT_EQ(e.SetpointForce, 12.5);
  EXPECT_EQ(e.Position, 9.0);
  EXPECT_EQ(e.Velocity, 3.0);
  EXPECT_EQ(e.Acceleration, 4.0);
  EXPECT_EQ(e.Jerk, 5.0);
  EXPECT_DOUBLE_EQ(e.SamplePeriod, 0.001);
  EXPECT_EQ(e.CubicCoefficientsValid, 0u);
  EXPECT_EQ(e.HalfAcceleration, 1.0);
  // Type 3 again: the jerk from the acceleration of the entry just before.
  s.InterpolatorType = 3;
  ExtendedSetpoint x = Extended(0x06, 50.0, 2000.0);  // shutdown: the position stays
  x.Acceleration = 6.0;
  ASSERT_EQ(PushExtendedSetpoint(s, 8000000, x), QB_OK);
  e = Newest(s);
  EXPECT_EQ(e.Position, 2.0);
  EXPECT_EQ(e.Jerk, 0.0);  // the extended form carries none: the slot's
  EXPECT_EQ(e.ControlWord, 0x06);
  EXPECT_EQ(e.Sequence, 7u);
  EXPECT_DOUBLE_EQ(e.SamplePeriod, 0.002);
  EXPECT_EQ(e.CubicCoefficientsValid, 3u);
  EXPECT_DOUBLE_EQ(e.CubicJerk, 1000.0);  // (6 - 4) / 0.002
  EXPECT_DOUBLE_EQ(e.JerkSixth, 1000.0 / 6.0);
  EXPECT_DOUBLE_EQ(e.HalfJerk, 500.0);
  EXPECT_DOUBLE_EQ(e.HalfAcceleration, 2.0);
}

// A reader of the entry that write n published may find it torn once the
// writer could have come round to its slot: the newest entry's slot takes
// write n + 4, begun when n + 3 was published; the slot of the one before
// takes write n + 3.
TEST(SetpointRing, AReaderKnowsWhenTheWriterMayHaveComeRoundToItsSlot) {
  StateHolder h;
  ControllerMoverState& s = *h.state;
  ASSERT_EQ(PushDriveSetpoint(s, 0, Basic(0x0F, 1.0, 0.0, 0.0)), QB_OK);
  const uint32_t n = s.SetpointRingCounter.load();
  const bool newestWhole[] = {true, true, true, false, false};
  const bool beforeWhole[] = {true, true, false, false, false};
  for (uint32_t later = 0; later < 5; ++later) {
    EXPECT_EQ(SetpointWordsAreWholeSince(s, n, 3), newestWhole[later]) << later;
    EXPECT_EQ(SetpointWordsAreWholeSince(s, n, 2), beforeWhole[later]) << later;
    ASSERT_EQ(PushDriveSetpoint(s, 250000 * (later + 1), Basic(0x0F, 2.0 + later, 0.0, 0.0)), QB_OK);
  }
  EXPECT_EQ(Newest(s).Position, 6.0);
}

TEST(SetpointRing, NonFiniteSamplesAreRefused) {
  StateHolder h;
  ControllerMoverState& s = *h.state;
  ASSERT_EQ(PushDriveSetpoint(s, 10, Basic(0x0F, 1.0, 0.0, 0.0)), QB_OK);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(PushDriveSetpoint(s, 20, Basic(0x0F, nan, 0.0, 0.0)), QbResult(0x98110706));
  EXPECT_EQ(PushDriveSetpoint(s, 20, Basic(0x0F, 1.0, 0.0, inf)), QbResult(0x98110706));
  ExtendedSetpoint bad = Extended(0x0F, 1.0, 2000.0);
  bad.SetpointForce = nan;
  EXPECT_EQ(PushExtendedSetpoint(s, 20, bad), QbResult(0x98110706));
  bad = Extended(0x0F, 1.0, inf);
  EXPECT_EQ(PushExtendedSetpoint(s, 20, bad), QbResult(0x98110706));
  EXPECT_EQ(s.SetpointRingCounter.load(), 1u);
  EXPECT_EQ(Newest(s).Position, 1.0);
}

TEST(SetpointRing, ExtendedSamplesUnwrapAndStartAtTheActualPosition) {
  StateHolder h;
  ControllerMoverState& s = *h.state;
  s.SetpointStartPosition = 1985.0;  // the group's filtered position
  // Shutdown: no position written.
  ASSERT_EQ(PushExtendedSetpoint(s, 0, Extended(0x06, 1980.0, 2000.0)), QB_OK);
  EXPECT_EQ(Newest(s).Position, 0.0);
  // Straight from shutdown to enable operation: starts at the actual position.
  ASSERT_EQ(PushExtendedSetpoint(s, 250000, Extended(0x0F, 1990.0, 2000.0)), QB_OK);
  EXPECT_EQ(Newest(s).Position, 1985.0);
  // 1990 to 10 with modulo 2000 is a step of +20.
  ASSERT_EQ(PushExtendedSetpoint(s, 500000, Extended(0x0F, 10.0, 2000.0)), QB_OK);
  EXPECT_DOUBLE_EQ(s.PositionStep, 20.0);
  EXPECT_DOUBLE_EQ(Newest(s).Position, 2005.0);
  // Backwards over the previous modulo length, then a modulo change.
  ASSERT_EQ(PushExtendedSetpoint(s, 750000, Extended(0x0F, 1995.0, 2000.0)), QB_OK);
  EXPECT_DOUBLE_EQ(s.PositionStep, -15.0);
  ASSERT_EQ(PushExtendedSetpoint(s, 1000000, Extended(0x0F, 5.0, 1000.0)), QB_OK);
  // d = 5 - 1995 = -1990 < -2000/2: + 2000 (the previous modulo length).
  EXPECT_DOUBLE_EQ(s.PositionStep, 10.0);
  const SetpointEntry e = Newest(s);
  EXPECT_EQ(e.RequestedMode, 8u);
  EXPECT_EQ(e.PartKey, 0x77u);
  // Switched on again after shutdown: starts at the actual position again.
  s.SetpointStartPosition = 3.0;
  ASSERT_EQ(PushExtendedSetpoint(s, 1250000, Extended(0x06, 6.0, 1000.0)), QB_OK);
  ASSERT_EQ(PushExtendedSetpoint(s, 1500000, Extended(0x07, 7.0, 1000.0)), QB_OK);
  EXPECT_EQ(Newest(s).Position, 3.0);
  ASSERT_EQ(PushExtendedSetpoint(s, 1750000, Extended(0x0F, 8.0, 1000.0)), QB_OK);
  EXPECT_DOUBLE_EQ(Newest(s).Position, 4.0);
  EXPECT_EQ(s.ExtendedFormat.load(), 1u);
}

TEST(ActualRings, ReadersExtrapolateAndFollowTheForm) {
  StateHolder h;
  ControllerMoverState& s = *h.state;
  auto record = std::make_unique<MoverControlRecord>();
  record->FilteredPosition = 100.0;
  record->FilteredVelocity = 1000.0;  // mm/s
  record->EncoderPosition = 101.0;
  record->StatusWord = 0x27;
  record->ControlWord = 0x0F;
  record->Output.SetCurrent = 2.5;
  record->Input.ActPartObjectId = 0x05000001;
  record->OperationMode = 8;
  s.Time.ActualWriteOffset = 0;
  s.Time.ActualReadOffset = 0;
  PushActualValues(s, 0xFFFFF000u, *record);  // basic form
  EXPECT_EQ(s.SetpointStartPosition.load(), 100.0);
  DriveActualValues basic{};
  // Read 0x2000 ns later, across the wrap: + 1000 mm/s x 8192 ns.
  ReadDriveActualValues(s, 0x00001000u, basic);
  EXPECT_NEAR(basic.Position, 100.0 + 1000.0 * 8192e-9, 1e-12);
  EXPECT_EQ(basic.Current, 2.5);
  EXPECT_EQ(basic.StatusWord, 0x27u);
  record->EventCode = 0x1201;  // a pending event: no current
  PushActualValues(s, 0, *record);
  ReadDriveActualValues(s, 0, basic);
  EXPECT_EQ(basic.Current, 0.0);
  // The extended read switches the form; the next write goes there.
  ExtendedActualValues extended{};
  ReadNewestActualValues(s, 0, extended);
  EXPECT_EQ(s.ExtendedFormat.load(), 1u);
  PushActualValues(s, 0, *record);
  ReadNewestActualValues(s, 0, extended);
  EXPECT_EQ(extended.Position, 101.0);
  EXPECT_EQ(extended.PartObjectId, 0x05000001u);
  EXPECT_EQ(extended.OperationMode, 8u);
  EXPECT_EQ(s.ActualRingExtendedCounter.load(), 1u);
  EXPECT_EQ(s.ActualRingCounter.load(), 2u);
}

TEST(SetpointRing, TheWritersAndReadersAllocateNothing) {
  StateHolder h;
  ControllerMoverState& s = *h.state;
  auto record = std::make_unique<MoverControlRecord>();
  qbstandin::AllocationScope scope;
  for (uint32_t i = 0; i < 10000; ++i) {
    PushDriveSetpoint(s, i * 250000, Basic(0x0F, i * 0.1, 400.0, 0.0));
    PushExtendedSetpoint(s, i * 250000, Extended(0x0F, i * 0.1, 2000.0));
    SetpointEntry e{};
    TakeNewestSetpoint(s, e);
    PushActualValues(s, i * 250000, *record);
    DriveActualValues a{};
    ReadDriveActualValues(s, i * 250000, a);
  }
  EXPECT_EQ(scope.Count(), 0u);
}

TEST(DriveExchange, AnswersByKindAndId) {
  using MoverControllerCore::QbCom::Controller;
  Controller* c = NewComponentObject<Controller>();
  c->AddRef();
  void* out = nullptr;
  ASSERT_EQ(c->QueryInterface(IID_IDriveExchange, &out), QB_OK);
  auto* exchange = static_cast<IDriveExchange*>(out);
  DriveSetpoint setpoint{};
  DriveActualValues actual{};
  EXPECT_EQ(exchange->WriteData(0, kIdDriveSetpoint, &setpoint, nullptr, 2), QbResult(0x98110709));
  EXPECT_EQ(exchange->WriteData(0, kIdExtendedSetpoint, &setpoint, nullptr, 0), QbResult(0x98110706));
  EXPECT_EQ(exchange->ReadData(0, kIdDriveActualValues, &actual, nullptr, 5), QbResult(0x98110706));
  EXPECT_EQ(exchange->ReadData(0, kIdDriveActualValues, &actual, nullptr, 3), QbResult(0x98110709));
  // Outside OP there is no slot to exchange with.
  EXPECT_EQ(exchange->WriteData(0, kIdDriveSetpoint, &setpoint, nullptr, 0), QbResult(0x98110712));
  EXPECT_EQ(exchange->ReadData(0, kIdDriveActualValues, &actual, nullptr, 1), QbResult(0x98110712));
  EXPECT_EQ(exchange->Execute(0, 0, nullptr, nullptr, 0), QbResult(0x80004001));
  exchange->Release();
  ASSERT_EQ(c->QueryInterface(IID_IDriveLink, &out), QB_OK);
  auto* link = static_cast<IDriveLink*>(out);
  EXPECT_EQ(link->Reserved3(), QB_OK);
  IComponentObject* object = nullptr;
  EXPECT_EQ(link->GetObject(&object), QB_OK);
  EXPECT_EQ(object, static_cast<IComponentObject*>(c));
  EXPECT_EQ(link->GetObject(nullptr), QbResult(0x80004003));
  link->Release();
  EXPECT_EQ(c->Release(), 0u);
}

}  // namespace
