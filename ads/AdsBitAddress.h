// AdsBitAddress: the bit addresses of the server. A bit-valued value (a
// bit symbol, a bit member whose offset inside its parent counts bits, an
// element of a bit array) has its own index group and offset, made from
// the byte address of its parent; the path parser resolves bit members to
// them, the persistent table locates persistent bit members by them, and
// every bit read and write takes the bit from them through BitPositionOf.
//
// The bit forms of the byte groups:
//   - groups from 0x100000 with offset bits 30-31 = 10 (an area in bits
//     24-29, a byte offset in bits 0-23): offset bits 30-31 = 11, the area
//     kept and 8 x byte + bit in bits 0-23, while that fits 24 bits;
//   - 0xF014 and 0xF016: 0xF01A and 0xF01B, offset 8 x byte + bit while
//     that fits 32 bits;
//   - 0xF020, 0xF030, 0x4020, 0x4030, 0x4040: the next group (0xF021 ...)
//     with offset 8 x byte + bit while that fits 32 bits, else the group
//     + 8 + bit (0xF028 ... 0xF02F) with the byte offset of the bit: there
//     the group carries the bit and the offset counts bytes (up to 32
//     bits);
//   - the bit groups 0xF021, 0xF031, 0x4021, 0x4031, 0x4041 add the bits
//     to their bit offset (moving to the group-carried form past 32 bits).
// Every other group has no bit form.
//
// Pure functions over plain numbers: any thread, no allocation, no lock.
#pragma once

#include <cstdint>

namespace QbIoKyr {

// The group of an address that cannot be had (requests to it answer
// 0x70E): a bit member of a group without a bit form is located there.
inline constexpr uint32_t kAdsGroupNotPossible = 0xF019;

// The groups whose number carries the bit (0-7 in its low three bits) of
// a bit address whose offset counts bytes: 0xF028-0xF02F, 0xF038-0xF03F,
// 0x4028-0x402F, 0x4038-0x403F, 0x4048-0x404F.
inline bool IsBitInGroupForm(uint32_t group) {
  const uint32_t base = group & ~0x7u;
  return base == 0xF028 || base == 0xF038 || base == 0x4028 || base == 0x4038 || base == 0x4048;
}

// Whether (group, offset) is a bit address: a bit group below 0x100000,
// or an object id whose offset has both top bits set.
inline bool IsBitAddress(uint32_t group, uint32_t offset) {
  if (group >= 0x100000) return (offset >> 30) == 0x3;
  return group == 0xF01A || group == 0xF01B || group == 0xF021 || group == 0xF031 || group == 0x4021 ||
         group == 0x4031 || group == 0x4041 || IsBitInGroupForm(group);
}

// The bit (0-7) a bit address names inside the byte its group maps it
// to: the group's low bits in the group-carried form, else the low bits
// of the offset (which counts bits there). Every other address is taken
// the same way, offset mod 8, as the symbol tables give bit symbols.
inline uint32_t BitPositionOf(uint32_t group, uint32_t offset) {
  return IsBitInGroupForm(group) ? group & 0x7u : offset % 8;
}

// The bit address that lies `bits` bits behind the bit address (group,
// offset), into *bitGroup and *bitOffsetOut: false, both untouched, when
// (group, offset) is no bit address or the result leaves its form (a byte
// offset past 32 bits, an area's bit offset past 24 bits, 0xF01A and
// 0xF01B past 32 bits).
inline bool AdvanceBitAddress(uint32_t group, uint32_t offset, uint64_t bits, uint32_t* bitGroup,
                              uint32_t* bitOffsetOut) {
  if (!IsBitAddress(group, offset) || bits > 0xFFFFFFFFull * 8) return false;
  uint32_t outGroup = group;
  uint64_t outOffset;
  if (group >= 0x100000) {
    // The area's bit offset must stay in bits 0-23: a carry would name
    // another area.
    const uint64_t low = uint64_t(offset & 0xFFFFFFu) + bits;
    if (low > 0xFFFFFFu) return false;
    outOffset = (offset & 0xFF000000u) | low;
  } else if (IsBitInGroupForm(group)) {
    const uint64_t bit = uint64_t(group & 0x7u) + bits;
    outGroup = (group & ~0x7u) + uint32_t(bit % 8);
    outOffset = uint64_t(offset) + bit / 8;
  } else {
    outOffset = uint64_t(offset) + bits;
    if (outOffset > 0xFFFFFFFFull) {
      // 0xF021 ... past 32 bits: the group-carried form of the byte group.
      if (group == 0xF01A || group == 0xF01B) return false;
      outGroup = group - 1 + 8 + uint32_t(outOffset % 8);
      outOffset /= 8;
    }
  }
  if (outOffset > 0xFFFFFFFFull) return false;
  *bitGroup = outGroup;
  *bitOffsetOut = uint32_t(outOffset);
  return true;
}

// The bit address of bit bitOffset counted from (group, offset) into
// *bitGroup and *bitOffsetOut: false, both untouched, for a group without
// a bit form or a bit the form cannot name.
inline bool BitAddressOf(uint32_t group, uint32_t offset, uint32_t bitOffset, uint32_t* bitGroup,
                         uint32_t* bitOffsetOut) {
  uint32_t outGroup = group;
  uint32_t outOffset = offset;
  if (group >= 0x100000 && (offset >> 30) == 0x2) {
    // Bits 30-31 go from 10 to 11, the area stays; the bit offset must
    // fit bits 0-23, as a carry out of them would change the area.
    const uint64_t bits = 8ull * (offset & 0xFFFFFFu) + bitOffset;
    if (bits > 0xFFFFFFull) return false;
    outOffset = 0xC0000000u | (offset & 0x3F000000u) | uint32_t(bits);
  } else if (group == 0xF014 || group == 0xF016) {
    const uint64_t bits = 8ull * offset + bitOffset;
    if (bits > 0xFFFFFFFFull) return false;
    outGroup = group == 0xF014 ? 0xF01A : 0xF01B;
    outOffset = uint32_t(bits);
  } else if (group == 0xF020 || group == 0xF030 || group == 0x4020 || group == 0x4030 || group == 0x4040) {
    const uint64_t bits = 8ull * offset + bitOffset;
    if (bits <= 0xFFFFFFFFull) {
      outGroup = group + 1;
      outOffset = uint32_t(bits);
    } else {
      const uint64_t byte = uint64_t(offset) + bitOffset / 8;
      if (byte > 0xFFFFFFFFull) return false;
      outGroup = group + 8 + bitOffset % 8;
      outOffset = uint32_t(byte);
    }
  } else if (group == 0xF021 || group == 0xF031 || group == 0x4021 || group == 0x4031 || group == 0x4041) {
    return AdvanceBitAddress(group, offset, bitOffset, bitGroup, bitOffsetOut);
  } else {
    return false;
  }
  *bitGroup = outGroup;
  *bitOffsetOut = outOffset;
  return true;
}

}  // namespace QbIoKyr
