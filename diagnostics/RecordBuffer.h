// The data recorder's cycle store and the links through which it reaches the
// recorded bytes.
//
// RecordBuffer keeps the recorded ranges as a sorted, merged index per image
// and area, lays out one fixed-size slot per cycle behind a self-describing
// header (the record file format, RecordFileFormat.h), and copies the bound
// ranges into the next slot every cycle, linear or as a ring. When a record
// file is written the header goes into the buffer's first bytes and the whole
// buffer is handed to the file job.
//
// Who runs what: AddSection, SetBufferSize, AllocateBuffer, BindSections and
// Arm run in the configuration context before OP; Record, Freeze and Resume
// in the recorder's task. Record never allocates, locks or looks anything
// up: one counter step and one memcpy per bound range. While frozen the
// buffer belongs to the file job and is not written.
//
// DataAreaLink is one recorded range: a consumer source of the recorder's
// ProcessImageRegistry, which hands it the data pointer of its range when
// the registry starts and takes it back when it stops.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/ProcessImageRegistry.h"
#include "diagnostics/RecordFileFormat.h"
#include "diagnostics/RecorderInterfaces.h"
#include "framework/module/ImageAreas.h"
#include "framework/util/ByteStreamWriter.h"
#include "framework/util/OrderedMap.h"
#include "framework/util/SdkString.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"

namespace QbIoKyr {

// --- ranges -------------------------------------------------------------------------

// Bytes [start, start + size) of one area; start + size always fits 32 bits.
struct RecordRange {
  uint32_t start;
  uint32_t size;
};
static_assert(sizeof(RecordRange) == 8);

inline bool operator==(const RecordRange& a, const RecordRange& b) { return a.start == b.start && a.size == b.size; }

namespace AreaRanges {
// Adds {start, size} to a list sorted by start whose ranges never touch:
// ranges that overlap, abut or leave a gap of exactly one byte are merged
// (the gap byte is recorded with them). The touch test and the ends are
// computed in 64 bits. A range of size 0, or one whose end does not fit 32
// bits, is not added: false.
bool Insert(SdkVector<RecordRange>& list, RecordRange range);
}  // namespace AreaRanges

// One area of an image: its number, a reserved 0 and its ranges.
struct RecordArea {
  uint32_t area = 0;
  uint32_t reserved = 0;
  SdkVector<RecordRange> ranges;
};

// The areas of one image in the order of their first use. Owns them.
struct ImageRanges {
  ImageRanges() = default;
  ImageRanges(const ImageRanges&) = delete;
  ImageRanges& operator=(const ImageRanges&) = delete;
  ~ImageRanges();

  // The area's record, made at the end when absent.
  RecordArea& FindOrAddArea(uint32_t area);

  uint32_t imageId = 0;
  SdkVector<RecordArea*> areas;
};

// --- SizeCounter ----------------------------------------------------------------------

// Offers the StreamWriter's writes but stores nothing: each value only adds
// its size to the total, a string its length + 1 whatever that length is.
class SizeCounter final : public ByteStreamWriter {
 public:
  int32_t GetPosition() override { return 0; }
  int32_t GetCapacity() override { return 0; }
  bool Fits(int32_t) override { return false; }
  void WriteRaw(const void*, uint64_t size) override { total_ += size; }
  void WriteBytes(const void*, int32_t n) override { total_ += n > 0 ? uint64_t(n) : 0; }
  void WriteU64(uint64_t) override { total_ += 8; }
  void WriteU32(uint32_t) override { total_ += 4; }
  void WriteU16(uint16_t) override { total_ += 2; }
  void WriteU8(uint8_t) override { total_ += 1; }
  void WriteString(const char* text) override;
  void WriteI64(int64_t) override { total_ += 8; }
  void WriteI32(int32_t) override { total_ += 4; }
  void WriteI16(int16_t) override { total_ += 2; }
  void WriteI8(int8_t) override { total_ += 1; }
  void WriteChar(char) override { total_ += 1; }
  void WriteF32(float) override { total_ += 4; }
  void WriteF64(double) override { total_ += 8; }
  void WriteBool(bool) override { total_ += 1; }
  int32_t GetTotal() override;
  bool IsComplete() override { return true; }

  uint64_t Total() const { return total_; }

 private:
  uint64_t total_ = 0;
};

// --- DataAreaLink ---------------------------------------------------------------------

// The link's own operations, in slot order.
struct IDataAreaLink {
  virtual void Destroy(uint32_t flags) = 0;                                // 0
  virtual uint32_t GetLinkCount() = 0;                                     // 1: always 1
  virtual uint32_t GetFlags() = 0;                                         // 2
  virtual uint32_t ChangeFlags(uint32_t set, uint32_t clear) = 0;          // 3: answers the new flags
  virtual void SetFlags(uint32_t flags) = 0;                               // 4
  virtual AreaRecord GetLink() = 0;                                        // 5
  virtual QbResult SetLinkChecked(const void* record, uint32_t length) = 0;  // 6
  virtual QbResult SetLink(uint32_t index, const AreaRecord& record) = 0;  // 7
  virtual const char* GetName() = 0;                                       // 8
  virtual const char* GetRegisteredName() = 0;                             // 9
  virtual void SetRegisteredName(const char* name) = 0;                    // 10
  virtual uint32_t GetParameterId() = 0;                                   // 11: 0 for the recorder's links
  virtual void* GetDataPointer() = 0;                                      // 12
  virtual bool IsBound() = 0;                                              // 13
  virtual QbResult Bind(ProcessImageRegistry* registry) = 0;               // 14
  virtual QbResult Unbind(ProcessImageRegistry* registry) = 0;             // 15

 protected:
  ~IDataAreaLink() = default;
};

// Shared between the record buffer's bound list (which keeps it alive) and
// the registry's source list (a plain pointer). Flags 0: a consumer.
class DataAreaLink final : public IDataAreaLink, public ImageAreaSource {
 public:
  DataAreaLink() = default;
  explicit DataAreaLink(const AreaRecord& record) : link_(record) {}
  DataAreaLink(const DataAreaLink&) = delete;
  DataAreaLink& operator=(const DataAreaLink&) = delete;

  // --- IDataAreaLink
  void Destroy(uint32_t flags) override;
  uint32_t GetLinkCount() override { return 1; }
  uint32_t GetFlags() override { return flags_; }
  uint32_t ChangeFlags(uint32_t set, uint32_t clear) override { return flags_ = (flags_ & ~clear) | set; }
  void SetFlags(uint32_t flags) override { flags_ = flags; }
  AreaRecord GetLink() override { return link_; }
  // 16 bytes of a record with a nonzero object id; else QB_DEV_SIZE or
  // QB_DEV_INVALIDOID and nothing changes.
  QbResult SetLinkChecked(const void* record, uint32_t length) override;
  // Link index 0 only, else 0x98110721.
  QbResult SetLink(uint32_t index, const AreaRecord& record) override;
  const char* GetName() override { return name_.CStr(); }
  const char* GetRegisteredName() override { return registeredName_.CStr(); }
  void SetRegisteredName(const char* name) override { registeredName_.Assign(name ? name : ""); }
  uint32_t GetParameterId() override { return 0; }
  void* GetDataPointer() override { return data_; }
  bool IsBound() override { return data_ != nullptr; }
  // Asks the registry for the range's pointer; a bound link keeps its own.
  QbResult Bind(ProcessImageRegistry* registry) override;
  // Hands the pointer back; a pointer the registry does not take back stays.
  QbResult Unbind(ProcessImageRegistry* registry) override;

  // --- ImageAreaSource: one area, the link record.
  uint32_t GetAreaCount() override { return 1; }
  AreaRecord GetArea(uint32_t index) override { return index == 0 ? link_ : AreaRecord{}; }
  void SetArea(uint32_t index, const AreaRecord& record) override {
    if (index == 0) link_ = record;
  }
  void SetName(const char* name) override { name_.Assign(name ? name : ""); }
  QbResult OnStarted(ProcessImageRegistry* registry) override { return Bind(registry); }
  QbResult OnStopped(ProcessImageRegistry* registry) override { return Unbind(registry); }
  bool HasValidDataPointers() override { return IsBound(); }

 private:
  uint32_t flags_ = 0;
  AreaRecord link_{};
  SdkString name_;
  SdkString registeredName_;
  void* data_ = nullptr;
};

// --- RecordBuffer -----------------------------------------------------------------------

class RecordBuffer {
 public:
  static constexpr uint64_t kDefaultBufferSize = 256000;

  RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  // Frees the buffer; the bound list releases its links.
  ~RecordBuffer();

  // Adds a section's range to the index and measures the header again.
  // Ignored once ranges are bound (the slot layout is fixed then), and for
  // a section of size 0 or one that ends beyond 32 bits: false.
  bool AddSection(const RecordSection& section);
  void SetBufferSize(uint64_t size);
  void SetRingMode(bool ring) { ringMode_ = ring ? 1 : 0; }
  // Replaces the buffer by a new zeroed one of buffer-size bytes: false
  // (and no buffer) when it cannot be had. Start-up only.
  bool AllocateBuffer();
  // One link per range in header order, appended to the bound list and
  // filed at the registry. Only the first call binds; later calls keep the
  // links they find. False when a link could not be filed.
  bool BindSections(ProcessImageRegistry& registry);
  // Ready when ranges are bound, every link has its pointer and at least one
  // slot fits behind the header. Allocates a buffer when there is none.
  bool Arm();

  // One cycle: the next slot (linear, then ring or stop) gets the ranges.
  void Record() {
    if (frozen_ || !ready_) return;
    if (filled_ < capacity_) {
      current_ = filled_;
      ++filled_;
      ++recorded_;
    } else if (ringMode_) {
      oldest_ = oldest_ + 1 == capacity_ ? 0 : oldest_ + 1;
      current_ = current_ + 1 == capacity_ ? 0 : current_ + 1;
      ++recorded_;
    } else {
      return;
    }
    uint8_t* to = dataStart_ + current_ * bytesPerCycle_;
    for (const BoundRange& range : copies_) {
      std::memcpy(to, range.from, range.size);
      to += range.size;
    }
  }

  // The header into the buffer's first bytes; recording pauses.
  void Freeze();
  void Resume() { frozen_ = 0; }

  // The header in file order through any stream.
  void WriteHeader(ByteStreamWriter& stream) const;

  uint32_t HeaderSize() const { return headerSize_; }
  uint32_t BytesPerCycle() const { return static_cast<uint32_t>(bytesPerCycle_); }
  uint64_t BufferSize() const { return bufferSize_; }
  uint64_t Capacity() const { return capacity_; }
  uint64_t Filled() const { return filled_; }
  uint64_t Recorded() const { return recorded_; }
  uint64_t Oldest() const { return oldest_; }
  uint64_t Current() const { return current_; }
  bool IsReady() const { return ready_ != 0; }
  bool IsFrozen() const { return frozen_ != 0; }
  bool RingMode() const { return ringMode_ != 0; }
  const uint8_t* Data() const { return buffer_; }
  uint64_t ImageCount() const { return images_.Count(); }
  const OrderedMap<uint32_t, ImageRanges>& Images() const { return images_; }
  const SdkVector<SharedPtr<DataAreaLink>>& BoundLinks() const { return bound_; }

 private:
  // What Record copies per bound range, filled by Arm.
  struct BoundRange {
    const uint8_t* from;
    uint64_t size;
  };

  void MeasureHeader();
  void UpdateCapacity();
  void FreeBuffer();

  uint32_t reserved_ = 0;
  uint32_t formatVersion_ = kRecordFormatVersion;
  uint32_t headerSize_ = 0;
  // Sum of all range sizes; kept in 64 bits so that no sum of ranges wraps
  // (a sum beyond 32 bits can never fit a buffer).
  uint64_t bytesPerCycle_ = 0;
  uint8_t ringMode_ = 0;
  uint64_t bufferSize_ = kDefaultBufferSize;
  uint64_t capacity_ = 0;
  uint64_t filled_ = 0;
  uint64_t recorded_ = 0;
  uint64_t oldest_ = 0;
  uint64_t current_ = 0;
  OrderedMap<uint32_t, ImageRanges> images_;
  SdkVector<SharedPtr<DataAreaLink>> bound_;
  SdkVector<BoundRange> copies_;
  uint8_t* buffer_ = nullptr;
  uint64_t allocated_ = 0;
  uint8_t* dataStart_ = nullptr;
  uint8_t ready_ = 0;
  uint8_t frozen_ = 0;
};

// --- record file name --------------------------------------------------------------------

// The runtime file-name rule shared by record and dump files: a name whose
// second character is ':' keeps a drive letter before it, any other first
// character becomes "__" together with the colon; from there every character
// other than letters, digits, space, '+', '-', '.', '\' and '_' becomes '_'.
// In place.
void MakeFileNameSafe(char* name);

// "c:\QbIoKyr.<object>.<yyyymmdd>-<hhmm><%2d seconds>.<number>.record" into
// out (size bytes, terminator included), the object name cut so that date,
// running number and extension always stay; made safe. False when even an
// empty object name does not fit.
bool FormatRecordFileName(char* out, uint32_t size, const char* objectName, uint16_t year, uint16_t month,
                          uint16_t day, uint16_t hour, uint16_t minute, uint16_t second, uint32_t number);

}  // namespace QbIoKyr
