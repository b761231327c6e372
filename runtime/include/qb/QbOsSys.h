// The runtime's system library, QbOsSys, as the component modules import it.
// On this machine it is the project's stand-in (runtime/qbossys), a shared
// library of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qb/QbTypes.h"

#if defined(QBOSSYS_BUILD)
#define QBOSSYS_API extern "C" __attribute__((visibility("default")))
#else
#define QBOSSYS_API extern "C"
#endif

// The module's 16-byte lock record handed to the spin-lock functions.
struct OsSpinLock {
  uint32_t word;
  uint32_t reserved;
  uint64_t savedFlags;
};
static_assert(sizeof(OsSpinLock) == 16);

// Registry value types of OsRegQueryDirect.
inline constexpr uint32_t QB_REG_TEXT = 1;
inline constexpr uint32_t QB_REG_U32 = 4;

QBOSSYS_API void* QbMemAllocate(size_t size, const char* file, int line);
QBOSSYS_API void* QbMemReallocate(void* pointer, size_t size, const char* file, int line);
QBOSSYS_API void QbMemFree(void* pointer);

// 100-ns system time since 1601-01-01.
QBOSSYS_API void OsQuerySystemTime(uint64_t* time);
// 100-ns ticks of a monotonic clock.
QBOSSYS_API uint64_t OsQueryTickCount100Ns();

QBOSSYS_API void DebugPrintStringT(const char* text);

QBOSSYS_API void OsInitializeSpinLockEx(OsSpinLock* lock, bool flag);
QBOSSYS_API void OsAcquireSpinLockEx(OsSpinLock* lock, bool flag);
QBOSSYS_API void OsReleaseSpinLockEx(OsSpinLock* lock, bool flag);
QBOSSYS_API void OsDeleteSpinLockEx(OsSpinLock* lock, bool flag);

// Reads a registry value as text (QB_REG_TEXT, NUL-terminated, *size in/out
// including the NUL) or as u32 (QB_REG_U32, *size 4). Missing value:
// QB_DEV_NOTFOUND; buffer too small: QB_DEV_SIZE with the needed size.
QBOSSYS_API QbResult OsRegQueryDirect(const char* key, const char* value, uint32_t type,
                                      void* buffer, uint32_t* size);

QBOSSYS_API void* OsTlsGetValueUm(uint32_t index);

// Finds a loaded module by its file name (no folder): answers its base
// address (0 when not loaded), its size and its path.
QBOSSYS_API uint64_t OsGetModuleInfo(const char* fileName, uint32_t* size, char* path,
                                     uint32_t pathSize);
