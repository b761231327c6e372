/*
 * Passes 64-bit sizes to the runtime allocator, refusing with null one that size_t cannot hold
 * instead of truncating it.
 */
#include "framework/module/MemoryWrappers.h"

#include <cstddef>
#include <limits>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

void* QbMemAllocateWrapper(uint64_t size) {
  if (size > std::numeric_limits<size_t>::max()) return nullptr;
  return QbMemAllocate(static_cast<size_t>(size), nullptr, 0);
}

void QbMemFreeWrapper(void* block) {
  if (block) QbMemFree(block);
}

}  // namespace QbIoKyr
