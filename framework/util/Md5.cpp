/*
 * Collects message bytes in a 64-byte block and folds each full block into four state words.
 * Update does the collecting and calls Transform; Final feeds padding and length through Update
 * too, so the last block takes the same path, then writes the state out and resets. The bit count
 * also gives the fill position of the block, so the two must stay in step.
 */
#include "framework/util/Md5.h"

#include <algorithm>
#include <cstring>

namespace QbIoKyr {

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), i in radians.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotations of the four rounds, four per round.
constexpr uint32_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie in 1 to 31, since a shift by 32 is undefined; kShift stays within 4 to 23.
constexpr uint32_t RotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

uint32_t LoadLittleEndian(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLittleEndian(uint32_t value, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

}  // namespace

void Md5::Reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bitCount_ = 0;
  std::memset(block_, 0, sizeof block_);
}

void Md5::Transform(uint32_t state[4], const uint8_t block[kBlockSize]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian(block + 4 * i);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (uint32_t step = 0; step < 64; ++step) {
    const uint32_t round = step / 16;
    uint32_t mixed = 0;
    uint32_t word = 0;
    switch (round) {
      case 0:
        mixed = F(b, c, d);
        word = step;
        break;
      case 1:
        mixed = G(b, c, d);
        // This round reads all 16 words once in an order of its own: step 16 gives 81 % 16 = 1,
        // step 17 gives 86 % 16 = 6.
        word = (1 + 5 * step) % 16;
        break;
      case 2:
        mixed = H(b, c, d);
        word = (5 + 3 * step) % 16;
        break;
      default:
        mixed = I(b, c, d);
        word = (7 * step) % 16;
        break;
    }
    // a = b + ((a + op(b, c, d) + X[k] + T[i]) <<< s), then the words turn.
    const uint32_t rotated = RotateLeft(a + mixed + x[word] + kSine[step], kShift[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  // Adding to the old state, rather than replacing it, chains this block to the earlier ones.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5::Update(const void* data, uint64_t length) {
  if (!data || length == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Read before the count moves on; a count wrapped at 2^64 bits still gives the right position,
  // as 2^64 is a multiple of 512.
  uint64_t used = (bitCount_ / 8) % kBlockSize;
  bitCount_ += length * 8;  // the RFC keeps the length modulo 2^64 bits
  while (length > 0) {
    const uint64_t take = std::min<uint64_t>(length, kBlockSize - used);
    std::memcpy(block_ + used, bytes, take);
    used += take;
    bytes += take;
    length -= take;
    if (used == kBlockSize) {
      Transform(state_, block_);
      used = 0;
    }
  }
}

void Md5::Final(uint8_t digest[kDigestSize]) {
  // A one bit, zeros up to 56 bytes modulo 64, then the bit length.
  uint8_t length[8];
  // Saved first, because the padding passed to Update raises bitCount_ as well.
  const uint64_t bits = bitCount_;
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
  const uint64_t used = (bits / 8) % kBlockSize;
  // With 3 bytes used, 53 follow; with 56 used the length no longer fits, so 64 follow and spill
  // into another block. 64 is the maximum, the size of kPadding.
  const uint64_t padding = used < 56 ? 56 - used : 120 - used;
  static constexpr uint8_t kPadding[kBlockSize] = {0x80};
  Update(kPadding, padding);
  Update(length, sizeof length);
  // The 8 length bytes have just filled the block, so Transform has run and state_ is complete.
  for (int i = 0; i < 4; ++i) StoreLittleEndian(state_[i], digest + 4 * i);
  Reset();
}

void Md5::Digest(const void* data, uint64_t length, uint8_t digest[kDigestSize]) {
  Reset();
  Update(data, length);
  Final(digest);
}

}  // namespace QbIoKyr
