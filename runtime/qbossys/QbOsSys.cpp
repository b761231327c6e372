// Stand-in for the runtime's system library on Linux.
#include "qb/QbOsSysControl.h"

#include <link.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta1601To1970 = 116444736000000000ull;

// Replacement time sources. A null member makes the matching query fall back to the system's
// clock, so either can be replaced alone; both receive the same context.
struct ClockState {
  QbClockSource systemTime = nullptr;
  QbClockSource tickCount = nullptr;
  void* context = nullptr;
};
ClockState g_clock;  // set before tasks run; read lock-free afterwards

std::atomic<QbDebugPrintSink> g_printSink{nullptr};
std::atomic<void*> g_printContext{nullptr};

std::atomic<uint64_t> g_allocations{0}, g_reallocations{0}, g_frees{0}, g_injected{0};
std::atomic<int64_t> g_liveBlocks{0};
// Allocations that may still succeed before injected failures begin; a negative value switches
// injection off.
std::atomic<int64_t> g_failAfter{-1};

// Built on the first call, like the map below, so a caller running during static initialisation
// finds it ready.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
// Transparent: a look-up by a key built on the stack allocates nothing, so a
// module may read the registry where it must not allocate.
std::map<std::string, std::string, std::less<>>& Registry() {
  static std::map<std::string, std::string, std::less<>> values;
  return values;
}
// Must join the parts exactly as OsRegQueryDirect does: key "A\B" and value "C" give "A\B\C". A
// null part counts as empty.
std::string RegistryKey(const char* key, const char* value) {
  return std::string(key ? key : "") + "\\" + (value ? value : "");
}

// One table for the whole process, not one per thread.
void* g_tls[64];

// Counts down to 0 and stays there. Set to 2, the next two calls go through (2 to 1, 1 to 0), and
// each later one fails until the counter is set anew.
bool TakeInjectedFailure() {
  int64_t n = g_failAfter.load(std::memory_order_relaxed);
  while (n >= 0) {
    if (n == 0) {
      g_injected.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    // A failed exchange reloads n, so the loop tests the new value again and two threads cannot
    // both use up the last permitted success.
    if (g_failAfter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return false;
  }
  return false;
}

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

QBOSSYS_API void* QbMemAllocate(size_t size, const char*, int) {
  if (TakeInjectedFailure()) return nullptr;
  // A request for 0 bytes still gets a block of its own, so null means failure alone.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  }
  return p;
}

QBOSSYS_API void* QbMemReallocate(void* pointer, size_t size, const char* file, int line) {
  // Returns before the injection check below, since QbMemAllocate does its own; one request must
  // use up only one count.
  if (!pointer) return QbMemAllocate(size, file, line);
  // As with a failed realloc, the old block stays valid and stays the caller's.
  if (TakeInjectedFailure()) return nullptr;
  // Asking for at least 1 byte avoids realloc with size 0, which may free the block. The live
  // count stays as it is because one block takes the place of another.
  void* p = std::realloc(pointer, size == 0 ? 1 : size);
  if (p) g_reallocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

QBOSSYS_API void QbMemFree(void* pointer) {
  if (!pointer) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(pointer);
}

QBOSSYS_API void OsQuerySystemTime(uint64_t* time) {
  if (!time) return;
  if (g_clock.systemTime) {
    *time = g_clock.systemTime(g_clock.context);
    return;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  *time = kEpochDelta1601To1970 + uint64_t(ts.tv_sec) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
}

// Counts from an arbitrary start, unlike OsQuerySystemTime, so only differences between two
// answers mean anything. Setting the wall clock does not make it jump.
QBOSSYS_API uint64_t OsQueryTickCount100Ns() {
  if (g_clock.tickCount) return g_clock.tickCount(g_clock.context);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
}

QBOSSYS_API void DebugPrintStringT(const char* text) {
  if (!text) return;
  // Pairs with the release store in QbStandInSetDebugPrintSink: whoever sees a new sink also sees
  // the context stored before it.
  QbDebugPrintSink sink = g_printSink.load(std::memory_order_acquire);
  if (sink) {
    sink(g_printContext.load(std::memory_order_acquire), text);
    return;
  }
  std::fputs(text, stderr);
}

// User-mode spin lock on the record's word. The flag argument selects nothing
// here; the real library uses it for its own bookkeeping.
QBOSSYS_API void OsInitializeSpinLockEx(OsSpinLock* lock, bool) {
  if (!lock) return;
  __atomic_store_n(&lock->word, 0u, __ATOMIC_RELEASE);
  lock->reserved = 0;
  lock->savedFlags = 0;
}

// Not recursive: a holder that acquires again spins forever. The exchange takes the lock; the
// inner loop only reads, so waiters do not keep pulling the cache line away from the holder.
QBOSSYS_API void OsAcquireSpinLockEx(OsSpinLock* lock, bool) {
  if (!lock) return;
  for (;;) {
    if (__atomic_exchange_n(&lock->word, 1u, __ATOMIC_ACQUIRE) == 0) return;
    unsigned spins = 0;
    while (__atomic_load_n(&lock->word, __ATOMIC_RELAXED) != 0) {
      CpuPause();
      if (++spins > 4096) {
        sched_yield();  // user mode: let a preempted holder run
        spins = 0;
      }
    }
  }
}

QBOSSYS_API void OsReleaseSpinLockEx(OsSpinLock* lock, bool) {
  if (!lock) return;
  // The release order makes the holder's writes visible to the next thread whose exchange reads
  // this 0.
  __atomic_store_n(&lock->word, 0u, __ATOMIC_RELEASE);
}

QBOSSYS_API void OsDeleteSpinLockEx(OsSpinLock* lock, bool) {
  if (!lock) return;
  __atomic_store_n(&lock->word, 0u, __ATOMIC_RELEASE);
}

QBOSSYS_API QbResult OsRegQueryDirect(const char* key, const char* value, uint32_t type,
                                      void* buffer, uint32_t* size) {
  // On entry *size is the buffer's capacity; on success, or when the buffer is too small, it
  // becomes the size needed.
  if (!size) return QB_E_POINTER;
  char path[1024];
  const int n = std::snprintf(path, sizeof path, "%s\\%s", key ? key : "", value ? value : "");
  // A joined name of 1024 characters or more was cut off by snprintf and could match a wrong
  // entry, so it counts as not found.
  if (n < 0 || size_t(n) >= sizeof path) return QB_DEV_NOTFOUND;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(std::string_view(path, size_t(n)));
  if (it == Registry().end()) return QB_DEV_NOTFOUND;
  const std::string& data = it->second;
  if (type == QB_REG_U32) {
    if (*size < 4) {
      *size = 4;
      return QB_DEV_SIZE;
    }
    if (!buffer) return QB_E_POINTER;
    // Decimal or 0x-hex, and nothing that would wrap into a u32.
    const char* text = data.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // Rejects text without digits, trailing characters as in "12 ms", and values above 32 bits.
    // The search for '-' is needed because strtoull negates in unsigned arithmetic:
    // "-18446744073709551615" would come out as 1.
    if (end == text || *end != '\0' || errno == ERANGE || v > UINT32_MAX ||
        data.find('-') != std::string::npos)
      return QB_DEV_INVALIDVALUE;
    uint32_t u = static_cast<uint32_t>(v);
    std::memcpy(buffer, &u, 4);
    *size = 4;
    return QB_OK;
  }
  if (type == QB_REG_TEXT) {
    // Includes the terminator: "abc" needs 4 bytes. A null buffer still learns this size, though
    // the answer is QB_E_POINTER.
    const uint32_t needed = static_cast<uint32_t>(data.size() + 1);
    if (*size < needed || !buffer) {
      *size = needed;
      return buffer ? QB_DEV_SIZE : QB_E_POINTER;
    }
    std::memcpy(buffer, data.c_str(), needed);
    *size = needed;
    return QB_OK;
  }
  return QB_DEV_NOTSUPPORTED;
}

QBOSSYS_API void* OsTlsGetValueUm(uint32_t index) {
  return index < 64 ? g_tls[index] : nullptr;
}

namespace {
struct ModuleSearch {
  const char* fileName = nullptr;
  uint64_t base = 0;
  uint64_t size = 0;
  std::string path;
};

// Called by dl_iterate_phdr for each loaded object: 0 goes on to the next, 1 ends the walk. The
// name must equal the last path component exactly, including case.
int FindModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  const char* slash = std::strrchr(info->dlpi_name, '/');
  const char* base = slash ? slash + 1 : info->dlpi_name;
  if (std::strcmp(base, search->fileName) != 0) return 0;
  // Spans the lowest start to the highest end, gaps included. Loaded at 0x7000 with segments at
  // 0x0 (0x1000 long) and 0x2000 (0x800 long), the base is 0x7000 and the size 0x2800.
  uint64_t lo = UINT64_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uint64_t start = info->dlpi_addr + ph.p_vaddr;
    lo = start < lo ? start : lo;
    hi = start + ph.p_memsz > hi ? start + ph.p_memsz : hi;
  }
  search->base = lo == UINT64_MAX ? info->dlpi_addr : lo;
  search->size = hi > lo ? hi - lo : 0;
  search->path = info->dlpi_name;
  return 1;
}
}  // namespace

QBOSSYS_API uint64_t OsGetModuleInfo(const char* fileName, uint32_t* size, char* path,
                                     uint32_t pathSize) {
  // Outputs are cleared first, so a failed search leaves size 0 and an empty path.
  if (size) *size = 0;
  if (path && pathSize) path[0] = '\0';
  if (!fileName || !*fileName) return 0;
  ModuleSearch search;
  search.fileName = fileName;
  dl_iterate_phdr(FindModule, &search);
  if (!search.base) return 0;
  if (size) *size = static_cast<uint32_t>(search.size);
  if (path && pathSize) {
    std::strncpy(path, search.path.c_str(), pathSize - 1);
    // strncpy writes no terminator when it cuts a long path.
    path[pathSize - 1] = '\0';
  }
  return search.base;
}

// --- stand-in controls -----------------------------------------------------------

QBOSSYS_API void QbStandInSetClock(QbClockSource systemTime, QbClockSource tickCount,
                                   void* context) {
  g_clock.systemTime = systemTime;
  g_clock.tickCount = tickCount;
  g_clock.context = context;
}

QBOSSYS_API void QbStandInSetDebugPrintSink(QbDebugPrintSink sink, void* context) {
  // Context before sink: in the other order a printing thread could call the new sink with the old
  // context.
  g_printContext.store(context, std::memory_order_release);
  g_printSink.store(sink, std::memory_order_release);
}

QBOSSYS_API bool QbStandInLoadRegistry(const char* path) {
  std::ifstream in(path ? path : "");
  if (!in) return false;
  // Filled aside and swapped in under the lock, so readers see either the old set or the new one,
  // and a file that cannot be opened changes nothing.
  std::map<std::string, std::string, std::less<>> values;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first '=', so the data may contain more of them: "K\V=a=b" stores "a=b".
    // Spaces are kept, and a repeated name takes the last line's data.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry() = std::move(values);
  return true;
}

QBOSSYS_API void QbStandInSetRegistryValue(const char* key, const char* value,
                                           const char* data) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // Null data removes the entry; an empty string stores an empty value.
  if (data)
    Registry()[RegistryKey(key, value)] = data;
  else
    Registry().erase(RegistryKey(key, value));
}

QBOSSYS_API void QbStandInClearRegistry() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().clear();
}

// Each counter is read on its own, so the figures may not match one another while other threads
// allocate.
QBOSSYS_API void QbStandInGetMemStats(QbMemStats* stats) {
  if (!stats) return;
  stats->allocations = g_allocations.load();
  stats->reallocations = g_reallocations.load();
  stats->frees = g_frees.load();
  stats->liveBlocks = g_liveBlocks.load();
  stats->failedByInjection = g_injected.load();
}

// With 0 the very next allocation or reallocation fails; a negative n ends the injection.
QBOSSYS_API void QbStandInFailAllocationsAfter(int64_t n) { g_failAfter.store(n); }

QBOSSYS_API void QbStandInSetTlsValue(uint32_t index, void* value) {
  if (index < 64) g_tls[index] = value;
}
