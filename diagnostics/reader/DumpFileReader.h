// The reader of dump files ("VLDF", layout in diagnostics/DumpFormat.h): it
// reads the whole schema first, so that a field may name a structure defined
// later, then every value record by its structure's definition. Plain host
// code; it links none of the modules' code.
//
// Every read is bounds-checked; a list count is checked against the bytes
// left before anything is walked, and structures may nest 16 deep at most, so
// neither a hostile count nor a schema that names itself can run away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace qbread {

struct DumpFieldDef {
  uint8_t type = 0;
  uint32_t structId = 0;
  std::string name;
};

struct DumpStructDef {
  uint32_t id = 0;
  std::string name;
  std::vector<DumpFieldDef> fields;
};

// One value: a number, a text, bytes, or the fields of a structure / the
// elements of a list in children.
struct DumpValue {
  uint8_t type = 0;
  uint32_t structId = 0;
  int64_t integer = 0;
  uint64_t unsignedValue = 0;
  double real = 0.0;
  std::string text;
  std::vector<uint8_t> bytes;
  std::vector<DumpValue> children;
};

struct DumpRecord {
  uint32_t structId = 0;
  uint64_t offset = 0;  // of its tag 6
  std::vector<DumpValue> fields;
};

struct DumpFile {
  uint8_t major = 0;
  uint8_t minor = 0;
  std::vector<DumpStructDef> schema;  // in file order
  std::map<uint32_t, size_t> byId;    // structure id -> index in schema
  std::vector<DumpRecord> records;
  uint64_t schemaEnd = 0;             // offset of the first byte after the schema

  const DumpStructDef* Find(uint32_t id) const;
  // The value of a field of a record or structure value by name, or null.
  const DumpValue* Field(const DumpRecord& record, const std::string& name) const;
  const DumpValue* Field(const DumpValue& value, const std::string& name) const;
  // Records of one structure, in file order.
  std::vector<const DumpRecord*> RecordsOf(const std::string& structName) const;
};

inline constexpr uint32_t kMaxDumpNesting = 16;

// False with one line in *error ("at byte N: ...") when the bytes are no
// dump file, break their own schema or end early.
bool ParseDumpFile(const uint8_t* data, size_t size, DumpFile& out, std::string* error);

// Every record as named, nested fields with list counts.
void PrintDumpFile(const DumpFile& file, std::ostream& out);

}  // namespace qbread
