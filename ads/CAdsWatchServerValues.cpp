// Handles and values of CAdsWatchServerR0: the handle checks, the value read
// and write by handle, the bit copy, the address rules of path steps, the
// release of dynamic handles and the reference targets of group 0xF01E.
#include <cstring>

#include "ads/AdsBitAddress.h"
#include "ads/AdsDynEntryTree.h"
#include "ads/AdsEntries.h"
#include "ads/CAdsWatchServerR0.h"
#include "framework/module/MemoryWrappers.h"

namespace QbIoKyr {
namespace {
// A local read of a dynamic handle of at most this many bytes goes through
// a stack area instead of a message.
constexpr uint32_t kLocalReadScratchBytes = 64;

constexpr uint32_t kGroupValueByHandle = 0xF005;
constexpr uint32_t kGroupInstance = 0xF008;
// Writes through this group use CopyValueSkipping where a datatype is known, which leaves out the
// members flagged as not persistent.
constexpr uint32_t kGroupValueMasked = 0xF018;
// CheckDerivedGroup and ToBitAddress put this group into a parse context when a path step has no
// usable address; reads and writes on it answer kAdsErrorNotPossible.
constexpr uint32_t kGroupNotPossible = 0xF019;
// Symbols of this group take their value from the symbol named by linkedHandle, which
// WriteReferenceTarget sets and ReadLinked follows.
constexpr uint32_t kGroupReference = 0xF01D;
// A handle has the instance byte in bits 24 to 31, this bit as bit 23 and, for a static symbol,
// the table index in the low 23 bits. In instance 5, 0x05000003 is static index 3, while
// 0x05800003 is a dynamic handle.
constexpr uint32_t kDynamicHandleBit = 0x800000;
// Set by the address lookup for an address that must be looked up again on each access; such an
// address is not stored in cachedAddress.
constexpr uint32_t kNoCacheFlag = 0x2;

bool IsDynamic(uint32_t handle) { return (handle & kDynamicHandleBit) != 0; }
uint32_t StaticIndex(uint32_t handle) { return handle & 0x7FFFFF; }

// One load and one store of the value's width.
void CopySingle(void* out, const void* in, uint32_t n) {
  // Callers check SingleWidth first, so the default case stands for four bytes. Going through
  // memcpy and a local keeps this valid for addresses that are not aligned.
  switch (n) {
    case 1:
      std::memcpy(out, in, 1);
      break;
    case 2: {
      uint16_t v;
      std::memcpy(&v, in, 2);
      std::memcpy(out, &v, 2);
      break;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, in, 4);
      std::memcpy(out, &v, 4);
      break;
    }
  }
}

// Eight bytes are not in the list, so such values take the EnterValueCopy path even when
// lockingSwitch_ is 0.
bool SingleWidth(uint32_t n) { return n == 1 || n == 2 || n == 4; }

}  // namespace

// On success exactly one of target->entry (dynamic) and target->record (static) is set; on failure
// both stay cleared. Callers branch on record and otherwise dereference entry without a further
// check.
uint32_t CAdsWatchServerR0::CheckHandle(uint32_t handle, AdsHandleTarget* target) const {
  if (target) *target = {};
  const SymbolData* data = symbolTables_.Installed();
  if (!data) return kAdsErrorSymbolNotFound;
  // A handle given out under another instance byte is refused here, before its low bits are used
  // as an index into tables it was not made for.
  if ((handle >> 24) != symbolTables_.InstanceByte()) return kAdsErrorInvalidHandleInstance;
  if (IsDynamic(handle)) {
    AdsDynSymbolArrayEntry* entry = DynEntryByHandle(handle, data);
    // A count of 0 marks an entry that has been returned to the free list. An entry that is still
    // held but has lost its symbol gets a different code in the next check, and its holder can
    // still release it.
    if (!entry || entry->refCnt == 0) return kAdsErrorSymbolNotFound;
    if (!entry->pSym) return kAdsErrorSymbolVanished;
    if (target) target->entry = entry;
    return kAdsOk;
  }
  const uint32_t index = StaticIndex(handle);
  if (index >= symbolTables_.StaticSymbolCount()) return kAdsErrorInvalidOffset;
  // The symbol count and the number of table slots are separate limits, so an index below the
  // count is still tested against the slots before the table is read.
  SymbolRecord* record = index < data->handleTableSlots ? data->handleTable[index] : nullptr;
  if (!record || !record->entry) return kAdsErrorSymbolNotFound;
  if (target) target->record = record;
  return kAdsOk;
}

void* CAdsWatchServerR0::ResolveAddressHook(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length,
                                            uint32_t* flags) {
  return AddressOfIndex(indexGroup, indexOffset, length, flags);
}

// Gives no address for any index. Callers take a null as "no direct memory" and then either pass
// the access on by group and offset or fail.
void* CAdsWatchServerR0::AddressOfIndex(uint32_t, uint32_t, uint32_t*, uint32_t* flags) {
  if (flags) *flags = 0;
  return nullptr;
}

// Returns the address of a static value that has at least the given number of bytes, or null. The
// length test runs before an address is stored, so a cached one is returned without asking again.
void* CAdsWatchServerR0::StaticAddress(SymbolRecord& record, uint32_t bytes) {
  if (void* cached = LoadCachedAddress(record.cachedAddress)) return cached;
  uint32_t length = bytes, flags = 0;
  void* address =
      ResolveAddressHook(SymbolIndexGroup(record.entry), SymbolIndexOffset(record.entry), &length, &flags);
  // An address for fewer bytes than the value has is none.
  if (!address || length < bytes) return nullptr;
  if (!(flags & kNoCacheFlag)) StoreCachedAddress(record.cachedAddress, address);
  return address;
}

namespace {
// The last entry of a chain.
const AdsDynSymbolArrayEntry* ChainEnd(const AdsDynSymbolArrayEntry& entry) {
  // The step limit makes a chain that loops end at some entry instead of running forever.
  const AdsDynSymbolArrayEntry* end = &entry;
  for (uint32_t steps = 0; end->pDeRef && steps < kOnlineChangeScratchEntries; ++steps) end = end->pDeRef;
  return end;
}
// Bytes a bit value of count bits from bit bitPosition (0-7) of its
// first byte spans.
uint64_t BitSpan(uint64_t count, uint32_t bitPosition) { return (uint64_t(bitPosition) + count + 7) / 8; }
// The bit of a dynamic entry's bit address in the byte it resolves to.
uint32_t EntryBitPosition(const AdsDynSymbolArrayEntry& entry) {
  return BitPositionOf(entry.iGroup, entry.iOffs + entry.pidOffs);
}
}  // namespace

// Copies a value out in one of three ways: one bit of a dynamic bit entry, a bit symbol, or plain
// bytes. *length is the room on entry and the bytes written on success. A bit symbol is refused if
// the room is too small, while a byte value is cut to the room. On an error, out is left
// untouched.
uint32_t CAdsWatchServerR0::CopyValueOut(uint32_t symbolFlags, uint32_t size, uint32_t bitPosition,
                                         const void* address, uint32_t* length, void* out, bool bitEntry) {
  if (bitEntry) {
    if (*length == 0) return kAdsErrorInvalidSize;
    const uint8_t* byte = static_cast<const uint8_t*>(address);
    valueLock_.Acquire();
    const uint8_t bit = uint8_t((*byte >> bitPosition) & 1);
    valueLock_.Release();
    *static_cast<uint8_t*>(out) = bit;
    *length = 1;
    return kAdsOk;
  }
  if (symbolFlags & kSymFlagBitValue) {
    // The size of a bit symbol counts bits; in 64 bits the byte count
    // cannot wrap.
    const uint64_t bytes = (uint64_t(size) + 7) / 8;
    // A bit symbol of 12 bits needs 2 bytes of room. Starting at bit 5 it spans 3 bytes in memory,
    // but the copy moves it down to bit 0.
    if (*length < bytes) return kAdsErrorInvalidSize;
    *length = uint32_t(bytes);
    // CopyBits changes just the bits it copies, so the unused high bits of the last byte have to
    // be cleared beforehand.
    std::memset(out, 0, bytes);
    valueLock_.Acquire();
    if (size == 1)
      *static_cast<uint8_t*>(out) = uint8_t((*static_cast<const uint8_t*>(address) >> bitPosition) & 1);
    else
      CopyBits(size, out, address, 0, bitPosition);
    valueLock_.Release();
    return kAdsOk;
  }
  const uint32_t n = *length < size ? *length : size;
  *length = n;
  if (n == 0) return kAdsOk;
  // With the switch at 0, a value of 1, 2 or 4 bytes is moved by a single load and store and needs
  // no bracket. Other widths could be seen half written, so they are copied between EnterValueCopy
  // and LeaveValueCopy.
  if (lockingSwitch_ == 0 && SingleWidth(n)) {
    CopySingle(out, address, n);
    return kAdsOk;
  }
  EnterValueCopy();
  std::memcpy(out, address, n);
  LeaveValueCopy();
  return kAdsOk;
}

// Reads a reference entry by way of the handle its symbol is linked to, with the entry's own
// offset added to the target's. The caller has passed CheckHandle, so entry.pSym is not null.
uint32_t CAdsWatchServerR0::ReadLinked(AdsDynSymbolArrayEntry& entry, uint32_t* length, void* out) {
  const uint32_t linked = entry.pSym->linkedHandle;
  // A reference that is not linked reads as zeros over the whole requested length, without an
  // error.
  if (linked == 0) {
    std::memset(out, 0, *length);
    return kAdsOk;
  }
  // The link is checked like a handle from a client, because it may name an entry that has been
  // released or a table that has changed since it was set.
  if ((linked >> 24) != symbolTables_.InstanceByte()) return kAdsErrorInvalidHandleInstance;
  uint32_t group, offset;
  if (IsDynamic(linked)) {
    const AdsDynSymbolArrayEntry* target = DynEntryByHandle(linked, symbolTables_.Installed());
    if (!target || target->refCnt == 0) return kAdsErrorSymbolNotFound;
    group = target->iGroup;
    offset = target->iOffs + entry.iOffs;
  } else {
    const SymbolData* data = symbolTables_.Installed();
    const uint32_t index = StaticIndex(linked);
    if (index >= symbolTables_.StaticSymbolCount()) return kAdsErrorInvalidOffset;
    const SymbolRecord* record = index < data->handleTableSlots ? data->handleTable[index] : nullptr;
    if (!record || !record->entry) return kAdsErrorSymbolNotFound;
    group = SymbolIndexGroup(record->entry);
    offset = SymbolIndexOffset(record->entry) + entry.iOffs;
  }
  // In this group the offset is itself a handle, so the sum computed above would name some
  // unrelated symbol.
  if (group == kGroupValueByHandle) return kAdsErrorInvalidValue;
  return ReadByHandle(group, offset, length, out);
}

// Reads a value into out; *length is the room on entry and the delivered bytes on success. Values
// with a direct address are copied, properties go through their getter, references through their
// link, and the rest is tried again with the group and offset of the symbol.
uint32_t CAdsWatchServerR0::ReadByHandle(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, void* out) {
  if (!length) return kAdsErrorInvalidParameter;
  if (*length != 0 && !out) return kAdsErrorInvalidParameter;
  if (indexGroup == kGroupInstance) {
    if (!symbolTables_.Installed()) return kAdsErrorSymbolNotFound;
    if (*length < 1) return kAdsErrorInvalidSize;
    *static_cast<uint8_t*>(out) = symbolTables_.InstanceByte();
    *length = 1;
    return kAdsOk;
  }
  if (indexGroup == kGroupNotPossible) return kAdsErrorNotPossible;
  if (indexGroup != kGroupValueByHandle) return kAdsErrorInvalidGroup;
  AdsHandleTarget target;
  if (const uint32_t r = CheckHandle(indexOffset, &target)) return r;
  if (SymbolRecord* record = target.record) {
    const uint32_t flags = SymbolFlags(record->entry);
    const uint32_t size = SymbolSize(record->entry);
    const uint32_t group = SymbolIndexGroup(record->entry);
    const uint32_t offset = SymbolIndexOffset(record->entry);
    const uint32_t bit = BitPositionOf(group, offset);
    // The span counts the bytes touched in memory, including the bits before the value: 4 bits
    // from bit 6 give (6 + 4 + 7) / 8 = 2 bytes.
    const uint64_t span = (flags & kSymFlagBitValue) ? BitSpan(size, bit) : size;
    // A span that does not fit 32 bits is treated like a missing address, since a shortened length
    // would pass the check in StaticAddress.
    void* address = span <= 0xFFFFFFFFu ? StaticAddress(*record, uint32_t(span)) : nullptr;
    if (!address) {
      // Passing this group on would take the symbol's offset for a handle and could call this
      // function again without end.
      if (group == kGroupValueByHandle) return kAdsErrorInvalidValue;
      return ReadByHandle(group, offset, length, out);
    }
    return CopyValueOut(flags, size, bit, address, length, out, false);
  }
  AdsDynSymbolArrayEntry& entry = *target.entry;
  // This has to be settled before the address is resolved, because the address of an invoke entry
  // is that of its instance and not of a value.
  if (const AdsDynSymbolArrayEntry* end = ChainEnd(entry); end->flags & kDynFlagInvoke) {
    // A property is read through its getter; methods are called by
    // read-write.
    if (!(end->flags & kDynFlagProperty)) return kAdsErrorNotAllowed;
    return ReadWriteInvoke(entry, 0, nullptr, length, out);
  }
  uint8_t* address = nullptr;
  const AdsDynSymbolArrayEntry* last = &entry;
  uint64_t factor = 1;
  if (const uint32_t r = ResolveEntryData(entry, &address, &last, &factor)) return r;
  // A null address together with success means that the first element has no direct memory.
  // Failures further along the chain come back as error codes instead.
  if (!address) {
    if (entry.iGroup == kGroupReference) return ReadLinked(entry, length, out);
    if (entry.iGroup == kGroupValueByHandle) return kAdsErrorInvalidValue;
    return ReadByHandle(entry.iGroup, entry.iOffs + entry.pidOffs, length, out);
  }
  // Whole dimensions of an array of any size count their elements.
  const uint64_t size = uint64_t(last->size) * factor;
  // The product is formed in 64 bits and capped, so a huge array cannot wrap to a small size: size
  // 4 with factor 15 gives 60 bytes. The symbol flags are 0 because a dynamic bit is announced by
  // the last argument.
  return CopyValueOut(0, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size), EntryBitPosition(*last), address, length, out,
                      (last->flags & kDynFlagBit) != 0);
}

// Finds the address of a dynamic entry by looking up its first element and then following pDeRef
// through pointers, references and getters. *last becomes the element the address belongs to,
// whose size and flags describe the value. *factor is the product of the array lengths that were
// left open, or 1. Success with a null *address means the first element has no address.
uint32_t CAdsWatchServerR0::ResolveEntryData(AdsDynSymbolArrayEntry& entry, uint8_t** address,
                                             const AdsDynSymbolArrayEntry** last, uint64_t* factor) {
  *address = nullptr;
  *last = &entry;
  if (factor) *factor = 1;
  auto* current = static_cast<uint8_t*>(LoadCachedAddress(entry.cachedAddress));
  if (!current) {
    // The lookup has to cover the value and the offset in front of it, since pidOffs is added to
    // the returned address afterwards.
    uint32_t length = entry.size + entry.pidOffs, flags = 0;
    if (entry.flags & kDynFlagBit) length = 1;
    // An invoke entry's address is that of its instance.
    if (entry.flags & kDynFlagInvoke) length = 8 + entry.pidOffs;
    current = static_cast<uint8_t*>(ResolveAddressHook(entry.iGroup, entry.iOffs, &length, &flags));
    if (!current) return kAdsOk;
    current += entry.pidOffs;
    // The stored address already includes pidOffs, so the cached path above must not add it again.
    // Addresses behind a pointer are not stored, as the pointer may change between two accesses.
    if (!(flags & kNoCacheFlag)) StoreCachedAddress(entry.cachedAddress, current);
  }
  // Through pointers and references: each further element reads the
  // pointer at the current address and adds its own offset.
  // A getter inside the chain answers the next address.
  uint32_t steps = 0;
  AdsDynSymbolArrayEntry* here = &entry;
  for (AdsDynSymbolArrayEntry* next = entry.pDeRef; next; here = next, next = next->pDeRef) {
    // A chain longer than the limit, such as one that loops, ends as an error instead of yielding
    // an address halfway.
    if (++steps > kOnlineChangeScratchEntries) return kAdsErrorNotAllowed;
    uint8_t* pointer;
    // An invoke element holds no pointer in memory; its getter is run on the instance at current
    // to obtain the next one.
    if (here->flags & kDynFlagInvoke) {
      if (const uint32_t r = CallChainGetter(*here, current, &pointer)) return r;
    } else {
      std::memcpy(&pointer, current, sizeof pointer);
    }
    // A null pointer in the target's data is an ordinary state and must be answered with an error
    // before an offset is added to it.
    if (!pointer) return kAdsErrorNotAllowed;
    if ((here->flags & kDynFlagMethodDeref) && !(here->flags & kDynFlagProperty)) {
      // The interface behind a method-dereference item.
      std::memcpy(&pointer, pointer, sizeof pointer);
      if (!pointer) return kAdsErrorNotAllowed;
    }
    uint64_t offset = uint64_t(next->iOffs) + next->pidOffs;
    // These two groups count their offsets in bits, so 19 becomes byte 2. The bit inside that byte
    // is found later by EntryBitPosition from the undivided offset.
    if (next->iGroup == 0xF01A || next->iGroup == 0xF01B) offset /= 8;
    // Bits 9 and 10 hold the number of dimensions whose length is known at run time alone, from 0
    // to 3.
    const uint32_t anyCount = (next->flags >> 9) & 0x3;
    if (anyCount && next->pLength) {
      // An array of any size: its lengths from the length member, then
      // the given indices from the last dimension to the first.
      uint8_t* lengthAddress = nullptr;
      const AdsDynSymbolArrayEntry* lengthLast = nullptr;
      // The lengths lie behind an entry with a chain of its own, so the same function resolves it.
      // No factor is passed, because its value is a plain member.
      if (const uint32_t r = ResolveEntryData(*next->pLength, &lengthAddress, &lengthLast)) return r;
      if (!lengthAddress) return kAdsErrorInvalidValue;
      // The length member holds one number per dimension: 8 bytes for 2 dimensions give 4 bytes
      // each. Widths other than 1, 2, 4 and 8 are refused, since the copy below goes into a 64-bit
      // variable.
      const uint32_t part = next->pLength->size / anyCount;
      if (part != 1 && part != 2 && part != 4 && part != 8) return kAdsErrorInvalidParameter;
      uint64_t stride;
      uint32_t elementSize;
      // The element size follows the three 32-bit index slots in kindData.
      std::memcpy(&elementSize, next->kindData + 12, 4);
      stride = elementSize;
      uint64_t add = 0;
      // The last dimension varies fastest. With lengths 3 and 5, indices 2 and 4 and 4-byte
      // elements, k = 1 adds 4 * 4 = 16 and raises the stride to 20, then k = 0 adds 2 * 20 = 40,
      // so the element is at byte 56.
      for (uint32_t k = anyCount; k-- > 0;) {
        uint64_t length = 0;
        std::memcpy(&length, lengthAddress + uint64_t(k) * part, part == 8 ? 4 : part);
        uint32_t index;
        std::memcpy(&index, next->kindData + 4 * k, 4);
        // The value 0xFFFFFFFF stands for a whole dimension: it adds no offset and multiplies the
        // factor by the length. Other indices are checked against the length as it is now, on each
        // access.
        if (index != 0xFFFFFFFF) {
          if (index >= length) return kAdsErrorInvalidArrayIndex;
          add += uint64_t(index) * stride;
        } else if (factor) {
          *factor *= length;
        }
        stride *= length;
      }
      offset += add;
    }
    current = pointer + offset;
    *last = next;
  }
  *address = current;
  return kAdsOk;
}

void CAdsWatchServerR0::AnswerValueRead(const AmsAddr& source, uint32_t invokeId, uint32_t handle,
                                        uint32_t length, bool readWrite) {
  // Read and read-write requests share this function but need different responses, so each early
  // exit goes through this helper.
  auto fail = [&](uint32_t code) {
    if (readWrite)
      AdsReadWriteRes(source, invokeId, code, 0, nullptr);
    else
      AdsReadRes(source, invokeId, code, 0, nullptr);
  };
  AdsHandleTarget target;
  if (const uint32_t r = CheckHandle(handle, &target)) {
    fail(r);
    return;
  }
  // The answer is never longer than the value.
  uint64_t most;
  const void* address = nullptr;
  uint32_t flags = 0, size = 0, bit = 0;
  if (target.record) {
    flags = SymbolFlags(target.record->entry);
    size = SymbolSize(target.record->entry);
    bit = BitPositionOf(SymbolIndexGroup(target.record->entry), SymbolIndexOffset(target.record->entry));
    // This is the length of the answer, whereas the span below is the memory touched. A value of 8
    // bits from bit 3 answers 1 byte but touches 2.
    most = (flags & kSymFlagBitValue) ? (uint64_t(size) + 7) / 8 : size;
    const uint64_t span = (flags & kSymFlagBitValue) ? BitSpan(size, bit) : size;
    address = span <= 0xFFFFFFFFu ? StaticAddress(*target.record, uint32_t(span)) : nullptr;
    // Unlike ReadByHandle, a static symbol without an address is not passed on to its group and
    // offset here; the read fails.
    if (!address) {
      fail(kAdsErrorInvalidValue);
      return;
    }
    // A bit symbol needs its whole byte count.
    if ((flags & kSymFlagBitValue) && length < most) {
      fail(kAdsErrorInvalidSize);
      return;
    }
  } else {
    // The value is the chain's last entry; one of any size is as long as
    // its lengths say, so the read length bounds it.
    const AdsDynSymbolArrayEntry* last = target.entry;
    // Finds the end of the chain without resolving an address, as no more than the size and flags
    // are needed to bound the answer.
    for (uint32_t steps = 0; last->pDeRef && steps < kOnlineChangeScratchEntries; ++steps) last = last->pDeRef;
    // A getter's answer is as long as its return value.
    most = (last->flags & kDynFlagBit) ? 1 : (last->flags & (0x600 | kDynFlagInvoke)) ? length : last->size;
  }
  const uint32_t room = uint32_t(length < most ? length : most);
  // Tested before a packet is allocated, on the bounded length: a large read length for a small
  // value is accepted.
  if (!ResponseFits(room)) {
    fail(kAdsErrorInvalidSize);
    return;
  }
  // A read the server sent itself (a sum's sub-read, LocalRead) whose
  // record waits with room enough is answered without a message: a static
  // value is copied straight into the record (the copy writes only when it
  // succeeds), a short dynamic one through a stack area, so that a failing
  // read leaves the record's buffer as it was.
  if (IsLocalTarget(source)) {
    AdsHandleValue pending{};
    // The shortcut needs a waiting record with a buffer at least as large as the answer. If one of
    // these is missing, the read falls through to the message path below, which also serves local
    // sources.
    if (pendingRequests_.Find(invokeId, &pending) && pending.request && pending.request->data &&
        room <= pending.request->length) {
      auto answer = [&](uint32_t result, uint32_t answered, const void* data) {
        if (readWrite)
          AdsReadWriteRes(source, invokeId, result, answered, data);
        else
          AdsReadRes(source, invokeId, result, answered, data);
      };
      uint32_t got = room;
      if (address) {
        void* into = pending.request->data;
        answer(CopyValueOut(flags, size, bit, address, &got, into, false), got, into);
        return;
      }
      // Longer dynamic values use a packet, which keeps the stack area small and of fixed size.
      if (room <= kLocalReadScratchBytes) {
        uint8_t scratch[kLocalReadScratchBytes];
        answer(ReadByHandle(kGroupValueByHandle, handle, &got, scratch), got, scratch);
        return;
      }
    }
  }
  uint8_t* packet = AllocResponsePacket(room, kAdsOk);
  if (!packet) {
    fail(kAdsErrorOutOfMemory);
    return;
  }
  uint32_t got = room;
  uint8_t* out = packet + kAdsResponsePacketHead;
  // ReadByHandle checks the handle and resolves the chain again, so the dynamic case does not rely
  // on what was found above.
  const uint32_t r = address ? CopyValueOut(flags, size, bit, address, &got, out, false)
                             : ReadByHandle(kGroupValueByHandle, handle, &got, out);
  // The packet was allocated with kAdsOk and the largest possible length before the outcome was
  // known. The real result at byte 32 and the real length at byte 36 replace them before it is
  // sent.
  std::memcpy(packet + 32, &r, 4);
  std::memcpy(packet + 36, &got, 4);
  SendResponsePacket(readWrite, source, invokeId, packet);
}

// Writes a static symbol, with the read-only flag tested before anything else. With noAddressFails
// set, a byte value without an address is an error; otherwise the write is passed on by the
// symbol's group and offset. Bit values are not passed on in either case.
uint32_t CAdsWatchServerR0::WriteStatic(uint32_t indexGroup, SymbolRecord& record, uint32_t length,
                                        const void* data, bool noAddressFails) {
  const uint8_t* entry = record.entry;
  const uint32_t flags = SymbolFlags(entry);
  if (flags & kSymFlagReadOnly) return kAdsErrorReadOnly;
  const uint32_t size = SymbolSize(entry);
  const uint32_t offset = SymbolIndexOffset(entry);
  if (flags & kSymFlagBitValue) {
    const uint32_t bit = BitPositionOf(SymbolIndexGroup(entry), offset);
    const uint64_t span = BitSpan(size, bit);
    void* address = span <= 0xFFFFFFFFu ? StaticAddress(record, uint32_t(span)) : nullptr;
    if (!address) return kAdsErrorInvalidValue;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // One bit sent as one byte is taken from bit 0 of the data, and the other bits of that byte
    // are ignored.
    if (size == 1 && length == 1) {
      auto* byte = static_cast<uint8_t*>(address);
      const uint8_t mask = uint8_t(1u << bit);
      // Setting a bit reads and rewrites the whole byte. Without the lock, a write to a
      // neighbouring bit in between would be lost.
      valueLock_.Acquire();
      *byte = uint8_t((in[0] & 1) ? (*byte | mask) : (*byte & ~mask));
      valueLock_.Release();
      return kAdsOk;
    }
    // The data must hold all the bits, so 12 bits need at least 2 bytes; further bytes are
    // ignored.
    if (length < (uint64_t(size) + 7) / 8) return kAdsErrorInvalidSize;
    valueLock_.Acquire();
    CopyBits(size, address, in, bit, 0);
    valueLock_.Release();
    return kAdsOk;
  }
  // Shorter data is allowed and replaces just the first bytes of the value.
  if (length > size) return kAdsErrorInvalidSize;
  void* address = StaticAddress(record, size);
  if (!address) {
    if (noAddressFails) return kAdsErrorInvalidValue;
    return WriteValueByHandle(SymbolIndexGroup(entry), offset, length, data);
  }
  if (length == 0) return kAdsOk;
  // Without a datatype there is nothing that tells which members to leave out, and the masked
  // write becomes a plain one.
  if (indexGroup == kGroupValueMasked && record.datatype) {
    EnterValueCopy();
    CopyValueSkipping(record.datatype, address, data, length);
    LeaveValueCopy();
    return kAdsOk;
  }
  if (lockingSwitch_ == 0 && SingleWidth(length)) {
    CopySingle(address, data, length);
    return kAdsOk;
  }
  EnterValueCopy();
  std::memcpy(address, data, length);
  LeaveValueCopy();
  return kAdsOk;
}

// Writes by handle, with or without masking. Static symbols go to WriteStatic; a dynamic entry is
// written through its setter, as a bit, as bytes at its address, or by its own group and offset if
// it has no address.
uint32_t CAdsWatchServerR0::WriteValueByHandle(uint32_t indexGroup, uint32_t handle, uint32_t length,
                                               const void* data) {
  if (indexGroup == kGroupNotPossible) return kAdsErrorNotPossible;
  if (indexGroup != kGroupValueByHandle && indexGroup != kGroupValueMasked) return kAdsErrorInvalidGroup;
  if (length != 0 && !data) return kAdsErrorInvalidParameter;
  AdsHandleTarget target;
  if (const uint32_t r = CheckHandle(handle, &target)) return r;
  if (target.record) return WriteStatic(indexGroup, *target.record, length, data, false);
  AdsDynSymbolArrayEntry& entry = *target.entry;
  // The flag comes from the symbol the path starts at, so every dynamic entry below a read-only
  // symbol is read-only too.
  if (SymbolFlags(entry.pSym->entry) & kSymFlagReadOnly) return kAdsErrorReadOnly;
  if (const AdsDynSymbolArrayEntry* end = ChainEnd(entry); end->flags & kDynFlagInvoke) {
    // A property is written through its setter.
    if (!(end->flags & kDynFlagProperty)) return kAdsErrorNotAllowed;
    // For a property, kindData starts with the pointer to the setter. A null one means that the
    // property cannot be written.
    const uint8_t* setter;
    std::memcpy(&setter, end->kindData, sizeof setter);
    if (!setter) return kAdsErrorNotAllowed;
    AdsDynSymbolArrayEntry* invoke = nullptr;
    void* instance = nullptr;
    // The setter runs on the object that holds the property, so that instance has to be found
    // along the chain first.
    if (const uint32_t r = InvokeInstance(entry, &invoke, &instance)) return r;
    uint32_t none = 0;
    return GuardedInvokeMethod(*methodBackend_, setter, instance, length, data, &none, nullptr, 0,
                               (end->flags & kDynFlagMethodDeref) != 0, false);
  }
  uint8_t* address = nullptr;
  const AdsDynSymbolArrayEntry* last = &entry;
  // No factor is requested, so a write is bounded by the size of the last element even where an
  // array dimension was left open.
  if (const uint32_t r = ResolveEntryData(entry, &address, &last)) return r;
  if (last->flags & kDynFlagBit) {
    if (!address) return kAdsErrorInvalidValue;
    if (length < 1) return kAdsErrorInvalidSize;
    const uint8_t mask = uint8_t(1u << EntryBitPosition(*last));
    // The same read and rewrite of a shared byte as in WriteStatic, hence the same lock.
    valueLock_.Acquire();
    *address = uint8_t((static_cast<const uint8_t*>(data)[0] & 1) ? (*address | mask) : (*address & ~mask));
    valueLock_.Release();
    return kAdsOk;
  }
  // Checked before the address, so that a write passed on to another group is held to the entry's
  // size as well.
  if (length > last->size) return kAdsErrorInvalidSize;
  if (!address) {
    if (entry.iGroup == kGroupValueByHandle || entry.iGroup == kGroupValueMasked) return kAdsErrorInvalidValue;
    return WriteValueByHandle(entry.iGroup, entry.iOffs + entry.pidOffs, length, data);
  }
  if (length == 0) return kAdsOk;
  if (indexGroup == kGroupValueMasked && last->pDType) {
    EnterValueCopy();
    CopyValueSkipping(last->pDType, address, data, length);
    LeaveValueCopy();
    return kAdsOk;
  }
  if (lockingSwitch_ == 0 && SingleWidth(length)) {
    CopySingle(address, data, length);
    return kAdsOk;
  }
  EnterValueCopy();
  std::memcpy(address, data, length);
  LeaveValueCopy();
  return kAdsOk;
}

// Copies count bits between any two bit positions, with bit 0 as the lowest of a byte. Destination
// bits outside the range keep their values. It takes no lock, so callers that work on shared
// values hold valueLock_ around it.
void CAdsWatchServerR0::CopyBits(uint64_t count, void* destination, const void* source, uint64_t destinationBit,
                                 uint64_t sourceBit) {
  auto* out = static_cast<uint8_t*>(destination) + destinationBit / 8;
  const auto* in = static_cast<const uint8_t*>(source) + sourceBit / 8;
  const uint32_t d = uint32_t(destinationBit % 8), s = uint32_t(sourceBit % 8);
  if (count == 0) return;
  if (d == 0 && s == 0) {
    const uint64_t whole = count / 8;
    if (whole) std::memcpy(out, in, whole);
    if (const uint32_t rest = uint32_t(count % 8)) {
      // For 12 aligned bits, one whole byte is copied and the rest of 4 gives the mask 0x0F, so
      // the upper half of the next destination byte stays as it was.
      const uint8_t mask = uint8_t((1u << rest) - 1);
      out[whole] = uint8_t((out[whole] & ~mask) | (in[whole] & mask));
    }
    return;
  }
  // Unaligned: bit by bit, reading no byte beyond the source range.
  for (uint64_t i = 0; i < count; ++i) {
    // Source and destination cross byte borders independently: 4 bits from source bit 6 come from
    // bits 6 and 7 of one byte and bits 0 and 1 of the next.
    const uint64_t from = s + i, to = d + i;
    const uint8_t bit = uint8_t((in[from / 8] >> (from % 8)) & 1);
    const uint8_t mask = uint8_t(1u << (to % 8));
    out[to / 8] = uint8_t(bit ? (out[to / 8] | mask) : (out[to / 8] & ~mask));
  }
}

// Decides whether a path step may use an address and records it in the context. When it returns
// true, baseOffset + offsetInSymbol equals indexOffset. When it returns false, the group is set to
// kGroupNotPossible, so a later access fails cleanly.
bool CAdsWatchServerR0::CheckDerivedGroup(AdsParseContext& context, uint32_t indexGroup, uint32_t indexOffset) {
  if (indexGroup < 0x100000) {
    const bool listed = indexGroup == 0xF014 || indexGroup == 0xF016 || indexGroup == 0xF020 ||
                        indexGroup == 0xF021 || indexGroup == 0xF030 || indexGroup == 0xF031 ||
                        indexGroup == 0x4020 || indexGroup == 0x4030 || indexGroup == 0x4040 ||
                        (indexGroup >= 0xF028 && indexGroup <= 0xF02F) ||
                        (indexGroup >= 0xF038 && indexGroup <= 0xF03F) ||
                        (indexGroup >= 0x4028 && indexGroup <= 0x402F) ||
                        (indexGroup >= 0x4038 && indexGroup <= 0x403F) ||
                        (indexGroup >= 0x4048 && indexGroup <= 0x404F) || indexGroup == 0xF01F ||
                        // The bit forms ToBitAddress makes of the byte groups above.
                        indexGroup == 0x4021 || indexGroup == 0x4031 || indexGroup == 0x4041 ||
                        indexGroup == 0xF01A || indexGroup == 0xF01B;
    if (listed) {
      context.indexGroup = indexGroup;
      context.indexOffset = indexOffset;
      context.baseOffset = indexOffset;
      context.offsetInSymbol = 0;
      return true;
    }
  } else if (indexOffset & 0x80000000u) {
    // With the top bit set, the offset is not measured from the symbol and becomes a base of its
    // own.
    context.indexGroup = indexGroup;
    context.indexOffset = indexOffset;
    context.baseOffset = indexOffset;
    context.offsetInSymbol = 0;
    return true;
  } else if (indexOffset < 0x40000000u && indexGroup == context.symbolGroup && indexOffset >= context.symbolOffset) {
    // The step stays in the symbol's own group, so its place is kept relative to it: symbol offset
    // 0x100 and index offset 0x108 give base 0x100 and 8 inside the symbol.
    context.indexGroup = indexGroup;
    context.indexOffset = indexOffset;
    context.baseOffset = context.symbolOffset;
    context.offsetInSymbol = indexOffset - context.symbolOffset;
    return true;
  }
  // Reached for groups outside the list and for large groups with a foreign group number, an
  // offset before the symbol, or an offset from 0x40000000 to 0x7FFFFFFF.
  context.indexGroup = kGroupNotPossible;
  return false;
}

// Turns the address in the context into that of one bit. The new address is built in locals first,
// so a failure changes the group alone.
bool CAdsWatchServerR0::ToBitAddress(AdsParseContext& context, uint32_t bitOffset) {
  uint32_t group = 0, offset = 0;
  if (!BitAddressOf(context.indexGroup, context.indexOffset, bitOffset, &group, &offset)) {
    context.indexGroup = kGroupNotPossible;
    return false;
  }
  context.indexGroup = group;
  context.indexOffset = offset;
  context.bitValue = true;
  return true;
}

// Clears an entry and appends it to the end of the free list. The caller must already have taken
// it out of its tree or list and read pDeRef and pLength, since both are cleared here.
void CAdsWatchServerR0::ReturnEntry(SymbolData* data, AdsDynSymbolArrayEntry* entry) {
  // With this flag, kindData starts with a pointer to a block the entry owns. It has to be freed
  // before the memset below wipes the pointer.
  if (entry->flags & kDynFlagNoteMethods) {
    AdsNoteMethodBlock* block;
    std::memcpy(&block, entry->kindData, sizeof block);
    QbMemFreeWrapper(block);
  }
  std::memset(entry->kindData, 0, sizeof entry->kindData);
  entry->flags = 0;
  entry->refCnt = 0;
  entry->treeHeight = 0;
  entry->pSym = nullptr;
  entry->pDeRef = nullptr;
  entry->pLength = nullptr;
  // A cached address left behind would be used by the next holder of this entry.
  StoreCachedAddress(entry->cachedAddress, nullptr);
  entry->next = nullptr;
  entry->prev = data->freeTail;
  if (data->freeTail)
    data->freeTail->next = entry;
  else
    data->freeHead = entry;
  data->freeTail = entry;
  // The test keeps the unsigned count from wrapping below 0.
  if (data->nUsedDynSymbol) --data->nUsedDynSymbol;
}

// Drops one reference to a dynamic handle and, at the last one, returns the entry with its chain
// and gives back the length entries it holds. Static handles carry no count, so releasing one
// succeeds without effect. A null data means the installed table.
uint32_t CAdsWatchServerR0::ReleaseDynamicHandle(uint32_t handle, SymbolData* data) {
  if (!IsDynamic(handle)) return kAdsOk;
  if (!data) data = symbolTables_.Installed();
  if (!data) return kAdsErrorSymbolVanished;
  AdsDynSymbolArrayEntry* entry = DynEntryByHandle(handle, data);
  // Decrementing a count of 0 would wrap and make a free entry look used.
  if (!entry || entry->refCnt == 0) return kAdsErrorInvalidOffset;
  if (--entry->refCnt > 0) return kAdsOk;
  // The removal needs pSym and must come before ReturnEntry clears it. An entry without a symbol
  // is no longer in a tree; it is taken from the invalidated ones, which is done for the installed
  // table alone.
  if (entry->pSym) {
    DynTreeRemove(&entry->pSym->dynEntryTree, entry);
  } else if (data == symbolTables_.Installed()) {
    symbolTables_.RemoveInvalidated(entry);
  }
  // The chain behind the entry belongs to it alone; a length entry is a
  // shared entry the chain holds a count of.
  AdsDynSymbolArrayEntry* link = entry->pDeRef;
  for (uint32_t steps = 0; link && steps < kMaxDynamicEntries; ++steps) {
    // The successor is read first, because ReturnEntry clears link->pDeRef.
    AdsDynSymbolArrayEntry* next = link->pDeRef;
    if (link->pLength) ReleaseDynamicHandle(link->pLength->handle, data);
    ReturnEntry(data, link);
    link = next;
  }
  if (entry->pLength) ReleaseDynamicHandle(entry->pLength->handle, data);
  ReturnEntry(data, entry);
  return kAdsOk;
}

// The handle comes either as four bytes of data or, with no data, as the index offset. Other
// lengths are refused.
uint32_t CAdsWatchServerR0::WriteReleaseHandle(uint32_t indexOffset, uint32_t length, const void* data) {
  uint32_t handle = indexOffset;
  if (length == 4)
    std::memcpy(&handle, data, 4);
  else if (length != 0)
    return kAdsErrorInvalidSize;
  if ((handle >> 24) != symbolTables_.InstanceByte()) return kAdsErrorInvalidHandleInstance;
  return ReleaseDynamicHandle(handle, nullptr);
}

// Links a static reference symbol to another handle, or unlinks it when the new target is 0. Every
// check comes before the link is stored, so a failed write leaves the old target in place.
uint32_t CAdsWatchServerR0::WriteReferenceTarget(uint32_t indexOffset, uint32_t length, const void* data) {
  SymbolData* table = symbolTables_.Installed();
  if (!table) return kAdsErrorSymbolNotFound;
  const uint8_t instance = symbolTables_.InstanceByte();
  if ((indexOffset >> 24) != instance) return kAdsErrorInvalidHandleInstance;
  // A dynamic entry holds no reference target of its own.
  if (IsDynamic(indexOffset)) return kAdsErrorNotPossibleOnSymbol;
  const uint32_t index = StaticIndex(indexOffset);
  if (index >= symbolTables_.StaticSymbolCount()) return kAdsErrorInvalidOffset;
  SymbolRecord* record = index < table->handleTableSlots ? table->handleTable[index] : nullptr;
  if (!record || !record->entry) return kAdsErrorSymbolNotFound;
  if (SymbolIndexGroup(record->entry) != kGroupReference) return kAdsErrorInvalidGroup;
  if (length != 4) return kAdsErrorInvalidSize;
  uint32_t newTarget;
  std::memcpy(&newTarget, data, 4);
  const uint32_t previous = record->linkedHandle;
  if (newTarget != 0) {
    if ((newTarget >> 24) != (indexOffset >> 24)) return kAdsErrorInvalidHandleInstance;
    if (IsDynamic(newTarget)) {
      AdsDynSymbolArrayEntry* entry = DynEntryByHandle(newTarget, table);
      if (!entry || entry->refCnt == 0) return kAdsErrorSymbolVanished;
      // The link counts as a holder of a dynamic target. Taking this count before the old one is
      // released matters when both are the same: 1 goes to 2 and back to 1, whereas the other
      // order would reach 0 and return the entry.
      ++entry->refCnt;
    } else {
      // A static target has no count to take, so it is enough that its record exists.
      const uint32_t targetIndex = StaticIndex(newTarget);
      if (targetIndex >= symbolTables_.StaticSymbolCount()) return kAdsErrorInvalidOffset;
      const SymbolRecord* target = targetIndex < table->handleTableSlots ? table->handleTable[targetIndex] : nullptr;
      if (!target || !target->entry) return kAdsErrorSymbolNotFound;
    }
  }
  record->linkedHandle = newTarget;
  // The previous target's reference goes once the new one is held.
  if (previous != 0 && IsDynamic(previous)) ReleaseDynamicHandle(previous, table);
  return kAdsOk;
}

// Gives the memory address behind a handle without reading the value. There is no fallback: a
// symbol that can be reached by group and offset alone is answered with kAdsErrorInvalidValue.
uint32_t CAdsWatchServerR0::ReadSymbolAddress(uint32_t handle, uint64_t* address) {
  AdsHandleTarget target;
  if (const uint32_t r = CheckHandle(handle, &target)) return r;
  if (target.record) {
    const uint32_t flags = SymbolFlags(target.record->entry);
    const uint32_t size = SymbolSize(target.record->entry);
    const uint64_t span = (flags & kSymFlagBitValue) ? BitSpan(size, SymbolIndexOffset(target.record->entry)) : size;
    void* a = span <= 0xFFFFFFFFu ? StaticAddress(*target.record, uint32_t(span)) : nullptr;
    if (!a) return kAdsErrorInvalidValue;
    *address = reinterpret_cast<uintptr_t>(a);
    return kAdsOk;
  }
  uint8_t* current = nullptr;
  const AdsDynSymbolArrayEntry* last = nullptr;
  if (const uint32_t r = ResolveEntryData(*target.entry, &current, &last)) return r;
  if (!current) return kAdsErrorInvalidValue;
  *address = reinterpret_cast<uintptr_t>(current);
  return kAdsOk;
}

namespace {
// Whether a type or member of these flags is copied: values flagged not
// persistent are left out, with the pointer hook only those without
// pointer values.
bool Copied(uint32_t flags, const uint32_t* hookFlag) {
  // A null hookFlag means the plain skipping copy. With a hook, a value flagged as not persistent
  // is still copied if it has pointer values, so that PointerValueHook finds them in the
  // destination.
  if (!(flags & kDtFlagNoPersistence)) return true;
  return hookFlag && (flags & kDtFlagPointerValues);
}
}  // namespace

void CAdsWatchServerR0::CopyValueSkipping(const uint8_t* datatype, void* destination, const void* source,
                                          uint32_t size) {
  // A missing argument or a size of 0 copies nothing and reports nothing, so callers cannot tell
  // this from a completed copy.
  if (!datatype || !destination || !source || size == 0) return;
  uint32_t steps = 0;
  CopySkipping(datatype, static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source), size, &steps);
}

void CAdsWatchServerR0::CopyValueWithPointerHook(const uint8_t* datatype, uint32_t hookFlag, void* destination,
                                                 const void* source, uint32_t size) {
  if (!datatype || !destination || !source || size == 0) return;
  uint32_t steps = 0;
  CopySkipping(datatype, static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source), size, &steps,
               &hookFlag);
}

// Applies the skip rule and the step limit to one value, then hands it to CopySkippingValue, which
// calls back here for members, elements and aliases.
void CAdsWatchServerR0::CopySkipping(const uint8_t* type, uint8_t* destination, const uint8_t* source, uint64_t size,
                                     uint32_t* steps, const uint32_t* hookFlag) {
  // Alias steps and nesting together stop after 64 steps (a cycle of
  // downloaded names copies nothing further).
  constexpr uint32_t kMostSteps = 64;
  if (++*steps > kMostSteps) return;
  const uint32_t flags = DatatypeFlags(type);
  if (!Copied(flags, hookFlag)) return;
  CopySkippingValue(type, destination, source, size, steps, hookFlag);
  // The hook works on the destination and therefore has to run after the bytes are there.
  if (hookFlag && (flags & kDtFlagPointerValues)) (void)PointerValueHook(*hookFlag, type, destination);
}

// Takes the first description that fits: members, then array dimensions, then a named type, and
// plain bytes as the last resort.
void CAdsWatchServerR0::CopySkippingValue(const uint8_t* type, uint8_t* destination, const uint8_t* source,
                                          uint64_t size, uint32_t* steps, const uint32_t* hookFlag) {
  const SymbolData* data = symbolTables_.Installed();
  const uint64_t typeSize = DatatypeSize(type);
  // A write may be shorter than the type, so the smaller of both sizes bounds everything that is
  // copied.
  const uint64_t whole = typeSize < size ? typeSize : size;
  if (const uint16_t count = DatatypeSubItemCount(type)) {
    // The bytes a member lies in (bit members: offsets and sizes count
    // bits), and whether it is copied.
    struct Span {
      uint64_t first, end;
      bool bits, copied;
    };
    auto spanOf = [&](const uint8_t* sub) {
      const uint32_t subFlags = DatatypeFlags(sub);
      const uint64_t offset = DatatypeOffs(sub), subSize = DatatypeSize(sub);
      const bool bits = (subFlags & kDtFlagBitValues) != 0;
      // For a bit member at bit 10 with 3 bits, first is byte 1 and end is (13 + 7) / 8 = 2.
      const uint64_t first = bits ? offset / 8 : offset, end = bits ? (offset + subSize + 7) / 8 : offset + subSize;
      // A member that does not lie wholly inside the given size is left out rather than copied in
      // part.
      return Span{first, end, bits, Copied(subFlags, hookFlag) && end <= whole};
    };
    // With the hook, the bytes between copied members that no member
    // covers are copied too: up to the last copied member.
    uint32_t lastCopied = 0;
    bool anyCopied = false;
    if (hookFlag) {
      for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* sub = DatatypeSubItem(type, k);
        if (!sub || (DatatypeFlags(sub) & (kDtFlagProperty | kDtFlagStatic))) continue;
        if (spanOf(sub).copied) lastCopied = k, anyCopied = true;
      }
    }
    uint64_t layoutEnd = 0;
    bool copiedBefore = false;
    for (uint32_t k = 0; k < count; ++k) {
      const uint8_t* sub = DatatypeSubItem(type, k);
      if (!sub) continue;
      const uint32_t subFlags = DatatypeFlags(sub);
      if (subFlags & (kDtFlagProperty | kDtFlagStatic)) continue;
      const uint64_t offset = DatatypeOffs(sub), subSize = DatatypeSize(sub);
      const Span span = spanOf(sub);
      // Fills the gap before a member when the hook is in use. If one member ends at byte 1 and
      // the next starts at byte 4, bytes 1 to 3 are copied. Nothing is filled before the first
      // copied member or after the last one.
      if (hookFlag && anyCopied && copiedBefore && k <= lastCopied && layoutEnd < span.first && span.first <= whole)
        std::memcpy(destination + layoutEnd, source + layoutEnd, span.first - layoutEnd);
      // Members that are left out also move this mark, so their bytes are not taken for a gap and
      // copied after all.
      if (span.end > layoutEnd) layoutEnd = span.end;
      if (!span.copied) continue;
      copiedBefore = true;
      const bool bits = span.bits;
      if (bits) {
        CopyBits(subSize, destination, source, offset, offset);
        continue;
      }
      // A member whose type is not in the table cannot be taken apart and is copied as bytes.
      const DatatypeRecord* subType = DatatypeTypeNameLength(sub) ? FindDatatypeRecordIn(data, DatatypeTypeName(sub))
                                                                   : nullptr;
      if (!subType) {
        std::memcpy(destination + offset, source + offset, subSize);
        continue;
      }
      // The count is restored after each member, so the limit of 64 applies to the depth and not
      // to the number of members.
      const uint32_t depth = *steps;
      CopySkipping(subType->entry, destination + offset, source + offset, subSize, steps, hookFlag);
      *steps = depth;
    }
    return;
  }
  if (const uint16_t dims = DatatypeArrayDims(type)) {
    const DatatypeRecord* element = DatatypeTypeNameLength(type) ? FindDatatypeRecordIn(data, DatatypeTypeName(type))
                                                                 : nullptr;
    // Elements of a type the table lacks (the elementary types) are their
    // bytes.
    if (!element) {
      std::memcpy(destination, source, whole);
      return;
    }
    if (!Copied(DatatypeFlags(element->entry), hookFlag)) return;
    const uint64_t elementSize = DatatypeSize(element->entry);
    // With size 0 the bound in the loop below would hold for every k, and the element count alone
    // would decide how long it runs.
    if (elementSize == 0) return;
    if (elementSize == typeSize && element->entry != type && (DatatypeArrayDims(element->entry) != 0 ||
                                                              DatatypeSubItemCount(element->entry) == 0)) {
      // A member array names its array type, not its element type.
      CopySkipping(element->entry, destination, source, whole, steps, hookFlag);
      return;
    }
    uint64_t elements = 1;
    for (uint32_t d = 0; d < dims; ++d) {
      const uint8_t* dimension = DatatypeArrayDimension(type, d);
      if (!dimension) return;
      elements *= AdsLoad32(dimension + 4);
      // Once the product exceeds the bytes to copy, the loop below is bounded by whole anyway, and
      // stopping here keeps the product from growing further.
      if (elements > whole) break;
    }
    const uint32_t depth = *steps;
    // Whole elements alone are copied: with 2-byte elements and 7 bytes given, three elements or 6
    // bytes are written.
    for (uint64_t k = 0; k < elements && (k + 1) * elementSize <= whole; ++k) {
      CopySkipping(element->entry, destination + k * elementSize, source + k * elementSize, elementSize, steps,
                   hookFlag);
      *steps = depth;
    }
    return;
  }
  if (DatatypeTypeNameLength(type)) {
    // An alias: the type it names, else its bytes.
    const DatatypeRecord* named = FindDatatypeRecordIn(data, DatatypeTypeName(type));
    // A type that names itself is copied as bytes below; longer circles of names are ended by the
    // step limit in CopySkipping.
    if (named && named->entry != type) {
      CopySkipping(named->entry, destination, source, whole, steps, hookFlag);
      return;
    }
  }
  std::memcpy(destination, source, whole);
}

}  // namespace QbIoKyr
