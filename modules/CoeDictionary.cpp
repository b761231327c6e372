/*
 * Builds the CoE object dictionaries from constant tables and keeps them while the module is
 * loaded. Create allocates a store with its arena and runs one builder over the object lists:
 * Begin takes a slot table, AddObject lays out a record, AddEntry fills it, CloseObject checks the
 * count and Finish answers the table or null. The three builds share the arena's byte count and
 * mismatch flag, so a dictionary already finished survives a later refusal, while a refusal takes
 * the following ones with it.
 */
#include "modules/CoeDictionary.h"

#include <cstring>
#include <new>

#include "framework/util/ContainerMemory.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr::Core {

namespace {

// Made at module start and dropped at module stop, in the loader's context;
// read by everyone in between.
constinit CoeDictionaryStore* g_store = nullptr;
// These point into the store's arena and own nothing. Each can be null on its own when its
// dictionary was refused, even while g_store is set.
constinit CoeSlotTable* g_dictionary45 = nullptr;
constinit CoeSlotTable* g_hallDictionary = nullptr;
constinit CoeSlotTable* g_standardDictionary = nullptr;

constexpr uint32_t kObjectHeaderBytes = sizeof(DataDescriptorTable);
constexpr uint32_t kEntryBytes = sizeof(DataDescriptorEntry);

// --- content ---------------------------------------------------------------------------

// One value of an object; a factor of 0 means the value is not scaled. The
// factors are the f32 nearest to the decimal (or to 1/1966).
struct EntrySpec {
  uint16_t subIndex;
  uint16_t kind;
  uint8_t readType;
  uint8_t storedType;
  uint16_t byteOffset;
  uint16_t bitNumber;
  float factor;
};

struct ObjectSpec {
  uint16_t index;
  uint16_t ordinal;
  const EntrySpec* entries;
  uint32_t count;
};

using namespace CoeValueType;

constexpr float kMilli = 0.001f;
constexpr float kDeci = 0.1f;
constexpr float kInverse1966 = 1.0f / 1966.0f;

constexpr EntrySpec kDeviceType[] = {{0x00, 1, U32, U32, 0, 0, 0.0f}};
constexpr EntrySpec kDeviceName[] = {{0x00, 2, Text, Text, 0, 0, 0.0f}};
constexpr EntrySpec kHardwareVersion[] = {{0x00, 3, Text, Text, 0, 0, 0.0f}};
constexpr EntrySpec kSoftwareVersion[] = {{0x00, 4, Text, Text, 0, 0, 0.0f}};
constexpr EntrySpec kObjectF083[] = {{0x00, 49, Text, Text, 0, 0, 0.0f}};

// Byte offsets advance by the width of the read type, not of the stored one: the U16 at 12 is kept
// as an f32, yet the next value starts at 14. The two Bit entries share byte 16 and differ in bit
// number.
constexpr EntrySpec kObject8000[] = {
    {0x1A, 13, U32, F32, 2, 0, kMilli}, {0x1B, 14, U32, F32, 6, 0, kMilli},
    {0x29, 15, U8, U8, 10, 0, 0.0f},    {0x2A, 16, U8, U8, 11, 0, 0.0f},
    {0x2B, 17, U16, F32, 12, 0, kDeci}, {0x2C, 18, U16, F32, 14, 0, kDeci},
    {0x2D, 19, Bit, U8, 16, 0, 0.0f},   {0x2E, 20, Bit, U8, 16, 1, 0.0f},
};

// Three bits share byte 32, so the U64 follows at the odd offset 33; its position is not aligned.
constexpr EntrySpec kObject800F[] = {
    {0x11, 21, U32, F32, 2, 0, kMilli}, {0x12, 22, U32, F32, 6, 0, kMilli},
    {0x13, 23, U16, F32, 10, 0, kDeci}, {0x14, 24, U32, F32, 12, 0, kMilli},
    {0x15, 25, U32, U32, 16, 0, 0.0f},  {0x16, 26, I32, F32, 20, 0, kMilli},
    {0x17, 27, U32, F32, 24, 0, kMilli}, {0x18, 28, U16, U16, 28, 0, 0.0f},
    {0x19, 29, U16, U16, 30, 0, 0.0f},  {0x1B, 30, Bit, U8, 32, 0, 0.0f},
    {0x1C, 31, Bit, U8, 32, 1, 0.0f},   {0x1D, 32, Bit, U8, 32, 2, 0.0f},
    {0x31, 33, U64, U64, 33, 0, 0.0f},
};

constexpr EntrySpec kObject9000[] = {
    {0x11, 34, U16, F32, 2, 0, kMilli},  {0x12, 35, U16, F32, 4, 0, kMilli},
    {0x13, 36, U16, F32, 6, 0, kMilli},  {0x14, 37, U16, F32, 8, 0, kMilli},
    {0x15, 38, U16, F32, 10, 0, kInverse1966},
    {0x16, 39, U32, U32, 12, 0, 0.0f},   {0x19, 40, U16, F32, 16, 0, kDeci},
    {0x1A, 40, U16, F32, 18, 0, kDeci},  {0x1B, 40, U16, F32, 20, 0, kDeci},
    {0x1C, 40, U16, F32, 22, 0, kDeci},  {0x24, 41, I32, F32, 24, 0, kMilli},
    {0x25, 42, U32, F32, 28, 0, kMilli}, {0x26, 43, I32, F32, 32, 0, kMilli},
    {0x27, 44, U64, U64, 36, 0, 0.0f},
};

// The 45-coil modules have no kinds 34 and 35 and four more kind-40 values.
constexpr EntrySpec kObject9000Hall45[] = {
    {0x13, 36, U16, F32, 6, 0, kMilli},  {0x14, 37, U16, F32, 8, 0, kMilli},
    {0x15, 38, U16, F32, 10, 0, kInverse1966},
    {0x16, 39, U32, U32, 12, 0, 0.0f},   {0x19, 40, U16, F32, 16, 0, kDeci},
    {0x1A, 40, U16, F32, 18, 0, kDeci},  {0x1B, 40, U16, F32, 20, 0, kDeci},
    {0x1C, 40, U16, F32, 22, 0, kDeci},  {0x24, 41, I32, F32, 24, 0, kMilli},
    {0x25, 42, U32, F32, 28, 0, kMilli}, {0x26, 43, I32, F32, 32, 0, kMilli},
    {0x27, 44, U64, U64, 36, 0, 0.0f},   {0x28, 40, U16, F32, 44, 0, kDeci},
    {0x29, 40, U16, F32, 46, 0, kDeci},  {0x2A, 40, U16, F32, 48, 0, kDeci},
    {0x2B, 40, U16, F32, 50, 0, kDeci},
};

// Object 0xA000: kind-45 bytes, one per sub-index, u8 to u8 from offset 2 on.
constexpr uint16_t kKindA000 = 45;

constexpr EntrySpec A000Entry(uint16_t subIndex, uint16_t byteOffset) {
  return {subIndex, kKindA000, U8, U8, byteOffset, 0, 0.0f};
}

struct A000Standard {
  EntrySpec entries[15];
  constexpr A000Standard() : entries{} {
    // The last round, i = 14, gives sub-index 0x1F at offset 16.
    for (uint16_t i = 0; i < 15; ++i) entries[i] = A000Entry(static_cast<uint16_t>(0x11 + i), 2 + i);
  }
};

// Sub-indices 0x11 to 0x2E, then 0x3F, then 0x31 to 0x3E.
struct A000Hall45 {
  EntrySpec entries[45];
  constexpr A000Hall45() : entries{} {
    for (uint16_t i = 0; i < 45; ++i) {
      // Traced: i = 0 gives 0x11, i = 29 gives 0x2E, i = 30 gives 0x3F, i = 31 gives 0x31 and i =
      // 44 gives 0x3E. The offset keeps counting through the jumps, so 0x3F lies at 32 and 0x31 at
      // 33.
      const uint16_t subIndex = i < 30 ? 0x11 + i : i == 30 ? 0x3F : 0x31 + (i - 31);
      entries[i] = A000Entry(subIndex, 2 + i);
    }
  }
};

constexpr A000Standard kObjectA000{};
constexpr A000Hall45 kObjectA000Hall45{};

// N is deduced from the array, so the count announced to AddObject matches the number of entries
// BuildDictionary adds.
template <uint32_t N>
constexpr ObjectSpec Object(uint16_t index, uint16_t ordinal, const EntrySpec (&entries)[N]) {
  return {index, ordinal, entries, N};
}

// Ordinals 0, 5, 6, 7 and 12 have no object.
constexpr ObjectSpec kStandardObjects[] = {
    Object(0x1000, 1, kDeviceType),      Object(0x1008, 2, kDeviceName),
    Object(0x1009, 3, kHardwareVersion), Object(0x100A, 4, kSoftwareVersion),
    Object(0x8000, 8, kObject8000),      Object(0x800F, 9, kObject800F),
    Object(0x9000, 10, kObject9000),     Object(0xA000, 11, kObjectA000.entries),
    Object(0xF083, 13, kObjectF083),
};

// Same indices and ordinals as the standard list; the entry lists of 0x9000 and 0xA000 are what
// differs.
constexpr ObjectSpec kHall45Objects[] = {
    Object(0x1000, 1, kDeviceType),      Object(0x1008, 2, kDeviceName),
    Object(0x1009, 3, kHardwareVersion), Object(0x100A, 4, kSoftwareVersion),
    Object(0x8000, 8, kObject8000),      Object(0x800F, 9, kObject800F),
    Object(0x9000, 10, kObject9000Hall45), Object(0xA000, 11, kObjectA000Hall45.entries),
    Object(0xF083, 13, kObjectF083),
};

DataDescriptorEntry MakeEntry(const EntrySpec& spec) {
  // Value-initialised, so an unscaled entry keeps flags and factor at zero.
  DataDescriptorEntry entry{};
  entry.readType = spec.readType;
  entry.storedType = spec.storedType;
  entry.subIndex = spec.subIndex;
  entry.kind = spec.kind;
  entry.byteOffset = spec.byteOffset;
  entry.bitNumber = spec.bitNumber;
  if (spec.factor != 0.0f) {
    // Every scaled value of these dictionaries is kept as an f32.
    entry.flags = kDescriptorScaled;
    entry.factor.f32 = spec.factor;
  }
  return entry;
}

template <uint32_t N>
CoeSlotTable* BuildDictionary(CoeDictionaryBuilder& builder, CoeArena* arena, const ObjectSpec (&objects)[N]) {
  builder.Begin(arena);
  for (const ObjectSpec& object : objects) {
    // AddObject drops the current object without checking it, so the previous one has to be closed
    // first. In the first round nothing is current and this does nothing.
    builder.CloseObject();
    builder.AddObject(object.index, object.ordinal, object.count);
    for (uint32_t i = 0; i < object.count; ++i) builder.AddEntry(MakeEntry(object.entries[i]));
  }
  // The last object has no successor to close it; without this call a short count there would go
  // unnoticed by Finish.
  builder.CloseObject();
  return builder.Finish();
}

}  // namespace

// --- CoeArena ------------------------------------------------------------------------------

void CoeArena::Make(uint64_t size) {
  // Allocated before a member changes, so a raise leaves the arena as it was.
  auto* made = static_cast<uint8_t*>(AllocateOrRaise(size));
  // The zeroes matter: slots that no object fills are read as null, and AllocateTable does not
  // clear them itself.
  std::memset(made, 0, size);
  block = made;
  capacity = size;
  ownedCapacity = size;
  used = 0;
  requested = 0;
  countMismatch = 0;
}

void CoeArena::Destroy() {
  // ownedCapacity, not the pointer, decides whether there is a block to free. Clearing it makes a
  // second call harmless.
  if (ownedCapacity != 0) FreeBlock(block);
  block = nullptr;
  capacity = 0;
  ownedCapacity = 0;
}

void CoeArena::Count(uint64_t bytes) {
  // Added in 64 bits so that the sum can be clamped: 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32
  // bits, but stays at 0xFFFFFFFF here.
  const uint64_t total = uint64_t{requested} + bytes;
  requested = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

void* CoeArena::Take(uint64_t bytes) {
  Count(bytes);
  // The test of used against capacity comes first because the subtraction after it would wrap
  // otherwise. No padding is added, so requested sizes must keep the next block aligned.
  if (!block || used > capacity || bytes > capacity - used) return nullptr;
  void* taken = block + used;
  used += static_cast<uint32_t>(bytes);
  return taken;
}

CoeSlotTable* CoeArena::AllocateTable() { return static_cast<CoeSlotTable*>(Take(kSlotTableBytes)); }

// --- CoeDictionaryBuilder ------------------------------------------------------------------

void CoeDictionaryBuilder::Begin(CoeArena* arena) {
  arena_ = arena;
  nextOrdinal_ = 1;
  written_ = 0;
  current_ = nullptr;
  // May be null when the arena is full. The build still runs to its end then, with AddObject
  // counting what it would have needed.
  slots_ = arena->AllocateTable();
}

void CoeDictionaryBuilder::AddObject(uint16_t index, uint16_t ordinal, uint32_t count) {
  current_ = nullptr;
  written_ = 0;
  const uint64_t bytes = kObjectHeaderBytes + uint64_t{kEntryBytes} * count;
  // A record needs a slot to be filed in. Without a slot table the
  // dictionary is refused anyway (its table did not fit); an ordinal beyond
  // the table refuses it here. Either way nothing is made.
  if (!slots_ || ordinal >= kDictionarySlotCount) {
    // Counted although nothing is taken, so that requested shows the full need of the dictionary.
    arena_->Count(bytes);
    if (slots_) arena_->countMismatch = 1;
    return;
  }
  void* place = arena_->Take(bytes);
  // No flag is needed here: requested is at least used plus this request, so it now exceeds the
  // capacity and Finish refuses the dictionary.
  if (!place) return;
  auto* record = ::new (place) DataDescriptorTable{};
  record->objectIndex = index;
  record->ordinal = ordinal;
  record->entryCount = count;
  // The entries follow their header directly, in the bytes added for them above.
  record->entries = count == 0 ? nullptr : reinterpret_cast<DataDescriptorEntry*>(record + 1);
  current_ = record;
  // Advances on a match only, so it stops at the first gap: after ordinals 1, 2, 3, 4, 8 it stays
  // at 5. Filing does not depend on it.
  if (ordinal == nextOrdinal_) ++nextOrdinal_;
  slots_[ordinal] = record;
}

void CoeDictionaryBuilder::AddEntry(const DataDescriptorEntry& entry) {
  if (!current_) return;
  // A surplus entry is dropped, as writing it would run into the arena bytes behind this record.
  if (written_ >= current_->entryCount) {
    arena_->countMismatch = 1;
    return;
  }
  std::memcpy(static_cast<void*>(current_->entries + written_), &entry, sizeof entry);
  ++written_;
}

void CoeDictionaryBuilder::CloseObject() {
  // An object that did not fit has no current record and is not flagged here; its byte count
  // refuses the dictionary instead.
  if (current_ && written_ != current_->entryCount) arena_->countMismatch = 1;
  current_ = nullptr;
  written_ = 0;
}

CoeSlotTable* CoeDictionaryBuilder::Finish() {
  if (!arena_ || !slots_) return nullptr;
  // Both values cover the whole arena, not just this dictionary. A refused table is not given
  // back; its bytes stay taken until the arena is destroyed.
  if (arena_->requested > arena_->capacity || arena_->countMismatch) return nullptr;
  return slots_;
}

// --- CoeDictionaryStore --------------------------------------------------------------------

void CoeDictionaryStore::Create() {
  if (g_store) return;
  CoeDictionaryStore* store = nullptr;
  try {
    store = ::new (AllocateOrRaise(sizeof(CoeDictionaryStore))) CoeDictionaryStore();
    store->arena_.Make(CoeArena::kCapacity);
  } catch (const RuntimeException&) {
    // Module start goes on without a store; every user checks for null.
    if (store) {
      // Reached when the arena's block could not be had. The arena is still empty, so only the
      // store itself has to be released.
      store->~CoeDictionaryStore();
      FreeBlock(store);
    }
    return;
  }
  store->pidTable_ = CoePidTable::Standard();
  // The hall and the standard dictionary have one content, in two copies.
  g_dictionary45 = BuildDictionary(store->builder_, &store->arena_, kHall45Objects);
  // Each build calls Begin again, which resets the builder but continues at the arena's used
  // position. Entries added to the object lists draw on the same 8192 bytes, and the standard list
  // counts twice.
  g_hallDictionary = BuildDictionary(store->builder_, &store->arena_, kStandardObjects);
  g_standardDictionary = BuildDictionary(store->builder_, &store->arena_, kStandardObjects);
  // Set last, so Instance answers null until the three builds are done.
  g_store = store;
}

void CoeDictionaryStore::Destroy() {
  CoeDictionaryStore* store = g_store;
  if (!store) return;
  // The pointers are cleared before the memory behind them goes, so later lookups answer null.
  g_dictionary45 = nullptr;
  g_hallDictionary = nullptr;
  g_standardDictionary = nullptr;
  g_store = nullptr;
  // CoeArena has no destructor, so its block must be freed here, before the store that holds its
  // address.
  store->arena_.Destroy();
  store->~CoeDictionaryStore();
  FreeBlock(store);
}

// The lookups hand out pointers the store keeps owning; a caller must not use one after Destroy.
CoeDictionaryStore* CoeDictionaryStore::Instance() { return g_store; }
CoeSlotTable* CoeDictionaryStore::Dictionary45() { return g_dictionary45; }
CoeSlotTable* CoeDictionaryStore::HallDictionary() { return g_hallDictionary; }
CoeSlotTable* CoeDictionaryStore::StandardDictionary() { return g_standardDictionary; }

}  // namespace QbIoKyr::Core
