// A record that one context writes and another reads without a lock: its
// bytes live in relaxed atomic 64-bit words, so a read that a write overlaps
// is no data race, only a mix of two records. Whoever uses a slot tells
// mixed reads apart itself (the rings by their write counters and the
// entry's sequence count).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace QbIoKyr::MoverControllerCore {

template <typename T>
class AtomicSlot {
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr size_t kWords = (sizeof(T) + 7) / 8;

 public:
  void Store(const T& value) {
    uint64_t words[kWords] = {};
    std::memcpy(words, &value, sizeof(T));
    for (size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_relaxed);
  }
  T Load() const {
    uint64_t words[kWords];
    for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
    T value;
    std::memcpy(&value, words, sizeof(T));
    return value;
  }

 private:
  std::atomic<uint64_t> words_[kWords] = {};
};

}  // namespace QbIoKyr::MoverControllerCore
