// MD5 message digest (RFC 1321). Used to fix the teaching a project was
// commissioned with, not for security.
//
// The state is a plain member record and the algorithm allocates nothing,
// so a digest can be taken in the real-time cycle. Digests are the 16 bytes
// A, B, C, D, each word low-order byte first, as the RFC prints them.
#pragma once

#include <cstdint>

namespace QbIoKyr {

class Md5 {
 public:
  static constexpr uint32_t kDigestSize = 16;
  static constexpr uint32_t kBlockSize = 64;

  Md5() { Reset(); }

  // Back to the initial state: a digest over nothing so far.
  void Reset();
  // Appends length bytes to the message; null data appends nothing.
  void Update(const void* data, uint64_t length);
  // Pads the message, writes its digest and starts over.
  void Final(uint8_t digest[kDigestSize]);
  // The digest of one whole message; whatever was appended before is dropped.
  void Digest(const void* data, uint64_t length, uint8_t digest[kDigestSize]);

  // One 64-byte block into the four state words.
  static void Transform(uint32_t state[4], const uint8_t block[kBlockSize]);

 private:
  uint32_t state_[4];
  uint64_t bitCount_;
  uint8_t block_[kBlockSize];
};

}  // namespace QbIoKyr
