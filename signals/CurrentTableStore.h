// The module-wide store of current tables. Module start creates it and
// module stop destroys it; in between it loads each table once from its
// data file and keeps it for every module of the types that map to it.
//
// The processing unit's PREOP->SAFEOP preloads the tables of every module
// type and ends the loading phase for good: from then on Get answers only
// from the cache, which no longer changes, so the identity steps may call it
// from the lines' tasks without a lock. Everything else runs in the
// configuration context.
//
// Table files (folder "%QB_TARGETPATH%\Config\QbIoKyr", extension
// "bootdata") are read through a masking reader: every byte of a file is
// its content combined with kMaskKey by exclusive or. Little-endian values;
// a string is a u8 length and that many characters.
//
//   header   string token ("Table" or "Table.O", at most 127 characters),
//            i32 kind (0), i32 version, i32 options (only when version > 2;
//            1 = scaled format)
//   "Table" (versions 2 and 5), dense rows:
//            [f64 skipped: options 1 and version >= 5], f64 step, f64 offset,
//            i32 columns (1..1024), i32 rows (1..65535), i16 values row after
//            row, each row in column order
//   "Table.O" (versions 2 and above), sparse or weighted rows, scale s =
//            0.04 with options 1 from version 3, else 1.0:
//            [f64 skipped: options 1 and version >= 5], f64 step, f64 offset,
//            [i16 columns 0..1024: from version 3, else 32], i16 rows (>= 1),
//            then per row r: i16 index (= r), i16 entry count (>= 0),
//            [i16 kind: from version 3; 1 weighted], entries {i16 column,
//            i16 value[, i16 weight when weighted]}, [i16 row weight:
//            options 1 and version >= 4]; values x s, weights x s x 0.1.
// A file that does not open, does not follow this layout or ends early gives
// no table. The step must be a finite number of at least kMinimumStep and the
// offset finite: the evaluations divide by the step and take integer parts
// of such quotients.
#pragma once

#include <cstdint>

#include "core/CurrentTableAccess.h"
#include "framework/io/ByteStreamReader.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbInterfaces.h"
#include "signals/CurrentTable.h"

namespace QbIoKyr {

class ObjectLogger;

struct CurrentTableKey {
  uint32_t moduleType;
  uint32_t revision;  // the 32-bit revision number of the sensor terminal
};

// Keys are equal when their file names are: both without a name counts as
// equal. Keys of different types that map to one file share one table.
bool operator==(const CurrentTableKey& a, const CurrentTableKey& b);

struct CurrentTableHeader {
  static constexpr uint32_t kTokenCapacity = 128;  // 127 characters and the NUL

  int32_t kind = 0;
  int32_t version = 0;
  int32_t options = 0;
  char token[kTokenCapacity] = {};
};

struct CurrentTableCacheEntry {
  CurrentTableKey key;
  SharedPtr<CurrentTable> table;  // may be empty: the file gave no table
};

template <>
struct SdkRelocatable<CurrentTableCacheEntry> : std::true_type {};

class CurrentTableStore final : public CurrentTableAccess {
 public:
  // The one-byte key of the table files. The installation's table files are
  // written with it (signals/tools writes them); another key makes every
  // one of them unreadable.
  static constexpr uint8_t kMaskKey = 0xA5;

  static constexpr const char* kDataFolder = "%QB_TARGETPATH%\\Config\\QbIoKyr";
  static constexpr const char* kFileExtension = "bootdata";
  // Revisions from here on use the newer tables of the standard types.
  static constexpr uint32_t kNewTableRevision = 0x1200FA;

  static constexpr int32_t kInitialCacheCapacity = 10;
  static constexpr int32_t kMaxColumns = 1024;
  static constexpr int32_t kMaxRows = 65535;
  // A millionth of a millimetre: below it 250 / step leaves the 32-bit range.
  static constexpr double kMinimumStep = 1e-6;

  // The keys the preload loads, in order; together they name every file.
  static constexpr uint32_t kPreloadKeyCount = 31;
  static constexpr CurrentTableKey kPreloadKeys[kPreloadKeyCount] = {
      {2, 0},          {2, 0x1200FA},  {3, 0},          {3, 0x1200FA},  {4, 0},         {4, 0x1200FA},
      {5, 0},          {5, 0x1200FA},  {6, 0},          {6, 0x1200FA},  {9, 0},         {9, 0x1200FA},
      {7, 0},          {7, 0x1200FA},  {10, 0},         {10, 0x1200FA}, {8, 0x1200FA},  {11, 0x1200FA},
      {15, 0x1200FA},  {12, 0x1200FA}, {18, 0x1200FA},  {13, 0x1200FA}, {14, 0x1200FA}, {16, 0x1200FA},
      {17, 0x1200FA},  {513, 0},       {1025, 0},       {257, 0},       {258, 0},       {259, 0},
      {260, 0},
  };

  // Makes the store with its file store over the server; a store that
  // exists already is kept. QB_DEV_NOMEMORY when memory runs out.
  static QbResult Create(IObjectServer* server);
  // Releases the cache (the tables live on with their other holders), the
  // file store and the store; afterwards there is no instance.
  static void Destroy();
  static CurrentTableStore* Instance();

  // The file name of a key ("QbIoKyr." and a 12-character code, 13 for type
  // 1025), or null when the type has no table.
  static const char* FileNameOf(const CurrentTableKey& key);

  // The table of a module type and revision, empty when there is none: from
  // the cache, else, while loading is allowed, from its file (an empty
  // result is cached too, so a bad file is not tried again).
  SharedPtr<CurrentTable> Get(uint32_t moduleType, uint32_t revision);
  SharedPtr<CurrentTable> Get(const CurrentTableKey& key) { return Get(key.moduleType, key.revision); }

  // CurrentTableAccess. A second preload does nothing.
  void Preload(ObjectLogger* logger) override;
  uint8_t IsTableMissing() override { return tableMissing_; }
  void ReleaseFileService() override;

  // The table of one file, or empty; nothing is reported.
  SharedPtr<CurrentTable> LoadTable(const char* fileName);
  // The header and the body it names, over a reader that already unmasks;
  // empty for anything but a complete table. LoadTable's parsing step.
  static SharedPtr<CurrentTable> ReadTable(ByteStreamReader& reader);
  // False when the token is too long or the data ended.
  static bool ReadHeader(ByteStreamReader& reader, CurrentTableHeader& header);
  static SharedPtr<CurrentTable> ParseTable(ByteStreamReader& reader, int32_t version, int32_t options);
  static SharedPtr<CurrentTable> ParseTableO(ByteStreamReader& reader, int32_t version, int32_t options);

  int32_t CacheCapacity() const { return int32_t(cache_.Capacity()); }
  int32_t CacheCount() const { return int32_t(cache_.Size()); }
  const CurrentTableCacheEntry& CacheEntry(int32_t i) const { return cache_[uint64_t(i)]; }
  bool IsLoadingAllowed() const { return loadingAllowed_ != 0; }
  bool IsPreloaded() const { return preloaded_ != 0; }
  FileSystemAccess* FileStore() const { return fileStore_.Get(); }

  static void* operator new(size_t size);
  static void operator delete(void* block);

 private:
  explicit CurrentTableStore(IObjectServer* server);
  ~CurrentTableStore();
  CurrentTableStore(const CurrentTableStore&) = delete;
  CurrentTableStore& operator=(const CurrentTableStore&) = delete;

  const CurrentTableCacheEntry* Find(const char* fileName) const;
  void Append(const CurrentTableKey& key, const SharedPtr<CurrentTable>& table);

  SharedPtr<FileSystemAccess> fileStore_;
  SdkVector<CurrentTableCacheEntry> cache_;
  uint8_t loadingAllowed_ = 1;
  uint8_t preloaded_ = 0;
  uint8_t tableMissing_ = 0;
};

}  // namespace QbIoKyr
