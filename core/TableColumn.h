// One column of a structure-of-arrays table: a contiguous block of one
// element per row, sized once per start-up.
//
// Sizing builds every element anew with its default construction, which is
// the value a new row holds, so a repeated start-up finds no element of the
// last one. Elements never move while the column keeps its size, so
// pointers into a column stay valid until the next sizing.
//
// A table sizes all its columns together (ResizeTogether): every new block
// is taken first, and only when all are in hand do they replace the old
// elements. A failed allocation therefore raises QB_EXC_OUTOFMEMORY with
// every column as it was, and the objects that point into the old rows can
// still read them.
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
  ~TableColumn() {
    Unstage();
    Release();
  }

  // Exactly n new elements; the old ones are gone.
  void Resize(uint64_t n) {
    Stage(n);
    Commit();
  }

  // Takes the block for n elements (may raise; the elements stay as they are).
  void Stage(uint64_t n) {
    Unstage();
    staged_ = n ? static_cast<T*>(AllocateArrayOrRaise(n, sizeof(T))) : nullptr;
    stagedSize_ = n;
  }

  // Puts the staged block in place of the current elements; cannot fail.
  void Commit() {
    Release();
    // Cleared first, so that padding bytes, which rows hand out as they
    // are, hold zero as well.
    if (staged_) std::memset(static_cast<void*>(staged_), 0, stagedSize_ * sizeof(T));
    for (uint64_t i = 0; i < stagedSize_; ++i) ::new (static_cast<void*>(staged_ + i)) T();
    data_ = staged_;
    size_ = stagedSize_;
    staged_ = nullptr;
    stagedSize_ = 0;
  }

  // Gives a staged block back unused.
  void Unstage() {
    FreeBlock(staged_);
    staged_ = nullptr;
    stagedSize_ = 0;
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
  T* staged_ = nullptr;
  uint64_t stagedSize_ = 0;
};

// Sizes the columns of a table all or none. forEach(visit) calls
// visit(column, size) for every column of the table; a failed allocation
// gives back what was taken and raises with every column unchanged.
//   ResizeTogether([&](auto&& visit) { visit(first_, n); visit(second_, n); });
template <typename ForEach>
void ResizeTogether(ForEach&& forEach) {
  try {
    forEach([](auto& column, uint64_t size) { column.Stage(size); });
  } catch (...) {
    forEach([](auto& column, uint64_t) { column.Unstage(); });
    throw;
  }
  forEach([](auto& column, uint64_t) { column.Commit(); });
}

}  // namespace QbIoKyr
