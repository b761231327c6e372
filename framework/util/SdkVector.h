// Contiguous array of one element type on the runtime allocator.
//
// Growth: PushBack, Resize and InsertRange grow to max(needed, 2 x capacity);
// Reserve is exact. Elements move between blocks as plain byte copies, so an
// element type must be relocatable that way (trivially copyable types, shared
// pointers and interface entries are). A failed allocation raises
// QB_EXC_OUTOFMEMORY before anything has changed. Any operation that may grow
// the vector invalidates pointers into it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>

#include "framework/util/ContainerMemory.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

// Marks element types whose bytes may be moved to another address without
// running their copy and destroy operations.
template <typename T>
struct SdkRelocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};

template <typename T>
class SdkVector {
  static_assert(SdkRelocatable<T>::value, "SdkVector moves its elements as bytes");
  static_assert(std::is_nothrow_copy_constructible_v<T> && std::is_nothrow_move_constructible_v<T>,
                "only the allocation may fail inside a container operation");

 public:
  SdkVector() = default;
  SdkVector(const SdkVector&) = delete;
  SdkVector& operator=(const SdkVector&) = delete;
  SdkVector(SdkVector&& other) noexcept { Steal(other); }
  SdkVector& operator=(SdkVector&& other) noexcept {
    if (this != &other) {
      DestroyAll();
      Steal(other);
    }
    return *this;
  }
  ~SdkVector() { DestroyAll(); }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  uint64_t Size() const { return size_; }
  uint64_t Capacity() const { return capacity_; }
  bool Empty() const { return size_ == 0; }
  T& operator[](uint64_t i) { return data_[i]; }
  const T& operator[](uint64_t i) const { return data_[i]; }
  T& Back() { return data_[size_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  // Room for exactly n elements when the vector holds less.
  void Reserve(uint64_t n) {
    if (n <= capacity_) return;
    T* block = NewBlock(n);
    MoveInto(block, n);
  }

  void PushBack(const T& value) {
    if (size_ == capacity_) {
      const uint64_t grown = GrownCapacity(size_ + 1);
      T* block = NewBlock(grown);
      // value may be an element of this vector: copy it before the old block goes.
      ::new (static_cast<void*>(block + size_)) T(value);
      MoveInto(block, grown);
    } else {
      ::new (static_cast<void*>(data_ + size_)) T(value);
    }
    ++size_;
  }

  void PushBack(T&& value) {
    if (size_ == capacity_) {
      const uint64_t grown = GrownCapacity(size_ + 1);
      T* block = NewBlock(grown);
      ::new (static_cast<void*>(block + size_)) T(static_cast<T&&>(value));
      MoveInto(block, grown);
    } else {
      ::new (static_cast<void*>(data_ + size_)) T(static_cast<T&&>(value));
    }
    ++size_;
  }

  // Grows with copies of fill, or shrinks, destroying from the last element down.
  void Resize(uint64_t n, const T& fill) {
    if (n <= size_) {
      ShrinkTo(n);
      return;
    }
    if (n > capacity_) {
      const uint64_t grown = GrownCapacity(n);
      T* block = NewBlock(grown);
      for (uint64_t i = size_; i < n; ++i) ::new (static_cast<void*>(block + i)) T(fill);
      MoveInto(block, grown);
    } else {
      for (uint64_t i = size_; i < n; ++i) ::new (static_cast<void*>(data_ + i)) T(fill);
    }
    size_ = n;
  }

  // Grows with zero-valued elements, or shrinks.
  void Resize(uint64_t n) {
    if (n <= size_) {
      ShrinkTo(n);
      return;
    }
    if (n > capacity_) {
      const uint64_t grown = GrownCapacity(n);
      T* block = NewBlock(grown);
      for (uint64_t i = size_; i < n; ++i) ::new (static_cast<void*>(block + i)) T();
      MoveInto(block, grown);
    } else {
      for (uint64_t i = size_; i < n; ++i) ::new (static_cast<void*>(data_ + i)) T();
    }
    size_ = n;
  }

  void Clear() { ShrinkTo(0); }

  // Inserts copies of [first, last) before position; answers the position of
  // the first inserted element (position itself for an empty range). The
  // range may lie in this vector.
  T* InsertRange(T* position, const T* first, const T* last) {
    const uint64_t at = static_cast<uint64_t>(position - data_);
    const uint64_t count = static_cast<uint64_t>(last - first);
    if (count == 0) return position;
    if (count > std::numeric_limits<uint64_t>::max() - size_) QbRaise(QB_EXC_OUTOFMEMORY);
    const uint64_t tail = size_ - at;
    if (size_ + count <= capacity_) {
      std::memmove(static_cast<void*>(data_ + at + count), static_cast<const void*>(data_ + at),
                   tail * sizeof(T));
      for (uint64_t i = 0; i < count; ++i) {
        const T* source = first + i;
        // Source elements that sat behind position have just moved up.
        if (IsInside(source) && source >= data_ + at) source += count;
        ::new (static_cast<void*>(data_ + at + i)) T(*source);
      }
    } else {
      const uint64_t grown = GrownCapacity(size_ + count);
      T* block = NewBlock(grown);
      for (uint64_t i = 0; i < count; ++i) ::new (static_cast<void*>(block + at + i)) T(first[i]);
      CopyBytes(block, data_, at);
      CopyBytes(block + at + count, data_ + at, tail);
      FreeBlock(data_);
      data_ = block;
      capacity_ = grown;
    }
    size_ += count;
    return data_ + at;
  }

 protected:
  // Releases every element, frees the block and leaves the vector empty.
  void DestroyAll() {
    ShrinkTo(0);
    if (capacity_ > 0) FreeBlock(data_);
    data_ = nullptr;
    capacity_ = 0;
  }

  void ShrinkTo(uint64_t n) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      while (size_ > n) data_[--size_].~T();
    }
    if (n < size_) size_ = n;
  }

 private:
  uint64_t GrownCapacity(uint64_t needed) const {
    const uint64_t doubled =
        capacity_ > std::numeric_limits<uint64_t>::max() / 2 ? needed : 2 * capacity_;
    return std::max(needed, doubled);
  }

  static T* NewBlock(uint64_t n) { return static_cast<T*>(AllocateArrayOrRaise(n, sizeof(T))); }

  static void CopyBytes(T* to, const T* from, uint64_t n) {
    if (n) std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(T));
  }

  bool IsInside(const T* p) const {
    return std::less_equal<const T*>()(data_, p) && std::less<const T*>()(p, data_ + size_);
  }

  // Hands the elements over to a new block of the given capacity.
  void MoveInto(T* block, uint64_t capacity) {
    CopyBytes(block, data_, size_);
    if (capacity_ > 0) FreeBlock(data_);
    data_ = block;
    capacity_ = capacity;
  }

  void Steal(SdkVector& other) {
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }

  T* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace QbIoKyr
