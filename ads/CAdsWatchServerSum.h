// Sum commands and the server's requests to itself.
//
// A sum command packs many ADS requests of one kind into one ReadWrite
// request: the index group names the kind, the index offset is the number n
// of sub-requests, the write data holds the n sub-request headers (for
// writes and read-writes followed by their data blocks) and the read data
// answers the sub-results and their data.
//
// - 0xF080 and 0xF083 (CAdsWatchServerR0) read every value directly by
//   index group and offset (ReadByHandle).
// - 0xF081, 0xF082, 0xF084, 0xF085 and 0xF086 (CAdsPortWatchServer) hand
//   every sub-request to the server's own indication as a local request
//   (source kLocalAmsAddr, one new invoke id per sum) and collect the
//   answers in one response message. Their pending entry carries the client
//   the sum acts for, so that a notification added by 0xF085 belongs to
//   that client.
//
// All sizes are checked in 64 bits against the message before a header is
// read, and the answer never passes the largest message
// (kAdsMaxMessageBytes). A sum runs wholly in the context of its request;
// its record and pending entry live on the stack for the call.
#pragma once

#include <cstdint>

#include "ads/AmsPort.h"
#include "ads/CAdsDeviceBase.h"

namespace QbIoKyr {

inline constexpr uint32_t kAdsGroupSumRead = 0xF080;          // n results (offset n) or none (offset 0), areas
inline constexpr uint32_t kAdsGroupSumWrite = 0xF081;         // n results
inline constexpr uint32_t kAdsGroupSumReadWrite = 0xF082;     // n {result, length}, packed data
inline constexpr uint32_t kAdsGroupSumReadLengths = 0xF083;   // n {result, length}, areas
inline constexpr uint32_t kAdsGroupSumReadPacked = 0xF084;    // n {result, length}, packed data
inline constexpr uint32_t kAdsGroupSumAddNotification = 0xF085;     // n {result, handle}
inline constexpr uint32_t kAdsGroupSumDeleteNotification = 0xF086;  // n results

// Whether a group is one of the port layer's sums.
inline bool IsPortSumGroup(uint32_t indexGroup) {
  return indexGroup == kAdsGroupSumWrite || indexGroup == kAdsGroupSumReadWrite ||
         indexGroup == kAdsGroupSumReadPacked || indexGroup == kAdsGroupSumAddNotification ||
         indexGroup == kAdsGroupSumDeleteNotification;
}

// One request of the server to itself, as its indication takes it.
struct AdsLocalRequest {
  uint16_t command = 0;      // kAdsCommandRead, Write, ReadWrite, AddNotification, DeleteNotification
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;  // a delete's notification handle
  uint32_t writeLength = 0;  // write and read-write
  const void* writeData = nullptr;
  const AdsNotificationAttrib* attributes = nullptr;  // add
};

// The sizes of one of the port layer's sums, from its group, n (the index
// offset), its read and write lengths and its write data.
struct AdsSumSizes {
  uint32_t headerBytes = 0;  // of one sub-request header
  uint32_t resultBytes = 0;  // of one sub-result: 4, or 8 for a pair
  uint64_t answerRoom = 0;   // the answer the message is taken for: the
                             // result area and, for 0xF082 and 0xF084, every
                             // requested length
};

// Checks a port sum's sizes: 0, or 0x705 when the write length, read length
// or answer does not meet the group's rules (0x701 for a group that is no
// port sum). Reads the n headers only after n fits the write data.
uint32_t CheckPortSumSizes(uint32_t indexGroup, uint32_t n, uint32_t readLength, uint32_t writeLength,
                           const uint8_t* data, AdsSumSizes* sizes);

// Checks a sum read's (0xF080, 0xF083) sizes and count: 0, 0x703 or 0x705;
// *n the sub-reads, *resultBytes the bytes of the result area (0 for 0xF080
// with index offset 0).
uint32_t CheckSumReadSizes(uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                           const uint8_t* data, uint32_t* n, uint32_t* resultBytes);

}  // namespace QbIoKyr
