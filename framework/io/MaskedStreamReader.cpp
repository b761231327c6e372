/*
 * Passes each request to an inner reader and undoes the mask on the bytes that come back, in the
 * caller's own buffer.
 */
#include "framework/io/MaskedStreamReader.h"

#include <utility>

namespace QbIoKyr {

MaskedStreamReader::MaskedStreamReader(SharedPtr<ByteStreamReader> inner, uint8_t key)
    : inner_(std::move(inner)), key_(key) {}

// Exclusive or is its own inverse: 0x5A masked with key 0x0F is 0x55, and the same key restores
// 0x5A.
void MaskedStreamReader::Unmask(void* bytes, int32_t n) const {
  auto* p = static_cast<uint8_t*>(bytes);
  for (int32_t i = 0; i < n; ++i) p[i] ^= key_;
}

int32_t MaskedStreamReader::Peek(void* destination, int32_t n) {
  if (!inner_) return 0;
  const int32_t count = inner_->Peek(destination, n);
  if (count > 0) Unmask(destination, count);
  return count;
}

int32_t MaskedStreamReader::Read(void* destination, int32_t n) {
  if (!inner_ || n < 0 || (n > 0 && !destination)) {
    Fail();
    return 0;
  }
  const int32_t count = inner_->Read(destination, n);
  // Only the bytes delivered are unmasked; after a short read the rest of the destination stays
  // untouched.
  Unmask(destination, count);
  if (count != n) Fail();
  return count;
}

bool MaskedStreamReader::Skip(uint32_t n) {
  const bool complete = inner_ && inner_->Skip(n);
  if (!complete) Fail();
  return complete;
}

bool MaskedStreamReader::HasFailed() { return TypedByteReader::HasFailed() || (inner_ && inner_->HasFailed()); }

}  // namespace QbIoKyr
