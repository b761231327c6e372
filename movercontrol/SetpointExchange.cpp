#include "movercontrol/SetpointExchange.h"

#include <bit>
#include <cmath>
#include <cstddef>

namespace QbIoKyr::MoverControllerCore {

namespace {

bool Finite(double v) { return std::isfinite(v); }

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

// The form a sender uses: stored only when it changes, so that a sender
// that keeps to one form writes no word the group's task reads.
void SetExtendedFormat(ControllerMoverState& state, uint8_t extended) {
  if (state.ExtendedFormat.load(std::memory_order_relaxed) != extended)
    state.ExtendedFormat.store(extended, std::memory_order_relaxed);
}

// The words of a setpoint slot (little-endian: the field at the lower
// offset is the low half of its word).
static_assert(std::endian::native == std::endian::little);
enum SetpointWord : size_t {
  kStampAndPartKey = 0,  // TimeStamp | PartKey << 32
  kPositionWord = 1,
  kVelocityWord = 2,
  kAccelerationWord = 3,
  kForceWord = 4,
  kJerkWord = 5,
  kControlWord = 6,  // ControlWord | RequestedMode << 16 | Sequence << 32
  kPeriodWord = 7,
  kCubicValidWord = 8,
  kJerkSixthWord = 9,
  kHalfAccelerationWord = 10,
  kHalfJerkWord = 11,
  kCubicJerkWord = 12,
};
static_assert(offsetof(SetpointEntry, TimeStamp) == 0 && offsetof(SetpointEntry, PartKey) == 4 &&
              offsetof(SetpointEntry, Position) == 8 * kPositionWord &&
              offsetof(SetpointEntry, Velocity) == 8 * kVelocityWord &&
              offsetof(SetpointEntry, Acceleration) == 8 * kAccelerationWord &&
              offsetof(SetpointEntry, SetpointForce) == 8 * kForceWord &&
              offsetof(SetpointEntry, Jerk) == 8 * kJerkWord && offsetof(SetpointEntry, ControlWord) == 48 &&
              offsetof(SetpointEntry, RequestedMode) == 50 && offsetof(SetpointEntry, Sequence) == 52 &&
              offsetof(SetpointEntry, SamplePeriod) == 8 * kPeriodWord &&
              offsetof(SetpointEntry, CubicCoefficientsValid) == 8 * kCubicValidWord &&
              offsetof(SetpointEntry, JerkSixth) == 8 * kJerkSixthWord &&
              offsetof(SetpointEntry, HalfAcceleration) == 8 * kHalfAccelerationWord &&
              offsetof(SetpointEntry, HalfJerk) == 8 * kHalfJerkWord &&
              offsetof(SetpointEntry, CubicJerk) == 8 * kCubicJerkWord &&
              AtomicSlot<SetpointEntry>::kWordCount == 13);

// What every sample writes besides its own values; the part key and the
// requested mode only the extended form carries (the drive form's keep
// what the slot holds).
struct SampleHead {
  uint16_t controlWord;
  double acceleration;
  bool carriesPartAndMode;
  uint32_t partKey;
  uint16_t requestedMode;
};

// The next slot of the ring; the caller has stored the sample's own
// values into its words and stores the rest here: the stamp, the control
// word and sequence, the sample period and the coefficients (those only
// when computed; otherwise they keep what the slot holds, marked invalid),
// then publishes the entry. The words are composed in registers and
// stored one by one, in order.
void PublishSetpoint(ControllerMoverState& state, uint32_t counter, uint32_t time, const SampleHead& head) {
  AtomicSlot<SetpointEntry>& slot = state.SetpointRing[(counter + 1) & 3];  // begun by BeginSetpoint
  const uint32_t stamp = time + state.Time.SetpointWriteOffset;
  const uint64_t oldStamp = slot.Word(kStampAndPartKey);
  const uint64_t partKey = head.carriesPartAndMode ? head.partKey : oldStamp >> 32;
  slot.SetWord(kStampAndPartKey, uint64_t(stamp) | partKey << 32);
  const uint64_t oldControl = slot.Word(kControlWord);
  const uint64_t mode = head.carriesPartAndMode ? head.requestedMode : (oldControl >> 16) & 0xFFFF;
  slot.SetWord(kControlWord, uint64_t(head.controlWord) | mode << 16 | uint64_t(counter + 1) << 32);
  // The sample period is measured for every interpolator type: the intake's
  // stale rule needs it for type 1 too.
  const double period = counter == 0 ? 0.0 : static_cast<double>(stamp - state.LastSetpointTime) * 1e-9;
  slot.SetWord(kPeriodWord, Bits(period));
  const uint32_t type = state.InterpolatorType.load(std::memory_order_relaxed);
  const CubicCoefficients c = type == 2 || type == 3
                                  ? ComputeCubicCoefficients(head.acceleration, state.LastSetpointAcceleration, period)
                                  : CubicCoefficients{};
  slot.SetWord(kCubicValidWord, c.Valid);
  if (c.Valid != 0) {
    slot.SetWord(kJerkSixthWord, Bits(c.JerkSixth));
    slot.SetWord(kHalfAccelerationWord, Bits(c.HalfAcceleration));
    slot.SetWord(kHalfJerkWord, Bits(c.HalfJerk));
    slot.SetWord(kCubicJerkWord, Bits(c.Jerk));
  }
  state.LastSetpointTime = stamp;
  state.LastSetpointAcceleration = head.acceleration;
  // Release: the entry's words are visible before the counter that names it.
  state.SetpointRingCounter.store(counter + 1, std::memory_order_release);
}

// The slot of the next write, after a release fence: a reader that reads
// any word this write stores, and then the counter after an acquire fence,
// reads at least the count published before this write (the counter that
// the previous write left), so it knows its entry may be torn.
AtomicSlot<SetpointEntry>& BeginSetpoint(ControllerMoverState& state, uint32_t counter) {
  std::atomic_thread_fence(std::memory_order_release);
  return state.SetpointRing[(counter + 1) & 3];
}

}  // namespace

CubicCoefficients ComputeCubicCoefficients(double acceleration, double olderAcceleration, double samplePeriod) {
  if (std::fabs(samplePeriod) < 2e-12) return {};
  const double j = (acceleration - olderAcceleration) / samplePeriod;
  return {3, j * 0.16666666666666666, olderAcceleration * 0.5, j * 0.5, j};
}

QbResult PushDriveSetpoint(ControllerMoverState& state, uint32_t time, const DriveSetpoint& sample) {
  SetExtendedFormat(state, 0);
  if (!Finite(sample.Position) || !Finite(sample.Velocity) || !Finite(sample.Acceleration) || !Finite(sample.Jerk))
    return QB_DEV_INVALIDVALUE;
  const uint32_t counter = state.SetpointRingCounter.load(std::memory_order_relaxed);  // the only writer
  AtomicSlot<SetpointEntry>& slot = BeginSetpoint(state, counter);
  slot.SetWord(kPositionWord, Bits(sample.Position));
  slot.SetWord(kVelocityWord, Bits(sample.Velocity));
  slot.SetWord(kAccelerationWord, Bits(sample.Acceleration));
  slot.SetWord(kJerkWord, Bits(sample.Jerk));
  PublishSetpoint(state, counter, time, {sample.ControlWord, sample.Acceleration, false, 0, 0});
  return QB_OK;
}

QbResult PushExtendedSetpoint(ControllerMoverState& state, uint32_t time, const ExtendedSetpoint& sample) {
  SetExtendedFormat(state, 1);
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
  const uint32_t counter = state.SetpointRingCounter.load(std::memory_order_relaxed);  // the only writer
  AtomicSlot<SetpointEntry>& slot = BeginSetpoint(state, counter);
  if (commanding && !state.SetpointCommanding) {
    // The first sample that switches on or enables after one that did
    // neither starts at the actual position (also straight from shutdown
    // to enable operation).
    state.AccumulatedPosition = state.SetpointStartPosition.load(std::memory_order_relaxed);
    slot.SetWord(kPositionWord, Bits(state.AccumulatedPosition));
  } else if (commanding) {
    state.AccumulatedPosition += d;
    slot.SetWord(kPositionWord, Bits(state.AccumulatedPosition));
  }  // else the position keeps what the slot holds
  slot.SetWord(kVelocityWord, Bits(sample.Velocity));
  slot.SetWord(kAccelerationWord, Bits(sample.Acceleration));
  slot.SetWord(kForceWord, Bits(sample.SetpointForce));
  PublishSetpoint(state, counter, time, {c, sample.Acceleration, true, sample.PartKey, sample.RequestedMode});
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
    // A writer that came round to this slot again meanwhile (write n + 4)
    // shows in the sequence once it wrote that word, and in the counter
    // from its first word on (see SetpointWordsAreWholeSince). A reader
    // overtaken so far takes the newest entry again.
    if (out.Sequence == n && SetpointWordsAreWholeSince(state, n, 3)) return true;
  }
}

bool SetpointWordsAreWholeSince(const ControllerMoverState& state, uint32_t counter, uint32_t writes) {
  std::atomic_thread_fence(std::memory_order_acquire);
  return state.SetpointRingCounter.load(std::memory_order_relaxed) - counter < writes;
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
  SetExtendedFormat(state, 0);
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
  SetExtendedFormat(state, 1);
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
