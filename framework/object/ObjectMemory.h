// Component objects live in memory of the runtime allocator: the class
// factory allocates through QbMemAllocate and constructs in place, and the
// object's Destroy runs its destructor and, with bit 0 of the flags, gives
// the memory back. Objects that an owner holds as members are destroyed
// with flags 0.
//
//   class Widget final : public DataAreaObjectBase {
//     void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
//   };
//   Widget* w = NewComponentObject<Widget>();   // null when memory runs out
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

inline constexpr uint32_t kDestroyFreesMemory = 1;

// Allocates and constructs a T; null when the allocation fails. When the
// constructor raises, the block is given back and the exception goes on.
template <typename T, typename... Args>
T* NewComponentObject(Args&&... args) {
  static_assert(alignof(T) <= alignof(std::max_align_t), "QbMemAllocate gives max_align_t alignment");
  void* block = QbMemAllocate(sizeof(T), nullptr, 0);
  if (!block) return nullptr;
  try {
    return new (block) T(std::forward<Args>(args)...);
  } catch (...) {
    QbMemFree(block);
    throw;
  }
}

// Destroy(flags) of a most-derived class T made by NewComponentObject (or
// held in place, flags 0).
template <typename T>
void DestroyComponentObject(T* object, uint32_t flags) {
  object->~T();
  if (flags & kDestroyFreesMemory) QbMemFree(object);
}

}  // namespace QbIoKyr
