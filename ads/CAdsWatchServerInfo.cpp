// Information operations of CAdsWatchServerR0 on the installed tables: what a
// handle names, the datatype at an address, size sums, descriptions by name
// and the MD5 digest of the tables. Offered to derived servers and tools; no
// index group reaches them.
#include <cstring>

#include "ads/AdsEntries.h"
#include "ads/CAdsWatchServerR0.h"
#include "framework/module/MemoryWrappers.h"
#include "framework/util/Md5.h"

namespace QbIoKyr {
namespace {

constexpr uint32_t kNotImplementedResult = 0x80004005;
constexpr uint32_t kNoMemoryResult = 0x9811070A;
// Bounds the descent in DatatypeAtAddress. Table entries refer to each other by name, so a type
// that leads back to itself would otherwise keep that loop running.
constexpr uint32_t kMaxTypeSteps = 64;

// Stores the needed size in *length before judging the room the caller gave, so a call that fails
// with kAdsErrorInvalidSize still tells how much to allocate; asking with *length 0 and a null
// buffer is a plain size query. Nothing is copied unless all of it fits, and an empty source
// succeeds even without a buffer. length must not be null, which the callers test first.
uint32_t CopyOut(const void* bytes, uint32_t needed, uint32_t* length, void* buffer) {
  const uint32_t room = *length;
  *length = needed;
  if (room < needed || (needed != 0 && !buffer)) return kAdsErrorInvalidSize;
  if (needed) std::memcpy(buffer, bytes, needed);
  return kAdsOk;
}

}  // namespace

// Answers from the symbol record when the handle names a table symbol, otherwise from the entry
// reached along the pDeRef chain. guid is required and stays all zero when the type carries none;
// the other outputs may be null and are then skipped.
uint32_t CAdsWatchServerR0::GetHandleInfo(uint32_t handle, uint8_t guid[16], uint32_t* size, uint32_t* indexGroup,
                                          uint32_t* indexOffset, bool stopAtF016) {
  if (handle == 0 || !guid) return kAdsErrorNoPendingRequest;
  AdsHandleTarget target;
  if (const uint32_t r = CheckHandle(handle, &target)) return r;
  std::memset(guid, 0, 16);
  if (target.record) {
    const uint8_t* entry = target.record->entry;
    if (const uint8_t* g = SymbolTypeGuid(entry)) std::memcpy(guid, g, 16);
    if (size) *size = SymbolSize(entry);
    if (indexGroup) *indexGroup = SymbolIndexGroup(entry);
    if (indexOffset) *indexOffset = SymbolIndexOffset(entry);
    return kAdsOk;
  }
  const AdsDynSymbolArrayEntry* entry = target.entry;
  uint32_t group = entry->iGroup;
  uint32_t steps = 0;
  // Each followed pointer replaces the group with 0xFFFFFFFF, so the entry's own group is reported
  // only when nothing was dereferenced. The step count ends a chain that loops.
  while (entry->pDeRef && steps++ < kOnlineChangeScratchEntries) {
    // With stopAtF016 the walk halts one entry before a closing 0xF016 entry, so size, offset and
    // type come from the entry that leads to it.
    if (stopAtF016 && entry->pDeRef->iGroup == 0xF016 && !entry->pDeRef->pDeRef) break;
    entry = entry->pDeRef;
    group = 0xFFFFFFFF;
  }
  if (entry->pDType)
    if (const uint8_t* g = DatatypeTypeGuid(entry->pDType)) std::memcpy(guid, g, 16);
  if (size) *size = entry->size;
  if (indexGroup) *indexGroup = group;
  if (indexOffset) *indexOffset = entry->iOffs;
  return kAdsOk;
}

// Finds the first symbol whose range covers indexOffset, then descends through members and array
// elements until a type has exactly the asked size. Example: a 12-byte struct at offset 100 has at
// offset 4 an array of four 2-byte elements. For offset 106 and size 2, relative is 6, then 2
// inside the array, then 0 inside the element, whose type is returned.
const uint8_t* CAdsWatchServerR0::DatatypeAtAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t size,
                                                    const SymbolData* data) const {
  if (!data) data = symbolTables_.Installed();
  if (!data) return nullptr;
  const SymbolRecord* found = nullptr;
  for (uint32_t i = 0; i < data->nSymbolArray && !found; ++i) {
    const uint8_t* e = data->pSymbolArray[i].entry;
    // Index group 0 matches symbols of every group.
    if (indexGroup != 0 && SymbolIndexGroup(e) != indexGroup) continue;
    // Held in 64 bits so that start plus size cannot wrap for a symbol near the top of the 32-bit
    // offset range.
    const uint64_t start = SymbolIndexOffset(e);
    if (indexOffset >= start && indexOffset < start + SymbolSize(e)) found = &data->pSymbolArray[i];
  }
  if (!found || !found->datatype) return nullptr;
  const uint8_t* type = found->datatype;
  uint64_t relative = indexOffset - SymbolIndexOffset(found->entry);
  for (uint32_t step = 0; step < kMaxTypeSteps && type; ++step) {
    // Tested before descending, so the outermost type of the asked size wins: a struct with a
    // single member of its own size is reported as the struct.
    if (DatatypeSize(type) == size) return type;
    const uint16_t subItems = DatatypeSubItemCount(type);
    if (subItems != 0) {
      const uint8_t* next = nullptr;
      for (uint16_t k = 0; k < subItems && !next; ++k) {
        const uint8_t* sub = DatatypeSubItem(type, k);
        if (!sub) break;
        const uint64_t offs = DatatypeOffs(sub);
        if (relative >= offs && relative < offs + DatatypeSize(sub)) {
          relative -= offs;
          const uint8_t* named = FindDatatypeIn(data, DatatypeTypeName(sub));
          // A sub-item whose type the table lacks is described by itself.
          next = named && DatatypeSize(named) == DatatypeSize(sub) ? named : sub;
          // A sub-item that stands for itself cannot be descended into, so a different size ends
          // the search here.
          if (next == sub && DatatypeSize(sub) != size) return nullptr;
        }
      }
      type = next;
      continue;
    }
    if (DatatypeArrayDims(type) != 0) {
      const uint8_t* element = FindDatatypeIn(data, DatatypeTypeName(type));
      if (!element || DatatypeSize(element) == 0) return nullptr;
      // Drops the whole elements before the address, since the elements share one type and only
      // the position inside one matters.
      relative %= DatatypeSize(element);
      type = element;
      continue;
    }
    return nullptr;
  }
  return nullptr;
}

uint32_t CAdsWatchServerR0::TypeNameAtAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, char* buffer,
                                              uint32_t bufferLength, const SymbolData* data) const {
  const uint8_t* type = DatatypeAtAddress(indexGroup, indexOffset, size, data);
  if (!type) return kAdsErrorNotFound;
  const uint16_t length = DatatypeNameLength(type);
  // The comparison is <= because the terminating NUL needs one byte beyond the name.
  if (!buffer || bufferLength <= length) return kAdsErrorInvalidSize;
  std::memcpy(buffer, DatatypeName(type), length);
  buffer[length] = '\0';
  return kAdsOk;
}

uint64_t CAdsWatchServerR0::SymbolSizeSum(bool entryLengths, const SymbolData* data) const {
  if (!data) data = symbolTables_.Installed();
  if (!data) return 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    const uint8_t* e = data->pSymbolArray[i].entry;
    if (SymbolExtendedFlags(e) & kSymExtNoSnapshot) continue;
    sum += entryLengths ? SymbolLength(e) : SymbolSize(e);
  }
  return sum;
}

// Must count digests under the same conditions as BuildUploadDigestBlock, which fills the block
// without checking its room. The 24 bytes are six 32-bit words and the last 4 a pool count; with
// symbols and datatypes but no persistent table the size is 24 + 2 * 16 + 4 = 60.
uint32_t CAdsWatchServerR0::UploadDigestBlockSize(const SymbolData* data) {
  if (!data || !data->raw) return 0;
  const SymbolDataRaw& raw = *data->raw;
  uint32_t digests = 0;
  if (raw.m_nSymSize) ++digests;
  if (raw.m_nDataTSize) ++digests;
  if (raw.persistentTable) ++digests;
  return 24 + Md5::kDigestSize * digests + 4;
}

// Needs a data whose raw is set and a block of UploadDigestBlockSize bytes. The order of words and
// digests is part of the result: UploadDigest hashes this block again, so a moved field changes
// the digest of unchanged tables.
void CAdsWatchServerR0::BuildUploadDigestBlock(const SymbolData* data, uint8_t* block) {
  const SymbolDataRaw& raw = *data->raw;
  const uint32_t words[6] = {raw.symbolCount,     raw.m_nSymSize,      raw.datatypeCount,
                             raw.m_nDataTSize,    raw.persistentCount, raw.persistentBytes};
  std::memcpy(block, words, sizeof words);
  uint8_t* out = block + sizeof words;
  Md5 md5;
  if (raw.m_nSymSize) {
    md5.Digest(raw.symbols, raw.m_nSymSize, out);
    out += Md5::kDigestSize;
  }
  if (raw.m_nDataTSize) {
    md5.Digest(raw.datatypes, raw.m_nDataTSize, out);
    out += Md5::kDigestSize;
  }
  if (raw.persistentTable) {
    md5.Digest(raw.persistentTable, raw.persistentBytes, out);
    out += Md5::kDigestSize;
  }
  std::memcpy(out, &data->poolCounts[0], 4);
}

uint32_t CAdsWatchServerR0::UploadDigest(uint8_t digest[16], const SymbolData* data) const {
  if (!data) data = symbolTables_.Installed();
  if (!data || !data->raw) return kNotImplementedResult;
  if (!digest) return kAdsErrorInvalidParameter;
  const uint32_t bytes = UploadDigestBlockSize(data);
  auto* block = static_cast<uint8_t*>(QbMemAllocateWrapper(bytes));
  if (!block) return kNoMemoryResult;
  BuildUploadDigestBlock(data, block);
  Md5 md5;
  md5.Digest(block, bytes, digest);
  QbMemFreeWrapper(block);
  return kAdsOk;
}

// An empty path yields the whole symbol table. Otherwise the path is resolved to a handle: without
// bit 0x800000 it indexes handleTable and the stored entry is copied, with it the entry is built
// on the fly from the dynamic symbol.
uint32_t CAdsWatchServerR0::SymbolDescription(const char* path, uint32_t* length, void* buffer, SymbolData* data) {
  if (!length) return kAdsErrorInvalidParameter;
  if (!data) data = symbolTables_.Installed();
  if (!data || !data->raw) return kAdsErrorSymbolNotFound;
  if (!path || !*path) return CopyOut(data->raw->symbols, data->raw->m_nSymSize, length, buffer);
  uint32_t result = kAdsErrorSymbolNotFound;
  const size_t pathLength = strnlen(path, 0xFFFF);
  const uint32_t handle = GetHandleByName(path, uint32_t(pathLength), &result, data, 0);
  if (handle == 0) return result;
  if (!(handle & 0x800000)) {
    const SymbolRecord* record = data->handleTable[handle & 0x7FFFFF];
    return CopyOut(record->entry, SymbolLength(record->entry), length, buffer);
  }
  const AdsDynSymbolArrayEntry* entry = DynEntryByHandle(handle, data);
  uint32_t r;
  // Entries reached through a pointer and invoke entries get no description, but still pass
  // through the release below.
  if (!entry || entry->pDeRef || (entry->flags & kDynFlagInvoke)) {
    r = kAdsErrorNotPossible;
  } else {
    // The first call, without a buffer, only measures; the entry is written by a second call once
    // the room is known to suffice.
    const uint32_t needed = BuildDynamicSymbolEntry(*entry, path, pathLength, nullptr, 0);
    const uint32_t room = *length;
    *length = needed;
    r = needed == 0 ? kAdsErrorNotPossible
        : room < needed || !buffer
            ? kAdsErrorInvalidSize
            : (BuildDynamicSymbolEntry(*entry, path, pathLength, static_cast<uint8_t*>(buffer), room), kAdsOk);
  }
  // Gives back the handle taken above on success and failure alike. entry must not be used after
  // this.
  ReleaseDynamicHandle(handle, data);
  return r;
}

// The raw block is needed only for the whole table, asked for with an empty name; a single type is
// found without it.
uint32_t CAdsWatchServerR0::DatatypeDescription(const char* name, uint32_t* length, void* buffer,
                                                const SymbolData* data) const {
  if (!length) return kAdsErrorInvalidParameter;
  if (!data) data = symbolTables_.Installed();
  if (!data) return kAdsErrorSymbolNotFound;
  if (!name || !*name) {
    if (!data->raw) return kAdsErrorNotPossible;
    return CopyOut(data->raw->datatypes, data->raw->m_nDataTSize, length, buffer);
  }
  const uint8_t* type = FindDatatypeIn(data, name);
  if (!type) return kAdsErrorSymbolNotFound;
  return CopyOut(type, DatatypeLength(type), length, buffer);
}

uint32_t CAdsWatchServerR0::SymbolTypeNameOf(const char* path, uint32_t* length, char* buffer,
                                             const SymbolData* data) const {
  if (!length) return kAdsErrorInvalidParameter;
  if (!data) data = symbolTables_.Installed();
  if (!data || !path) return kAdsErrorSymbolNotFound;
  const SymbolRecord* record = FindSymbolRecordIn(data, path, false);
  if (!record) return kAdsErrorSymbolNotFound;
  // The extra byte is the terminating NUL, which CopyOut copies along with the name.
  const uint32_t needed = uint32_t(SymbolTypeNameLength(record->entry)) + 1;
  return CopyOut(SymbolTypeName(record->entry), needed, length, buffer);
}

// Unlike GetHandleInfo, this follows the pointer chain to its end in each case and reports the
// index group of the last entry instead of 0xFFFFFFFF.
uint32_t CAdsWatchServerR0::HandleLocation(uint32_t handle, uint32_t* indexGroup, uint32_t* indexOffset,
                                           uint32_t* size) {
  AdsHandleTarget target;
  if (const uint32_t r = CheckHandle(handle, &target)) return r;
  uint32_t g, o, s;
  if (target.record) {
    g = SymbolIndexGroup(target.record->entry);
    o = SymbolIndexOffset(target.record->entry);
    s = SymbolSize(target.record->entry);
  } else {
    const AdsDynSymbolArrayEntry* entry = target.entry;
    for (uint32_t steps = 0; entry->pDeRef && steps < kOnlineChangeScratchEntries; ++steps) entry = entry->pDeRef;
    g = entry->iGroup;
    o = entry->iOffs;
    s = entry->size;
  }
  if (indexGroup) *indexGroup = g;
  if (indexOffset) *indexOffset = o;
  if (size) *size = s;
  return kAdsOk;
}

}  // namespace QbIoKyr
