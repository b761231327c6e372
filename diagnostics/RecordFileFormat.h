// The record file's fixed layout, shared by the record buffer that writes it
// and the reader that reads it. All values little-endian and packed:
//
//   0   u8   18, the tag's length
//   1   18 characters "~~~DataRecorder~~~" (no terminator)
//   19  u32  reserved, 0
//   23  u32  format version, 2
//   27  u32  header size H
//   31  u32  bytes per cycle B
//   35  u8   ring mode
//   36  u64  buffer size S (the file length)
//   44  u64  capacity C (slots)
//   52  u64  filled slots
//   60  u64  cycles recorded
//   68  u64  oldest slot
//   76  u64  current slot
//   84  u32  image count
//   88  per image (ascending id): u32 image id, u32 area count, then per area
//       (order of first use): u32 area, u32 reserved, u32 range count, then
//       per range (ascending start): u32 start, u32 size.
//
// H = 88 + 8 per image + 12 per area + 8 per range. Slot k (C of them, B bytes
// each) starts at H + k x B and holds the ranges concatenated in header
// order; the bytes from H + C x B to S are unused.
#pragma once

#include <cstdint>

namespace QbIoKyr {

inline constexpr char kRecordFileTag[] = "~~~DataRecorder~~~";
inline constexpr uint32_t kRecordFileTagLength = 18;
inline constexpr uint32_t kRecordFormatVersion = 2;
inline constexpr uint32_t kRecordFixedHeaderSize = 88;
inline constexpr uint32_t kRecordHeaderPerImage = 8;
inline constexpr uint32_t kRecordHeaderPerArea = 12;
inline constexpr uint32_t kRecordHeaderPerRange = 8;

namespace RecordHeaderOffset {
inline constexpr uint32_t kTagLength = 0;
inline constexpr uint32_t kTag = 1;
inline constexpr uint32_t kReserved = 19;
inline constexpr uint32_t kFormatVersion = 23;
inline constexpr uint32_t kHeaderSize = 27;
inline constexpr uint32_t kBytesPerCycle = 31;
inline constexpr uint32_t kRingMode = 35;
inline constexpr uint32_t kBufferSize = 36;
inline constexpr uint32_t kCapacity = 44;
inline constexpr uint32_t kFilled = 52;
inline constexpr uint32_t kRecorded = 60;
inline constexpr uint32_t kOldest = 68;
inline constexpr uint32_t kCurrent = 76;
inline constexpr uint32_t kImageCount = 84;
inline constexpr uint32_t kImages = 88;
}  // namespace RecordHeaderOffset

static_assert(sizeof(kRecordFileTag) - 1 == kRecordFileTagLength);

}  // namespace QbIoKyr
