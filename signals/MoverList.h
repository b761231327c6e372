// MoverList: the movers over one motor module, in ascending order of their
// actual position along the module.
//
// The movers keep the list themselves: a mover placed on a module inserts
// itself at its sorted place; a mover passing to a neighbour module pops
// itself from one end of the old list and pushes itself onto the facing end
// of the new one (the order holds because movers do this in their direction
// of travel); a mover that is reset or moved elsewhere removes itself.
//
// The order key is the mover's actual position as the processing core's
// view of the mover gives it (its ServolinInput.ActPosition), read anew at
// each sorted insertion: the list is only as ordered as the positions were
// at that moment.
//
// Movers of different tasks change the lists of one module, and the
// configuration context copies them, so every operation holds the list's
// spin lock for its whole run; the only calls made under the lock are the
// position read, which only reads the mover table, and the object-id read,
// which reads a field fixed at the mover's construction. Nothing here allocates
// after construction: a full list ignores insertions, an empty one ignores
// pops, and a null mover is never listed.
#pragma once

#include <cstdint>

#include "framework/sync/SpinLock.h"

namespace QbIoKyr {

struct MoverInterface;

class MoverList {
 public:
  // Capacities of the module families.
  static constexpr uint32_t kStandardCapacity = 8;   // encoder and hall modules
  static constexpr uint32_t kHall45Capacity = 16;    // 45-coil hall modules
  static constexpr uint32_t kOnaCapacity = 2;        // newer-generation modules

  // The capacity stays 0, and the list accepts nothing, when its array
  // cannot be allocated.
  explicit MoverList(uint32_t capacity);
  ~MoverList();
  MoverList(const MoverList&) = delete;
  MoverList& operator=(const MoverList&) = delete;

  // Before the first listed mover whose actual position is greater, so
  // after all movers of equal position.
  void InsertSorted(MoverInterface* mover);
  void PushFront(MoverInterface* mover);
  void PushBack(MoverInterface* mover);
  // Removes the first entry that is mover; nothing when it is not listed.
  void Remove(MoverInterface* mover);
  void PopFront();
  void PopBack();

  // Copies the entries as one consistent picture: at most room of them go
  // to out, the answer is the count at that moment (which may exceed room).
  uint32_t CopyEntries(MoverInterface** out, uint32_t room);
  // The same for the movers' object ids, read while the lock is held: a
  // mover leaves the list before it goes, so no id is read from a mover
  // that is gone.
  uint32_t CopyObjectIds(uint32_t* out, uint32_t room);

  // Fixed from construction.
  uint32_t Capacity() const { return capacity_; }

 private:
  // Entries [at, count) move up by one, from the top down.
  void OpenGapAt(uint32_t at);
  // Entries (at, count) move down by one.
  void CloseGapAt(uint32_t at);

  MoverInterface** movers_;
  uint32_t capacity_;
  uint32_t count_;
  SpinLock lock_;
};

}  // namespace QbIoKyr
