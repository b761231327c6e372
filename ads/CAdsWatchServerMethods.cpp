// Method and property entries of CAdsWatchServerR0: the instance of an
// invoke entry, its interface cast, getters inside chains and the calls of
// method and property handles.
#include <cstring>

#include "ads/AdsEntries.h"
#include "ads/AmsPort.h"
#include "ads/CAdsWatchServerR0.h"

namespace QbIoKyr {

namespace {
// Group number of entries whose resolved address is already the object. For other entries with
// kDynFlagMethodDeref the address holds a pointer to the object, which has to be loaded first.
constexpr uint32_t kGroupMethodDerefItem = 0xF01F;
// Bit in the flags that ResolveAddressHook hands back. It stops InvokeInstance from keeping the
// address in the entry.
constexpr uint32_t kNoCacheFlag = 0x2;
// Byte offset inside a datatype entry at which CastInstance reads the 16-bit interface number; 0
// there means the type offers no cast method.
constexpr size_t kCastInterfaceField = 10;

// The setter of a property entry (kept in the kind bytes by the parser).
const uint8_t* SetterOf(const AdsDynSymbolArrayEntry& entry) {
  const uint8_t* setter;
  // The same bytes hold an AdsNoteMethodBlock pointer in entries with kDynFlagNoteMethods, so they
  // may be read as a setter only after kDynFlagProperty was tested. The copy avoids any demand on
  // their alignment.
  std::memcpy(&setter, entry.kindData, sizeof setter);
  return setter;
}

bool AdjustOf(const AdsDynSymbolArrayEntry& entry) { return (entry.flags & kDynFlagMethodDeref) != 0; }
}  // namespace

// Tries the type's cast method first and QueryInterface second. Without a cast type, or with a
// null instance, the instance comes back unchanged; a null result for a non-null instance means
// that no cast succeeded.
void* CAdsWatchServerR0::CastInstance(uint64_t context, const AdsDynSymbolArrayEntry& entry, void* instance) {
  if (!entry.pCastType || !instance) return instance;
  const uint8_t* type = entry.pCastType;
  // The type's own cast method, given the interface number.
  if (const uint16_t interfaceNumber = AdsLoad16(type + kCastInterfaceField)) {
    if (const uint8_t* method = DatatypeMethod(type, 1)) {
      // The interface number fills the first two bytes of the input and the other ten stay zero.
      uint8_t input[12] = {};
      std::memcpy(input, &interfaceNumber, 2);
      void* answer = nullptr;
      uint32_t length = sizeof answer;
      // A failed call and a null answer are treated alike: both fall through to the QueryInterface
      // step instead of ending the cast.
      if (GuardedInvokeMethod(*methodBackend_, method, instance, sizeof input, input, &length, &answer, context,
                              false, false) == kAdsOk &&
          answer)
        return answer;
    }
  }
  // Else the instance's QueryInterface for the type's GUID (zero without
  // one); properties are not cast that way.
  if (entry.flags & kDynFlagProperty) return nullptr;
  static constexpr uint8_t kZeroGuid[16] = {};
  const uint8_t* guid = DatatypeTypeGuid(type);
  void* face = nullptr;
  if (methodBackend_->QueryInterface(instance, guid ? guid : kZeroGuid, &face) != kAdsOk) return nullptr;
  return face;
}

// Calls the getter of one link in a chain and returns the pointer it answers. The caller gets a
// null pointer with every error, because *pointer is cleared before the first check.
uint32_t CAdsWatchServerR0::CallChainGetter(AdsDynSymbolArrayEntry& entry, uint8_t* address, uint8_t** pointer) {
  *pointer = nullptr;
  if (!entry.pMethod) return kAdsErrorInvalidSize;
  void* instance = address;
  if ((entry.flags & kDynFlagMethodDeref) && entry.iGroup != kGroupMethodDerefItem)
    std::memcpy(&instance, address, sizeof instance);
  instance = CastInstance(0, entry, instance);
  // Zeroed first, so that a getter answering fewer than eight bytes leaves the upper part of the
  // pointer zero.
  uint8_t answer[8] = {};
  uint32_t length = sizeof answer;
  if (const uint32_t r = GuardedInvokeMethod(*methodBackend_, entry.pMethod, instance, 0, nullptr, &length, answer,
                                             0, (entry.flags & kDynFlagOwnerMethodDeref) != 0, false))
    return r;
  std::memcpy(pointer, answer, sizeof *pointer);
  return kAdsOk;
}

// Has three outcomes: an error code; kAdsOk with *invoke null, when the entry is neither method
// nor property; or kAdsOk with *invoke set, where *instance is still null if no address was found
// or the cast failed.
uint32_t CAdsWatchServerR0::InvokeInstance(AdsDynSymbolArrayEntry& entry, AdsDynSymbolArrayEntry** invoke,
                                           void** instance) {
  *invoke = nullptr;
  *instance = nullptr;
  uint8_t* address = nullptr;
  // Without a chain the entry is its own last link. ResolveEntryData moves this to the link that
  // carries the method.
  const AdsDynSymbolArrayEntry* last = &entry;
  if (entry.pDeRef) {
    // A chain ending in a method: the address of the object it belongs to.
    if (const uint32_t r = ResolveEntryData(entry, &address, &last)) return r;
  } else if (!(address = static_cast<uint8_t*>(LoadCachedAddress(entry.cachedAddress)))) {
    // The range asked for covers the offset and one pointer behind it: with pidOffs 16 it is 24
    // bytes.
    uint32_t length = 8 + entry.pidOffs, flags = 0;
    address = static_cast<uint8_t*>(ResolveAddressHook(entry.iGroup, entry.iOffs, &length, &flags));
    if (address) {
      address += entry.pidOffs;
      // The stored address already includes pidOffs, so the cached path above must not add it
      // again.
      if (!(flags & kNoCacheFlag)) StoreCachedAddress(entry.cachedAddress, address);
    }
  }
  auto* target = const_cast<AdsDynSymbolArrayEntry*>(last);
  if (!(target->flags & kDynFlagInvoke)) return kAdsOk;
  *invoke = target;
  if (!address) return kAdsOk;
  void* object = address;
  if ((target->flags & kDynFlagMethodDeref) && target->iGroup != kGroupMethodDerefItem)
    std::memcpy(&object, address, sizeof object);
  *instance = CastInstance(0, *target, object);
  return kAdsOk;
}

// Serves reads, writes and calls through a method or property handle. For a property the two
// lengths choose the direction; a method takes input and output in the same call.
uint32_t CAdsWatchServerR0::ReadWriteInvoke(AdsDynSymbolArrayEntry& entry, uint32_t writeLength, const void* data,
                                            uint32_t* length, void* out) {
  AdsDynSymbolArrayEntry* invoke = nullptr;
  void* instance = nullptr;
  if (const uint32_t r = InvokeInstance(entry, &invoke, &instance)) return r;
  if (!invoke) return kAdsErrorNotPossibleOnSymbol;
  if (invoke->flags & kDynFlagProperty) {
    // A property is either written (setter) or read (getter).
    if (*length != 0 && writeLength != 0) return kAdsErrorInvalidSize;
    // With writeLength 4 and *length 0 the setter runs. With writeLength 0 the getter runs,
    // whatever *length is, so a request with both lengths 0 counts as a read.
    if (*length == 0 && writeLength != 0) {
      const uint8_t* setter = SetterOf(*invoke);
      if (!setter) return kAdsErrorInvalidSize;
      // The read-only flag is taken from the symbol of the handle's own entry, not from the last
      // link of the chain.
      if (SymbolFlags(entry.pSym->entry) & kSymFlagReadOnly) return kAdsErrorReadOnly;
      return GuardedInvokeMethod(*methodBackend_, setter, instance, writeLength, data, length, out, 0,
                                 AdjustOf(*invoke), false);
    }
    if (!invoke->pMethod) return kAdsErrorInvalidSize;
    return GuardedInvokeMethod(*methodBackend_, invoke->pMethod, instance, 0, nullptr, length, out, 0,
                               AdjustOf(*invoke), false);
  }
  if (!invoke->pMethod) return kAdsErrorNotAllowed;
  return GuardedInvokeMethod(*methodBackend_, invoke->pMethod, instance, writeLength, data, length, out, 0,
                             AdjustOf(*invoke), false);
}

// Calls the first note method of an entry and sends its output as a notification with one stamp
// and one sample. Returns 0 when the request was accepted and 1 for every failure, without telling
// the cause.
uint32_t CAdsWatchServerR0::SendNoteMethodSample(const AmsAddr& target, uint32_t notificationHandle,
                                                uint32_t sampleCapacity, uint64_t timeStamp, uint32_t entryHandle) {
  AdsHandleTarget found;
  if (CheckHandle(entryHandle, &found) != kAdsOk || !found.entry) return 1;
  AdsDynSymbolArrayEntry& entry = *found.entry;
  // Must come before the block pointer is read, since the kind bytes mean something else in other
  // entries.
  if (!(entry.flags & kDynFlagNoteMethods)) return 1;
  AdsNoteMethodBlock* block;
  std::memcpy(&block, entry.kindData, sizeof block);
  if (!block || !block->first) return 1;
  // Packet: AMS header (32), notification length, stamp count, time stamp,
  // sample count, notification handle, sample size, sample.
  constexpr uint32_t kSampleAt = 60;
  // The sum is made in 64 bits. In 32 bits a capacity of 0xFFFFFFFF would wrap to 59 and pass the
  // test.
  if (uint64_t(sampleCapacity) + kSampleAt > kAdsMaxMessageBytes) return 1;
  auto* packet = static_cast<uint8_t*>(AllocPacket(sampleCapacity + kSampleAt));
  if (!packet) return 1;
  std::memset(packet, 0, kSampleAt);
  std::memcpy(packet, &target, sizeof target);
  AdsStore16(packet + 16, kAdsCommandDeviceNotification);
  AdsStore16(packet + 18, 0x0004);
  const uint32_t one = 1;
  std::memcpy(packet + 36, &one, 4);
  std::memcpy(packet + 40, &timeStamp, 8);
  std::memcpy(packet + 48, &one, 4);
  std::memcpy(packet + 52, &notificationHandle, 4);

  uint8_t* address = nullptr;
  const AdsDynSymbolArrayEntry* last = &entry;
  uint32_t r = ResolveEntryData(entry, &address, &last);
  if (r == kAdsOk && !address) r = kAdsErrorNotAllowed;
  uint32_t sample = sampleCapacity;
  if (r == kAdsOk) {
    void* instance = address;
    if (entry.flags & kDynFlagMethodDeref) std::memcpy(&instance, address, sizeof instance);
    instance = CastInstance(0, entry, instance);
    // The method may change its inputs: it is given a copy of them.
    uint8_t* copy = block->arguments + uint64_t(block->firstArgumentBytes) + block->secondArgumentBytes;
    std::memcpy(copy, block->arguments, block->firstArgumentBytes);
    r = GuardedInvokeMethod(*methodBackend_, block->first, instance, block->firstArgumentBytes, copy, &sample,
                            packet + kSampleAt, 0, (entry.flags & kDynFlagOwnerMethodDeref) != 0, false);
  }
  if (r != kAdsOk) {
    FreePacket(packet);
    return 1;
  }
  // The method has replaced the capacity in sample with the size it wrote. The 24 bytes are stamp
  // count, time stamp, sample count, handle and sample size; dataLength adds the length word
  // itself. A 4-byte sample gives 28 and 32.
  const uint32_t notificationLength = sample + 24;
  const uint32_t dataLength = sample + 28;
  std::memcpy(packet + 56, &sample, 4);
  std::memcpy(packet + 20, &dataLength, 4);
  std::memcpy(packet + 32, &notificationLength, 4);
  // The data starts behind the length word, at the stamp count, which is just the range
  // notificationLength counts.
  const uint32_t sent = AdsDeviceNotificationReq(target, 0, notificationLength, packet + 36);
  FreePacket(packet);
  return sent == kAdsOk ? 0 : 1;
}

}  // namespace QbIoKyr
