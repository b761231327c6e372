// The reader of record files ("~~~DataRecorder~~~" header, layout in
// diagnostics/RecordFileFormat.h): a parser that checks the header against
// itself and against the file length, and the two printed forms of qbread
// (text and CSV). Plain host code: it reads bytes in memory and links none
// of the modules' code.
//
// The parser never reads outside the bytes it is given: every value is taken
// through a bounds-checked cursor, and sizes from the file are checked
// against the file length before anything is walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qbread {

struct RecordFileRange {
  uint32_t imageId = 0;
  uint32_t area = 0;
  uint32_t start = 0;
  uint32_t size = 0;
  uint64_t slotOffset = 0;  // where its bytes start inside a slot
};

struct RecordFileArea {
  uint32_t area = 0;
  uint32_t reserved = 0;
  std::vector<RecordFileRange> ranges;
};

struct RecordFileImage {
  uint32_t imageId = 0;
  std::vector<RecordFileArea> areas;
};

struct RecordFile {
  uint32_t reserved = 0;
  uint32_t formatVersion = 0;
  uint32_t headerSize = 0;
  uint32_t bytesPerCycle = 0;
  uint8_t ringMode = 0;
  uint64_t bufferSize = 0;
  uint64_t capacity = 0;
  uint64_t filled = 0;
  uint64_t recorded = 0;
  uint64_t oldest = 0;
  uint64_t current = 0;
  std::vector<RecordFileImage> images;
  // Every range in header order: the slot layout.
  std::vector<RecordFileRange> ranges;
  // The file's bytes (borrowed: they must outlive the record).
  const uint8_t* data = nullptr;
  size_t size = 0;

  // Slots that hold recorded cycles, and the slot of the i-th oldest.
  uint64_t SlotCount() const;
  uint64_t SlotInTimeOrder(uint64_t i) const;
  const uint8_t* Slot(uint64_t slot) const { return data + headerSize + slot * bytesPerCycle; }
  // The number of the i-th cycle in the file counted from the recorder's
  // first cycle (1-based).
  uint64_t CycleNumber(uint64_t i) const { return recorded - SlotCount() + 1 + i; }
};

// False with one line in *error (and the byte offset where it applies) when
// the bytes are no record file, break their own header or end early.
bool ParseRecordFile(const uint8_t* data, size_t size, RecordFile& out, std::string* error);

// A recognised image record of a range: its fields by name.
enum class FieldType { F64, U32, U16, I16, U8 };
struct RecordField {
  const char* name;
  FieldType type;
  uint32_t offset;
};
struct KnownRange {
  const char* name;
  uint32_t area;
  uint32_t start;
  uint32_t size;
  const RecordField* fields;
  size_t fieldCount;
};
// ServolinInput {area 1, 0, 104} and ServolinOutput {area 2, 0, 96}, or null.
const KnownRange* RecogniseRange(const RecordFileRange& range);

void PrintRecordFile(const RecordFile& file, std::ostream& out);
void PrintRecordCsv(const RecordFile& file, std::ostream& out);

}  // namespace qbread
