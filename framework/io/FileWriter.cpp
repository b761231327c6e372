/*
 * Packs typed values into the inherited buffer in little-endian order and passes it to the file
 * service block by block. The typed writes go through Write, which fills the buffer; WriteBuffer
 * empties it and NoteError keeps the first failure, after which further bytes are counted but
 * dropped. Open resets the counters and the error for a new file.
 */
#include "framework/io/FileWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace QbIoKyr {

namespace {
constexpr uint32_t kLongestString = 255;
}

// The base destructor closes the handle but knows nothing of waiting bytes, so they must go out
// here.
FileWriter::~FileWriter() { Close(); }

bool FileWriter::Open(const char* path) {
  if (!OpenFile(path, QB_FILE_OPEN_WRITE)) return false;
  written_ = 0;
  buffered_ = 0;
  asked_ = 0;
  firstError_ = QB_OK;
  return true;
}

void FileWriter::NoteError(QbResult error) {
  if (!HasError()) firstError_ = error;
}

void FileWriter::Write(const void* data, uint64_t n) {
  asked_ += n;
  if (!IsOpen()) {
    lastResult_ = QB_DEV_INVALIDSTATE;
    NoteError(QB_DEV_INVALIDSTATE);
    return;
  }
  if (HasError() || n == 0) return;
  const uint8_t* next = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const uint32_t take = uint32_t(std::min<uint64_t>(kBufferCapacity - buffered_, n));
    if (next)
      std::memcpy(buffer_ + buffered_, next, take);
    else
      std::memset(buffer_ + buffered_, 0, take);
    buffered_ += take;
    if (next) next += take;
    n -= take;
    // Only a full buffer with more to come is written. 20000 bytes into an empty buffer send 16384
    // and leave 3616 waiting; exactly 16384 all wait, and the next Write takes 0 bytes before
    // flushing.
    if (n > 0 && !WriteBuffer()) return;
  }
}

bool FileWriter::WriteBuffer() {
  if (buffered_ == 0) return true;
  uint32_t written = 0;
  lastResult_ = service_->Write(handle_, buffer_, buffered_, &written);
  const uint32_t kept = QbSucceeded(lastResult_) ? std::min(written, buffered_) : 0;
  written_ += kept;
  // A service that claims more than it was given cannot be trusted with
  // what it did write either.
  const bool complete = QbSucceeded(lastResult_) && written == buffered_;
  buffered_ = 0;
  if (!complete) NoteError(QbFailed(lastResult_) ? lastResult_ : QB_E_FAIL);
  return complete;
}

uint32_t FileWriter::Flush() {
  if (!IsOpen() || HasError()) return 0;
  const uint64_t before = written_;
  WriteBuffer();
  return uint32_t(written_ - before);
}

QbResult FileWriter::Close() {
  if (!IsOpen()) return firstError_;
  if (!HasError()) WriteBuffer();
  buffered_ = 0;
  const QbResult closed = CloseFile();
  if (QbFailed(closed)) NoteError(closed);
  return firstError_;
}

void FileWriter::WriteBytes(const void* data, int32_t n) {
  if (n > 0) Write(data, uint64_t(n));
}

void FileWriter::WriteString(const char* text) {
  if (!text) text = "";
  // Looking at 256 characters at most is enough to tell that a text exceeds its one-byte length
  // prefix.
  const size_t length = strnlen(text, kLongestString + 1);
  if (length > kLongestString) return;
  WriteU8(static_cast<uint8_t>(length));
  WriteRaw(text, length);
}

void FileWriter::WriteF32(float value) { PutLittleEndian(std::bit_cast<uint32_t>(value), 4); }
void FileWriter::WriteF64(double value) { PutLittleEndian(std::bit_cast<uint64_t>(value), 8); }

void FileWriter::PutLittleEndian(uint64_t value, uint32_t width) {
  uint8_t bytes[8];
  // Shifting makes the order independent of the host: 0x1234 with width 2 is written as 34 12.
  for (uint32_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  Write(bytes, width);
}

int32_t FileWriter::GetTotal() {
  return static_cast<int32_t>(std::min<uint64_t>(asked_, std::numeric_limits<int32_t>::max()));
}

}  // namespace QbIoKyr
