/*
 * Couples the NC's cycle to the drive's through rings of time-stamped entries. NC writes put set
 * points into setValues_, and DriveRead turns the newest ones into a set point for its own time by
 * holding, linear extrapolation or a cubic segment. In the other direction DriveWrite stores
 * actual values for the NC reads. The last NC access sets longFormat_, which decides whether
 * DriveWrite fills the short or the long ring. A writer fills the next slot first and publishes it
 * with Advance, so the order of these steps matters.
 */
#include "drive/CQbSvInterpolator.h"

#include <cmath>
#include <cstring>

using namespace QbIoKyr;

namespace {

constexpr uint32_t kEventIntegerRange = 5001;
constexpr QbResult kValueRefused = 0x706;  // bare, so that an init list goes on after it
constexpr uint16_t kTypeHold = 0;
constexpr uint16_t kTypeLinear = 1;
constexpr uint16_t kTypeCubic = 2;

bool Finite(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

// --- parameters --------------------------------------------------------------------------

QbResult CQbSvInterpolator::ReadOwnParameter(uint32_t pid, uint32_t& size, void* data) {
  switch (pid) {
    case kPidInterpolatorType:
    case kPidInterpolatorTypeUnchecked:
      // Both ids return the configured type, which outside OP may differ from the one the cycle
      // uses.
      return ReadParameterValue(configuredType_, size, data);
    case kPidInterpolatorOffsets: {
      InterpolatorOffsets offsets{offsets_[0].load(std::memory_order_relaxed),
                                  offsets_[1].load(std::memory_order_relaxed),
                                  offsets_[2].load(std::memory_order_relaxed),
                                  offsets_[3].load(std::memory_order_relaxed)};
      return ReadParameterValue(offsets, size, data);
    }
    default:
      return QB_DEV_UNKNOWNPARA;
  }
}

QbResult CQbSvInterpolator::WriteOwnParameter(uint32_t pid, uint32_t size, const void* data) {
  switch (pid) {
    case kPidInterpolatorType: {
      uint16_t value = 0;
      QbResult r = WriteParameterValue(value, size, data);
      if (QbFailed(r)) return r;
      if (value > kTypeCubic) {
        ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(),
                      "Interpolator Type", uint32_t{0}, uint32_t{2});
        return kValueRefused;
      }
      // In OP a new value is taken at once; otherwise at SAFEOP->OP.
      if (State() == QB_STATE_OP && value != configuredType_) activeType_.store(value, std::memory_order_relaxed);
      configuredType_ = value;
      return QB_OK;
    }
    case kPidInterpolatorTypeUnchecked: {
      uint16_t value = 0;
      QbResult r = WriteParameterValue(value, size, data);
      if (QbFailed(r)) return r;
      // Values above 2 are stored as well; DriveRead treats them like hold, since it tests only
      // for linear and cubic.
      configuredType_ = value;
      if (State() == QB_STATE_OP) activeType_.store(value, std::memory_order_relaxed);
      return QB_OK;
    }
    case kPidInterpolatorOffsets: {
      InterpolatorOffsets offsets{};
      QbResult r = WriteParameterValue(offsets, size, data);
      if (QbFailed(r)) return r;
      // The array order is fixed by its users: 0 stamps NC writes, 1 NC short reads, 2 drive reads
      // and 3 drive writes.
      offsets_[0].store(offsets.NcWrite, std::memory_order_relaxed);
      offsets_[1].store(offsets.NcShortRead, std::memory_order_relaxed);
      offsets_[2].store(offsets.DriveRead, std::memory_order_relaxed);
      offsets_[3].store(offsets.DriveWrite, std::memory_order_relaxed);
      return QB_OK;
    }
    default:
      return QB_DEV_UNKNOWNPARA;
  }
}

QbResult CQbSvInterpolator::OnEnterOp() {
  activeType_.store(configuredType_, std::memory_order_relaxed);
  return QB_OK;
}

// --- exchange ----------------------------------------------------------------------------

QbResult CQbSvInterpolator::ReadDataOf(uint32_t stamp, uint32_t id, void* data, void*, uint32_t kind) {
  // The access kind is checked first, then the id that belongs to it, then the pointer. This must
  // precede the casts below, as the kind alone decides which record type data is taken for.
  uint32_t expected = 0;
  switch (kind) {
    case kAccessNcShortRead: expected = kExchangeNcShortActualValues; break;
    case kAccessDriveRead: expected = kExchangeSetPoint; break;
    case kAccessNcLongRead: expected = kExchangeNcLongActualValues; break;
    default: return kInterpolatorWrongAccess;
  }
  if (id != expected) return kInterpolatorWrongId;
  if (!data) return QB_E_POINTER;
  switch (kind) {
    case kAccessNcShortRead: NcShortRead(stamp, *static_cast<NcShortActualValues*>(data)); break;
    case kAccessDriveRead: DriveRead(stamp, *static_cast<SetPointRecord*>(data)); break;
    default: NcLongRead(*static_cast<NcLongActualValues*>(data)); break;
  }
  return QB_OK;
}

QbResult CQbSvInterpolator::WriteDataOf(uint32_t stamp, uint32_t id, void* data, void*, uint32_t kind) {
  uint32_t expected = 0;
  switch (kind) {
    case kAccessNcShortWrite: expected = kExchangeNcShortSetValues; break;
    case kAccessDriveWrite: expected = kExchangeActualValues; break;
    case kAccessNcLongWrite: expected = kExchangeNcLongSetValues; break;
    default: return kInterpolatorWrongAccess;
  }
  if (id != expected) return kInterpolatorWrongId;
  if (!data) return QB_E_POINTER;
  // Only the three kinds accepted above get here, so default is the drive's write.
  switch (kind) {
    case kAccessNcShortWrite: return NcShortWrite(stamp, *static_cast<const NcShortSetValues*>(data));
    case kAccessNcLongWrite: return NcLongWrite(stamp, *static_cast<const NcLongSetValues*>(data));
    default: DriveWrite(stamp, *static_cast<const ActualValueRecord*>(data)); return QB_OK;
  }
}

// --- NC side -----------------------------------------------------------------------------

void CQbSvInterpolator::SetUpSegment(const SetEntry& start, SetEntry& end) {
  end.Period = 0.0;
  end.C0 = end.C1 = end.C2 = end.C3 = 0.0;
  end.CoefficientsValid = false;
  if (activeType_.load(std::memory_order_relaxed) != kTypeCubic) return;
  // The unsigned difference survives a clock wrap: from 4294967000 to 704 gives 1000 ns.
  const double period = static_cast<double>(end.Time - start.Time) * 1e-9;
  end.Period = period;
  // Times are whole nanoseconds, so only two entries with the same time fail here. It keeps the
  // division below from a zero period, and DriveRead then extrapolates linearly.
  if (std::fabs(period) < 2e-12) return;
  // The acceleration runs linearly from start to end. From 0 to 2 within 0.001 s the jerk is 2000,
  // which gives C0 about 333.3 for the position's cubic term, C2 1000 for the velocity and C3 2000
  // for the acceleration.
  const double jerk = (end.Acceleration - start.Acceleration) / period;
  end.C0 = jerk * 0.16666666666;
  end.C1 = start.Acceleration * 0.5;
  end.C2 = jerk * 0.5;
  end.C3 = jerk;
  end.CoefficientsValid = true;
}

QbResult CQbSvInterpolator::NcShortWrite(uint32_t stamp, const NcShortSetValues& in) {
  // A non-finite value would poison every loop after it.
  if (!Finite(in.SetPosition, in.SetVelocity, in.SetAcceleration, in.AdditionalSetValue)) return kInterpolatorWrongId;
  longFormat_.store(0, std::memory_order_relaxed);
  const SetEntry& newest = setValues_.Newest();
  SetEntry& e = setValues_.Next();
  // Clears what the slot held four writes ago; fields the short telegram lacks, such as the
  // operation mode, then carry their defaults.
  e = SetEntry{};
  e.Time = stamp + static_cast<uint32_t>(offsets_[0].load(std::memory_order_relaxed));
  e.ControlWord = in.ControlWord;
  e.Position = in.SetPosition;
  e.Velocity = in.SetVelocity;
  e.Acceleration = in.SetAcceleration;
  e.AdditionalSetValue = in.AdditionalSetValue;
  SetUpSegment(newest, e);
  setValues_.Advance();
  return QB_OK;
}

QbResult CQbSvInterpolator::NcLongWrite(uint32_t stamp, const NcLongSetValues& in) {
  // The modulo length is tested too, because it is kept and enters the next telegram's step.
  if (!Finite(in.SetPosition, in.SetVelocity, in.SetAcceleration, in.AdditionalValue) ||
      !std::isfinite(in.ModuloLength))
    return kInterpolatorWrongId;
  longFormat_.store(1, std::memory_order_relaxed);
  const SetEntry& newest = setValues_.Newest();
  SetEntry& e = setValues_.Next();
  e = SetEntry{};
  e.Time = stamp + static_cast<uint32_t>(offsets_[0].load(std::memory_order_relaxed));

  // The step from the last raw position, across the modulo boundary.
  double step = in.SetPosition - lastRawPosition_;
  // A jump of more than half the modulo length counts as a crossing. With length 360, going from
  // 359 to 1 gives -358, corrected to 2; from 1 to 359 gives 358, corrected to -2. An upward jump
  // uses this telegram's length, a downward one the previous telegram's. Length 0 leaves the step
  // as it is.
  if (step > in.ModuloLength * 0.5)
    step -= in.ModuloLength;
  else if (step < -lastModuloLength_ * 0.5)
    step += lastModuloLength_;
  positionStep_ = step;
  // Enabled: the position accumulates from where the drive was enabled.
  if ((in.ControlWord & 0xF) > 6) {
    if ((lastControlWord_ & 0xF) < 7)
      accumulatedPosition_ = in.SetPosition;
    else
      accumulatedPosition_ += step;
  }
  // Disabled the accumulated position stands; the entry carries it rather
  // than whatever its slot held four writes ago.
  e.Position = accumulatedPosition_;
  e.Velocity = in.SetVelocity;
  e.Acceleration = in.SetAcceleration;
  // Comes after time and acceleration are set, which the segment needs.
  SetUpSegment(newest, e);
  e.OperationMode = in.OperationMode;
  e.ControlWord = in.ControlWord;
  e.AdditionalWord = in.AdditionalWord;
  e.AdditionalValue = in.AdditionalValue;
  setValues_.Advance();

  // Kept while disabled as well, and only after the step and the enable test have used the
  // previous values.
  lastControlWord_ = in.ControlWord;
  lastRawPosition_ = in.SetPosition;
  lastModuloLength_ = in.ModuloLength;
  return QB_OK;
}

void CQbSvInterpolator::NcShortRead(uint32_t stamp, NcShortActualValues& out) {
  longFormat_.store(0, std::memory_order_relaxed);
  const ShortActualEntry e = shortActual_.Newest();
  const uint32_t at = stamp + static_cast<uint32_t>(offsets_[1].load(std::memory_order_relaxed));
  // The signed difference stays right across a clock wrap and turns negative for an entry newer
  // than the read time, which moves the position back. At velocity 100 an age of 250000 ns adds
  // 0.025.
  const int32_t age = static_cast<int32_t>(at - e.Time);
  out.Position = e.Position + static_cast<double>(age) * e.Velocity * 1e-9;
  out.Velocity = e.Velocity;
  out.FollowingError = e.FollowingError;
  out.Status = e.Status;
  out.CurrentCommand = e.CurrentCommand;
}

// Takes no stamp: the newest values go out as stored, without extrapolation.
void CQbSvInterpolator::NcLongRead(NcLongActualValues& out) {
  longFormat_.store(1, std::memory_order_relaxed);
  const LongActualEntry e = longActual_.Newest();
  out.PartObjectId = e.PartObjectId;
  out.OperationMode = e.OperationMode;
  out.Status = e.Status;
  out.ActualPosition = e.Position;
  out.Velocity = e.Velocity;
  out.FollowingError = e.FollowingError;
  out.ScaledCurrent = e.ScaledCurrent;
}

// --- drive side --------------------------------------------------------------------------

void CQbSvInterpolator::DriveRead(uint32_t stamp, SetPointRecord& out) {
  // The index is loaded once, so n and p are neighbours even if the NC publishes another entry
  // meanwhile. At index 0 the subtraction wraps and p is slot 3.
  const uint32_t index = setValues_.index.load(std::memory_order_acquire);
  const SetEntry& n = setValues_.entries[index % 4];
  const SetEntry& p = setValues_.entries[(index - 1) % 4];

  // Age of the newest set point; the u32 clock wraps every 4.29 s. A newest
  // entry ahead of the drive's time (also across a wrap) has age 0.
  const uint32_t u = stamp + static_cast<uint32_t>(offsets_[2].load(std::memory_order_relaxed));
  double d = 0.0;
  // A distance of up to half the clock range counts as age, a larger one as a wrap. With u 300 and
  // a newest time of 500 the entry lies 200 ns ahead and d stays 0.
  if (u >= n.Time) {
    if (u - n.Time <= 0x7FFFFFFFu) d = static_cast<double>(u - n.Time) * 1e-9;
  } else if (n.Time - u > 0x7FFFFFFEu) {
    d = static_cast<double>(static_cast<uint32_t>(u - n.Time - 1)) * 1e-9;
  }
  // Ends the extrapolation once set points stop coming: with a period of 1 ms, an age of 2.5 ms is
  // taken as 0. Entries built for another type have period 0 and skip this.
  if (n.Period != 0.0 && d > 2.0 * n.Period) d = 0.0;

  const uint16_t type = activeType_.load(std::memory_order_relaxed);
  // The curve starts at the previous entry p, while d counts from the newest one. The output
  // therefore runs one period behind: at d = 0 it is p itself, and at d = Period the acceleration
  // reaches that of n.
  if (type == kTypeCubic && n.CoefficientsValid) {
    out.SetAcceleration = p.Acceleration + n.C3 * d;
    out.SetVelocity = p.Velocity + p.Acceleration * d + n.C2 * d * d;
    out.SetPosition = p.Position + p.Velocity * d + n.C1 * d * d + n.C0 * d * d * d;
    // On this path the additional set value is the segment's jerk, not the telegram's value.
    out.AdditionalSetValue = n.C3;
  } else if (type == kTypeLinear || type == kTypeCubic) {
    out.SetPosition = n.Position + d * n.Velocity;
    out.SetVelocity = n.Velocity + d * n.Acceleration;
    out.SetAcceleration = n.Acceleration;
    out.AdditionalSetValue = n.AdditionalSetValue;
  } else {
    out.SetPosition = n.Position;
    out.SetVelocity = n.Velocity;
    out.SetAcceleration = n.Acceleration;
    out.AdditionalSetValue = n.AdditionalSetValue;
  }
  // Words and modes cannot be blended, so they come from the newest entry whatever the type.
  out.OperationMode = n.OperationMode;
  out.ControlWord = n.ControlWord;
  out.AdditionalWord = n.AdditionalWord;
  out.AdditionalValue = n.AdditionalValue;
}

void CQbSvInterpolator::DriveWrite(uint32_t stamp, const ActualValueRecord& in) {
  const uint32_t time = stamp + static_cast<uint32_t>(offsets_[3].load(std::memory_order_relaxed));
  // The formats differ in content: the long entry takes the actual position and the force, the
  // short one the filtered position and the current command.
  if (longFormat_.load(std::memory_order_relaxed)) {
    LongActualEntry& e = longActual_.Next();
    // The braces fill the entry by position, so the order here must follow the field order of the
    // struct.
    e = LongActualEntry{time, in.PartObjectId, in.OperationMode, in.StatusWord, in.ActualPosition,
                        in.VelocityEstimate1, in.FilteredPositionError, in.Force};
    longActual_.Advance();
  } else {
    ShortActualEntry& e = shortActual_.Next();
    e = ShortActualEntry{time, in.StatusWord, in.FilteredPosition, in.VelocityEstimate1, in.FilteredPositionError,
                         in.CurrentCommand};
    shortActual_.Advance();
  }
}
