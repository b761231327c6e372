// A value that the configuration context writes while a drive cycle may read
// it (gains, sample times, filter coefficients, derived values). Each access
// is one relaxed atomic load or store of the whole value: a reader sees the
// old or the new value, never half of each, and a set of several values that
// is being rewritten reaches at most one cycle half-updated. Nothing orders
// these accesses against others: whatever must be seen complete before a
// cycle uses it is published by an acquire/release pair of its own (the
// filter bank's handles, the drive's hand-overs).
//
// On the 64-bit targets of this system a relaxed load or store of 8 bytes is
// a plain move; the type adds no cost to a cycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace QbIoKyr {

template <typename T>
class Relaxed {
  static_assert(std::atomic<T>::is_always_lock_free);

 public:
  constexpr Relaxed() noexcept : value_(T{}) {}
  constexpr Relaxed(T value) noexcept : value_(value) {}  // NOLINT: reads like the plain value
  Relaxed(const Relaxed& other) noexcept : value_(other.Load()) {}
  Relaxed& operator=(const Relaxed& other) noexcept {
    Store(other.Load());
    return *this;
  }
  Relaxed& operator=(T value) noexcept {
    Store(value);
    return *this;
  }
  operator T() const noexcept { return Load(); }  // NOLINT: reads like the plain value

  T Load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void Store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<T> value_;
};

static_assert(sizeof(Relaxed<double>) == 8 && sizeof(Relaxed<uint32_t>) == 4 && sizeof(Relaxed<uint8_t>) == 1);

// A plain record kept as relaxed 64-bit words, for a set of derived values
// that the configuration context rewrites as a whole and a cycle copies once
// per step. Each word is one relaxed load or store, as for Relaxed<T>: a
// copy taken while the record is rewritten may mix old and new fields for
// that one step, never half of a field.
template <typename T>
class RelaxedRecord {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 8 == 0);
  static constexpr size_t kWords = sizeof(T) / 8;

 public:
  RelaxedRecord() noexcept { Store(T{}); }
  RelaxedRecord(const RelaxedRecord&) = delete;
  RelaxedRecord& operator=(const RelaxedRecord&) = delete;

  void Store(const T& value) noexcept {
    uint64_t words[kWords];
    std::memcpy(words, &value, sizeof value);
    for (size_t i = 0; i < kWords; ++i) words_[i].Store(words[i]);
  }
  T Load() const noexcept {
    uint64_t words[kWords];
    for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].Load();
    T value;
    std::memcpy(&value, words, sizeof value);
    return value;
  }

 private:
  Relaxed<uint64_t> words_[kWords];
};

}  // namespace QbIoKyr
