#include "framework/util/BitsetArena.h"

#include <limits>

namespace QbIoKyr {

void BitsetArena::Init() {
  usedMask_ = kUsedBit;
  slotSize_ = 0;
  slotCount_ = 0;
  ready_ = false;
  arena_ = nullptr;
  storage_ = nullptr;
  entries_ = nullptr;
  freeHead_ = nullptr;
}

// Asks the arena for the storage and the entry table; in the sizing pass
// both answers are null and only the sizes count.
bool BitsetArena::RequestStorage() {
  storage_ = static_cast<uint8_t*>(arena_->AllocateZeroed(slotSize_ * slotCount_));
  entries_ = static_cast<Entry*>(arena_->AllocateSlotTable(slotCount_));
  return storage_ && entries_;
}

bool BitsetArena::Attach(uint64_t slotSize, uint64_t slotCount, Arena* arena) {
  if (!arena_) {
    if (!arena) return false;
    // The index word keeps bit 63 for the used mark, and the storage size
    // must be representable.
    if (slotCount >= kUsedBit ||
        (slotSize != 0 && slotCount > std::numeric_limits<uint64_t>::max() / slotSize))
      return false;
    slotSize_ = slotSize;
    slotCount_ = slotCount;
    arena_ = arena;
    if (slotSize_ != 0 && slotCount_ != 0) RequestStorage();
    storage_ = nullptr;
    entries_ = nullptr;
    return true;
  }
  if (arena != arena_ || !arena_->IsCommitted() || slotSize != slotSize_ || slotCount != slotCount_)
    return false;
  if (slotSize_ == 0 || slotCount_ == 0) {
    ready_ = true;
    return true;
  }
  if (!RequestStorage()) {
    storage_ = nullptr;
    entries_ = nullptr;
    return false;
  }
  for (uint64_t i = 0; i < slotCount_; ++i) {
    entries_[i].indexWord = i;
    entries_[i].next = i + 1 < slotCount_ ? &entries_[i + 1] : nullptr;
  }
  freeHead_ = &entries_[0];
  ready_ = true;
  return true;
}

int64_t BitsetArena::TakeSlot() {
  Entry* entry = freeHead_;
  if (!entry) return -1;
  const uint64_t index = entry->indexWord & ~usedMask_;
  entry->indexWord |= usedMask_;
  freeHead_ = entry->next;
  return static_cast<int64_t>(index);
}

bool BitsetArena::FreeSlot(int64_t index) {
  if (!ready_ || !entries_ || index < 0 || static_cast<uint64_t>(index) >= slotCount_) return false;
  Entry& entry = entries_[index];
  if (!(entry.indexWord & usedMask_)) return false;
  entry.indexWord &= ~usedMask_;
  entry.next = freeHead_;
  freeHead_ = &entry;
  return true;
}

}  // namespace QbIoKyr
