// CAdsWatchServerR0, online change: the server's part of an install that
// keeps the handles (dynamic entries carried by their path texts or
// invalidated, linked handles, interface pointers and pointer locations),
// the merge of the owner's additional symbol data blocks with its
// datatype checks (PerformSymbolOnlineChange and the block operations),
// the value snapshot and compare, the table reset and the interface and
// pointer walks.
//
// All of it runs in the server's request context (downloads, the owner's
// block calls in its configuration context), never in the cycle. The new
// table is built aside and exchanged in one install; while the install
// runs the tables' busy flag is set, and the notification run answers
// "busy" meanwhile.
#include <algorithm>
#include <cstring>

#include "ads/AdsEntries.h"
#include "ads/AdsLocationTables.h"
#include "ads/CAdsWatchServerR0.h"
#include "framework/module/MemoryWrappers.h"

namespace QbIoKyr {
namespace {

constexpr uint32_t kNoTable = 0x98110718;
constexpr uint32_t kBlockNotMerged = 0x9811070C;
constexpr uint32_t kMergeFailed = 0x80004005;
// Answered by the snapshot and the compare when the caller's buffer has fewer bytes left than the
// next symbol needs.
constexpr uint32_t kShort = 0x98110705;
// Answered when a value differs from its snapshot, and also by the snapshot when a symbol marked
// for pointer fix-up is not eight bytes long.
constexpr uint32_t kDiffers = 0x98110706;
constexpr uint32_t kEmptyTableDynamicEntries = 2048;
// Depth limit of the recursive value walks. Beyond it CompareValue falls back to comparing plain
// bytes and the pointer walks stop without an error, so type names that lead back to themselves
// cannot recurse without end.
constexpr uint32_t kMaxCompareSteps = 64;

// Bit 23 separates the two handle kinds; the 23 bits below it are the index, which is why static
// indexes are masked with 0x7FFFFF.
bool IsDynamic(uint32_t handle) { return (handle & 0x800000) != 0; }

// A framework result in the server's own form.
uint32_t DeviceForm(uint32_t code) { return (code & 0xFFFF0000u) == 0 ? 0x98110000u | code : code; }

// An additional symbol data block: six words, the symbol entries, the
// datatype entries.
struct BlockView {
  uint32_t symbols, symbolBytes, datatypes, datatypeBytes;
  const uint8_t* symbolData;
  const uint8_t* datatypeData;
};
// Only splits the block and checks nothing; the entries are checked when MergeSymbolData walks
// them. With symbolBytes 100 the symbols start at offset 24 and the datatypes at 124. The pointers
// lead into the block itself, which must therefore outlive every table merged from it.
BlockView ViewOf(const void* block) {
  BlockView v{};
  const auto* b = static_cast<const uint8_t*>(block);
  v.symbols = AdsLoad32(b);
  v.symbolBytes = AdsLoad32(b + 4);
  v.datatypes = AdsLoad32(b + 8);
  v.datatypeBytes = AdsLoad32(b + 12);
  v.symbolData = b + 24;
  v.datatypeData = v.symbolData + v.symbolBytes;
  return v;
}

// Among entries of one name the complete ones sort before the incomplete ones. MergeSymbolData
// relies on this: an incomplete entry that comes first under its name has no complete counterpart.
bool DatatypeLess(const DatatypeRecord& a, const DatatypeRecord& b) {
  const int order = CompareNamesNoCase(DatatypeName(a.entry), DatatypeName(b.entry));
  if (order != 0) return order < 0;
  return !(DatatypeFlags(a.entry) & kDtFlagIncomplete) && (DatatypeFlags(b.entry) & kDtFlagIncomplete);
}
bool SymbolLess(const SymbolRecord& a, const SymbolRecord& b) {
  return CompareNamesNoCase(SymbolName(a.entry), SymbolName(b.entry)) < 0;
}

// Compares instead of subtracting, since a 64-bit difference would not fit the int result.
int Order(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The deep compare of two datatypes of one name: -1, 0 or 1.
int DeepCompare(const uint8_t* a, const uint8_t* b, uint32_t depth) {
  // Nesting beyond the limit counts as equal, which also ends the recursion.
  if (depth > kMaxSubItemDepth) return 0;
  int o;
  if ((o = Order(DatatypeSize(a), DatatypeSize(b))) != 0) return o;
  if ((o = Order(DatatypeArrayDims(a), DatatypeArrayDims(b))) != 0) return o;
  if ((o = Order(DatatypeSubItemCount(a), DatatypeSubItemCount(b))) != 0) return o;
  if ((o = Order(DatatypeAdsType(a), DatatypeAdsType(b))) != 0) return o;
  if ((o = Order(DatatypeOffs(a), DatatypeOffs(b))) != 0) return o;
  if ((o = Order(DatatypeNameLength(a), DatatypeNameLength(b))) != 0) return o;
  if ((o = Order(DatatypeTypeNameLength(a), DatatypeTypeNameLength(b))) != 0) return o;
  if ((o = CompareNamesNoCase(DatatypeTypeName(a), DatatypeTypeName(b))) != 0) return o < 0 ? -1 : 1;
  // One count serves both types, because different counts have already returned above.
  const uint32_t subs = DatatypeSubItemCount(a);
  const uint8_t* sa = subs ? DatatypeSubItem(a, 0) : nullptr;
  const uint8_t* sb = subs ? DatatypeSubItem(b, 0) : nullptr;
  for (uint32_t i = 0; i < subs && sa && sb; ++i) {
    if ((o = DeepCompare(sa, sb, depth + 1)) != 0) return o;
    // Entries vary in length, so each side advances by its own length word.
    sa += DatatypeLength(sa);
    sb += DatatypeLength(sb);
  }
  return 0;
}

// A type without a GUID is compared as sixteen zero bytes, so two types that both lack one match.
bool SameGuid(const uint8_t* a, const uint8_t* b) {
  static const uint8_t zero[16] = {};
  return std::memcmp(a ? a : zero, b ? b : zero, 16) == 0;
}

// Bit symbols state their size in bits, which is rounded up to whole bytes: 9 bits need 2 bytes.
// Snapshot and compare both use this size and so step through the buffer alike.
uint32_t SymbolByteSize(const uint8_t* entry) {
  const uint64_t size = SymbolSize(entry);
  return uint32_t((SymbolFlags(entry) & kSymFlagBitValue) ? (size + 7) / 8 : size);
}

}  // namespace

// Log callback whose context must be the server object. The text is passed as an argument, not as
// the format, so percent signs in symbol names do no harm.
void CAdsWatchServerR0::SymbolTablesLog(void* context, uint32_t level, const char* text) {
  static_cast<CAdsWatchServerR0*>(context)->Log(level, "%s", text);
}

// --- install ------------------------------------------------------------------

void CAdsWatchServerR0::CarryOverOnlineChange(SymbolData* fresh, SymbolData* old, AdsDynSymbolArrayEntry* moved) {
  // The invalidated entries keep their handles first, so that no carried
  // chain takes one of them.
  symbolTables_.CarryInvalidated(fresh, moved);
  // Static handles by name, and every dynamic entry whose path text still
  // names an entry of the same shape, under its handles.
  if (!fresh->prepared) RebindDynamicSymbols(fresh, old);
  // The new table's references are taken before the old table's are released. In the other order
  // an interface listed in both could lose its last reference in between.
  HoldInterfacePointers(fresh, true);
  HoldInterfacePointers(old, false);
  // Uses what was recorded when the old table came in. The new table is recorded only afterwards,
  // so its records show the memory as the restore left it.
  RestorePointers(old, fresh);
  RecordPointers(fresh);
  InvalidateUncarriedEntries(fresh, old);
  // Comes after the invalidation, because a link whose target was not carried is released in the
  // new table, where the invalidated entry has been placed by then.
  CarryLinkedHandles(fresh, old);
}

// Reads the pointer stored at the location and changes the count of the object behind it, leaving
// the location itself untouched. A null pointer is passed over.
void CAdsWatchServerR0::ReferenceInterfaceAt(void* location, bool addRef) {
  IBaseInterface* itf = nullptr;
  std::memcpy(&itf, location, sizeof itf);
  if (!itf) return;
  if (addRef)
    itf->AddRef();
  else
    itf->Release();
}

void CAdsWatchServerR0::HoldInterfacePointers(SymbolData* table, bool addRef) {
  // There may be no old table to release from.
  if (!table) return;
  for (uint32_t i = 0; i < table->nInterfacePointers; ++i) {
    const InterfacePointerLocation& at = table->interfacePointers[i];
    // Goes in as the length wanted and comes back as the length available; a location with less
    // than a whole pointer is skipped.
    uint32_t length = sizeof(void*), flags = 0;
    if (void* location = ResolveAddressHook(at.indexGroup, at.indexOffset, &length, &flags))
      if (length >= sizeof(void*)) ReferenceInterfaceAt(location, addRef);
  }
}

// Notes for each pointer location its address, its present raw value and, if the pointer hook
// accepts it, the value read behind the address. RestorePointers uses these notes at the next
// online change, when this table is the old one.
void CAdsWatchServerR0::RecordPointers(SymbolData* fresh) {
  for (uint32_t i = 0; i < fresh->nPointerTableRecords; ++i) {
    PointerTableRecord& record = fresh->pointerTable[i];
    uint32_t length = sizeof(uint64_t), flags = 0;
    void* location = ResolveAddressHook(record.indexGroup, record.indexOffset, &length, &flags);
    if (!location || length < sizeof(uint64_t)) continue;
    record.location = location;
    std::memcpy(&record.recorded, location, sizeof record.recorded);
    // The hook works on the location itself here. A null pointer or a refusal leaves the resolved
    // value as it was before.
    if (record.recorded == 0 || PointerValueHook(1, nullptr, location) != kAdsOk) continue;
    uint64_t value = 0;
    ReadValueBehindAddress(fresh, record.indexGroup, record.indexOffset, sizeof value, &value);
    record.resolved = value;
  }
}

void CAdsWatchServerR0::RestorePointers(SymbolData* old, SymbolData* fresh) {
  for (uint32_t i = 0; i < old->nPointerTableRecords; ++i) {
    PointerTableRecord& record = old->pointerTable[i];
    // Records without a location were not reachable when they were recorded, and those without a
    // target have nowhere to write to.
    if (!record.location || !record.target) continue;
    uint64_t now = 0;
    std::memcpy(&now, record.location, sizeof now);
    if (now == record.recorded) {
      // All bits set marks a record without a resolved value, so nothing is written for it.
      if (record.resolved != ~uint64_t(0)) std::memcpy(record.target, &record.resolved, sizeof record.resolved);
      continue;
    }
    uint64_t value = (now & ~uint64_t(0xFF)) | 1;
    if (PointerValueHook(1, nullptr, &value) == kAdsOk)
      ReadValueBehindAddress(fresh, record.indexGroup, record.indexOffset, sizeof value, &value);
  }
}

void CAdsWatchServerR0::InvalidateUncarriedEntries(SymbolData* fresh, SymbolData* old) {
  // What the rebinding left with the old symbols did not resolve to an
  // entry of the same shape: it is logged and becomes an invalidated entry
  // under its handle, which answers 0x722 until the client releases it.
  for (uint32_t i = 0; i < old->nSymbolArray; ++i) {
    SymbolRecord& record = old->pSymbolArray[i];
    // The root is read again each round. The entry has to leave the old tree before
    // InvalidateUnder takes it, and this removal is also what ends the loop.
    while (AdsDynSymbolArrayEntry* entry = record.dynEntryTree) {
      DynTreeRemove(&record.dynEntryTree, entry);
      char* text = old->rebuildBuffer;
      const uint32_t length = AdsGetSymbolName(*entry, text, sizeof old->rebuildBuffer, old);
      // The name is looked up only if it was rebuilt in full, with the stored length and within
      // the buffer. Otherwise the entry is invalidated without a log line.
      if (length != 0 && length == entry->symNameLength && length < sizeof old->rebuildBuffer) {
        uint32_t result = kAdsErrorSymbolNotFound;
        // The lookup in the new table only chooses the log text. If it yields a dynamic handle,
        // the reference it took is given back below and nothing is logged.
        const uint32_t handle = GetHandleByName(text, length, &result, fresh, 1);
        if (handle == 0)
          Log(kAdsLogWarning, "CAdsWatchServerR0::AdsSymbolDownload2 (Online Change) Symbol '%s' removed", text);
        else if (!IsDynamic(handle))
          Log(kAdsLogWarning,
              "CAdsWatchServerR0::AdsSymbolDownload2 (Online Change) Symbol '%s' changed from dynamic to static",
              text);
        else
          ReleaseDynamicHandle(handle, fresh);
      }
      // Done for every entry still in the old tree, whatever the lookup found.
      symbolTables_.InvalidateUnder(fresh, *entry);
    }
  }
}

// Moves the link from one symbol to another handle into the new table. A link survives only if its
// symbol kept its handle and its target still exists; a dropped dynamic link gives back the count
// it held, while a static one holds none.
void CAdsWatchServerR0::CarryLinkedHandles(SymbolData* fresh, SymbolData* old) {
  for (uint32_t i = 0; i < old->nSymbolArray; ++i) {
    const SymbolRecord& was = old->pSymbolArray[i];
    const uint32_t linked = was.linkedHandle;
    if (linked == 0) continue;
    const uint32_t index = was.handle & 0x7FFFFF;
    // The slot alone proves nothing, so the record's handle is compared with the old one as well
    // before a link is set.
    SymbolRecord* now = index < fresh->handleTableSlots ? fresh->handleTable[index] : nullptr;
    if (IsDynamic(linked)) {
      const AdsDynSymbolArrayEntry* target = DynEntryByHandle(linked, old);
      // Being found in the old table is not enough: only the carried flag tells that the target
      // lives on under its handle.
      const bool carried = target && (target->flags & kDynFlagCarried);
      if (now && now->handle == was.handle && carried) {
        now->linkedHandle = linked;
      } else {
        // No record holds the link any more (or its target became an
        // invalidated entry): the count the link held goes.
        ReleaseDynamicHandle(linked, fresh);
      }
    } else if (now && now->handle == was.handle && (linked & 0x7FFFFF) < symbolTables_.StaticSymbolCount()) {
      now->linkedHandle = linked;
    }
  }
}

// Goes from the address to a symbol name, from the name to a handle and from there to the symbol's
// own address, whose bytes it reads. It returns kAdsOk even when a step finds nothing; *value is
// then 0, which cannot be told from a stored zero.
uint32_t CAdsWatchServerR0::ReadValueBehindAddress(SymbolData* data, uint32_t indexGroup, uint32_t indexOffset,
                                                   uint32_t size, uint64_t* value) {
  if (value) *value = 0;
  if (!data) data = symbolTables_.Installed();
  if (!data) return kAdsOk;
  // The name is built in the table's own rebuildBuffer and overwrites whatever text was there, so
  // a caller must not keep a name in it across this call.
  const uint32_t length =
      GetSymbolNameByAddress(indexGroup, indexOffset, size, data->rebuildBuffer, sizeof data->rebuildBuffer, data);
  if (length == 0 || length >= sizeof data->rebuildBuffer) return kAdsOk;
  uint32_t result = kAdsErrorSymbolNotFound;
  const uint32_t handle = GetHandleByName(data->rebuildBuffer, length, &result, data, 1);
  if (handle == 0) return kAdsOk;
  uint32_t group = 0, offset = 0, bytes = 0;
  if (IsDynamic(handle)) {
    if (const AdsDynSymbolArrayEntry* entry = DynEntryByHandle(handle, data)) {
      group = entry->iGroup;
      offset = entry->iOffs;
      bytes = entry->size;
    }
  } else if (const SymbolRecord* record =
                 (handle & 0x7FFFFF) < data->handleTableSlots ? data->handleTable[handle & 0x7FFFFF] : nullptr) {
    group = SymbolIndexGroup(record->entry);
    offset = SymbolIndexOffset(record->entry);
    bytes = SymbolByteSize(record->entry);
  }
  // The copy is limited by the symbol size, the room at the address and the eight bytes of *value.
  // A 4-byte symbol fills the first four bytes and leaves the others zero.
  uint32_t room = bytes, flags = 0;
  if (bytes != 0)
    if (const void* address = AddressOfIndex(group, offset, &room, &flags))
      if (value) std::memcpy(value, address, std::min<uint32_t>({bytes, room, uint32_t(sizeof *value)}));
  // Gives back the reference GetHandleByName took, once the entry's fields are no longer needed.
  // Static handles carry none.
  if (IsDynamic(handle)) ReleaseDynamicHandle(handle, data);
  return kAdsOk;
}

// --- blocks -------------------------------------------------------------------

SymbolData* CAdsWatchServerR0::MergeSymbolData(const SymbolData* base, const void* add, const void* remove,
                                               uint32_t* failure) {
  *failure = kMergeFailed;
  // 2. The blocks of the new table, in their order, and the totals.
  const void* const* merged = base->addSymData;
  // With blocks A and B merged, removing A and adding C gives two blocks, B and C.
  uint64_t blocks = 0;
  for (uint32_t i = 0; i < base->nAddSymData; ++i)
    if (merged[i] != remove) ++blocks;
  if (add) ++blocks;
  const SymbolDataRaw* raw = base->raw;
  uint64_t nSymbols = raw->symbolCount, nDatatypes = raw->datatypeCount;
  // Visits the remaining blocks in their old order and the added one last, and stops when a visit
  // returns false. Counting, listing and both index passes go through it, so they see the same
  // blocks in the same order.
  auto eachBlock = [&](auto&& visit) {
    for (uint32_t i = 0; i < base->nAddSymData; ++i)
      if (merged[i] != remove && !visit(merged[i])) return false;
    return !add || visit(add);
  };
  eachBlock([&](const void* b) {
    const BlockView v = ViewOf(b);
    nSymbols += v.symbols;
    nDatatypes += v.datatypes;
    return true;
  });
  // Checked on the totals before anything is allocated, so this exit has nothing to free.
  if (nSymbols > kMaxStaticHandles || nDatatypes > 0x800000) {
    Log(kAdsLogError, "CAdsWatchServerR0::PerformSymbolOnlineChange, failed!");
    return nullptr;
  }

  // 3. One allocation as a download makes it, with the list of blocks.
  const uint32_t nDyn = base->nDynSymbolPools;
  // Leaves a slot for each static index handed out so far and one for each symbol, as if all names
  // were new: 100 indexes and 30 symbols give 130 slots.
  const uint64_t handleSlots = uint64_t(symbolTables_.StaticSymbolCount()) + nSymbols;
  const SymbolDataLayout layout(nSymbols, handleSlots, nDyn, nDatatypes);
  const uint64_t blockListBytes = blocks * sizeof(void*);
  const uint64_t total = layout.Bytes() + blockListBytes;
  auto* bytes = static_cast<uint8_t*>(QbMemAllocateWrapper(total));
  if (!bytes) {
    Log(kAdsLogError, "CAdsWatchServerR0::PerformSymbolOnlineChange, failed!");
    return nullptr;
  }
  // Parts not yet filled have to read as zero, because fail() may free the table at any stage of
  // the build.
  std::memset(bytes, 0, total);
  auto* data = reinterpret_cast<SymbolData*>(bytes);
  // Place sets up the arrays inside the one allocation; the block list takes the extra bytes
  // behind them.
  data->addSymData = reinterpret_cast<const void**>(layout.Place(data));
  data->handleTableSlots = uint32_t(handleSlots);
  data->raw = base->raw;
  // The downloaded data is shared with the base table, not copied. The count has to rise before
  // any path can free the new table.
  ++data->raw->refCount;
  data->requestedDynEntries = base->requestedDynEntries;
  data->passThrough = base->passThrough;
  data->keptFlags = base->keptFlags;
  std::memcpy(data->kept, base->kept, sizeof data->kept);
  data->symbolVersion = base->symbolVersion;
  data->onlineChangeMode = 1;
  eachBlock([&](const void* b) {
    data->addSymData[data->nAddSymData++] = b;
    return true;
  });
  // Common exit for errors after the allocation: logs, frees the half-built table and returns
  // null. *failure still holds kMergeFailed from the start.
  auto fail = [&](const char* format, const char* name) {
    if (name)
      Log(kAdsLogError, format, name);
    else
      Log(kAdsLogError, "%s", format);
    symbolTables_.FreeSymbolData(data);
    return nullptr;
  };

  // 4. The datatype index: the downloaded datatypes, then each block's.
  uint32_t n = 0;
  auto addDatatypes = [&](const uint8_t* from, uint32_t count, uint32_t size) {
    uint64_t offs = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t remaining = size - offs;
      // At least four bytes must remain before the length word may be read, and the entry must end
      // within its data. The last test keeps the index within the places allocated for it.
      if (remaining < 4 || DatatypeLength(from + offs) > remaining || n >= nDatatypes) {
        Log(kAdsLogError, "CAdsWatchServerR0::PerformSymbolOnlineChange, offs > m_nDataTSize!");
        return false;
      }
      const uint32_t length = CheckDatatypeEntry(from + offs, remaining);
      if (length == 0) {
        Log(kAdsLogError, "CAdsWatchServerR0::PerformSymbolOnlineChange, failed!");
        return false;
      }
      data->datatypeIndex[n++].entry = from + offs;
      offs += length;
    }
    // Count and byte total must agree: two entries of 40 bytes in an area of 100 end at 80 and are
    // refused.
    if (offs != size) {
      Log(kAdsLogError, "CAdsWatchServerR0::PerformSymbolOnlineChange, offs != m_nDataTSize!");
      return false;
    }
    return true;
  };
  // The downloaded entries go in first. With the stable sort below, the downloaded one then stands
  // before an equal one from a block and is the one kept.
  if (!addDatatypes(raw->datatypes, raw->datatypeCount, raw->m_nDataTSize) ||
      !eachBlock([&](const void* b) {
        const BlockView v = ViewOf(b);
        return addDatatypes(v.datatypeData, v.datatypes, v.datatypeBytes);
      }))
    return fail("CAdsWatchServerR0::PerformSymbolOnlineChange, failed!", nullptr);

  // 5., 6. Sorted, then one entry per name: an equal second entry, or an
  // incomplete one of the same GUID, is dropped.
  if (data->nAddSymData != 0 && n >= 2) std::stable_sort(data->datatypeIndex, data->datatypeIndex + n, DatatypeLess);
  if (n != 0 && (DatatypeFlags(data->datatypeIndex[0].entry) & kDtFlagIncomplete))
    return fail("CAdsWatchServerR0::PerformSymbolOnlineChange, incomplete1 data type '%s'",
                DatatypeName(data->datatypeIndex[0].entry));
  uint32_t kept = n ? 1 : 0;
  // Packs the index in place. The write position never passes the read position, so no unread
  // entry is overwritten: for the names A, A, B the second A is dropped and B moves from slot 2 to
  // slot 1.
  for (uint32_t i = 1; i < n; ++i) {
    const uint8_t* before = data->datatypeIndex[kept - 1].entry;
    const uint8_t* entry = data->datatypeIndex[i].entry;
    const bool incomplete = DatatypeFlags(entry) & kDtFlagIncomplete;
    if (CompareNamesNoCase(DatatypeName(before), DatatypeName(entry)) != 0) {
      // A complete entry of this name would have sorted ahead of it, so none exists and the type
      // stays undefined.
      if (incomplete)
        return fail("CAdsWatchServerR0::PerformSymbolOnlineChange, incomplete data type '%s'", DatatypeName(entry));
      data->datatypeIndex[kept++].entry = entry;
      continue;
    }
    const bool drop = DeepCompare(before, entry, 0) == 0 ||
                      (incomplete && SameGuid(DatatypeTypeGuid(before), DatatypeTypeGuid(entry)));
    if (!drop)
      return fail("CAdsWatchServerR0::PerformSymbolOnlineChange, different data type with same name '%s'",
                  DatatypeName(entry));
    // The downloaded byte totals now include an entry the index lacks, so this flag makes
    // UploadTotals count from the index.
    data->datatypeIndexRebuilt = 1;
  }
  data->nDatatypes = kept;

  // The name-sorted member and method arrays of the merged types (the
  // positions of the downloaded types' members were written at download).
  uint64_t subItemTotal = 0, methodTotal = 0;
  for (uint32_t i = 0; i < kept; ++i) {
    const uint8_t* entry = data->datatypeIndex[i].entry;
    if (DatatypeFlags(entry) & kDtFlagPersistentDatatype) {
      ++data->persistentDatatypeCount;
      data->persistentDatatypeBytes += DatatypeLength(entry);
    }
    // Only types with at least four members or methods get a sorted array. The filling loop below
    // must use the same limits, or it would write beyond the space summed up here.
    if (DatatypeSubItemCount(entry) >= 4) subItemTotal += DatatypeSubItemCount(entry);
    if (DatatypeMethodCount(entry) >= 4) methodTotal += DatatypeMethodCount(entry);
  }
  if (subItemTotal) data->subItemArrays = static_cast<const uint8_t**>(QbMemAllocateWrapper(subItemTotal * 8));
  if (methodTotal) data->methodArrays = static_cast<const uint8_t**>(QbMemAllocateWrapper(methodTotal * 8));
  // A null array is an error only where space was requested; with a total of 0 it is the normal
  // state.
  if ((subItemTotal && !data->subItemArrays) || (methodTotal && !data->methodArrays))
    return fail("CAdsWatchServerR0::PerformSymbolOnlineChange, failed!", nullptr);
  uint64_t subsPlaced = 0, methodsPlaced = 0;
  for (uint32_t i = 0; i < kept; ++i) {
    DatatypeRecord& record = data->datatypeIndex[i];
    const uint32_t subs = DatatypeSubItemCount(record.entry);
    if (subs >= 4) {
      const uint8_t** array = data->subItemArrays + subsPlaced;
      const uint8_t* sub = DatatypeSubItem(record.entry, 0);
      // Members vary in length and can only be reached by stepping from one to the next; the array
      // gives direct access to them.
      for (uint32_t k = 0; k < subs; ++k, sub += DatatypeLength(sub)) array[k] = sub;
      std::sort(array, array + subs,
                [](const uint8_t* a, const uint8_t* b) { return CompareNamesNoCase(DatatypeName(a), DatatypeName(b)) < 0; });
      // Each record points at its own part of the shared array, so the array has to live as long
      // as the table.
      record.subItems = array;
      subsPlaced += subs;
    }
    const uint32_t methods = DatatypeMethodCount(record.entry);
    if (methods >= 4) {
      const uint8_t** array = data->methodArrays + methodsPlaced;
      for (uint32_t k = 0; k < methods; ++k) array[k] = DatatypeMethod(record.entry, k);
      std::sort(array, array + methods,
                [](const uint8_t* a, const uint8_t* b) { return CompareNamesNoCase(MethodName(a), MethodName(b)) < 0; });
      record.methods = array;
      methodsPlaced += methods;
    }
  }

  // 7. The symbol index: the downloaded symbols, then each block's.
  uint32_t s = 0;
  // Same walk and same checks as for the datatypes, here over symbol entries: the length word must
  // be readable, the entry must fit, and the last one must end exactly at the stated size.
  auto addSymbols = [&](const uint8_t* from, uint32_t count, uint32_t size) {
    uint64_t offs = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t remaining = size - offs;
      if (remaining < 4 || SymbolLength(from + offs) > remaining || s >= nSymbols) {
        Log(kAdsLogError, "CAdsWatchServerR0::PerformSymbolOnlineChange, offs > m_nSymSize!");
        return false;
      }
      const uint32_t length = CheckSymbolEntry(from + offs, remaining);
      if (length == 0) {
        Log(kAdsLogError, "CAdsWatchServerR0::PerformSymbolOnlineChange, failed!");
        return false;
      }
      // Only the entry pointer is set here; the datatype is filled in after the sort.
      data->pSymbolArray[s++] = SymbolRecord{from + offs, nullptr, 0, 0, nullptr, nullptr};
      offs += length;
    }
    if (offs != size) {
      Log(kAdsLogError, "CAdsWatchServerR0::PerformSymbolOnlineChange, offs != m_nSymSize!");
      return false;
    }
    return true;
  };
  if (!addSymbols(raw->symbols, raw->symbolCount, raw->m_nSymSize) ||
      !eachBlock([&](const void* b) {
        const BlockView v = ViewOf(b);
        return addSymbols(v.symbolData, v.symbols, v.symbolBytes);
      }))
    return fail("CAdsWatchServerR0::PerformSymbolOnlineChange, failed!", nullptr);
  data->nSymbolArray = s;
  if (data->nAddSymData != 0 && s >= 2) std::stable_sort(data->pSymbolArray, data->pSymbolArray + s, SymbolLess);
  // The types are looked up in the new table's index, since a block may bring types that the
  // installed table does not have. That index has to be complete by now.
  for (uint32_t i = 0; i < s; ++i)
    data->pSymbolArray[i].datatype = FindDatatypeIn(data, SymbolTypeName(data->pSymbolArray[i].entry));

  // Every new name takes the next static index, which must stay below
  // bit 23; the interface and pointer locations of all symbols (the
  // persistent table stays the downloaded one's).
  if (uint64_t(symbolTables_.StaticSymbolCount()) + AdsSymbolTables::CountNewNames(data, base) >= kMaxStaticHandles ||
      symbolTables_.BuildLocations(data, false) != 0)
    return fail("CAdsWatchServerR0::PerformSymbolOnlineChange, failed!", nullptr);
  *failure = kAdsOk;
  return data;
}

// Builds a new table from the installed one, without the block to remove and with the block to
// add, and installs it. Either argument may be null. Errors up to the merge leave the installed
// table untouched, because the new one is built beside it.
uint32_t CAdsWatchServerR0::PerformSymbolOnlineChange(const void* add, const void* remove) {
  SymbolData* base = symbolTables_.Installed();
  // 1.
  if (!base) return kNoTable;
  if (remove) {
    bool found = false;
    // The block is recognized by its address, not its content, so the owner has to pass the same
    // pointer it added.
    for (uint32_t i = 0; i < base->nAddSymData && !found; ++i) found = base->addSymData[i] == remove;
    if (!found) return kBlockNotMerged;
  }
  // 2. - 7.
  uint32_t failure = kMergeFailed;
  SymbolData* fresh = MergeSymbolData(base, add, remove, &failure);
  if (!fresh) return failure ? failure : kMergeFailed;
  // 8.
  EnterValueCopy();
  // Passed by address: the new table goes in, and the table left in the variable after the call is
  // the one freed below, once the value copy has been left.
  SymbolData* replaced = fresh;
  AdsSymbolDownload2(&replaced);
  LeaveValueCopy();
  symbolTables_.FreeSymbolData(replaced);
  return kAdsOk;
}

uint32_t CAdsWatchServerR0::AddSymbolBlock(const void* block) {
  if (!block) return kMergeFailed;
  if (!symbolTables_.Installed()) {
    // The first block goes into an empty table, which stands in as the old
    // one without being installed.
    const uint32_t words[6] = {0, 0, 0, 0, kEmptyTableDynamicEntries, 0};
    SymbolData* empty = symbolTables_.AllocSymbolDataShort(words, nullptr, nullptr, 0, nullptr);
    if (!empty) return kMergeFailed;
    symbolTables_.AdoptUninstalled(empty);
  }
  return PerformSymbolOnlineChange(block, nullptr);
}

uint32_t CAdsWatchServerR0::RemoveSymbolBlock(const void* block) {
  if (!block) return kBlockNotMerged;
  return PerformSymbolOnlineChange(nullptr, block);
}

// Both changes go into one merge and one install, so clients do not meet a table in which neither
// block is present. Unlike AddSymbolBlock it creates no empty table and fails if none is
// installed.
uint32_t CAdsWatchServerR0::ReplaceSymbolBlock(const void* oldBlock, const void* newBlock) {
  return PerformSymbolOnlineChange(newBlock, oldBlock);
}

// Returns true only if the totals describe the downloaded data alone. It returns false once blocks
// contribute or the datatype index was rebuilt. Without a table the totals are 0 and the result is
// true.
bool CAdsWatchServerR0::UploadTotals(bool datatypes, const SymbolData* data, uint32_t* count,
                                     uint32_t* bytes) const {
  uint64_t n = 0, total = 0;
  bool raw = true;
  if (data && data->raw) {
    if (datatypes && data->datatypeIndexRebuilt) {
      // Dropped duplicates are missing from the index but still contained in the raw and block
      // sizes, so the bytes are summed entry by entry here.
      raw = false;
      n = data->nDatatypes;
      for (uint32_t i = 0; i < data->nDatatypes; ++i) total += DatatypeLength(data->datatypeIndex[i].entry);
    } else {
      n = datatypes ? data->raw->datatypeCount : data->raw->symbolCount;
      total = datatypes ? data->raw->m_nDataTSize : data->raw->m_nSymSize;
      for (uint32_t i = 0; i < data->nAddSymData; ++i) {
        const BlockView v = ViewOf(data->addSymData[i]);
        n += datatypes ? v.datatypes : v.symbols;
        total += datatypes ? v.datatypeBytes : v.symbolBytes;
        raw = false;
      }
    }
  }
  if (count) *count = uint32_t(n);
  if (bytes) *bytes = uint32_t(total);
  return raw;
}

// --- snapshot and compare -----------------------------------------------------

uint32_t CAdsWatchServerR0::SnapshotSymbolValues(uint32_t* remaining, uint8_t** cursor, bool fixUp,
                                                 SymbolData* data) {
  // The values are written back to back in the order of the symbol array, without names or
  // padding. AdsCompareSymbolsData has to skip the same symbols and use the same sizes, or it
  // would read the buffer out of step.
  if (!data) data = symbolTables_.Installed();
  if (!data || !remaining || !cursor) return DeviceForm(kAdsErrorSymbolNotFound);
  uint8_t* at = *cursor;
  uint32_t room = *remaining;
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    const SymbolRecord& record = data->pSymbolArray[i];
    const uint32_t extended = SymbolExtendedFlags(record.entry);
    if (extended & kSymExtNoSnapshot) continue;
    const uint32_t size = SymbolByteSize(record.entry);
    if (room < size) return kShort;
    if (fixUp && (extended & kSymExtPointerFixUp) && size != 8) return kDiffers;
    uint32_t length = size;
    // Reading by handle delivers bit values starting at bit 0, the form the compare expects.
    const uint32_t result = ReadByHandle(0xF005, record.handle, &length, at);
    if (result != kAdsOk) return DeviceForm(result);
    if (fixUp) {
      // Works on the copy in the buffer, so the symbol's own memory keeps its pointer.
      if (extended & kSymExtPointerFixUp) PointerValueHook(1, record.datatype, at);
      if (record.datatype && (DatatypeFlags(record.datatype) & kDtFlagPointerValues))
        HookPointerMembers(record.datatype, at, 1);
    }
    at += size;
    room -= size;
  }
  *cursor = at;
  *remaining = room;
  return kAdsOk;
}

// Compares two values by walking their type, so that static and property members and most
// non-persistent ones do not count. Arrays are split into elements, structures into members, and a
// type that only names another is followed to that one.
uint32_t CAdsWatchServerR0::CompareValue(const uint8_t* type, const uint8_t* now, const uint8_t* then, uint64_t size,
                                         uint32_t depth) {
  if (!type || depth > kMaxCompareSteps) return std::memcmp(now, then, size) == 0 ? kAdsOk : kDiffers;
  const uint32_t flags = DatatypeFlags(type);
  if (DatatypeArrayDims(type) != 0) {
    uint64_t elements = 1;
    for (uint32_t d = 0; d < DatatypeArrayDims(type); ++d) elements *= AdsLoad32(DatatypeArrayDimension(type, d) + 4);
    // The smaller of type size and value size is divided, so no element lies beyond the value.
    // Dimensions of 2 and 3 with 24 bytes give 6 elements of 4 bytes.
    const uint64_t elementSize = elements ? std::min<uint64_t>(DatatypeSize(type), size) / elements : 0;
    const uint8_t* element = FindDatatypeIn(symbolTables_.Installed(), DatatypeTypeName(type));
    if (!element || elementSize == 0) return std::memcmp(now, then, size) == 0 ? kAdsOk : kDiffers;
    for (uint64_t k = 0; k < elements; ++k)
      if (CompareValue(element, now + k * elementSize, then + k * elementSize, elementSize, depth + 1) != kAdsOk)
        return kDiffers;
    return kAdsOk;
  }
  if (DatatypeSubItemCount(type) == 0) {
    const char* base = DatatypeTypeName(type);
    // A type naming itself is not followed but compared as bytes right away.
    if (*base)
      if (const uint8_t* named = FindDatatypeIn(symbolTables_.Installed(), base); named && named != type)
        return CompareValue(named, now, then, size, depth + 1);
    if (flags & kDtFlagPointerValues) PointerValueHook(0, type, const_cast<uint8_t*>(now));
    return std::memcmp(now, then, size) == 0 ? kAdsOk : kDiffers;
  }
  const uint8_t* sub = DatatypeSubItem(type, 0);
  for (uint32_t i = 0; i < DatatypeSubItemCount(type) && sub; ++i, sub += DatatypeLength(sub)) {
    const uint32_t subFlags = DatatypeFlags(sub);
    if (subFlags & (kDtFlagStatic | kDtFlagProperty)) continue;
    // Non-persistent members may differ without counting as a change, except for those that hold
    // pointer values.
    if ((subFlags & kDtFlagNoPersistence) && !(subFlags & kDtFlagPointerValues)) continue;
    const uint64_t offs = DatatypeOffs(sub), subSize = DatatypeSize(sub);
    // Offset and size are in bits here, hence the bound of size * 8. A member at offset 9 with
    // size 2 is bits 1 and 2 of byte 1.
    if (subFlags & kDtFlagBitValues) {
      // Bit members count bits: only the member's own bits are compared.
      if (offs + subSize > size * 8) continue;
      for (uint64_t bit = offs; bit < offs + subSize; ++bit)
        if (((now[bit / 8] ^ then[bit / 8]) >> (bit % 8)) & 1) return kDiffers;
      continue;
    }
    // A member reaching beyond the value is skipped, so nothing outside the two buffers is read.
    if (offs + subSize > size) continue;
    if (subFlags & kDtFlagPointerValues) PointerValueHook(0, sub, const_cast<uint8_t*>(now + offs));
    const uint8_t* subType = FindDatatypeIn(symbolTables_.Installed(), DatatypeTypeName(sub));
    if (CompareValue(subType, now + offs, then + offs, subSize, depth + 1) != kAdsOk) return kDiffers;
  }
  return kAdsOk;
}

// Walks the symbols as SnapshotSymbolValues does and stops at the first difference. The caller's
// cursor and remaining count move only when the whole table matched.
uint32_t CAdsWatchServerR0::AdsCompareSymbolsData(uint32_t* remaining, const uint8_t** cursor, SymbolData* data) {
  if (!data) data = symbolTables_.Installed();
  if (!data || !remaining || !cursor) return DeviceForm(kAdsErrorSymbolNotFound);
  const uint8_t* at = *cursor;
  uint32_t room = *remaining;
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    SymbolRecord& record = data->pSymbolArray[i];
    if (SymbolExtendedFlags(record.entry) & kSymExtNoSnapshot) continue;
    const uint32_t size = SymbolByteSize(record.entry);
    if (room < size) return kShort;
    const uint8_t* current = nullptr;
    uint8_t bits[256];
    if (SymbolFlags(record.entry) & kSymFlagBitValue) {
      // Bit values are compared as the snapshot read them: from bit 0 on.
      uint32_t length = size;
      // If the value cannot be read, current stays null: the symbol is then not compared, but its
      // bytes in the snapshot are still stepped over.
      if (size <= sizeof bits && ReadByHandle(0xF005, record.handle, &length, bits) == kAdsOk) current = bits;
    } else {
      uint32_t length = size, flags = 0;
      current = static_cast<const uint8_t*>(
          ResolveAddressHook(SymbolIndexGroup(record.entry), SymbolIndexOffset(record.entry), &length, &flags));
    }
    if (current && CompareValue(record.datatype, current, at, size, 0) != kAdsOk) {
      // Only the first four bytes of each value go into the log, fewer for smaller symbols, so
      // both words can look equal although the values differ further on.
      uint32_t nowWord = 0, thenWord = 0;
      std::memcpy(&nowWord, current, std::min<uint32_t>(size, 4));
      std::memcpy(&thenWord, at, std::min<uint32_t>(size, 4));
      Log(kAdsLogWarning, "CAdsWatchServerR0::AdsCompareSymbolsData compare symbl '%s' (%x/%x) failed",
          SymbolName(record.entry), nowWord, thenWord);
      return kDiffers;
    }
    at += size;
    room -= size;
  }
  *cursor = at;
  *remaining = room;
  return kAdsOk;
}

// --- reset and walks ------------------------------------------------------------

void CAdsWatchServerR0::ResetSymbolTable() {
  symbolTables_.FreeInstalled();
  // New names take the next static index from this count, so after the reset the numbering begins
  // again at 0.
  symbolTables_.SetStaticSymbolCount(0);
}

// Gives back the reference behind every interface location of the installed table. With clear set
// the locations become null, and a later walk passes over them instead of releasing the same
// reference twice.
uint32_t CAdsWatchServerR0::ReleaseInterfacePointers(bool clear) {
  SymbolData* data = symbolTables_.Installed();
  if (!data) return kAdsOk;
  for (uint32_t i = 0; i < data->nInterfacePointers; ++i) {
    const InterfacePointerLocation& at = data->interfacePointers[i];
    uint32_t length = sizeof(void*), flags = 0;
    void* location = ResolveAddressHook(at.indexGroup, at.indexOffset, &length, &flags);
    if (!location || length < sizeof(void*)) continue;
    ReferenceInterfaceAt(location, false);
    if (clear) std::memset(location, 0, sizeof(void*));
  }
  return kAdsOk;
}

// Applies the pointer hook to each element of an array by calling HookPointerMembers on it. The
// first error ends the walk, and elements already handled stay changed.
uint32_t CAdsWatchServerR0::HookArrayPointers(const uint8_t* type, uint8_t* address, uint32_t mode, uint32_t depth) {
  if (!type || !address || depth > kMaxCompareSteps || DatatypeArrayDims(type) == 0) return kAdsOk;
  uint64_t elements = 1;
  for (uint32_t d = 0; d < DatatypeArrayDims(type); ++d) elements *= AdsLoad32(DatatypeArrayDimension(type, d) + 4);
  const uint64_t elementSize = elements ? DatatypeSize(type) / elements : 0;
  const uint8_t* element = FindDatatypeIn(symbolTables_.Installed(), DatatypeTypeName(type));
  if (!element || elementSize == 0) return kAdsOk;
  for (uint64_t k = 0; k < elements; ++k) {
    const uint32_t result = HookPointerMembers(element, address + k * elementSize, mode, depth + 1);
    if (result != kAdsOk) return result;
  }
  return kAdsOk;
}

uint32_t CAdsWatchServerR0::HookStructPointers(const uint8_t* type, uint8_t* address, uint32_t mode, uint32_t depth) {
  if (!type || !address || depth > kMaxCompareSteps) return kAdsOk;
  const uint8_t* sub = DatatypeSubItemCount(type) ? DatatypeSubItem(type, 0) : nullptr;
  for (uint32_t i = 0; i < DatatypeSubItemCount(type) && sub; ++i, sub += DatatypeLength(sub)) {
    const uint32_t flags = DatatypeFlags(sub);
    // Static and property members have no place inside the structure, so there is no address to
    // hand to the hook.
    if (flags & (kDtFlagStatic | kDtFlagProperty)) continue;
    uint8_t* at = address + DatatypeOffs(sub);
    const uint8_t* subType = FindDatatypeIn(symbolTables_.Installed(), DatatypeTypeName(sub));
    uint32_t result = kAdsOk;
    // A member marked itself is a pointer or an array of them and goes to the hook; otherwise its
    // type may contain pointers deeper down and is walked instead.
    if (flags & kDtFlagPointerValues) {
      if (subType && DatatypeArrayDims(subType) != 0)
        result = HookArrayPointers(subType, at, mode, depth + 1);
      else
        result = PointerValueHook(mode, subType ? subType : sub, at);
    } else if (subType && (DatatypeFlags(subType) & kDtFlagPointerValues)) {
      result = HookPointerMembers(subType, at, mode, depth + 1);
    }
    // Codes from a nested walk already have the device form and pass through unchanged.
    if (result != kAdsOk) return DeviceForm(result);
  }
  return kAdsOk;
}

// Entry point of the three walks, which call one another. Every call raises the depth, and one
// nested structure costs two steps, this method and HookStructPointers, so the limit of 64 is
// reached after about 32 levels.
uint32_t CAdsWatchServerR0::HookPointerMembers(const uint8_t* type, uint8_t* address, uint32_t mode, uint32_t depth) {
  if (!type || !address || depth > kMaxCompareSteps) return kAdsOk;
  if (DatatypeArrayDims(type) != 0) return HookArrayPointers(type, address, mode, depth + 1);
  if (DatatypeSubItemCount(type) != 0) return HookStructPointers(type, address, mode, depth + 1);
  const uint32_t result = PointerValueHook(mode, type, address);
  return result == kAdsOk ? kAdsOk : DeviceForm(result);
}

}  // namespace QbIoKyr
