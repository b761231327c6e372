// AmsAddr: the ADS address of a device or port, a 6-byte NetId followed by
// the u16 AMS port; 8 bytes, copied as one value.
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct AmsAddr {
  uint8_t netId[6];
  uint16_t port;

  // NetId from the first 6 bytes at source (all zero for a null source).
  void Build(const void* source, uint16_t amsPort);
  void Clear();

  static bool SameAddress(const AmsAddr& a, const AmsAddr& b);  // NetId and port
  static bool SameNetId(const AmsAddr& a, const AmsAddr& b);    // ports ignored
  static bool NetIdDiffers(const AmsAddr& a, const AmsAddr& b) { return !SameNetId(a, b); }
  // Byte by byte from the first: true when a's first differing byte is the smaller.
  static bool NetIdLess(const AmsAddr& a, const AmsAddr& b);
};
static_assert(sizeof(AmsAddr) == 8);

}  // namespace QbIoKyr
