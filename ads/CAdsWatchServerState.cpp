// The run-time state of CAdsWatchServerR0 as a binary image (size, write,
// verify, read back into a new server) and as a JSON dump, and the value
// snapshot with its dump.
//
// The image, little-endian, in this order:
//   u32 dynamic pool capacity, u32 dynamic entries in use;
//   u32 entry count, then per entry of every symbol's entry tree (symbols
//   in index order, each tree node, left subtree, right subtree): u32
//   handle, refCnt, iGroup, iOffs, pidOffs, size, symNameLength; u64 pSym
//   as distance from the symbol index; u64 pDType as distance from the
//   datatype bytes (all ones: none); u64 pDeRef as distance of the chain
//   entry's index from the first entry (all ones: no chain), and with a
//   chain its first element's u32 iGroup, u32 size, u64 pSym (all ones:
//   none);
//   u32 free count, one u32 handle per free entry in list order;
//   per task index: u32 client count, per client its 8-byte AMS address,
//   u32 m_nIndexToSend, m_cbWatchSize, m_cbNoteBufSize, u32 watch count.
// Reading back checks every distance against the new tables and every
// handle against the new pools before it is used.
//
// Runs in the configuration or request context, never in the cycle.
#include <cstring>

#include "ads/AdsDynEntryTree.h"
#include "ads/AdsCodes.h"
#include "ads/AdsLock.h"
#include "ads/CAdsWatch.h"
#include "framework/module/MemoryWrappers.h"
#include "ads/AdsEntries.h"
#include "ads/AdsSymbolData.h"
#include "ads/CAdsJsonWriter.h"
#include "ads/CAdsWatchClientList.h"
#include "ads/CAdsWatchServerR0.h"

namespace QbIoKyr {
namespace {

// Also the answer to a null buffer argument in write, verify, read and snapshot, and to a size
// that would no longer fit in 32 bits.
constexpr uint32_t kShort = 0x98110705;
// Verify returns this at the first unequal field. Reading back returns it for a stored value that
// does not fit the new tables, pools or limits.
constexpr uint32_t kDiffers = 0x98110706;
// Zero cannot mean "no pointer" here, because distance 0 is a valid value: it names the first
// symbol, datatype byte or pool entry.
constexpr uint64_t kNone = ~0ull;
// Bit 23 of a handle marks it as dynamic. The instance byte sits above it in bits 24 to 31 and the
// pool index below it in bits 0 to 22, so instance 5 with index 3 gives 0x05800003.
constexpr uint32_t kDynamicBit = 0x800000;

// Selects what StateImageCursor does with a field; the walk itself is the same for all four.
enum class Mode { kSize, kWrite, kVerify, kJson };

// Takes a little-endian field of width bytes (at most 8) from the image
// into value; kShort when fewer bytes remain.
uint32_t ReadImageField(uint32_t* remaining, uint8_t** cursor, uint32_t width, uint64_t* value) {
  // The check comes before any change, so a short image leaves cursor, remaining and value as they
  // were.
  if (*remaining < width) return kShort;
  *value = 0;
  // Copies into the low bytes of a value just cleared, which zero-extends narrow fields. This
  // relies on a little-endian machine, as does the writing side.
  std::memcpy(value, *cursor, width);
  *cursor += width;
  *remaining -= width;
  return 0;
}

}  // namespace

// Visitor that WalkStateImage feeds field by field. Because one walk serves all modes, size,
// written bytes, comparison and dump cannot drift apart in field order or width. StateImageRead
// and ReadStateClients repeat that order by hand, so a field added to the walk must be added there
// too.
struct CAdsWatchServerR0::StateImageCursor {
  Mode mode;
  // Counts up in size mode and down in write and verify mode. JSON mode does not touch it.
  uint32_t* remaining;
  // Null in size mode, which does not move it. The other modes advance it by the width of each
  // accepted field.
  uint8_t** cursor;
  IAdsJsonWriter* w;
  // Bytes passed since the walk began, independent of where the caller's cursor started; the JSON
  // dump reports it as each field's position.
  uint64_t offset = 0;
  // First error of the walk. Once it is set, Field does nothing more, so the walk can issue a
  // whole group of fields without checking each one.
  uint32_t result = 0;

  bool Field(const char* label, uint32_t width, uint64_t value) {
    if (result) return false;
    switch (mode) {
      case Mode::kSize:
        // The sum is formed in 64 bits, since adding in 32 bits would wrap round to a small size.
        // With 0xFFFFFFFE counted, a 4-byte field is refused.
        if (uint64_t(*remaining) + width > 0xFFFFFFFFull) {
          result = kShort;
          return false;
        }
        *remaining += width;
        break;
      case Mode::kWrite:
        if (*remaining < width) {
          result = kShort;
          return false;
        }
        // Takes the low width bytes of value, so the caller must pass a value that fits the width.
        std::memcpy(*cursor, &value, width);
        *cursor += width;
        *remaining -= width;
        break;
      case Mode::kVerify: {
        if (*remaining < width) {
          result = kShort;
          return false;
        }
        uint64_t stored = 0;
        std::memcpy(&stored, *cursor, width);
        // The stored bytes are zero-extended and compared with all 64 bits of value. On a mismatch
        // the cursor is not advanced and still points at the differing field.
        if (stored != value) {
          result = kDiffers;
          return false;
        }
        *cursor += width;
        *remaining -= width;
        break;
      }
      // Describes the field instead of storing it. Nothing in this mode sets result, so every
      // object and array opened by the walk is also closed.
      case Mode::kJson:
        w->StartObject();
        w->KeyString("name", label);
        w->KeyInt("size", int32_t(width));
        w->Key("offset");
        w->Uint64(offset);
        w->Key("Value");
        w->Uint64(value);
        w->EndObject();
        *cursor += width;
        break;
    }
    offset += width;
    return true;
  }
  // Opens an object and the array inside it; ListEnd must follow to close both. The other modes
  // ignore these calls, so the length must also be written as a field where the image needs it.
  void ListStart(const char* label, int64_t length) {
    if (mode != Mode::kJson || result) return;
    w->StartObject();
    w->KeyString("Name", label);
    w->Key("Length");
    w->Int64(length);
    w->Key("elements");
    w->StartArray();
  }
  void ListEnd() {
    if (mode != Mode::kJson || result) return;
    w->EndArray();
    w->EndObject();
  }
  // Opens the same nesting as ListStart, an object holding an array, which is why GroupEnd can
  // simply call ListEnd.
  void GroupStart() {
    if (mode != Mode::kJson || result) return;
    w->StartObject();
    w->Key("Offset");
    w->Uint64(offset);
    w->Key("Values");
    w->StartArray();
  }
  void GroupEnd() { ListEnd(); }
  // A run of bytes (the compare data): its length is a field of its own.
  bool Bytes(const char* label, const uint8_t* bytes, uint32_t n) {
    // With n of 0 the loop does not run, so bytes may then be null.
    for (uint32_t i = 0; i < n && !result; ++i) {
      if (mode == Mode::kJson) {
        // The dump gets one object for the whole run and not the byte values. A run of 4 at offset
        // 100 gives a single object with size 4 and offset 100, and the offset then moves on to
        // 104.
        if (i == 0) {
          w->StartObject();
          w->KeyString("name", label);
          w->KeyInt("size", int32_t(n));
          w->Key("offset");
          w->Uint64(offset);
          w->EndObject();
        }
        *cursor += 1;
        offset += 1;
        continue;
      }
      // The other modes treat each byte as a field of width 1, which reuses the room check and the
      // comparison.
      Field(label, 1, bytes[i]);
    }
    return result == 0;
  }
};

namespace {

uint64_t AddressValue(const AmsAddr& address) {
  // Cleared first so that bytes the address does not cover are defined; the address must not be
  // larger than 8 bytes.
  uint64_t v = 0;
  std::memcpy(&v, &address, sizeof address);
  return v;
}

// Index of an entry over all pools (its handle's index part).
uint64_t EntryDistance(const AdsDynSymbolArrayEntry* entry) {
  // Built from the handle and not from pointers, as entries may lie in separate pools. Index 3
  // gives three times the entry size, and StateImageRead divides by the same size to get 3 back.
  return uint64_t(entry->handle & 0x7FFFFF) * sizeof(AdsDynSymbolArrayEntry);
}

}  // namespace

// The walk of the running state shared by size, write, verify and JSON.
uint32_t CAdsWatchServerR0::WalkStateImage(StateImageCursor& image) {
  // The four public methods hold watchClientsLock_ around this walk, so the client lists stay put
  // between writing a count and writing the elements it announces.
  CAdsWatchServerR0& server = *this;
  SymbolData* data = symbolTables_.Installed();
  // Without installed symbol tables the counts are written as 0, so the image keeps its layout:
  // four zero fields, 16 bytes, ahead of the clients.
  image.Field("pSymData-> nDynSymbolPools", 4, data ? data->nDynSymbolPools : 0);
  image.Field("pSymData-> nUsedDynSymbol", 4, data ? data->nUsedDynSymbol : 0);

  // The count stands before the entries in the image, so the trees are walked once to count and a
  // second time to write.
  uint32_t entries = 0;
  if (data)
    for (uint32_t i = 0; i < data->nSymbolArray; ++i)
      DynTreeWalk(data->pSymbolArray[i].dynEntryTree, [&](AdsDynSymbolArrayEntry*) { ++entries; });
  image.Field("*pCnt", 4, entries);
  image.ListStart("pSymData->nSymbolArray", entries);
  if (data) {
    const uint8_t* datatypes = data->raw ? data->raw->datatypes : nullptr;
    const uint32_t datatypeBytes = data->raw ? data->raw->m_nDataTSize : 0;
    // A type pointer outside the raw datatype bytes is stored as none, because a distance from
    // their start would mean nothing to the reader.
    auto typeDistance = [&](const uint8_t* type) {
      return type && datatypes && type >= datatypes && type < datatypes + datatypeBytes ? uint64_t(type - datatypes)
                                                                                       : kNone;
    };
    // The distance is in bytes, so symbol 2 is stored as twice the size of SymbolRecord. The
    // reader accepts exact multiples of that size.
    auto symbolDistance = [&](const SymbolRecord* record) {
      return record ? uint64_t(reinterpret_cast<const uint8_t*>(record) -
                               reinterpret_cast<const uint8_t*>(data->pSymbolArray))
                    : kNone;
    };
    // An error ends the loop at the next symbol; the rest of the current tree is still walked, but
    // its fields have no effect.
    for (uint32_t i = 0; i < data->nSymbolArray && !image.result; ++i) {
      DynTreeWalk(data->pSymbolArray[i].dynEntryTree, [&](AdsDynSymbolArrayEntry* q) {
        image.GroupStart();
        image.Field("q->handle", 4, q->handle);
        image.Field("q->refCnt", 4, q->refCnt);
        image.Field("q->iGroup", 4, q->iGroup);
        image.Field("q->iOffs", 4, q->iOffs);
        image.Field("q->pidOffs", 4, q->pidOffs);
        image.Field("q->size", 4, q->size);
        image.Field("q->symNameLength", 4, q->symNameLength);
        image.Field("q->pSym", 8, symbolDistance(q->pSym));
        image.Field("q->pDType", 8, typeDistance(q->pDType));
        image.Field("q->pDeRef", 8, q->pDeRef ? EntryDistance(q->pDeRef) : kNone);
        if (q->pDeRef) {
          image.Field("q->pDeRef->iGroup", 4, q->pDeRef->iGroup);
          image.Field("q->pDeRef->size", 4, q->pDeRef->size);
          image.Field("q->pDeRef->pSym", 8, symbolDistance(q->pDeRef->pSym));
        }
        image.GroupEnd();
      });
    }
  }
  image.ListEnd();

  uint32_t free = 0;
  // Limits the walk to one more than the pool capacity, so that it ends even if the list links run
  // in a circle.
  const uint64_t bound = data ? uint64_t(data->nDynSymbolPools) + 1 : 0;
  if (data)
    for (const AdsDynSymbolArrayEntry* p = data->freeHead; p && free < bound; p = p->next) ++free;
  image.Field("*pCnt", 4, free);
  image.ListStart("pSymData->listFreeDynSymbol", free);
  if (data) {
    uint32_t n = 0;
    // Stops at the number already written as the count, so count and handles agree even when the
    // limit cut the list short.
    for (const AdsDynSymbolArrayEntry* p = data->freeHead; p && n < free; p = p->next, ++n)
      image.Field("((AdsDynSymbolArrayEntry*)p)->handle", 4, p->handle);
  }
  image.ListEnd();

  // Slot 0 is left out and the slots from 1 on are the tasks. Their number is not a field of the
  // image: the reader goes by its own list count, so both servers need the same number of slots.
  const uint32_t tasks = server.WatchClientListCount() > 0 ? server.WatchClientListCount() - 1 : 0;
  image.ListStart("m_pparrWatchClients", tasks);
  for (uint32_t slot = 1; slot <= tasks && !image.result; ++slot) {
    CAdsWatchClientList* list = server.WatchClientList(slot);
    // A slot without a list is written as a count of 0, which keeps the later slots in their
    // place.
    const int32_t count = list ? list->Count() : 0;
    image.Field("*pCnt", 4, uint32_t(count));
    image.ListStart("pClients", count);
    for (int32_t k = 0; k < count && !image.result; ++k) {
      CAdsWatchClient* client = list->At(k);
      if (!client) continue;
      image.GroupStart();
      image.Field("m_amsClientAddr", 8, AddressValue(client->Address()));
      // The cast to 32 bits comes first so that a negative number is not sign-extended: -1 goes in
      // as 0xFFFFFFFF, which equals the zero-extended bytes that verify reads. The other signed
      // 4-byte fields need the same.
      image.Field("m_nIndexToSend", 4, uint32_t(client->m_nIndexToSend));
      image.Field("m_cbWatchSize", 4, client->m_cbWatchSize);
      image.Field("m_cbNoteBufSize", 4, client->m_cbNoteBufSize);
      CAdsWatchArray& watches = client->m_pWatches;
      const int32_t n = watches.Count();
      image.Field("arraySize", 4, uint32_t(n));
      image.ListStart("m_pWatches", n);
      for (int32_t j = 0; j < n && !image.result; ++j) {
        const CAdsWatch& x = watches.At(j);
        // Without compare data the length is written as 0 although m_cbLength keeps its value. The
        // reader therefore accepts just 0 or exactly m_cbLength.
        const uint32_t compare = x.m_pCmpData ? x.m_cbLength : 0;
        // The fixed fields of a watch add up to 97 bytes, with the compare bytes on top. The
        // reader's plausibility check on the watch count assumes at least 90, so it must be
        // revisited if fields are removed here.
        image.GroupStart();
        image.Field("m_hNotification", 4, x.m_hNotification);
        image.Field("m_adsTransMode", 4, x.m_adsTransMode);
        image.Field("m_nAdsDataType", 4, x.m_nAdsDataType);
        image.Field("m_cbLength", 4, x.m_cbLength);
        image.Field("m_nInvokeId", 4, x.m_nInvokeId);
        image.Field("m_nCycleTime", 4, x.m_nCycleTime);
        image.Field("m_nCountDelayCycles", 4, x.m_nCountDelayCycles);
        image.Field("m_nDelayFactor", 4, x.m_nDelayFactor);
        image.Field("m_nLastTime", 8, uint64_t(x.m_nLastTime));
        image.Field("m_nMaxDelay", 4, x.m_nMaxDelay);
        image.Field("m_nStartTime", 8, uint64_t(x.m_nStartTime));
        image.Field("m_nIndexGroup", 4, x.m_nIndexGroup);
        image.Field("m_nIndexOffset", 4, x.m_nIndexOffset);
        image.Field("cmpDataLength", 4, compare);
        image.Bytes("m_pCmpData", x.m_pCmpData, compare);
        image.Field("m_bDirty", 1, x.m_bDirty);
        image.Field("m_nCmpMax", 8, x.m_nCmpMax);
        image.Field("m_nCmpMin", 8, x.m_nCmpMin);
        image.Field("m_ovFactor", 4, x.m_ovFactor);
        image.Field("m_ovOffset", 4, x.m_ovOffset);
        image.Field("m_ovStartBit", 4, uint32_t(x.m_ovStartBit));
        image.Field("m_hDynEntry", 4, x.m_hDynEntry);
        image.GroupEnd();
      }
      image.ListEnd();
      image.GroupEnd();
    }
    image.ListEnd();
  }
  image.ListEnd();
  return image.result;
}

uint32_t CAdsWatchServerR0::StateImageSize(uint32_t* length) {
  if (!length) return kDiffers;
  // The size is added to what *length already holds, so the caller sets it to 0 first or uses it
  // to add up several parts.
  StateImageCursor image{Mode::kSize, length, nullptr, nullptr};
  AdsLockScope scope(watchClientsLock_);
  return WalkStateImage(image);
}

uint32_t CAdsWatchServerR0::StateImageWrite(uint32_t* remaining, uint8_t** cursor) {
  if (!remaining || !cursor || !*cursor) return kShort;
  StateImageCursor image{Mode::kWrite, remaining, cursor, nullptr};
  AdsLockScope scope(watchClientsLock_);
  return WalkStateImage(image);
}

uint32_t CAdsWatchServerR0::StateImageVerify(uint32_t* remaining, uint8_t** cursor) {
  if (!remaining || !cursor || !*cursor) return kShort;
  // Compares the image with the state as it is now, so any change to a watch or entry since
  // writing shows up as a difference.
  StateImageCursor image{Mode::kVerify, remaining, cursor, nullptr};
  AdsLockScope scope(watchClientsLock_);
  return WalkStateImage(image);
}

uint32_t CAdsWatchServerR0::StateImageJson(uint32_t* remaining, uint8_t** cursor, IAdsJsonWriter* writer) {
  if (!writer || !cursor) return kDiffers;
  // Field advances *cursor in JSON mode too. If the caller's pointer is null, a local one is moved
  // instead and the caller's stays null.
  uint8_t* none = nullptr;
  if (!*cursor) cursor = &none;
  StateImageCursor image{Mode::kJson, remaining, cursor, writer};
  AdsLockScope scope(watchClientsLock_);
  // The walk emits its top-level fields and lists as unnamed objects, so they need an enclosing
  // array to form one JSON value.
  writer->StartArray();
  const uint32_t r = WalkStateImage(image);
  writer->EndArray();
  return r;
}

// The next field of the image, in a reader with remaining and cursor in
// scope: a short image ends the reader with its result.
#define QB_READ(width, var)                                                              \
  do {                                                                                   \
    if (const uint32_t r_ = ReadImageField(remaining, cursor, width, &(var))) return r_; \
  } while (0)

uint32_t CAdsWatchServerR0::StateImageRead(uint32_t* remaining, uint8_t** cursor) {
  // Expects a server whose tables are installed and whose stored entries are still free in the
  // pools. Every error returns at once, and entries restored before it stay in the tables.
  if (!remaining || !cursor || !*cursor) return kShort;
  SymbolData* data = symbolTables_.Installed();
  uint64_t pools = 0, used = 0, count = 0;
  QB_READ(4, pools);
  // Read just to step over it: nUsedDynSymbol is counted up again as each entry is taken.
  QB_READ(4, used);
  QB_READ(4, count);
  // An image without dynamic entries can be read without tables; one with entries has nowhere to
  // put them.
  if (count && !data) return kDiffers;
  // The new table may have fewer pools than the running one had grown to:
  // each restored entry's handle is checked against the new pools instead.
  (void)pools;
  const uint8_t instance = symbolTables_.InstanceByte();
  // An entry of the new pools by handle that is free now.
  auto takeFree = [&](uint64_t handle) -> AdsDynSymbolArrayEntry* {
    // The instance byte must match this server's, and the dynamic bit must be set, before the
    // index part is looked up.
    if (handle > 0xFFFFFFFFull || (handle >> 24) != instance || !(handle & kDynamicBit)) return nullptr;
    AdsDynSymbolArrayEntry* entry = DynEntryByHandle(uint32_t(handle), data);
    // A reference count of 0 alone is not enough. An entry without a predecessor must also be the
    // list head, otherwise it is not on the free list and cannot be taken from it.
    if (!entry || entry->refCnt != 0 || (!entry->prev && data->freeHead != entry)) return nullptr;
    AdsDynSymbolArrayEntry key{};
    key.handle = uint32_t(handle);
    TakeDynEntry(data, &key);
    // The clear removes the list links and old values, but the handle identifies the entry's place
    // in the pools and has to survive it.
    const uint32_t h = entry->handle;
    std::memset(entry, 0, sizeof *entry);
    entry->handle = h;
    return entry;
  };
  auto symbolAt = [&](uint64_t distance, SymbolRecord** record) -> bool {
    // None counts as success with a null record; whether that is allowed is for the caller to
    // decide.
    if (distance == kNone) {
      *record = nullptr;
      return true;
    }
    // Rejects distances that fall inside a record or past the last one. The tables are present
    // here, since a nonzero count without them was refused above.
    if (distance % sizeof(SymbolRecord) != 0 || distance / sizeof(SymbolRecord) >= data->nSymbolArray) return false;
    *record = &data->pSymbolArray[distance / sizeof(SymbolRecord)];
    return true;
  };
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t handle, refCnt, group, offs, pidOffs, size, nameLength, symbol, type, deref;
    QB_READ(4, handle);
    QB_READ(4, refCnt);
    QB_READ(4, group);
    QB_READ(4, offs);
    QB_READ(4, pidOffs);
    QB_READ(4, size);
    QB_READ(4, nameLength);
    QB_READ(8, symbol);
    QB_READ(8, type);
    QB_READ(8, deref);
    uint64_t chainGroup = 0, chainSize = 0, chainSymbol = kNone;
    if (deref != kNone) {
      QB_READ(4, chainGroup);
      QB_READ(4, chainSize);
      QB_READ(8, chainSymbol);
    }
    SymbolRecord* record = nullptr;
    SymbolRecord* chainRecord = nullptr;
    // An entry must have a symbol, because it is inserted into that symbol's tree. The chain's
    // symbol may be none, and is none by default when there is no chain.
    if (!symbolAt(symbol, &record) || !record || !symbolAt(chainSymbol, &chainRecord)) return kDiffers;
    const uint8_t* datatypes = data->raw ? data->raw->datatypes : nullptr;
    if (type != kNone && (!datatypes || type >= data->raw->m_nDataTSize)) return kDiffers;
    // A count of 0 marks a free entry, which cannot be in a tree.
    if (refCnt == 0) return kDiffers;
    uint64_t chainHandle = 0;
    if (deref != kNone) {
      // The index must fit in 23 bits, or it would spill into the dynamic bit when the handle is
      // put together.
      if (deref % sizeof(AdsDynSymbolArrayEntry) != 0 || deref / sizeof(AdsDynSymbolArrayEntry) > 0x7FFFFF)
        return kDiffers;
      chainHandle = uint64_t(instance) << 24 | kDynamicBit | (deref / sizeof(AdsDynSymbolArrayEntry));
      // Both handles are checked before either entry is taken, so a bad chain is normally refused
      // while the pools are still untouched.
      if (chainHandle == handle) return kDiffers;
      AdsDynSymbolArrayEntry* probe = DynEntryByHandle(uint32_t(chainHandle), data);
      if (!probe || probe->refCnt != 0) return kDiffers;
    }
    AdsDynSymbolArrayEntry* entry = takeFree(handle);
    if (!entry) return kDiffers;
    entry->refCnt = uint32_t(refCnt);
    entry->iGroup = uint32_t(group);
    entry->iOffs = uint32_t(offs);
    entry->pidOffs = uint32_t(pidOffs);
    entry->size = uint32_t(size);
    entry->symNameLength = uint32_t(nameLength);
    entry->pSym = record;
    entry->pDType = type == kNone ? nullptr : datatypes + type;
    ++data->nUsedDynSymbol;
    if (deref != kNone) {
      AdsDynSymbolArrayEntry* chain = takeFree(chainHandle);
      if (!chain) {
        // The entry is not in a tree yet, so it goes straight back to the pool and its count is
        // undone.
        ReturnEntry(data, entry);
        --data->nUsedDynSymbol;
        return kDiffers;
      }
      // The one reference is that of the entry pointing to it. Fields the image does not carry for
      // a chain stay 0 from takeFree.
      chain->refCnt = 1;
      chain->iGroup = uint32_t(chainGroup);
      chain->size = uint32_t(chainSize);
      chain->pSym = chainRecord;
      entry->pDeRef = chain;
      ++data->nUsedDynSymbol;
    }
    if (!DynTreeInsert(&record->dynEntryTree, entry)) {
      // An equal entry is there already: the image holds it twice.
      ReleaseDynamicHandle(entry->handle, data);
      return kDiffers;
    }
  }
  uint64_t free = 0;
  QB_READ(4, free);
  // The free list of the new table is its own; the stored one is stepped
  // over.
  for (uint64_t i = 0; i < free; ++i) {
    uint64_t handle;
    QB_READ(4, handle);
  }
  // The clients come last because their watches may hold dynamic entries, which must be in use by
  // then to pass the check.
  return ReadStateClients(remaining, cursor);
}

uint32_t CAdsWatchServerR0::ReadStateClients(uint32_t* remaining, uint8_t** cursor) {
  SymbolData* data = symbolTables_.Installed();
  AdsLockScope scope(watchClientsLock_);
  const uint32_t tasks = watchClientListCount_ > 0 ? watchClientListCount_ - 1 : 0;
  for (uint32_t slot = 1; slot <= tasks; ++slot) {
    uint64_t clients;
    QB_READ(4, clients);
    for (uint64_t k = 0; k < clients; ++k) {
      uint64_t address, indexToSend, watchSize, noteBufSize, watches;
      QB_READ(8, address);
      QB_READ(4, indexToSend);
      QB_READ(4, watchSize);
      QB_READ(4, noteBufSize);
      QB_READ(4, watches);
      // The note buffer size follows from the watch size and must agree with it. The values are 64
      // bits wide, so a watch size near 0xFFFFFFFF cannot wrap below the message limit.
      if (noteBufSize != watchSize + kNoteDataExtra || watchSize + kNoteBufferExtra > kAdsMaxMessageBytes)
        return kDiffers;
      // Every watch record takes at least its fixed fields.
      if (watches > *remaining / 90) return kDiffers;
      AmsAddr clientAddress;
      std::memcpy(&clientAddress, &address, sizeof clientAddress);
      CAdsWatchClient* client = new CAdsWatchClient(clientAddress, clientKey_, this);
      CAdsWatchClientList* list = WatchClientList(slot);
      // Append stands last, so a client enters the list once its buffer and watch array exist.
      // Until then a failure deletes it here; the error returns further down leave it in the list.
      if (!client || !list || !client->CreateNoteBuffer(watchSize) || !client->m_pWatches.SetSize(int32_t(watches)) ||
          !list->Append(client)) {
        delete client;
        return 0x9811070A;
      }
      client->m_nIndexToSend = int32_t(uint32_t(indexToSend));
      for (uint64_t j = 0; j < watches; ++j) {
        uint64_t handle, mode, type, length, invoke, cycle, delayCycles, delayFactor, last, maxDelay, start, group,
            offset, compare;
        QB_READ(4, handle);
        QB_READ(4, mode);
        QB_READ(4, type);
        QB_READ(4, length);
        QB_READ(4, invoke);
        QB_READ(4, cycle);
        QB_READ(4, delayCycles);
        QB_READ(4, delayFactor);
        QB_READ(8, last);
        QB_READ(4, maxDelay);
        QB_READ(8, start);
        QB_READ(4, group);
        QB_READ(4, offset);
        QB_READ(4, compare);
        // The room check must precede stepping over the bytes, as these are not read through
        // QB_READ.
        if ((compare != 0 && compare != length) || compare > *remaining) return kDiffers;
        const uint8_t* compareBytes = *cursor;
        *cursor += compare;
        *remaining -= uint32_t(compare);
        uint64_t dirty, cmpMax, cmpMin, ovFactor, ovOffset, ovStartBit, dynEntry;
        QB_READ(1, dirty);
        QB_READ(8, cmpMax);
        QB_READ(8, cmpMin);
        QB_READ(4, ovFactor);
        QB_READ(4, ovOffset);
        QB_READ(4, ovStartBit);
        QB_READ(4, dynEntry);
        // A held dynamic entry must be one in use in the new table.
        if (dynEntry != 0) {
          const AdsDynSymbolArrayEntry* entry =
              (dynEntry >> 24) == symbolTables_.InstanceByte() ? DynEntryByHandle(uint32_t(dynEntry), data) : nullptr;
          if (!entry || entry->refCnt == 0) return kDiffers;
        }
        uint8_t* compareData = nullptr;
        if (compare) {
          // Allocated after the last field has been read and checked, so no error return lies
          // between a successful allocation and m_pCmpData taking it.
          compareData = static_cast<uint8_t*>(QbMemAllocateWrapper(compare));
          if (!compareData) return 0x9811070A;
          std::memcpy(compareData, compareBytes, compare);
        }
        CAdsWatch& x = client->m_pWatches.At(int32_t(j));
        x.Reset();
        // The free-slot value is restored like any other but does not move the next handle. A
        // handle of 41 with the next one at 10 moves it to 42.
        x.m_hNotification = uint32_t(handle);
        x.m_adsTransMode = uint32_t(mode);
        x.m_nAdsDataType = uint32_t(type);
        x.m_cbLength = uint32_t(length);
        x.m_nInvokeId = uint32_t(invoke);
        x.m_nCycleTime = uint32_t(cycle);
        x.m_nCountDelayCycles = uint32_t(delayCycles);
        x.m_nDelayFactor = uint32_t(delayFactor);
        x.m_nLastTime = int64_t(last);
        x.m_nMaxDelay = uint32_t(maxDelay);
        x.m_nStartTime = int64_t(start);
        x.m_nIndexGroup = uint32_t(group);
        x.m_nIndexOffset = uint32_t(offset);
        x.m_pCmpData = compareData;
        x.m_bDirty = uint8_t(dirty);
        x.m_nCmpMax = cmpMax;
        x.m_nCmpMin = cmpMin;
        x.m_ovFactor = uint32_t(ovFactor);
        x.m_ovOffset = uint32_t(ovOffset);
        x.m_ovStartBit = int32_t(uint32_t(ovStartBit));
        x.m_hDynEntry = uint32_t(dynEntry);
        // The entry's reference count was already restored from the image and is not raised again;
        // this records that a watch holds an entry.
        if (x.m_hDynEntry) CountWatchEntryHold(true);
        // The image holds no pointers to server or client, so both are set to the new objects.
        x.server_ = this;
        x.client_ = client;
        // New handles are drawn above every restored one.
        if (handle != kFreeWatchHandle && handle >= nextNotificationHandle_)
          nextNotificationHandle_ = uint32_t(handle) + 1;
      }
    }
  }
  return 0;
}

#undef QB_READ

uint32_t CAdsWatchServerR0::SnapshotWithDump(uint32_t* remaining, uint8_t** cursor, IAdsJsonWriter* writer,
                                             SymbolData* data) {
  if (!remaining || !cursor || !*cursor) return kShort;
  if (!data) data = symbolTables_.Installed();
  if (!data) return 0x98110710;
  // The snapshot with pointer fix-up, then the dump of the symbols it
  // holds: each one's place in the bytes taken.
  uint8_t* const start = *cursor;
  // Runs with or without a writer; the dump is an addition and does not change the result
  // returned.
  const uint32_t result = SnapshotSymbolValues(remaining, cursor, true, data);
  if (!writer) return result;
  // After a failed snapshot this is 0, so the loop below stops at the first symbol that has a size
  // and the JSON is still closed properly.
  const uint64_t taken = result == 0 ? uint64_t(*cursor - start) : 0;
  writer->StartObject();
  writer->KeyString("Name", "pSymData->pSymbolArray");
  writer->Key("Length");
  // Counts all symbols, including those skipped below, so the array may hold fewer elements than
  // this.
  writer->Uint(data->nSymbolArray);
  writer->Key("elements");
  writer->StartArray();
  uint64_t offset = 0;
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    const uint8_t* e = data->pSymbolArray[i].entry;
    // A symbol left out of the snapshot takes no bytes, so offset stays. The offsets hold as long
    // as this loop and SnapshotSymbolValues agree on order, sizes and skipped symbols.
    if (SymbolExtendedFlags(e) & kSymExtNoSnapshot) continue;
    uint64_t size = SymbolSize(e);
    // For bit values the size is in bits and is rounded up to whole bytes: 1 bit takes 1 byte, 9
    // bits take 2.
    if (SymbolFlags(e) & kSymFlagBitValue) size = (size + 7) / 8;
    // Ends the dump before a symbol that would reach past the bytes actually taken.
    if (offset + size > taken) break;
    writer->StartObject();
    writer->KeyString("name", SymbolName(e));
    writer->Key("iGroup");
    writer->Uint(SymbolIndexGroup(e));
    writer->Key("iOffs");
    writer->Uint(SymbolIndexOffset(e));
    writer->Key("Size");
    writer->Uint(uint32_t(size));
    writer->Key("Offset");
    writer->Uint64(offset);
    writer->EndObject();
    offset += size;
  }
  writer->EndArray();
  writer->EndObject();
  return result;
}

}  // namespace QbIoKyr
