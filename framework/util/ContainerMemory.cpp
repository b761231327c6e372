/*
 * Routes requests through one null check that ends in QbRaise; the array form bounds its product
 * first, then joins the same path.
 */
#include "framework/util/ContainerMemory.h"

#include <limits>

#include "framework/util/RuntimeException.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

void* AllocateOrRaise(uint64_t bytes) {
  if (bytes > std::numeric_limits<size_t>::max()) QbRaise(QB_EXC_OUTOFMEMORY);
  void* block = QbMemAllocate(static_cast<size_t>(bytes), nullptr, 0);
  if (!block) QbRaise(QB_EXC_OUTOFMEMORY);
  return block;
}

void* AllocateArrayOrRaise(uint64_t count, uint64_t elementSize) {
  // Dividing finds the overflow before multiplying; the zero test keeps the division defined.
  if (elementSize != 0 && count > std::numeric_limits<uint64_t>::max() / elementSize)
    QbRaise(QB_EXC_OUTOFMEMORY);
  return AllocateOrRaise(count * elementSize);
}

void FreeBlock(void* block) {
  if (block) QbMemFree(block);
}

}  // namespace QbIoKyr
