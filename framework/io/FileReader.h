// FileReader: the byte stream reader over a file of the runtime's file
// system object, read in blocks of the buffer's size.
#pragma once

#include <cstdint>

#include "framework/io/ByteStreamReader.h"
#include "framework/io/FileStreamBase.h"

namespace QbIoKyr {

class FileReader final : public FileStreamBase, public TypedByteReader {
 public:
  FileReader() = default;
  ~FileReader() override = default;

  // Opens path for reading (mode 17): true when a handle was obtained.
  bool Open(const char* path);

  // Copies up to n bytes, at most the buffer's capacity, without advancing.
  int32_t Peek(void* destination, int32_t n) override;
  int32_t Read(void* destination, int32_t n) override;
  bool Skip(uint32_t n) override;

  uint64_t TotalRead() const { return totalRead_; }

 private:
  // Consumes up to n bytes, copying them when destination is not null;
  // answers the count consumed.
  uint64_t Consume(uint8_t* destination, uint64_t n);
  // Reads the next block from the file: false at its end or on failure.
  bool Refill();

  uint64_t totalRead_ = 0;
  uint32_t position_ = 0;  // in the buffer
};

}  // namespace QbIoKyr
