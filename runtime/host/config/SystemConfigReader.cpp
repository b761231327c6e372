// Reading a configuration text into its record: the shape of every key and
// value. The rules between parts of the record are SystemConfigCheck.cpp's.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host/config/SystemConfig.h"

namespace qbstandin {

namespace {

// Reads a JSON configuration text into a SystemConfig. The text is parsed into a tree, and ReadTop
// walks it with one small reader per kind of entry, each checking shape and range and returning a
// finished part. The first mismatch throws a ReadFailure carrying its text offset, which
// ReadSystemConfig catches and turns into its false result. References are only noted here;
// CheckSystemConfig, called last, finds what they name. Any failure leaves the caller an empty
// record, not a half-filled one.
struct ReadFailure {
  ConfigError error;
};

// Readers need not test for errors after a call, since a failed check does not return. The
// noreturn mark also lets functions with a result end in a Fail without a return statement.
[[noreturn]] void Fail(size_t at, std::string message) { throw ReadFailure{{at, std::move(message)}}; }

// A literal from the text, cut for a message line.
std::string Shortened(std::string_view text) {
  // Callers pass number literals or text already checked to be hex, all single-byte characters, so
  // the cut at 40 bytes cannot split one.
  return text.size() > 40 ? std::string(text.substr(0, 40)) + "..." : std::string(text);
}

// Makes text from the configuration fit for a one-line message: a newline comes out as \x0A. The
// limit of 64 counts bytes of the text before escaping.
std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text.substr(0, 64)) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and pass
    // for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  if (text.size() > 64) out += "...";
  return out + "'";
}

// ValueTypeNamed searches this table, so a type missing here is not recognised as a key even if
// ValueTypeName knows it.
constexpr ValueType kValueTypes[] = {ValueType::U8,  ValueType::U16,    ValueType::U32,  ValueType::U64,
                                     ValueType::I32, ValueType::F32,    ValueType::F64,  ValueType::String,
                                     ValueType::Task, ValueType::Object, ValueType::Bytes, ValueType::U32s};

// These lists are message text and must be kept in step with kValueTypes by hand. The second
// leaves out object, which in a timed write names the target; the third holds the types for which
// ValueTypeSize is not 0.
const char kValueTypeList[] = "u8, u16, u32, u64, i32, f32, f64, string, task, object, bytes or u32s";
const char kWriteValueTypeList[] = "u8, u16, u32, u64, i32, f32, f64, string, task, bytes or u32s";
const char kNumberTypeList[] = "u8, u16, u32, u64, i32, f32 or f64";

std::optional<ValueType> ValueTypeNamed(std::string_view key) {
  for (ValueType type : kValueTypes)
    if (key == ValueTypeName(type)) return type;
  return std::nullopt;
}

// The members of a JSON object, with every key checked against the ones the
// format knows there.
class Members {
 public:
  // All keys are checked before the first lookup, so a misspelt optional key is refused instead of
  // silently falling back to its default. With valueKeys, the value type names are accepted
  // besides the known keys. The known list is used only during construction and is not kept.
  Members(const JsonValue& value, std::string_view what, std::initializer_list<std::string_view> known,
          bool valueKeys = false)
      : object_(value), what_(what) {
    if (value.kind != JsonValue::Kind::Object)
      Fail(value.at, std::string(what) + " must be an object, not " + JsonKindName(value.kind));
    for (size_t i = 0; i < value.members.size(); ++i) {
      const JsonMember& member = value.members[i];
      const bool isKnown = std::find(known.begin(), known.end(), member.key) != known.end() ||
                           (valueKeys && ValueTypeNamed(member.key));
      if (!isKnown) {
        std::string message = "unknown key " + Quoted(member.key) + " in " + std::string(what);
        if (valueKeys) message += std::string(" (a value is one of ") + kValueTypeList + ")";
        Fail(member.keyAt, message);
      }
      // Every earlier key has passed as known and distinct by now, so this inner loop is bounded
      // by the number of keys the format has here, not by the length of the text.
      for (size_t j = 0; j < i; ++j)
        if (value.members[j].key == member.key)
          Fail(member.keyAt, "key " + Quoted(member.key) + " appears twice in " + std::string(what));
    }
  }

  // Null means the key is absent. A key written with the JSON value null is present and is handed
  // to its reader, which refuses the kind.
  const JsonValue* Find(std::string_view key) const {
    for (const JsonMember& member : object_.members)
      if (member.key == key) return member.value;
    return nullptr;
  }

  const JsonValue& Need(std::string_view key) const {
    const JsonValue* value = Find(key);
    // A missing key has no position of its own, so the error points at the start of the object
    // that lacks it.
    if (!value) Fail(object_.at, std::string(what_) + " has no " + Quoted(key));
    return *value;
  }

  const JsonValue& Object() const { return object_; }

 private:
  // Borrowed from the JSON tree, which has to outlive this object; the description below is a
  // copy.
  const JsonValue& object_;
  std::string what_;
};

const JsonValue& NeedArray(const JsonValue& value, std::string_view what) {
  if (value.kind != JsonValue::Kind::Array)
    Fail(value.at, std::string(what) + " must be an array, not " + JsonKindName(value.kind));
  return value;
}

// Hands back the tree's own string, valid as long as the tree is.
const std::string& NeedString(const JsonValue& value, std::string_view what) {
  if (value.kind != JsonValue::Kind::String)
    Fail(value.at, std::string(what) + " must be a string, not " + JsonKindName(value.kind));
  return value.text;
}

// The cast matters because isxdigit is defined only for unsigned char values and EOF, and the text
// may hold bytes above 0x7F.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a character that IsHexDigit accepted; for any other the result is meaningless. 'F' is
// lowered to 'f' and gives 5 + 10 = 15.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool HasHexPrefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// A number written as a JSON integer or as a "0x..." string, at most max.
uint64_t ReadUnsigned(const JsonValue& value, uint64_t max, std::string_view what) {
  const std::string range = " is out of range (0 to " + std::to_string(max) + ")";
  if (value.kind == JsonValue::Kind::Number) {
    // What counts is how the number is written: 1000 is accepted, 1e3 and 1000.0 are not.
    if (!value.isInteger) Fail(value.at, std::string(what) + " must be a whole number, not " + Quoted(value.text));
    // The sign needs its own test because magnitude is the absolute value: -5 has magnitude 5 and
    // would otherwise pass.
    if (value.negative || value.tooLarge || value.magnitude > max)
      Fail(value.at, std::string(what) + " " + Shortened(value.text) + range);
    return value.magnitude;
  }
  if (value.kind == JsonValue::Kind::String) {
    const std::string& text = value.text;
    // Only hex may stand in quotes; a decimal such as "12" is refused here.
    if (!HasHexPrefix(text))
      Fail(value.at, std::string(what) + " must be a number or a \"0x...\" hex string, not " + Quoted(text));
    if (text.size() == 2 || !std::all_of(text.begin() + 2, text.end(), IsHexDigit))
      Fail(value.at, Quoted(text) + " is not a hex number");
    uint64_t result = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      // Both tests come before the shift, so no bits are lost even with a 64-bit max. For max
      // 0xFF, "0x100" reaches 16 after two digits, more than 0xFF >> 4 = 15, and is refused. The
      // second test serves limits that do not end in hex F: with max 65536, "0x10001" reaches
      // 4096, which equals max >> 4, but 65536 + 1 is too large. Leading zeros do no harm.
      if (result > (max >> 4) || (result << 4) + uint64_t(HexDigitValue(text[i])) > max)
        Fail(value.at, std::string(what) + " " + Shortened(text) + range);
      result = (result << 4) + uint64_t(HexDigitValue(text[i]));
    }
    return result;
  }
  Fail(value.at, std::string(what) + " must be a number, not " + JsonKindName(value.kind));
}

uint32_t ReadU32(const JsonValue& value, std::string_view what) {
  return uint32_t(ReadUnsigned(value, 0xFFFFFFFFu, what));
}

int32_t ReadI32(const JsonValue& value, std::string_view what) {
  if (value.kind == JsonValue::Kind::Number && value.isInteger) {
    // The negative side reaches one further. For -2147483648 the magnitude is 0x80000000, which is
    // negated in 64 bits because it does not fit an int32_t.
    const uint64_t limit = value.negative ? 0x80000000ull : 0x7FFFFFFFull;
    if (value.tooLarge || value.magnitude > limit)
      Fail(value.at, std::string(what) + " " + Shortened(value.text) + " is out of range (-2147483648 to 2147483647)");
    return value.negative ? int32_t(-int64_t(value.magnitude)) : int32_t(value.magnitude);
  }
  // Hex strings are read as plain non-negative numbers up to 0x7FFFFFFF, so "0xFFFFFFFF" is out of
  // range and not -1. Every other shape gets its refusal from ReadUnsigned.
  return int32_t(ReadUnsigned(value, 0x7FFFFFFF, what));
}

double ReadFloat(const JsonValue& value, bool single, std::string_view what) {
  if (value.kind != JsonValue::Kind::Number)
    Fail(value.at, std::string(what) + " must be a decimal number, not " + JsonKindName(value.kind));
  const double v = value.number;
  // Too large a literal arrives as infinity. The extra limit for single must hold before ReadValue
  // narrows to float, as converting a double beyond float's range is undefined: 1e39 is fine as
  // f64 but refused as f32.
  if (!std::isfinite(v) || (single && std::fabs(v) > double(FLT_MAX)))
    Fail(value.at, std::string(what) + " is out of range");
  return v;
}

// Names end up in one-line output and in the runtime's 256-byte name fields.
std::string ReadName(const JsonValue& value, std::string_view what) {
  const std::string& text = NeedString(value, what);
  // ReadObject relies on this when it looks at the first character of a class name.
  if (text.empty()) Fail(value.at, std::string(what) + " must not be empty");
  // The length is in bytes, not characters; 255 leaves room for the terminating zero in a 256-byte
  // field.
  if (text.size() > kMaxNameLength)
    Fail(value.at, std::string(what) + " is longer than " + std::to_string(kMaxNameLength) + " bytes");
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) Fail(value.at, std::string(what) + " " + Quoted(text) + " holds a control character");
  }
  return text;
}

// Text starting with 0x is taken for an id, so "0xZ1" is refused as bad hex and not looked up as a
// name. Whether the target exists is left open: kind stays None until the check.
ConfigReference ReadReference(const JsonValue& value, std::string_view what) {
  ConfigReference ref;
  ref.at = value.at;
  if (value.kind == JsonValue::Kind::Number || (value.kind == JsonValue::Kind::String && HasHexPrefix(value.text))) {
    ref.byId = true;
    ref.id = ReadU32(value, what);
  } else {
    ref.name = ReadName(value, what);
  }
  return ref;
}

// The bytes keep the order they are written in: "0A1F" gives 0x0A, 0x1F. An empty string gives no
// bytes; separators and a 0x prefix are refused, as they are not hex digits.
std::vector<uint8_t> ReadHexBytes(const JsonValue& value, std::string_view what) {
  const std::string& text = NeedString(value, what);
  if (text.size() % 2 != 0 || !std::all_of(text.begin(), text.end(), IsHexDigit))
    Fail(value.at, std::string(what) + " must be pairs of hex digits, not " + Quoted(text));
  std::vector<uint8_t> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = uint8_t(HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]));
  return bytes;
}

// Lays out the low size bytes of a value, lowest first: 0x1234 with size 2 becomes 34 12. The size
// must not exceed that of T or 8. The copy starts at the value's first byte in memory, which is
// its lowest on a little-endian host.
template <typename T>
std::vector<uint8_t> LittleEndian(T value, size_t size) {
  std::vector<uint8_t> bytes(size);
  uint64_t bits = 0;
  std::memcpy(&bits, &value, size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(bits >> (8 * i));
  return bytes;
}

ConfigValue ReadValue(ValueType type, const JsonValue& value) {
  ConfigValue out;
  out.type = type;
  out.at = value.at;
  const std::string what = std::string(ValueTypeName(type)) + " value";
  switch (type) {
    // In the unsigned cases the maximum matches the byte count, so the upper bytes of the 64-bit
    // result that are dropped are zero.
    case ValueType::U8: out.bytes = LittleEndian(ReadUnsigned(value, 0xFF, what), 1); break;
    case ValueType::U16: out.bytes = LittleEndian(ReadUnsigned(value, 0xFFFF, what), 2); break;
    case ValueType::U32: out.bytes = LittleEndian(ReadUnsigned(value, 0xFFFFFFFFu, what), 4); break;
    case ValueType::U64: out.bytes = LittleEndian(ReadUnsigned(value, ~uint64_t(0), what), 8); break;
    case ValueType::I32: out.bytes = LittleEndian(ReadI32(value, what), 4); break;
    // The cast decides the layout: passing the double on would copy four bytes of its eight-byte
    // pattern instead of a float.
    case ValueType::F32: out.bytes = LittleEndian(float(ReadFloat(value, true, what)), 4); break;
    case ValueType::F64: out.bytes = LittleEndian(ReadFloat(value, false, what), 8); break;
    case ValueType::String: {
      const std::string& text = NeedString(value, what);
      // The bytes end with a zero, so a NUL inside would cut the text short for whoever reads up
      // to it. "AB" is stored as 41 42 00, and an empty string as a single zero byte.
      if (text.find('\0') != std::string::npos) Fail(value.at, what + " must not hold a NUL character");
      out.bytes.assign(text.begin(), text.end());
      out.bytes.push_back(0);
      break;
    }
    case ValueType::Task:
    // Only the reference is kept; bytes stays empty, because the id of a named object may not be
    // known yet.
    case ValueType::Object: out.reference = ReadReference(value, what); break;
    case ValueType::Bytes: out.bytes = ReadHexBytes(value, what); break;
    case ValueType::U32s:
      // Numbers as for u32; any other text names an object, written as its id.
      for (const JsonValue* word : NeedArray(value, what).elements) {
        ConfigWord entry;
        // The quotes matter: 12 is a number, while "12" names an object called 12. A "0x..."
        // string counts as a number and is not checked to be the id of anything.
        if (word->kind == JsonValue::Kind::String && !HasHexPrefix(word->text)) {
          // Assigning an empty reference is what marks the word as naming an object; byId stays
          // false, so the check looks it up by name.
          entry.object = ConfigReference{};
          entry.object->at = word->at;
          entry.object->name = ReadName(*word, "an object named in a u32s value");
        } else {
          entry.number = ReadU32(*word, "a number of a u32s value");
        }
        out.words.push_back(std::move(entry));
      }
      break;
  }
  return out;
}

// pid, selector and exactly one value. In a write between cycles the key
// "object" names the object written to, so there it is no value.
ParameterWrite ReadParameterWrite(const Members& members, std::string_view what, bool objectIsTarget = false) {
  ParameterWrite write;
  write.at = members.Object().at;
  write.pid = ReadU32(members.Need("pid"), "'pid'");
  if (const JsonValue* selector = members.Find("selector")) write.selector = ReadU32(*selector, "'selector'");
  const JsonMember* found = nullptr;
  // The value's key is its type, so it cannot be looked up by a fixed name. The loop passes over
  // keys that are not types, and goes on after the first match to catch a second one.
  for (const JsonMember& member : members.Object().members) {
    if (!ValueTypeNamed(member.key) || (objectIsTarget && member.key == "object")) continue;
    if (found)
      Fail(member.keyAt, std::string(what) + " takes exactly one value, not " + Quoted(found->key) + " and " +
                             Quoted(member.key));
    found = &member;
  }
  if (!found)
    Fail(members.Object().at, std::string(what) + " has no value (one of " +
                                  (objectIsTarget ? kWriteValueTypeList : kValueTypeList) + ")");
  // The type lookup cannot come back empty, as this same key passed it in the loop above.
  write.value = ReadValue(*ValueTypeNamed(found->key), *found->value);
  return write;
}

TaskConfig ReadTask(const JsonValue& value, uint32_t index) {
  Members m(value, "an entry of 'tasks'", {"name", "id", "cycleTimeNs", "cpu"});
  // Starting from the defaults makes an omitted id and cpu depend on the place in the list: the
  // third entry, index 2, gets id 0x02010012 and cpu 3.
  TaskConfig task = DefaultTask(index);
  task.at = value.at;
  task.name = ReadName(m.Need("name"), "task name");
  if (const JsonValue* id = m.Find("id")) task.id = ReadU32(*id, "task id");
  if (const JsonValue* cycle = m.Find("cycleTimeNs")) {
    // Set only when the text gives a cycle time; without it, later errors fall back to the
    // position of the task.
    task.cycleTimeAt = cycle->at;
    task.cycleTimeNs = ReadU32(*cycle, "'cycleTimeNs'");
    if (task.cycleTimeNs < kMinCycleTimeNs || task.cycleTimeNs > kMaxCycleTimeNs)
      Fail(cycle->at, "'cycleTimeNs' " + std::to_string(task.cycleTimeNs) + " is out of range (" +
                          std::to_string(kMinCycleTimeNs) + " to " + std::to_string(kMaxCycleTimeNs) + ")");
  }
  if (const JsonValue* cpu = m.Find("cpu")) task.cpu = ReadU32(*cpu, "'cpu'");
  return task;
}

std::array<uint8_t, 6> ReadNetId(const JsonValue& value) {
  const std::string& text = NeedString(value, "'netId'");
  std::array<uint8_t, 6> netId{};
  size_t part = 0, pos = 0;
  // Does not return, since Fail throws, so the code after each call may rely on the tested
  // condition.
  const auto bad = [&] { Fail(value.at, "'netId' must be six numbers 0 to 255 joined by dots, not " + Quoted(text)); };
  while (part < 6) {
    size_t digits = 0;
    uint32_t number = 0;
    // Stopping after four digits keeps number at 9999 or less, so it cannot overflow, yet is
    // enough to see that a part exceeds 255. A fifth digit is then refused, as it is neither a dot
    // nor the end of the text.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
      number = number * 10 + uint32_t(text[pos++] - '0');
      ++digits;
    }
    if (digits == 0 || number > 255) bad();
    netId[part++] = uint8_t(number);
    if (part < 6) {
      if (pos >= text.size() || text[pos] != '.') bad();
      ++pos;
    }
  }
  // A trailing dot, a seventh part or any other remainder ends up here.
  if (pos != text.size()) bad();
  return netId;
}

DeviceConfig ReadDevice(const JsonValue& value) {
  Members m(value, "an entry of 'devices'", {"name", "id", "netId"});
  DeviceConfig device;
  device.at = value.at;
  device.name = ReadName(m.Need("name"), "device name");
  // Devices and terminals have no default id and must give one, unlike tasks, which are numbered
  // by place, and objects, which may have one assigned.
  device.id = ReadU32(m.Need("id"), "device id");
  device.netId = ReadNetId(m.Need("netId"));
  return device;
}

CoeEntryConfig ReadCoeEntry(const JsonValue& value) {
  Members m(value, "an entry of 'coe'", {"index", "subindex", "bytes"});
  CoeEntryConfig entry;
  entry.at = value.at;
  entry.index = uint16_t(ReadUnsigned(m.Need("index"), 0xFFFF, "CoE 'index'"));
  // An entry without a subindex is for subindex 0.
  if (const JsonValue* sub = m.Find("subindex")) entry.subindex = uint8_t(ReadUnsigned(*sub, 0xFF, "CoE 'subindex'"));
  entry.bytes = ReadHexBytes(m.Need("bytes"), "CoE 'bytes'");
  return entry;
}

// An image left out has size 0. The limit of 65536 is itself allowed, one more than 16 bits can
// hold, hence the 32-bit result.
uint32_t ReadImageSize(const Members& m, std::string_view key) {
  const JsonValue* value = m.Find(key);
  return value ? uint32_t(ReadUnsigned(*value, kMaxTerminalImageBytes, "terminal " + std::string(key))) : 0;
}

TerminalConfig ReadTerminal(const JsonValue& value) {
  Members m(value, "an entry of 'terminals'", {"name", "id", "device", "address", "inputs", "outputs", "coe"});
  TerminalConfig terminal;
  terminal.at = value.at;
  terminal.name = ReadName(m.Need("name"), "terminal name");
  terminal.id = ReadU32(m.Need("id"), "terminal id");
  // Not looked up yet, so the text may list the terminals before the devices.
  terminal.device = ReadReference(m.Need("device"), "terminal device");
  const JsonValue& address = m.Need("address");
  // Kept so that two terminals at one address are reported at the address and not at the start of
  // the entry.
  terminal.addressAt = address.at;
  terminal.address = uint16_t(ReadUnsigned(address, 0xFFFF, "terminal address"));
  terminal.inputs = ReadImageSize(m, "inputs");
  terminal.outputs = ReadImageSize(m, "outputs");
  if (const JsonValue* coe = m.Find("coe"))
    for (const JsonValue* entry : NeedArray(*coe, "'coe'").elements) terminal.coe.push_back(ReadCoeEntry(*entry));
  return terminal;
}

void ReadEtherCat(const JsonValue& value, SystemConfig& config) {
  Members m(value, "'ethercat'", {"devices", "terminals"});
  if (const JsonValue* devices = m.Find("devices"))
    for (const JsonValue* device : NeedArray(*devices, "'devices'").elements) config.devices.push_back(ReadDevice(*device));
  if (const JsonValue* terminals = m.Find("terminals"))
    for (const JsonValue* terminal : NeedArray(*terminals, "'terminals'").elements)
      config.terminals.push_back(ReadTerminal(*terminal));
}

ObjectConfig ReadObject(const JsonValue& value) {
  Members m(value, "an entry of 'objects'", {"class", "name", "id", "parent", "init"});
  ObjectConfig object;
  object.at = value.at;
  const JsonValue& cls = m.Need("class");
  object.classAt = cls.at;
  object.className = ReadName(cls, "'class'");
  QbGuid classId{};
  // A leading brace marks a class id, any other text a class name. The parsed id only proves the
  // form and is dropped; className keeps the text as written, for whoever resolves the class.
  if (object.className[0] == '{' && !ParseClassId(object.className, &classId))
    Fail(cls.at, "class id " + Quoted(object.className) + " is not of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  object.name = ReadName(m.Need("name"), "object name");
  // Left unset when absent, which asks for an assigned id. A written 0 is a different case and is
  // refused by the check.
  if (const JsonValue* id = m.Find("id")) object.id = ReadU32(*id, "object id");
  if (const JsonValue* parent = m.Find("parent")) object.parent = ReadReference(*parent, "'parent'");
  if (const JsonValue* init = m.Find("init")) {
    const JsonValue& entries = NeedArray(*init, "'init'");
    // The error points at the first entry too many: index 65535 is the 65536th entry, and the size
    // test guarantees that it exists.
    if (entries.elements.size() > kMaxInitEntries)
      Fail(entries.elements[kMaxInitEntries]->at, "an init list holds at most " + std::to_string(kMaxInitEntries) + " entries");
    // The temporary Members lives until the end of the whole expression, long enough for the
    // reader that borrows it. Here "object" is an ordinary value type, as the object written to is
    // the one being configured.
    for (const JsonValue* entry : entries.elements)
      object.init.push_back(
          ReadParameterWrite(Members(*entry, "an entry of 'init'", {"pid", "selector"}, true), "an entry of 'init'"));
  }
  return object;
}

uint32_t ReadState(const JsonValue& value) {
  const std::string& text = NeedString(value, "'state'");
  if (text == "PREOP") return 2;
  if (text == "SAFEOP") return 4;
  if (text == "OP") return 8;
  // INIT is refused as well, although StateName has a name for it.
  Fail(value.at, "'state' must be PREOP, SAFEOP or OP, not " + Quoted(text));
}

RunConfig ReadRun(const JsonValue& value) {
  Members m(value, "'run'", {"cycles", "mode", "seed"});
  // Keys left out keep the record's defaults: no cycles, lockstep and seed 1.
  RunConfig run;
  run.at = value.at;
  if (const JsonValue* cycles = m.Find("cycles")) run.cycles = ReadUnsigned(*cycles, kMaxRunCycles, "'cycles'");
  if (const JsonValue* mode = m.Find("mode")) {
    run.modeAt = mode->at;
    const std::string& text = NeedString(*mode, "'mode'");
    if (text == "lockstep") run.mode = RunMode::LockStep;
    else if (text == "serialised") run.mode = RunMode::Serialised;
    else if (text == "single") run.mode = RunMode::Single;
    else if (text == "realtime") run.mode = RunMode::Realtime;
    else Fail(mode->at, "'mode' must be lockstep, serialised, single or realtime, not " + Quoted(text));
  }
  if (const JsonValue* seed = m.Find("seed")) run.seed = ReadUnsigned(*seed, ~uint64_t(0), "'seed'");
  return run;
}

TimedWrite ReadTimedWrite(const JsonValue& value) {
  // "object" is both a plain key and a value type here. It is read as the target below, and the
  // true passed to ReadParameterWrite keeps it from counting as the value too.
  Members m(value, "an entry of 'at'", {"cycle", "object", "pid", "selector"}, true);
  TimedWrite write;
  write.at = value.at;
  // This limit is the format's own; whether the cycle lies within the run is checked later, when
  // the run is known.
  write.cycle = ReadUnsigned(m.Need("cycle"), kMaxRunCycles, "'cycle'");
  write.object = ReadReference(m.Need("object"), "'object'");
  write.write = ReadParameterWrite(m, "an entry of 'at'", true);
  return write;
}

ValueType ReadNumberType(const JsonValue& value) {
  const std::string& text = NeedString(value, "a watched value's type");
  const std::optional<ValueType> type = ValueTypeNamed(text);
  // Size 0 marks the types that are not numbers, so string, task, object, bytes and u32s are
  // refused together with unknown names.
  if (!type || ValueTypeSize(*type) == 0)
    Fail(value.at, std::string("a watched value's type must be one of ") + kNumberTypeList + ", not " + Quoted(text));
  return *type;
}

// "types" is one type name or a list of them, read one after another.
WatchConfig ReadWatch(const JsonValue& value) {
  Members m(value, "an entry of 'watch'", {"object", "pid", "selector", "types", "period"});
  WatchConfig watch;
  watch.at = value.at;
  watch.object = ReadReference(m.Need("object"), "'object'");
  watch.pid = ReadU32(m.Need("pid"), "'pid'");
  if (const JsonValue* selector = m.Find("selector")) watch.selector = ReadU32(*selector, "'selector'");
  const JsonValue& types = m.Need("types");
  // A single name means the same as a list of one: "u16" and ["u16"] give equal watches. The
  // limits on the count need testing only for the list.
  if (types.kind == JsonValue::Kind::Array) {
    if (types.elements.empty()) Fail(types.at, "'types' must name at least one type");
    if (types.elements.size() > kMaxWatchValues)
      Fail(types.elements[kMaxWatchValues]->at, "a watch reads at most " + std::to_string(kMaxWatchValues) + " values");
    for (const JsonValue* type : types.elements) watch.types.push_back(ReadNumberType(*type));
  } else {
    watch.types.push_back(ReadNumberType(types));
  }
  const JsonValue& period = m.Need("period");
  watch.period = ReadUnsigned(period, kMaxRunCycles, "'period'");
  // ReadUnsigned has an upper limit only, so 0 has to be refused separately.
  if (watch.period == 0) Fail(period.at, "'period' must be at least 1 cycle");
  return watch;
}

// The parts are read in this fixed order, whatever their order in the text. With mistakes in
// several parts, the one reported is therefore not necessarily the first in the text.
void ReadTop(const JsonValue& root, SystemConfig& config) {
  Members m(root, "the configuration", {"tasks", "ethercat", "objects", "state", "run", "at", "watch"});
  if (const JsonValue* tasks = m.Find("tasks")) {
    const JsonValue& list = NeedArray(*tasks, "'tasks'");
    if (list.elements.size() > kMaxConfigTasks)
      Fail(list.elements[kMaxConfigTasks]->at, "at most " + std::to_string(kMaxConfigTasks) + " tasks");
    // The number of tasks read so far is the index of the current entry, which DefaultTask needs.
    for (const JsonValue* task : list.elements) config.tasks.push_back(ReadTask(*task, uint32_t(config.tasks.size())));
  }
  if (const JsonValue* ethercat = m.Find("ethercat")) ReadEtherCat(*ethercat, config);
  if (const JsonValue* objects = m.Find("objects"))
    for (const JsonValue* object : NeedArray(*objects, "'objects'").elements) config.objects.push_back(ReadObject(*object));
  if (const JsonValue* state = m.Find("state")) {
    config.stateAt = state->at;
    config.state = ReadState(*state);
  }
  if (const JsonValue* run = m.Find("run")) config.run = ReadRun(*run);
  if (const JsonValue* at = m.Find("at")) {
    for (const JsonValue* write : NeedArray(*at, "'at'").elements) config.writes.push_back(ReadTimedWrite(*write));
    // The sort must be stable: writes for the same cycle are made in text order. Entries for
    // cycles 5, 0, 5 become 0, 5, 5 with the two fives in their old order, and each keeps its own
    // text offset for errors.
    std::stable_sort(config.writes.begin(), config.writes.end(),
                     [](const TimedWrite& a, const TimedWrite& b) { return a.cycle < b.cycle; });
  }
  if (const JsonValue* watch = m.Find("watch")) {
    const JsonValue& list = NeedArray(*watch, "'watch'");
    if (list.elements.size() > kMaxWatches)
      Fail(list.elements[kMaxWatches]->at, "at most " + std::to_string(kMaxWatches) + " watches");
    for (const JsonValue* entry : list.elements) config.watches.push_back(ReadWatch(*entry));
  }
}

}  // namespace

// These names are part of the format: ValueTypeNamed compares keys with them, so changing one
// changes which texts are accepted. The "?" is reached only by a value outside the enum.
const char* ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::U8: return "u8";
    case ValueType::U16: return "u16";
    case ValueType::U32: return "u32";
    case ValueType::U64: return "u64";
    case ValueType::I32: return "i32";
    case ValueType::F32: return "f32";
    case ValueType::F64: return "f64";
    case ValueType::String: return "string";
    case ValueType::Task: return "task";
    case ValueType::Object: return "object";
    case ValueType::Bytes: return "bytes";
    case ValueType::U32s: return "u32s";
  }
  return "?";
}

// The 0 for all other types is a signal as well as a size: ReadNumberType uses it to tell numbers
// from the rest.
size_t ValueTypeSize(ValueType type) {
  switch (type) {
    case ValueType::U8: return 1;
    case ValueType::U16: return 2;
    case ValueType::U32:
    case ValueType::I32:
    case ValueType::F32: return 4;
    case ValueType::U64:
    case ValueType::F64: return 8;
    default: return 0;
  }
}

// ReadRun compares against its own copies of these words, so both places must change together.
const char* RunModeName(RunMode mode) {
  switch (mode) {
    case RunMode::LockStep: return "lockstep";
    case RunMode::Serialised: return "serialised";
    case RunMode::Single: return "single";
    case RunMode::Realtime: return "realtime";
  }
  return "?";
}

const char* StateName(uint32_t state) {
  switch (state) {
    case 1: return "INIT";
    case 2: return "PREOP";
    case 4: return "SAFEOP";
    case 8: return "OP";
    default: return "?";
  }
}

// On false *id is untouched, because the whole shape is checked before the first field is written.
bool ParseClassId(std::string_view text, QbGuid* id) {
  constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // An X in the shape asks for a hex digit in either case; braces and dashes must match exactly.
    // The equal lengths tested above keep both indexes in range.
    if (kShape[i] == 'X' ? !IsHexDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  // Reads digits most significant first. At most eight fit the 32-bit result.
  const auto hex = [&](size_t from, size_t digits) {
    uint32_t value = 0;
    for (size_t i = from; i < from + digits; ++i) value = value << 4 | uint32_t(HexDigitValue(text[i]));
    return value;
  };
  // The offsets skip the brace at 0 and the dashes at 9, 14, 19 and 24. The first three groups are
  // read as whole numbers, the last two byte by byte in text order, ending with the digits at 35
  // and 36.
  id->data1 = hex(1, 8);
  id->data2 = uint16_t(hex(10, 4));
  id->data3 = uint16_t(hex(15, 4));
  id->data4[0] = uint8_t(hex(20, 2));
  id->data4[1] = uint8_t(hex(22, 2));
  for (size_t i = 0; i < 6; ++i) id->data4[2 + i] = uint8_t(hex(25 + 2 * i, 2));
  return true;
}

// The index counts from 0, names and cpus from 1: index 0 gives Task1 on cpu 1 with id 0x02010010.
// The cycle time stays at the record's default of 250000 ns.
TaskConfig DefaultTask(uint32_t index) {
  TaskConfig task;
  task.name = "Task" + std::to_string(index + 1);
  task.id = kDefaultFirstTaskId + index;
  task.cpu = index + 1;
  return task;
}

bool ReadSystemConfig(std::string_view text, SystemConfig* config, ConfigError* error) {
  *config = SystemConfig();
  // Has to live through ReadTop, whose readers hold references into it. The finished record has
  // its own copies of the strings and does not need the tree.
  JsonTree tree;
  JsonError jsonError;
  if (!ParseJson(text, &tree, &jsonError)) {
    *error = {jsonError.at, jsonError.message};
    return false;
  }
  // Only ReadFailure is turned into a result; other exceptions, such as a failed allocation, pass
  // on to the caller.
  try {
    ReadTop(*tree.Root(), *config);
  } catch (const ReadFailure& failure) {
    *error = failure.error;
    *config = SystemConfig();
    return false;
  }
  // Must follow the reading, as a reference may name an entry that stands later in the text. Once
  // this succeeds, the references hold their kinds and indexes.
  if (!CheckSystemConfig(config, error)) {
    *config = SystemConfig();
    return false;
  }
  return true;
}

std::string DescribeConfigError(std::string_view source, std::string_view text, const ConfigError& error) {
  std::string out(source);
  if (error.at != kNoPosition) {
    // The text must be the one the error came from, since the offset is counted in it.
    const TextPosition pos = PositionOf(text, error.at);
    out += ':';
    out += std::to_string(pos.line);
    out += ':';
    out += std::to_string(pos.column);
  }
  out += ": ";
  out += error.message;
  return out;
}

}  // namespace qbstandin
