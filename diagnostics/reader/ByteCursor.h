// A bounds-checked little-endian reader over bytes in memory. A read that
// would run past the end yields 0, reads nothing and sets the failed mark,
// which stays; the position then stops where the failed read began.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qbread {

template <typename T>
T LoadLE(const uint8_t* at) {
  // The host is little-endian, as the files are.
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

class ByteCursor {
 public:
  ByteCursor(const uint8_t* data, size_t size, uint64_t position = 0)
      : data_(data), size_(size), position_(position <= size ? position : size), failed_(position > size) {}

  uint8_t U8() { return Read<uint8_t>(); }
  uint16_t U16() { return Read<uint16_t>(); }
  uint32_t U32() { return Read<uint32_t>(); }
  uint64_t U64() { return Read<uint64_t>(); }
  int16_t I16() { return Read<int16_t>(); }
  int32_t I32() { return Read<int32_t>(); }
  int64_t I64() { return Read<int64_t>(); }
  float F32() { return Read<float>(); }
  double F64() { return Read<double>(); }

  // n bytes in place (null when they are not all there).
  const uint8_t* Bytes(uint64_t n) {
    if (failed_ || n > Remaining()) {
      failed_ = true;
      return nullptr;
    }
    const uint8_t* at = data_ + position_;
    position_ += n;
    return at;
  }

  uint64_t Position() const { return position_; }
  uint64_t Remaining() const { return size_ - position_; }
  bool Failed() const { return failed_; }
  bool AtEnd() const { return position_ == size_; }

 private:
  template <typename T>
  T Read() {
    const uint8_t* at = Bytes(sizeof(T));
    return at ? LoadLE<T>(at) : T{};
  }

  const uint8_t* data_;
  size_t size_;
  uint64_t position_;
  bool failed_;
};

}  // namespace qbread
