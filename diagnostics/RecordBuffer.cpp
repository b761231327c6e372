/*
 * Turns configured sections into a fixed slot layout, binds that layout to live process data and
 * produces the file header that describes it. Sections are merged into a sorted index per image
 * and area; header size, bytes per cycle and slot count are derived from that index and from the
 * buffer size. BindSections then makes one link per range, and Arm flattens the links' pointers
 * into the copy list used each cycle. Call them in that order, with the registry's start between
 * BindSections and Arm, because Arm refuses while a link has no pointer. The file-name helpers at
 * the end are independent of this state.
 */
#include "diagnostics/RecordBuffer.h"

#include <algorithm>
#include <cstring>

#include "framework/text/Format.h"
#include "framework/util/ContainerMemory.h"
#include "framework/util/StreamWriter.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

constexpr uint64_t kU32Limit = 0xFFFFFFFFull;
constexpr QbResult kNoSuchLink = QbDeviceError(0x21);

uint64_t EndOf(const RecordRange& r) { return uint64_t(r.start) + r.size; }

// Ranges touch when they overlap, abut or leave exactly one byte between them.
bool Touch(const RecordRange& a, const RecordRange& b) {
  // Ends are exclusive, so the + 1 admits the one-byte gap: {0,4} ends at 4 and touches {5,2},
  // giving {0,7}, but it does not touch {6,2}.
  return uint64_t(a.start) <= EndOf(b) + 1 && uint64_t(b.start) <= EndOf(a) + 1;
}

RecordRange Merged(const RecordRange& a, const RecordRange& b) {
  const uint32_t start = std::min(a.start, b.start);
  const uint64_t end = std::max(EndOf(a), EndOf(b));
  // The narrowing loses nothing, because Insert admits only ranges whose end fits 32 bits.
  return {start, static_cast<uint32_t>(end - start)};
}

}  // namespace

// --- AreaRanges ------------------------------------------------------------------------

bool AreaRanges::Insert(SdkVector<RecordRange>& list, RecordRange range) {
  if (range.size == 0 || EndOf(range) > kU32Limit) return false;
  uint64_t i = 0;
  while (i < list.Size() && !Touch(list[i], range)) ++i;
  if (i == list.Size()) {
    // Appended at the end whatever its start; the sort below puts it in place.
    list.PushBack(range);
  } else {
    list[i] = Merged(list[i], range);
    // The following ranges that reach the grown one join it; the walk stops
    // at the first one that does not.
    uint64_t next = i + 1;
    // Growing list[i] can close the gap to its successors. With {0,4} and {10,4}, inserting {4,6}
    // first gives {0,10}, which then reaches the second range and becomes {0,14}.
    while (next < list.Size() && Touch(list[i], list[next])) {
      list[i] = Merged(list[i], list[next]);
      ++next;
    }
    const uint64_t removed = next - (i + 1);
    if (removed != 0) {
      // Closes the hole left by the absorbed ranges; the tail has to move before Resize cuts the
      // list.
      std::memmove(list.Data() + i + 1, list.Data() + next, (list.Size() - next) * sizeof(RecordRange));
      list.Resize(list.Size() - removed);
    }
  }
  // Merged ranges never share a start, so the order is total.
  std::sort(list.begin(), list.end(), [](const RecordRange& a, const RecordRange& b) { return a.start < b.start; });
  return true;
}

// --- ImageRanges -------------------------------------------------------------------------

ImageRanges::~ImageRanges() {
  for (RecordArea* area : areas) {
    area->~RecordArea();
    FreeBlock(area);
  }
}

RecordArea& ImageRanges::FindOrAddArea(uint32_t area) {
  for (RecordArea* known : areas)
    if (known->area == area) return *known;
  // Each area is its own heap block, so the returned reference stays valid when the pointer list
  // grows.
  void* block = AllocateOrRaise(sizeof(RecordArea));
  auto* made = ::new (block) RecordArea();
  made->area = area;
  // Until PushBack succeeds nobody else owns the block, so a throw there has to destroy and free
  // it here.
  try {
    areas.PushBack(made);
  } catch (...) {
    made->~RecordArea();
    FreeBlock(block);
    throw;
  }
  return *made;
}

// --- SizeCounter ---------------------------------------------------------------------------

void SizeCounter::WriteString(const char* text) { total_ += (text ? std::strlen(text) : 0) + 1; }

// The interface answers a signed 32-bit total, so larger sums are capped; Total() gives the full
// count.
int32_t SizeCounter::GetTotal() { return total_ > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(total_); }

// --- DataAreaLink ---------------------------------------------------------------------------

void DataAreaLink::Destroy(uint32_t flags) {
  this->~DataAreaLink();
  if (flags & 1) FreeBlock(this);
}

QbResult DataAreaLink::SetLinkChecked(const void* record, uint32_t length) {
  if (length != sizeof(AreaRecord)) return QB_DEV_SIZE;
  if (!record) return QB_E_POINTER;
  AreaRecord value;
  // Copied to a local first, so a record with image id 0 is rejected without touching the current
  // link.
  std::memcpy(&value, record, sizeof value);
  if (value.imageId == 0) return QB_DEV_INVALIDOID;
  link_ = value;
  return QB_OK;
}

QbResult DataAreaLink::SetLink(uint32_t index, const AreaRecord& record) {
  if (index != 0) return kNoSuchLink;
  link_ = record;
  return QB_OK;
}

QbResult DataAreaLink::Bind(ProcessImageRegistry* registry) {
  if (!registry) return QB_E_POINTER;
  if (data_) return QB_OK;
  data_ = registry->AcquireAreaPointer(link_);
  return data_ ? QB_OK : QB_DEV_NOTBOUND;
}

QbResult DataAreaLink::Unbind(ProcessImageRegistry* registry) {
  if (!registry) return QB_E_POINTER;
  if (!data_) return QB_OK;
  // The registry gets the address of data_, and success is judged by whether that pointer is null
  // afterwards.
  registry->ReleaseAreaPointer(link_, &data_);
  return data_ ? QB_DEV_ERROR : QB_OK;
}

// --- RecordBuffer ------------------------------------------------------------------------------

RecordBuffer::RecordBuffer() { MeasureHeader(); }

RecordBuffer::~RecordBuffer() { FreeBuffer(); }

void RecordBuffer::FreeBuffer() {
  if (buffer_) QbMemFree(buffer_);
  buffer_ = nullptr;
  allocated_ = 0;
  dataStart_ = nullptr;
  // Clearing ready_ keeps Record from writing through the freed buffer until Arm succeeds again.
  ready_ = 0;
}

bool RecordBuffer::AddSection(const RecordSection& section) {
  if (!bound_.Empty()) return false;
  const RecordRange range{section.start, section.size};
  if (range.size == 0 || EndOf(range) > kU32Limit) return false;
  ImageRanges& image = images_.Insert(section.imageId).node->value;
  image.imageId = section.imageId;
  RecordArea& area = image.FindOrAddArea(section.area);
  AreaRanges::Insert(area.ranges, range);
  MeasureHeader();
  // Summed afresh because a merge rarely adds the section's own size: {0,4} plus {2,4} makes 6
  // bytes, not 8, and {0,4} plus {5,2} makes 7, not 6.
  uint64_t sum = 0;
  for (auto it = images_.begin(); !it.IsEnd(); ++it)
    for (const RecordArea* a : it->value.areas)
      for (const RecordRange& r : a->ranges) sum += r.size;
  bytesPerCycle_ = sum;
  UpdateCapacity();
  return true;
}

void RecordBuffer::SetBufferSize(uint64_t size) {
  bufferSize_ = size;
  UpdateCapacity();
}

void RecordBuffer::UpdateCapacity() {
  // Guards the division by zero and the unsigned subtraction, which would wrap for a buffer
  // smaller than its header. With a 116-byte header and 100 bytes per cycle, 256000 bytes give
  // 2558 slots.
  if (bytesPerCycle_ == 0 || bufferSize_ < headerSize_)
    capacity_ = 0;
  else
    capacity_ = (bufferSize_ - headerSize_) / bytesPerCycle_;
}

void RecordBuffer::MeasureHeader() {
  SizeCounter counter;
  // Runs the real header writer against a counter, so the measured size follows any change of the
  // layout. That headerSize_ is itself a header field does no harm, since its width is fixed.
  WriteHeader(counter);
  headerSize_ = static_cast<uint32_t>(std::min<uint64_t>(counter.Total(), kU32Limit));
  UpdateCapacity();
}

bool RecordBuffer::AllocateBuffer() {
  // The old buffer goes first, so a failure below leaves none at all and the recorder unarmed.
  FreeBuffer();
  // No bytes, no buffer: arming refuses it later.
  if (bufferSize_ == 0) return true;
  if (bufferSize_ > SIZE_MAX) return false;
  auto* block = static_cast<uint8_t*>(QbMemAllocate(static_cast<size_t>(bufferSize_), __FILE__, __LINE__));
  if (!block) return false;
  // Slots that are never written reach the file as zeros, not as whatever
  // the heap held before.
  std::memset(block, 0, static_cast<size_t>(bufferSize_));
  buffer_ = block;
  allocated_ = bufferSize_;
  return true;
}

bool RecordBuffer::BindSections(ProcessImageRegistry& registry) {
  if (!bound_.Empty()) return true;
  bool filed = true;
  for (auto it = images_.begin(); !it.IsEnd(); ++it) {
    for (const RecordArea* area : it->value.areas) {
      for (const RecordRange& range : area->ranges) {
        // The walk must match WriteHeader's order of images, areas and ranges, because a reader
        // finds each range in a slot only by that order.
        SharedPtr<DataAreaLink> link =
            MakeShared<DataAreaLink>(AreaRecord{it->key, area->area, range.start, range.size});
        // Kept in the bound list before filing, since the registry holds only a plain pointer to
        // the link.
        bound_.PushBack(link);
        if (QbFailed(registry.AddModuleImages(link.Get(), nullptr))) filed = false;
      }
    }
  }
  return filed;
}

bool RecordBuffer::Arm() {
  // Disarmed first, so that every refusal below leaves Record idle.
  ready_ = 0;
  dataStart_ = nullptr;
  copies_.Clear();
  // AllocateBuffer also answers true for a buffer size of 0 without making a buffer, hence the
  // second test.
  if (!buffer_ && (!AllocateBuffer() || !buffer_)) return false;
  // A buffer made for another size than the one set is not armed.
  if (allocated_ != bufferSize_) return false;
  if (bound_.Empty() || bufferSize_ < headerSize_ || capacity_ < 1) return false;
  for (const SharedPtr<DataAreaLink>& link : bound_)
    if (!link->IsBound()) return false;
  // Record reads these copied pointers and sizes, not the links, so a link that is bound anew
  // takes effect only after another Arm.
  copies_.Reserve(bound_.Size());
  for (const SharedPtr<DataAreaLink>& link : bound_)
    copies_.PushBack({static_cast<const uint8_t*>(link->GetDataPointer()), link->GetLink().size});
  dataStart_ = buffer_ + headerSize_;
  ready_ = 1;
  return true;
}

void RecordBuffer::Freeze() {
  // Set before the header is written, so the counters in it describe a buffer that Record no
  // longer changes.
  frozen_ = 1;
  if (!buffer_) return;
  // The stream ends at the header size, which keeps the header out of slot 0.
  StreamWriter stream(buffer_, static_cast<uint32_t>(std::min<uint64_t>(allocated_, headerSize_)));
  WriteHeader(stream);
}

// Order and widths here are the file format itself. One image with one area and one range takes 88
// + 8 + 12 + 8 = 116 bytes.
void RecordBuffer::WriteHeader(ByteStreamWriter& stream) const {
  stream.WriteString(kRecordFileTag);
  stream.WriteU32(reserved_);
  stream.WriteU32(formatVersion_);
  stream.WriteU32(headerSize_);
  stream.WriteU32(static_cast<uint32_t>(std::min<uint64_t>(bytesPerCycle_, kU32Limit)));
  stream.WriteU8(ringMode_);
  stream.WriteU64(bufferSize_);
  stream.WriteU64(capacity_);
  stream.WriteU64(filled_);
  stream.WriteU64(recorded_);
  stream.WriteU64(oldest_);
  stream.WriteU64(current_);
  stream.WriteU32(static_cast<uint32_t>(images_.Count()));
  for (auto it = images_.begin(); !it.IsEnd(); ++it) {
    const ImageRanges& image = it->value;
    stream.WriteU32(it->key);
    stream.WriteU32(static_cast<uint32_t>(image.areas.Size()));
    for (const RecordArea* area : image.areas) {
      stream.WriteU32(area->area);
      stream.WriteU32(area->reserved);
      stream.WriteU32(static_cast<uint32_t>(area->ranges.Size()));
      for (const RecordRange& range : area->ranges) {
        stream.WriteU32(range.start);
        stream.WriteU32(range.size);
      }
    }
  }
}

// --- file names ----------------------------------------------------------------------------------

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool KeptInName(char c) {
  return IsLetter(c) || IsDigit(c) || c == ' ' || c == '+' || c == '-' || c == '.' || c == '\\' || c == '_';
}

constexpr char kRecordNamePrefix[] = "c:\\QbIoKyr.";

}  // namespace

void MakeFileNameSafe(char* name) {
  if (!name || name[0] == '\0') return;
  uint32_t at = 0;
  // Reading name[1] is fine for a one-character name, where it is the terminator.
  if (name[1] == ':') {
    if (!IsLetter(name[0])) {
      name[0] = '_';
      name[1] = '_';
    }
    // Skips the drive colon, which the loop would replace; a later colon is replaced, so "c:\a:b*"
    // becomes "c:\a_b_".
    at = 2;
  }
  for (; name[at] != '\0'; ++at)
    if (!KeptInName(name[at])) name[at] = '_';
}

bool FormatRecordFileName(char* out, uint32_t size, const char* objectName, uint16_t year, uint16_t month,
                          uint16_t day, uint16_t hour, uint16_t minute, uint16_t second, uint32_t number) {
  if (!out || size == 0) return false;
  // Leaves an empty string behind when the name does not fit.
  out[0] = '\0';
  char tail[64];
  // Seconds are padded with a space, not a zero, and the space survives MakeFileNameSafe.
  const int32_t tailLength = FormatBounded(tail, sizeof tail, ".%04d%02d%02d-%02d%02d%2d.%i.record", int32_t{year},
                                           int32_t{month}, int32_t{day}, int32_t{hour}, int32_t{minute},
                                           int32_t{second}, static_cast<int32_t>(number));
  const uint64_t prefixLength = sizeof kRecordNamePrefix - 1;
  if (tailLength < 0 || prefixLength + uint64_t(tailLength) + 1 > size) return false;
  const char* name = objectName ? objectName : "";
  // Cannot wrap after the test above. The prefix has 11 characters, so with size 40 and a tail of
  // 25 the object name keeps 40 - 1 - 11 - 25 = 3.
  const uint64_t room = size - 1 - prefixLength - uint64_t(tailLength);
  const uint64_t nameLength = std::min<uint64_t>(std::strlen(name), room);
  char* at = out;
  std::memcpy(at, kRecordNamePrefix, prefixLength);
  at += prefixLength;
  std::memcpy(at, name, nameLength);
  at += nameLength;
  // The extra byte brings the tail's terminator along.
  std::memcpy(at, tail, uint64_t(tailLength) + 1);
  MakeFileNameSafe(out);
  return true;
}

}  // namespace QbIoKyr
