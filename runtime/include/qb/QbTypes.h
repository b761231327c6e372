// Basic types shared by the runtime and the component modules: result codes,
// GUIDs and the well-known object ids of the runtime.
//
// Slot numbering used throughout the runtime headers
// --------------------------------------------------
// Every interface is an abstract class whose virtual functions are declared in
// slot order, slot 0 first. Descriptions of the runtime's interfaces count
// slots three ways; they convert to the 0-based slot used here as follows:
//   * "slot n" (0-based, as in "IObjectServer slot 10")      -> slot n
//   * "its k-th operation" counted from AddRef = 1            -> slot k - 1
//   * "the k-th, counted after the three common ones"         -> slot k + 2
// Interfaces have no virtual destructor: it would occupy slots and shift every
// operation behind it. Objects are destroyed through their own operations
// (Release, Destroy), never through delete on an interface pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Result codes: 32 bit, negative means failure.
// ---------------------------------------------------------------------------
using QbResult = int32_t;

constexpr QbResult QbCode(uint32_t value) { return static_cast<QbResult>(value); }
constexpr bool QbFailed(QbResult r) { return r < 0; }
constexpr bool QbSucceeded(QbResult r) { return r >= 0; }

inline constexpr QbResult QB_OK = 0;
inline constexpr QbResult QB_S_IGNORED = 1;  // accepted but ignored

inline constexpr QbResult QB_E_NOTIMPL = QbCode(0x80004001);
inline constexpr QbResult QB_E_NOINTERFACE = QbCode(0x80004002);
inline constexpr QbResult QB_E_POINTER = QbCode(0x80004003);
inline constexpr QbResult QB_E_FAIL = QbCode(0x80004005);
inline constexpr QbResult QB_E_OUTOFMEMORY = QbCode(0x8007000E);

// Device errors 0x98110700 + n.
constexpr QbResult QbDeviceError(uint32_t n) { return QbCode(0x98110700u + n); }
inline constexpr QbResult QB_DEV_ERROR = QbDeviceError(0x00);
inline constexpr QbResult QB_DEV_NOTSUPPORTED = QbDeviceError(0x01);   // also: area not available
inline constexpr QbResult QB_DEV_SELECTOR = QbDeviceError(0x02);       // selector not supported
inline constexpr QbResult QB_DEV_UNKNOWNPARA = QbDeviceError(0x03);    // unknown parameter id
inline constexpr QbResult QB_DEV_ACCESS = QbDeviceError(0x04);         // busy or access refused
inline constexpr QbResult QB_DEV_SIZE = QbDeviceError(0x05);           // size too small / does not fit
inline constexpr QbResult QB_DEV_INVALIDVALUE = QbDeviceError(0x06);   // invalid value / offset outside
inline constexpr QbResult QB_DEV_INVALIDCONFIG = QbDeviceError(0x07);
inline constexpr QbResult QB_DEV_BUSY = QbDeviceError(0x08);
inline constexpr QbResult QB_DEV_KNOWNCLASS = QbDeviceError(0x09);
inline constexpr QbResult QB_DEV_NOMEMORY = QbDeviceError(0x0A);       // allocation failed
inline constexpr QbResult QB_DEV_NODATAAREA = QbDeviceError(0x0B);
inline constexpr QbResult QB_DEV_NONAME = QbDeviceError(0x0C);
inline constexpr QbResult QB_DEV_VERSION = QbDeviceError(0x0E);        // version mismatch
inline constexpr QbResult QB_DEV_NOTFOUND = QbDeviceError(0x10);       // symbol not found
inline constexpr QbResult QB_DEV_INVALIDSTATE = QbDeviceError(0x12);   // invalid state or transition
inline constexpr QbResult QB_DEV_NOTBOUND = QbDeviceError(0x18);
inline constexpr QbResult QB_DEV_NOIFACE = QbDeviceError(0x1A);        // no such interface
inline constexpr QbResult QB_DEV_UNKNOWNCLASS = QbDeviceError(0x1C);
inline constexpr QbResult QB_DEV_INVALIDOID = QbDeviceError(0x1D);
inline constexpr QbResult QB_DEV_PENDING = QbDeviceError(0x1E);
inline constexpr QbResult QB_DEV_SECONDINSTANCE = QbDeviceError(0x1F);  // second PartBlockManager, no store

// An ADS answer code c reported as a device result.
constexpr QbResult QbAdsError(uint32_t adsCode) { return QbCode(0x98110000u + adsCode); }

// Runtime exception codes raised by the framework.
inline constexpr uint32_t QB_EXC_OUTOFMEMORY = 0xE8910102u;
inline constexpr uint32_t QB_EXC_STRINGPOS = 0xE8910202u;

// ---------------------------------------------------------------------------
// GUIDs: 16 bytes, compared as two 64-bit halves.
// ---------------------------------------------------------------------------
struct QbGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(QbGuid) == 16);

inline bool operator==(const QbGuid& a, const QbGuid& b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, &a, 8);
  std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 8);
  std::memcpy(&b0, &b, 8);
  std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 8);
  return a0 == b0 && a1 == b1;
}
inline bool operator!=(const QbGuid& a, const QbGuid& b) { return !(a == b); }

namespace qbguid_detail {
constexpr uint32_t Hex(char c) {
  return (c >= '0' && c <= '9')   ? uint32_t(c - '0')
         : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                                  : throw "bad hex digit in GUID literal";
}
constexpr uint32_t HexN(const char* s, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 4) | Hex(s[i]);
  return v;
}
}  // namespace qbguid_detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time.
constexpr QbGuid QbMakeGuid(const char (&s)[39]) {
  using namespace qbguid_detail;
  if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
    throw "malformed GUID literal";
  QbGuid g{HexN(s + 1, 8), uint16_t(HexN(s + 10, 4)), uint16_t(HexN(s + 15, 4)), {}};
  g.data4[0] = uint8_t(HexN(s + 20, 2));
  g.data4[1] = uint8_t(HexN(s + 22, 2));
  for (int i = 0; i < 6; ++i) g.data4[2 + i] = uint8_t(HexN(s + 25 + 2 * i, 2));
  return g;
}

// Most runtime ids end in -0000-0000-E000-000000000064 and differ in the
// first group only.
constexpr QbGuid QbRuntimeGuid(uint32_t first, uint16_t second = 0, uint8_t e = 0x00) {
  return QbGuid{first, second, 0, {0xE0, e, 0, 0, 0, 0, 0, 0x64}};
}

// ---------------------------------------------------------------------------
// Well-known runtime object ids.
// ---------------------------------------------------------------------------
inline constexpr uint32_t QB_OID_RUNTIME_SYSTEM = 0x01000000u;   // memory, system services, AMS router
inline constexpr uint32_t QB_OID_EVENT_LOGGER = 0x01000070u;     // runtime event logger
inline constexpr uint32_t QB_OID_REALTIME_SYSTEM = 0x02000000u;  // real-time system, barriers
inline constexpr uint32_t QB_OID_ASSIGN = 0xFFFFFFFFu;           // "server assigns the object id"

// Object states.
inline constexpr uint32_t QB_STATE_INIT = 1;
inline constexpr uint32_t QB_STATE_PREOP = 2;
inline constexpr uint32_t QB_STATE_SAFEOP = 4;
inline constexpr uint32_t QB_STATE_OP = 8;

// Runtime notification ids.
inline constexpr uint32_t QB_NOTIFY_STOP = 0x01008011u;

// Service id the module control object asks the entry block's lookup for.
inline constexpr uint32_t QB_SERVICE_OBJECT_SERVER = 0xBF0Bu;  // 48907
