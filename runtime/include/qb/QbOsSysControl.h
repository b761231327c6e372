// Controls of the QbOsSys stand-in for tests and the host program. These are
// not part of the system library's contract; modules never call them.
#pragma once

#include <cstdint>

#include "qb/QbOsSys.h"

// Clock source for OsQuerySystemTime and OsQueryTickCount100Ns: null restores
// the real clocks. The harness installs its virtual clock here.
using QbClockSource = uint64_t (*)(void* context);
QBOSSYS_API void QbStandInSetClock(QbClockSource systemTime, QbClockSource tickCount,
                                   void* context);

// DebugPrintStringT capture: every printed text is passed to the sink
// (null: print to stderr).
using QbDebugPrintSink = void (*)(void* context, const char* text);
QBOSSYS_API void QbStandInSetDebugPrintSink(QbDebugPrintSink sink, void* context);

// Registry: key=value lines, "key\value=data" per line; loads (replaces) the
// values from a file. Answers false when the file cannot be read.
QBOSSYS_API bool QbStandInLoadRegistry(const char* path);
QBOSSYS_API void QbStandInSetRegistryValue(const char* key, const char* value,
                                           const char* data);
QBOSSYS_API void QbStandInClearRegistry();

// Allocation statistics of QbMemAllocate / QbMemReallocate / QbMemFree.
struct QbMemStats {
  uint64_t allocations;
  uint64_t reallocations;
  uint64_t frees;
  int64_t liveBlocks;
  uint64_t failedByInjection;
};
QBOSSYS_API void QbStandInGetMemStats(QbMemStats* stats);
// The next n allocations succeed, then every one fails until reset with -1.
QBOSSYS_API void QbStandInFailAllocationsAfter(int64_t n);

// TLS slot values answered by OsTlsGetValueUm.
QBOSSYS_API void QbStandInSetTlsValue(uint32_t index, void* value);
