// The current requests that the movers over a module send it in one cycle,
// and the bounded queue that collects them.
//
// A queue is filled during the output calls by the movers of any task, so
// a push takes its slot with an atomic fetch-and-add of the count and then
// owns that slot alone; the module's own line reads the queue only after
// the second barrier of the cycle and empties it in its next input call.
// The barriers order the slots' contents for the reader, so the count needs
// no ordering of its own. Nothing here locks or allocates.
#pragma once

#include <atomic>
#include <cstdint>

namespace QbIoKyr {

struct MoverRequest {
  uint16_t moverType;    // the mover's magnet plate type code (0 from Ona movers)
  float position;        // mm, module coordinates
  float positionChange;  // mm since the previous cycle
  float setValue;        // A
};
static_assert(sizeof(MoverRequest) == 16);

struct ModuleRequestQueue {
  uint32_t capacity;
  std::atomic<uint32_t> count;
  MoverRequest* entries;

  // The slot a push may fill, or null when the queue is full. Two pushes
  // racing for the last slot both raise the count; the one that lands past
  // the capacity is dropped, and the count stays above the capacity until
  // the queue is emptied.
  MoverRequest* Reserve() {
    if (count.load(std::memory_order_relaxed) >= capacity) return nullptr;
    const uint32_t n = count.fetch_add(1, std::memory_order_relaxed) + 1;
    return n > capacity ? nullptr : &entries[n - 1];
  }
  // The requests a reader may take: the count, never more than the capacity.
  uint32_t Held() const {
    const uint32_t n = count.load(std::memory_order_relaxed);
    return n < capacity ? n : capacity;
  }
  void Clear() { count.store(0, std::memory_order_relaxed); }
};
static_assert(sizeof(ModuleRequestQueue) == 16);

// Sorts the requests by position ascending; equal positions keep their
// order. For the short queues of the passes (up to 15 requests).
void SortRequestsByInsertion(MoverRequest* requests, uint32_t count);

}  // namespace QbIoKyr
