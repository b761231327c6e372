#include "movercontrol/SetpointExchange.h"

#include <cmath>

namespace QbIoKyr::MoverControllerCore {

namespace {

bool Finite(double v) { return std::isfinite(v); }

// Fills the next entry by `fill` (which may refuse) and publishes it.
template <typename Fill>
QbResult WriteSetpoint(ControllerMoverState& state, uint32_t time, Fill&& fill) {
  const uint32_t counter = state.SetpointRingCounter.load(std::memory_order_relaxed);  // the only writer
  const SetpointEntry& newest = state.SetpointShadow[counter & 3];
  SetpointEntry entry = state.SetpointShadow[(counter + 1) & 3];
  entry.TimeStamp = time + state.Time.SetpointWriteOffset;
  if (!fill(entry)) return QB_DEV_INVALIDVALUE;
  // The sample period is measured for every interpolator type: the intake's
  // stale rule needs it for type 1 too.
  entry.SamplePeriod = counter == 0 ? 0.0 : static_cast<double>(entry.TimeStamp - newest.TimeStamp) * 1e-9;
  const uint32_t type = state.InterpolatorType.load(std::memory_order_relaxed);
  if (type == 2 || type == 3) {
    ComputeCubicCoefficients(entry, newest);
  } else {
    entry.CubicCoefficientsValid = 0;
  }
  entry.Sequence = counter + 1;
  state.SetpointShadow[(counter + 1) & 3] = entry;
  state.SetpointRing[(counter + 1) & 3].Store(entry);
  // Release: the entry's words are visible before the counter that names it.
  state.SetpointRingCounter.store(counter + 1, std::memory_order_release);
  return QB_OK;
}

}  // namespace

void ComputeCubicCoefficients(SetpointEntry& n, const SetpointEntry& o) {
  if (std::fabs(n.SamplePeriod) < 2e-12) {
    n.CubicCoefficientsValid = 0;
    return;
  }
  const double j = (n.Acceleration - o.Acceleration) / n.SamplePeriod;
  n.CubicJerk = j;
  n.JerkSixth = j * 0.16666666666666666;
  n.HalfJerk = j * 0.5;
  n.HalfAcceleration = o.Acceleration * 0.5;
  n.CubicCoefficientsValid = 3;
}

QbResult PushDriveSetpoint(ControllerMoverState& state, uint32_t time, const DriveSetpoint& sample) {
  state.ExtendedFormat.store(0, std::memory_order_relaxed);
  return WriteSetpoint(state, time, [&](SetpointEntry& e) {
    if (!Finite(sample.Position) || !Finite(sample.Velocity) || !Finite(sample.Acceleration) || !Finite(sample.Jerk))
      return false;
    e.Position = sample.Position;
    e.Velocity = sample.Velocity;
    e.Acceleration = sample.Acceleration;
    e.Jerk = sample.Jerk;
    e.ControlWord = sample.ControlWord;
    return true;
  });
}

QbResult PushExtendedSetpoint(ControllerMoverState& state, uint32_t time, const ExtendedSetpoint& sample) {
  state.ExtendedFormat.store(1, std::memory_order_relaxed);
  if (!Finite(sample.Position) || !Finite(sample.Velocity) || !Finite(sample.Acceleration) ||
      !Finite(sample.SetpointForce) || !Finite(sample.ModuloLength))
    return QB_DEV_INVALIDVALUE;
  // The wrapped step: the upper test with the new modulo length, the lower
  // with the previous one.
  double d = sample.Position - state.LastInputPosition;
  if (d > sample.ModuloLength / 2) {
    d -= sample.ModuloLength;
  } else if (d < -state.LastModuloLength / 2) {
    d += state.LastModuloLength;
  }
  const uint16_t c = sample.ControlWord;
  const bool commanding = IsSwitchOn(c) || IsEnableOperation(c);
  const QbResult r = WriteSetpoint(state, time, [&](SetpointEntry& e) {
    if (commanding && !state.SetpointCommanding) {
      // The first sample that switches on or enables after one that did
      // neither starts at the actual position (also straight from shutdown
      // to enable operation).
      state.AccumulatedPosition = state.SetpointStartPosition.load(std::memory_order_relaxed);
      e.Position = state.AccumulatedPosition;
    } else if (commanding) {
      state.AccumulatedPosition += d;
      e.Position = state.AccumulatedPosition;
    }
    e.Velocity = sample.Velocity;
    e.Acceleration = sample.Acceleration;
    e.RequestedMode = sample.RequestedMode;
    e.ControlWord = c;
    e.PartKey = sample.PartKey;
    e.SetpointForce = sample.SetpointForce;
    return true;
  });
  if (QbFailed(r)) return r;
  state.PositionStep = d;
  state.SetpointCommanding = commanding;
  state.LastInputControlWord = c;
  state.LastInputPosition = sample.Position;
  state.LastModuloLength = sample.ModuloLength;
  return QB_OK;
}

bool TakeNewestSetpoint(const ControllerMoverState& state, SetpointEntry& out) {
  for (;;) {
    const uint32_t n = state.SetpointRingCounter.load(std::memory_order_acquire);
    if (n == 0) return false;
    out = state.SetpointRing[n & 3].Load();
    // The entry carries the count that published it: a writer that came
    // round to this slot again meanwhile shows in the sequence. A reader
    // overtaken so far takes the newest entry again.
    if (out.Sequence == n) return true;
  }
}

void PushActualValues(ControllerMoverState& state, uint32_t time, const MoverControlRecord& record) {
  const uint32_t stamp = time + state.Time.ActualWriteOffset;
  state.SetpointStartPosition.store(record.FilteredPosition, std::memory_order_relaxed);
  if (state.ExtendedFormat.load(std::memory_order_relaxed)) {
    const uint32_t counter = state.ActualRingExtendedCounter.load(std::memory_order_relaxed);
    ActualEntryExtended e{};
    e.TimeStamp = stamp;
    e.Position = record.EncoderPosition;
    e.Velocity = record.FilteredVelocity;
    e.PositionError = record.PositionError.load(std::memory_order_relaxed);
    e.Zero = 0.0;
    e.PartObjectId = record.Input.ActPartObjectId;
    e.OperationMode = record.OperationMode;
    e.StatusWord = record.StatusWord;
    state.ActualRingExtended[(counter + 1) & 3].Store(e);
    state.ActualRingExtendedCounter.store(counter + 1, std::memory_order_release);
  } else {
    const uint32_t counter = state.ActualRingCounter.load(std::memory_order_relaxed);
    ActualEntry e{};
    e.TimeStamp = stamp;
    e.StatusWord = record.StatusWord;
    e.Position = record.FilteredPosition;
    e.Velocity = record.FilteredVelocity;
    e.PositionError = record.PositionError.load(std::memory_order_relaxed);
    e.Current = (IsEnableOperation(record.ControlWord) && record.EventCode == 0) ? record.Output.SetCurrent : 0.0;
    state.ActualRing[(counter + 1) & 3].Store(e);
    state.ActualRingCounter.store(counter + 1, std::memory_order_release);
  }
}

void ReadDriveActualValues(ControllerMoverState& state, uint32_t time, DriveActualValues& out) {
  state.ExtendedFormat.store(0, std::memory_order_relaxed);
  const ActualEntry e = state.ActualRing[state.ActualRingCounter.load(std::memory_order_acquire) & 3].Load();
  // Extrapolated to the reader's time: the signed age in ns.
  const int32_t age = static_cast<int32_t>(state.Time.ActualReadOffset - e.TimeStamp + time);
  out.Position = e.Position + e.Velocity * 1e-9 * static_cast<double>(age);
  out.Velocity = e.Velocity;
  out.PositionError = e.PositionError;
  out.Current = e.Current;
  out.StatusWord = e.StatusWord;
}

void ReadNewestActualValues(ControllerMoverState& state, uint32_t, ExtendedActualValues& out) {
  state.ExtendedFormat.store(1, std::memory_order_relaxed);
  const ActualEntryExtended e =
      state.ActualRingExtended[state.ActualRingExtendedCounter.load(std::memory_order_acquire) & 3].Load();
  out.Position = e.Position;
  out.Velocity = e.Velocity;
  out.PositionError = e.PositionError;
  out.Zero = 0.0;
  out.PartObjectId = e.PartObjectId;
  out.OperationMode = e.OperationMode;
  out.StatusWord = e.StatusWord;
}

}  // namespace QbIoKyr::MoverControllerCore
