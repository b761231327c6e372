// A pool of equal slots whose storage and entry table come from an Arena.
// Attach is called once in the arena's sizing pass (to count the storage)
// and once after its commit (to take it). Slots go out in ascending order at
// first, then the most recently freed first. The slot's memory is
// Storage() + index x SlotSize(); the caller clears it.
#pragma once

#include <cstdint>

#include "framework/util/Arena.h"

namespace QbIoKyr {

class BitsetArena {
 public:
  static constexpr uint64_t kUsedBit = uint64_t{1} << 63;

  struct Entry {
    Entry* next;         // next free entry
    uint64_t indexWord;  // slot index, with kUsedBit while taken
  };

  BitsetArena() { Init(); }
  BitsetArena(const BitsetArena&) = delete;
  BitsetArena& operator=(const BitsetArena&) = delete;

  void Init();
  bool Attach(uint64_t slotSize, uint64_t slotCount, Arena* arena);
  // A free slot's index, or -1 when none is free.
  int64_t TakeSlot();
  // False for an index out of range or a slot that is not taken.
  bool FreeSlot(int64_t index);

  bool IsReady() const { return ready_; }
  uint8_t* Storage() const { return storage_; }
  uint64_t SlotSize() const { return slotSize_; }
  uint64_t SlotCount() const { return slotCount_; }

 private:
  bool RequestStorage();

  uint64_t usedMask_;
  uint64_t slotSize_;
  uint64_t slotCount_;
  bool ready_;
  Arena* arena_;
  uint8_t* storage_;
  Entry* entries_;
  Entry* freeHead_;
};

}  // namespace QbIoKyr
