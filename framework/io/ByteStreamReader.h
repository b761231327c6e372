// Typed binary reader: values little-endian and packed, one-byte values as
// they are, floats in IEEE 754, a string as one length byte and that many
// characters (the inverse of ByteStreamWriter). The operations are declared
// in table order.
//
// End of data: a read that cannot be given all its bytes fails. It copies
// what there is (a typed value gets the missing high-order bytes as 0) and
// the reader remembers the failure: HasFailed() stays true from then on, so
// a caller can read a whole record and check once at the end.
#pragma once

#include <cstdint>

namespace QbIoKyr {

class ByteStreamReader {
 public:
  virtual ~ByteStreamReader() = default;
  // Copies up to n bytes without advancing; answers the count copied.
  virtual int32_t Peek(void* destination, int32_t n) = 0;
  // Copies n bytes and advances; answers the count copied. Fewer than n
  // means the data ended: the reader has failed, and the rest of
  // destination is left as it was.
  virtual int32_t Read(void* destination, int32_t n) = 0;
  // Advances by n bytes; false when fewer than n were there.
  virtual bool Skip(uint32_t n) = 0;
  virtual bool ReadBool() = 0;
  virtual char ReadChar() = 0;
  virtual float ReadF32() = 0;
  virtual double ReadF64() = 0;
  virtual int8_t ReadI8() = 0;
  virtual int16_t ReadI16() = 0;
  virtual int32_t ReadI32() = 0;
  virtual int64_t ReadI64() = 0;
  virtual uint8_t ReadU8() = 0;
  virtual uint16_t ReadU16() = 0;
  virtual uint32_t ReadU32() = 0;
  virtual uint64_t ReadU64() = 0;
  // NUL-terminated text in the reader's buffer, valid until the next
  // ReadString on this reader.
  virtual const char* ReadString() = 0;
  // True once any read could not be satisfied.
  virtual bool HasFailed() = 0;

 protected:
  ByteStreamReader() = default;
  ByteStreamReader(const ByteStreamReader&) = default;
  ByteStreamReader& operator=(const ByteStreamReader&) = default;
};

// The typed reads over a reader's own Read, and the failure state; the
// readers derive from it and supply Peek, Read and Skip.
class TypedByteReader : public ByteStreamReader {
 public:
  bool ReadBool() override { return ReadU8() != 0; }
  char ReadChar() override { return static_cast<char>(ReadU8()); }
  float ReadF32() override;
  double ReadF64() override;
  int8_t ReadI8() override { return static_cast<int8_t>(ReadU8()); }
  int16_t ReadI16() override { return static_cast<int16_t>(ReadU16()); }
  int32_t ReadI32() override { return static_cast<int32_t>(ReadU32()); }
  int64_t ReadI64() override { return static_cast<int64_t>(ReadU64()); }
  uint8_t ReadU8() override { return static_cast<uint8_t>(ReadLittleEndian(1)); }
  uint16_t ReadU16() override { return static_cast<uint16_t>(ReadLittleEndian(2)); }
  uint32_t ReadU32() override { return static_cast<uint32_t>(ReadLittleEndian(4)); }
  uint64_t ReadU64() override { return ReadLittleEndian(8); }
  const char* ReadString() override;
  bool HasFailed() override { return failed_; }

  static constexpr uint32_t kStringBufferSize = 256;

 protected:
  TypedByteReader() = default;
  // Called by a reader whose read or skip came up short.
  void Fail() { failed_ = true; }

 private:
  uint64_t ReadLittleEndian(uint32_t width);

  bool failed_ = false;
  char string_[kStringBufferSize] = {};
};

}  // namespace QbIoKyr
