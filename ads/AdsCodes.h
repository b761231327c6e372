// ADS answer codes as the server's responses carry them (plain 0x700 + n,
// not the 0x9811xxxx device form), and the server's own local address.
#pragma once

#include <cstdint>

#include "framework/task/AmsAddr.h"

namespace QbIoKyr {

inline constexpr uint32_t kAdsOk = 0;
inline constexpr uint32_t kAdsErrorNotSupported = 0x701;     // service not supported
inline constexpr uint32_t kAdsErrorInvalidGroup = 0x702;
inline constexpr uint32_t kAdsErrorInvalidOffset = 0x703;    // invalid index offset or index
inline constexpr uint32_t kAdsErrorNotAllowed = 0x704;       // also: a local request not answered yet
inline constexpr uint32_t kAdsErrorInvalidSize = 0x705;
inline constexpr uint32_t kAdsErrorInvalidValue = 0x706;     // also: a length field beyond the data
inline constexpr uint32_t kAdsErrorBusy = 0x708;
inline constexpr uint32_t kAdsErrorNoPendingRequest = 0x709;
inline constexpr uint32_t kAdsErrorOutOfMemory = 0x70A;
inline constexpr uint32_t kAdsErrorNotFound = 0x70C;            // e.g. no notification mode to remove
inline constexpr uint32_t kAdsErrorNotPossibleOnSymbol = 0x70D;  // e.g. read-write by handle of plain data
inline constexpr uint32_t kAdsErrorNotPossible = 0x70E;       // not possible on this symbol or group
inline constexpr uint32_t kAdsErrorSymbolNotFound = 0x710;
inline constexpr uint32_t kAdsErrorInvalidHandleInstance = 0x711;  // handle of another table instance
inline constexpr uint32_t kAdsErrorNoMoreHandles = 0x716;
inline constexpr uint32_t kAdsErrorNoTimeBase = 0x71A;
inline constexpr uint32_t kAdsErrorInvalidArrayIndex = 0x721;
inline constexpr uint32_t kAdsErrorDoubleAnySize = 0x734;
inline constexpr uint32_t kAdsErrorSymbolVanished = 0x722;  // dynamic entry without its symbol
inline constexpr uint32_t kAdsErrorReadOnly = 0x723;
inline constexpr uint32_t kAdsErrorInvalidParameter = 0x70B;  // invalid parameter or format
inline constexpr uint32_t kAdsErrorInvalidState = 0x712;
inline constexpr uint32_t kAdsErrorNotificationsNotReady = 0x718;  // notifications not initialised
inline constexpr uint32_t kAdsErrorLengthWithoutData = 0x741;

// Device notifications.
inline constexpr uint32_t kAdsErrorInvalidNotificationHandle = 0x714;
inline constexpr uint32_t kAdsErrorNotificationClientUnknown = 0x715;
inline constexpr uint32_t kAdsErrorInvalidWatchSize = 0x717;
// Error of a device-notification confirmation that stretches the sending.
inline constexpr uint32_t kAdsNotificationBackOff = 0x502;

// The largest message the server builds or takes: the TCP front's frame cap
// (16 MiB with the 32-byte header). Lengths are summed in 64 bits and
// checked against it before a message is allocated.
inline constexpr uint64_t kAdsMaxMessageBytes = 16u << 20;
inline constexpr uint64_t kAdsMaxMessageDataBytes = kAdsMaxMessageBytes - 32;

// The source of the requests the server sends to itself: NetId
// 255.255.0.0.0.0, port 0. Responses to that NetId complete a pending local
// request instead of going to the router.
inline constexpr AmsAddr kLocalAmsAddr{{255, 255, 0, 0, 0, 0}, 0};

}  // namespace QbIoKyr
