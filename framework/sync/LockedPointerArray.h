// LockedPointerArray: a growable array of pointers whose elements real-time
// tasks read and the configuration context (or a task) stores.
//
// Every access to the element block, reads included, happens under the
// array lock (ArrayLock.h), and a reallocation copies the elements and
// installs the new block under it too: no reader can see a block that a
// concurrent reallocation is about to free, and no store made during a
// reallocation is lost. Allocation and freeing happen outside the lock.
//
// The array owns its element block, not the objects the elements point to.
// Count() is read without the lock. Memory comes from QbMemAllocate; a failed
// allocation leaves the array as it was.
#pragma once

#include <atomic>
#include <cstdint>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

class LockedPointerArray {
 public:
  // Empty, automatic growth step; initialises the lock.
  void Init();
  // Frees the element block and deletes the lock. No other thread may use
  // the array any more.
  void Destroy();

  // Element index, or null when index is not in 0..count-1.
  void* At(int32_t index);

  // Removes n elements from index on and moves the rest down. Refused (false,
  // nothing changed) unless index >= 0 and index + n <= count.
  bool Erase(int32_t index, uint32_t n);

  // Stores value at an existing index; false (nothing changed) when index is
  // not in 0..count-1.
  bool SetExisting(int32_t index, void* value);

  // Stores value at index, first growing the array to index + 1 elements
  // when it is shorter (the new elements are null). False when index is
  // negative or the growth fails; nothing is stored then.
  bool LockedSet(int32_t index, void* value);

  // Sets the element count. growthStep >= 0 becomes the growth step (0:
  // automatic, count / 8 within 4..1024); a negative one keeps the current.
  // Growing within the capacity clears the new elements; growing beyond it
  // reallocates to max(newCount, capacity + step) elements, exactly newCount
  // for the first block. 0 frees the block. False when newCount is negative
  // or the allocation fails.
  bool SetSize(int32_t newCount, int32_t growthStep);

  int32_t Count() const { return count_.load(std::memory_order_acquire); }
  int32_t Capacity();
  int32_t GrowthStep();

 private:
  class Scope;

  bool Resize(int32_t newCount, bool growOnly);
  int32_t StepFor(int32_t count) const;

  void** data_ = nullptr;
  std::atomic<int32_t> count_{0};
  int32_t capacity_ = 0;
  int32_t growthStep_ = 0;
  OsSpinLock lock_{};
};

}  // namespace QbIoKyr
