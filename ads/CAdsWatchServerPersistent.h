// Persistent values of the ADS server: what the save, the restore and the
// persistent-table writers of CAdsWatchServerR0 share (the record layout
// they read, the restore's work area, its result codes and report texts).
// The operations themselves are members of CAdsWatchServerR0 and live in
// CAdsWatchServerPersistent.cpp.
//
// A persistent record (the persistent table of a SymbolData, and each
// record of a persistent-data stream), little-endian:
//   0 u32 record length, 4 u32 data size, 8 u16 flags (bits 0-9 the
//   nesting depth, 0x8000 structural step, 0x4000 GUID appended, 0x2000
//   initialised on reset), 10 u16 name length, 12 the name (or step text)
//   with its NUL padded to a multiple of 4, then the value padded to a
//   multiple of 4, then, with 0x4000, the 16 GUID bytes.
// Records from a stream are never trusted: every field is checked against
// the record's length before it is read.
//
// Everything here runs in the request context (or while the runtime
// restores persistent data), never in the cycle.
#pragma once

#include <cstdint>

namespace QbIoKyr {

// Results of restoring one record (between the server's own operations the
// device form 0x9811xxxx is kept).
inline constexpr uint32_t kRestoreDifferentSize = 0x98110705;
inline constexpr uint32_t kRestoreTypeIncompatible = 0x98110706;
inline constexpr uint32_t kRestoreMalformed = 0x9811070B;
inline constexpr uint32_t kRestoreNotFound = 0x9811070C;
inline constexpr uint32_t kRestoreNotPersistent = 0x98110712;
inline constexpr uint32_t kRestorePartly = 1;

// Restore states of RestorePersistentData.
inline constexpr uint8_t kRestoreStateNone = 0;
inline constexpr uint8_t kRestoreStateAll = 1;
inline constexpr uint8_t kRestoreStateSome = 2;

// The work area of one restore (900 bytes of block memory): the path of
// the record being restored and, per depth, the length of the path up to
// that depth.
struct AdsRestoreWorkArea {
  static constexpr uint32_t kPathBytes = 500;
  static constexpr uint32_t kDepths = 200;
  char path[kPathBytes];
  uint16_t lengths[kDepths];
};
static_assert(sizeof(AdsRestoreWorkArea) == 900);

// The depth a restore keeps when no path is placed (before the first
// record, after a record whose path could not be built).
inline constexpr uint32_t kRestoreNoPath = 0xFFFFFFFF;

// Records are read whole when they are at most this long, else in chunks of
// this size.
inline constexpr uint32_t kRestoreChunkBytes = 0x10000;

// The longest symbol name a report line quotes; longer ones are cut and
// end in "...", so that a line always fits one log record.
inline constexpr uint32_t kRestoreReportNameMost = 128;

// Enter and leave functions a caller of the save hands in.
using AdsPersistentLockFn = void (*)(void* lockContext);

// Where the value of a record begins: behind the header and the padded
// name part.
constexpr uint32_t PersistentRecordDataOffset(uint32_t nameLength) { return 12 + ((nameLength + 1 + 3) & ~3u); }

// One record, its fields checked against its length.
struct PersistentRecordView {
  uint32_t length = 0;
  uint32_t dataSize = 0;
  uint16_t flags = 0;
  uint32_t depth = 0;
  const char* name = nullptr;  // NUL-terminated inside the record when nameInside
  uint32_t nameLength = 0;
  const uint8_t* data = nullptr;  // dataSize bytes inside the record when dataInside
  const uint8_t* guid = nullptr;  // 16 bytes inside the record, none without flag 0x4000
  bool nameInside = false;
  bool dataInside = false;
};
// Reads the fields of a record of length bytes (at least the 12 header
// bytes for any field to be set).
PersistentRecordView ViewPersistentRecord(const uint8_t* record, uint32_t length);

}  // namespace QbIoKyr
