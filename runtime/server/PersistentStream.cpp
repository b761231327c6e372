/*
 * Converts a saved table image into the layout a restore reads, and serves a byte buffer through a
 * cursor that only moves forward. The three read methods go through Take, which either hands out a
 * pointer into the buffer and advances, or fails and moves the cursor to the end.
 */
#include "server/PersistentStream.h"

#include <cstring>
#include <utility>

namespace qbstandin {
namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

}  // namespace

PersistentStream::PersistentStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

std::vector<uint8_t> PersistentStream::FromPersistentTable(const uint8_t* written, size_t size) {
  std::vector<uint8_t> out;
  // An image too short for its 8-byte header becomes a stream with no records and nothing to
  // restore.
  if (!written || size < 8) {
    Append32(out, 0);
    Append32(out, 0);
    return out;
  }
  const uint32_t count = Load32(written);
  const uint32_t bytes = Load32(written + 4);
  Append32(out, count);
  Append32(out, bytes);
  size_t at = 8;
  // The smaller of the real size and the size the header claims: with size 100, a claim of 40 ends
  // at 48 and a claim of 200 at 100.
  const size_t end = size - 8 < bytes ? size : 8 + size_t(bytes);
  for (uint32_t i = 0; i < count && at + 4 <= end; ++i) {
    const uint32_t length = Load32(written + at);
    // A length counts its own 4 bytes, so a smaller one is malformed.
    if (length < 4 || length > end - at) break;
    Append32(out, length);
    out.insert(out.end(), written + at, written + at + length);
    at += length;
  }
  return out;
}

QbResult PersistentStream::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IPersistentDataSource && offerSource_)
    return Answer(static_cast<IPersistentDataSource*>(this), out);
  if (iid == IID_IBaseInterface) return Answer(static_cast<IPersistentDataStream*>(this), out);
  return QB_E_NOINTERFACE;
}

const uint8_t* PersistentStream::Take(uint64_t n) {
  // The cursor never passes the end, so the subtraction cannot wrap.
  if (n > bytes_.size() - position_) {
    position_ = bytes_.size();
    return nullptr;
  }
  const uint8_t* at = bytes_.data() + position_;
  position_ += size_t(n);
  return at;
}

IPersistentDataStream& PersistentStream::ReadU32(uint32_t* value) {
  const uint8_t* at = Take(4);
  if (value) *value = at ? Load32(at) : 0;
  return *this;
}

const void* PersistentStream::ReadBytes(uint32_t n) {
  byteReads_.push_back(n);
  const uint8_t* at = Take(n);
  // Zero bytes lie anywhere; the answer must still not be none.
  static const uint8_t kNothing = 0;
  return at ? (n ? at : &kNothing) : nullptr;
}

bool PersistentStream::ReadInto(void* buffer, uint32_t n) {
  const uint8_t* at = Take(n);
  if (!at) return false;
  if (n) std::memcpy(buffer, at, n);
  return true;
}

}  // namespace qbstandin
