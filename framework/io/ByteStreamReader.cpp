#include "framework/io/ByteStreamReader.h"

#include <bit>
#include <cstring>

namespace QbIoKyr {

uint64_t TypedByteReader::ReadLittleEndian(uint32_t width) {
  uint8_t bytes[8] = {};
  Read(bytes, static_cast<int32_t>(width));
  uint64_t value = 0;
  for (uint32_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

float TypedByteReader::ReadF32() { return std::bit_cast<float>(ReadU32()); }
double TypedByteReader::ReadF64() { return std::bit_cast<double>(ReadU64()); }

const char* TypedByteReader::ReadString() {
  const uint8_t length = ReadU8();
  // 255 characters at most, so the buffer always has room for the NUL.
  std::memset(string_, 0, size_t(length) + 1);
  if (length > 0) Read(string_, length);
  return string_;
}

}  // namespace QbIoKyr
