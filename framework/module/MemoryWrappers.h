// Plain allocation through the runtime allocator for code that handles a
// failed allocation itself. Unlike the containers' blocks, these never raise:
// memory that cannot be had is answered with null.
#pragma once

#include <cstdint>

namespace QbIoKyr {

// A block of size bytes (not zeroed), or null.
void* QbMemAllocateWrapper(uint64_t size);

// Frees a block of QbMemAllocateWrapper; null is ignored.
void QbMemFreeWrapper(void* block);

}  // namespace QbIoKyr
