/*
 * Counts heap allocations by replacing malloc, calloc, realloc, free and the new and delete
 * operators, or, under a sanitizer, through a hook its allocator calls. A counted allocation goes
 * through CountOne, which feeds three tallies: a process total, a per-thread count while that
 * thread has a scope open, and a count across threads while the global region is open. A pause
 * keeps its thread's allocations out of all three. Scopes and pauses are nesting counters held per
 * thread, so they must end on the thread that began them.
 */
#include "qb/AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QB_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QB_SANITIZED 1
#endif

namespace {

std::atomic<uint64_t> g_total{0};
std::atomic<uint64_t> g_regionCount{0};
std::atomic<bool> g_regionOpen{false};

// The initial-exec model reaches these variables at a fixed offset from the thread pointer. A
// first access from inside malloc then needs no dynamic TLS set-up, which could itself allocate
// and recurse.
__attribute__((tls_model("initial-exec"))) thread_local uint64_t t_count = 0;
__attribute__((tls_model("initial-exec"))) thread_local int t_scopes = 0;
__attribute__((tls_model("initial-exec"))) thread_local int t_pauses = 0;

inline void CountOne() {
  if (t_pauses > 0) return;
  g_total.fetch_add(1, std::memory_order_relaxed);
  if (t_scopes > 0) ++t_count;
  if (g_regionOpen.load(std::memory_order_relaxed))
    g_regionCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(QB_SANITIZED)
// Under a sanitizer its allocator owns malloc; it reports every allocation
// through this hook instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
namespace {
void MallocHook(const volatile void*, size_t) { CountOne(); }
void FreeHook(const volatile void*) {}
// Exists for its side effect: the hook is installed during static initialisation, so allocations
// made before that are not counted.
const bool g_hooked = [] {
  __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
  return true;
}();
}  // namespace
#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(size_t size) {
  CountOne();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
  CountOne();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
  CountOne();
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) { __libc_free(p); }
#endif

#if !defined(QB_SANITIZED)
namespace {
// Operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
// null, which would be taken for exhaustion; hence the request for one byte.
void* AllocateOrThrow(size_t size) {
  // counted by malloc
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* AllocateAligned(size_t size, std::align_val_t align) {
  CountOne();  // aligned_alloc does not go through malloc
  size_t a = static_cast<size_t>(align);
  // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64
  // * 64 = 128, and 0 bytes become one unit of 64 in the next line.
  size_t rounded = (size + a - 1) / a * a;
  void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
#endif  // !QB_SANITIZED: the sanitizer's operator new reports through the hook

namespace qbstandin {

uint64_t TotalAllocations() { return g_total.load(std::memory_order_relaxed); }

AllocationScope::AllocationScope() : start_(t_count) { ++t_scopes; }
AllocationScope::~AllocationScope() { --t_scopes; }
uint64_t AllocationScope::Count() const { return t_count - start_; }

AllocationPause::AllocationPause() { ++t_pauses; }
AllocationPause::~AllocationPause() { --t_pauses; }

void BeginGlobalRegion() {
  // Cleared before the region opens, so that nothing counted after the opening is wiped.
  g_regionCount.store(0, std::memory_order_relaxed);
  g_regionOpen.store(true, std::memory_order_seq_cst);
}
uint64_t EndGlobalRegion() {
  g_regionOpen.store(false, std::memory_order_seq_cst);
  return g_regionCount.load(std::memory_order_relaxed);
}

}  // namespace qbstandin
