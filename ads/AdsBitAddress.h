// AdsBitAddress: the bit address of a bit counted from a byte address, as
// the server gives a bit-valued member (whose offset inside its parent
// counts bits) its own index group and offset. The path parser resolves a
// bit member to it, and the persistent table locates a persistent bit
// member by it, so the save reads the bit a path to the member writes.
//
// The bit forms of the byte groups:
//   - groups from 0x100000 with offset bits 30-31 = 10 (a byte offset in
//     bits 0-23, bits 24-29 kept): offset bits 30-31 = 11 and the bit
//     offset 8 x byte + bit;
//   - 0xF014 and 0xF016: 0xF01A and 0xF01B, offset 8 x byte + bit;
//   - 0xF020, 0xF030, 0x4020, 0x4030, 0x4040: the next group (0xF021 ...)
//     with offset 8 x byte + bit while that fits 32 bits, else the group
//     + 8 + bit (0xF028 ... 0xF02F) with the byte offset of the bit;
//   - the bit groups 0xF021, 0xF031, 0x4021, 0x4031, 0x4041 add the bits
//     to their bit offset.
// Every other group has no bit form.
//
// Pure functions over plain numbers: any thread, no allocation, no lock.
#pragma once

#include <cstdint>

namespace QbIoKyr {

// The group of an address that cannot be had (requests to it answer
// 0x70E): a bit member of a group without a bit form is located there.
inline constexpr uint32_t kAdsGroupNotPossible = 0xF019;

// The bit address of bit bitOffset counted from (group, offset) into
// *bitGroup and *bitOffsetOut: false, both untouched, for a group without
// a bit form.
inline bool BitAddressOf(uint32_t group, uint32_t offset, uint32_t bitOffset, uint32_t* bitGroup,
                         uint32_t* bitOffsetOut) {
  uint32_t outGroup = group;
  uint32_t outOffset = offset;
  if (group >= 0x100000 && (offset >> 30) == 0x2) {
    // Bits 30-31 go from 10 to 11 through the wrap of the subtraction.
    outOffset = bitOffset + (offset & 0x3F000000u) + ((offset & 0xFFFFFFu) - 0x8000000u) * 8u;
  } else if (group == 0xF014 || group == 0xF016) {
    outGroup = group == 0xF014 ? 0xF01A : 0xF01B;
    outOffset = bitOffset + 8u * offset;
  } else if (group == 0xF020 || group == 0xF030 || group == 0x4020 || group == 0x4030 || group == 0x4040) {
    const uint64_t bits = 8ull * offset + bitOffset;
    if (bits <= 0xFFFFFFFFull) {
      outGroup = group + 1;
      outOffset = uint32_t(bits);
    } else {
      outGroup = group + 8 + bitOffset % 8;
      outOffset = offset + bitOffset / 8;
    }
  } else if (group == 0xF021 || group == 0xF031 || group == 0x4021 || group == 0x4031 || group == 0x4041) {
    outOffset = offset + bitOffset;
  } else {
    return false;
  }
  *bitGroup = outGroup;
  *bitOffsetOut = outOffset;
  return true;
}

}  // namespace QbIoKyr
