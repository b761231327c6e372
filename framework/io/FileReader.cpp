/*
 * Reads a file through one buffer in which the bytes from position_ up to valid_ are fetched but
 * not yet consumed. Read and Skip share Consume, which drains that range and calls Refill when it
 * is empty; Peek looks ahead without consuming. Read and Skip call Fail when they come up short,
 * while a short Peek leaves the failure state unchanged.
 */
#include "framework/io/FileReader.h"

#include <algorithm>
#include <cstring>

namespace QbIoKyr {

bool FileReader::Open(const char* path) {
  if (!OpenFile(path, QB_FILE_OPEN_READ)) return false;
  totalRead_ = 0;
  position_ = 0;
  return true;
}

// Appends behind valid_, so callers make room first; false means an error or that no bytes came,
// and lastResult_ tells which.
bool FileReader::Refill() {
  uint32_t got = 0;
  lastResult_ = service_->Read(handle_, buffer_ + valid_, kBufferCapacity - valid_, &got);
  if (QbFailed(lastResult_)) return false;
  // Never more than was asked, whatever the service claims.
  got = std::min(got, kBufferCapacity - valid_);
  valid_ += got;
  return got > 0;
}

uint64_t FileReader::Consume(uint8_t* destination, uint64_t n) {
  if (!IsOpen()) {
    lastResult_ = QB_DEV_INVALIDSTATE;
    return 0;
  }
  uint64_t done = 0;
  while (done < n) {
    if (position_ == valid_) {
      position_ = 0;
      valid_ = 0;
      if (!Refill()) break;
    }
    const uint32_t take = uint32_t(std::min<uint64_t>(valid_ - position_, n - done));
    if (destination) std::memcpy(destination + done, buffer_ + position_, take);
    position_ += take;
    done += take;
  }
  totalRead_ += done;
  return done;
}

int32_t FileReader::Read(void* destination, int32_t n) {
  if (n < 0 || (n > 0 && !destination)) {
    Fail();
    return 0;
  }
  const uint64_t done = Consume(static_cast<uint8_t*>(destination), uint64_t(n));
  if (done != uint64_t(n)) Fail();
  return int32_t(done);
}

bool FileReader::Skip(uint32_t n) {
  const bool complete = Consume(nullptr, n) == n;
  if (!complete) Fail();
  return complete;
}

int32_t FileReader::Peek(void* destination, int32_t n) {
  if (n <= 0 || !destination || !IsOpen()) return 0;
  const uint32_t wanted = std::min<uint32_t>(uint32_t(n), kBufferCapacity);
  // With position_ 90, valid_ 100 and 16 bytes wanted, the 10 left move to the front and Refill
  // adds more until valid_ is at least 16 or nothing more comes.
  if (valid_ - position_ < wanted) {
    // Move what is left to the front, so that the rest fits behind it.
    std::memmove(buffer_, buffer_ + position_, valid_ - position_);
    valid_ -= position_;
    position_ = 0;
    while (valid_ < wanted && Refill()) {
    }
  }
  const uint32_t count = std::min(wanted, valid_ - position_);
  std::memcpy(destination, buffer_ + position_, count);
  return int32_t(count);
}

}  // namespace QbIoKyr
