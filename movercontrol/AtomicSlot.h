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
  // Each word goes straight to its place in the record, so that a field
  // read from the result comes from one store.
  T Load() const {
    T value;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    for (size_t i = 0; i < kWords; ++i) {
      const uint64_t word = words_[i].load(std::memory_order_relaxed);
      std::memcpy(bytes + i * 8, &word, i * 8 + 8 <= sizeof(T) ? 8 : sizeof(T) - i * 8);
    }
    return value;
  }

  // Word by word, for a writer that composes the words itself (in
  // registers: a record just written field by field and copied to the
  // words a whole word at a time is read back across several stores, which
  // the processor cannot forward). Word i holds bytes 8i to 8i + 7.
  static constexpr size_t kWordCount = kWords;
  uint64_t Word(size_t i) const { return words_[i].load(std::memory_order_relaxed); }
  void SetWord(size_t i, uint64_t word) { words_[i].store(word, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> words_[kWords] = {};
};

}  // namespace QbIoKyr::MoverControllerCore
