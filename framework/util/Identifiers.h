// Identifier values: data-area addresses and their parameter ids, 16-byte
// ids and 8-byte codes.
#pragma once

#include <cstdint>

#include "qb/QbTypes.h"

namespace QbIoKyr {

// The address of a value in a data area.
struct ObjectHandle {
  uint32_t area;
  uint32_t offset;

  void Set(uint32_t newArea, uint32_t newOffset) {
    area = newArea;
    offset = newOffset;
  }
  uint32_t Second() const { return offset; }
};

// The data-area parameter id of a byte address: bit 31 set, the area in
// bits 24-29, the byte offset in bits 0-23. An area from 64 on or an offset
// that does not fit 24 bits has no such id and answers 0, which addresses no
// data area: cut to its bits, it would address another area (or, through
// bit 30, a bit).
constexpr uint32_t MakeDataAreaPid(uint32_t area, uint32_t offset) {
  constexpr uint32_t kAreaLimit = uint32_t{1} << 6;
  constexpr uint32_t kOffsetLimit = uint32_t{1} << 24;
  if (area >= kAreaLimit || offset >= kOffsetLimit) return 0;
  return 0x80000000u | area << 24 | offset;
}

// The runtime's 16-byte id, handled here as four u32.
struct Guid : QbGuid {
  constexpr Guid() : QbGuid{} {}
  constexpr Guid(const QbGuid& guid) : QbGuid(guid) {}

  void Set(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  uint32_t Word(int index) const;
  bool IsZero() const;
};

static_assert(sizeof(Guid) == 16);

// A code as a terminated text: its 8 bytes followed by 8 zero bytes, so it
// reads as a text of at most 8 characters.
struct HandleText {
  char text[16];
  const char* CStr() const { return text; }
};

// An 8-byte value handled as a whole; chiefly a module's 8-character
// identity code (its bytes in memory order are the characters).
struct Handle {
  uint64_t value;

  static bool Equals(const Handle& a, const Handle& b) { return a.value == b.value; }
  uint64_t Value() const { return value; }
  bool IsNull() const { return value == 0; }
  static HandleText Init(uint64_t value);
  // True when each of the 8 bytes is an ASCII digit or letter.
  bool IsValid() const;
};

static_assert(sizeof(Handle) == 8);

// A module's identity code is such a handle.
using VtnCode = Handle;

}  // namespace QbIoKyr
