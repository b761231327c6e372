// ModuleMemory: module-wide forwarders to the memory and time operations of
// the module's first module control object.
//
// The module control object that is constructed first binds itself as the
// source (through a small adapter implementing ModuleMemorySource) and
// unbinds when it is destroyed, so the forwarders never reach a destroyed
// object. Without a source, Allocate answers null, Free does nothing and
// SystemTime reads the system library's clock.
//
// Header-only on purpose: the module entry binds the source without linking
// this folder's library. Every module file keeps its own source (the
// framework's symbols stay hidden in each module).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

class ModuleMemorySource {
 public:
  virtual void* AllocateMemory(size_t size) = 0;
  virtual void FreeMemory(void* pointer) = 0;
  virtual uint64_t GetSystemTime() = 0;  // 100-ns system time

 protected:
  ~ModuleMemorySource() = default;
};

namespace module_memory_detail {
inline constinit std::atomic<ModuleMemorySource*> g_source{nullptr};
}  // namespace module_memory_detail

struct ModuleMemory {
  // The first source to bind stays until it unbinds; later binds answer
  // false and change nothing.
  static bool Bind(ModuleMemorySource* source) {
    ModuleMemorySource* expected = nullptr;
    return source && module_memory_detail::g_source.compare_exchange_strong(
                         expected, source, std::memory_order_acq_rel);
  }
  // Only the bound source can unbind itself.
  static void Unbind(ModuleMemorySource* source) {
    ModuleMemorySource* expected = source;
    module_memory_detail::g_source.compare_exchange_strong(expected, nullptr,
                                                           std::memory_order_acq_rel);
  }
  static ModuleMemorySource* Source() {
    return module_memory_detail::g_source.load(std::memory_order_acquire);
  }

  static void* Allocate(size_t size) {
    ModuleMemorySource* source = Source();
    return source ? source->AllocateMemory(size) : nullptr;
  }
  static void Free(void* pointer) {
    ModuleMemorySource* source = Source();
    if (source && pointer) source->FreeMemory(pointer);
  }
  static uint64_t SystemTime() {
    if (ModuleMemorySource* source = Source()) return source->GetSystemTime();
    uint64_t time = 0;
    OsQuerySystemTime(&time);
    return time;
  }
};

// Clears n bytes at pointer (nothing for a null pointer).
inline void MemsetWrapper(void* pointer, size_t n) {
  if (pointer && n > 0) std::memset(pointer, 0, n);
}

}  // namespace QbIoKyr
