/*
 * Answers ADS read, write and read-write requests on symbols, datatypes and notification modes,
 * choosing the action by index group and leaving unknown groups to CAdsDeviceBase. Requests by
 * handle go through CheckHandle, which yields either a static record or a dynamic entry; requests
 * by path first obtain a handle and give it back unless the client asked for it. Larger answers
 * are built in place in a packet from AllocResponsePacket and leave through SendResponsePacket,
 * which frees it. All answers pass the three Res methods, which divert those for a local target
 * into the waiting request's record, so local and remote callers share the same handlers.
 */
#include "ads/CAdsWatchServerR0.h"

#include <cstring>

#include "ads/AdsEntries.h"
#include "ads/CAdsWatchServerSum.h"
#include "framework/module/MemoryWrappers.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

CAdsWatchServerR0::CAdsWatchServerR0() {
  valueLock_.Init();
  watchClientsLock_.Init();
  symbolTables_.SetPoolReturn(&CAdsWatchServerR0::ReturnPoolBlockHook, this);
  symbolTables_.SetInstallHook(&installHook_);
  symbolTables_.SetLog(&CAdsWatchServerR0::SymbolTablesLog, this);
  uint32_t value = 0;
  uint32_t size = sizeof value;
  // The default stays unless the value can be read, has exactly four bytes and is greater than
  // kMinAdsWatchSize.
  if (QbSucceeded(OsRegQueryDirect(kRegistryKey, kMinAdsWatchSizeValue, QB_REG_U32, &value, &size)) &&
      size == sizeof value && value >= kMinAdsWatchSize + 1)
    minAdsWatchSize_ = value;
}

CAdsWatchServerR0::~CAdsWatchServerR0() {
  // No request can be sent from here on: pools still held stay with the
  // router, which owns them.
  symbolTables_.SetPoolReturn(nullptr, nullptr);
  symbolTables_.SetInstallHook(nullptr);
  symbolTables_.SetLog(nullptr, nullptr);
  if (watchClientLists_) {
    for (uint32_t i = 0; i < watchClientListCount_; ++i) delete watchClientLists_[i];
    QbMemFreeWrapper(watchClientLists_);
    watchClientLists_ = nullptr;
  }
  // The locks go after the lists they guard.
  watchClientsLock_.Delete();
  valueLock_.Delete();
  // The member is cleared before Release, so nothing that runs during the release can find the old
  // pointer.
  if (IBaseInterface* provider = timeBaseProvider_) {
    timeBaseProvider_ = nullptr;
    provider->Release();
  }
}

namespace {

// Groups a client may name that this server refuses.
bool IsRefusedGroup(uint32_t indexGroup) {
  // These groups are answered with kAdsErrorNotAllowed, as distinct from kGroupNotPossible, which
  // gets kAdsErrorNotPossible on reads and writes.
  return indexGroup == 0xF014 || indexGroup == 0xF016 || indexGroup == 0xF01A || indexGroup == 0xF01B;
}
constexpr uint32_t kGroupSymbolUpload = 0xF00B;
constexpr uint32_t kGroupDatatypeUpload = 0xF00E;
constexpr uint32_t kGroupUploadInfoShort = 0xF00C;
constexpr uint32_t kGroupUploadInfo = 0xF00F;
constexpr uint32_t kGroupNotPossible = 0xF019;
constexpr uint32_t kGroupAnswerOk1 = 0xF013;
constexpr uint32_t kGroupAnswerOk2 = 0xF015;
constexpr uint32_t kGroupValueByHandle = 0xF005;
constexpr uint32_t kGroupDatatypeByName = 0xF011;
constexpr uint32_t kGroupSymbolAddress = 0xF012;
constexpr uint32_t kGroupValueMasked = 0xF018;
constexpr uint32_t kGroupReferenceTarget = 0xF01E;
constexpr uint32_t kGroupReleaseHandle = 0xF006;
constexpr uint32_t kGroupNotificationMode = 0xF088;
constexpr uint32_t kGroupWatchClientExists = 0xF090;
constexpr uint32_t kGroupNotificationStatistics = 0xF091;
constexpr uint32_t kGroupValueDescription = 0xF0A0;
constexpr uint32_t kGroupHandleByName = 0xF003;
constexpr uint32_t kGroupValueByName = 0xF004;
constexpr uint32_t kGroupLocationByName = 0xF007;
constexpr uint32_t kGroupEntryByName = 0xF009;
constexpr uint32_t kNotImplemented = 0x80004001;
// Datatype names are copied into a buffer of this size with their NUL.
constexpr uint32_t kMaxNameBytes = 500;

}  // namespace

// Groups with fixed handling come first, then those of the symbol tables, and the base class gets
// the rest. Each branch answers and returns, because a request that fell through would be answered
// twice.
void CAdsWatchServerR0::OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                  uint32_t indexOffset, uint32_t length) {
  if (indexGroup == kGroupUploadInfoShort || indexGroup == kGroupUploadInfo) {
    uint8_t answer[kUploadInfoLongBytes];
    uint32_t answered = 0;
    // The info group has two sizes: a client with room for the long form gets it, and one with
    // less gets the middle form. ReadUploadInfo then refuses a length below the chosen form.
    const uint32_t form = indexGroup == kGroupUploadInfoShort ? kUploadInfoShortBytes
                          : length >= kUploadInfoLongBytes   ? kUploadInfoLongBytes
                                                             : kUploadInfoBytes;
    const uint32_t result = ReadUploadInfo(form, length, answer, &answered);
    AdsReadRes(source, invokeId, result, answered, answer);
    return;
  }
  if (indexGroup == kGroupSymbolUpload || indexGroup == kGroupDatatypeUpload) {
    UploadTable(indexGroup == kGroupDatatypeUpload, source, invokeId, indexOffset, length);
    return;
  }
  if (indexGroup == kGroupAnswerOk1 || indexGroup == kGroupAnswerOk2) {
    AdsReadRes(source, invokeId, kAdsOk, 0, nullptr);
    return;
  }
  if (IsRefusedGroup(indexGroup) || indexGroup == kGroupNotPossible) {
    AdsReadRes(source, invokeId, IsRefusedGroup(indexGroup) ? kAdsErrorNotAllowed : kAdsErrorNotPossible, 0,
               nullptr);
    return;
  }
  switch (indexGroup) {
    case kGroupValueByHandle:
      AnswerValueRead(source, invokeId, indexOffset, length);
      return;
    case kGroupSymbolAddress: {
      // A memory address is for the server's own NetId only.
      if (!IsOwnNetId(source)) {
        AdsReadRes(source, invokeId, kAdsErrorNotAllowed, 0, nullptr);
        return;
      }
      uint64_t address = 0;
      const uint32_t result = ReadSymbolAddress(indexOffset, &address);
      // The size can be passed even when the lookup failed, since AdsReadRes sets the length to 0
      // for a result other than kAdsOk.
      AdsReadRes(source, invokeId, result, sizeof address, &address);
      return;
    }
    case kGroupNotificationMode: {
      uint8_t answer[8];
      uint32_t answered = 0;
      const uint32_t result = ReadNotificationMode(source, indexOffset, length, answer, &answered);
      AdsReadRes(source, invokeId, result, answered, answer);
      return;
    }
    case kGroupNotificationStatistics:
      AnswerNotificationStatistics(source, invokeId, length);
      return;
    case kGroupValueDescription: {
      // The value's description is asked from two queries that answer
      // "not supported" in this server, so only the handle checks differ.
      uint32_t result = CheckHandle(indexOffset, nullptr);
      if (result == kAdsOk) result = kAdsErrorSymbolVanished;
      AdsReadRes(source, invokeId, result, 0, nullptr);
      return;
    }
    default:
      break;
  }
  // Groups served by the symbol tables get one byte of room at most, whatever length the client
  // named. A false return means that the group is not theirs.
  uint8_t answer[1];
  uint32_t answered = 0, result = 0;
  if (symbolTables_.ServeRead(indexGroup, length < sizeof answer ? length : sizeof answer, answer, &answered,
                              &result)) {
    AdsReadRes(source, invokeId, result, answered, answer);
    return;
  }
  CAdsDeviceBase::OnAdsRead(source, invokeId, indexGroup, indexOffset, length);
}

// Here the symbol tables are asked first, before the refused groups are tested, while OnAdsRead
// asks them last.
void CAdsWatchServerR0::OnAdsWrite(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                   uint32_t indexOffset, uint32_t length, const void* data) {
  uint32_t result = 0;
  if (symbolTables_.ServeWrite(indexGroup, length, data, &result)) {
    AdsWriteRes(source, invokeId, result);
    return;
  }
  if (IsRefusedGroup(indexGroup)) {
    AdsWriteRes(source, invokeId, kAdsErrorNotAllowed);
    return;
  }
  if (indexGroup == kGroupNotPossible) {
    AdsWriteRes(source, invokeId, kAdsErrorNotPossible);
    return;
  }
  switch (indexGroup) {
    case kGroupValueByHandle:
    case kGroupValueMasked: {
      AdsHandleTarget target;
      // A successful check leaves either a static record or a dynamic entry in target, and that
      // decides which write routine runs. A failed check skips both and its result is the answer.
      result = CheckHandle(indexOffset, &target);
      if (result == kAdsOk)
        result = target.record ? WriteStatic(indexGroup, *target.record, length, data, true)
                               : WriteValueByHandle(indexGroup, indexOffset, length, data);
      AdsWriteRes(source, invokeId, result);
      return;
    }
    case kGroupReleaseHandle:
      AdsWriteRes(source, invokeId, WriteReleaseHandle(indexOffset, length, data));
      return;
    case kGroupReferenceTarget:
      AdsWriteRes(source, invokeId, WriteReferenceTarget(indexOffset, length, data));
      return;
    case kGroupNotificationMode:
      AdsWriteRes(source, invokeId, WriteNotificationMode(source, indexOffset, length));
      return;
    default:
      break;
  }
  CAdsDeviceBase::OnAdsWrite(source, invokeId, indexGroup, indexOffset, length, data);
}

void CAdsWatchServerR0::OnAdsReadWrite(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                       uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                       const void* data) {
  if (IsRefusedGroup(indexGroup)) {
    AdsReadWriteRes(source, invokeId, kAdsErrorNotAllowed, 0, nullptr);
    return;
  }
  switch (indexGroup) {
    case kGroupValueByHandle: {
      // Methods and properties are called; plain data is not.
      AdsHandleTarget target;
      uint32_t result = CheckHandle(indexOffset, &target);
      if (result == kAdsOk && !target.entry) result = kAdsErrorNotPossibleOnSymbol;
      // Tested separately because AllocResponsePacket returns null both for a length that does not
      // fit and for lack of memory, and the client is to learn which one it was.
      if (result == kAdsOk && !ResponseFits(readLength)) result = kAdsErrorInvalidSize;
      uint8_t* packet = result == kAdsOk ? AllocResponsePacket(readLength, kAdsOk) : nullptr;
      if (result == kAdsOk && !packet) result = kAdsErrorOutOfMemory;
      if (result != kAdsOk) {
        AdsReadWriteRes(source, invokeId, result, 0, nullptr);
        return;
      }
      // Passes the room into the call and brings back the number of bytes produced.
      uint32_t used = readLength;
      result = ReadWriteInvoke(*target.entry, writeLength, data, &used, packet + kAdsResponsePacketHead);
      if (result != kAdsOk) used = 0;
      // The packet was allocated with kAdsOk and the full length. Both fields are overwritten with
      // the real outcome, which SendResponsePacket reads back, so a failed call goes out with its
      // own code and no data.
      std::memcpy(packet + 32, &result, 4);
      std::memcpy(packet + 36, &used, 4);
      SendResponsePacket(true, source, invokeId, packet);
      return;
    }
    case kGroupDatatypeByName:
      AnswerDatatypeByName(source, invokeId, readLength, writeLength, data);
      return;
    case 0xF070:  // the JSON request channel
      // The channel sends its reply itself; a failure is answered here.
      if (const uint32_t r = JsonRequestChannel(source, invokeId, indexGroup, indexOffset, readLength, writeLength,
                                                data))
        AdsReadWriteRes(source, invokeId, r, 0, nullptr);
      return;
    case kAdsGroupSumRead:
    case kAdsGroupSumReadLengths:
      AnswerSumRead(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
      return;
    case kGroupHandleByName:
    case kGroupValueByName:
    case kGroupLocationByName:
    case kGroupEntryByName:
    case kGroupValueDescription:
      AnswerByPath(source, invokeId, indexGroup, readLength, writeLength, data);
      return;
    case kGroupWatchClientExists: {
      // The input must be exactly one AmsAddr, as it is copied whole below, and the answer needs
      // four bytes.
      if (writeLength != sizeof(AmsAddr) || readLength < 4) {
        AdsReadWriteRes(source, invokeId, kAdsErrorInvalidSize, 0, nullptr);
        return;
      }
      AmsAddr address;
      std::memcpy(&address, data, sizeof address);
      const uint32_t exists = HasWatchClient(address);
      AdsReadWriteRes(source, invokeId, kAdsOk, sizeof exists, &exists);
      return;
    }
    default:
      break;
  }
  CAdsDeviceBase::OnAdsReadWrite(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
}

// Resolves the path to a handle, then answers from what the handle refers to. From the moment
// GetHandleByName succeeds, each way out must either deliver the handle to the client or release
// it; otherwise a dynamic entry would stay in use with no one to free it.
void CAdsWatchServerR0::AnswerByPath(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                     uint32_t readLength, uint32_t writeLength, const void* data) {
  auto answer = [&](uint32_t result, uint32_t length, const void* bytes) {
    AdsReadWriteRes(source, invokeId, result, length, bytes);
  };
  // Both size tests come before the handle is taken, so these exits have nothing to release.
  if (indexGroup == kGroupHandleByName && readLength < 4) return answer(kAdsErrorInvalidSize, 0, nullptr);
  if (indexGroup == kGroupLocationByName && readLength < 12) return answer(kAdsErrorInvalidSize, 0, nullptr);
  SymbolData* table = symbolTables_.Installed();
  if (!table) return answer(kAdsErrorSymbolNotFound, 0, nullptr);
  uint32_t result = kAdsErrorSymbolNotFound;
  const uint32_t handle = GetHandleByName(static_cast<const char*>(data), writeLength, &result, table, 0);
  if (handle == 0) return answer(result, 0, nullptr);
  AdsHandleTarget target;
  CheckHandle(handle, &target);
  if (indexGroup == kGroupHandleByName) {
    // A length of exactly 4 selects the plain answer; a longer buffer asks for the extended one.
    if (readLength == 4) return answer(kAdsOk, 4, &handle);
    // The extended answer: handle, size, 0, the type name's length, the
    // name and its NUL. A dynamic handle describes its own entry.
    const char* typeName = nullptr;
    uint32_t size = 0;
    if (target.record) {
      typeName = SymbolTypeName(target.record->entry);
      size = SymbolSize(target.record->entry);
    } else if (target.entry && target.entry->pDType) {
      const uint8_t* type = target.entry->pDType;
      // If the table finds this very record under its own name, that name is the type's. Otherwise
      // the record is not a datatype of the table in its own right, and the name of the type it
      // refers to is used.
      typeName = FindDatatypeIn(table, DatatypeName(type)) == type ? DatatypeName(type) : DatatypeTypeName(type);
      size = target.entry->size;
    }
    // Without a type name the client gets the plain four-byte answer, even though it offered more
    // room.
    if (!typeName) return answer(kAdsOk, 4, &handle);
    // When the table knows the name, its own spelling and size replace those gathered from the
    // symbol.
    if (const uint8_t* type = FindDatatypeIn(table, typeName)) {
      typeName = DatatypeName(type);
      size = DatatypeSize(type);
    }
    const size_t nameLength = strnlen(typeName, 0xFFFF);
    // The 15 bytes are 12 for the three words, 2 for the name length and 1 for the NUL; a type
    // named INT gives 18.
    const uint32_t bytes = uint32_t(15 + nameLength);
    if (bytes > readLength) {
      // The client never sees a handle it was not answered.
      ReleaseDynamicHandle(handle, table);
      return answer(kAdsErrorInvalidSize, 0, nullptr);
    }
    uint8_t* packet = AllocResponsePacket(bytes, kAdsOk);
    if (!packet) {
      ReleaseDynamicHandle(handle, table);
      return answer(kAdsErrorOutOfMemory, 0, nullptr);
    }
    uint8_t* out = packet + kAdsResponsePacketHead;
    const uint32_t head[3] = {handle, size, 0};
    std::memcpy(out, head, 12);
    AdsStore16(out + 12, uint16_t(nameLength));
    std::memcpy(out + 14, typeName, nameLength + 1);
    // The handle is not released here: it is now the client's, to be given back through group
    // 0xF006.
    SendResponsePacket(true, source, invokeId, packet);
    return;
  }
  // The other groups use the handle for this request only.
  switch (indexGroup) {
    // The cases below leave by break and not by return, so that they reach the release behind the
    // switch.
    case kGroupValueByName:
      if (target.entry && (target.entry->flags & kDynFlagInvoke)) {
        // A method named by path is called without inputs (the request's
        // data is the path), a property read through its getter.
        uint8_t* packet = AllocResponsePacket(readLength, kAdsOk);
        if (!packet) {
          answer(kAdsErrorInvalidSize, 0, nullptr);
          break;
        }
        uint32_t used = readLength;
        uint32_t r = ReadWriteInvoke(*target.entry, 0, nullptr, &used, packet + kAdsResponsePacketHead);
        if (r != kAdsOk) used = 0;
        std::memcpy(packet + 32, &r, 4);
        std::memcpy(packet + 36, &used, 4);
        SendResponsePacket(true, source, invokeId, packet);
      } else {
        AnswerValueRead(source, invokeId, handle, readLength, true);
      }
      break;
    case kGroupLocationByName: {
      uint32_t location[3] = {0, 0, 0};
      if (target.record) {
        location[0] = SymbolIndexGroup(target.record->entry);
        location[1] = SymbolIndexOffset(target.record->entry);
        location[2] = SymbolSize(target.record->entry);
      } else if (target.entry->flags & 0x2) {
        answer(kAdsErrorNotPossible, 0, nullptr);
        break;
      } else {
        // Behind a pointer or reference the data has no group and offset.
        const AdsDynSymbolArrayEntry* e = target.entry;
        // The entry at the head of the chain supplies group and offset, but once a dereference
        // follows, they become 0xF019 and 0.
        location[0] = e->pDeRef ? 0xF019 : e->iGroup;
        location[1] = e->pDeRef ? 0 : e->iOffs + e->pidOffs;
        location[2] = e->size;
        // Walks to the end of the chain, since the size that matters is that of the data finally
        // reached and not of the pointer leading to it.
        for (const AdsDynSymbolArrayEntry* d = e->pDeRef; d; d = d->pDeRef) location[2] = d->size;
      }
      answer(kAdsOk, sizeof location, location);
      break;
    }
    case kGroupEntryByName:
      if (target.record) {
        const uint32_t length = SymbolLength(target.record->entry);
        // A short buffer receives the front of the entry and no error. As the entry begins with
        // its length, a client can read four bytes first and then ask again with enough room.
        answer(kAdsOk, length < readLength ? length : readLength, target.record->entry);
      } else if (target.entry->flags & 0x2) {
        answer(kAdsErrorNotPossible, 0, nullptr);  // methods and properties: with the method-call path
      } else {
        AnswerDynamicEntry(source, invokeId, *target.entry, readLength);
      }
      break;
    default:  // the value description: two queries this server answers "not supported"
      answer(kAdsErrorSymbolVanished, 0, nullptr);
      break;
  }
  // Common end of the groups that do not hand out the handle. Requests that resolved to a static
  // record pass through here as well.
  ReleaseDynamicHandle(handle, table);
}

// Returns the bytes the entry needs and writes them only if out is given and room suffices.
// Callers therefore measure with a null out, allocate, and call again. A name longer than the
// 16-bit length field can hold yields 0.
uint32_t CAdsWatchServerR0::BuildDynamicSymbolEntry(const AdsDynSymbolArrayEntry& entry, const char* name,
                                                   size_t nameLength, uint8_t* out, uint32_t room) const {
  // A symbol entry in the table's format for the entry: the name given,
  // the address of the outermost entry (0xF019 behind a dereference), the
  // type of the last entry of the chain, the owner's flag bits 8-11.
  const AdsDynSymbolArrayEntry* last = &entry;
  // The step limit ends the walk even if the chain should be circular.
  for (uint32_t steps = 0; last->pDeRef && steps < kOnlineChangeScratchEntries; ++steps) last = last->pDeRef;
  const uint8_t* type = last->pDType;
  const SymbolData* table = symbolTables_.Installed();
  const char* typeName = !type ? "" : FindDatatypeIn(table, DatatypeName(type)) == type ? DatatypeName(type)
                                                                                      : DatatypeTypeName(type);
  const size_t typeLength = strnlen(typeName, 0xFFFF);
  if (nameLength > 0xFFFF) return 0;
  // Besides the header and both texts there are three NULs: one behind each text and one for an
  // empty last text. A name of 6 and a type name of 3 characters add 12 bytes to the header.
  const uint64_t bytes = kSymbolEntryHeader + nameLength + 1 + typeLength + 1 + 1;
  if (!out || bytes > room) return uint32_t(bytes);
  // Clearing the whole entry also supplies the three NULs, since the copies below leave them out.
  std::memset(out, 0, bytes);
  AdsStore32(out + SymbolEntryField::kLength, uint32_t(bytes));
  AdsStore32(out + SymbolEntryField::kIndexGroup, entry.pDeRef ? 0xF019 : entry.iGroup);
  AdsStore32(out + SymbolEntryField::kIndexOffset, entry.pDeRef ? 0 : entry.iOffs + entry.pidOffs);
  AdsStore32(out + SymbolEntryField::kSize, last->size);
  AdsStore32(out + SymbolEntryField::kAdsType, type ? DatatypeAdsType(type) : 0);
  AdsStore16(out + SymbolEntryField::kFlags, uint16_t(entry.pSym ? SymbolFlags(entry.pSym->entry) & 0x0F00 : 0));
  AdsStore16(out + SymbolEntryField::kNameLength, uint16_t(nameLength));
  AdsStore16(out + SymbolEntryField::kTypeNameLength, uint16_t(typeLength));
  std::memcpy(out + kSymbolEntryHeader, name, nameLength);
  std::memcpy(out + kSymbolEntryHeader + nameLength + 1, typeName, typeLength);
  return uint32_t(bytes);
}

// Builds the symbol entry of a dynamic handle in a packet large enough for all of it, whatever
// length the client asked for.
void CAdsWatchServerR0::AnswerDynamicEntry(const AmsAddr& source, uint32_t invokeId,
                                           const AdsDynSymbolArrayEntry& entry, uint32_t readLength) {
  // The name is the entry's path text.
  char name[512];
  const uint32_t nameLength = AdsGetSymbolName(entry, name, sizeof name);
  // A length that reaches the buffer's size means the path did not fit with its NUL, so it is
  // refused and not sent cut off.
  if (nameLength == 0 || nameLength >= sizeof name) {
    AdsReadWriteRes(source, invokeId, kAdsErrorSymbolNotFound, 0, nullptr);
    return;
  }
  const uint32_t bytes = BuildDynamicSymbolEntry(entry, name, nameLength, nullptr, 0);
  uint8_t* packet = AllocResponsePacket(bytes, kAdsOk);
  if (!packet) {
    AdsReadWriteRes(source, invokeId, kAdsErrorOutOfMemory, 0, nullptr);
    return;
  }
  BuildDynamicSymbolEntry(entry, name, nameLength, packet + kAdsResponsePacketHead, bytes);
  const uint32_t answered = bytes < readLength ? bytes : readLength;
  // Lowers the announced length to what the client asked for. The length field inside the entry
  // keeps the full size, so the client can see that it has only the front.
  std::memcpy(packet + 36, &answered, 4);
  SendResponsePacket(true, source, invokeId, packet);
}

// Looks up a datatype by the name in the request and sends its table entry unchanged. Unlike a
// symbol entry by name, it is not cut to a short buffer, except for the four-byte form.
void CAdsWatchServerR0::AnswerDatatypeByName(const AmsAddr& source, uint32_t invokeId, uint32_t readLength,
                                             uint32_t writeLength, const void* data) {
  if (writeLength >= kMaxNameBytes) {
    AdsReadWriteRes(source, invokeId, kAdsErrorInvalidValue, 0, nullptr);
    return;
  }
  const SymbolData* table = symbolTables_.Installed();
  const char* name = static_cast<const char*>(data);
  // The name need not end in a NUL: strnlen stops at the request's end or at an earlier NUL. An
  // empty request looks up the empty name, and a length without data counts as not found.
  const uint8_t* type = table && (writeLength == 0 || name)
                            ? FindDatatypeInN(table, name ? name : "", writeLength ? strnlen(name, writeLength) : 0)
                            : nullptr;
  if (!type) {
    AdsReadWriteRes(source, invokeId, kAdsErrorSymbolNotFound, 0, nullptr);
    return;
  }
  const uint32_t entryLength = DatatypeLength(type);
  // Four bytes are the entry's own length field, which lets a client learn the size and then ask
  // for the entry with a fitting buffer.
  if (readLength == 4) {
    AdsReadWriteRes(source, invokeId, kAdsOk, 4, type);
    return;
  }
  if (readLength < entryLength) {
    AdsReadWriteRes(source, invokeId, kAdsErrorInvalidSize, 0, nullptr);
    return;
  }
  AdsReadWriteRes(source, invokeId, kAdsOk, entryLength, type);
}

uint32_t CAdsWatchServerR0::AcquireTimeBaseProvider(IBaseInterface** provider) {
  // Cleared even on failure, so a caller can rely on the pointer being null.
  if (provider) *provider = nullptr;
  return kNotImplemented;
}

// The offset carries the question: bits 8 to 15 select what is read and bits 0 to 7 are its
// argument, so 0x0203 asks for the time of time base 3. Higher bits are ignored.
uint32_t CAdsWatchServerR0::ReadNotificationMode(const AmsAddr& source, uint32_t indexOffset, uint32_t length,
                                                 uint8_t* out, uint32_t* answered) {
  *answered = 0;
  const uint32_t selector = (indexOffset >> 8) & 0xFF;
  const uint32_t argument = indexOffset & 0xFF;
  if (selector == 0x00 || selector == 0x04) {
    if (length < 4) return kAdsErrorInvalidSize;
    uint32_t mode = 0;
    // Selector 4 reads the server's default and selector 0 the mode of the asking client. A client
    // without an entry reads 0 and not the default.
    if (selector == 0x04)
      mode = defaultNotificationMode_;
    else if (!notificationModes_.Get(source, &mode))
      mode = 0;
    std::memcpy(out, &mode, 4);
    *answered = 4;
    return kAdsOk;
  }
  if (selector == 0x02) {
    // The argument is still checked, although the valid time bases 0 to 3 return the same time.
    if (argument > 3) return kAdsErrorInvalidOffset;
    if (length < 8) return kAdsErrorInvalidSize;
    uint64_t now = 0;
    OsQuerySystemTime(&now);
    // Every time base of this system runs at the system time.
    std::memcpy(out, &now, 8);
    *answered = 8;
    return kAdsOk;
  }
  return kAdsErrorInvalidOffset;
}

// The new mode travels in the offset and the request must carry no data. Offset 0x0002 sets mode 2
// for the asking client, 0x0402 makes it the default. Mode 0 removes the setting.
uint32_t CAdsWatchServerR0::WriteNotificationMode(const AmsAddr& source, uint32_t indexOffset, uint32_t length) {
  if (length != 0) return kAdsErrorInvalidSize;
  const uint32_t selector = (indexOffset >> 8) & 0xFF;
  const uint32_t mode = indexOffset & 0xFF;
  if (selector != 0x00 && selector != 0x04) return kAdsErrorInvalidOffset;
  if (mode > 3) return kAdsErrorInvalidOffset;
  if (mode == 0) {
    if (selector == 0x04) {
      defaultNotificationMode_ = 0;
      return kAdsOk;
    }
    // Removing a mode the client never set is reported as not found.
    if (!notificationModes_.Remove(source)) return kAdsErrorNotFound;
    // The provider is shared by the clients' modes, so it is released once the last of them is
    // gone; a later nonzero mode has to acquire it again.
    if (notificationModes_.Count() == 0)
      if (IBaseInterface* provider = timeBaseProvider_) {
        timeBaseProvider_ = nullptr;
        provider->Release();
      }
    return kAdsOk;
  }
  // The provider is obtained before the mode is stored, so a failure here leaves the previous
  // modes as they were.
  if (!timeBaseProvider_) {
    IBaseInterface* provider = nullptr;
    if (AcquireTimeBaseProvider(&provider) != kAdsOk || !provider) return kAdsErrorNoTimeBase;
    timeBaseProvider_ = provider;
  }
  if (selector == 0x04) {
    defaultNotificationMode_ = mode;
    return kAdsOk;
  }
  return notificationModes_.Set(source, mode) ? kAdsOk : kAdsErrorOutOfMemory;
}

// The offset selects one of three forms: 0 sends the whole table, 1 to count sends that one entry,
// and anything else is a start position in its low 31 bits, from which as many whole entries are
// sent as fit. With 100 entries, offset 5 gives position 4, while 0x80000005 starts at position 5.
void CAdsWatchServerR0::UploadTable(bool datatypes, const AmsAddr& source, uint32_t invokeId,
                                    uint32_t indexOffset, uint32_t length) {
  const SymbolData* data = symbolTables_.Installed();
  if (!data) {
    AdsReadRes(source, invokeId, kAdsErrorSymbolNotFound, 0, nullptr);
    return;
  }
  const uint32_t count = datatypes ? data->nDatatypes : data->nSymbolArray;
  auto entryAt = [&](uint32_t position) -> const uint8_t* {
    return datatypes ? data->datatypeIndex[position].entry : data->pSymbolArray[position].entry;
  };
  // Every entry begins with its length; the install checked each inside
  // the table.
  auto entryLength = [](const uint8_t* entry) {
    uint32_t v;
    std::memcpy(&v, entry, 4);
    return v;
  };
  if (indexOffset == 0) {
    // The raw bytes in download order, or after an online change merged
    // blocks (or dropped datatypes) every entry in index order.
    uint32_t total = 0;
    // The result tells whether the table still is one unbroken run of bytes. The total holds for
    // either case and sizes the packet for both copies below.
    const bool raw = UploadTotals(datatypes, data, nullptr, &total);
    if (length < total) {
      AdsReadRes(source, invokeId, kAdsErrorInvalidSize, 0, nullptr);
      return;
    }
    uint8_t* packet = AllocResponsePacket(total, kAdsOk);
    if (!packet) {
      AdsReadRes(source, invokeId, kAdsErrorOutOfMemory, 0, nullptr);
      return;
    }
    if (raw) {
      const uint8_t* bytes = datatypes ? symbolTables_.DatatypeBytesPointer() : symbolTables_.SymbolBytesPointer();
      if (total != 0) std::memcpy(packet + kAdsResponsePacketHead, bytes, total);
    } else {
      uint8_t* out = packet + kAdsResponsePacketHead;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = entryLength(entryAt(i));
        std::memcpy(out, entryAt(i), n);
        out += n;
      }
    }
    SendResponsePacket(false, source, invokeId, packet);
    return;
  }
  // Single entries count from 1, because offset 0 already means the whole table.
  if (indexOffset <= count) {
    const uint8_t* entry = entryAt(indexOffset - 1);
    const uint32_t bytes = entryLength(entry);
    if (length < bytes) {
      AdsReadRes(source, invokeId, kAdsErrorInvalidSize, 0, nullptr);
      return;
    }
    AdsReadRes(source, invokeId, kAdsOk, bytes, entry);
    return;
  }
  // Bit 31 lets a client name start positions that would otherwise be read as a single entry; it
  // is stripped here. A start beyond the count is answered with an empty OK.
  const uint32_t start = indexOffset & 0x7FFFFFFF;
  if (start > count) {
    AdsReadRes(source, invokeId, kAdsOk, 0, nullptr);
    return;
  }
  // Summed in 64 bits, so that adding an entry cannot wrap before the comparison with length.
  // Entries are not split: the first one that no longer fits ends the block, and the client goes
  // on from there.
  uint64_t bytes = 0;
  uint32_t end = start;
  while (end < count && bytes + entryLength(entryAt(end)) <= length) bytes += entryLength(entryAt(end++));
  // Nothing was collected. This must be an error, since an empty OK is what a start beyond the
  // table gets.
  if (end == start) {
    AdsReadRes(source, invokeId, kAdsErrorInvalidSize, 0, nullptr);
    return;
  }
  uint8_t* packet = AllocResponsePacket(uint32_t(bytes), kAdsOk);
  if (!packet) {
    AdsReadRes(source, invokeId, kAdsErrorOutOfMemory, 0, nullptr);
    return;
  }
  uint8_t* out = packet + kAdsResponsePacketHead;
  for (uint32_t i = start; i < end; ++i) {
    const uint32_t n = entryLength(entryAt(i));
    std::memcpy(out, entryAt(i), n);
    out += n;
  }
  SendResponsePacket(false, source, invokeId, packet);
}

// Fills in the counts and sizes a client needs before an upload. The byte totals come from
// UploadTotals, as in UploadTable, so a buffer of that size is enough for the table as long as it
// does not change in between.
uint32_t CAdsWatchServerR0::ReadUploadInfo(uint32_t formBytes, uint32_t length, uint8_t* out,
                                           uint32_t* answered) const {
  *answered = 0;
  const SymbolData* data = symbolTables_.Installed();
  if (!data) return kAdsErrorSymbolNotFound;
  // The upper bound keeps the copy below inside the fields array.
  if (formBytes > kUploadInfoLongBytes || length < formBytes || !out) return kAdsErrorInvalidSize;
  uint32_t symbolBytes = 0, datatypeBytes = 0;
  UploadTotals(false, data, nullptr, &symbolBytes);
  UploadTotals(true, data, nullptr, &datatypeBytes);
  // The shorter forms are simply the front of this array, so its order is part of the answer's
  // format; a field moved or inserted would shift what clients read.
  uint32_t fields[kUploadInfoLongBytes / 4] = {symbolTables_.SymbolCount(),  symbolBytes,
                                               symbolTables_.DatatypeCount(), datatypeBytes,
                                               data->nDynSymbolPools,         data->nUsedDynSymbol,
                                               symbolTables_.InvalidatedCount(), data->passThrough,
                                               data->keptFlags & 0x3};
  std::memcpy(out, fields, formBytes);
  *answered = formBytes;
  return kAdsOk;
}

// Relaxed order is enough, as the counter only has to give different numbers and guards no other
// data. After 0xFFFFFFFF the sum wraps to 0, which is skipped, and the next id is 1.
uint32_t CAdsWatchServerR0::NextInvokeId() {
  // Invoke id 0 would never be told apart from an unused record.
  uint32_t id = invokeCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (id == 0) id = invokeCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
  return id;
}

// An answer for a local target is written to the record of the waiting request; others go out
// through the base class.
uint32_t CAdsWatchServerR0::AdsWriteRes(const AmsAddr& target, uint32_t invokeId, uint32_t result) {
  if (IsLocalTarget(target)) return CompleteLocalRequest(invokeId, result, 0, nullptr);
  return CAdsDeviceBase::AdsWriteRes(target, invokeId, result);
}

uint32_t CAdsWatchServerR0::AdsReadRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                       const void* data) {
  // Dropped before the data test, so a failed request can be answered with a null pointer or a
  // leftover length.
  if (result != kAdsOk) length = 0;
  if (length != 0 && !data) return kAdsErrorLengthWithoutData;
  if (IsLocalTarget(target)) return CompleteLocalRequest(invokeId, result, length, data);
  return CAdsDeviceBase::AdsReadRes(target, invokeId, result, length, data);
}

// Same rules as AdsReadRes, for the answer to a read-write request.
uint32_t CAdsWatchServerR0::AdsReadWriteRes(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                            uint32_t length, const void* data) {
  if (result != kAdsOk) length = 0;
  if (length != 0 && !data) return kAdsErrorLengthWithoutData;
  if (IsLocalTarget(target)) return CompleteLocalRequest(invokeId, result, length, data);
  return CAdsDeviceBase::AdsReadWriteRes(target, invokeId, result, length, data);
}

// Lets code in this process read as a client would, by sending the request through LocalRequest.
// The read length is set to 0 first, so it is valid on the early exit as well.
uint32_t CAdsWatchServerR0::LocalRead(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* data,
                                      uint32_t* readLength) {
  if (readLength) *readLength = 0;
  if (length != 0 && !data) return kAdsErrorNotAllowed;
  AdsLocalRequest request;
  request.command = kAdsCommandRead;
  request.indexGroup = indexGroup;
  request.indexOffset = indexOffset;
  return LocalRequest(request, length, data, readLength);
}

// Finds the waiting record by invoke id and stores the outcome in it. The return value says
// whether the answer could be delivered; the result of the request itself stands in the record.
uint32_t CAdsWatchServerR0::CompleteLocalRequest(uint32_t invokeId, uint32_t result, uint32_t length,
                                                 const void* data) {
  AdsHandleValue pending{};
  if (!pendingRequests_.Find(invokeId, &pending) || !pending.request) return kAdsErrorNoPendingRequest;
  LocalRequestRecord& record = *pending.request;
  if (result != kAdsOk) {
    record.result = result;
    record.length = 0;
    return kAdsOk;
  }
  // Until now record.length is the room of the caller's buffer; on success it becomes the number
  // of bytes answered. A longer answer is refused before the record is changed.
  if (length > record.length) return kAdsErrorInvalidSize;
  if (length != 0) {
    if (!data || !record.data) return kAdsErrorLengthWithoutData;
    // A read answered in place has its data in the record already.
    if (data != record.data) std::memcpy(record.data, data, length);
  }
  record.result = kAdsOk;
  record.length = length;
  return kAdsOk;
}

// Creates a packet with 32 cleared bytes, the result at 32, the length at 36 and the data from
// kAdsResponsePacketHead on. The data part is not cleared, so the caller has to fill what it
// announces. Null means too long or no memory. The packet is passed on to SendResponsePacket.
uint8_t* CAdsWatchServerR0::AllocResponsePacket(uint32_t length, uint32_t result) {
  if (!ResponseFits(length)) return nullptr;
  auto* packet = static_cast<uint8_t*>(AllocPacket(kAdsResponsePacketHead + length));
  if (!packet) return nullptr;
  std::memset(packet, 0, 32);
  std::memcpy(packet + 32, &result, 4);
  std::memcpy(packet + 36, &length, 4);
  return packet;
}

// Takes over the packet and frees it whatever the send returns, so callers must not touch it
// afterwards. A null packet is refused without an answer being sent.
uint32_t CAdsWatchServerR0::SendResponsePacket(bool readWrite, const AmsAddr& target, uint32_t invokeId,
                                               uint8_t* packet) {
  if (!packet) return kAdsErrorNotAllowed;
  uint32_t result, length;
  // Result and length are read from the packet and not passed in, because callers may have changed
  // them since the allocation.
  std::memcpy(&result, packet + 32, 4);
  std::memcpy(&length, packet + 36, 4);
  if (result != kAdsOk) length = 0;
  const uint8_t* data = length ? packet + kAdsResponsePacketHead : nullptr;
  const uint32_t r = readWrite ? AdsReadWriteRes(target, invokeId, result, length, data)
                               : AdsReadRes(target, invokeId, result, length, data);
  // Freed only now, as data points into the packet during the send.
  FreePacket(packet);
  return r;
}

}  // namespace QbIoKyr
