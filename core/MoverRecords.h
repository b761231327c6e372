// Records of a mover's MoverTable row besides its images and position
// states: odometer, set-value history, last position, track-change mailbox,
// status record and the mover-ID detection record with its sample rings.
//
// Each record's default construction gives the value a new row holds. The
// movers, the mover-ID detection and the dump writer read the fields in
// place, so order and widths are fixed (checked below).
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/util/SdkVector.h"

namespace QbIoKyr {

// Travelled distance of a mover, counted along its track.
struct MoverOdometer {
  double distance = 0.0;       // mm
  double distanceKm = 0.0;     // written by the read of mover parameter 81 only
  double lastPosition = 0.0;   // track position last counted
  double wrapThreshold = 0.0;  // half the track length on a closed track, else 0
  double trackLength = 0.0;
};
static_assert(sizeof(MoverOdometer) == 40);

// The last ten commanded positions of a mover: position error (actual minus
// commanded track position) and set current, written round-robin.
struct SetValueHistory {
  struct Entry {
    double positionError = 0.0;
    double setCurrent = 0.0;
  };
  static constexpr uint32_t kEntryCount = 10;

  uint32_t writeIndex = 0;
  Entry entries[kEntryCount] = {};
};
static_assert(sizeof(SetValueHistory) == 168);
static_assert(offsetof(SetValueHistory, entries) == 8);

// The last position of a mover on its part, copied from its ServolinInput.
struct MoverPosition {
  double PartPosition = 0.0;
  uint32_t PartObjectId = 0;
  uint32_t TrackObjectId = 0;
};
static_assert(sizeof(MoverPosition) == 16);

// The two single-slot words through which parameter writes from outside the
// cycle reach a mover's tracking; both are only ever exchanged atomically.
struct TrackChangeMailbox {
  std::atomic<uint32_t> releaseRequest{0};  // non-zero asks the tracking to release the mover
  std::atomic<uint32_t> requestedTrack{0};  // object id of a pending track change, 0 for none
};
static_assert(sizeof(TrackChangeMailbox) == 8);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// ActPosition, ActTrackPosition, ActPartObjectId and ActTrackObjectId of a
// mover's ServolinInput, as mover parameter 0x3080286 hands them out.
struct ActPositionRecord {
  double ActPosition = 0.0;
  double ActTrackPosition = 0.0;
  uint32_t ActPartObjectId = 0;
  uint32_t ActTrackObjectId = 0;
};
static_assert(sizeof(ActPositionRecord) == 24);

// The compact status of a mover, refreshed every cycle on the master line
// from its flags, odometer and ServolinInput; the mover's parameter pointers
// point into it. Kept only when the processing unit asks for status records.
struct MoverStatusRecord {
  uint8_t included = 0;  // flag 0x0002 as 0 or 1
  uint8_t reversed = 0;  // flag 0x0004
  uint32_t driveFault = 0;        // flag 0x0040
  uint32_t positionNotValid = 1;  // flag 0x0080; a new mover has no valid position
  double distanceKm = 0.0;        // odometer distance x 0.000001
  ActPositionRecord position;
};
static_assert(sizeof(MoverStatusRecord) == 48);
static_assert(offsetof(MoverStatusRecord, driveFault) == 4);
static_assert(offsetof(MoverStatusRecord, positionNotValid) == 8);
static_assert(offsetof(MoverStatusRecord, distanceKm) == 16);
static_assert(offsetof(MoverStatusRecord, position) == 24);
// The mover's own name for the record.
using MoverParameterMirror = MoverStatusRecord;

// One sample of a mover-ID detection ring: the cycles since the detection
// started and the value seen then.
struct TimeUInt32Pair {
  uint32_t ElapsedCycles = 0;
  uint32_t Value = 0;
};
struct TimeFloatPair {
  uint32_t ElapsedCycles = 0;
  float Value = 0.0f;
};
static_assert(sizeof(TimeUInt32Pair) == 8 && sizeof(TimeFloatPair) == 8);

// A fixed ring of samples that stores a value only when it moved away from
// the last stored one. Sized once at start-up; empty (size 0) until then, and
// an empty ring stores nothing.
template <typename Sample>
struct SampleRing {
  using Value = decltype(Sample::Value);

  SdkVector<Sample> entries;
  uint64_t size = 0;        // number of entries
  uint64_t writeIndex = 0;  // where the next sample goes
  uint64_t count = 0;       // samples stored, up to size

  // Makes room for n samples and forgets the stored ones.
  void Resize(uint64_t n) {
    entries.Clear();
    entries.Resize(n);
    size = n;
    writeIndex = 0;
    count = 0;
  }

  // Stores the sample when the ring holds none yet or when its value differs
  // from the last stored value by more than threshold (integer rings: by
  // anything).
  void Record(Sample sample, Value threshold) {
    if (size == 0) return;
    if (count != 0 && !Differs(sample.Value, entries[LastIndex()].Value, threshold)) return;
    entries[writeIndex] = sample;
    writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
    if (count < size) ++count;
  }

 private:
  uint64_t LastIndex() const { return writeIndex == 0 ? size - 1 : writeIndex - 1; }

  static bool Differs(Value a, Value b, Value threshold) {
    if constexpr (std::is_floating_point_v<Value>) {
      return std::fabs(a - b) > threshold;
    } else {
      return (a > b ? a - b : b - a) > threshold;
    }
  }
};

// A mover's record of the mover-ID detection: what the hand-shake words, the
// set current and the position did during the last detection, and the id it
// found (low 12 bits).
struct MoverIdDiagData {
  SampleRing<TimeUInt32Pair> Control2Buffer;
  SampleRing<TimeUInt32Pair> Status2Buffer;
  SampleRing<TimeFloatPair> CurrentBuffer;
  SampleRing<TimeFloatPair> PositionBuffer;
  uint32_t Id = 0;
};

}  // namespace QbIoKyr
