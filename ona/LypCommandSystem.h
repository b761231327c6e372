// The command system: per mover row a pool of 64-byte command buffers, a
// pool of 256-byte frame buffers and the two command queues A and B, laid
// out at start-up, and DispatchCommand, which a base-unit interface's
// parameter write (0x3080523) calls in the configuration context while the
// cycle runs.
//
// Pools and queues are guarded by their own spin locks; the sequence
// counter of a mover row is atomic. Parameter reads of the queues and
// buffers take no lock and copy the words relaxed, as they are written
// here, so they never race but may see a queue between two insertions.
// Nothing in the cycle takes items out of the queues.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "framework/util/Arena.h"
#include "ona/LypRecords.h"

namespace QbIoKyr {

class LypCommandSystem final : public LypStartUpSystemInterface {
 public:
  LypCommandSystem() = default;
  LypCommandSystem(const LypCommandSystem&) = delete;
  LypCommandSystem& operator=(const LypCommandSystem&) = delete;
  ~LypCommandSystem();

  static LypStartUpSystemInterface* Create();
  void Destroy(uint32_t flags) override;
  QbResult Initialize(ObjectRegistry* registry, uint32_t alignment) override;

  // Queues a command of the node's mover row: a buffer with the payload and
  // a sequence number, and an item in queue A (flags bit 1) or B behind
  // every item of greater or equal priority. A bad mover row or a full
  // queue 0x98110712, no free buffer 0x9811070A, a payload above 28 bytes
  // 0x98110706; a refused command changes no counter and keeps no buffer.
  QbResult DispatchCommand(const LypNode& node, const LypCommandRequest& request);

  bool IsInitialized() const { return ready_; }
  uint32_t RowCount() const { return rows_; }
  LypCommandQueue* QueueA(uint32_t row) { return &queues_[2 * row]; }
  LypCommandQueue* QueueB(uint32_t row) { return &queues_[2 * row + 1]; }
  LypFramePool* CommandPool(uint32_t row) { return &pools_[2 * row]; }
  LypFramePool* FramePool(uint32_t row) { return &pools_[2 * row + 1]; }

  // The parameter reads: the item array of a queue (capacity x 8 bytes) and
  // all 64-byte buffers of a row, copied relaxed.
  static void CopyItems(const LypCommandQueue& queue, void* to);
  static void CopyBuffers(const LypFramePool& pool, void* to);

 private:
  bool LayOut(uint32_t a, uint32_t b, uint32_t c);
  // The index of a free slot taken (its buffer zeroed), -1 when none.
  static int64_t TakeSlot(LypFramePool& pool);
  static void FreeSlot(LypFramePool& pool, uint64_t slot);

  ObjectRegistry* registry_ = nullptr;
  bool ready_ = false;
  uint32_t rows_ = 0;
  Arena arena_;
  LypCommandQueue* queues_ = nullptr;
  LypFramePool* pools_ = nullptr;
};

}  // namespace QbIoKyr
