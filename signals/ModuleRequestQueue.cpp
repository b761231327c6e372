/*
 * Sorts in place: positions 30, 10, 20 become 10, 30, 20, then 10, 20, 30; counts 0 and 1 change
 * nothing.
 */
#include "signals/ModuleRequestQueue.h"

namespace QbIoKyr {

void SortRequestsByInsertion(MoverRequest* requests, uint32_t count) {
  for (uint32_t i = 1; i < count; ++i) {
    const MoverRequest moving = requests[i];
    uint32_t j = i;
    for (; j > 0 && requests[j - 1].position > moving.position; --j) requests[j] = requests[j - 1];
    requests[j] = moving;
  }
}

}  // namespace QbIoKyr
