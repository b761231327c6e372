// The bytes an ADS client puts on and takes off the AMS router's TCP front:
// the 6-byte frame prefix {u16 reserved 0, u32 length = 32 + data length},
// the 32-byte AMS header and the ADS command data, all little-endian.
//
// Everything here reads and writes through explicit byte offsets, never by
// casting received bytes to a record: what comes off the socket is checked
// field by field before anything trusts it. Header only, no allocation
// except in the containers the callers hand in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyrads {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kFramePrefixBytes = 6;
inline constexpr size_t kAmsHeaderBytes = 32;
// The largest frame the client takes in: the front's own cap.
inline constexpr uint32_t kMaxFrameBytes = 16u << 20;

// AMS header fields (byte offsets).
inline constexpr size_t kHdrTargetNetId = 0;
inline constexpr size_t kHdrTargetPort = 6;
inline constexpr size_t kHdrSourceNetId = 8;
inline constexpr size_t kHdrSourcePort = 14;
inline constexpr size_t kHdrCommand = 16;
inline constexpr size_t kHdrStateFlags = 18;
inline constexpr size_t kHdrDataLength = 20;
inline constexpr size_t kHdrErrorCode = 24;
inline constexpr size_t kHdrInvokeId = 28;

inline constexpr uint16_t kStateResponse = 0x0001;
inline constexpr uint16_t kStateAdsCommand = 0x0004;

// ADS command ids.
inline constexpr uint16_t kCmdReadDeviceInfo = 1;
inline constexpr uint16_t kCmdRead = 2;
inline constexpr uint16_t kCmdWrite = 3;
inline constexpr uint16_t kCmdReadState = 4;
inline constexpr uint16_t kCmdWriteControl = 5;
inline constexpr uint16_t kCmdAddNotification = 6;
inline constexpr uint16_t kCmdDeleteNotification = 7;
inline constexpr uint16_t kCmdDeviceNotification = 8;
inline constexpr uint16_t kCmdReadWrite = 9;

// Index groups the client's commands use.
inline constexpr uint32_t kGroupHandleByName = 0xF003;
inline constexpr uint32_t kGroupValueByName = 0xF004;
inline constexpr uint32_t kGroupValueByHandle = 0xF005;
inline constexpr uint32_t kGroupReleaseHandle = 0xF006;
inline constexpr uint32_t kGroupSymbolUpload = 0xF00B;
inline constexpr uint32_t kGroupUploadInfo = 0xF00C;
inline constexpr uint32_t kGroupSymbolDownload = 0xF00D;
inline constexpr uint32_t kGroupJson = 0xF070;
inline constexpr uint32_t kGroupSumReadDelivered = 0xF084;
// The processing unit's mover images and the offset of their ServolinInput
// column (104 bytes per mover, ActPosition the f64 at byte 0 of a row).
inline constexpr uint32_t kGroupMoverImages = 3;
inline constexpr uint32_t kOffsetServolinInputs = 0x3080324;
inline constexpr uint32_t kServolinInputBytes = 104;

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Append32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b.data() + b.size() - 4, v);
}
inline void AppendBytes(Bytes& b, const uint8_t* p, size_t n) {
  if (n) b.insert(b.end(), p, p + n);
}
inline void AppendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

struct NetId {
  uint8_t b[6] = {};
  bool operator==(const NetId&) const = default;
};

struct AmsAddress {
  NetId netId;
  uint16_t port = 0;
  bool operator==(const AmsAddress&) const = default;
};

// "a.b.c.d.e.f", six decimal numbers of at most 255.
bool ParseNetId(std::string_view text, NetId* out);
std::string NetIdText(const NetId& id);

// A number as the command line gives it: decimal digits, or 0x and hex
// digits; no sign, no spaces, at most max.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t* out);
// Hex bytes, two digits each, nothing else; the empty text is no bytes.
bool ParseHex(std::string_view text, Bytes* out);
std::string HexText(const uint8_t* data, size_t n);

// A whole frame: prefix, header and data.
Bytes BuildFrame(const AmsAddress& target, const AmsAddress& source, uint16_t command, uint16_t stateFlags,
                 uint32_t errorCode, uint32_t invokeId, const uint8_t* data, uint32_t length);

}  // namespace kyrads
