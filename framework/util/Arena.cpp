/*
 * Serves memory by moving a cursor forward, first from a nominal address and later through one
 * real block. While no block is held, an accepted request only advances the cursor and the byte
 * count, padding included. Commit turns that count into a block and restarts both, so the same
 * requests must then be repeated in the same order.
 */
#include "framework/util/Arena.h"

#include <cstring>
#include <limits>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// cursor rounded up to the alignment; false when that leaves 64 bits.
bool AlignUp(uint64_t cursor, uint64_t alignment, uint64_t& aligned) {
  if (cursor > kMax - (alignment - 1)) return false;
  // With cursor 1030 and alignment 8, 1037 masked with ~7 gives 1032, a pad of 2.
  aligned = (cursor + alignment - 1) & ~(alignment - 1);
  return true;
}

}  // namespace

void Arena::Reset() {
  base_ = nullptr;
  cursor_ = kNominalStart;
  used_ = 0;
  capacity_ = 0;
}

void Arena::Init() {
  Free();
}

void Arena::Free() {
  if (base_) QbMemFree(base_);
  Reset();
}

void* Arena::Allocate(uint64_t size, uint64_t alignment) {
  if (alignment == 0) alignment = 1;
  if (!IsPowerOfTwo(alignment) || cursor_ == 0) return nullptr;
  uint64_t aligned = 0;
  if (!AlignUp(cursor_, alignment, aligned)) return nullptr;
  const uint64_t pad = aligned - cursor_;

  if (!base_) {
    // Sizing pass: count, never yield memory.
    if (size > kMax - pad || pad + size > kMax - used_ || size > kMax - aligned) return nullptr;
    cursor_ = aligned + size;
    used_ += pad + size;
    return nullptr;
  }

  const uint64_t free = capacity_ - used_;
  // Testing size first keeps free - size from wrapping, and pad + size is not formed until it is
  // known to fit.
  if (size > free || pad > free - size) return nullptr;
  cursor_ = aligned + size;
  used_ += pad + size;
  return reinterpret_cast<void*>(aligned);
}

bool Arena::Commit() {
  if (base_) return true;
  if (used_ > kMax - kCommitSlack) return false;
  const uint64_t n = used_ + kCommitSlack;
  void* block = QbMemAllocate(static_cast<size_t>(n), nullptr, 0);
  if (!block) return false;
  std::memset(block, 0, n);
  base_ = static_cast<uint8_t*>(block);
  cursor_ = reinterpret_cast<uint64_t>(block);
  capacity_ = n;
  used_ = 0;
  return true;
}

void* Arena::AllocateZeroed(uint64_t n) {
  void* p = Allocate(n, 1);
  if (p) std::memset(p, 0, n);
  return p;
}

void* Arena::AllocateSlotTable(uint64_t n) {
  // Keeps 16 * n from wrapping round to a small request.
  if (n > kMax / 16) return nullptr;
  void* p = Allocate(16 * n, 8);
  if (p) std::memset(p, 0, 16 * n);
  return p;
}

}  // namespace QbIoKyr
