/*
 * Turns the bytes of a dump file into a tree of typed values, then searches or prints that tree.
 * ParseDumpFile clears the result and runs a Parser once through the bytes, front to back: header,
 * schema, schema check, then records up to the last byte. The schema check has to precede the
 * records, because it proves that structure ids resolve and fills the table of smallest encodings
 * that list counts are tested against. The parsing steps share one cursor and return false with
 * the error text set, which ends the parse. Lookups and printing pair values with field
 * definitions by index.
 */
#include "diagnostics/reader/DumpFileReader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "diagnostics/DumpFormat.h"
#include "diagnostics/reader/ByteCursor.h"

namespace qbread {

namespace {

namespace Tag = QbIoKyr::Dump::Tag;
namespace Type = QbIoKyr::Dump::Type;

// The list of elements with a minimum size of 0 bytes (structures without
// fields) may not claim more elements than this.
constexpr uint64_t kMaxEmptyElements = 65536;

bool IsScalar(uint8_t code) {
  switch (code) {
    case Type::I16: case Type::I32: case Type::I64: case Type::U8: case Type::U16:
    case Type::U32: case Type::F32: case Type::F64: case Type::String:
      return true;
    default:
      return false;
  }
}

// Clearing the list flag must leave a scalar or a structure code, so a list whose elements are
// lists is no known type. Value relies on this check: its default branch treats what is left over
// as a list.
bool IsKnownType(uint8_t code) {
  if (code == Type::Struct || IsScalar(code)) return true;
  if (code & Type::ListFlag) {
    const uint8_t element = code & ~Type::ListFlag;
    return element == Type::Struct || IsScalar(element);
  }
  return false;
}

// The fewest bytes a value can take in the file. A string counts as 1, its length byte, since its
// text may be empty.
uint64_t ScalarSize(uint8_t code) {
  switch (code) {
    case Type::U8: return 1;
    case Type::I16: case Type::U16: return 2;
    case Type::I32: case Type::U32: case Type::F32: return 4;
    case Type::I64: case Type::F64: return 8;
    case Type::String: return 1;
    default: return 0;
  }
}

// Writes straight into the caller's DumpFile as it reads, so after a failure that object still
// holds what was parsed up to then.
class Parser {
 public:
  Parser(const uint8_t* data, size_t size, DumpFile& out) : cursor_(data, size), out_(out) {}

  bool Run() {
    if (!Header() || !Schema() || !CheckSchema()) return false;
    out_.schemaEnd = cursor_.Position();
    // A file that ends right after the schema is valid and has no records.
    while (!cursor_.AtEnd()) {
      if (!Record()) return false;
    }
    return true;
  }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(uint64_t offset, const std::string& text) {
    error_ = "at byte " + std::to_string(offset) + ": " + text;
    return false;
  }
  bool Early(uint64_t offset, const char* where) {
    return Fail(offset, std::string("the file ends early inside ") + where);
  }
  // A string is one length byte and then that many characters, so 255 at most, with no terminator.
  // If the length byte itself is missing, the cursor's failed mark makes the second read fail too,
  // so one test covers both. The error gives the offset of the length byte.
  bool ReadString(std::string& text, const char* where) {
    const uint64_t at = cursor_.Position();
    const uint8_t length = cursor_.U8();
    const uint8_t* bytes = cursor_.Bytes(length);
    if (cursor_.Failed()) return Early(at, where);
    text.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
  }

  bool Header() {
    std::string magic;
    // A file too short for the magic string gets this message as well, because Fail overwrites the
    // text ReadString has set. The length byte and four characters take 5 bytes, which is why the
    // version errors below point at byte 5.
    if (!ReadString(magic, "the file header") || magic != QbIoKyr::Dump::kFileMagic)
      return Fail(0, "not a dump file: no \"VLDF\" header");
    out_.major = cursor_.U8();
    out_.minor = cursor_.U8();
    if (cursor_.Failed()) return Early(5, "the file header");
    // A different major version is refused; the minor version is stored and printed but not
    // compared.
    if (out_.major != QbIoKyr::Dump::kFormatMajor)
      return Fail(5, "unsupported format version " + std::to_string(out_.major) + "." + std::to_string(out_.minor));
    return true;
  }

  bool Schema() {
    const uint64_t at = cursor_.Position();
    const uint8_t begin = cursor_.U8();
    if (cursor_.Failed()) return Early(at, "the schema");
    if (begin != Tag::SchemaBegin) return Fail(at, "the schema does not begin with tag 1");
    for (;;) {
      const uint64_t tagAt = cursor_.Position();
      const uint8_t tag = cursor_.U8();
      if (cursor_.Failed()) return Early(tagAt, "the schema");
      if (tag == Tag::SchemaEnd) return true;
      if (tag != Tag::StructBegin) return Fail(tagAt, "tag " + std::to_string(tag) + " where a structure definition or the schema's end belongs");
      DumpStructDef def;
      def.id = cursor_.U32();
      if (cursor_.Failed()) return Early(tagAt, "a structure definition");
      if (!ReadString(def.name, "a structure definition")) return false;
      // Ids must be unique because byId maps each to one index; a second definition would redirect
      // fields and records that name the first.
      if (out_.byId.count(def.id)) return Fail(tagAt, "structure " + std::to_string(def.id) + " is defined twice");
      for (;;) {
        const uint64_t fieldAt = cursor_.Position();
        const uint8_t fieldTag = cursor_.U8();
        if (cursor_.Failed()) return Early(fieldAt, "a structure definition");
        if (fieldTag == Tag::StructEnd) break;
        if (fieldTag != Tag::Field)
          return Fail(fieldAt, "tag " + std::to_string(fieldTag) + " inside the definition of " + def.name);
        DumpFieldDef field;
        field.type = cursor_.U8();
        if (cursor_.Failed()) return Early(fieldAt, "a field definition");
        if (!IsKnownType(field.type))
          return Fail(fieldAt + 1, "unknown type code " + std::to_string(field.type) + " in " + def.name);
        // The structure id is in the file only for types that name a structure. For other types
        // nothing may be read here, or the field name would be taken from the wrong place.
        if (Type::NamesStructure(field.type)) field.structId = cursor_.U32();
        if (cursor_.Failed()) return Early(fieldAt, "a field definition");
        if (!ReadString(field.name, "a field definition")) return false;
        def.fields.push_back(std::move(field));
      }
      // The index is taken before the push, when size() is still the position the new definition
      // will get. An index stays right when the vector grows, where a pointer would not.
      out_.byId[def.id] = out_.schema.size();
      out_.schema.push_back(std::move(def));
    }
  }

  // Every named structure exists; no structure contains itself within the
  // nesting limit; each one's smallest encoding is known.
  bool CheckSchema() {
    // This loop has to finish first: MinimumSize, Value and PrintValue dereference the result of
    // Find without testing it. The whole schema has been read by now, so the errors give the
    // offset just after it.
    for (const DumpStructDef& def : out_.schema)
      for (const DumpFieldDef& field : def.fields)
        if (Type::NamesStructure(field.type) && !out_.Find(field.structId))
          return Fail(cursor_.Position(), "field " + field.name + " of " + def.name + " names structure " +
                                          std::to_string(field.structId) + ", which the schema does not define");
    for (const DumpStructDef& def : out_.schema) {
      uint64_t size = 0;
      if (!MinimumSize(def, 0, size))
        return Fail(cursor_.Position(), "structure " + def.name + " nests deeper than " + std::to_string(kMaxDumpNesting));
      minimum_[def.id] = size;
    }
    return true;
  }

  // Adds up the smallest encodings of the fields, going down into structures held directly. For
  // example, a U16, a string and a list give 2 + 1 + 4 = 7 bytes. A structure that holds itself
  // directly, or by way of others, reaches the depth limit and is refused.
  bool MinimumSize(const DumpStructDef& def, uint32_t depth, uint64_t& size) {
    if (depth >= kMaxDumpNesting) return false;
    size = 0;
    for (const DumpFieldDef& field : def.fields) {
      if (field.type == Type::Struct) {
        uint64_t inner = 0;
        if (!MinimumSize(*out_.Find(field.structId), depth + 1, inner)) return false;
        size += inner;
      } else if (field.type & Type::ListFlag) {
        // An empty list is just its 4-byte count, so the element structure is not followed. A
        // structure may therefore hold a list of its own kind; the depth test in Value bounds such
        // data.
        size += 4;
      } else {
        size += ScalarSize(field.type);
      }
    }
    return true;
  }

  bool Record() {
    const uint64_t at = cursor_.Position();
    const uint8_t tag = cursor_.U8();
    // The tag needs no test for an early end, since Run calls this only while at least one byte is
    // left.
    if (tag != Tag::RecordBegin) return Fail(at, "tag " + std::to_string(tag) + " where a value record belongs");
    DumpRecord record;
    record.offset = at;
    record.structId = cursor_.U32();
    if (cursor_.Failed()) return Early(at, "a value record");
    const DumpStructDef* def = out_.Find(record.structId);
    if (!def) return Fail(at + 1, "a record of structure " + std::to_string(record.structId) + ", which the schema does not define");
    if (!Fields(*def, record.fields, 0)) return false;
    const uint64_t endAt = cursor_.Position();
    const uint8_t end = cursor_.U8();
    if (cursor_.Failed()) return Early(endAt, "a value record");
    if (end != Tag::RecordEnd) return Fail(endAt, "the " + def->name + " record does not end with tag 7");
    out_.records.push_back(std::move(record));
    return true;
  }

  // Stores one value per field in definition order, so values[i] belongs to def.fields[i]. The
  // lookups and PrintFields depend on that pairing.
  bool Fields(const DumpStructDef& def, std::vector<DumpValue>& values, uint32_t depth) {
    values.reserve(def.fields.size());
    for (const DumpFieldDef& field : def.fields) {
      DumpValue value;
      if (!Value(field.type, field.structId, value, depth, def.name + "." + field.name)) return false;
      values.push_back(std::move(value));
    }
    return true;
  }

  bool Value(uint8_t type, uint32_t structId, DumpValue& value, uint32_t depth, const std::string& where) {
    const uint64_t at = cursor_.Position();
    value.type = type;
    value.structId = structId;
    // Needed besides the schema check because nesting through lists depends on the data. A list in
    // a record's field is at depth 0, its elements at 1 and the fields of a structure element at
    // 2, so each such level uses up two of the 16.
    if (depth >= kMaxDumpNesting) return Fail(at, where + " nests deeper than " + std::to_string(kMaxDumpNesting));
    switch (type) {
      // Signed integers, unsigned integers and floating-point numbers go to separate members, and
      // the type code tells which one is set. The failed mark is tested once after the switch for
      // all of these cases.
      case Type::I16: value.integer = cursor_.I16(); break;
      case Type::I32: value.integer = cursor_.I32(); break;
      case Type::I64: value.integer = cursor_.I64(); break;
      case Type::U8: value.unsignedValue = cursor_.U8(); break;
      case Type::U16: value.unsignedValue = cursor_.U16(); break;
      case Type::U32: value.unsignedValue = cursor_.U32(); break;
      case Type::F32: value.real = cursor_.F32(); break;
      case Type::F64: value.real = cursor_.F64(); break;
      case Type::String:
        if (!ReadString(value.text, where.c_str())) return false;
        return true;
      case Type::Struct:
        return Fields(*out_.Find(structId), value.children, depth + 1);
      default:
        return List(type, structId, value, depth, where);
    }
    if (cursor_.Failed()) return Early(at, where.c_str());
    return true;
  }

  bool List(uint8_t type, uint32_t structId, DumpValue& value, uint32_t depth, const std::string& where) {
    const uint64_t at = cursor_.Position();
    const uint64_t count = cursor_.U32();
    if (cursor_.Failed()) return Early(at, where.c_str());
    const uint8_t element = type & ~Type::ListFlag;
    const uint64_t minimum = element == Type::Struct ? minimum_[structId] : ScalarSize(element);
    // Dividing the bytes left by the smallest element size bounds the count before memory is
    // reserved for it. With 20 bytes left and elements of at least 7 bytes, 20 / 7 = 2, so a count
    // of 3 is refused. Elements of 0 bytes would divide by zero and have no such bound, so they
    // get the fixed limit.
    if (minimum == 0 ? count > kMaxEmptyElements : count > cursor_.Remaining() / minimum)
      return Fail(at, where + " claims " + std::to_string(count) + " elements, more than the file holds");
    // Byte lists are copied in one block into bytes and leave children empty, so a reader of such
    // a value must look there for both the data and the count.
    if (element == Type::U8) {
      const uint8_t* bytes = cursor_.Bytes(count);
      if (!bytes) return Early(at, where.c_str());
      value.bytes.assign(bytes, bytes + count);
      return true;
    }
    value.children.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      DumpValue item;
      // The index becomes part of the path, so an error inside an element names it, as in
      // "Name.field[3]".
      if (!Value(element, structId, item, depth + 1, where + "[" + std::to_string(i) + "]")) return false;
      value.children.push_back(std::move(item));
    }
    return true;
  }

  ByteCursor cursor_;
  DumpFile& out_;
  std::map<uint32_t, uint64_t> minimum_;
  std::string error_;
};

std::string Scalar(const DumpValue& value) {
  char text[64];
  switch (value.type & ~Type::ListFlag) {
    case Type::I16: case Type::I32: case Type::I64:
      std::snprintf(text, sizeof text, "%" PRId64, value.integer);
      return text;
    case Type::U8: case Type::U16: case Type::U32:
      std::snprintf(text, sizeof text, "%" PRIu64, value.unsignedValue);
      return text;
    case Type::F32: case Type::F64:
      // 17 significant digits are enough to get the same double back from the text. An F32 was
      // widened when read, so 0.1 stored as F32 prints as 0.10000000149011612.
      std::snprintf(text, sizeof text, "%.17g", value.real);
      return text;
    case Type::String:
      return "\"" + value.text + "\"";
    default:
      return "?";
  }
}

// Declared ahead because PrintValue and PrintFields call each other for nested structures.
void PrintFields(const DumpFile& file, const DumpStructDef& def, const std::vector<DumpValue>& values,
                 const std::string& indent, std::ostream& out);

void PrintValue(const DumpFile& file, const std::string& name, const DumpValue& value, const std::string& indent,
                std::ostream& out) {
  if (value.type == Type::Struct) {
    out << indent << name << ":\n";
    PrintFields(file, *file.Find(value.structId), value.children, indent + "  ", out);
  } else if (value.type == Type::Bytes) {
    out << indent << name << " [" << value.bytes.size() << " bytes]";
    for (size_t i = 0; i < value.bytes.size(); ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, "%02X", value.bytes[i]);
      // A new indented row starts at each multiple of 32, so 40 bytes print as a row of 32 and a
      // row of 8.
      out << ((i % 32 == 0) ? "\n" + indent + "  " : " ") << byte;
    }
    out << "\n";
  } else if (value.type == Type::StructList) {
    out << indent << name << " [" << value.children.size() << "]\n";
    for (size_t i = 0; i < value.children.size(); ++i)
      PrintValue(file, "[" + std::to_string(i) + "]", value.children[i], indent + "  ", out);
  } else if (value.type & Type::ListFlag) {
    out << indent << name << " [" << value.children.size() << "]:";
    for (const DumpValue& item : value.children) out << " " << Scalar(item);
    out << "\n";
  } else {
    out << indent << name << " = " << Scalar(value) << "\n";
  }
}

void PrintFields(const DumpFile& file, const DumpStructDef& def, const std::vector<DumpValue>& values,
                 const std::string& indent, std::ostream& out) {
  for (size_t i = 0; i < def.fields.size() && i < values.size(); ++i)
    PrintValue(file, def.fields[i].name, values[i], indent, out);
}

}  // namespace

// The pointer refers into schema and holds only as long as that vector is not changed.
const DumpStructDef* DumpFile::Find(uint32_t id) const {
  const auto at = byId.find(id);
  return at == byId.end() ? nullptr : &schema[at->second];
}

// Returns the first field with the name; the parser does not require field names to be unique
// within a structure. The pointer refers into the record passed in.
const DumpValue* DumpFile::Field(const DumpRecord& record, const std::string& name) const {
  const DumpStructDef* def = Find(record.structId);
  if (!def) return nullptr;
  for (size_t i = 0; i < def->fields.size() && i < record.fields.size(); ++i)
    if (def->fields[i].name == name) return &record.fields[i];
  return nullptr;
}

// Works on a single structure value. A list of structures gives null, so its elements have to be
// passed one at a time.
const DumpValue* DumpFile::Field(const DumpValue& value, const std::string& name) const {
  const DumpStructDef* def = value.type == Type::Struct ? Find(value.structId) : nullptr;
  if (!def) return nullptr;
  for (size_t i = 0; i < def->fields.size() && i < value.children.size(); ++i)
    if (def->fields[i].name == name) return &value.children[i];
  return nullptr;
}

// Only ids are unique, so if two structures share a name, the records of both are returned. The
// pointers refer into records and become invalid when that vector changes.
std::vector<const DumpRecord*> DumpFile::RecordsOf(const std::string& structName) const {
  std::vector<const DumpRecord*> found;
  for (const DumpRecord& record : records) {
    const DumpStructDef* def = Find(record.structId);
    if (def && def->name == structName) found.push_back(&record);
  }
  return found;
}

// A null pointer with size 0 is let through and then fails as an empty file in the header check.
// The error pointer may be null.
bool ParseDumpFile(const uint8_t* data, size_t size, DumpFile& out, std::string* error) {
  out = DumpFile{};
  if (!data && size != 0) {
    if (error) *error = "at byte 0: no data";
    return false;
  }
  Parser parser(data, size, out);
  if (parser.Run()) return true;
  if (error) *error = parser.Error();
  return false;
}

void PrintDumpFile(const DumpFile& file, std::ostream& out) {
  // The version numbers are widened because a stream would print a uint8_t as a character.
  out << "Dump file: format " << unsigned{file.major} << "." << unsigned{file.minor} << ", schema of "
      << file.schema.size() << " structures, " << file.records.size() << " records\n";
  for (const DumpRecord& record : file.records) {
    const DumpStructDef* def = file.Find(record.structId);
    // Relies on a file that ParseDumpFile accepted: it stores no record whose structure the schema
    // lacks, so def is not null here.
    out << def->name << " (record at byte " << record.offset << ")\n";
    PrintFields(file, *def, record.fields, "  ", out);
  }
}

}  // namespace qbread
