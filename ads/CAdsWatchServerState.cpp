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
#include "ads/AdsLock.h"
#include "ads/AdsEntries.h"
#include "ads/AdsSymbolData.h"
#include "ads/CAdsJsonWriter.h"
#include "ads/CAdsWatchClientList.h"
#include "ads/CAdsWatchServerR0.h"

namespace QbIoKyr {
namespace {

constexpr uint32_t kShort = 0x98110705;
constexpr uint32_t kDiffers = 0x98110706;
constexpr uint64_t kNone = ~0ull;
constexpr uint32_t kDynamicBit = 0x800000;

enum class Mode { kSize, kWrite, kVerify, kJson };

struct Image {
  Mode mode;
  uint32_t* remaining;
  uint8_t** cursor;
  IAdsJsonWriter* w;
  uint64_t offset = 0;
  uint32_t result = 0;

  bool Field(const char* label, uint32_t width, uint64_t value) {
    if (result) return false;
    switch (mode) {
      case Mode::kSize:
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
        if (stored != value) {
          result = kDiffers;
          return false;
        }
        *cursor += width;
        *remaining -= width;
        break;
      }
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
  void GroupStart() {
    if (mode != Mode::kJson || result) return;
    w->StartObject();
    w->Key("Offset");
    w->Uint64(offset);
    w->Key("Values");
    w->StartArray();
  }
  void GroupEnd() { ListEnd(); }
};

uint64_t AddressValue(const AmsAddr& address) {
  uint64_t v = 0;
  std::memcpy(&v, &address, sizeof address);
  return v;
}

// Index of an entry over all pools (its handle's index part).
uint64_t EntryDistance(const AdsDynSymbolArrayEntry* entry) {
  return uint64_t(entry->handle & 0x7FFFFF) * sizeof(AdsDynSymbolArrayEntry);
}

}  // namespace

// The walk of the running state shared by size, write, verify and JSON.
static uint32_t WalkState(CAdsWatchServerR0& server, SymbolData* data, Image& image) {
  image.Field("pSymData-> nDynSymbolPools", 4, data ? data->nDynSymbolPools : 0);
  image.Field("pSymData-> nUsedDynSymbol", 4, data ? data->nUsedDynSymbol : 0);

  uint32_t entries = 0;
  if (data)
    for (uint32_t i = 0; i < data->nSymbolArray; ++i)
      DynTreeWalk(data->pSymbolArray[i].dynEntryTree, [&](AdsDynSymbolArrayEntry*) { ++entries; });
  image.Field("*pCnt", 4, entries);
  image.ListStart("pSymData->nSymbolArray", entries);
  if (data) {
    const uint8_t* datatypes = data->raw ? data->raw->datatypes : nullptr;
    const uint32_t datatypeBytes = data->raw ? data->raw->m_nDataTSize : 0;
    auto typeDistance = [&](const uint8_t* type) {
      return type && datatypes && type >= datatypes && type < datatypes + datatypeBytes ? uint64_t(type - datatypes)
                                                                                       : kNone;
    };
    auto symbolDistance = [&](const SymbolRecord* record) {
      return record ? uint64_t(reinterpret_cast<const uint8_t*>(record) -
                               reinterpret_cast<const uint8_t*>(data->pSymbolArray))
                    : kNone;
    };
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
  const uint64_t bound = data ? uint64_t(data->nDynSymbolPools) + 1 : 0;
  if (data)
    for (const AdsDynSymbolArrayEntry* p = data->freeHead; p && free < bound; p = p->next) ++free;
  image.Field("*pCnt", 4, free);
  image.ListStart("pSymData->listFreeDynSymbol", free);
  if (data) {
    uint32_t n = 0;
    for (const AdsDynSymbolArrayEntry* p = data->freeHead; p && n < free; p = p->next, ++n)
      image.Field("((AdsDynSymbolArrayEntry*)p)->handle", 4, p->handle);
  }
  image.ListEnd();

  const uint32_t tasks = server.WatchClientListCount() > 0 ? server.WatchClientListCount() - 1 : 0;
  image.ListStart("m_pparrWatchClients", tasks);
  for (uint32_t slot = 1; slot <= tasks && !image.result; ++slot) {
    CAdsWatchClientList* list = server.WatchClientList(slot);
    const int32_t count = list ? list->Count() : 0;
    image.Field("*pCnt", 4, uint32_t(count));
    image.ListStart("pClients", count);
    for (int32_t k = 0; k < count && !image.result; ++k) {
      CAdsWatchClient* client = list->At(k);
      if (!client) continue;
      image.GroupStart();
      image.Field("m_amsClientAddr", 8, AddressValue(client->Address()));
      // The notification state of a client and its watches belong to the
      // notification part; a client of these lists carries none.
      image.Field("m_nIndexToSend", 4, 0);
      image.Field("m_cbWatchSize", 4, 0);
      image.Field("m_cbNoteBufSize", 4, 0);
      image.Field("arraySize", 4, 0);
      image.ListStart("m_pWatches", 0);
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
  Image image{Mode::kSize, length, nullptr, nullptr};
  AdsLockScope scope(watchClientsLock_);
  return WalkState(*this, symbolTables_.Installed(), image);
}

uint32_t CAdsWatchServerR0::StateImageWrite(uint32_t* remaining, uint8_t** cursor) {
  if (!remaining || !cursor || !*cursor) return kShort;
  Image image{Mode::kWrite, remaining, cursor, nullptr};
  AdsLockScope scope(watchClientsLock_);
  return WalkState(*this, symbolTables_.Installed(), image);
}

uint32_t CAdsWatchServerR0::StateImageVerify(uint32_t* remaining, uint8_t** cursor) {
  if (!remaining || !cursor || !*cursor) return kShort;
  Image image{Mode::kVerify, remaining, cursor, nullptr};
  AdsLockScope scope(watchClientsLock_);
  return WalkState(*this, symbolTables_.Installed(), image);
}

uint32_t CAdsWatchServerR0::StateImageJson(uint32_t* remaining, uint8_t** cursor, IAdsJsonWriter* writer) {
  if (!writer || !cursor) return kDiffers;
  uint8_t* none = nullptr;
  if (!*cursor) cursor = &none;
  Image image{Mode::kJson, remaining, cursor, writer};
  AdsLockScope scope(watchClientsLock_);
  writer->StartArray();
  const uint32_t r = WalkState(*this, symbolTables_.Installed(), image);
  writer->EndArray();
  return r;
}

uint32_t CAdsWatchServerR0::StateImageRead(uint32_t* remaining, uint8_t** cursor) {
  if (!remaining || !cursor || !*cursor) return kShort;
  auto read = [&](uint32_t width, uint64_t* value) -> uint32_t {
    if (*remaining < width) return kShort;
    *value = 0;
    std::memcpy(value, *cursor, width);
    *cursor += width;
    *remaining -= width;
    return 0;
  };
#define QB_READ(width, var)                        \
  do {                                             \
    if (const uint32_t r_ = read(width, &(var))) return r_; \
  } while (0)
  SymbolData* data = symbolTables_.Installed();
  uint64_t pools = 0, used = 0, count = 0;
  QB_READ(4, pools);
  QB_READ(4, used);
  QB_READ(4, count);
  if (count && !data) return kDiffers;
  if (data && pools > data->nDynSymbolPools) return kDiffers;
  const uint8_t instance = symbolTables_.InstanceByte();
  // An entry of the new pools by handle that is free now.
  auto takeFree = [&](uint64_t handle) -> AdsDynSymbolArrayEntry* {
    if (handle > 0xFFFFFFFFull || (handle >> 24) != instance || !(handle & kDynamicBit)) return nullptr;
    AdsDynSymbolArrayEntry* entry = DynEntryByHandle(uint32_t(handle), data);
    if (!entry || entry->refCnt != 0 || (!entry->prev && data->freeHead != entry)) return nullptr;
    AdsDynSymbolArrayEntry key{};
    key.handle = uint32_t(handle);
    TakeDynEntry(data, &key);
    const uint32_t h = entry->handle;
    std::memset(entry, 0, sizeof *entry);
    entry->handle = h;
    return entry;
  };
  auto symbolAt = [&](uint64_t distance, SymbolRecord** record) -> bool {
    if (distance == kNone) {
      *record = nullptr;
      return true;
    }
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
    if (!symbolAt(symbol, &record) || !record || !symbolAt(chainSymbol, &chainRecord)) return kDiffers;
    const uint8_t* datatypes = data->raw ? data->raw->datatypes : nullptr;
    if (type != kNone && (!datatypes || type >= data->raw->m_nDataTSize)) return kDiffers;
    if (refCnt == 0) return kDiffers;
    uint64_t chainHandle = 0;
    if (deref != kNone) {
      if (deref % sizeof(AdsDynSymbolArrayEntry) != 0 || deref / sizeof(AdsDynSymbolArrayEntry) > 0x7FFFFF)
        return kDiffers;
      chainHandle = uint64_t(instance) << 24 | kDynamicBit | (deref / sizeof(AdsDynSymbolArrayEntry));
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
        ReturnEntry(data, entry);
        --data->nUsedDynSymbol;
        return kDiffers;
      }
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
  for (uint64_t i = 0; i < free; ++i) {
    uint64_t handle;
    QB_READ(4, handle);
    if (!data || (handle >> 24) != instance || !DynEntryByHandle(uint32_t(handle), data)) return kDiffers;
  }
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
      // Watches are restored by the notification part; none here.
      if (watches != 0) return kDiffers;
      AmsAddr client;
      std::memcpy(&client, &address, sizeof client);
      CAdsWatchClient* made = new CAdsWatchClient(client, clientKey_);
      CAdsWatchClientList* list = WatchClientList(slot);
      if (!made || !list || !list->Append(made)) {
        delete made;
        return 0x9811070A;
      }
    }
  }
#undef QB_READ
  return 0;
}

uint32_t CAdsWatchServerR0::SnapshotWithDump(uint32_t* remaining, uint8_t** cursor, IAdsJsonWriter* writer,
                                             SymbolData* data) {
  if (!remaining || !cursor || !*cursor) return kShort;
  if (!data) data = symbolTables_.Installed();
  if (!data) return 0x98110710;
  if (writer) {
    writer->StartObject();
    writer->KeyString("Name", "pSymData->pSymbolArray");
    writer->Key("Length");
    writer->Uint(data->nSymbolArray);
    writer->Key("elements");
    writer->StartArray();
  }
  uint64_t offset = 0;
  uint32_t result = 0;
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    SymbolRecord& record = data->pSymbolArray[i];
    const uint8_t* e = record.entry;
    if (SymbolExtendedFlags(e) & kSymExtNoSnapshot) continue;
    uint32_t size = SymbolSize(e);
    if (SymbolFlags(e) & kSymFlagBitValue) size = uint32_t((uint64_t(size) + 7) / 8);
    if (*remaining < size) {
      result = kShort;
      break;
    }
    uint32_t length = size;
    const uint32_t r = ReadByHandle(0xF005, record.handle, &length, *cursor);
    if (r != 0) {
      result = (r & 0xFFFF0000u) ? r : (0x98110000u | r);
      break;
    }
    // Pointer fix-up: a pointer symbol is 8 bytes and goes to the pointer
    // hook, as does a value of a type with pointer values.
    if (SymbolExtendedFlags(e) & kSymExtPointerFixUp) {
      if (size != 8) {
        result = kDiffers;
        break;
      }
      PointerValueHook(1, record.datatype, *cursor);
    } else if (record.datatype && (DatatypeFlags(record.datatype) & kDtFlagPointerValues)) {
      PointerValueHook(1, record.datatype, *cursor);
    }
    if (writer) {
      writer->StartObject();
      writer->KeyString("name", SymbolName(e));
      writer->Key("iGroup");
      writer->Uint(SymbolIndexGroup(e));
      writer->Key("iOffs");
      writer->Uint(SymbolIndexOffset(e));
      writer->Key("Size");
      writer->Uint(size);
      writer->Key("Offset");
      writer->Uint64(offset);
      writer->EndObject();
    }
    *cursor += size;
    *remaining -= size;
    offset += size;
  }
  if (writer) {
    writer->EndArray();
    writer->EndObject();
  }
  return result;
}

}  // namespace QbIoKyr
