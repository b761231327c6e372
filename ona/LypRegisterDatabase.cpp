/*
 * Keeps one block of memory divided into an area per register kind, each area holding one
 * fixed-size entry per mover row. Initialize takes the row count from the base-unit system, which
 * must be ready first, then lays out and allocates the block. Entry turns kind and row into an
 * address, and ReadById goes from parameter id through the table to that entry and copies it out.
 */
#include "ona/LypRegisterDatabase.h"

#include <new>

#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "ona/LypRecords.h"
#include "ona/LypSystems.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

// Packs both halves into one word: At(0x0100, 4) gives 0x00040100, which LypKindStart and
// LypKindCount split again. A start above 0xFFFF would spill into the count.
constexpr uint32_t At(uint32_t start, uint32_t count) { return start | count << 16; }

}  // namespace

// The position in the table is the kind number, so the order of rows must not change. Kind 0 has
// size 0 and takes no room in the block.
const LypRegisterKind kLypRegisterTable[kLypRegisterKinds] = {
    {0, 0, {0, 0}},
    {4, 0x0308037A, {At(0x0000, 4), At(0x0100, 4)}},
    {32, 0x0308037B, {At(0x0004, 24), At(0x0104, 24)}},
    {4, 0x0308037C, {At(0x001C, 2), At(0x011C, 2)}},
    {32, 0x0308037D, {At(0x001E, 24), At(0x011E, 24)}},
    {32, 0x0308037E, {At(0x0036, 24), At(0x0136, 8)}},
    {16, 0x0308037F, {At(0x004E, 16), At(0x0156, 16)}},
    {4, 0x03080380, {At(0x005E, 1), At(0x034E, 2)}},
    {1, 0x0308036D, {At(0x005F, 1), At(0x0166, 1)}},
    {16, 0x03080381, {At(0x0060, 2), At(0x0168, 16)}},
    {4, 0x03080382, {At(0x0062, 2), 0}},
    {32, 0x03080383, {At(0x0064, 16), At(0x0304, 32)}},
    {32, 0x03080386, {At(0x0074, 16), At(0x0324, 32)}},
    {32, 0x0308038C, {At(0x0084, 17), 0}},
    {32, 0x0308038D, {0, At(0x013E, 8)}},
    {32, 0x0308038E, {0, At(0x0146, 8)}},
    {32, 0x0308038F, {0, At(0x014E, 8)}},
    {32, 0x03080390, {0, At(0x0178, 32)}},
    {2, 0x03080391, {0, At(0x0198, 2)}},
    {2, 0x03080392, {0, At(0x019A, 2)}},
    {2, 0x03080393, {0, At(0x019C, 2)}},
    {256, 0x03080394, {0, At(0x0000, 256)}},
    {2, 0x03080395, {0, At(0x06FC, 2)}},
    {1, 0x03080396, {0, At(0x06FE, 1)}},
    {1, 0x03080397, {0, At(0x06FF, 1)}},
    {256, 0x03080398, {0, At(0x0700, 256)}},
    {8, 0x03080512, {0, At(0x0806, 4)}},
    {8, 0x03080513, {0, At(0x080A, 4)}},
    {2, 0x03080514, {0, At(0x080E, 2)}},
    {2, 0x03080515, {0, At(0x0810, 2)}},
    {2, 0x03080516, {0, At(0x0802, 2)}},
    {2, 0x03080517, {0, At(0x0804, 2)}},
    {4, 0x03080518, {0, At(0x034A, 4)}},
};

uint32_t LypKindOfPid(uint32_t pid) {
  // Starts at 1 because kind 0 carries pid 0; that leaves 0 free to mean "not found".
  for (uint32_t kind = 1; kind < kLypRegisterKinds; ++kind)
    if (kLypRegisterTable[kind].pid == pid) return kind;
  return 0;
}

LypStartUpSystemInterface* LypRegisterDatabase::Create() {
  void* block = QbMemAllocate(sizeof(LypRegisterDatabase), nullptr, 0);
  return block ? new (block) LypRegisterDatabase() : nullptr;
}

void LypRegisterDatabase::Destroy(uint32_t flags) {
  // The object was built by placement new in QbMemAllocate memory, so the destructor is run by
  // hand and the memory is released separately, last.
  this->~LypRegisterDatabase();
  if (flags & kDestroyFreesMemory) QbMemFree(this);
}

QbResult LypRegisterDatabase::Initialize(ObjectRegistry* registry, uint32_t alignment) {
  if (!registry) return QB_E_POINTER;
  registry_ = registry;
  // Set before the checks below, so the registry points here even after a failed start;
  // IsInitialized tells the two cases apart.
  registry->registerDatabase = this;
  auto* units = static_cast<LypBaseUnitSystem*>(registry->baseUnitSystem);
  if (!units || !units->IsReady()) return QB_DEV_INVALIDSTATE;
  rows_ = units->RowCount();
  const uint64_t align = alignment ? alignment : 1;
  blockSize_ = 0;
  for (uint32_t kind = 0; kind < kLypRegisterKinds; ++kind) {
    const uint64_t size = uint64_t{kLypRegisterTable[kind].elementSize} * rows_;
    // Rounds each area up to the alignment so the next one starts aligned: 3 rows of 4 bytes at
    // alignment 64 need 12 bytes and take 64.
    areaSize_[kind] = (size + align - 1) / align * align;
    areaStart_[kind] = blockSize_;
    blockSize_ += areaSize_[kind];
  }
  arena_.Init();
  if (blockSize_ > 0) {
    // This result is dropped; block_ comes from the identical call after Commit.
    arena_.Allocate(blockSize_, align);
    if (!arena_.Commit() || !(block_ = static_cast<uint8_t*>(arena_.Allocate(blockSize_, align)))) {
      arena_.Free();
      block_ = nullptr;
      LypDebug(registry, "LypRegisterDatabase: Allocation of resources failed!");
      return QB_DEV_NOMEMORY;
    }
  }
  // Kind 8 has one-byte entries, so a single write per row fills it. With 0 rows there is no block
  // and the loop does not run.
  for (uint32_t row = 0; row < rows_; ++row) *Entry(kLypNodeAddressKind, row).data = kLypAnyNode;
  ready_ = true;
  LypDebug(registry, "LypRegisterDatabase: Initialized successfully.");
  return QB_OK;
}

LypRegisterDatabase::EntryView LypRegisterDatabase::Entry(uint32_t kind, uint32_t row) const {
  const uint32_t size = kLypRegisterTable[kind].elementSize;
  return {block_ + areaStart_[kind] + uint64_t{row} * size, size};
}

QbResult LypRegisterDatabase::ReadById(uint32_t pid, uint32_t row, uint32_t& size, void* data) const {
  if (!data) return QB_E_POINTER;
  const uint32_t kind = LypKindOfPid(pid);
  if (kind == 0) return QB_DEV_UNKNOWNPARA;
  const EntryView entry = Entry(kind, row);
  // The size is only a lower limit: a larger buffer still receives just elementSize bytes.
  if (size < entry.elementSize) return QB_DEV_SIZE;
  // A row at or past the count would address the next kind's area or run past the block.
  if (!block_ || row >= rows_) return QB_DEV_INVALIDSTATE;
  CopyRelaxedOut(data, entry.data, entry.elementSize);
  return QB_OK;
}

}  // namespace QbIoKyr
