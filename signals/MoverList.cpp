/*
 * Keeps an array of mover pointers that its public operations change or copy under one spin lock.
 * Insertions test for room before they shift entries or raise the count, so a list whose array
 * could not be allocated, with capacity 0, turns all of them away. The list does not own the
 * movers; the destructor frees just the array.
 */
#include "signals/MoverList.h"

#include "core/TrackModelInterfaces.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

MoverList::MoverList(uint32_t capacity) : movers_(nullptr), capacity_(0), count_(0) {
  lock_.Init();
  if (capacity == 0) return;
  void* block = QbMemAllocate(uint64_t(capacity) * sizeof(MoverInterface*), nullptr, 0);
  movers_ = static_cast<MoverInterface**>(block);
  if (movers_) capacity_ = capacity;
}

MoverList::~MoverList() {
  if (movers_) QbMemFree(movers_);
  lock_.Delete();
}

// The caller holds the lock and has checked for a free slot. Copying from the top keeps each entry
// from being overwritten before it has moved.
void MoverList::OpenGapAt(uint32_t at) {
  for (uint32_t i = count_; i > at; --i) movers_[i] = movers_[i - 1];
  ++count_;
}

void MoverList::CloseGapAt(uint32_t at) {
  for (uint32_t i = at + 1; i < count_; ++i) movers_[i - 1] = movers_[i];
  --count_;
}

void MoverList::InsertSorted(MoverInterface* mover) {
  if (!mover) return;
  SpinLockScope scope(lock_);
  if (count_ >= capacity_) return;
  const double position = mover->GetActPosition();
  // Among positions 10, 20, 20, 30 a new 20 lands at index 3. The negated comparison also passes
  // over a NaN, so a mover with a NaN position goes to the end.
  uint32_t at = 0;
  while (at < count_ && !(movers_[at]->GetActPosition() > position)) ++at;
  OpenGapAt(at);
  movers_[at] = mover;
}

void MoverList::PushFront(MoverInterface* mover) {
  if (!mover) return;
  SpinLockScope scope(lock_);
  if (count_ >= capacity_) return;
  OpenGapAt(0);
  movers_[0] = mover;
}

void MoverList::PushBack(MoverInterface* mover) {
  if (!mover) return;
  SpinLockScope scope(lock_);
  if (count_ >= capacity_) return;
  movers_[count_++] = mover;
}

void MoverList::Remove(MoverInterface* mover) {
  SpinLockScope scope(lock_);
  for (uint32_t i = 0; i < count_; ++i) {
    if (movers_[i] == mover) {
      CloseGapAt(i);
      return;
    }
  }
}

void MoverList::PopFront() {
  SpinLockScope scope(lock_);
  if (count_ > 0) CloseGapAt(0);
}

void MoverList::PopBack() {
  SpinLockScope scope(lock_);
  if (count_ > 0) --count_;
}

uint32_t MoverList::CopyEntries(MoverInterface** out, uint32_t room) {
  // A null out still gets the count, so a caller can ask for the size first.
  if (!out) room = 0;
  SpinLockScope scope(lock_);
  const uint32_t copied = count_ < room ? count_ : room;
  for (uint32_t i = 0; i < copied; ++i) out[i] = movers_[i];
  return count_;
}

uint32_t MoverList::CopyObjectIds(uint32_t* out, uint32_t room) {
  if (!out) room = 0;
  SpinLockScope scope(lock_);
  const uint32_t copied = count_ < room ? count_ : room;
  for (uint32_t i = 0; i < copied; ++i) out[i] = movers_[i]->GetObjectId();
  return count_;
}

}  // namespace QbIoKyr
