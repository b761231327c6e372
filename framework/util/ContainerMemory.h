// Heap blocks of the framework containers. Every block comes from the
// runtime allocator; a request that cannot be met raises the runtime
// exception QB_EXC_OUTOFMEMORY, so container code never sees a null block
// and can leave its own state untouched until the new block is in hand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QbIoKyr {

// A block of `bytes` bytes (not cleared).
void* AllocateOrRaise(uint64_t bytes);

// A block for `count` elements of `elementSize` bytes; a size that does not
// fit 64 bits is reported as out of memory rather than wrapped.
void* AllocateArrayOrRaise(uint64_t count, uint64_t elementSize);

// Frees a block of AllocateOrRaise / AllocateArrayOrRaise; null is ignored.
void FreeBlock(void* block);

}  // namespace QbIoKyr
