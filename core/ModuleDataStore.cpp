/*
 * Lays out the values behind the modules' dictionary entries as one zeroed block with a region per
 * data kind, plus a block of entry counts per kind and module. Size walks the dictionaries to
 * count entries and derives the regions from the totals; Assign walks them again in the same order
 * and cuts each region into the modules' places. Both calls therefore need the same module list,
 * Size first.
 */
#include "core/ModuleDataStore.h"

#include <cstring>
#include <limits>

#include "core/ModuleDataRecord.h"
#include "framework/util/ContainerMemory.h"
#include "framework/util/RuntimeException.h"
#include "modules/ModuleInterfaces.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

// Kind 0 is counted like the others but has no region, so its base is null and its aligned size 0.
constexpr bool HoldsValues(uint16_t kind) { return kind >= 1 && kind < kDataKindCount; }

// Calls visit(kind, entriesOfKindInObject) for each entry of each object of
// the module's dictionary, in dictionary order.
template <typename Visit>
void ForEachEntry(IMotorModule* module, Visit&& visit) {
  DataDescriptorTable* const* dictionary = module->GetCoeDictionary();
  if (!dictionary) return;
  for (uint32_t slot = 0; slot < kDictionarySlotCount; ++slot) {
    const DataDescriptorTable* object = dictionary[slot];
    if (!object || !object->entries) continue;
    for (const DataDescriptorEntry& entry : *object) visit(entry.kind, *object);
  }
}

uint32_t EntriesOfKind(const DataDescriptorTable& object, uint16_t kind) {
  uint32_t n = 0;
  for (const DataDescriptorEntry& entry : object) n += entry.kind == kind;
  return n;
}

// The alignment is the divisor and must not be 0; Size passes 1 instead. With alignment 8, 13
// bytes leave a rest of 5 and become 16, while 16 stay 16.
uint64_t PaddedUp(uint64_t bytes, uint32_t alignment) {
  const uint64_t rest = bytes % alignment;
  return rest == 0 ? bytes : bytes + (alignment - rest);
}

// Sizes are computed in 64 bits and narrowed here, so an oversized total raises instead of
// wrapping to a small block.
uint32_t CheckedU32(uint64_t value) {
  if (value > std::numeric_limits<uint32_t>::max()) QbRaise(QB_EXC_OUTOFMEMORY);
  return static_cast<uint32_t>(value);
}

uint8_t* NewZeroedBlock(uint32_t bytes) {
  auto* block = static_cast<uint8_t*>(AllocateOrRaise(bytes));
  std::memset(block, 0, bytes);
  return block;
}

}  // namespace

ModuleDataStore::~ModuleDataStore() { Free(); }

void ModuleDataStore::Destroy(uint32_t flags) {
  this->~ModuleDataStore();
  if (flags & 1) QbMemFree(this);
}

void ModuleDataStore::Free() {
  FreeBlock(block_);
  FreeBlock(countBlock_);
  block_ = nullptr;
  countBlock_ = nullptr;
  blockSize_ = 0;
  countBlockSize_ = 0;
  moduleCount_ = 0;
  std::memset(itemCounts_, 0, sizeof itemCounts_);
  std::memset(alignedSizes_, 0, sizeof alignedSizes_);
  for (auto& base : kindBases_) base = nullptr;
  for (auto& counts : moduleCounts_) counts = nullptr;
}

uint8_t* ModuleDataStore::GetKindBase(uint16_t kind) { return HoldsValues(kind) ? kindBases_[kind] : nullptr; }

uint32_t ModuleDataStore::GetKindCount(uint16_t kind) { return kind < kDataKindCount ? itemCounts_[kind] : 0; }

uint8_t ModuleDataStore::GetModuleKindCount(uint16_t kind, uint32_t moduleRow) {
  if (kind >= kDataKindCount || moduleRow >= moduleCount_) return 0;
  return moduleCounts_[kind][moduleRow];
}

uint8_t* ModuleDataStore::GetKindCountArray(uint16_t kind) {
  return kind < kDataKindCount ? moduleCounts_[kind] : nullptr;
}

uint32_t ModuleDataStore::GetAlignedSize(uint16_t kind) const { return HoldsValues(kind) ? alignedSizes_[kind] : 0; }

void ModuleDataStore::Size(const SdkVector<IMotorModule*>& modules, uint32_t alignment) {
  Free();
  for (IMotorModule* module : modules) {
    if (ModuleDataRecord* record = module->GetModuleInfo()) {
      for (void*& pointer : record->data) pointer = nullptr;
    }
  }

  alignment_ = alignment;
  const uint32_t padding = alignment == 0 ? 1 : alignment;
  moduleCount_ = CheckedU32(modules.Size());
  countBlockSize_ = CheckedU32(uint64_t{moduleCount_} * kDataKindCount);
  if (countBlockSize_ > 0) countBlock_ = NewZeroedBlock(countBlockSize_);
  // Counts lie kind by kind, one byte per module row: with 3 modules, kind 2 starts at byte 6 and
  // its row 1 is byte 7.
  for (uint16_t k = 0; k < kDataKindCount; ++k) {
    moduleCounts_[k] = countBlock_ ? countBlock_ + uint64_t{k} * moduleCount_ : nullptr;
  }

  for (IMotorModule* module : modules) {
    // The module's row in the table; a module without a valid row still
    // takes its place in the regions but has no per-module counts.
    const uint32_t number = module->GetGlobalNumber();
    const bool hasRow = number >= 1 && number <= moduleCount_;
    ForEachEntry(module, [&](uint16_t kind, const DataDescriptorTable&) {
      if (kind >= kDataKindCount) return;
      ++itemCounts_[kind];
      if (!hasRow) return;
      uint8_t& count = moduleCounts_[kind][number - 1];
      // The byte stops at 255 instead of wrapping; the region sizes come from itemCounts_, which
      // goes on counting.
      if (count < std::numeric_limits<uint8_t>::max()) ++count;
    });
  }

  uint64_t total = 0;
  for (uint16_t k = 1; k < kDataKindCount; ++k) {
    alignedSizes_[k] = CheckedU32(PaddedUp(uint64_t{GetDataTypeSize(k)} * itemCounts_[k], padding));
    total += alignedSizes_[k];
  }
  blockSize_ = CheckedU32(total);
  if (blockSize_ == 0) return;

  block_ = NewZeroedBlock(blockSize_);
  uint8_t* base = block_;
  for (uint16_t k = 1; k < kDataKindCount; ++k) {
    // A kind without items has size 0 and shares its base with the next kind, so a base that is
    // not null does not prove that the kind has entries.
    kindBases_[k] = base;
    base += alignedSizes_[k];
  }
}

void ModuleDataStore::Assign(const SdkVector<IMotorModule*>& modules) {
  // Cursors restart at the region bases on each call, and a kept pointer does not move them, so
  // the layout holds for one Assign after each Size.
  uint8_t* cursors[kDataKindCount] = {};
  uint8_t* ends[kDataKindCount] = {};
  for (uint16_t k = 1; k < kDataKindCount; ++k) {
    cursors[k] = kindBases_[k];
    ends[k] = kindBases_[k] ? kindBases_[k] + alignedSizes_[k] : nullptr;
  }
  for (IMotorModule* module : modules) {
    ModuleDataRecord* record = module->GetModuleInfo();
    if (!record) continue;
    ForEachEntry(module, [&](uint16_t kind, const DataDescriptorTable& object) {
      if (!HoldsValues(kind) || record->data[kind] || !cursors[kind]) return;
      // An array kind reserves all entries of that kind in this object side by side: 4 entries of
      // 2 bytes move the cursor by 8. Other kinds reserve one item. Size counted every entry, so
      // the region has room for either.
      const uint64_t items = IsArrayDataKind(kind) ? EntriesOfKind(object, kind) : 1;
      const uint64_t bytes = items * GetDataTypeSize(kind);
      // Only modules sized with the store reach here with room; one that
      // was added since gets no pointer rather than one past the region.
      if (bytes > static_cast<uint64_t>(ends[kind] - cursors[kind])) return;
      record->data[kind] = cursors[kind];
      cursors[kind] += bytes;
    });
  }
}

}  // namespace QbIoKyr
