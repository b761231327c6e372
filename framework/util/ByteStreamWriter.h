// Typed binary writer: values little-endian and packed, one-byte values as
// they are, floats in IEEE 754, a string as one length byte and that many
// characters. The operations are declared in table order.
#pragma once

#include <cstdint>

namespace QbIoKyr {

class ByteStreamWriter {
 public:
  virtual ~ByteStreamWriter() = default;
  virtual int32_t GetPosition() = 0;
  virtual int32_t GetCapacity() = 0;
  virtual bool Fits(int32_t n) = 0;
  virtual void WriteRaw(const void* data, uint64_t size) = 0;
  virtual void WriteBytes(const void* data, int32_t n) = 0;
  virtual void WriteU64(uint64_t value) = 0;
  virtual void WriteU32(uint32_t value) = 0;
  virtual void WriteU16(uint16_t value) = 0;
  virtual void WriteU8(uint8_t value) = 0;
  virtual void WriteString(const char* text) = 0;
  virtual void WriteI64(int64_t value) = 0;
  virtual void WriteI32(int32_t value) = 0;
  virtual void WriteI16(int16_t value) = 0;
  virtual void WriteI8(int8_t value) = 0;
  virtual void WriteChar(char value) = 0;
  virtual void WriteF32(float value) = 0;
  virtual void WriteF64(double value) = 0;
  virtual void WriteBool(bool value) = 0;
  virtual int32_t GetTotal() = 0;
  virtual bool IsComplete() = 0;

 protected:
  ByteStreamWriter() = default;
  ByteStreamWriter(const ByteStreamWriter&) = default;
  ByteStreamWriter& operator=(const ByteStreamWriter&) = default;
};

}  // namespace QbIoKyr
