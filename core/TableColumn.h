// One column of a structure-of-arrays table: a contiguous block of one
// element per row, sized once per start-up.
//
// Sizing builds every element anew with its default construction, which is
// the value a new row holds, so a repeated start-up finds no element of the
// last one. Elements never move while the column keeps its size, so
// pointers into a column stay valid until the next sizing. A failed
// allocation raises QB_EXC_OUTOFMEMORY before anything has changed.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "framework/util/ContainerMemory.h"

namespace QbIoKyr {

template <typename T>
class TableColumn {
 public:
  TableColumn() = default;
  TableColumn(const TableColumn&) = delete;
  TableColumn& operator=(const TableColumn&) = delete;
  ~TableColumn() { Release(); }

  // Exactly n new elements; the old ones are gone.
  void Resize(uint64_t n) {
    T* block = n ? static_cast<T*>(AllocateArrayOrRaise(n, sizeof(T))) : nullptr;
    Release();
    // Cleared first, so that padding bytes, which rows hand out as they
    // are, hold zero as well.
    if (block) std::memset(static_cast<void*>(block), 0, n * sizeof(T));
    for (uint64_t i = 0; i < n; ++i) ::new (static_cast<void*>(block + i)) T();
    data_ = block;
    size_ = n;
  }

  void Clear() { Release(); }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  uint64_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  T& operator[](uint64_t row) { return data_[row]; }
  const T& operator[](uint64_t row) const { return data_[row]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }

 private:
  void Release() {
    for (uint64_t i = size_; i > 0; --i) data_[i - 1].~T();
    FreeBlock(data_);
    data_ = nullptr;
    size_ = 0;
  }

  T* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace QbIoKyr
