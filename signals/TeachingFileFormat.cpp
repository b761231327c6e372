/*
 * Converts teaching files between bytes and records, one field at a time and in file order.
 * Reading clears the old content, checks the header and then appends one record per pass. The
 * records' texts and data are copied into one arena, so their pointers hold until the next Clear.
 * Writing starts from a header initialised with the record count, then a record made from each
 * module. A record writes its data size but not its data, so exactly that many bytes must follow
 * it.
 */
#include "signals/TeachingFileFormat.h"

#include <algorithm>
#include <cstring>

#include "framework/messages/ObjectLogger.h"
#include "framework/util/Identifiers.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kCorrupted = 9007;
constexpr uint32_t kVersionNotSupported = 9023;

ModuleIdentity ReadIdentity(ByteStreamReader& reader) {
  ModuleIdentity identity;
  identity.vendor = reader.ReadU32();
  identity.productCode = reader.ReadU32();
  identity.revision = reader.ReadU32();
  identity.serial = reader.ReadU32();
  return identity;
}

void WriteIdentity(ByteStreamWriter& writer, const ModuleIdentity& identity) {
  writer.WriteU32(identity.vendor);
  writer.WriteU32(identity.productCode);
  writer.WriteU32(identity.revision);
  writer.WriteU32(identity.serial);
}

// A copy of the reader's text in the arena, which outlives the reader.
const char* ReadText(ByteStreamReader& reader, BlockArena& arena) {
  const char* text = reader.ReadString();
  // The text is measured up to its first zero byte, so characters behind an embedded zero are not
  // kept.
  const size_t length = strnlen(text, TeachingRecord::kLongestText);
  auto* copy = static_cast<char*>(arena.Allocate(length + 1));
  if (!copy) QbRaise(QB_EXC_OUTOFMEMORY);
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The writers drop a text of 256 characters or more whole, which would leave
// a record the reader takes apart wrongly: such a name is cut instead.
void WriteText(ByteStreamWriter& writer, const char* text) {
  if (!text) text = "";
  // The bound makes the length fit its u8: a name of 300 characters is written as length 255 and
  // its first 255 characters.
  const size_t length = strnlen(text, TeachingRecord::kLongestText);
  writer.WriteU8(static_cast<uint8_t>(length));
  writer.WriteRaw(text, length);
}

// An invalid vtn becomes 0, which HasValidVtn treats as having none.
uint64_t ValidVtnOrZero(uint64_t vtn) { return VtnCode{vtn}.IsValid() ? vtn : 0; }

const char* TextOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

void TeachingFileHeader::Init(uint32_t records) {
  magic = kMagic;
  version = kVersion;
  reserved = 0;
  firstReserved = 0;
  secondReserved = 0;
  recordCount = records;
}

bool TeachingFileHeader::Read(ByteStreamReader& reader) {
  magic = reader.ReadU32();
  if (reader.HasFailed() || magic != kMagic) return false;
  version = reader.ReadU32();
  reserved = reader.ReadU32();
  // Another version ends the header here, after 12 bytes, and still counts as read, so that the
  // caller can report 9023 instead of 9007.
  if (version == kVersion) {
    firstReserved = reader.ReadU64();
    secondReserved = reader.ReadU64();
    recordCount = reader.ReadU32();
  }
  return !reader.HasFailed();
}

void TeachingFileHeader::Write(ByteStreamWriter& writer) const {
  writer.WriteU32(magic);
  writer.WriteU32(version);
  writer.WriteU32(reserved);
  writer.WriteU64(firstReserved);
  writer.WriteU64(secondReserved);
  writer.WriteU32(recordCount);
}

TeachingRecord TeachingRecord::FromModule(IMotorModule& module) {
  TeachingRecord record;
  record.objectId = module.GetObjectId();
  record.typeCode = module.GetTypeCode();
  record.moduleName = TextOrEmpty(module.GetObjectName());
  if (const ModuleIdentity* drive = module.GetDriveOnlineIdentity()) record.driveIdentity = *drive;
  record.driveName = TextOrEmpty(module.GetDriveName());
  if (const ModuleIdentity* encoder = module.GetEncoderOnlineIdentity()) record.encoderIdentity = *encoder;
  record.encoderName = TextOrEmpty(module.GetEncoderName());
  record.kind = kKindIdentity;
  // Zeroed first, so a module that fills in no key gives a record without a vtn.
  uint64_t key[2] = {0, 0};
  module.GetIdentityKey(key);
  record.vtn = key[0];
  record.identityTag = key[1];
  // Only the size is taken. The data pointer stays null, even for a size above 0.
  record.dataSize = module.GetValidTeachingDataSize();
  return record;
}

bool TeachingRecord::Read(ByteStreamReader& reader, BlockArena& texts) {
  objectId = reader.ReadU32();
  typeCode = reader.ReadU32();
  moduleName = ReadText(reader, texts);
  driveIdentity = ReadIdentity(reader);
  driveName = ReadText(reader, texts);
  encoderIdentity = ReadIdentity(reader);
  encoderName = ReadText(reader, texts);
  kind = reader.ReadU32();
  // Kind 0 carries neither value and kind 1 no tag, so both are reset before the tail is read.
  vtn = 0;
  identityTag = 0;
  bool sizesAgree = true;
  switch (kind) {
    case kKindPlain:
      dataSize = reader.ReadU32();
      break;
    case kKindVtn: {
      const uint32_t sizeField = reader.ReadU32();
      vtn = ValidVtnOrZero(reader.ReadU64());
      dataSize = reader.ReadU32();
      // With 100 data bytes the size field must be 112: 8 for the vtn, 4 for the data size, 100
      // for the data. The sum is 64 bits wide because a data size of 0xFFFFFFFF would wrap to 11
      // in 32 bits and could match a small size field.
      sizesAgree = uint64_t(sizeField) == uint64_t(dataSize) + kVtnTail;
      break;
    }
    case kKindIdentity: {
      const uint32_t sizeField = reader.ReadU32();
      vtn = ValidVtnOrZero(reader.ReadU64());
      identityTag = reader.ReadU64();
      dataSize = reader.ReadU32();
      sizesAgree = uint64_t(sizeField) == uint64_t(dataSize) + kIdentityTail;
      break;
    }
    default:
      // The tail's length depends on the kind, so nothing behind an unknown one can be located.
      return false;
  }
  data = nullptr;
  return sizesAgree && !reader.HasFailed();
}

void TeachingRecord::Write(ByteStreamWriter& writer) const {
  writer.WriteU32(objectId);
  writer.WriteU32(typeCode);
  WriteText(writer, moduleName);
  WriteIdentity(writer, driveIdentity);
  WriteText(writer, driveName);
  WriteIdentity(writer, encoderIdentity);
  WriteText(writer, encoderName);
  // The record's own kind is ignored: one read as kind 0 is written as kind 2, with vtn and tag 0.
  writer.WriteU32(kKindIdentity);
  writer.WriteU32(dataSize + kIdentityTail);
  writer.WriteU64(vtn);
  writer.WriteU64(identityTag);
  writer.WriteU32(dataSize);
}

void TeachingFileContent::Clear() {
  loaded = false;
  header = TeachingFileHeader{};
  // The records point into the arena, so they go before its memory does.
  records.Clear();
  arena.FreeAll();
}

bool TeachingFileContent::IsComplete() const {
  if (!loaded) return false;
  for (const TeachingRecord& record : records) {
    // One record of an older kind is enough to make the file incomplete, which is what lets
    // RequestSave accept a save.
    if (record.kind != TeachingRecord::kKindIdentity) return false;
  }
  return true;
}

void TeachingFileContent::Read(ByteStreamReader& reader, const char* name, ObjectLogger* logger) {
  // This also resets the loaded flag, so each early return below leaves the content not loaded.
  Clear();
  name = TextOrEmpty(name);
  if (!header.Read(reader)) {
    ReportMessage(logger, kCorrupted, MessageKind::Error, name);
    return;
  }
  if (header.version != TeachingFileHeader::kVersion) {
    ReportMessage(logger, kVersionNotSupported, MessageKind::Error, name);
    return;
  }
  records.Reserve(std::min(header.recordCount, kReserveLimit));
  for (uint32_t i = 0; i < header.recordCount; ++i) {
    if (!ReadRecord(reader)) {
      ReportMessage(logger, kCorrupted, MessageKind::Error, name);
      return;
    }
  }
  loaded = true;
}

bool TeachingFileContent::ReadRecord(ByteStreamReader& reader) {
  TeachingRecord record;
  // The limit is checked before the allocation, so a corrupt size claims at most 4095 bytes and
  // the casts to int32_t below cannot overflow.
  if (!record.Read(reader, arena) || record.dataSize >= TeachingRecord::kDataLimit) return false;
  if (record.dataSize > 0) {
    auto* data = static_cast<uint8_t*>(arena.Allocate(record.dataSize));
    if (!data) QbRaise(QB_EXC_OUTOFMEMORY);
    if (reader.Read(data, static_cast<int32_t>(record.dataSize)) != static_cast<int32_t>(record.dataSize))
      return false;
    record.data = data;
  }
  // Reached only with all data bytes present, so a record cut short never enters the list.
  records.PushBack(record);
  return true;
}

}  // namespace QbIoKyr
