/*
 * Reads from borrowed memory through a position that never passes the size, so the remaining count
 * cannot wrap below zero. Reads and skips that come up short advance as far as they can and mark
 * the reader failed.
 */
#include "framework/io/MemoryReader.h"

#include <algorithm>
#include <cstring>

namespace QbIoKyr {

// Null data counts as empty, whatever size is given.
MemoryReader::MemoryReader(const void* data, uint32_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

int32_t MemoryReader::Peek(void* destination, int32_t n) {
  if (n <= 0 || !destination) return 0;
  const uint32_t count = std::min(uint32_t(n), Remaining());
  if (count > 0) std::memcpy(destination, data_ + position_, count);
  return int32_t(count);
}

int32_t MemoryReader::Read(void* destination, int32_t n) {
  if (n < 0 || (n > 0 && !destination)) {
    Fail();
    return 0;
  }
  const uint32_t count = std::min(uint32_t(n), Remaining());
  if (count > 0) std::memcpy(destination, data_ + position_, count);
  position_ += count;
  if (count != uint32_t(n)) Fail();
  return int32_t(count);
}

bool MemoryReader::Skip(uint32_t n) {
  const uint32_t count = std::min(n, Remaining());
  position_ += count;
  if (count != n) Fail();
  return count == n;
}

bool MemoryReader::TestBit(uint32_t n) const {
  // The sum is 64 bits wide so that a large n cannot wrap back into the data. At position 4, bit
  // 10 is bit 2 of byte 5.
  const uint64_t byte = uint64_t(position_) + n / 8;
  if (byte >= size_) return false;
  return (data_[byte] >> (n % 8)) & 1u;
}

void MemoryReader::SetPosition(uint32_t position) { position_ = std::min(position, size_); }

}  // namespace QbIoKyr
