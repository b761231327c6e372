/*
 * Lays out two command queues and two buffer pools per mover row in one arena at start-up, then
 * queues commands into them on request. Initialize takes the number of rows from the base-unit
 * system, which must be ready first; it places everything through LayOut, sets up the locks and
 * only then sets ready_. DispatchCommand refuses work until ready_ is set, writes the command into
 * a buffer from TakeSlot and inserts an item that refers to that buffer by its slot number. The
 * copy functions hand out the raw arrays without a lock.
 */
#include "ona/LypCommandSystem.h"

#include <cstring>
#include <new>

#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "ona/LypSystems.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

// The queue item keeps the buffer slot in 8 bits.
inline constexpr uint64_t kMaxCommandBuffers = 256;

template <typename T>
T* Place(Arena& arena, uint64_t n) {
  // Zero elements make no request to the arena, so null for n == 0 is no failure; LayOut therefore
  // tests the large pool's pointers only when c is not 0.
  if (n == 0) return nullptr;
  return static_cast<T*>(arena.Allocate(n * sizeof(T), alignof(T)));
}

// Turns the item into one 8-byte word, so that it is stored whole and a reader without the lock
// never sees half an item.
uint64_t PackItem(const LypQueueItem& item) {
  uint64_t word = 0;
  std::memcpy(&word, &item, sizeof word);
  return word;
}

}  // namespace

LypStartUpSystemInterface* LypCommandSystem::Create() {
  void* block = QbMemAllocate(sizeof(LypCommandSystem), nullptr, 0);
  return block ? new (block) LypCommandSystem() : nullptr;
}

LypCommandSystem::~LypCommandSystem() {
  // Both pointers are null before start-up and after a failed layout, so only locks that were set
  // up are deleted.
  if (!queues_ || !pools_) return;
  for (uint64_t i = 0; i < uint64_t{2} * rows_; ++i) {
    queues_[i].lock.Delete();
    pools_[i].lock.Delete();
  }
}

void LypCommandSystem::Destroy(uint32_t flags) {
  this->~LypCommandSystem();
  if (flags & kDestroyFreesMemory) QbMemFree(this);
}

bool LypCommandSystem::LayOut(uint32_t a, uint32_t b, uint32_t c) {
  const uint64_t headers = uint64_t{2} * rows_;
  queues_ = Place<LypCommandQueue>(arena_, headers);
  pools_ = Place<LypFramePool>(arena_, headers);
  bool placed = headers == 0 || (queues_ && pools_);
  // Queues A and B of a row share the small pool, so it gets one buffer per queue item: a = 4 and
  // b = 4 give 8 buffers of 64 bytes, 512 bytes in all, and 8 in-use flags.
  const uint32_t small = a + b;
  for (uint32_t row = 0; row < rows_; ++row) {
    uint8_t* smallStorage = Place<uint8_t>(arena_, uint64_t{small} * kLypCommandBufferSize);
    uint8_t* smallInUse = Place<uint8_t>(arena_, small);
    uint8_t* largeStorage = Place<uint8_t>(arena_, uint64_t{c} * kLypLargeBufferSize);
    uint8_t* largeInUse = Place<uint8_t>(arena_, c);
    LypQueueItem* itemsA = Place<LypQueueItem>(arena_, a);
    LypQueueItem* itemsB = Place<LypQueueItem>(arena_, b);
    // Before the commit the pass only makes its requests. Both passes must ask for the same sizes
    // in the same order.
    if (!arena_.IsCommitted()) continue;
    if (!smallStorage || !smallInUse || !itemsA || !itemsB || (c && (!largeStorage || !largeInUse))) {
      placed = false;
      continue;
    }
    if (!placed) continue;
    pools_[2 * row].bufferSize = kLypCommandBufferSize;
    pools_[2 * row].bufferCount = small;
    pools_[2 * row].storage = smallStorage;
    pools_[2 * row].inUse = smallInUse;
    pools_[2 * row + 1].bufferSize = kLypLargeBufferSize;
    pools_[2 * row + 1].bufferCount = c;
    pools_[2 * row + 1].storage = largeStorage;
    pools_[2 * row + 1].inUse = largeInUse;
    queues_[2 * row].items = itemsA;
    queues_[2 * row].capacity = a;
    queues_[2 * row + 1].items = itemsB;
    queues_[2 * row + 1].capacity = b;
  }
  return placed;
}

QbResult LypCommandSystem::Initialize(ObjectRegistry* registry, uint32_t) {
  if (!registry) return QB_E_POINTER;
  registry_ = registry;
  // The registry gets the pointer before any check, so it is set even when start-up fails;
  // DispatchCommand then answers QB_DEV_INVALIDSTATE because ready_ is still false.
  registry->commandSystem = this;
  auto* units = static_cast<LypBaseUnitSystem*>(registry->baseUnitSystem);
  if (!units || !units->IsReady()) return QB_DEV_INVALIDSTATE;
  const LypSettings settings = LypSettingsOf(registry);
  const uint32_t a = settings.CommandQueueA, b = settings.CommandQueueB, c = settings.FrameBuffersPerMover;
  // A queue of capacity 0 holds nothing; more than 256 command buffers of a
  // row cannot be told apart by the item's 8-bit slot.
  if (a == 0 || b == 0 || uint64_t{a} + b > kMaxCommandBuffers) {
    LypDebug(registry, "LypCommandSystem: Allocation of resources failed!");
    return QB_DEV_INVALIDVALUE;
  }
  rows_ = units->RowCount();
  arena_.Init();
  LayOut(a, b, c);
  if (!arena_.Commit() || !LayOut(a, b, c)) {
    arena_.Free();
    queues_ = nullptr;
    pools_ = nullptr;
    rows_ = 0;
    LypDebug(registry, "LypCommandSystem: Allocation of resources failed!");
    return QB_DEV_NOMEMORY;
  }
  for (uint64_t i = 0; i < uint64_t{2} * rows_; ++i) {
    queues_[i].lock.Init();
    pools_[i].lock.Init();
  }
  ready_ = true;
  LypDebug(registry, "LypCommandSystem initialized!");
  return QB_OK;
}

int64_t LypCommandSystem::TakeSlot(LypFramePool& pool) {
  for (uint64_t slot = 0; slot < pool.bufferCount; ++slot) {
    if (pool.inUse[slot]) continue;
    pool.inUse[slot] = 1;
    // Sized for the larger buffer kind, so the same array clears a slot of either pool.
    uint8_t zero[kLypLargeBufferSize] = {};
    CopyRelaxedIn(pool.storage + slot * pool.bufferSize, zero, pool.bufferSize);
    return static_cast<int64_t>(slot);
  }
  return -1;
}

void LypCommandSystem::FreeSlot(LypFramePool& pool, uint64_t slot) {
  if (slot < pool.bufferCount) pool.inUse[slot] = 0;
}

QbResult LypCommandSystem::DispatchCommand(const LypNode& node, const LypCommandRequest& request) {
  LypDebug(registry_, "DispatchCommand", request.command, request.priority, request.payloadLength);
  if (!ready_ || node.moverRow == kLypNoIndex || node.moverRow >= rows_) return QB_DEV_INVALIDSTATE;
  if (request.payloadLength > kLypCommandPayloadMax) return QB_DEV_INVALIDVALUE;
  if (request.payloadLength && !request.payload) return QB_E_POINTER;
  const uint32_t row = node.moverRow;
  LypCommandQueue& queue = (request.flags & 0x02) ? *QueueA(row) : *QueueB(row);
  LypFramePool& pool = *CommandPool(row);
  auto* units = static_cast<LypBaseUnitSystem*>(registry_->baseUnitSystem);
  LypMoverRecord& mover = *units->MoverRecord(row);

  // The place in the queue is taken before anything else: a refused command
  // takes no buffer and no sequence number.
  SpinLockScope queueHold(queue.lock);
  if (queue.count >= queue.capacity) return QB_DEV_INVALIDSTATE;
  int64_t slot = -1;
  {
    // Lock order is queue first, then pool. The pool needs its own lock because dispatches to A
    // and B of one row draw from it under different queue locks.
    SpinLockScope poolHold(pool.lock);
    slot = TakeSlot(pool);
  }
  if (slot < 0) return QB_DEV_NOMEMORY;
  // fetch_add returns the old value, so a counter at 41 gives this command the number 42.
  const uint32_t sequence =
      std::atomic_ref<uint32_t>(mover.sequenceCounter).fetch_add(1, std::memory_order_relaxed) + 1;
  StoreRelaxed(mover.lastSequence, sequence);

  uint8_t buffer[kLypCommandBufferSize] = {};
  std::memcpy(buffer, &sequence, 4);
  std::memcpy(buffer + 4, &request.command, 2);
  buffer[6] = request.flags;
  buffer[7] = 1;
  if (request.payloadLength) {
    std::memcpy(buffer + kLypCommandLengthOffset, &request.payloadLength, 2);
    std::memcpy(buffer + kLypCommandPayloadOffset, request.payload, request.payloadLength);
  }
  CopyRelaxedIn(pool.storage + uint64_t(slot) * pool.bufferSize, buffer, sizeof buffer);

  // Behind every item of greater or equal priority.
  const LypQueueItem item{request.command, request.priority, static_cast<uint8_t>(slot), sequence};
  // Insertion from the back: with priorities 9, 5, 5, 2 queued and a new 5, the 2 moves from index
  // 3 to 4, the 5 at index 2 ends the search and the new item lands at index 3. The capacity test
  // above guarantees that index count is inside the array.
  uint64_t at = queue.count;
  while (at > 0) {
    LypQueueItem before{};
    const uint64_t word = LoadRelaxed(*reinterpret_cast<uint64_t*>(&queue.items[at - 1]));
    std::memcpy(&before, &word, sizeof before);
    if (before.priority >= item.priority) break;
    StoreRelaxed(*reinterpret_cast<uint64_t*>(&queue.items[at]), word);
    --at;
  }
  StoreRelaxed(*reinterpret_cast<uint64_t*>(&queue.items[at]), PackItem(item));
  StoreRelaxed(queue.count, queue.count + 1);
  return QB_OK;
}

// Slots at or behind count are copied too, so the output alone does not tell which items are
// queued.
void LypCommandSystem::CopyItems(const LypCommandQueue& queue, void* to) {
  auto* out = static_cast<uint8_t*>(to);
  for (uint64_t i = 0; i < queue.capacity; ++i) {
    const uint64_t word = LoadRelaxed(*reinterpret_cast<const uint64_t*>(&queue.items[i]));
    std::memcpy(out + i * sizeof word, &word, sizeof word);
  }
}

void LypCommandSystem::CopyBuffers(const LypFramePool& pool, void* to) {
  CopyRelaxedOut(to, pool.storage, uint64_t{pool.bufferCount} * pool.bufferSize);
}

}  // namespace QbIoKyr
