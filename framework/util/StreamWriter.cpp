/*
 * Serializes values as little-endian bytes into a caller's buffer. The scalar writers reduce their
 * value to an unsigned integer and pass it through PutLittleEndian to Put, the one place that
 * stores bytes and moves the counters. position_ counts what was stored and stops at capacity_,
 * while total_ counts what was asked for, so comparing total_ with capacity_ tells whether
 * anything was cut.
 */
#include "framework/util/StreamWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace QbIoKyr {

namespace {
constexpr uint32_t kLongestString = 255;
constexpr uint64_t kI32Max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
}  // namespace

StreamWriter::StreamWriter(void* buffer, uint32_t capacity)
    : buffer_(static_cast<uint8_t*>(buffer)),
      capacity_(buffer ? static_cast<int32_t>(std::min<uint64_t>(capacity, kI32Max)) : 0) {}

// Looks at the stored position, not the total: once a write has been cut, position_ equals
// capacity_ and no positive n fits.
bool StreamWriter::Fits(int32_t n) {
  // Compared as n <= capacity - position: the difference never overflows,
  // a sum could.
  return n <= capacity_ - position_;
}

// Stores as much as fits and counts the full size. With capacity 10 and position 8, a 4-byte write
// stores 2 bytes, moves the position to 10 and adds 4 to the total.
void StreamWriter::Put(const void* data, uint64_t size) {
  const uint64_t remaining = static_cast<uint64_t>(capacity_ - position_);
  const uint64_t copy = std::min(size, remaining);
  if (copy > 0) {
    // Null data still takes up its space, as zero bytes.
    if (data)
      std::memcpy(buffer_ + position_, data, copy);
    else
      std::memset(buffer_ + position_, 0, copy);
    position_ += static_cast<int32_t>(copy);
  }
  // Saturates instead of wrapping, since a wrapped total could make IsComplete true again.
  total_ = size > std::numeric_limits<uint64_t>::max() - total_
               ? std::numeric_limits<uint64_t>::max()
               : total_ + size;
}

// width is at most 8, the size of the local array. The value 0x1234 with width 2 gives the bytes
// 34 12.
void StreamWriter::PutLittleEndian(uint64_t value, uint32_t width) {
  uint8_t bytes[8];
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &value, sizeof bytes);
  } else {
    for (uint32_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  Put(bytes, width);
}

void StreamWriter::WriteRaw(const void* data, uint64_t size) { Put(data, size); }

void StreamWriter::WriteBytes(const void* data, int32_t n) {
  // A negative count asks for nothing; taken as written it would lower the total.
  if (n > 0) Put(data, static_cast<uint64_t>(n));
}

void StreamWriter::WriteU64(uint64_t value) { PutLittleEndian(value, 8); }
void StreamWriter::WriteU32(uint32_t value) { PutLittleEndian(value, 4); }
void StreamWriter::WriteU16(uint16_t value) { PutLittleEndian(value, 2); }
void StreamWriter::WriteU8(uint8_t value) { PutLittleEndian(value, 1); }

void StreamWriter::WriteString(const char* text) {
  if (!text) text = "";
  // The scan stops after 256 bytes, enough to tell that a text is too long without looking for its
  // end.
  const size_t length = strnlen(text, kLongestString + 1);
  if (length > kLongestString) return;
  // One length byte precedes the characters and no NUL follows: "abc" becomes 03 61 62 63 and adds
  // 4 to the total.
  WriteU8(static_cast<uint8_t>(length));
  StreamWriter::WriteBytes(text, static_cast<int32_t>(length));
}

void StreamWriter::WriteI64(int64_t value) { PutLittleEndian(static_cast<uint64_t>(value), 8); }
void StreamWriter::WriteI32(int32_t value) { PutLittleEndian(static_cast<uint32_t>(value), 4); }
void StreamWriter::WriteI16(int16_t value) { PutLittleEndian(static_cast<uint16_t>(value), 2); }
void StreamWriter::WriteI8(int8_t value) { PutLittleEndian(static_cast<uint8_t>(value), 1); }
void StreamWriter::WriteChar(char value) { PutLittleEndian(static_cast<uint8_t>(value), 1); }
void StreamWriter::WriteF32(float value) { PutLittleEndian(std::bit_cast<uint32_t>(value), 4); }
void StreamWriter::WriteF64(double value) { PutLittleEndian(std::bit_cast<uint64_t>(value), 8); }
void StreamWriter::WriteBool(bool value) { PutLittleEndian(value ? 1 : 0, 1); }

int32_t StreamWriter::GetTotal() { return static_cast<int32_t>(std::min(total_, kI32Max)); }

bool StreamWriter::IsComplete() { return total_ <= static_cast<uint64_t>(capacity_); }

}  // namespace QbIoKyr
