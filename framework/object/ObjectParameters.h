// Parameter ids and the rules every class follows for GetObjPara,
// SetObjPara, GetObjParaPtr and GetDataAreaPointer: size negotiation, the
// data-area ids and the pointer protocols. Classes compose their own
// parameter operations from these building blocks.
#pragma once

#include <cstdint>
#include <cstring>

#include "qb/QbTypes.h"

namespace QbIoKyr {

// --- Parameter ids ------------------------------------------------------------

// Answered by every class: the version as text ("4.0.98.0") and as four u32.
inline constexpr uint32_t kPidVersionText = 0x03080287u;
inline constexpr uint32_t kPidVersion = 0x03080510u;
inline constexpr uint32_t kVersionTextSize = 48;

inline constexpr uint32_t kPidDataAreaFlag = 0x80000000u;
inline constexpr uint32_t kPidBitAddressFlag = 0x40000000u;
inline constexpr uint32_t kPidMayIgnoreFlag = 0x00008000u;
inline constexpr uint32_t kPidAreaShift = 24;
inline constexpr uint32_t kPidAreaMask = 0x3Fu;
inline constexpr uint32_t kPidOffsetMask = 0x00FFFFFFu;

// Bit 31: the id addresses a data area of the object directly.
constexpr bool IsDataAreaPid(uint32_t pid) { return (pid & kPidDataAreaFlag) != 0; }
// Bit 30 of a data-area id: the low bits are a bit offset.
constexpr bool IsBitAddressPid(uint32_t pid) { return (pid & kPidBitAddressFlag) != 0; }
// Bits 24-29 of a data-area id.
constexpr uint32_t AreaOfPid(uint32_t pid) { return (pid >> kPidAreaShift) & kPidAreaMask; }
// Byte offset into the area, for byte and bit addresses alike.
constexpr uint32_t ByteOffsetOfPid(uint32_t pid) {
  uint32_t low = pid & kPidOffsetMask;
  return IsBitAddressPid(pid) ? low / 8 : low;
}
// Bit within the addressed byte of a bit address.
constexpr uint32_t BitOfPid(uint32_t pid) { return (pid & kPidOffsetMask) % 8; }
// Bit 15 of an ordinary id: a class that does not know the id may ignore a
// write to it.
constexpr bool MayIgnorePid(uint32_t pid) { return (pid & kPidMayIgnoreFlag) != 0; }

constexpr uint32_t DataAreaPid(uint32_t area, uint32_t byteOffset) {
  return kPidDataAreaFlag | ((area & kPidAreaMask) << kPidAreaShift) | (byteOffset & kPidOffsetMask);
}
constexpr uint32_t DataAreaBitPid(uint32_t area, uint32_t bitOffset) {
  return DataAreaPid(area, bitOffset) | kPidBitAddressFlag;
}

// --- GetDataAreaPointer -----------------------------------------------------------

// Flags of GetDataAreaPointer: what the caller wants the pointer for. Bit 0
// allows an access that reaches past the area's end to be clipped to it.
inline constexpr uint32_t kAreaAccessPointer = 0;
inline constexpr uint32_t kAreaAccessRead = 1;
inline constexpr uint32_t kAreaAccessWrite = 2;
inline constexpr uint32_t kAreaClipFlag = 1;

// GetDataAreaPointer for one area that the object has, of areaSize bytes at
// base (null: not bound to storage). Size 0 asks for the bytes behind the
// offset; a range past the end is clipped (clip flag) or refused.
QbResult DataAreaPointer(void* base, uint32_t areaSize, uint32_t offset, uint32_t& size,
                         void** out, uint32_t flags);

// --- GetObjParaPtr ------------------------------------------------------------------

// GetObjParaPtr for a known id whose value lives in storageSize bytes at
// storage. Size 0 without an out pointer asks for the storage size.
QbResult ParameterStoragePointer(void* storage, uint32_t storageSize, uint32_t& size, void** out);

// --- GetObjPara / SetObjPara of known ids -------------------------------------------

// Copies a value of valueSize bytes: a smaller size is answered with
// QB_DEV_SIZE and the size needed; on success size becomes valueSize.
QbResult ReadParameterValue(const void* value, uint32_t valueSize, uint32_t& size, void* data);

// Copies the text of a fixed field of fieldSize bytes with its NUL (length +
// 1 bytes needed); on success the size stays as given. The text is measured
// within the field and cut to fieldSize - 1 characters: a field that was
// written to its last byte holds no NUL, and the read must not run on into
// whatever lies behind it.
QbResult ReadParameterText(const char* text, uint32_t fieldSize, uint32_t& size, void* data);

// Stores a value of fixed width: any other size is QB_DEV_SIZE.
QbResult WriteParameterValue(void* storage, uint32_t storageSize, uint32_t size, const void* data);

template <typename T>
QbResult ReadParameterValue(const T& value, uint32_t& size, void* data) {
  return ReadParameterValue(&value, sizeof(T), size, data);
}
// A read of exactly the value's size; any other size is told the size.
template <typename T>
QbResult ReadParameterExactly(const T& value, uint32_t& size, void* data) {
  if (size != sizeof(T)) {
    size = sizeof(T);
    return QB_DEV_SIZE;
  }
  return ReadParameterValue(value, size, data);
}
// The answer to a write of an id the object does not know: ids flagged as
// ignorable are accepted without effect.
inline QbResult UnknownParameterWrite(uint32_t pid) { return MayIgnorePid(pid) ? QB_S_IGNORED : QB_DEV_UNKNOWNPARA; }
template <typename T>
QbResult WriteParameterValue(T& value, uint32_t size, const void* data) {
  return WriteParameterValue(&value, sizeof(T), size, data);
}

// --- Data-area ids --------------------------------------------------------------------
// Object is any class with GetDataAreaPointer(area, offset, uint32_t& size,
// void** out, flags).

// GetObjPara of a data-area id: copies the (possibly clipped) bytes, or for a
// bit address writes 1 or 0 into the first byte of data.
template <typename Object>
QbResult ReadDataAreaParameter(Object& object, uint32_t pid, uint32_t& size, void* data) {
  void* at = nullptr;
  QbResult r = object.GetDataAreaPointer(AreaOfPid(pid), ByteOffsetOfPid(pid), size, &at, kAreaAccessRead);
  if (QbFailed(r)) return r;
  if (!data || !at) return QB_E_POINTER;
  if (IsBitAddressPid(pid)) {
    uint8_t byte = *static_cast<const uint8_t*>(at);
    *static_cast<uint8_t*>(data) = static_cast<uint8_t>((byte >> BitOfPid(pid)) & 1u);
  } else {
    std::memcpy(data, at, size);
  }
  return r;
}

// SetObjPara of a data-area id: copies size bytes into the area, or for a bit
// address sets the bit when the first data byte is not 0 and clears it
// otherwise, leaving the other bits of the byte as they are.
template <typename Object>
QbResult WriteDataAreaParameter(Object& object, uint32_t pid, uint32_t size, const void* data) {
  void* at = nullptr;
  uint32_t granted = size;
  QbResult r = object.GetDataAreaPointer(AreaOfPid(pid), ByteOffsetOfPid(pid), granted, &at, kAreaAccessWrite);
  if (QbFailed(r)) return r;
  if (!data || !at) return QB_E_POINTER;
  if (IsBitAddressPid(pid)) {
    uint8_t& byte = *static_cast<uint8_t*>(at);
    uint8_t mask = static_cast<uint8_t>(1u << BitOfPid(pid));
    byte = *static_cast<const uint8_t*>(data) ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
  } else {
    // Without the clip flag the area grants the whole size or refuses.
    std::memcpy(at, data, granted);
  }
  return r;
}

// GetObjParaPtr of a data-area id.
template <typename Object>
QbResult DataAreaParameterPointer(Object& object, uint32_t pid, uint32_t& size, void** out) {
  return object.GetDataAreaPointer(AreaOfPid(pid), ByteOffsetOfPid(pid), size, out, kAreaAccessPointer);
}

// --- Defaults of classes without parameters -----------------------------------------

// GetObjPara of a class that has no parameters: selector, then unknown id.
QbResult GetParameterOfClassWithout(uint32_t pid, uint32_t selector);
// SetObjPara of a class that has no parameters: selector, then ignorable or
// unknown id.
QbResult SetParameterOfClassWithout(uint32_t pid, uint32_t selector);

}  // namespace QbIoKyr
