// FileWriter: the binary writer over a file of the runtime's file system
// object, through a 16384-byte buffer that goes to the file whenever it is
// full, at Flush and at Close.
//
// A write the service refuses, or one that stores fewer (or claims more)
// bytes than it was handed, is an error: the writer stops writing (the file would have a
// hole), IsComplete() turns false and Close() answers the error. The
// position counts only the bytes that reached the file or wait in the
// buffer. A writer that is simply dropped still flushes and closes.
#pragma once

#include <cstdint>

#include "framework/io/FileStreamBase.h"
#include "framework/util/ByteStreamWriter.h"

namespace QbIoKyr {

class FileWriter final : public FileStreamBase, public ByteStreamWriter {
 public:
  FileWriter() = default;
  ~FileWriter() override;

  // Opens (creates or replaces) path for writing (mode 18): true when a
  // handle was obtained.
  bool Open(const char* path);

  // Appends n bytes; nothing once an error has occurred, or without a file.
  void Write(const void* data, uint64_t n);
  // Hands the buffered bytes to the file; answers the count written.
  uint32_t Flush();
  // Flushes and closes: the first error of the writes or of the close, else 0.
  QbResult Close();

  // Bytes written to the file or waiting in the buffer.
  uint64_t TotalWritten() const { return written_ + buffered_; }
  bool HasError() const { return QbFailed(firstError_); }
  QbResult FirstError() const { return firstError_; }

  // ByteStreamWriter
  int32_t GetPosition() override { return static_cast<int32_t>(static_cast<uint32_t>(TotalWritten())); }
  int32_t GetCapacity() override { return 0; }
  bool Fits(int32_t) override { return true; }
  void WriteRaw(const void* data, uint64_t size) override { Write(data, size); }
  void WriteBytes(const void* data, int32_t n) override;
  void WriteU64(uint64_t value) override { PutLittleEndian(value, 8); }
  void WriteU32(uint32_t value) override { PutLittleEndian(value, 4); }
  void WriteU16(uint16_t value) override { PutLittleEndian(value, 2); }
  void WriteU8(uint8_t value) override { PutLittleEndian(value, 1); }
  // Texts of 256 characters or more are skipped; null is the empty text.
  void WriteString(const char* text) override;
  void WriteI64(int64_t value) override { PutLittleEndian(static_cast<uint64_t>(value), 8); }
  void WriteI32(int32_t value) override { PutLittleEndian(static_cast<uint32_t>(value), 4); }
  void WriteI16(int16_t value) override { PutLittleEndian(static_cast<uint16_t>(value), 2); }
  void WriteI8(int8_t value) override { PutLittleEndian(static_cast<uint8_t>(value), 1); }
  void WriteChar(char value) override { PutLittleEndian(static_cast<uint8_t>(value), 1); }
  void WriteF32(float value) override;
  void WriteF64(double value) override;
  void WriteBool(bool value) override { PutLittleEndian(value ? 1 : 0, 1); }
  // Bytes asked for since opening (held at the largest i32).
  int32_t GetTotal() override;
  // True while every byte asked for has been kept.
  bool IsComplete() override { return !HasError(); }

 private:
  void PutLittleEndian(uint64_t value, uint32_t width);
  // Writes the buffer out; false (and the error noted) when the service
  // refused it or wrote less.
  bool WriteBuffer();
  void NoteError(QbResult error);

  uint64_t written_ = 0;   // confirmed by the service
  uint32_t buffered_ = 0;  // waiting in the buffer
  uint64_t asked_ = 0;
  QbResult firstError_ = QB_OK;
};

}  // namespace QbIoKyr
