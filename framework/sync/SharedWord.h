// Plain fields that more than one task reads or writes: records whose layout
// is fixed (the mover table's images, the detection's counters handed out by
// pointer) cannot hold std::atomic members, so every access from the tasks
// goes through these atomic references instead. Relaxed is enough for a
// value read on its own; where a value hands over other data, the caller
// names the stronger order.
#pragma once

#include <atomic>

namespace QbIoKyr {

template <typename T>
T LoadShared(const T& field, std::memory_order order = std::memory_order_relaxed) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <typename T>
void StoreShared(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
  std::atomic_ref<T>(field).store(value, order);
}

}  // namespace QbIoKyr
