// The binary writer over a caller's buffer of fixed capacity. It never
// allocates and never fails: whatever does not fit is dropped (a value that
// straddles the end keeps its low-order bytes), but every write still adds
// its full size to the total. The same write sequence therefore fills a
// buffer or, over (null, 0), measures how large the buffer must be.
#pragma once

#include <cstdint>

#include "framework/util/ByteStreamWriter.h"

namespace QbIoKyr {

class StreamWriter : public ByteStreamWriter {
 public:
  // The buffer is borrowed. A null buffer stores nothing, whatever the
  // capacity says; a capacity above the signed 32-bit range is clipped.
  StreamWriter(void* buffer, uint32_t capacity);
  ~StreamWriter() override = default;

  int32_t GetPosition() override { return position_; }
  int32_t GetCapacity() override { return capacity_; }
  bool Fits(int32_t n) override;
  void WriteRaw(const void* data, uint64_t size) override;
  void WriteBytes(const void* data, int32_t n) override;
  void WriteU64(uint64_t value) override;
  void WriteU32(uint32_t value) override;
  void WriteU16(uint16_t value) override;
  void WriteU8(uint8_t value) override;
  // Texts of 256 characters or more are dropped whole and not counted; a
  // null text is written as the empty text.
  void WriteString(const char* text) override;
  void WriteI64(int64_t value) override;
  void WriteI32(int32_t value) override;
  void WriteI16(int16_t value) override;
  void WriteI8(int8_t value) override;
  void WriteChar(char value) override;
  void WriteF32(float value) override;
  void WriteF64(double value) override;
  void WriteBool(bool value) override;
  // Bytes asked for so far (held at the largest i32 should more be asked).
  int32_t GetTotal() override;
  // True while nothing has been dropped.
  bool IsComplete() override;

 private:
  void Put(const void* data, uint64_t size);
  void PutLittleEndian(uint64_t value, uint32_t width);

  uint8_t* buffer_;
  int32_t capacity_;
  int32_t position_ = 0;
  // Kept wider than the reported total so that no sequence of writes can
  // wrap it back below the capacity.
  uint64_t total_ = 0;
};

}  // namespace QbIoKyr
