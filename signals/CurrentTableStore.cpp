/*
 * Maps a sensor's module type and revision to a table file, parses that file into a grid of rows
 * and keeps the result in one process-wide cache. A request runs from Get through FileNameOf and
 * Find, and on a miss through LoadTable, ReadTable and one of the two body parsers. The file name,
 * not the key, identifies a cache entry, so several types share one table. Create comes first,
 * then Preload fills the cache and switches loading off, and Destroy withdraws the published
 * pointer before it deletes the store. Parsing is all or nothing: a short or malformed file yields
 * an empty pointer, never a partial table.
 */
#include "signals/CurrentTableStore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "framework/io/MaskedStreamReader.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/ContainerMemory.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kMessageTableNotLoaded = 9011;

// Row pointers reserved before the first row is read; a damaged count cannot
// claim more than this ahead of the data.
constexpr int32_t kRowReserveLimit = 1024;

// Constant initialization makes the pointer null before any dynamic initializer runs. The release
// store in Create pairs with the acquire load in Instance, so whoever sees the pointer also sees a
// fully constructed store.
constinit std::atomic<CurrentTableStore*> g_instance{nullptr};

// The grid the evaluations divide by and take integer parts of: a step of
// at least the minimum, and a first and last row at finite positions.
bool IsUsableGrid(double step, double offset, int32_t rows) {
  if (!std::isfinite(step) || !(step >= CurrentTableStore::kMinimumStep) || !std::isfinite(offset)) return false;
  // The last row stands at offset + (rows - 1) * step, which can overflow although both inputs are
  // finite: a step of 1e308 with 3 rows reaches infinity and is refused.
  return std::isfinite(offset + double(rows - 1) * step);
}

// The row weight that a "Table.O" row of version 3 with options 1 implies
// through its entries: the candidate an entry leaves behind it.
double ImpliedCandidate(double candidate, bool weighted, int32_t column, double weight, int32_t row,
                        int32_t columns) {
  if (!weighted) return 1.0;
  // Only entries at these columns replace the candidate, so the last matching entry in file order
  // decides. The test also accepts column == columns, one past the last valid index, which is why
  // it must see entries that the row itself will not store.
  const bool marks = column == 0 || (column == 2 && row > 400) || (column == 4 && row > 500) ||
                     (column == 6 && row > 600) || (column == columns - 8 && row > 2433) ||
                     (column == columns - 6 && row > 2533) || (column == columns - 4 && row > 2623) ||
                     (column == columns - 2 && row > 2723) || column == columns;
  return marks ? weight : candidate;
}

// An unweighted row has candidate 1.0, giving 1 / 5 = 0.2 with exactly two entries and 5 / 1 = 5
// with any other nonzero count. A row without entries keeps candidate 0.0, and the zero test
// avoids dividing by it.
double ImpliedRowWeight(double candidate, int32_t entryCount) {
  if (entryCount == 2 && candidate < 5.0) return candidate / 5.0;
  if (candidate == 0.0) return 0.0;
  return 5.0 / candidate;
}

// One "Table.O" row: its entries enter a sparse or weighted row; `taken`
// marks the columns the row holds while it is read.
class TableORowReader {
 public:
  TableORowReader(ByteStreamReader& reader, int32_t version, int32_t options, int32_t columns,
                  SdkVector<uint8_t>& taken)
      : reader_(reader),
        version_(version),
        options_(options),
        columns_(columns),
        scale_(options == 1 && version >= 3 ? 0.04 : 1.0),
        taken_(taken) {}

  // The row, or empty when the record is not row r or the data ended.
  SharedPtr<CurrentTableRow> Read(int32_t r) {
    const int32_t index = reader_.ReadI16();
    const int32_t entryCount = reader_.ReadI16();
    const int32_t kind = version_ >= 3 ? reader_.ReadI16() : 0;
    // One check covers all the reads above, so it depends on the reader remembering an earlier
    // failure. Comparing the index with r catches a stream that has lost its alignment.
    if (reader_.HasFailed() || index != r || entryCount < 0) return {};
    return kind == 1 && version_ >= 3 ? ReadEntries<WeightedRow>(r, entryCount, true)
                                      : ReadEntries<SparseRow>(r, entryCount, false);
  }

 private:
  template <typename Row>
  SharedPtr<CurrentTableRow> ReadEntries(int32_t r, int32_t entryCount, bool weighted) {
    SharedPtr<Row> row = MakeShared<Row>(uint32_t(columns_));
    const bool implied = version_ == 3 && options_ == 1;
    double candidate = 0.0;
    for (int32_t e = 0; e < entryCount; ++e) {
      const int32_t column = reader_.ReadI16();
      const double value = reader_.ReadI16() * scale_;
      const double weight = weighted ? reader_.ReadI16() * scale_ * 0.1 : 0.0;
      if (reader_.HasFailed()) return Release(*row);
      // Runs before the column filter, so skipped entries, out of range or duplicate, still take
      // part in the implied row weight.
      if (implied) candidate = ImpliedCandidate(candidate, weighted, column, weight, r, columns_);
      // The entry's fields are already consumed, so skipping it keeps the stream aligned. For a
      // duplicate column the first stored entry wins.
      if (column < 0 || column >= columns_ || taken_[uint64_t(column)]) continue;
      // Marked only when the row accepted the entry: Release clears just the columns the row
      // holds, so any other mark would survive and block that column in later rows.
      if (Add(*row, column, value, weight)) taken_[uint64_t(column)] = 1;
    }
    // From version 4 the scaled format stores the weight after the entries, and it must be read
    // here or the next row starts in the wrong place. A raw 250 becomes 250 * 0.04 * 0.1 = 1.0.
    // Version 3 derives it instead; other rows keep their default.
    if (options_ == 1 && version_ >= 4)
      row->SetRowWeight(reader_.ReadI16() * scale_ * 0.1);
    else if (implied)
      row->SetRowWeight(ImpliedRowWeight(candidate, entryCount));
    const bool complete = !reader_.HasFailed();
    Release(*row);
    if (!complete) return {};
    return row;
  }

  // The two overloads let the template make the same call for both row types; a sparse row drops
  // the weight.
  static bool Add(SparseRow& row, int32_t column, double value, double) {
    return row.AddEntryUnchecked(column, value);
  }
  static bool Add(WeightedRow& row, int32_t column, double value, double weight) {
    return row.AddEntryUnchecked(column, value, weight);
  }

  // Clears the marks of the row's columns for the next row; answers empty.
  SharedPtr<CurrentTableRow> Release(const EntryRowFields& row) {
    // Walking the row's own entries costs as much as the row is long, instead of wiping up to 1024
    // marks per row.
    for (uint32_t i = 0; i < row.GetEntryCount(); ++i) taken_[uint64_t(row.ColumnOfEntry(i))] = 0;
    return {};
  }

  ByteStreamReader& reader_;
  const int32_t version_;
  const int32_t options_;
  const int32_t columns_;
  const double scale_;
  // Owned by the caller and shared by all rows of a table; it must outlive this reader and be all
  // zero whenever Read starts.
  SdkVector<uint8_t>& taken_;
};

}  // namespace

bool operator==(const CurrentTableKey& a, const CurrentTableKey& b) {
  const char* nameA = CurrentTableStore::FileNameOf(a);
  const char* nameB = CurrentTableStore::FileNameOf(b);
  if (!nameA || !nameB) return nameA == nameB;
  return std::strcmp(nameA, nameB) == 0;
}

// --- the singleton -----------------------------------------------------------------------

void* CurrentTableStore::operator new(size_t size) { return AllocateOrRaise(size); }
void CurrentTableStore::operator delete(void* block) { FreeBlock(block); }

CurrentTableStore::CurrentTableStore(IObjectServer* server) {
  fileStore_ = MakeShared<FileSystemAccess>(server);
  fileStore_->SetFolder(kDataFolder);
  fileStore_->SetExtension(kFileExtension);
  // Preload's 31 keys name 19 different files, so the cache outgrows this initial room of 10 and
  // Append has to enlarge it.
  cache_.Reserve(kInitialCacheCapacity);
}

CurrentTableStore::~CurrentTableStore() {
  cache_.Clear();
  fileStore_.Release();
}

QbResult CurrentTableStore::Create(IObjectServer* server) {
  if (Instance()) return QB_OK;
  CurrentTableStore* store = nullptr;
  try {
    store = new CurrentTableStore(server);
  } catch (const RuntimeException&) {
    return QB_DEV_NOMEMORY;
  }
  g_instance.store(store, std::memory_order_release);
  PublishCurrentTableAccess(store);
  return QB_OK;
}

// The exchange hands the pointer to one caller only, so a repeated call finds null and returns.
// The published access is withdrawn only if it still points to this store.
void CurrentTableStore::Destroy() {
  CurrentTableStore* store = g_instance.exchange(nullptr, std::memory_order_acq_rel);
  if (!store) return;
  if (CurrentTableAccessOfModule() == store) PublishCurrentTableAccess(nullptr);
  delete store;
}

CurrentTableStore* CurrentTableStore::Instance() { return g_instance.load(std::memory_order_acquire); }

// --- keys and names ----------------------------------------------------------------------

const char* CurrentTableStore::FileNameOf(const CurrentTableKey& key) {
  // The limit itself counts as newer: 0x1200FA selects the first name, 0x1200F9 the second. Types
  // from 257 upwards ignore the revision.
  const bool newer = key.revision >= kNewTableRevision;
  switch (key.moduleType) {
    case 2:
    case 3:
    case 14:
    case 16:
    case 17:
      return newer ? "QbIoKyr.A66B5237F36C" : "QbIoKyr.99158292150F";
    case 4:
      return newer ? "QbIoKyr.B0D0D28B259A" : "QbIoKyr.395324E19C62";
    case 5:
      return newer ? "QbIoKyr.DD5A57E33B16" : "QbIoKyr.49F4D228F523";
    case 6:
    case 9:
      return newer ? "QbIoKyr.7B1EB9C21232" : "QbIoKyr.B098B31198B5";
    case 7:
    case 10:
      return newer ? "QbIoKyr.D162E74EC647" : "QbIoKyr.6B7B5CB523B6";
    case 8:
    case 11:
    case 15:
      return newer ? "QbIoKyr.3F7E6515353E" : nullptr;
    case 12:
      return newer ? "QbIoKyr.2X3Y3P08Q6E4" : nullptr;
    case 13:
    case 18:
      return newer ? "QbIoKyr.2V4K9I7S3FL2" : nullptr;
    case 257:
      return "QbIoKyr.HYGH411R3FYZ";
    case 258:
      return "QbIoKyr.HYGH411R3F00";
    case 259:
      return "QbIoKyr.HYGH411R3F01";
    case 260:
      return "QbIoKyr.HYGH411R3F45";
    case 513:
      return "QbIoKyr.H411R3FBD475";
    case 1025:
      return "QbIoKyr.H411OnaS3ND47";
    default:
      return nullptr;
  }
}

// --- cache -------------------------------------------------------------------------------

const CurrentTableCacheEntry* CurrentTableStore::Find(const char* fileName) const {
  // Compares names rather than keys, so {3, 0} finds the entry stored under {2, 0}.
  for (const CurrentTableCacheEntry& entry : cache_) {
    const char* name = FileNameOf(entry.key);
    if (name && std::strcmp(name, fileName) == 0) return &entry;
  }
  return nullptr;
}

void CurrentTableStore::Append(const CurrentTableKey& key, const SharedPtr<CurrentTable>& table) {
  if (cache_.Size() == cache_.Capacity()) {
    const uint64_t grown = uint64_t(double(cache_.Capacity()) * 1.5);
    // Growth by half truncates: 10 becomes 15, then 22. A capacity of 0 or 1 would not grow that
    // way, so size + 1 is the lower bound.
    cache_.Reserve(std::max(grown, cache_.Size() + 1));
  }
  cache_.PushBack({key, table});
}

SharedPtr<CurrentTable> CurrentTableStore::Get(uint32_t moduleType, uint32_t revision) {
  const CurrentTableKey key{moduleType, revision};
  // A type without a table never reaches the file service.
  const char* fileName = FileNameOf(key);
  if (!fileName) return {};
  if (const CurrentTableCacheEntry* cached = Find(fileName)) return cached->table;
  if (!loadingAllowed_) return {};
  SharedPtr<CurrentTable> table = LoadTable(fileName);
  // Keeps one entry per file: if the name entered the cache during the load, the table just read
  // is returned without being stored.
  if (Find(fileName)) return table;
  Append(key, table);
  return table;
}

void CurrentTableStore::Preload(ObjectLogger* logger) {
  if (preloaded_) return;
  for (const CurrentTableKey& key : kPreloadKeys) {
    // An empty cached table fails this test as well, so a bad file shared by several keys is
    // reported once for each of them.
    if (Get(key)) continue;
    tableMissing_ = 1;
    ReportMessage(logger, kMessageTableNotLoaded, MessageKind::Error, FileNameOf(key));
  }
  // Must follow the loop, since Get refuses to load once this is cleared.
  loadingAllowed_ = 0;
  preloaded_ = 1;
}

void CurrentTableStore::ReleaseFileService() {
  if (fileStore_) fileStore_->ReleaseFileService();
}

// --- loading -----------------------------------------------------------------------------

SharedPtr<CurrentTable> CurrentTableStore::LoadTable(const char* fileName) {
  if (!fileStore_ || !fileName) return {};
  SharedPtr<ByteStreamReader> file = fileStore_->OpenRead(fileName);
  if (!file) return {};
  MaskedStreamReader reader(file, kMaskKey);
  file.Release();  // the reader holds the file; it closes with the reader
  SharedPtr<CurrentTable> table = ReadTable(reader);
  if (table) table->SetName(fileName);
  return table;
}

SharedPtr<CurrentTable> CurrentTableStore::ReadTable(ByteStreamReader& reader) {
  CurrentTableHeader header;
  if (!ReadHeader(reader, header) || header.kind != 0) return {};
  if (std::strcmp(header.token, "Table") == 0) {
    if (header.version == 2) return ParseTable(reader, 2, 0);
    if (header.version == 5) return ParseTable(reader, 5, header.options);
    return {};
  }
  if (std::strcmp(header.token, "Table.O") == 0) {
    if (header.version == 2) return ParseTableO(reader, 2, 0);
    if (header.version >= 3) return ParseTableO(reader, header.version, header.options);
  }
  return {};
}

bool CurrentTableStore::ReadHeader(ByteStreamReader& reader, CurrentTableHeader& header) {
  const char* token = reader.ReadString();
  const size_t length = strnlen(token, 256);
  header.kind = reader.ReadI32();
  header.version = reader.ReadI32();
  header.options = header.version > 2 ? reader.ReadI32() : 0;
  // A 127-character token still fits with its terminator; 128 or more is refused before the copy.
  if (length >= CurrentTableHeader::kTokenCapacity) {
    header.token[0] = '\0';
    return false;
  }
  std::memcpy(header.token, token, length);
  header.token[length] = '\0';
  return !reader.HasFailed();
}

SharedPtr<CurrentTable> CurrentTableStore::ParseTable(ByteStreamReader& reader, int32_t version, int32_t options) {
  // The value is discarded, but reading it moves the stream on to the step.
  if (options == 1 && version >= 5) reader.ReadF64();
  const double step = reader.ReadF64();
  const double offset = reader.ReadF64();
  const int32_t columns = reader.ReadI32();
  const int32_t rows = reader.ReadI32();
  if (reader.HasFailed() || columns < 1 || columns > kMaxColumns || rows < 1 || rows > kMaxRows ||
      !IsUsableGrid(step, offset, rows))
    return {};
  SharedPtr<CurrentTable> table = MakeShared<CurrentTable>(columns, step, offset);
  table->ReserveRows(uint32_t(std::min(rows, kRowReserveLimit)));
  for (int32_t r = 0; r < rows; ++r) {
    SharedPtr<DenseRow> row = MakeShared<DenseRow>(uint32_t(columns));
    for (int32_t c = 0; c < columns; ++c) {
      row->AddValue(double(reader.ReadI16()));
      // Checked per value, so a truncated file stops at its first missing value instead of filling
      // the remaining rows.
      if (reader.HasFailed()) return {};
    }
    table->AddRow(row);
  }
  return table;
}

SharedPtr<CurrentTable> CurrentTableStore::ParseTableO(ByteStreamReader& reader, int32_t version, int32_t options) {
  if (options == 1 && version >= 5) reader.ReadF64();
  const double step = reader.ReadF64();
  const double offset = reader.ReadF64();
  const int32_t columns = version >= 3 ? reader.ReadI16() : 32;
  const int32_t rows = reader.ReadI16();
  // Unlike the dense format, zero columns pass: every entry is then filtered out and the rows stay
  // empty.
  if (reader.HasFailed() || columns < 0 || columns > kMaxColumns || rows < 1 || rows > kMaxRows ||
      !IsUsableGrid(step, offset, rows))
    return {};
  SharedPtr<CurrentTable> table = MakeShared<CurrentTable>(columns, step, offset);
  table->ReserveRows(uint32_t(std::min(rows, kRowReserveLimit)));
  SdkVector<uint8_t> taken;
  taken.Resize(uint64_t(columns));
  TableORowReader rowReader(reader, version, options, columns, taken);
  for (int32_t r = 0; r < rows; ++r) {
    SharedPtr<CurrentTableRow> row = rowReader.Read(r);
    // One bad row discards the whole table, because row r must sit at index r for the grid
    // position to hold.
    if (!row) return {};
    table->AddRow(row);
  }
  return table;
}

}  // namespace QbIoKyr
