/*
 * Turns the newest ring setpoint, or a test sink's sample while a test is active, into the targets
 * of one mover for one task time. The chosen setpoint is kept in state.CurrentSetpoint, which is
 * not reset when the ring yields nothing, so the previous one goes on serving. After the
 * extrapolation come the part and force limits, the fault status, the edges between the last and
 * the present control word, and the mode. The targets are set last because they depend on the
 * control word just taken.
 */
#include "movercontrol/SetpointIntake.h"

#include <algorithm>

#include "movercontrol/SetpointExchange.h"

namespace QbIoKyr::MoverControllerCore {

namespace {

// The age of a stamp at `now` in s: a stamp ahead of now by less than
// 0x7FFFFFFF ns is not extrapolated backwards; one further ahead has wrapped.
double AgeOf(uint32_t now, uint32_t stamp) {
  // The unsigned subtraction holds across the 32-bit wrap: now 0x10 and stamp 0xFFFFFFF0 give
  // 0x20, an age of 32 ns.
  if (now >= stamp || stamp - now >= 0x7FFFFFFFu) return static_cast<double>(now - stamp) * 1e-9;
  return 0.0;
}

}  // namespace

QbResult TakeSetpoint(ControllerMoverState& state, uint64_t taskTime_ns, MoverControlRecord& record,
                      const GeneralParameterRecord& general, const IntakeMoverValues& mover) {
  record.TaskTime = taskTime_ns;
  SetpointEntry& current = state.CurrentSetpoint;
  if (state.TestActive.load(std::memory_order_relaxed) && state.TestSink) {
    // With the last control word as the present one, no edge can arise further down while the test
    // runs.
    current.ControlWord = record.LastControlWord;
    BodeSample sample{record.FilteredPosition, 0.0, 0.0};
    state.TestSink->TakeSample(&sample);
    current.Position = sample.Position;
    current.Velocity = sample.Velocity;
    // The excitation counts in thousandths of the rated force: 50 at 200 N rated gives 10 N.
    current.SetpointForce = mover.RatedForce / 1000.0 * sample.Excitation;
  } else {
    SetpointEntry newest{};
    if (TakeNewestSetpoint(state, newest)) {
      const uint32_t counter = newest.Sequence;
      // The low two bits of the sequence pick one of four slots: for sequence 8 the entry before
      // lies in slot 3.
      SetpointEntry before = state.SetpointRing[(counter - 1) & 3].Load();
      // A writer two writes on may be storing into the slot of the entry
      // before: then it is not taken as the base.
      if (!SetpointWordsAreWholeSince(state, counter, 2)) before.Sequence = counter;
      const uint32_t now = static_cast<uint32_t>(taskTime_ns) + state.Time.SetpointReadOffset;
      double dt = AgeOf(now, newest.TimeStamp);
      // Zero switches the age limit off; with 0.001 s an age of 0.0025 s counts as 0, while 0.0015
      // s is used.
      state.SamplePeriod = newest.SamplePeriod;
      // A stale setpoint is held, not extrapolated.
      if (state.SamplePeriod != 0.0 && dt > 2.0 * state.SamplePeriod) dt = 0.0;
      current = newest;
      state.CubicCoefficientsValid = newest.CubicCoefficientsValid;
      state.JerkSixth = newest.JerkSixth;
      state.HalfAcceleration = newest.HalfAcceleration;
      state.HalfJerk = newest.HalfJerk;
      state.Jerk = newest.CubicJerk;
      const uint32_t type = state.InterpolatorType.load(std::memory_order_relaxed);
      // The cubic's base entry: the one before the newest for type 2 (whose
      // coefficients must then belong to that pair), the newest for type 3.
      const bool cubic = (type == 2 || type == 3) && state.CubicCoefficientsValid != 0 &&
                         (type == 3 || before.Sequence + 1 == counter);
      if (type == 1 || ((type == 2 || type == 3) && !cubic)) {
        current.Position = newest.Position + newest.Velocity * dt;
        current.Velocity = newest.Velocity + newest.Acceleration * dt;
        current.Acceleration = newest.Acceleration;
        current.Jerk = newest.Jerk;
      } else if (cubic) {
        // dt runs from the newest stamp in both cases, so type 2 starts at the entry before and
        // trails by one setpoint, while type 3 runs ahead from the newest.
        const SetpointEntry& b = type == 2 ? before : newest;
        current.Acceleration = state.Jerk * dt + b.Acceleration;
        current.Velocity = state.HalfJerk * dt * dt + b.Acceleration * dt + b.Velocity;
        current.Jerk = state.Jerk;
        current.Position = state.JerkSixth * dt * dt * dt + state.HalfAcceleration * dt * dt + b.Velocity * dt + b.Position;
      }
    }
  }
  record.StatusWord = static_cast<uint16_t>(record.StatusWord & ~0x800u);
  if (record.Input.ActPartObjectId == 0) return QB_DEV_INVALIDVALUE;
  record.PartLength = record.Input.ActPartLength;
  record.LastPartLength = state.PreviousPartLength;
  record.HalfPartLength = std::min(state.PreviousPartLength, record.Input.ActPartLength) / 2.0;
  record.ForceLimit = mover.MaximumForce;
  if (general.ForceLimitEnable && record.ForceLimit > general.ForceLimit) {
    record.ForceLimit = general.ForceLimit;
    record.ForceLimitActive = 1;
  } else {
    record.ForceLimitActive = 0;
  }
  if (state.Coupled && record.OperationMode != 10) {
    record.OperationMode = 10;
    record.ModeChanged = 1;
  }
  // 0xFFB8 clears bits 0, 1, 2 and 6 before bit 3 is set: 0x0237 becomes 0x0238.
  if (record.EventCode != 0) record.StatusWord = static_cast<uint16_t>((record.StatusWord & 0xFFB8) | 8);
  const uint16_t c = current.ControlWord;
  if (c == record.ControlWord) {
    if ((c & 0x80) && record.EventCode != 0) record.EventCode = 0;
  } else {
    record.ControlWord = c;
    const uint16_t last = record.LastControlWord;
    if (IsEnableOperation(c) && !IsEnableOperation(last)) {
      record.EnableEdge = 1;
    } else if (IsSwitchOn(c) && !IsSwitchOn(last)) {
      record.SwitchOnEdge = 1;
    } else if (IsShutdown(c) && !IsShutdown(last)) {
      state.ShutdownEdge = 1;
    }
    if ((c & 0x80) && !(last & 0x80)) record.EventCode = 0;
  }
  // Only a new request is taken over, so a mode set otherwise, such as 10 for a coupled mover,
  // lasts until the requested value changes.
  if (current.RequestedMode != state.LastRequestedMode) {
    record.OperationMode = current.RequestedMode;
    record.ModeChanged = 1;
    state.LastRequestedMode = current.RequestedMode;
  }
  if (record.ControlWord & 0x8) {
    record.TargetPosition = current.Position;
    record.TargetVelocity = current.Velocity;
    record.TargetAcceleration = current.Acceleration;
    record.TargetJerk = current.Jerk;
    record.IntakeForce = current.SetpointForce;
  } else {
    record.TargetVelocity = 0.0;
    record.TargetAcceleration = 0.0;
    record.TargetJerk = 0.0;
    record.StatusWord = static_cast<uint16_t>(record.StatusWord & ~0x1000u);
    // Without bit 3 but with bit 0 (0x7) the last target position stays; without both (0x6) it
    // follows the filtered position.
    if (!(record.ControlWord & 0x1)) record.TargetPosition = record.FilteredPosition;
    record.IntakeForce = 0.0;
  }
  return QB_OK;
}

}  // namespace QbIoKyr::MoverControllerCore
