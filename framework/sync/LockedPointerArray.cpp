/*
 * Keeps a growable pointer array whose block, count, capacity and step change under one lock. Init
 * must run before any other call and Destroy after the last. LockedSet and SetSize both go through
 * Resize, which allocates and frees outside the lock and therefore checks, once it holds the lock
 * again, that the block it measured is still installed.
 */
#include "framework/sync/LockedPointerArray.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "framework/module/ModuleState.h"
#include "framework/sync/ArrayLock.h"
#include "framework/sync/InterruptControl.h"
#include "framework/sync/SpinLock.h"

namespace QbIoKyr {

namespace {

constexpr int32_t kMinimumStep = 4;
constexpr int32_t kMaximumStep = 1024;
constexpr int64_t kLargestCount = std::numeric_limits<int32_t>::max();

// The test matters when shrinking: a negative to - from would turn into a huge size_t.
void ClearElements(void** data, int32_t from, int32_t to) {
  if (to > from) std::memset(data + from, 0, size_t(to - from) * sizeof(void*));
}

}  // namespace

// Holds the array lock for one block of code. The lock is not taken again by a holder, so StepFor,
// which needs it held, reads the fields directly.
class LockedPointerArray::Scope {
 public:
  explicit Scope(LockedPointerArray& array)
      : array_(array),
        kernelMode_(IsKernelMode()),
        state_(EnterArrayLock<X86InterruptControl>(array.lock_, kernelMode_, CurrentRuntimeLockHooks())) {}
  ~Scope() { LeaveArrayLock<X86InterruptControl>(array_.lock_, kernelMode_, state_); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  LockedPointerArray& array_;
  // Declared before state_ because members are initialised in this order and taking the lock needs
  // the mode. The destructor reuses the stored value.
  const bool kernelMode_;
  const ArrayLockState state_;
};

void LockedPointerArray::Init() {
  data_ = nullptr;
  count_.store(0, std::memory_order_relaxed);
  capacity_ = 0;
  growthStep_ = 0;
  if (IsKernelMode())
    KernelLock::Init(lock_);
  else
    OsInitializeSpinLockEx(&lock_, true);
}

void LockedPointerArray::Destroy() {
  if (data_) QbMemFree(data_);
  data_ = nullptr;
  count_.store(0, std::memory_order_relaxed);
  capacity_ = 0;
  if (!IsKernelMode()) OsDeleteSpinLockEx(&lock_, false);
}

void* LockedPointerArray::At(int32_t index) {
  Scope scope(*this);
  if (index < 0 || index >= count_.load(std::memory_order_relaxed)) return nullptr;
  return data_[index];
}

bool LockedPointerArray::Erase(int32_t index, uint32_t n) {
  Scope scope(*this);
  const int32_t count = count_.load(std::memory_order_relaxed);
  // n is compared with the elements left, so index + n is never formed and cannot overflow. With
  // count 5 and index 3, n may be at most 2.
  if (index < 0 || index > count || n > uint32_t(count - index)) return false;
  const int32_t end = index + int32_t(n);
  std::memmove(data_ + index, data_ + end, size_t(count - end) * sizeof(void*));
  // The slots behind the new count keep their old pointers; Resize clears them before they count
  // as elements again.
  count_.store(count - int32_t(n), std::memory_order_release);
  return true;
}

bool LockedPointerArray::SetExisting(int32_t index, void* value) {
  Scope scope(*this);
  if (index < 0 || index >= count_.load(std::memory_order_relaxed)) return false;
  data_[index] = value;
  return true;
}

bool LockedPointerArray::LockedSet(int32_t index, void* value) {
  // The largest int32_t is refused because index + 1 would overflow.
  if (index < 0 || index == std::numeric_limits<int32_t>::max()) return false;
  // Another writer may change the count between the growth and the store;
  // the store is made only once the index is inside under the lock.
  for (;;) {
    {
      Scope scope(*this);
      if (index < count_.load(std::memory_order_relaxed)) {
        data_[index] = value;
        return true;
      }
    }
    // Grow-only, so a longer array made by another writer meanwhile is not cut back.
    if (!Resize(index + 1, true)) return false;
  }
}

bool LockedPointerArray::SetSize(int32_t newCount, int32_t growthStep) {
  // The step is stored before the resize and stays in force even if that fails.
  if (growthStep >= 0) {
    Scope scope(*this);
    growthStep_ = growthStep;
  }
  return Resize(newCount, false);
}

int32_t LockedPointerArray::Capacity() {
  Scope scope(*this);
  return capacity_;
}

int32_t LockedPointerArray::GrowthStep() {
  Scope scope(*this);
  return growthStep_;
}

int32_t LockedPointerArray::StepFor(int32_t count) const {
  if (growthStep_ != 0) return growthStep_;
  // Count 100 gives 12, count 16 gives 2 and is raised to 4, count 10000 gives 1250 and is cut to
  // 1024.
  return std::clamp(count / 8, kMinimumStep, kMaximumStep);
}

bool LockedPointerArray::Resize(int32_t newCount, bool growOnly) {
  if (newCount < 0) return false;
  if (newCount == 0 && !growOnly) {
    void** old = nullptr;
    {
      Scope scope(*this);
      old = data_;
      data_ = nullptr;
      capacity_ = 0;
      count_.store(0, std::memory_order_release);
    }
    if (old) QbMemFree(old);
    return true;
  }
  for (;;) {
    void** seenData = nullptr;
    int32_t seenCapacity = 0;
    int64_t newCapacity = 0;
    {
      Scope scope(*this);
      const int32_t count = count_.load(std::memory_order_relaxed);
      if (growOnly && newCount <= count) return true;
      // Shrinking to a nonzero count ends here too: the count drops and the block is kept.
      if (newCount <= capacity_) {
        ClearElements(data_, count, newCount);
        count_.store(newCount, std::memory_order_release);
        return true;
      }
      seenData = data_;
      seenCapacity = capacity_;
      // With 16 elements in a capacity of 16 and an automatic step, asking for 17 gives max(17, 16
      // + 4) = 20. The sum is 64-bit, so it cannot wrap before the cap below.
      newCapacity = data_ ? std::max<int64_t>(newCount, int64_t(capacity_) + StepFor(count)) : newCount;
      newCapacity = std::min(newCapacity, kLargestCount);
    }
    auto* block = static_cast<void**>(QbMemAllocate(size_t(newCapacity) * sizeof(void*), nullptr, 0));
    if (!block) return false;
    void** old = nullptr;
    bool installed = false;
    {
      Scope scope(*this);
      // Someone else reallocated or freed the block meanwhile: measure again.
      if (data_ == seenData && capacity_ == seenCapacity) {
        // The count is read again because stores may have happened during the allocation. It
        // cannot exceed the unchanged capacity, which is below newCount, so the copy fits the new
        // block.
        const int32_t count = count_.load(std::memory_order_relaxed);
        if (count > 0) std::memcpy(block, data_, size_t(count) * sizeof(void*));
        ClearElements(block, count, newCount);
        old = data_;
        data_ = block;
        capacity_ = int32_t(newCapacity);
        count_.store(growOnly ? std::max(count, newCount) : newCount, std::memory_order_release);
        installed = true;
      }
    }
    if (installed) {
      // Elements are read only under the lock through data_, so nobody still uses the replaced
      // block.
      if (old) QbMemFree(old);
      return true;
    }
    QbMemFree(block);
  }
}

}  // namespace QbIoKyr
