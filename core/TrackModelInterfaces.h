// The processing core's view of the track model's objects: what the core
// calls on a part, a track's topology and a mover. The track model's classes
// implement these; the registry's lists and the processing unit's access
// interface hand them out.
//
// Declaration order is slot order (slot 0 first); callers use the slots by
// number, so operations are only ever appended. No virtual destructor: the
// objects are runtime objects that end through their own Destroy.
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct PartInterface {
  // The part's object id, under which the registry files it.
  virtual uint32_t GetPartId() = 0;                         // 0
  // A second key under which the registry also files the part; null or 0
  // when the part has none.
  virtual const uint32_t* GetSecondaryKey() = 0;            // 1
  // The part's 1-based place in its processing unit's part list.
  virtual void SetGlobalNumber(uint32_t number) = 0;        // 2
  virtual uint32_t GetGlobalNumber() = 0;                   // 3
};

struct TrackTopologyInterface {
  virtual uint32_t GetTrackId() = 0;                        // 0
};

struct MoverInterface {
  // From the mover's table row once it is bound, else from its settings.
  virtual uint32_t GetTaskObjectId() = 0;                   // 0
  // The id that mover-ID detection found for the mover (a character code).
  virtual uint32_t GetDetectedId() = 0;                     // 1
};

}  // namespace QbIoKyr
