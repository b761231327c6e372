// The record and schema writer of a dump (format: DumpFormat.h) over the dump
// writer's stream. Every record write first writes the file header when the
// current snapshot has none yet; constructing the writer writes it at once.
// Strings are cut to 255 characters, so that no name can make the stream
// drop a string and the file leave its own schema.
//
// Runs where the dump writer runs (the master line's output call, or the
// unit's start-up); writes only into the stream, which never allocates.
#pragma once

#include <cstdint>

#include "diagnostics/DumpFormat.h"
#include "framework/util/StreamWriter.h"

namespace QbIoKyr {

class DumpRecordWriter {
 public:
  explicit DumpRecordWriter(StreamWriter* stream);

  // The snapshot starts again: the next record writes the header first.
  void ClearHeaderFlag() { headerWritten_ = 0; }
  bool HeaderWritten() const { return headerWritten_ != 0; }

  // The file header when it is not written yet.
  void EnsureHeader();
  // Tag 1, the 22 structure definitions in schema order, tag 2.
  void WriteSchema();
  // Tag 6 and the structure id / tag 7.
  void BeginRecord(uint32_t structId);
  void EndRecord();

  // A u8 length and at most 255 characters; null is the empty string.
  void WriteText(const char* text);
  // A list of n u32 values / f32 values / bytes: u32 count, then the values.
  void WriteU32List(const uint32_t* values, uint32_t n);
  void WriteBytesList(const void* data, uint32_t n);

  StreamWriter& Stream() { return *stream_; }

 private:
  StreamWriter* stream_;
  uint8_t headerWritten_ = 0;
};

}  // namespace QbIoKyr
