// The installed symbol and datatype tables of the ADS server: SymbolData,
// the object that one download builds in a single allocation (its indexes,
// handle table and first dynamic pool included), the raw block that keeps
// the downloaded bytes, and the records of the indexes.
//
// A SymbolData is built by AdsSymbolTables::AllocSymbolData (on the
// request context of a download or of the owner's online change), installed
// by AdsSymbolDownload2 and from then on only read: lookups are binary
// searches over the indexes and take no lock. Nothing here runs in the
// cycle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace QbIoKyr {

struct SymbolRecord;
struct DatatypeRecord;

// One dynamic symbol entry (a member, element, dereference or method that a
// client asked a handle of). Pool 0 of every SymbolData holds N of them; the
// path parser fills them.
struct AdsDynSymbolArrayEntry {
  AdsDynSymbolArrayEntry* next;  // or the left child while in a tree
  AdsDynSymbolArrayEntry* prev;  // or the right child
  uint32_t treeHeight;
  uint32_t handle;  // instance << 24 | 0x800000 | index
  uint32_t refCnt;  // 0 = not in use
  uint32_t iGroup;
  uint32_t iOffs;
  uint32_t pidOffs;
  uint32_t size;
  uint32_t symNameLength;
  void* cachedAddress;
  SymbolRecord* pSym;  // none = invalidated
  const uint8_t* pDType;
  AdsDynSymbolArrayEntry* pDeRef;
  AdsDynSymbolArrayEntry* pLength;
  const uint8_t* pCastType;
  const uint8_t* pMethod;
  uint8_t kindData[16];
  uint64_t itemCount;
  uint64_t itemIndex;
  uint32_t flags;
  uint32_t reserved;
  uint64_t reserved2;
};
// A pool block holds the entries and their pointers: 160 bytes per entry.
static_assert(sizeof(AdsDynSymbolArrayEntry) + sizeof(void*) == 160);

// A record's cached data address is filled by whichever reader resolves it
// first: a request's read and the cycle's notification run may do so at the
// same time (both write the same address), so it is read and written as a
// relaxed atomic.
inline void* LoadCachedAddress(void*& slot) {
  return std::atomic_ref<void*>(slot).load(std::memory_order_relaxed);
}
inline void StoreCachedAddress(void*& slot, void* address) {
  std::atomic_ref<void*>(slot).store(address, std::memory_order_relaxed);
}

struct SymbolRecord {
  const uint8_t* entry;     // the SymbolEntry
  const uint8_t* datatype;  // its DatatypeEntry, none for a type the table lacks
  uint32_t handle;
  uint32_t linkedHandle;
  void* cachedAddress;
  AdsDynSymbolArrayEntry* dynEntryTree;
};
static_assert(sizeof(SymbolRecord) == 40);

struct DatatypeRecord {
  const uint8_t* entry;
  const uint8_t** subItems;  // name-sorted, only with 4 or more sub-items
  const uint8_t** methods;   // name-sorted, only with 4 or more methods
};

struct PointerTableRecord {
  void* location;        // address of the pointer (found through the address hook at install)
  void* target;          // address of its target location
  uint64_t recorded;     // pointer value recorded at install
  uint64_t resolved;     // all ones = none
  uint32_t indexGroup;
  uint32_t indexOffset;
  uint32_t targetSize;   // size of the pointed-to type
  uint32_t reserved;
};

struct InterfacePointerLocation {
  uint32_t indexGroup;
  uint32_t indexOffset;
};

// The companion of one persistent record: where the symbol's data lies
// (zeros for a datatype record) and the record itself.
struct PersistentLocation {
  uint32_t indexGroup;
  uint32_t indexOffset;
  const uint8_t* record;
};
static_assert(sizeof(PersistentLocation) == 16);

// Persistent record flags.
inline constexpr uint16_t kPersistentLevelMask = 0x3FF;
inline constexpr uint16_t kPersistentDatatypeRecord = 0x8000;
inline constexpr uint16_t kPersistentGuidAppended = 0x4000;
inline constexpr uint16_t kPersistentCopyFlag = 0x2000;

// The 64-byte header in front of table data written to index group 0xF01C,
// and built for the 24-byte form of 0xF00D.
struct SymbolDataHeader {
  uint8_t version;  // 3 or 4
  uint8_t notRead;
  uint16_t headerSize;  // 64
  uint32_t symbolCount;
  uint32_t symbolBytes;
  uint32_t datatypeCount;
  uint32_t datatypeBytes;
  uint32_t dynamicEntries;
  uint32_t passThrough;
  uint32_t flags;  // bit 0 online change; bits 1-5 kept as bits 0-4
  uint32_t packedSymbolBytes;
  uint32_t packedDatatypeBytes;
  uint32_t symbolVersion;
  uint8_t notRead2[4];
  uint8_t kept[16];
};
static_assert(sizeof(SymbolDataHeader) == 64);
static_assert(offsetof(SymbolDataHeader, symbolVersion) == 40 && offsetof(SymbolDataHeader, kept) == 48);

// Kept flag bits (the header's bits 1-5 as bits 0-4).
inline constexpr uint32_t kKeptFlagSort = 0x4;
inline constexpr uint32_t kKeptFlagPrefixRefinement = 0x10;

// The downloaded bytes, shared by reference count between a SymbolData and
// the ones online change builds from it. Followed in its allocation by the
// symbol bytes, 4 spare bytes, the datatype bytes and 4 spare bytes.
struct SymbolDataRaw {
  uint32_t refCount;
  uint32_t symbolCount;
  uint32_t m_nSymSize;
  uint32_t datatypeCount;
  uint32_t m_nDataTSize;
  uint32_t persistentCount;
  uint32_t persistentBytes;
  uint8_t* symbols;
  uint8_t* datatypes;
  uint8_t* persistentTable;  // records, then the locations; freed with the block
  PersistentLocation* persistentLocations;
};

inline constexpr uint32_t kDynamicPools = 8;
inline constexpr uint32_t kOnlineChangeScratchEntries = 18;

// One installed table. Allocated in one piece: this object, the scratch
// area, the symbol index, the handle table, pool 0, pool 0's pointer array
// and the datatype index.
struct SymbolData {
  SymbolDataRaw* raw;
  uint32_t requestedDynEntries;
  uint32_t nDynSymbolPools;
  uint32_t pool0Created;
  uint32_t nSymbolArray;
  uint32_t nDatatypes;
  uint32_t nInterfacePointers;
  uint32_t nPointerTableRecords;
  uint32_t onlineChangeMode;
  DatatypeRecord* datatypeIndex;
  SymbolRecord* pSymbolArray;
  SymbolRecord** handleTable;
  InterfacePointerLocation* interfacePointers;
  PointerTableRecord* pointerTable;
  AdsDynSymbolArrayEntry* poolBlocks[kDynamicPools];
  AdsDynSymbolArrayEntry** poolEntries[kDynamicPools];
  uint32_t poolCounts[kDynamicPools];
  uint32_t nUsedDynSymbol;
  AdsDynSymbolArrayEntry* freeHead;  // listFreeDynSymbol
  AdsDynSymbolArrayEntry* freeTail;
  char pathBuffer[1000];
  char rebuildBuffer[512];
  char redirectText[256];
  uint32_t prepared;
  uint32_t installed;
  uint32_t datatypeIndexRebuilt;
  uint32_t persistentDatatypeCount;
  uint32_t persistentDatatypeBytes;
  AdsDynSymbolArrayEntry* scratch;
  uint32_t nAddSymData;
  const void** addSymData;
  uint32_t passThrough;
  uint32_t keptFlags;
  uint8_t kept[16];
  uint32_t symbolVersion;
  const uint8_t** subItemArrays;
  const uint8_t** methodArrays;
  uint32_t handleTableSlots;  // static symbol count at allocation + symbols
};

// The pieces of a SymbolData's one allocation in block order, every size in
// 64 bits, for a table of that many symbols, handle slots, pool 0 entries
// and datatypes. A caller may keep bytes of its own behind them (an online
// change keeps its block list there).
struct SymbolDataLayout {
  SymbolDataLayout(uint64_t symbols, uint64_t handleSlots, uint32_t dynamicEntries, uint64_t datatypes);
  // Without the caller's own bytes.
  uint64_t Bytes() const;
  // Points the scratch area, the symbol index, the handle table, pool 0 with
  // its pointers and the datatype index of the record into its block (the
  // record at the start of a zeroed block of at least Bytes()), counts pool
  // 0's entries and fills its pointers; answers the first byte behind the
  // datatype index.
  uint8_t* Place(SymbolData* data) const;

  uint32_t dynamicEntries;
  uint64_t fixedBytes, scratchBytes, symbolIndexBytes, handleBytes, poolBytes, poolPointerBytes, datatypeIndexBytes;
};

// --- lookups on a given table (none: none) -----------------------------------
const uint8_t* FindDatatypeIn(const SymbolData* data, const char* name);
const uint8_t* FindDatatypeInN(const SymbolData* data, const char* name, size_t length);
const DatatypeRecord* FindDatatypeRecordIn(const SymbolData* data, const char* name);
// The same for the first length characters of name.
const DatatypeRecord* FindDatatypeRecordInN(const SymbolData* data, const char* name, size_t length);
const SymbolRecord* FindSymbolRecordInN(const SymbolData* data, const char* name, size_t length);
// The symbol of exactly that name; with prefix set, when none is found, the
// shortest leading part up to a separator (".", "[", "^", "#", "<") that is.
const SymbolRecord* FindSymbolRecordIn(const SymbolData* data, const char* name, bool prefix);
// Method by (name, length) in a name-sorted method pointer array of count
// entries; sub-item by name likewise.
const uint8_t* FindMethodN(const uint8_t* const* methods, uint32_t count, const char* name, size_t length);
const uint8_t* FindSubItem(const uint8_t* const* subItems, uint32_t count, const char* name);

}  // namespace QbIoKyr
