/*
 * Turns the dump writer's values into the tagged byte stream, through one StreamWriter it does not
 * own. The schema and each record call EnsureHeader first, so whichever comes first puts the
 * header out. WriteText and the list writes add no tag, so the caller keeps them in field order
 * between BeginRecord and EndRecord. Only the constructor and EnsureHeader accept a null stream.
 */
#include "diagnostics/DumpRecordWriter.h"

#include <cstring>

namespace QbIoKyr {

DumpRecordWriter::DumpRecordWriter(StreamWriter* stream) : stream_(stream) { EnsureHeader(); }

void DumpRecordWriter::EnsureHeader() {
  if (headerWritten_ || !stream_) return;
  stream_->WriteString(Dump::kFileMagic);
  stream_->WriteU8(Dump::kFormatMajor);
  stream_->WriteU8(Dump::kFormatMinor);
  headerWritten_ = 1;
}

void DumpRecordWriter::WriteText(const char* text) {
  const size_t length = text ? strnlen(text, Dump::kMaxStringLength) : 0;
  stream_->WriteU8(static_cast<uint8_t>(length));
  if (length != 0) stream_->WriteBytes(text, static_cast<int32_t>(length));
}

void DumpRecordWriter::WriteU32List(const uint32_t* values, uint32_t n) {
  // Null data gives a count of 0 whatever n is, since a count without its elements would shift the
  // fields after it.
  stream_->WriteU32(values ? n : 0);
  if (!values) return;
  for (uint32_t i = 0; i < n; ++i) stream_->WriteU32(values[i]);
}

void DumpRecordWriter::WriteBytesList(const void* data, uint32_t n) {
  stream_->WriteU32(data ? n : 0);
  if (!data) return;
  // The stream takes at most 2^31 - 1 bytes per write.
  const auto* at = static_cast<const uint8_t*>(data);
  while (n != 0) {
    // With n = 0x50000000 the loop writes 0x40000000 bytes, then 0x10000000. The count above is
    // the full n, so a reader sees one list.
    const uint32_t chunk = n > 0x40000000u ? 0x40000000u : n;
    stream_->WriteBytes(at, static_cast<int32_t>(chunk));
    at += chunk;
    n -= chunk;
  }
}

void DumpRecordWriter::WriteSchema() {
  EnsureHeader();
  stream_->WriteU8(Dump::Tag::SchemaBegin);
  for (const Dump::StructDef& def : Dump::kSchema) {
    stream_->WriteU8(Dump::Tag::StructBegin);
    stream_->WriteU32(def.id);
    WriteText(def.name);
    for (size_t f = 0; f < def.fieldCount; ++f) {
      const Dump::FieldDef& field = def.fields[f];
      stream_->WriteU8(Dump::Tag::Field);
      stream_->WriteU8(field.type);
      if (Dump::Type::NamesStructure(field.type)) stream_->WriteU32(field.structId);
      WriteText(field.name);
    }
    stream_->WriteU8(Dump::Tag::StructEnd);
  }
  stream_->WriteU8(Dump::Tag::SchemaEnd);
}

void DumpRecordWriter::BeginRecord(uint32_t structId) {
  EnsureHeader();
  stream_->WriteU8(Dump::Tag::RecordBegin);
  stream_->WriteU32(structId);
}

void DumpRecordWriter::EndRecord() { stream_->WriteU8(Dump::Tag::RecordEnd); }

}  // namespace QbIoKyr
