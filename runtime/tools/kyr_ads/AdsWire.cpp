/*
 * Converts between command-line text and bytes, and lays out whole frames for sending. The parsers
 * accept the complete text or fail, and write their output only on success.
 */
#include "AdsWire.h"

namespace kyrads {

bool ParseNetId(std::string_view text, NetId* out) {
  NetId id;
  size_t at = 0;
  for (int part = 0; part < 6; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    unsigned value = 0;
    size_t digits = 0;
    // Stopping after a fourth digit keeps value small however long the text is; the check below
    // then refuses it. Leading zeros such as 007 pass.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      value = value * 10 + unsigned(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    id.b[part] = uint8_t(value);
  }
  if (at != text.size()) return false;
  *out = id;
  return true;
}

std::string NetIdText(const NetId& id) {
  std::string text;
  for (int i = 0; i < 6; ++i) {
    if (i) text += '.';
    text += std::to_string(id.b[i]);
  }
  return text;
}

bool ParseNumber(std::string_view text, uint64_t max, uint64_t* out) {
  uint64_t value = 0;
  // A bare 0x is too short to count as hex and fails at the x as a decimal digit.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty()) return false;
  const uint64_t base = hex ? 16 : 10;
  for (char c : digits) {
    uint64_t d;
    if (c >= '0' && c <= '9')
      d = uint64_t(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = uint64_t(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = uint64_t(c - 'A' + 10);
    else
      return false;
    // Tests before multiplying, so value cannot overflow. With max 65535, the last digit of 65536
    // finds 6553 > (65535 - 6) / 10 = 6552 and fails, while 65535 finds 6553 against 6553 and
    // passes.
    if (value > (max - d) / base) return false;
    value = value * base + d;
  }
  *out = value;
  return true;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool ParseHex(std::string_view text, Bytes* out) {
  if (text.size() % 2 != 0) return false;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // The first digit of a pair is the high half: 0a gives 0 << 4 | 10 = 10.
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(uint8_t(hi << 4 | lo));
  }
  *out = std::move(bytes);
  return true;
}

std::string HexText(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

// With 12 data bytes the frame takes 6 + 32 + 12 = 50 bytes, the prefix says 44 and the header's
// own length field 12. The data pointer is not read when length is 0.
Bytes BuildFrame(const AmsAddress& target, const AmsAddress& source, uint16_t command, uint16_t stateFlags,
                 uint32_t errorCode, uint32_t invokeId, const uint8_t* data, uint32_t length) {
  Bytes frame(kFramePrefixBytes + kAmsHeaderBytes + length);
  uint8_t* p = frame.data();
  Put16(p, 0);
  Put32(p + 2, uint32_t(kAmsHeaderBytes) + length);
  uint8_t* h = p + kFramePrefixBytes;
  for (int i = 0; i < 6; ++i) h[kHdrTargetNetId + i] = target.netId.b[i];
  Put16(h + kHdrTargetPort, target.port);
  for (int i = 0; i < 6; ++i) h[kHdrSourceNetId + i] = source.netId.b[i];
  Put16(h + kHdrSourcePort, source.port);
  Put16(h + kHdrCommand, command);
  Put16(h + kHdrStateFlags, stateFlags);
  Put32(h + kHdrDataLength, length);
  Put32(h + kHdrErrorCode, errorCode);
  Put32(h + kHdrInvokeId, invokeId);
  for (uint32_t i = 0; i < length; ++i) h[kAmsHeaderBytes + i] = data[i];
  return frame;
}

}  // namespace kyrads
