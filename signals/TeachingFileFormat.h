// The teaching data file's byte layout and its reading: the header, one
// record per module and the content read from a file.
//
// Little endian throughout; a text is a u8 length and that many characters.
//   header (32 bytes): u32 magic 0xF5149B74, u32 version, u32 reserved, and
//     in version 2 only: u64 reserved, u64 reserved, u32 record count.
//   record: u32 object id, u32 module type code, text module name,
//     drive identity (4 x u32), text drive name, encoder identity (4 x u32),
//     text encoder name, u32 kind, the kind's tail, then the data bytes.
//   tail of kind 0: u32 data size;
//           kind 1: u32 size field, u64 vtn, u32 data size;
//           kind 2: u32 size field, u64 vtn, u64 identity tag, u32 data size.
// The size field counts the bytes after it to the end of the record. Files
// are written in kind 2 only; all three kinds are read.
#pragma once

#include <cstdint>

#include "framework/io/ByteStreamReader.h"
#include "framework/util/BlockArena.h"
#include "framework/util/ByteStreamWriter.h"
#include "framework/util/SdkVector.h"
#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

class ObjectLogger;

struct TeachingFileHeader {
  static constexpr uint32_t kMagic = 0xF5149B74;
  static constexpr uint32_t kVersion = 2;
  static constexpr uint32_t kSize = 32;

  uint32_t version = 1;
  uint32_t reserved = 0;
  uint32_t magic = kMagic;
  uint32_t recordCount = 0;
  uint64_t firstReserved = 0;
  uint64_t secondReserved = 0;

  // The header of a file about to be written.
  void Init(uint32_t records);
  // False on a wrong magic or when the data ends inside the header. Fields
  // beyond the reserved word are read in version 2 only.
  bool Read(ByteStreamReader& reader);
  void Write(ByteStreamWriter& writer) const;
};

struct TeachingRecord {
  static constexpr uint32_t kKindPlain = 0;
  static constexpr uint32_t kKindVtn = 1;
  static constexpr uint32_t kKindIdentity = 2;
  // The bytes that follow the size field besides the data.
  static constexpr uint32_t kVtnTail = 12;
  static constexpr uint32_t kIdentityTail = 20;
  // Data of this size or more is never a module's teaching data.
  static constexpr uint32_t kDataLimit = 4096;
  // The file format carries no longer text; longer names are cut.
  static constexpr uint32_t kLongestText = 255;

  uint32_t objectId = 0;
  uint64_t vtn = 0;  // a valid vtn, else 0
  uint64_t identityTag = 0;
  uint32_t typeCode = 0;
  uint32_t kind = kKindPlain;
  uint32_t dataSize = 0;
  ModuleIdentity driveIdentity = {};
  ModuleIdentity encoderIdentity = {};
  // Borrowed from the module when made from one, in the content's arena
  // when read; never null.
  const char* driveName = "";
  const char* encoderName = "";
  const char* moduleName = "";
  const uint8_t* data = nullptr;  // dataSize bytes in the content's arena

  // What a module's record is written as (the data stays with the module).
  static TeachingRecord FromModule(IMotorModule& module);
  // The fields up to and with the data size, texts copied into the arena.
  // False when the data ends early, the kind is unknown or a size field
  // does not match. Raises QB_EXC_OUTOFMEMORY when the arena cannot grow.
  bool Read(ByteStreamReader& reader, BlockArena& texts);
  // Every field but the data bytes, as kind 2.
  void Write(ByteStreamWriter& writer) const;

  bool HasValidVtn() const { return vtn != 0; }
};

// A teaching file as read: its header, its records in file order, and the
// arena holding the records' texts and data.
struct TeachingFileContent {
  static constexpr uint64_t kChunkSize = 24576;
  // The record list is reserved for at most this many records before any is
  // read; a file with more grows it as its records actually arrive, so a
  // corrupt count cannot ask for more than the file holds.
  static constexpr uint32_t kReserveLimit = 1024;

  TeachingFileHeader header;
  SdkVector<TeachingRecord> records;
  BlockArena arena{kChunkSize};
  bool loaded = false;

  // Replaces the content with the file's. Corrupt data (9007) or another
  // version (9023) leave it not loaded; the records read before a corrupt
  // one stay. name is the file name the messages show.
  void Read(ByteStreamReader& reader, const char* name, ObjectLogger* logger);
  // Not loaded, no records, the arena freed.
  void Clear();
  // Loaded, and every record is of kind 2 (also when there is none).
  bool IsComplete() const;

 private:
  bool ReadRecord(ByteStreamReader& reader);
};

}  // namespace QbIoKyr
