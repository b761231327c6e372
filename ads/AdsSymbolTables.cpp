/*
 * Turns a downloaded symbol and datatype table into one indexed SymbolData object and exchanges it
 * for the installed one. ServeWrite passes a write to a parser, which checks the lengths and has
 * AllocSymbolData copy the bytes and build the datatype index, the symbol index and the location
 * tables, in that order because each step reads the one before. AdsSymbolDownload2 then gives out
 * handles and swaps the table in, and InstallAndFree releases the previous one. The instance
 * number, the count of static handles and the list of invalidated dynamic entries live in
 * AdsSymbolTables and outlast a single table.
 */
#include "ads/AdsSymbolTables.h"

#include <algorithm>
#include <cstring>

#include "ads/AdsCodes.h"
#include "ads/AdsEntries.h"
#include "ads/AdsLocationTables.h"
#include "framework/module/MemoryWrappers.h"

namespace QbIoKyr {
namespace {

constexpr uint32_t kFormatFault = 0x706;
constexpr uint32_t kSymbolNotFound = 0x710;

// Rounds up to a multiple of 8, so 13 gives 16 and 16 stays 16. Pad4 does the same for 4.
constexpr uint64_t Align8(uint64_t n) { return (n + 7) & ~uint64_t(7); }
constexpr uint64_t Pad4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

// The builders lean on the zero fill: counters are incremented without being set first, records
// without a sorted array keep a null pointer, and padding in the persistent records needs no write
// of its own.
void* AllocZeroed(uint64_t size) {
  void* block = QbMemAllocateWrapper(size);
  if (block) std::memset(block, 0, size);
  return block;
}

// The name decides first and the incomplete flag only breaks a tie. Two entries equal in both
// compare false either way round, which std::sort demands of its ordering.
bool DatatypeLess(const DatatypeRecord& a, const DatatypeRecord& b) {
  const int order = CompareNamesNoCase(DatatypeName(a.entry), DatatypeName(b.entry));
  if (order != 0) return order < 0;
  // Of two entries of one name the incomplete one sorts second.
  const bool aIncomplete = DatatypeFlags(a.entry) & kDtFlagIncomplete;
  const bool bIncomplete = DatatypeFlags(b.entry) & kDtFlagIncomplete;
  return !aIncomplete && bIncomplete;
}

bool SymbolLess(const SymbolRecord& a, const SymbolRecord& b) {
  return CompareNamesNoCase(SymbolName(a.entry), SymbolName(b.entry)) < 0;
}

// Sub-items use the same entry layout as datatypes, so the datatype accessors read their names
// too.
bool EntryNameLess(const uint8_t* a, const uint8_t* b) {
  return CompareNamesNoCase(DatatypeName(a), DatatypeName(b)) < 0;
}

bool MethodNameLess(const uint8_t* a, const uint8_t* b) {
  return CompareNamesNoCase(MethodName(a), MethodName(b)) < 0;
}

// Length of a record holding 12 fixed bytes, the zero-terminated name, the value and an optional
// 16-byte GUID. The name and the value are each padded to 4, and the value takes at least 4 bytes.
// A 5-character name with a 2-byte value gives 12 + 8 + 4 = 24, or 40 with a GUID. A sum that does
// not fit 32 bits returns 0, which BuildLocationTables treats as a format fault.
uint32_t PersistentSymbolRecordLength(const uint8_t* entry) {
  const uint64_t name = Pad4(uint64_t(SymbolNameLength(entry)) + 1);
  const uint64_t data = std::max<uint64_t>(4, Pad4(SymbolSize(entry)));
  const uint64_t length = 12 + name + data + ((SymbolFlags(entry) & kSymFlagTypeGuid) ? 16 : 0);
  return length > 0xFFFFFFFFull ? 0 : uint32_t(length);
}

// Only the fixed part and the padded name, with no room for a value: a 5-character name gives 12 +
// 8 = 20. The name length is held in 16 bits, so the narrowing loses nothing.
uint32_t PersistentDatatypeRecordLength(const uint8_t* entry) {
  return uint32_t(12 + Pad4(uint64_t(SymbolNameLength(entry)) + 1));
}

}  // namespace

// Works out the size of each section once, in 64 bits. Bytes adds the sections up and Place walks
// them in turn, so a new section has to be added in all three places or the last one runs past the
// allocation.
SymbolDataLayout::SymbolDataLayout(uint64_t symbols, uint64_t handleSlots, uint32_t entries, uint64_t datatypes)
    : dynamicEntries(entries),
      fixedBytes(Align8(sizeof(SymbolData))),
      scratchBytes(uint64_t(kOnlineChangeScratchEntries) * sizeof(AdsDynSymbolArrayEntry)),
      symbolIndexBytes(symbols * sizeof(SymbolRecord)),
      handleBytes(handleSlots * sizeof(SymbolRecord*)),
      poolBytes(uint64_t(entries) * sizeof(AdsDynSymbolArrayEntry)),
      poolPointerBytes(uint64_t(entries) * sizeof(AdsDynSymbolArrayEntry*)),
      datatypeIndexBytes(datatypes * sizeof(DatatypeRecord)) {}

uint64_t SymbolDataLayout::Bytes() const {
  return fixedBytes + scratchBytes + symbolIndexBytes + handleBytes + poolBytes + poolPointerBytes +
         datatypeIndexBytes;
}

// Points the fields of the object at their sections behind it and returns the address just past
// the last one, which equals the start plus Bytes(). Nothing placed here is allocated separately,
// so freeing the object frees these arrays as well.
uint8_t* SymbolDataLayout::Place(SymbolData* data) const {
  uint8_t* cursor = reinterpret_cast<uint8_t*>(data) + fixedBytes;
  data->scratch = reinterpret_cast<AdsDynSymbolArrayEntry*>(cursor);
  cursor += scratchBytes;
  data->pSymbolArray = reinterpret_cast<SymbolRecord*>(cursor);
  cursor += symbolIndexBytes;
  data->handleTable = reinterpret_cast<SymbolRecord**>(cursor);
  cursor += handleBytes;
  data->poolBlocks[0] = reinterpret_cast<AdsDynSymbolArrayEntry*>(cursor);
  cursor += poolBytes;
  data->poolEntries[0] = reinterpret_cast<AdsDynSymbolArrayEntry**>(cursor);
  cursor += poolPointerBytes;
  data->datatypeIndex = reinterpret_cast<DatatypeRecord*>(cursor);
  cursor += datatypeIndexBytes;
  // Here nDynSymbolPools receives the number of dynamic entries, not of pools. AllocSymbolData
  // later compares it with the entry count that a new download asks for.
  data->poolCounts[0] = data->pool0Created = data->nDynSymbolPools = dynamicEntries;
  for (uint32_t i = 0; i < dynamicEntries; ++i) data->poolEntries[0][i] = &data->poolBlocks[0][i];
  return cursor;
}

AdsSymbolTables::~AdsSymbolTables() {
  FreeSymbolData(installed_);
  installed_ = nullptr;
}

void AdsSymbolTables::SetLog(AdsSymbolLogHook hook, void* context) {
  logHook_ = hook;
  logContext_ = context;
}

void AdsSymbolTables::SetPoolReturn(AdsPoolReturnHook hook, void* context) {
  poolReturn_ = hook;
  poolReturnContext_ = context;
}

// Pushes the entry at the head. The list uses the same next and prev fields as the free list, so
// an entry has to be off the free list before it comes here.
void AdsSymbolTables::AddInvalidated(AdsDynSymbolArrayEntry* entry) {
  if (!entry) return;
  entry->prev = nullptr;
  entry->next = invalidatedHead_;
  if (invalidatedHead_) invalidatedHead_->prev = entry;
  invalidatedHead_ = entry;
  ++invalidatedCount_;
}

bool AdsSymbolTables::RemoveInvalidated(AdsDynSymbolArrayEntry* entry) {
  if (!entry) return false;
  // Membership is established by walking the list before a link is touched. Because the free list
  // shares these link fields, unlinking an entry that is not in this list would damage the other
  // one.
  AdsDynSymbolArrayEntry* e = invalidatedHead_;
  while (e && e != entry) e = e->next;
  if (!e) return false;
  if (entry->prev)
    entry->prev->next = entry->next;
  else
    invalidatedHead_ = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
  entry->next = entry->prev = nullptr;
  --invalidatedCount_;
  return true;
}

void AdsSymbolTables::Log(uint32_t level, const char* text) const {
  if (logHook_) logHook_(logContext_, level, text);
}

// Drops one reference and frees at the last one. The symbol and datatype bytes lie inside the raw
// block, and the persistent locations lie inside the persistentTable block, so these two frees
// cover them all.
void AdsSymbolTables::ReleaseRaw(SymbolDataRaw* raw) {
  if (!raw || --raw->refCount != 0) return;
  QbMemFreeWrapper(raw->persistentTable);
  QbMemFreeWrapper(raw);
}

// Also takes a half-built table: AllocSymbolData calls it through Fail, with the fields not yet
// reached still zero. The object itself goes last because the pointers to the other blocks are
// read from it.
void AdsSymbolTables::FreeSymbolData(SymbolData* data) {
  if (!data) return;
  // Pools 1 to 7 are obtained at run time and given back first; pool 0 lies
  // inside the object.
  for (uint32_t pool = 1; pool < kDynamicPools; ++pool) {
    if (data->poolBlocks[pool] && poolReturn_) poolReturn_(poolReturnContext_, data->poolBlocks[pool]);
    data->poolBlocks[pool] = nullptr;
  }
  ReleaseRaw(data->raw);
  QbMemFreeWrapper(data->interfacePointers);
  QbMemFreeWrapper(data->pointerTable);
  QbMemFreeWrapper(data->subItemArrays);
  QbMemFreeWrapper(data->methodArrays);
  QbMemFreeWrapper(data);
}

// The invalidated entries that InvalidateUnder queued lie in the pools of the installed table. The
// list and the installed pointer are therefore cleared before the memory goes, so neither is left
// pointing into freed storage.
void AdsSymbolTables::FreeInstalled() {
  SymbolData* data = installed_;
  installed_ = nullptr;
  invalidatedHead_ = nullptr;
  invalidatedCount_ = 0;
  FreeSymbolData(data);
}

// Takes ownership of data and frees it, so the caller must not use the pointer afterwards. A null
// text means that the reason has already been logged, and a null data is allowed when nothing has
// been built yet.
void AdsSymbolTables::Fail(SymbolData* data, const char* text, uint32_t code, uint32_t* failure) {
  if (text) Log(kAdsLogError, text);
  FreeSymbolData(data);
  if (failure) *failure = code;
}

// Translates the six-word download form into a SymbolDataHeader, so that both forms share
// AllocSymbolData. The words are symbol count, symbol bytes, datatype count, datatype bytes,
// dynamic entries and flags.
SymbolData* AdsSymbolTables::AllocSymbolDataShort(const uint32_t (&words)[6], const uint8_t* symbols,
                                                  const uint8_t* datatypes, uint32_t extensionLength,
                                                  const uint8_t* extension, uint32_t* failure) {
  SymbolDataHeader header{};
  header.version = 3;
  header.headerSize = sizeof(SymbolDataHeader);
  header.symbolCount = words[0];
  header.symbolBytes = words[1];
  header.datatypeCount = words[2];
  header.datatypeBytes = words[3];
  header.dynamicEntries = words[4];
  header.flags = words[5] & 0x1;
  // A tail shorter than 64 bytes is ignored as a whole, and the header fields it would fill stay
  // zero. Of a longer one only the first 44 bytes are read.
  if (extension && extensionLength >= 64) {
    uint32_t ext[11];
    std::memcpy(ext, extension, sizeof ext);
    // Bit 2 of ext[1] is dropped and the other four low bits are moved so that AllocSymbolData's
    // shift by one restores their places. With ext[1] = 0x19 the two lines give 0x02 and 0x30, and
    // (0x32 >> 1) & 0x1F is 0x19 again in keptFlags.
    header.passThrough = ext[0];
    header.flags |= (ext[1] & 0x3) << 1;          // bits 0, 1 -> header bits 1, 2
    header.flags |= ((ext[1] >> 3) & 0x3) << 4;   // bits 3, 4 -> header bits 4, 5
    std::memcpy(header.kept, extension + 16, 16);
    header.packedSymbolBytes = ext[8];
    header.packedDatatypeBytes = ext[9];
    header.symbolVersion = ext[10];
  }
  return AllocSymbolData(header, symbols, datatypes, failure);
}

// Builds a complete but not yet installed table from the header and the two byte ranges. It
// returns null on failure, with everything built so far freed and the code in failure. The
// caller's buffers are copied and need not outlive the call.
SymbolData* AdsSymbolTables::AllocSymbolData(const SymbolDataHeader& header, const uint8_t* symbols,
                                             const uint8_t* datatypes, uint32_t* failure) {
  if (failure) *failure = 0;
  const uint32_t nSymbols = header.symbolCount, nDatatypes = header.datatypeCount;
  // 1. Dynamic entries: at least as many as the installed table holds.
  uint32_t nDyn = header.dynamicEntries;
  // Dynamic handles are indexes into the pools, so a carried handle needs an entry at its old
  // index. With 500 entries installed and 200 requested, the new table gets 500, while
  // requestedDynEntries still records 200.
  if (installed_ && installed_->nDynSymbolPools > nDyn) nDyn = installed_->nDynSymbolPools;

  // Counts that the bytes cannot hold, or that the handle layout cannot
  // index, are a malformed download, refused before anything is sized.
  if (nDyn > kMaxDynamicEntries || nSymbols > header.symbolBytes / kMinSymbolEntry ||
      nDatatypes > header.datatypeBytes / kMinDatatypeEntry ||
      uint64_t(staticSymbolCount_) + nSymbols > kMaxStaticHandles) {
    Fail(nullptr, "CAdsWatchServerR0::AllocSymbolData, failed!", kFormatFault, failure);
    return nullptr;
  }
  // A null range is accepted only when its byte count is zero.
  if ((header.symbolBytes != 0 && !symbols) || (header.datatypeBytes != 0 && !datatypes)) {
    Fail(nullptr, "CAdsWatchServerR0::AllocSymbolData, failed!", kFormatFault, failure);
    return nullptr;
  }

  // 2. One allocation.
  const uint32_t handleSlots = staticSymbolCount_ + nSymbols;
  const SymbolDataLayout layout(nSymbols, handleSlots, nDyn, nDatatypes);
  uint8_t* block = static_cast<uint8_t*>(AllocZeroed(layout.Bytes()));
  if (!block) {
    if (failure) *failure = kAdsErrorOutOfMemory;
    return nullptr;
  }
  SymbolData* data = reinterpret_cast<SymbolData*>(block);

  // 3. Header words.
  data->onlineChangeMode = header.flags & 0x1;
  data->requestedDynEntries = header.dynamicEntries;
  data->passThrough = header.passThrough;
  data->keptFlags = (header.flags >> 1) & 0x1F;
  std::memcpy(data->kept, header.kept, sizeof data->kept);
  data->symbolVersion = header.symbolVersion;
  data->freeHead = data->freeTail = nullptr;
  data->nSymbolArray = nSymbols;
  data->nDatatypes = nDatatypes;
  data->handleTableSlots = handleSlots;

  // 5. Layout.
  layout.Place(data);

  // 4. The raw block. Packed tables would need an unpack step this server
  // does not have: such a download is refused.
  if (header.packedSymbolBytes != 0 || header.packedDatatypeBytes != 0) {
    Fail(data, "CAdsWatchServerR0::AllocSymbolData, failed!", kFormatFault, failure);
    return nullptr;
  }
  // One block holds the raw header, the symbol bytes and the datatype bytes, and at least four
  // zero bytes follow each table. For 102 symbol bytes the span is Align8(106) = 112, so the
  // datatypes again start at a multiple of 8 from the block's start.
  const uint64_t rawHeader = Align8(sizeof(SymbolDataRaw));
  const uint64_t symbolSpan = Align8(uint64_t(header.symbolBytes) + 4);
  auto* raw = static_cast<SymbolDataRaw*>(AllocZeroed(rawHeader + symbolSpan + uint64_t(header.datatypeBytes) + 4));
  if (!raw) {
    Fail(data, "CAdsWatchServerR0::AllocSymbolData, failed!", kAdsErrorOutOfMemory, failure);
    return nullptr;
  }
  raw->refCount = 1;
  raw->symbolCount = nSymbols;
  raw->m_nSymSize = header.symbolBytes;
  raw->datatypeCount = nDatatypes;
  raw->m_nDataTSize = header.datatypeBytes;
  raw->symbols = reinterpret_cast<uint8_t*>(raw) + rawHeader;
  raw->datatypes = raw->symbols + symbolSpan;
  // memcpy must not be given a null pointer even for zero bytes, and a null source is legal here
  // when the count is zero.
  if (header.symbolBytes) std::memcpy(raw->symbols, symbols, header.symbolBytes);
  if (header.datatypeBytes) std::memcpy(raw->datatypes, datatypes, header.datatypeBytes);
  // From here on FreeSymbolData releases the raw block together with the table, so the failures
  // below need no cleanup of their own.
  data->raw = raw;

  // 6 - 11.
  uint32_t code = BuildDatatypeIndex(data);
  if (code == 0) code = BuildSymbolIndex(data);
  // An online change keeps every static handle and numbers the new names
  // behind them: the count must stay below bit 23.
  if (code == 0 && data->onlineChangeMode && installed_ &&
      uint64_t(staticSymbolCount_) + CountNewNames(data, installed_) >= kMaxStaticHandles) {
    Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
    code = kFormatFault;
  }
  if (code == 0) code = BuildLocationTables(data, true);
  if (code != 0) {
    // Passes no text, as the step that failed has already written its log line.
    Fail(data, nullptr, code, failure);
    return nullptr;
  }
  return data;
}

// Works in two passes. The first checks the chain of entries and counts what has to be allocated,
// and the second fills the sorted sub-item and method arrays. It returns 0 or an error code, and
// leaves the freeing to AllocSymbolData.
uint32_t AdsSymbolTables::BuildDatatypeIndex(SymbolData* data) {
  SymbolDataRaw* raw = data->raw;
  const uint32_t total = raw->m_nDataTSize;
  uint64_t offs = 0, subItemTotal = 0, methodTotal = 0;
  for (uint32_t i = 0; i < data->nDatatypes; ++i) {
    uint8_t* entry = raw->datatypes + offs;
    const uint64_t remaining = total - offs;
    // Four bytes must remain before the length word may be read, so the order of the two tests
    // matters. The length is then held against the remaining bytes before the entry is examined
    // any further.
    if (remaining < 4 || DatatypeLength(entry) > remaining) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, offs > m_nDataTSize!");
      return kFormatFault;
    }
    const uint32_t length = CheckDatatypeEntry(entry, remaining);
    if (length == 0) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
      return kFormatFault;
    }
    data->datatypeIndex[i].entry = entry;
    const uint32_t flags = DatatypeFlags(entry);
    if (flags & kDtFlagPersistentDatatype) {
      ++data->persistentDatatypeCount;
      data->persistentDatatypeBytes += length;
    }
    // Only entries with four or more sub-items or methods get a sorted array, and the second pass
    // has to use the same threshold. Datatypes with 5, 2 and 6 sub-items give a total of 11; the
    // first takes slots 0 to 4, the third 5 to 10, and the second keeps a null pointer.
    if (DatatypeSubItemCount(entry) >= 4) subItemTotal += DatatypeSubItemCount(entry);
    if (DatatypeMethodCount(entry) >= 4) methodTotal += DatatypeMethodCount(entry);
    offs += length;
  }
  // The entries must fill the byte range exactly. Two entries of 80 and 120 bytes fit a table of
  // 200, whereas 204 is refused because four bytes belong to no entry. A count of zero passes only
  // with zero bytes.
  if (offs != total) {
    Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, offs != m_nDataTSize!");
    return kFormatFault;
  }

  // All datatypes share one array for sub-items and one for methods, and each record points at its
  // own slice. FreeSymbolData therefore frees two blocks, however many datatypes there are.
  if (subItemTotal) {
    data->subItemArrays = static_cast<const uint8_t**>(AllocZeroed(subItemTotal * sizeof(uint8_t*)));
    if (!data->subItemArrays) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
      return kAdsErrorOutOfMemory;
    }
  }
  if (methodTotal) {
    data->methodArrays = static_cast<const uint8_t**>(AllocZeroed(methodTotal * sizeof(uint8_t*)));
    if (!data->methodArrays) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
      return kAdsErrorOutOfMemory;
    }
  }
  uint64_t subItemsPlaced = 0, methodsPlaced = 0;
  for (uint32_t i = 0; i < data->nDatatypes; ++i) {
    DatatypeRecord& record = data->datatypeIndex[i];
    // Casting const away is allowed because the entry lies in the raw block that AllocSymbolData
    // allocated and filled, not in the caller's buffer.
    uint8_t* entry = const_cast<uint8_t*>(record.entry);
    const uint32_t subItems = DatatypeSubItemCount(entry);
    if (subItems >= 4) {
      const uint8_t** array = data->subItemArrays + subItemsPlaced;
      const uint8_t* sub = DatatypeSubItem(entry, 0);
      for (uint32_t k = 0; k < subItems && subItemsPlaced < subItemTotal; ++k, ++subItemsPlaced) {
        // The entry was checked, so the sub-item lies inside it; its
        // position goes into the low half of its word at byte 8.
        uint8_t* word = const_cast<uint8_t*>(sub) + DatatypeEntryField::kSubItemPosition;
        // Stores the declared position before sorting, since the array order no longer shows it
        // afterwards. For the third sub-item k is 2, and a word of 0x00050009 becomes 0x00050002,
        // with the upper half kept.
        AdsStore32(word, (AdsLoad32(word) & 0xFFFF0000u) | k);
        array[k] = sub;
        sub += DatatypeLength(sub);
      }
      // Sorts only the pointers. The entries stay where they are in the raw block, because their
      // lengths chain them together.
      std::sort(array, array + subItems, EntryNameLess);
      record.subItems = array;
    }
    const uint32_t methods = DatatypeMethodCount(entry);
    if (methods >= 4) {
      const uint8_t** array = data->methodArrays + methodsPlaced;
      const uint8_t* method = DatatypeMethod(entry, 0);
      for (uint32_t k = 0; k < methods && methodsPlaced < methodTotal; ++k, ++methodsPlaced) {
        array[k] = method;
        method += MethodLength(method);
      }
      std::sort(array, array + methods, MethodNameLess);
      record.methods = array;
    }
  }
  // Both passes must have seen the same numbers. A difference would mean that some slice is
  // incomplete.
  if (subItemsPlaced != subItemTotal || methodsPlaced != methodTotal) {
    Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, offs != m_nDataTSize!");
    return kFormatFault;
  }
  // The records can be moved freely, as they hold pointers to their entry and slices rather than
  // their own index. Without the flag the datatypes stay in download order.
  if ((data->keptFlags & kKeptFlagSort) && data->nDatatypes >= 2)
    std::sort(data->datatypeIndex, data->datatypeIndex + data->nDatatypes, DatatypeLess);
  return 0;
}

// Checks the chain of symbol entries as BuildDatatypeIndex does for datatypes, then links each
// symbol to its datatype. Handles are not given out here but when the table is installed.
uint32_t AdsSymbolTables::BuildSymbolIndex(SymbolData* data) {
  SymbolDataRaw* raw = data->raw;
  const uint32_t total = raw->m_nSymSize;
  uint64_t offs = 0;
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    const uint8_t* entry = raw->symbols + offs;
    const uint64_t remaining = total - offs;
    if (remaining < 4 || SymbolLength(entry) > remaining) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, offs > m_nSymSize!");
      return kFormatFault;
    }
    const uint32_t length = CheckSymbolEntry(entry, remaining);
    if (length == 0) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
      return kFormatFault;
    }
    data->pSymbolArray[i] = SymbolRecord{entry, nullptr, 0, 0, nullptr, nullptr};
    offs += length;
  }
  if (offs != total) {
    Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, offs != m_nSymSize!");
    return kFormatFault;
  }
  // The datatypes after the datatype index is in its final order.
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    SymbolRecord& record = data->pSymbolArray[i];
    // The result may be null, and BuildLocationTables then treats the symbol as having no type
    // flags and no array dimensions.
    record.datatype = FindDatatypeIn(data, SymbolTypeName(record.entry));
  }
  // The sort must be finished before installation, because handleTable then stores the addresses
  // of these records and moving them later would attach handles to the wrong symbols.
  if ((data->keptFlags & kKeptFlagSort) && data->nSymbolArray >= 2)
    std::sort(data->pSymbolArray, data->pSymbolArray + data->nSymbolArray, SymbolLess);
  return 0;
}

// Counts first, allocates exactly that much and then fills with the same choice of cases. A change
// to a case in the counting loop needs the same change in its filling loop, or the comparison
// after that loop rejects the table.
uint32_t AdsSymbolTables::BuildLocationTables(SymbolData* data, bool persistentTable) {
  // 8. Counts: the symbols' own records, and through the walkers the
  // persistent members, interface pointers and pointers inside their types.
  AdsLocationWalker counter(data);
  LocationCount persistent, interfaces, pointers;
  for (uint32_t i = 0; i < data->nSymbolArray && !counter.Failed(); ++i) {
    const SymbolRecord& record = data->pSymbolArray[i];
    const uint32_t flags = SymbolFlags(record.entry);
    const uint8_t* type = record.datatype;
    const uint32_t dtFlags = type ? DatatypeFlags(type) : 0;
    const bool isArray = type && DatatypeArrayDims(type) != 0;
    // The symbol's own flag wins over that of its type. A persistent symbol yields a single record
    // with room for its value; otherwise a persistent type yields a record without a value,
    // followed by records for its persistent members.
    if (persistentTable && (flags & kSymFlagPersistent)) {
      const uint32_t length = PersistentSymbolRecordLength(record.entry);
      if (length == 0) {
        Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
        return kFormatFault;
      }
      ++persistent.records;
      persistent.bytes += length;
    } else if (persistentTable && (dtFlags & kDtFlagPersistentType)) {
      ++persistent.records;
      persistent.bytes += PersistentDatatypeRecordLength(record.entry);
      counter.CountPersistentMembers(type, 1, persistent);
    }
    // A symbol that is itself an interface pointer counts once, or once per element as the array
    // walker finds them. Only a symbol without that flag has its type searched for members. The
    // pointer table below follows the same pattern.
    if (flags & kSymFlagInterfacePointer) {
      if (isArray)
        counter.CountInterfaceArrayElements(type, true, interfaces);
      else
        ++interfaces.records;
    } else if (dtFlags & kDtFlagInterfacePointers) {
      counter.CountInterfaceMembers(type, interfaces);
    }
    if (SymbolExtendedFlags(record.entry) & kSymExtPointerTable) {
      if (isArray)
        counter.WalkPointerArray(type, 0, 0, pointers, nullptr);
      else
        ++pointers.records;
    } else if (dtFlags & kDtFlagPointerDatatype) {
      counter.WalkPointerMembers(type, 0, 0, pointers, nullptr);
    }
  }
  // The limits are tested before anything is allocated and before the counts are narrowed to 32
  // bits for the cursors. The 16 bytes per record pay for its PersistentLocation, so three records
  // of 44 bytes in total count as 92.
  if (counter.Failed() || persistent.records * 16 + persistent.bytes > kMaxPersistentTableBytes ||
      interfaces.records * sizeof(InterfacePointerLocation) > kMaxLocationTableBytes ||
      pointers.records * sizeof(PointerTableRecord) > kMaxLocationTableBytes) {
    Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
    return kFormatFault;
  }
  const uint64_t persistentCount = persistent.records, persistentBytes = persistent.bytes;
  const uint64_t interfaceCount = interfaces.records, pointerCount = pointers.records;
  AdsLocationWalker filler(data);

  // 9. Persistent records, then their locations (8-aligned behind them).
  if (persistentCount) {
    SymbolDataRaw* raw = data->raw;
    // Records and locations share one block. For 44 bytes of records and three locations the area
    // is rounded to 48 and the block takes 48 + 48 = 96 bytes. The cursor's end stays at 44, so
    // the final check sees the true length.
    const uint64_t recordArea = Align8(persistentBytes);
    raw->persistentTable = static_cast<uint8_t*>(AllocZeroed(recordArea + persistentCount * 16));
    if (!raw->persistentTable) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
      return kAdsErrorOutOfMemory;
    }
    raw->persistentCount = uint32_t(persistentCount);
    raw->persistentBytes = uint32_t(persistentBytes);
    raw->persistentLocations = reinterpret_cast<PersistentLocation*>(raw->persistentTable + recordArea);
    PersistentCursor out{raw->persistentTable, raw->persistentTable + persistentBytes, raw->persistentLocations, 0,
                         uint32_t(persistentCount)};
    for (uint32_t i = 0; i < data->nSymbolArray && !filler.Failed(); ++i) {
      const SymbolRecord& symbol = data->pSymbolArray[i];
      const uint8_t* entry = symbol.entry;
      const uint32_t flags = SymbolFlags(entry);
      const bool persistentSymbol = flags & kSymFlagPersistent;
      const bool persistentType = symbol.datatype && (DatatypeFlags(symbol.datatype) & kDtFlagPersistentType);
      if (!persistentSymbol && !persistentType) continue;
      const uint16_t nameLength = SymbolNameLength(entry);
      const uint32_t paddedName = uint32_t(Pad4(uint64_t(nameLength) + 1));
      uint16_t recordFlags = (flags & kSymFlagPersistentCopy) ? kPersistentCopyFlag : 0;
      const uint32_t length =
          persistentSymbol ? PersistentSymbolRecordLength(entry) : PersistentDatatypeRecordLength(entry);
      // Guards both outputs before writing: the space left in the record area and the free slots
      // for locations.
      if (uint64_t(out.end - out.cursor) < length || out.next >= out.capacity) {
        Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
        return kFormatFault;
      }
      uint8_t* record = out.cursor;
      if (persistentSymbol) {
        if (const uint8_t* guid = SymbolTypeGuid(entry)) {
          recordFlags |= kPersistentGuidAppended;
          std::memcpy(record + 12 + paddedName + Pad4(SymbolSize(entry)), guid, 16);
        }
        // The location ties the symbol's index group and offset to the record. A datatype record
        // stands for no value of its own and so gets group and offset 0; its members bring their
        // own locations.
        out.locations[out.next++] = {SymbolIndexGroup(entry), SymbolIndexOffset(entry), record};
      } else {
        recordFlags |= kPersistentDatatypeRecord;
        out.locations[out.next++] = {0, 0, record};
      }
      // The record starts with its length, the symbol size, the flags at byte 8 and the name
      // length at byte 10, and the name begins at byte 12. The terminating zero and the padding
      // come from the zeroed allocation.
      AdsStore32(record, length);
      AdsStore32(record + 4, SymbolSize(entry));
      AdsStore16(record + 8, recordFlags);
      AdsStore16(record + 10, nameLength);
      std::memcpy(record + 12, SymbolName(entry), nameLength);
      out.cursor += length;
      // A persistent type's members follow its record.
      if (!persistentSymbol)
        filler.FillPersistentMembers(symbol.datatype, 1, SymbolIndexGroup(entry), SymbolIndexOffset(entry), out);
    }
    // Requires an exact match with the count in both records and bytes. Stopping short is refused
    // just like running out of room, since it would leave empty locations in the table.
    if (filler.Failed() || out.next != persistentCount || out.cursor != out.end) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
      return kFormatFault;
    }
  }

  // 10. Interface-pointer locations.
  if (interfaceCount) {
    data->interfacePointers =
        static_cast<InterfacePointerLocation*>(AllocZeroed(interfaceCount * sizeof(InterfacePointerLocation)));
    if (!data->interfacePointers) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
      return kAdsErrorOutOfMemory;
    }
    InterfaceCursor out{data->interfacePointers, 0, uint32_t(interfaceCount)};
    // Takes the same branches as the counting loop. The test against capacity keeps a mismatch
    // from writing past the array, and the comparison after the loop then reports it.
    for (uint32_t i = 0; i < data->nSymbolArray && !filler.Failed(); ++i) {
      const SymbolRecord& record = data->pSymbolArray[i];
      const uint8_t* type = record.datatype;
      const bool isArray = type && DatatypeArrayDims(type) != 0;
      const uint32_t group = SymbolIndexGroup(record.entry), offset = SymbolIndexOffset(record.entry);
      if (SymbolFlags(record.entry) & kSymFlagInterfacePointer) {
        if (isArray)
          filler.FillInterfaceArrayElements(type, true, group, offset, out);
        else if (out.next < out.capacity)
          out.table[out.next++] = {group, offset};
      } else if (type && (DatatypeFlags(type) & kDtFlagInterfacePointers)) {
        filler.FillInterfaceMembers(type, group, offset, out);
      }
    }
    data->nInterfacePointers = out.next;
    if (filler.Failed() || out.next != interfaceCount) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
      return kFormatFault;
    }
  }

  // 11. Pointer-table records.
  if (pointerCount) {
    data->pointerTable = static_cast<PointerTableRecord*>(AllocZeroed(pointerCount * sizeof(PointerTableRecord)));
    if (!data->pointerTable) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
      return kAdsErrorOutOfMemory;
    }
    PointerCursor out{data->pointerTable, 0, uint32_t(pointerCount)};
    LocationCount filled;
    // The walkers used for counting run again, this time with a cursor instead of null, so that
    // they write the records as they go.
    for (uint32_t i = 0; i < data->nSymbolArray && !filler.Failed(); ++i) {
      const SymbolRecord& record = data->pSymbolArray[i];
      const uint8_t* type = record.datatype;
      const bool isArray = type && DatatypeArrayDims(type) != 0;
      const uint32_t group = SymbolIndexGroup(record.entry), offset = SymbolIndexOffset(record.entry);
      if (SymbolExtendedFlags(record.entry) & kSymExtPointerTable) {
        if (isArray) {
          filler.WalkPointerArray(type, group, offset, filled, &out);
        } else if (out.next < out.capacity) {
          PointerTableRecord& pointer = out.table[out.next++];
          pointer.indexGroup = group;
          pointer.indexOffset = offset;
          pointer.resolved = ~uint64_t(0);
          pointer.targetSize = AdsLocationWalker::PointerTargetSizeOf(data, type, SymbolTypeName(record.entry));
        }
      } else if (type && (DatatypeFlags(type) & kDtFlagPointerDatatype)) {
        filler.WalkPointerMembers(type, group, offset, filled, &out);
      }
    }
    data->nPointerTableRecords = out.next;
    if (filler.Failed() || out.next != pointerCount) {
      Log(kAdsLogError, "CAdsWatchServerR0::AllocSymbolData, failed!");
      return kFormatFault;
    }
  }
  return 0;
}

namespace {

// Chains the entries in index order, so that the free list starts at entry 0. It also resets the
// number in use, and must therefore run before InvalidateUnder takes entries out and counts them.
void LinkPoolZero(SymbolData* table) {
  table->freeHead = table->freeTail = nullptr;
  for (uint32_t i = 0; i < table->poolCounts[0]; ++i) {
    AdsDynSymbolArrayEntry* entry = &table->poolBlocks[0][i];
    entry->next = nullptr;
    entry->prev = table->freeTail;
    if (table->freeTail)
      table->freeTail->next = entry;
    else
      table->freeHead = entry;
    table->freeTail = entry;
  }
  table->nUsedDynSymbol = 0;
}

// A handle has the instance in its top byte, bit 23 set for a dynamic entry and the index below.
// Entry 5 under instance 3 gets 0x03800005, while the static symbol 5 would be 0x03000005.
void NumberPoolZero(SymbolData* table, uint32_t top) {
  for (uint32_t i = 0; i < table->poolCounts[0]; ++i) {
    table->poolBlocks[0][i].handle = top | 0x800000u | i;
    table->poolEntries[0][i] = &table->poolBlocks[0][i];
  }
}

// Treats the pools as one continuous range. With 100 entries in pool 0 and 50 in pool 1, index 120
// leads to entry 20 of pool 1. The first empty pool ends the search, and an index beyond the last
// entry gives null. Instance and bit 23 are not compared.
AdsDynSymbolArrayEntry* EntryOfHandle(const SymbolData* data, uint32_t handle) {
  uint32_t index = handle & 0x7FFFFF;
  for (uint32_t pool = 0; pool < kDynamicPools && data->poolCounts[pool] != 0; ++pool) {
    if (index < data->poolCounts[pool]) return data->poolEntries[pool][index];
    index -= data->poolCounts[pool];
  }
  return nullptr;
}

}  // namespace

// Walks both arrays once in parallel, which works only if both are in SymbolLess order, as j never
// moves back. Old names A, C against fresh A, B, C give 1. Without an old table each fresh name
// counts as new.
uint32_t AdsSymbolTables::CountNewNames(const SymbolData* fresh, const SymbolData* old) {
  if (!fresh || !old) return fresh ? fresh->nSymbolArray : 0;
  uint32_t fresh_names = 0, j = 0;
  for (uint32_t i = 0; i < fresh->nSymbolArray; ++i) {
    // Starts out unequal, so that a fresh name is counted as new when the old array is already
    // used up.
    int order = 1;
    while (j < old->nSymbolArray && (order = CompareNamesNoCase(SymbolName(old->pSymbolArray[j].entry),
                                                                SymbolName(fresh->pSymbolArray[i].entry))) < 0)
      ++j;
    if (!(j < old->nSymbolArray && order == 0)) ++fresh_names;
  }
  return fresh_names;
}

// Uses the same parallel walk as CountNewNames and needs the same order. With old A, B, C at 0, 1,
// 2 and fresh A, C, D, the first two keep 0 and 2, D gets 3 and slot 1 stays null, so a dropped
// name's number is not given to another symbol. Since it advances staticSymbolCount_, it must run
// once per installed table.
void AdsSymbolTables::AssignHandlesByName(SymbolData* fresh, const SymbolData* old) {
  const uint32_t top = uint32_t(instance_) << 24;
  for (uint32_t i = 0; i < fresh->handleTableSlots; ++i) fresh->handleTable[i] = nullptr;
  uint32_t j = 0;
  for (uint32_t i = 0; i < fresh->nSymbolArray; ++i) {
    SymbolRecord& record = fresh->pSymbolArray[i];
    int order = 1;
    while (old && j < old->nSymbolArray &&
           (order = CompareNamesNoCase(SymbolName(old->pSymbolArray[j].entry), SymbolName(record.entry))) < 0)
      ++j;
    if (old && j < old->nSymbolArray && order == 0)
      record.handle = old->pSymbolArray[j].handle;
    else
      record.handle = top | staticSymbolCount_++;
    const uint32_t index = record.handle & 0x7FFFFF;
    // The number of slots was fixed when the table was allocated, so the index is checked before
    // it is used.
    if (index < fresh->handleTableSlots) fresh->handleTable[index] = &record;
  }
  NumberPoolZero(fresh, top);
}

// Reserves in the fresh table the entry that an old dynamic handle refers to and puts it on the
// invalidated list, so that the handle keeps its value across an online change. It returns false
// if the index does not exist or the entry is in use.
bool AdsSymbolTables::InvalidateUnder(SymbolData* fresh, const AdsDynSymbolArrayEntry& old) {
  AdsDynSymbolArrayEntry* entry = EntryOfHandle(fresh, old.handle);
  // An entry in use holds another chain: the handle cannot be carried.
  if (!entry || entry->refCnt != 0) return false;
  // Takes the entry off the free list. The ends are moved only if they really point at this entry,
  // because one without neighbours may also be on no list at all.
  if (entry->prev)
    entry->prev->next = entry->next;
  else if (fresh->freeHead == entry)
    fresh->freeHead = entry->next;
  if (entry->next)
    entry->next->prev = entry->prev;
  else if (fresh->freeTail == entry)
    fresh->freeTail = entry->prev;
  // The entry of that index takes the handle (pool 0 may not be numbered
  // yet; the instance byte is the same).
  std::memset(entry, 0, sizeof *entry);
  entry->handle = old.handle;
  // At least 1, because a count of 0 marks an entry as available in the test above.
  entry->refCnt = old.refCnt ? old.refCnt : 1;
  ++fresh->nUsedDynSymbol;
  AddInvalidated(entry);
  return true;
}

// The list passed in still belongs to the old table, so this has to run before that table is
// freed. The step limit ends the loop even if the links form a ring. Entries whose handle cannot
// be carried are left out.
void AdsSymbolTables::CarryInvalidated(SymbolData* fresh, AdsDynSymbolArrayEntry* list) {
  for (uint32_t steps = 0; list && steps < kMaxDynamicEntries; ++steps) {
    AdsDynSymbolArrayEntry* next = list->next;
    InvalidateUnder(fresh, *list);
    list = next;
  }
}

// Exchanges the installed table for *inOut and hands the previous one back through the same
// pointer, which the caller then owns. A null table simply takes the current one out of service.
uint32_t AdsSymbolTables::AdsSymbolDownload2(SymbolData** inOut) {
  SymbolData* table = *inOut;
  // 1.
  SymbolData* old = installed_;
  installed_ = table;
  // Only the call that set the busy flag clears it again, so a nested call does not end the busy
  // state of the outer one.
  const bool busyHere = !busy_;
  if (busyHere) busy_ = true;
  bool fullDownload = false;
  if (table) {
    // 2. Pool 0 on the free list.
    if (!table->prepared) LinkPoolZero(table);
    // 3.
    if (HasLog()) onlineChangeCount_ = table->onlineChangeMode ? onlineChangeCount_ + 1 : 0;
    // 4. The invalidated entries of the old table, carried below.
    AdsDynSymbolArrayEntry* moved = invalidatedHead_;
    // The list is emptied first because carrying builds a new one from entries of the fresh table.
    // After a full download, or with a table without symbols, the old list is dropped.
    invalidatedHead_ = nullptr;
    invalidatedCount_ = 0;
    // 5 - 7. Handles. An online change without a table to change from is
    // numbered as a full download (nothing to keep).
    if (table->nSymbolArray != 0) {
      // An online change keeps the instance number, so that unchanged names keep their whole
      // handle including the top byte.
      if (table->onlineChangeMode && old && old != table) {
        // Handles of instance 0 would be 0: the first install gives 1.
        if (instance_ == 0) instance_ = 1;
        // With an install hook, both the numbering and the carrying of invalidated entries are
        // left to it. Otherwise a table marked as prepared is not numbered again.
        if (installHook_) {
          installHook_->CarryOverOnlineChange(table, old, moved);
        } else {
          if (!table->prepared) AssignHandlesByName(table, old);
          CarryInvalidated(table, moved);
        }
      } else {
        fullDownload = true;
        // Runs from 1 to 255 and then back to 1, leaving out 0. The new number always differs from
        // the previous one, so handles of the replaced table do not equal those given out now.
        instance_ = instance_ == 255 ? 1 : uint8_t(instance_ + 1);
        const uint32_t top = uint32_t(instance_) << 24;
        for (uint32_t i = 0; i < table->handleTableSlots; ++i) table->handleTable[i] = nullptr;
        for (uint32_t i = 0; i < table->nSymbolArray; ++i) {
          table->pSymbolArray[i].handle = top | i;
          table->handleTable[i] = &table->pSymbolArray[i];
        }
        // Numbering starts afresh: the next online change adds its new names behind exactly these
        // symbols.
        staticSymbolCount_ = table->nSymbolArray;
        NumberPoolZero(table, top);
      }
    }
    // 8.
    table->prepared = 0;
    table->installed = 1;
  }
  *inOut = old;
  if (busyHere) busy_ = false;
  // Called after this call has cleared its busy flag and the table is marked as installed, so the
  // hook sees the exchange completed.
  if (table && installHook_) installHook_->Installed(table, fullDownload);
  return 0;
}

// Takes over data. After the exchange the local pointer holds the previous table, and that is what
// gets freed, not the new one.
uint32_t AdsSymbolTables::InstallAndFree(SymbolData* data) {
  const uint32_t result = AdsSymbolDownload2(&data);
  FreeSymbolData(data);
  return result;
}

// Expects six words, then the symbol bytes, the datatype bytes and an optional extension. With 200
// and 100 table bytes the minimum length is 324; whatever follows is passed on as the extension.
// The words are copied out because the input need not be aligned.
uint32_t AdsSymbolTables::WriteSymbolDownload(uint32_t length, const void* bytes) {
  if (length < 24 || !bytes) return kFormatFault;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  uint32_t words[6];
  std::memcpy(words, in, sizeof words);
  // The sum in 64 bits: two large byte counts must not wrap past the end.
  const uint64_t tables = 24ull + words[1] + words[3];
  if (tables > length) return kFormatFault;
  const uint8_t* symbols = in + 24;
  const uint8_t* datatypes = symbols + words[1];
  const uint8_t* extension = datatypes + words[3];
  uint32_t failure = 0;
  SymbolData* data = AllocSymbolDataShort(words, symbols, datatypes, uint32_t(length - tables), extension, &failure);
  if (!data) return failure ? failure : kAdsErrorOutOfMemory;
  return InstallAndFree(data);
}

// Parses the form with a full header. Unlike WriteSymbolDownload it demands an exact length: a
// header of H bytes with 200 and 100 table bytes must arrive as H + 300.
uint32_t AdsSymbolTables::WriteNewSymbolData(uint32_t length, const void* bytes) {
  if (length < sizeof(SymbolDataHeader) || !bytes) return kAdsErrorInvalidSize;
  SymbolDataHeader header;
  std::memcpy(&header, bytes, sizeof header);
  if (header.version != 3 && header.version != 4) return kFormatFault;
  if (header.headerSize < sizeof(SymbolDataHeader)) return kAdsErrorInvalidSize;
  const uint64_t total = uint64_t(header.headerSize) + header.symbolBytes + header.datatypeBytes;
  if (total != length) return kAdsErrorInvalidSize;
  // The tables start at the stated header size, so a header longer than the structure known here
  // is accepted and its extra bytes are skipped.
  const uint8_t* symbols = static_cast<const uint8_t*>(bytes) + header.headerSize;
  uint32_t failure = 0;
  SymbolData* data = AllocSymbolData(header, symbols, symbols + header.symbolBytes, &failure);
  if (!data) return failure ? failure : kAdsErrorOutOfMemory;
  return InstallAndFree(data);
}

uint32_t AdsSymbolTables::ReadInstanceByte(uint8_t* out) const {
  if (!installed_) return kSymbolNotFound;
  if (out) *out = instance_;
  return 0;
}

// The return value says only whether the index group belongs to this class; success or failure is
// in *result. For a foreign group *result is left untouched.
bool AdsSymbolTables::ServeWrite(uint32_t indexGroup, uint32_t length, const void* data, uint32_t* result) {
  if (indexGroup == kAdsGroupSymbolDownload) {
    *result = WriteSymbolDownload(length, data);
    return true;
  }
  if (indexGroup == kAdsGroupNewSymbolData) {
    *result = WriteNewSymbolData(length, data);
    return true;
  }
  return false;
}

// As with ServeWrite, true means that the group was handled, even if *result holds an error. A
// missing table is reported ahead of a missing or empty buffer, and *answered becomes 1 only when
// the byte has been written.
bool AdsSymbolTables::ServeRead(uint32_t indexGroup, uint32_t length, void* out, uint32_t* answered,
                                uint32_t* result) const {
  if (indexGroup != kAdsGroupSymbolInstance) return false;
  *answered = 0;
  uint8_t instance = 0;
  *result = ReadInstanceByte(&instance);
  if (*result != 0) return true;
  if (length < 1 || !out) {
    *result = kAdsErrorInvalidSize;
    return true;
  }
  *static_cast<uint8_t*>(out) = instance;
  *answered = 1;
  return true;
}

const uint8_t* AdsSymbolTables::FindDatatype(const char* name, const SymbolData* data) const {
  return FindDatatypeIn(Table(data), name);
}

const uint8_t* AdsSymbolTables::FindSymbol(const char* name, const SymbolData* data, bool prefix) const {
  const SymbolRecord* record = FindSymbolRecordIn(Table(data), name, prefix);
  return record ? record->entry : nullptr;
}

// Needs the flag as well as the pointer: AdsSymbolDownload2 sets the pointer first and the flag
// only once the handles are in place, so the answer is 0 in between.
uint32_t AdsSymbolTables::IsSymbolDataInstalled() const { return installed_ && installed_->installed ? 1 : 0; }

uint32_t AdsSymbolTables::SymbolCount(const SymbolData* data) const {
  const SymbolData* t = Table(data);
  return t ? t->nSymbolArray : 0;
}
uint32_t AdsSymbolTables::DatatypeCount(const SymbolData* data) const {
  const SymbolData* t = Table(data);
  return t ? t->nDatatypes : 0;
}
// Gives the downloaded length, without the zero bytes and padding that AllocSymbolData adds behind
// the table.
uint32_t AdsSymbolTables::SymbolBytes(const SymbolData* data) const {
  const SymbolData* t = Table(data);
  return t && t->raw ? t->raw->m_nSymSize : 0;
}
uint32_t AdsSymbolTables::DatatypeBytes(const SymbolData* data) const {
  const SymbolData* t = Table(data);
  return t && t->raw ? t->raw->m_nDataTSize : 0;
}
// Points into the raw block, so it must not be used after the last reference to that block has
// been released.
const uint8_t* AdsSymbolTables::SymbolBytesPointer(const SymbolData* data) const {
  const SymbolData* t = Table(data);
  return t && t->raw ? t->raw->symbols : nullptr;
}
const uint8_t* AdsSymbolTables::DatatypeBytesPointer(const SymbolData* data) const {
  const SymbolData* t = Table(data);
  return t && t->raw ? t->raw->datatypes : nullptr;
}

}  // namespace QbIoKyr
