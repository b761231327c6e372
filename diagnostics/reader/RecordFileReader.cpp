/*
 * Checks a data recorder file held in memory and prints its slots as text or as CSV.
 * ParseRecordFile reads the fixed header and the nested image, area and range lists, adding up the
 * header size and slot size they imply, and then compares these sums with the stored numbers. Only
 * after the counters agree too does it attach the data pointer, and the printers rely on those
 * checks instead of repeating them. Both printers walk the slots from oldest to newest and cut
 * each one up by the range offsets computed during parsing. Ranges that match a built-in table are
 * shown as named fields, the others as hex bytes.
 */
#include "diagnostics/reader/RecordFileReader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "diagnostics/RecordFileFormat.h"
#include "diagnostics/reader/ByteCursor.h"

namespace qbread {

namespace {

using QbIoKyr::kRecordFileTag;
using QbIoKyr::kRecordFileTagLength;
namespace Offset = QbIoKyr::RecordHeaderOffset;

// Returns false so that a check can report and leave in one statement. The error pointer may be
// null.
bool Fail(std::string* error, uint64_t offset, const std::string& text) {
  if (error) *error = "at byte " + std::to_string(offset) + ": " + text;
  return false;
}

// The last number is the field's byte offset within the range. The fields follow each other
// without gaps, and the last one, 2 bytes at 102, ends at 104, the size given in kKnownRanges. The
// order here is also the print order and the CSV column order.
constexpr RecordField kServolinInputFields[] = {
    {"ActPosition", FieldType::F64, 0},       {"ActAmplitude", FieldType::F64, 8},
    {"ActVelocity", FieldType::F64, 16},      {"ActCurrent", FieldType::F64, 24},
    {"ActPosition2", FieldType::F64, 32},     {"ActAmplitude2", FieldType::F64, 40},
    {"ActVoltage", FieldType::F64, 48},       {"dReserve1", FieldType::F64, 56},
    {"ActTrackPosition", FieldType::F64, 64}, {"ActTrackObjectId", FieldType::U32, 72},
    {"reserve2", FieldType::U32, 76},         {"ActPartLength", FieldType::F64, 80},
    {"ActPartObjectId", FieldType::U32, 88},  {"ActPartIsClosed", FieldType::U8, 92},
    {"bReserve1", FieldType::U8, 93},         {"bReserve2", FieldType::U8, 94},
    {"bReserve3", FieldType::U8, 95},         {"Status", FieldType::U16, 96},
    {"Status2", FieldType::U16, 98},          {"reserve5", FieldType::U16, 100},
    {"reserve6", FieldType::I16, 102},
};

// Same scheme as the input table: the last field starts at 94 and ends at 96, the size of this
// range.
constexpr RecordField kServolinOutputFields[] = {
    {"SetPosition", FieldType::F64, 0},      {"SetVelocity", FieldType::F64, 8},
    {"SetVelocityLimit", FieldType::F64, 16}, {"SetCurrent", FieldType::F64, 24},
    {"SetCurrentD", FieldType::F64, 32},     {"SetCurrentLimit", FieldType::F64, 40},
    {"SetComPosition", FieldType::F64, 48},  {"SetVoltageQ", FieldType::F64, 56},
    {"SetVoltageD", FieldType::F64, 64},     {"SetMultiplex1", FieldType::F64, 72},
    {"SetMultiplex2", FieldType::F64, 80},   {"Control", FieldType::U16, 88},
    {"Control2", FieldType::U16, 90},        {"SetOperationMode", FieldType::U16, 92},
    {"SetMultiplex3", FieldType::I16, 94},
};

// Name, area, start and size, then the field table. An entry's size must cover its fields, because
// FieldValue reads at their offsets without a bounds check.
constexpr KnownRange kKnownRanges[] = {
    {"ServolinInput", 1, 0, 104, kServolinInputFields, std::size(kServolinInputFields)},
    {"ServolinOutput", 2, 0, 96, kServolinOutputFields, std::size(kServolinOutputFields)},
};

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Here at is the first byte of the range inside a slot. Slots can start at any address, so the
// wider fields are loaded by copying, not through a cast pointer. 17 significant digits let a
// double be read back unchanged.
std::string FieldValue(const uint8_t* at, const RecordField& field) {
  char text[64];
  switch (field.type) {
    case FieldType::F64:
      std::snprintf(text, sizeof text, "%.17g", LoadLE<double>(at + field.offset));
      break;
    case FieldType::U32:
      std::snprintf(text, sizeof text, "%" PRIu32, LoadLE<uint32_t>(at + field.offset));
      break;
    case FieldType::U16:
      std::snprintf(text, sizeof text, "%u", unsigned{LoadLE<uint16_t>(at + field.offset)});
      break;
    case FieldType::I16:
      std::snprintf(text, sizeof text, "%d", int{LoadLE<int16_t>(at + field.offset)});
      break;
    case FieldType::U8:
      std::snprintf(text, sizeof text, "%u", unsigned{at[field.offset]});
      break;
  }
  return text;
}

std::string HexBytes(const uint8_t* at, uint64_t size, const char* separator) {
  std::string text;
  // Three characters per byte: two digits and a separator of one character at most.
  text.reserve(size * 3);
  char byte[4];
  for (uint64_t i = 0; i < size; ++i) {
    if (i != 0) text += separator;
    std::snprintf(byte, sizeof byte, "%02X", at[i]);
    text += byte;
  }
  return text;
}

// Gives, for example, "image 0x00000010 area 1 bytes 0+104", where the last part is start and
// size, not start and end.
std::string RangeTitle(const RecordFileRange& range) {
  return "image " + Hex32(range.imageId) + " area " + std::to_string(range.area) + " bytes " +
         std::to_string(range.start) + "+" + std::to_string(range.size);
}

}  // namespace

// Counts from oldest to current inclusive, across the wrap of the ring. With capacity 8, oldest 6
// and current 1 this is (1 + 8 - 6) % 8 + 1 = 4, for slots 6, 7, 0 and 1. Adding the capacity
// first keeps the unsigned difference from going below zero.
uint64_t RecordFile::SlotCount() const {
  if (filled == 0 || capacity == 0) return 0;
  return (current + capacity - oldest) % capacity + 1;
}

// Entry 0 is the oldest slot; with capacity 8 and oldest 6, entry 3 is slot (6 + 3) % 8 = 1. The
// capacity must not be 0, which holds for any i below SlotCount.
uint64_t RecordFile::SlotInTimeOrder(uint64_t i) const { return (oldest + i) % capacity; }

// The image id is not compared, so the names apply to whichever image has a range at that place.
// All three numbers must match exactly: bytes 0+96 of area 1 are not recognised and print as hex.
// The result points into a static table and stays valid.
const KnownRange* RecogniseRange(const RecordFileRange& range) {
  for (const KnownRange& known : kKnownRanges)
    if (range.area == known.area && range.start == known.start && range.size == known.size) return &known;
  return nullptr;
}

bool ParseRecordFile(const uint8_t* data, size_t size, RecordFile& out, std::string* error) {
  out = RecordFile{};
  if (!data && size != 0) return Fail(error, 0, "no data");
  // Must come before the tag test, which reads the bytes directly and not through the
  // bounds-checked cursor.
  if (size < QbIoKyr::kRecordFixedHeaderSize)
    return Fail(error, size, "the file ends inside the fixed header (" + std::to_string(size) + " of " +
                                 std::to_string(QbIoKyr::kRecordFixedHeaderSize) + " bytes)");
  if (data[Offset::kTagLength] != kRecordFileTagLength ||
      std::memcmp(data + Offset::kTag, kRecordFileTag, kRecordFileTagLength) != 0)
    return Fail(error, 0, "not a record file: no \"~~~DataRecorder~~~\" tag");

  // The order of these reads is the file layout. They take 69 bytes in all, and the 64-bit numbers
  // follow the single ring mode byte without padding, so a read added, dropped or moved here
  // shifts all that come after it.
  ByteCursor cursor(data, size, Offset::kReserved);
  out.reserved = cursor.U32();
  out.formatVersion = cursor.U32();
  out.headerSize = cursor.U32();
  out.bytesPerCycle = cursor.U32();
  out.ringMode = cursor.U8();
  out.bufferSize = cursor.U64();
  out.capacity = cursor.U64();
  out.filled = cursor.U64();
  out.recorded = cursor.U64();
  out.oldest = cursor.U64();
  out.current = cursor.U64();
  const uint32_t imageCount = cursor.U32();
  if (out.formatVersion != QbIoKyr::kRecordFormatVersion)
    return Fail(error, Offset::kFormatVersion,
                "unsupported format version " + std::to_string(out.formatVersion) + " (expected 2)");
  if (out.ringMode > 1) return Fail(error, Offset::kRingMode, "ring mode " + std::to_string(out.ringMode) + " is neither 0 nor 1");

  // Every image takes at least 8 bytes, every area 12 and every range 8 of
  // the header, so no count can ask for more entries than bytes remain.
  uint64_t computedHeader = QbIoKyr::kRecordFixedHeaderSize;
  // Running size of one slot over all images, areas and ranges. It serves both as the offset of
  // the next range and, at the end, as the value the stored bytes per cycle must equal.
  uint64_t bytesPerCycle = 0;
  if (imageCount > cursor.Remaining() / QbIoKyr::kRecordHeaderPerImage)
    return Fail(error, Offset::kImageCount, "image count " + std::to_string(imageCount) + " runs past the end of the file");
  out.images.reserve(imageCount);
  for (uint32_t i = 0; i < imageCount; ++i) {
    RecordFileImage image;
    const uint64_t imageAt = cursor.Position();
    image.imageId = cursor.U32();
    const uint32_t areaCount = cursor.U32();
    if (cursor.Failed()) return Fail(error, imageAt, "the header ends inside an image block");
    // Strictly ascending, so the same image id cannot appear twice. The first image has no
    // predecessor to compare with.
    if (i != 0 && image.imageId <= out.images.back().imageId)
      return Fail(error, imageAt, "image " + Hex32(image.imageId) + " is not in ascending order");
    if (areaCount > cursor.Remaining() / QbIoKyr::kRecordHeaderPerArea)
      return Fail(error, imageAt + 4, "area count " + std::to_string(areaCount) + " runs past the end of the file");
    computedHeader += QbIoKyr::kRecordHeaderPerImage;
    for (uint32_t a = 0; a < areaCount; ++a) {
      RecordFileArea area;
      const uint64_t areaAt = cursor.Position();
      area.area = cursor.U32();
      area.reserved = cursor.U32();
      const uint32_t rangeCount = cursor.U32();
      if (cursor.Failed()) return Fail(error, areaAt, "the header ends inside an area block");
      if (rangeCount > cursor.Remaining() / QbIoKyr::kRecordHeaderPerRange)
        return Fail(error, areaAt + 8, "range count " + std::to_string(rangeCount) + " runs past the end of the file");
      computedHeader += QbIoKyr::kRecordHeaderPerArea;
      for (uint32_t r = 0; r < rangeCount; ++r) {
        RecordFileRange range;
        const uint64_t rangeAt = cursor.Position();
        range.imageId = image.imageId;
        range.area = area.area;
        range.start = cursor.U32();
        range.size = cursor.U32();
        if (cursor.Failed()) return Fail(error, rangeAt, "the header ends inside a range");
        // Added in 64 bits because the 32-bit sum could wrap and look small. Start 0xFFFFFFF0 with
        // size 0x0F ends at 0xFFFFFFFF and passes; size 0x10 is refused.
        if (uint64_t(range.start) + range.size > 0xFFFFFFFFull)
          return Fail(error, rangeAt, "a range ends beyond 32 bits");
        if (r != 0 && range.start <= area.ranges.back().start)
          return Fail(error, rangeAt, "range starts are not ascending");
        // Ranges lie in a slot back to back in header order. Two ranges of 104 and 96 bytes get
        // the offsets 0 and 104 and make a slot of 200 bytes.
        range.slotOffset = bytesPerCycle;
        bytesPerCycle += range.size;
        computedHeader += QbIoKyr::kRecordHeaderPerRange;
        area.ranges.push_back(range);
        // The range is kept twice: under its area to mirror the header, and in this flat list in
        // slot order, which the printers walk.
        out.ranges.push_back(range);
      }
      image.areas.push_back(std::move(area));
    }
    out.images.push_back(std::move(image));
  }

  // One image with one area and two ranges adds 8 + 12 + 2 * 8 = 36 bytes to the fixed header. The
  // stored size has to agree, because the room for slots is worked out from it below.
  if (computedHeader != out.headerSize)
    return Fail(error, Offset::kHeaderSize,
                "header size " + std::to_string(out.headerSize) + " does not match its images (" +
                    std::to_string(computedHeader) + " bytes)");
  if (bytesPerCycle != out.bytesPerCycle)
    return Fail(error, Offset::kBytesPerCycle,
                "bytes per cycle " + std::to_string(out.bytesPerCycle) + " does not match the ranges (" +
                    std::to_string(bytesPerCycle) + ")");
  // This check and the next one together require the buffer size to equal the file size exactly;
  // they are separate to give a fitting message for each case.
  if (out.bufferSize > size)
    return Fail(error, size, "the file ends early: " + std::to_string(size) + " of " +
                                 std::to_string(out.bufferSize) + " bytes");
  if (out.bufferSize < size)
    return Fail(error, out.bufferSize, "the file is longer than its buffer size " + std::to_string(out.bufferSize));
  // Without this the subtraction below would wrap to a huge room.
  if (out.bufferSize < out.headerSize)
    return Fail(error, Offset::kBufferSize, "the buffer is smaller than the header");
  const uint64_t room = out.bufferSize - out.headerSize;
  // The capacity must be the number of whole slots that fit: 1000 bytes of room and slots of 300
  // give 3, with 100 bytes left over. This also ensures that a slot below the capacity lies inside
  // the buffer. With a slot size of 0 there is nothing to divide by, and the capacity must be 0.
  if (out.bytesPerCycle == 0 ? out.capacity != 0 : out.capacity != room / out.bytesPerCycle)
    return Fail(error, Offset::kCapacity,
                "capacity " + std::to_string(out.capacity) + " does not match the buffer and the slot size");
  if (out.filled > out.capacity) return Fail(error, Offset::kFilled, "more slots filled than the capacity");
  // With nothing filled the two indices are not tested, since SlotCount is then 0 and no slot gets
  // read.
  if (out.filled != 0 && (out.oldest >= out.capacity || out.current >= out.capacity))
    return Fail(error, Offset::kOldest, "oldest or current slot lies outside the capacity");
  // Comes after the index checks because SlotCount needs both indices below the capacity. Oldest 0
  // and current 4 span 5 slots, so a filled count of 3 is a contradiction, and so is a recorded
  // count below 5.
  if (out.SlotCount() > out.filled || out.recorded < out.SlotCount())
    return Fail(error, Offset::kRecorded, "the slot counters contradict each other");
  // The bytes are referenced, not copied, so the caller must keep them alive and unchanged for as
  // long as the RecordFile is used.
  out.data = data;
  out.size = size;
  return true;
}

void PrintRecordFile(const RecordFile& file, std::ostream& out) {
  // The capacity check in ParseRecordFile keeps this at or below the buffer size, so the unused
  // count below cannot wrap. A header of 100 bytes and 3 slots of 300 in a buffer of 1100 leave
  // 100 unused.
  const uint64_t used = file.headerSize + file.capacity * file.bytesPerCycle;
  out << "Record file: format version " << file.formatVersion << ", header " << file.headerSize << " bytes, "
      << file.bytesPerCycle << " bytes per cycle, " << (file.ringMode ? "ring" : "linear") << " mode\n";
  out << "  buffer " << file.bufferSize << " bytes, capacity " << file.capacity << " slots, "
      << (file.bufferSize - used) << " bytes unused\n";
  out << "  filled " << file.filled << ", recorded " << file.recorded << ", oldest slot " << file.oldest
      << ", current slot " << file.current << "\n";
  out << "Ranges (" << file.ranges.size() << ", slot layout in this order):\n";
  for (const RecordFileRange& range : file.ranges) {
    out << "  " << RangeTitle(range);
    if (const KnownRange* known = RecogniseRange(range)) out << " " << known->name;
    out << "\n";
  }
  const uint64_t count = file.SlotCount();
  out << "Slots in time order (" << count << "):\n";
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t slot = file.SlotInTimeOrder(i);
    const uint8_t* bytes = file.Slot(slot);
    out << "  cycle " << file.CycleNumber(i) << " (slot " << slot << ")\n";
    for (const RecordFileRange& range : file.ranges) {
      const uint8_t* at = bytes + range.slotOffset;
      out << "    " << RangeTitle(range);
      if (const KnownRange* known = RecogniseRange(range)) {
        out << " " << known->name << ":";
        for (size_t f = 0; f < known->fieldCount; ++f)
          out << " " << known->fields[f].name << "=" << FieldValue(at, known->fields[f]);
      } else {
        out << ": " << HexBytes(at, range.size, " ");
      }
      out << "\n";
    }
  }
}

// One row per slot, oldest first. The header row and the data rows choose between named fields and
// hex by the same RecogniseRange test, which keeps the columns aligned; a change to one loop needs
// the same change in the other.
void PrintRecordCsv(const RecordFile& file, std::ostream& out) {
  out << "cycle,slot";
  for (const RecordFileRange& range : file.ranges) {
    const std::string prefix = Hex32(range.imageId) + "." + std::to_string(range.area) + ".";
    if (const KnownRange* known = RecogniseRange(range)) {
      for (size_t f = 0; f < known->fieldCount; ++f) out << "," << prefix << known->fields[f].name;
    } else {
      // An unrecognised range is a single column named by its position, such as
      // "0x00000010.3.0+16".
      out << "," << prefix << range.start << "+" << range.size;
    }
  }
  out << "\n";
  const uint64_t count = file.SlotCount();
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t slot = file.SlotInTimeOrder(i);
    const uint8_t* bytes = file.Slot(slot);
    out << file.CycleNumber(i) << "," << slot;
    for (const RecordFileRange& range : file.ranges) {
      const uint8_t* at = bytes + range.slotOffset;
      if (const KnownRange* known = RecogniseRange(range)) {
        for (size_t f = 0; f < known->fieldCount; ++f) out << "," << FieldValue(at, known->fields[f]);
      } else {
        // No separator here, so the bytes of the range form one unbroken hex cell.
        out << "," << HexBytes(at, range.size, "");
      }
    }
    out << "\n";
  }
}

}  // namespace qbread
