// MemoryReader: the byte stream reader over a borrowed buffer (an ADS
// answer, a CoE object). Reads never go beyond the buffer's size.
#pragma once

#include <cstdint>

#include "framework/io/ByteStreamReader.h"

namespace QbIoKyr {

class MemoryReader final : public TypedByteReader {
 public:
  MemoryReader(const void* data, uint32_t size);

  int32_t Peek(void* destination, int32_t n) override;
  int32_t Read(void* destination, int32_t n) override;
  bool Skip(uint32_t n) override;

  // Bit n of the bit field that starts at the current position: bit n mod 8
  // of the byte at position + n / 8; false when that byte lies beyond the data.
  bool TestBit(uint32_t n) const;

  uint32_t Position() const { return position_; }
  // Positions beyond the size are taken as the size.
  void SetPosition(uint32_t position);
  uint32_t Size() const { return size_; }
  uint32_t Remaining() const { return size_ - position_; }

 private:
  const uint8_t* data_;
  uint32_t size_;
  uint32_t position_ = 0;
};

}  // namespace QbIoKyr
