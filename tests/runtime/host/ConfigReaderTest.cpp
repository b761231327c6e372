// The host's configuration reader: what a valid text becomes, and for each
// kind of fault the message and the place in the text it names.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "host/config/JsonTree.h"
#include "host/config/SystemConfig.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace qbstandin;

// Reads a text the test expects to be valid. The function returns a value, so it cannot use
// ASSERT_TRUE, which needs a void function: a refusal is recorded with its position and the test
// goes on with the record as it stands. Callers therefore assert the sizes they depend on before
// they index.
SystemConfig ReadOk(std::string_view text) {
  SystemConfig config;
  ConfigError error;
  EXPECT_TRUE(ReadSystemConfig(text, &config, &error)) << DescribeConfigError("text", text, error);
  return config;
}

// Joins bytes stored lowest first into one number by starting at the last byte: {0x34, 0x12} gives
// 0x12, then 0x12 << 8 | 0x34 = 0x1234. The loop tests i before it decrements it, so the unsigned
// index ends cleanly at 0, and no bytes at all give 0. Beyond eight bytes the highest would be
// shifted out.
uint64_t LittleEndianValue(const std::vector<uint8_t>& bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The simulated oval: one task; per mover an axis, its drive and the
// drive's six modules; the unit without parent; simulation and load; the
// part with eight modules; the track; four movers; the recorder last; 40000
// single cycles with the dump and trigger writes and four watches.
TEST(ConfigReader, BuiltInConfigurationIsTheSimulatedOvalInThatOrder) {
  const SystemConfig config = ReadOk(DefaultConfigText());
  ASSERT_EQ(config.tasks.size(), 1u);
  EXPECT_EQ(config.tasks[0].name, "KyrTask");
  EXPECT_EQ(config.tasks[0].cycleTimeNs, 250000u);
  // The names are gathered and compared as one list, so an object too many, one too few or two in
  // the wrong order all fail the same check, and the message shows both lists.
  std::vector<std::string> names;
  for (const ObjectConfig& o : config.objects) names.push_back(o.name);
  std::vector<std::string> expected;
  // Each mover adds a run of eight names, so mover m starts at index 8 * (m - 1): Axis1 is object
  // 0, Drive1 object 1, Axis2 object 8. The checks by index further down rest on this order.
  for (int m = 1; m <= 4; ++m) {
    const std::string n = std::to_string(m);
    for (const char* name : {"Axis", "Drive", "Interpolator", "Encoder", "PositionControl", "VelocityControl",
                             "Filter", "FeedForward"})
      expected.push_back(name + n);
  }
  for (const char* name : {"Kyr1", "Sim1", "Load1", "P1"}) expected.push_back(name);
  for (int k = 1; k <= 8; ++k) expected.push_back("Module" + std::to_string(k));
  expected.push_back("T1");
  for (int m = 1; m <= 4; ++m) expected.push_back("Mover" + std::to_string(m));
  expected.push_back("Rec1");
  EXPECT_EQ(names, expected);
  // Four movers of eight objects fill the indices 0 to 31, so 32 is the first one after them,
  // Kyr1. An object added to the mover groups moves this index.
  const ObjectConfig& unit = config.objects[32];
  EXPECT_EQ(unit.className, "KyrProcessingUnit");
  EXPECT_FALSE(unit.parent.has_value());
  ASSERT_FALSE(unit.init.empty());
  EXPECT_EQ(unit.init[0].pid, 0x0308022Cu);  // operating mode 2
  // A value is kept as the bytes to be written, lowest first, so the number 2 as 32 bits is {2, 0,
  // 0, 0}.
  EXPECT_EQ(unit.init[0].value.bytes, (std::vector<uint8_t>{2, 0, 0, 0}));
  // Each drive's image links name its mover's areas 1 and 2.
  const ObjectConfig& drive = config.objects[1];
  EXPECT_EQ(drive.className, "CQbServolin");
  ASSERT_TRUE(drive.parent.has_value());
  EXPECT_EQ(drive.parent->name, "Axis1");
  ASSERT_GE(drive.init.size(), 2u);
  // The area number serves twice: the link for area 1 is init[0] and the one for area 2 is
  // init[1], and the parameter id of each equals its area. Both must therefore stay the first two
  // writes of the drive, in this order.
  for (uint32_t area : {1u, 2u}) {
    const ParameterWrite& link = drive.init[area - 1];
    EXPECT_EQ(link.pid, area);
    EXPECT_EQ(link.value.type, ValueType::U32s);
    ASSERT_EQ(link.value.words.size(), 4u);
    // A word of a u32s list is either a reference or a plain number. Here the first names the
    // mover and the second holds the area, so the object member has to be present before its name
    // is read.
    ASSERT_TRUE(link.value.words[0].object.has_value());
    EXPECT_EQ(link.value.words[0].object->name, "Mover1");
    EXPECT_EQ(link.value.words[1].number, area);
  }
  EXPECT_EQ(config.state, 8u);
  EXPECT_EQ(config.run.cycles, 40000u);
  EXPECT_EQ(config.run.mode, RunMode::Single);
  ASSERT_EQ(config.writes.size(), 2u);
  // Both writes lie inside the run of 40000 cycles, as the reader demands: a write beyond the last
  // cycle is refused.
  EXPECT_EQ(config.writes[0].cycle, 24000u);
  EXPECT_EQ(config.writes[0].object.name, "Kyr1");
  EXPECT_EQ(config.writes[0].write.pid, 0x44u);
  EXPECT_EQ(config.writes[1].cycle, 36000u);
  EXPECT_EQ(config.writes[1].object.name, "Rec1");
  EXPECT_EQ(config.writes[1].write.pid, 0x10005u);
  ASSERT_EQ(config.watches.size(), 4u);
  // One watch per mover, in mover order: watch 0 belongs to Mover1 and watch 3 to Mover4.
  for (size_t m = 0; m < 4; ++m) {
    EXPECT_EQ(config.watches[m].object.name, "Mover" + std::to_string(m + 1));
    EXPECT_EQ(config.watches[m].pid, 0x81000040u);
    EXPECT_EQ(config.watches[m].types, std::vector<ValueType>{ValueType::F64});
    EXPECT_EQ(config.watches[m].period, 2000u);
  }
}

constexpr char kFullConfig[] = R"({
  "tasks": [ { "name": "Task1", "id": "0x02010010", "cycleTimeNs": 250000, "cpu": 1 },
             { "name": "Task2" } ],
  "ethercat": {
    "devices": [ { "name": "Bus1", "id": "0x03000001", "netId": "10.20.30.40.1.1" } ],
    "terminals": [ { "name": "Coupler1", "id": 50331664, "device": "Bus1", "address": 1001,
                     "inputs": 12, "outputs": 4,
                     "coe": [ { "index": "0x1018", "subindex": 2, "bytes": "0A0b" } ] } ]
  },
  "objects": [
    { "class": "KyrIoDriver", "name": "Driver1", "parent": "Coupler1" },
    { "class": "{92F862A6-DEC9-462A-8185-7056CE5FF6EE}", "name": "Kyr1", "id": "0x03010010", "parent": "Driver1",
      "init": [ { "pid": "0x0308022C", "u32": 2 },
                { "pid": "0x3002060", "task": "Task2" },
                { "pid": "0x3080204", "selector": 7, "bytes": "01000000" },
                { "pid": 1, "u8": "0xFF" }, { "pid": 2, "u16": 65535 }, { "pid": 3, "u64": 18446744073709551615 },
                { "pid": 4, "i32": -2147483648 }, { "pid": 5, "f32": 1.5 }, { "pid": 6, "f64": -0.25 },
                { "pid": 7, "string": "a\u00e9" }, { "pid": 8, "object": "Later" }, { "pid": 9, "object": "Bus1" },
                { "pid": 10, "object": "Last" },
                { "pid": 11, "u32s": [ 1, "0xFFFFFFFF", "Last", "Driver1", "Bus1", 0 ] }, { "pid": 12, "u32s": [] } ] },
    { "class": "QbIoKyr::KyrIoDriver", "name": "Later", "id": "0x03010020" },
    { "class": "KyrIoDriver", "name": "Last" }
  ],
  "state": "SAFEOP",
  "run": { "cycles": 10, "mode": "serialised", "seed": 99 },
  "at": [ { "cycle": 10, "object": "Kyr1", "pid": "0x44", "u32": 1 },
          { "cycle": 3, "object": "Later", "pid": "0x45", "task": "Task1" },
          { "cycle": 3, "object": "Driver1", "pid": "0x46", "string": "" },
          { "cycle": 2, "object": "Later", "pid": "0x47", "u32s": [ "Kyr1", 5 ] } ],
  "watch": [ { "object": "Kyr1", "pid": "0x81000040", "types": "f64", "period": 2 },
             { "object": "0x03010020", "pid": 3, "selector": 4, "types": [ "u8", "u16", "u32", "u64", "i32", "f32", "f64" ],
               "period": 1000000000 } ]
})";

TEST(ConfigReader, EveryPartOfTheFormatLandsInTheRecord) {
  const SystemConfig config = ReadOk(kFullConfig);
  ASSERT_EQ(config.tasks.size(), 2u);
  // Task2 gives nothing but its name. As the second task it gets 0x02010010 + 1 as its id and 2 as
  // its cpu, each one more than Task1's.
  EXPECT_EQ(config.tasks[1].id, 0x02010011u) << "a task without an id follows the harness's numbering";
  EXPECT_EQ(config.tasks[1].cpu, 2u);

  ASSERT_EQ(config.devices.size(), 1u);
  EXPECT_EQ(config.devices[0].netId, (std::array<uint8_t, 6>{10, 20, 30, 40, 1, 1}));
  ASSERT_EQ(config.terminals.size(), 1u);
  const TerminalConfig& terminal = config.terminals[0];
  // The id was written in decimal: 50331664 is 0x03000010. Ids may take either form, and both end
  // up as the same kind of number.
  EXPECT_EQ(terminal.id, 50331664u);
  // The text names the device as Bus1; the record holds what the name was resolved to, a kind
  // together with an index.
  EXPECT_EQ(terminal.device.kind, TargetKind::Device);
  EXPECT_EQ(terminal.address, 1001);
  EXPECT_EQ(terminal.inputs, 12u);
  EXPECT_EQ(terminal.outputs, 4u);
  ASSERT_EQ(terminal.coe.size(), 1u);
  EXPECT_EQ(terminal.coe[0].index, 0x1018);
  EXPECT_EQ(terminal.coe[0].subindex, 2);
  // Two hex digits make one byte, in text order and in either case: "0A0b" becomes 0x0A, 0x0B.
  EXPECT_EQ(terminal.coe[0].bytes, (std::vector<uint8_t>{0x0A, 0x0B}));

  ASSERT_EQ(config.objects.size(), 4u);
  // An object without an id is left without one in the record, unlike a task, for which the reader
  // fills one in.
  EXPECT_FALSE(config.objects[0].id.has_value());
  EXPECT_EQ(config.objects[0].parent->kind, TargetKind::Terminal);
  const ObjectConfig& kyr = config.objects[1];
  EXPECT_EQ(kyr.id, 0x03010010u);
  // An index counts within the list of its own kind, so it means nothing without the kind: the
  // terminal Coupler1 and the object Driver1 are both number 0.
  EXPECT_EQ(kyr.parent->kind, TargetKind::Object);
  EXPECT_EQ(kyr.parent->index, 0u);
  // The order of init is the order of the text, and the checks below go by position: 0 to 2 are
  // the u32, the task and the selector entry, 3 to 9 the plain values, 10 to 12 the references, 13
  // and 14 the two u32s lists.
  ASSERT_EQ(kyr.init.size(), 15u);
  EXPECT_EQ(kyr.init[0].pid, 0x0308022Cu);
  EXPECT_EQ(LittleEndianValue(kyr.init[0].value.bytes), 2u);
  EXPECT_EQ(kyr.init[1].value.reference.kind, TargetKind::Task);
  // Task2 is the second entry of 'tasks', hence index 1.
  EXPECT_EQ(kyr.init[1].value.reference.index, 1u);
  EXPECT_EQ(kyr.init[2].selector, 7u);
  EXPECT_EQ(kyr.init[2].value.bytes, (std::vector<uint8_t>{1, 0, 0, 0}));

  // One row for each plain value of Kyr1, with the type it was given and the bytes it must become.
  struct Expected {
    ValueType type;
    std::vector<uint8_t> bytes;
  };
  const Expected values[] = {
      {ValueType::U8, {0xFF}},
      {ValueType::U16, {0xFF, 0xFF}},
      {ValueType::U64, std::vector<uint8_t>(8, 0xFF)},
      {ValueType::I32, {0x00, 0x00, 0x00, 0x80}},
      {ValueType::F32, {0x00, 0x00, 0xC0, 0x3F}},
      {ValueType::F64, {0, 0, 0, 0, 0, 0, 0xD0, 0xBF}},
      {ValueType::String, {'a', 0xC3, 0xA9, 0}},
  };
  // The offset 3 skips the u32, task and selector entries, so row 0 meets init[3], the u8, and row
  // 6 meets init[9], the string. A new entry in the text before them needs a new offset.
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(ValueTypeName(values[i].type));
    EXPECT_EQ(kyr.init[3 + i].value.type, values[i].type);
    EXPECT_EQ(kyr.init[3 + i].value.bytes, values[i].bytes);
  }
  // A value may name an object that comes after its owner in the text: Kyr1 is object 1 and refers
  // to 2 and 3. A parent may not, as the table of refusals shows. The same 'object' key also takes
  // a device, here Bus1.
  EXPECT_EQ(kyr.init[10].value.reference.kind, TargetKind::Object) << "a later object with an id of its own";
  EXPECT_EQ(kyr.init[10].value.reference.index, 2u);
  EXPECT_EQ(kyr.init[11].value.reference.kind, TargetKind::Device);
  EXPECT_EQ(kyr.init[12].value.reference.kind, TargetKind::Object) << "a later object without an id";
  EXPECT_EQ(kyr.init[12].value.reference.index, 3u);

  // The list mixes all a word can be: 1 and 0xFFFFFFFF are numbers, then come three names, then a
  // 0. A number leaves the object member empty, which is how the two are told apart.
  const ConfigValue& words = kyr.init[13].value;
  EXPECT_EQ(words.type, ValueType::U32s);
  ASSERT_EQ(words.words.size(), 6u);
  EXPECT_EQ(words.words[0].number, 1u);
  EXPECT_FALSE(words.words[0].object);
  EXPECT_EQ(words.words[1].number, 0xFFFFFFFFu);
  // The expected targets of words 2 to 4, in the order Last, Driver1, Bus1. Driver1 and Bus1 both
  // have index 0 and differ only in their kind, so both parts are compared.
  const std::pair<TargetKind, size_t> named[] = {{TargetKind::Object, 3}, {TargetKind::Object, 0}, {TargetKind::Device, 0}};
  for (size_t i = 0; i < std::size(named); ++i) {
    ASSERT_TRUE(words.words[2 + i].object) << i;
    EXPECT_EQ(words.words[2 + i].object->kind, named[i].first) << i;
    EXPECT_EQ(words.words[2 + i].object->index, named[i].second) << i;
  }
  // A written 0 stays a number; it does not turn into a reference to object 0.
  EXPECT_FALSE(words.words[5].object);
  // An empty u32s list is a valid value of no words, whereas a watch with an empty list of types
  // is refused.
  EXPECT_TRUE(kyr.init[14].value.words.empty());

  // SAFEOP was asked for, so this is 4 and not the 8 that a text without 'state' gets.
  EXPECT_EQ(config.state, 4u);
  EXPECT_EQ(config.run.cycles, 10u);
  EXPECT_EQ(config.run.mode, RunMode::Serialised);
  EXPECT_EQ(config.run.seed, 99u);

  // The text gives the cycles 10, 3, 3, 2, so the parameter ids must come out as 0x47, 0x45, 0x46,
  // 0x44. The two writes of cycle 3 have to keep their order: a sort that is not stable could swap
  // 0x45 and 0x46.
  ASSERT_EQ(config.writes.size(), 4u);  // by cycle, in text order within one
  EXPECT_EQ(config.writes[0].write.pid, 0x47u);
  ASSERT_EQ(config.writes[0].write.value.words.size(), 2u);
  EXPECT_EQ(config.writes[0].write.value.words[0].object->index, 1u);
  EXPECT_EQ(config.writes[0].write.value.words[1].number, 5u);
  EXPECT_EQ(config.writes[1].write.pid, 0x45u);
  EXPECT_EQ(config.writes[1].write.value.reference.kind, TargetKind::Task);
  EXPECT_EQ(config.writes[2].write.pid, 0x46u);
  EXPECT_EQ(config.writes[2].write.value.bytes, (std::vector<uint8_t>{0}));
  // Cycle 10 of a run of 10 is accepted, so the bound includes the last number. The refusal table
  // holds the other side: cycle 5 in a run of 4.
  EXPECT_EQ(config.writes[3].cycle, 10u);
  EXPECT_EQ(config.writes[3].object.index, 1u);

  ASSERT_EQ(config.watches.size(), 2u);  // in text order
  EXPECT_EQ(config.watches[0].object.index, 1u);
  EXPECT_EQ(config.watches[0].pid, 0x81000040u);
  EXPECT_EQ(config.watches[0].selector, 0u);
  // The text gives the single name "f64" instead of a list, and it becomes a list of one, so
  // whoever uses the record has one form to handle.
  EXPECT_EQ(config.watches[0].types, (std::vector<ValueType>{ValueType::F64}));
  EXPECT_EQ(config.watches[0].period, 2u);
  EXPECT_EQ(config.watches[1].object.index, 2u) << "named by its id";
  EXPECT_EQ(config.watches[1].selector, 4u);
  EXPECT_EQ(config.watches[1].types, (std::vector<ValueType>{ValueType::U8, ValueType::U16, ValueType::U32, ValueType::U64,
                                                              ValueType::I32, ValueType::F32, ValueType::F64}));
  EXPECT_EQ(config.watches[1].period, 1000000000u) << "longer than the run: it never prints";
}

// No section is required, not even 'tasks': a run of 0 cycles needs none. With "cycles": 1 the
// same text would be refused, so the default of 0 is what makes {} valid.
TEST(ConfigReader, EverythingButTheShapeIsOptional) {
  const SystemConfig config = ReadOk("{}");
  EXPECT_TRUE(config.tasks.empty());
  EXPECT_TRUE(config.objects.empty());
  EXPECT_EQ(config.state, 8u);
  EXPECT_EQ(config.run.cycles, 0u);
  EXPECT_EQ(config.run.mode, RunMode::LockStep);
}

TEST(ConfigReader, PositionsCountLinesAndColumnsFromOne) {
  const std::string_view text = "ab\ncd\n\nx";
  EXPECT_EQ(PositionOf(text, 0).line, 1u);
  EXPECT_EQ(PositionOf(text, 1).column, 2u);
  EXPECT_EQ(PositionOf(text, 3).line, 2u);
  EXPECT_EQ(PositionOf(text, 3).column, 1u);
  EXPECT_EQ(PositionOf(text, 7).line, 4u);
  EXPECT_EQ(PositionOf(text, 8).column, 2u) << "the end of the text";
  // Offset 4 is the d of the second line, hence 2:2 in the description.
  ConfigError error{4, "what went wrong"};
  EXPECT_EQ(DescribeConfigError("plant.json", text, error), "plant.json:2:2: what went wrong");
  // Without a position the description leaves out line and column and keeps just the name and the
  // message.
  error.at = kNoPosition;
  EXPECT_EQ(DescribeConfigError("plant.json", text, error), "plant.json: what went wrong");
}

// A refused text: the backtick marks where the error must point (it is
// taken out before the text is read).
struct Refusal {
  // Also the last part of the test's name, where all but letters and digits turn into underscores.
  // Two rows must still differ after that.
  const char* name;
  const char* text;
  // It is enough to give a part of the message: the test searches for it.
  const char* message;
};

// Each text shows where a kind of fault is reported: a bad value at the value, an unknown or
// repeated key at its opening quote, an entry that lacks something or clashes with an earlier one
// at its brace. For 'u8 too large' the mark stands before 256, not before "u8". A row whose text
// needs a real line break or a raw byte uses an ordinary literal, since escapes are not translated
// in a raw one. The first backtick is the mark, so a text cannot hold one before it.
const Refusal kRefusals[] = {
    // malformed JSON
    {"trailing comma", R"({ "tasks": [ { "name": "T1", `} ] })", "malformed JSON: missing a name for object member"},
    {"missing value on a later line", "{\n  \"state\":\n  `}", "malformed JSON: invalid value"},
    {"unterminated text", "{ \"state\": \"OP`", "malformed JSON: missing a closing quotation mark in string"},
    {"two documents", R"({} `{})", "malformed JSON: the document root must not be followed by other values"},
    {"empty", "`", "malformed JSON: the document is empty"},
    {"not an object", "`[1, 2]", "the configuration must be an object, not an array"},
    {"too deep", "{ \"run\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[`[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]] }", "nested deeper than 32 levels"},
    {"invalid UTF-8", "{ \"state\": \"`\xC3\x28\" }", "malformed JSON: invalid encoding in string"},
    // keys
    {"unknown top-level key", R"({ "tasks": [], `"colour": 1 })", "unknown key 'colour' in the configuration"},
    {"unknown object key", R"({ "objects": [ { "class": "KyrIoDriver", "name": "D", `"colour": 1 } ] })",
     "unknown key 'colour' in an entry of 'objects'"},
    {"key twice", R"({ "state": "OP", `"state": "OP" })", "key 'state' appears twice in the configuration"},
    {"missing key", R"({ "objects": [ `{ "class": "KyrIoDriver" } ] })", "an entry of 'objects' has no 'name'"},
    {"wrong kind", R"({ "tasks": `{} })", "'tasks' must be an array, not an object"},
    // values
    {"unknown type", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, `"u7": 1 } ] } ] })",
     "unknown key 'u7' in an entry of 'init' (a value is one of u8, u16, u32, u64, i32, f32, f64, string, task, object, bytes or u32s)"},
    {"two values", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u8": 1, `"u16": 1 } ] } ] })",
     "an entry of 'init' takes exactly one value, not 'u8' and 'u16'"},
    {"no value", R"({ "objects": [ { "class": "C", "name": "D", "init": [ `{ "pid": 1 } ] } ] })", "an entry of 'init' has no value"},
    {"u8 too large", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u8": `256 } ] } ] })",
     "u8 value 256 is out of range (0 to 255)"},
    {"u8 negative", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u8": `-1 } ] } ] })",
     "u8 value -1 is out of range (0 to 255)"},
    {"u16 hex too large", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u16": `"0x10000" } ] } ] })",
     "u16 value 0x10000 is out of range (0 to 65535)"},
    {"u32 hex too large", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32": `"0x100000000" } ] } ] })",
     "u32 value 0x100000000 is out of range"},
    {"u64 too large", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u64": `18446744073709551616 } ] } ] })",
     "u64 value 18446744073709551616 is out of range"},
    {"i32 too small", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "i32": `-2147483649 } ] } ] })",
     "i32 value -2147483649 is out of range (-2147483648 to 2147483647)"},
    {"i32 too large", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "i32": `2147483648 } ] } ] })",
     "i32 value 2147483648 is out of range"},
    {"f32 too large", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "f32": `1e39 } ] } ] })",
     "f32 value is out of range"},
    {"f64 infinite", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "f64": `1e999 } ] } ] })",
     "malformed JSON: number too big to be stored in double"},
    {"f32 as hex", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "f32": `"0x1" } ] } ] })",
     "f32 value must be a decimal number, not a string"},
    {"fraction for an integer", R"({ "run": { "cycles": `1.5 } })", "'cycles' must be a whole number, not '1.5'"},
    {"decimal text for a number", R"({ "run": { "cycles": `"12" } })", "must be a number or a \"0x...\" hex string, not '12'"},
    {"wrong hex digit", R"({ "objects": [ { "class": "C", "name": "D", "id": `"0x12Z" } ] })", "'0x12Z' is not a hex number"},
    {"bare hex prefix", R"({ "objects": [ { "class": "C", "name": "D", "id": `"0x" } ] })", "'0x' is not a hex number"},
    {"wrong hex bytes", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "bytes": `"0g" } ] } ] })",
     "bytes value must be pairs of hex digits, not '0g'"},
    {"odd hex bytes", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "bytes": `"abc" } ] } ] })",
     "bytes value must be pairs of hex digits, not 'abc'"},
    {"string with NUL", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "string": `"a\u0000b" } ] } ] })",
     "string value must not hold a NUL character"},
    {"empty name", R"({ "objects": [ { "class": "C", "name": `"" } ] })", "object name must not be empty"},
    {"name with a line break", R"({ "objects": [ { "class": "C", "name": `"a\nb" } ] })",
     "object name 'a\\x0Ab' holds a control character"},
    {"malformed class id", R"({ "objects": [ { "class": `"{92F862A6-DEC9}", "name": "D" } ] })", "is not of the form {XXXXXXXX"},
    {"malformed NetId", R"({ "ethercat": { "devices": [ { "name": "B", "id": 1, "netId": `"1.2.3.4.5.256" } ] } })",
     "'netId' must be six numbers 0 to 255 joined by dots, not '1.2.3.4.5.256'"},
    {"short NetId", R"({ "ethercat": { "devices": [ { "name": "B", "id": 1, "netId": `"1.2.3.4.5" } ] } })",
     "'netId' must be six numbers"},
    {"image too large", R"({ "ethercat": { "terminals": [ { "name": "T", "id": 2, "device": 1, "address": 1, "inputs": `65537 } ] } })",
     "terminal inputs 65537 is out of range (0 to 65536)"},
    {"state INIT", R"({ "state": `"INIT" })", "'state' must be PREOP, SAFEOP or OP, not 'INIT'"},
    {"unknown mode", R"({ "run": { "mode": `"fast" } })", "'mode' must be lockstep, serialised, single or realtime, not 'fast'"},
    {"too many cycles", R"({ "run": { "cycles": `1000000001 } })", "'cycles' 1000000001 is out of range (0 to 1000000000)"},
    {"cycle time too short", R"({ "tasks": [ { "name": "T", "cycleTimeNs": `999 } ] })", "'cycleTimeNs' 999 is out of range"},
    {"object value in a write", R"({ "objects": [ { "class": "C", "name": "D" } ], "at": [ `{ "cycle": 0, "object": "D", "pid": 1 } ] })",
     "an entry of 'at' has no value (one of u8, u16, u32, u64, i32, f32, f64, string, task, bytes or u32s)"},
    {"u32s not a list", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32s": `"D" } ] } ] })",
     "u32s value must be an array, not a string"},
    {"u32s number too large", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32s": [ 1, `4294967296 ] } ] } ] })",
     "a number of a u32s value 4294967296 is out of range (0 to 4294967295)"},
    {"u32s negative", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32s": [ `-1 ] } ] } ] })",
     "a number of a u32s value -1 is out of range"},
    {"u32s fraction", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32s": [ `0.5 ] } ] } ] })",
     "a number of a u32s value must be a whole number, not '0.5'"},
    {"u32s bad hex", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32s": [ `"0x1G" ] } ] } ] })",
     "'0x1G' is not a hex number"},
    {"u32s boolean", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32s": [ 1, `true ] } ] } ] })",
     "a number of a u32s value must be a number, not a boolean"},
    {"u32s nested list", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32s": [ `[] ] } ] } ] })",
     "a number of a u32s value must be a number, not an array"},
    {"u32s empty name", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32s": [ `"" ] } ] } ] })",
     "an object named in a u32s value must not be empty"},
    {"u32s unknown object", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32s": [ "D", `"Nope" ] } ] } ] })",
     "unknown object 'Nope'"},
    {"u32s names a task", R"({ "tasks": [ { "name": "T" } ], "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "u32s": [ `"T" ] } ] } ] })",
     "unknown object 'T'"},
    {"u32s in a write names nothing", R"({ "tasks": [ { "name": "T" } ], "objects": [ { "class": "C", "name": "D" } ], "run": { "cycles": 1 },
        "at": [ { "cycle": 1, "object": "D", "pid": 1, "u32s": [ `"E" ] } ] })", "unknown object 'E'"},
    {"watch not a list", R"({ "watch": `{} })", "'watch' must be an array, not an object"},
    {"watch unknown key", R"({ "watch": [ { "object": "D", "pid": 1, "types": "u8", "period": 1, `"every": 2 } ] })",
     "unknown key 'every' in an entry of 'watch'"},
    {"watch without period", R"({ "watch": [ `{ "object": "D", "pid": 1, "types": "u8" } ] })", "an entry of 'watch' has no 'period'"},
    {"watch without types", R"({ "watch": [ `{ "object": "D", "pid": 1, "period": 1 } ] })", "an entry of 'watch' has no 'types'"},
    {"watch period 0", R"({ "watch": [ { "object": "D", "pid": 1, "types": "u8", "period": `0 } ] })",
     "'period' must be at least 1 cycle"},
    {"watch period too long", R"({ "watch": [ { "object": "D", "pid": 1, "types": "u8", "period": `1000000001 } ] })",
     "'period' 1000000001 is out of range (0 to 1000000000)"},
    {"watch of no types", R"({ "watch": [ { "object": "D", "pid": 1, "types": `[], "period": 1 } ] })",
     "'types' must name at least one type"},
    {"watch of a string", R"({ "watch": [ { "object": "D", "pid": 1, "types": [ "u8", `"string" ], "period": 1 } ] })",
     "a watched value's type must be one of u8, u16, u32, u64, i32, f32 or f64, not 'string'"},
    {"watch of an unknown type", R"({ "watch": [ { "object": "D", "pid": 1, "types": `"f16", "period": 1 } ] })",
     "a watched value's type must be one of"},
    {"watch type not a name", R"({ "watch": [ { "object": "D", "pid": 1, "types": [ `8 ], "period": 1 } ] })",
     "a watched value's type must be a string, not a number"},
    {"watch of too many values", R"({ "watch": [ { "object": "D", "pid": 1, "period": 1, "types": [
        "u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8",
        "u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8",
        "u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8","u8",`"u8" ] } ] })",
     "a watch reads at most 64 values"},
    {"watch of an unknown object", R"({ "watch": [ { "object": `"Nobody", "pid": 1, "types": "u8", "period": 1 } ] })",
     "unknown object 'Nobody'"},
    {"watch of a device", R"({ "ethercat": { "devices": [ { "name": "B", "id": 1, "netId": "1.1.1.1.1.1" } ] },
        "watch": [ { "object": `"0x1", "pid": 1, "types": "u8", "period": 1 } ] })",
     "0x00000001 is a device: only configured objects are watched"},
    // references and rules between parts
    {"unknown parent", R"({ "objects": [ { "class": "C", "name": "D", "parent": `"Nope" } ] })", "unknown parent 'Nope'"},
    {"unknown parent id", R"({ "objects": [ { "class": "C", "name": "D", "parent": `"0x5" } ] })", "unknown parent 0x00000005"},
    {"parent created later", R"({ "objects": [ { "class": "C", "name": "A", "parent": `"B" }, { "class": "C", "name": "B" } ] })",
     "parent 'B' is created after 'A'"},
    {"own parent", R"({ "objects": [ { "class": "C", "name": "A", "parent": `"A" } ] })", "an object cannot be its own parent"},
    {"task as parent", R"({ "tasks": [ { "name": "T" } ], "objects": [ { "class": "C", "name": "A", "parent": `"0x02010010" } ] })",
     "0x02010010 is a task, not a parent"},
    {"unknown task", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "task": `"Tx" } ] } ] })", "unknown task 'Tx'"},
    {"object as task", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "task": `"D" } ] } ] })", "unknown task 'D'"},
    {"unknown object value", R"({ "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "object": `"X" } ] } ] })",
     "unknown object 'X'"},
    {"name twice", R"({ "objects": [ { "class": "C", "name": "A" }, `{ "class": "C", "name": "A" } ] })", "name 'A' is used twice"},
    {"device and object share a name", R"({ "ethercat": { "devices": [ { "name": "A", "id": 7, "netId": "1.1.1.1.1.1" } ] }, "objects": [ `{ "class": "C", "name": "A" } ] })",
     "name 'A' is used twice"},
    {"task name twice", R"({ "tasks": [ { "name": "T" }, `{ "name": "T" } ] })", "task name 'T' is used twice"},
    {"id twice", R"({ "tasks": [ { "name": "T", "id": 9 } ], "objects": [ `{ "class": "C", "name": "A", "id": "0x9" } ] })",
     "id 0x00000009 is used twice"},
    {"id 0", R"({ "objects": [ `{ "class": "C", "name": "A", "id": 0 } ] })", "id 0 names no object"},
    {"runtime id", R"({ "objects": [ `{ "class": "C", "name": "A", "id": "0x01000070" } ] })", "id 0x01000070 is a runtime object's own"},
    {"terminal on an unknown device", R"({ "ethercat": { "terminals": [ { "name": "T", "id": 2, "device": `"Bus9", "address": 1 } ] } })",
     "unknown device 'Bus9'"},
    {"terminal on a terminal", R"({ "ethercat": { "devices": [ { "name": "B", "id": 1, "netId": "1.1.1.1.1.1" } ],
        "terminals": [ { "name": "T", "id": 2, "device": "B", "address": 1 }, { "name": "U", "id": 3, "device": `"T", "address": 2 } ] } })",
     "'T' is a terminal, not a device"},
    {"address twice on a device", R"({ "ethercat": { "devices": [ { "name": "B", "id": 1, "netId": "1.1.1.1.1.1" } ],
        "terminals": [ { "name": "T", "id": 2, "device": "B", "address": 5 }, { "name": "U", "id": 3, "device": "B", "address": `5 } ] } })",
     "address 5 is taken by terminal 'T' of the same device"},
    {"cycles without tasks", R"({ "run": `{ "cycles": 1 } })", "a run of cycles needs at least one task"},
    {"single mode with two tasks", R"({ "tasks": [ { "name": "T" }, { "name": "U" } ], "run": { "cycles": 1, "mode": `"single" } })",
     "mode 'single' runs exactly one task, not 2"},
    {"cycle times differ", R"({ "tasks": [ { "name": "T" }, { "name": "U", "cycleTimeNs": `500000 } ], "run": { "cycles": 1 } })",
     "needs its cycle time (250000 ns), not 500000 ns"},
    {"too many tasks", R"({ "tasks": [ {"name":"1"},{"name":"2"},{"name":"3"},{"name":"4"},{"name":"5"},{"name":"6"},{"name":"7"},{"name":"8"},
        {"name":"9"},{"name":"10"},{"name":"11"},{"name":"12"},{"name":"13"},{"name":"14"},{"name":"15"},{"name":"16"},
        {"name":"17"},{"name":"18"},{"name":"19"},{"name":"20"},{"name":"21"},{"name":"22"},{"name":"23"},{"name":"24"},
        {"name":"25"},{"name":"26"},{"name":"27"},{"name":"28"},{"name":"29"},{"name":"30"},{"name":"31"},{"name":"32"},`{"name":"33"} ] })",
     "at most 32 tasks"},
    {"write beyond the run", R"({ "tasks": [ { "name": "T" } ], "objects": [ { "class": "C", "name": "D" } ], "run": { "cycles": 4 },
        "at": [ `{ "cycle": 5, "object": "D", "pid": 1, "u8": 0 } ] })", "cycle 5 lies beyond the run of 4 cycles"},
    {"write to a device", R"({ "ethercat": { "devices": [ { "name": "B", "id": 1, "netId": "1.1.1.1.1.1" } ] },
        "at": [ { "cycle": 0, "object": `"B", "pid": 1, "u8": 0 } ] })", "'B' is a device: only configured objects take parameter writes"},
    {"write to an unknown object", R"({ "at": [ { "cycle": 0, "object": `"Nobody", "pid": 1, "u8": 0 } ] })", "unknown object 'Nobody'"},
};

// Holds no state of its own; it exists to hand one row of the table to each test.
class ConfigRefusal : public ::testing::TestWithParam<Refusal> {};

// Runs once per row, so one wrong message or position fails under the name of its row and leaves
// the others to run.
TEST_P(ConfigRefusal, NamesTheFaultWhereItIs) {
  std::string text = GetParam().text;
  // Once the mark is erased, the character behind it moves to the mark's offset, so the offset
  // found here is the expected position in the text that is read. A mark at the very end gives the
  // length of the text, as in 'unterminated text' and 'empty'.
  const size_t marker = text.find('`');
  // This has to end the test: erase with npos as its start would throw std::out_of_range.
  ASSERT_NE(marker, std::string::npos) << "the case marks no position";
  text.erase(marker, 1);
  SystemConfig config;
  ConfigError error;
  ASSERT_FALSE(ReadSystemConfig(text, &config, &error));
  EXPECT_NE(error.message.find(GetParam().message), std::string::npos) << error.message;
  // Both offsets go through the same conversion on the same text, without the mark, so a failure
  // shows a line and a column instead of two bare offsets.
  const TextPosition expected = PositionOf(text, marker);
  const TextPosition got = PositionOf(text, error.at);
  EXPECT_EQ(got.line, expected.line) << error.message;
  EXPECT_EQ(got.column, expected.column) << error.message;
  // The record was empty before the call and must still be so. This matters most for the rules
  // between parts, where tasks and objects were already well formed when the fault was found.
  EXPECT_TRUE(config.objects.empty() && config.tasks.empty()) << "a refused text leaves no half-read record";
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so 'trailing comma' becomes trailing_comma. The cast to unsigned char
                           // is needed because std::isalnum is undefined for negative values other
                           // than EOF, and char may be signed.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// A 15 MB array under an unknown key: the reader stops at its bound of
// values, a fraction of a megabyte into the text, having made a number of
// allocations bounded by that bound (a tree of every value took over a
// gigabyte), and names the first value beyond it. So does a key beyond it.
TEST(ConfigReader, AHugeTextIsRefusedAtItsBoundOfValues) {
  // The first element makes a long list of plain numbers, the second a list of small objects, in
  // which keys and inner values have to count as well. At 9 bytes per object with its comma,
  // counting the objects alone would reach 262144 only after about 2.36 million bytes, beyond the
  // limit on the position checked below.
  for (const char* element : {"0", "{\"k\": 0}"}) {
    std::string text = "{ \"colour\": [";
    text += element;
    while (text.size() < (15u << 20)) (text += ",") += element;
    text += "] }";
    SystemConfig config;
    ConfigError error;
    // Opened once the text is complete, so the allocations made while it grew stay out of the
    // count.
    qbstandin::AllocationScope scope;
    ASSERT_FALSE(ReadSystemConfig(text, &config, &error));
    // With the 262144 of the message this allows 1048576 allocations. The list of zeros holds
    // about 7.8 million values at two bytes each, so a reader that allocated for each of them
    // would exceed it.
    EXPECT_LT(scope.Count(), 4u * kMaxJsonValues);
    // The message is about the bound and not about the unknown key 'colour', although that key
    // comes first: the size of the text is settled before its keys are judged.
    EXPECT_EQ(error.message, "the text holds more than 262144 values and keys");
    // At two bytes per value the zeros reach the bound near offset 524288, well below the 2097152
    // allowed here.
    EXPECT_LT(error.at, size_t(2u << 20)) << error.at;
  }
}

// Checks both sides of the bound with one text: one watch too many is refused at that watch, and
// the same text without it is read.
TEST(ConfigReader, AtMostSoManyWatches) {
  std::string text = R"({ "objects": [ { "class": "C", "name": "D" } ], "watch": [)";
  size_t last = 0;
  // The <= makes one entry more than the bound: with 256 allowed, i runs from 0 to 256 and writes
  // 257.
  for (uint32_t i = 0; i <= kMaxWatches; ++i) {
    text += i ? ", " : " ";
    // Taken after the separator and before the entry, so at the end of the loop it is the offset
    // of the last entry's opening brace, which is where the error must point.
    last = text.size();
    text += R"({ "object": "D", "pid": 1, "types": "u8", "period": 1 })";
  }
  SystemConfig config;
  ConfigError error;
  ASSERT_FALSE(ReadSystemConfig(text + " ] }", &config, &error));
  EXPECT_EQ(error.message, "at most 256 watches");
  EXPECT_EQ(error.at, last);
  // The separator before the last entry is two characters, a comma and a space, so cutting at last
  // - 2 leaves exactly the allowed number of entries. The closing brackets were never part of
  // text; each call appends them.
  text.resize(last - 2);  // without the last entry and its comma
  // The record and the error of the refused read are used again, so this also shows that a refusal
  // does not hinder a later read into the same record.
  EXPECT_TRUE(ReadSystemConfig(text + " ] }", &config, &error)) << error.message;
  EXPECT_EQ(config.watches.size(), kMaxWatches);
}

TEST(ConfigReader, AByteZeroInTheTextIsRefusedWhereItIs) {
  // The length is given because a std::string built from the pointer alone would end at the first
  // NUL. The object takes the offsets 0 to 16, the NUL is at 17, and the 25 bytes run up to and
  // include the literal's own terminator. The error must name the first of the two.
  const std::string text("{ \"state\": \"OP\" }\0 \"run\"", 25);
  SystemConfig config;
  ConfigError error;
  ASSERT_FALSE(ReadSystemConfig(text, &config, &error));
  EXPECT_EQ(error.at, 17u);
  EXPECT_EQ(error.message, "the text holds a NUL byte");
}

// Unlike a C string, the text handed over here has no terminator behind it.
TEST(ConfigReader, TheTextEndsWhereItsLengthSays) {
  // The reader is handed a view into a larger buffer: it must not read on.
  const std::string buffer = R"({ "state": "OP" }{ "state": "INIT" })";
  SystemConfig config;
  ConfigError error;
  // The first object is exactly 17 characters long, and the next character in the buffer is a
  // brace. A reader that went past the view would meet a second document, which is refused as the
  // table shows, so success proves that it stopped.
  EXPECT_TRUE(ReadSystemConfig(std::string_view(buffer).substr(0, 17), &config, &error)) << error.message;
}

// The check resolves names to indices and can be repeated on a record that was edited after
// reading. The object's write keeps the name Cell7 along with the index, and the name is what a
// new check goes by.
TEST(ConfigReader, TheCheckRunsAgainAfterTheRecordChanged) {
  SystemConfig config = ReadOk(R"({ "tasks": [ { "name": "Cell7" } ],
    "objects": [ { "class": "C", "name": "D", "init": [ { "pid": 1, "task": "Cell7" } ] } ] })");
  ConfigError error;
  // Replaces Cell7 by two default tasks. The index found while reading was 0 and would still fit
  // the new list, but it would now mean another task, so the check must look for the name and
  // fail.
  config.tasks = {DefaultTask(0), DefaultTask(1)};
  ASSERT_FALSE(CheckSystemConfig(&config, &error));
  EXPECT_EQ(error.message, "unknown task 'Cell7'");
  // The name returns at another place, the second entry. A failed check has left the objects in
  // the record, so mending the tasks is enough for the next one to pass.
  config.tasks[1].name = "Cell7";
  ASSERT_TRUE(CheckSystemConfig(&config, &error)) << error.message;
  // The index has moved from 0 to 1 with the task, which shows that the second check wrote it
  // anew.
  EXPECT_EQ(config.objects[0].init[0].value.reference.index, 1u);
}

// Both spellings must give the same id, so the parsed value is compared with one made from the
// upper-case form.
TEST(ConfigReader, ClassIdsTakeHexDigitsInEitherCase) {
  QbGuid id{};
  ASSERT_TRUE(ParseClassId("{92f862a6-DEC9-462a-8185-7056ce5ff6ee}", &id));
  EXPECT_EQ(id, QbMakeGuid("{92F862A6-DEC9-462A-8185-7056CE5FF6EE}"));
  // Each text breaks the form in one way: no braces, a last group of 11 digits instead of 12, a G
  // among the digits, and a colon where a dash belongs.
  for (const char* bad : {"92F862A6-DEC9-462A-8185-7056CE5FF6EE", "{92F862A6-DEC9-462A-8185-7056CE5FF6E}",
                          "{92F862A6-DEC9-462A-8185-7056CE5FF6EG}", "{92F862A6:DEC9-462A-8185-7056CE5FF6EE}"})
    EXPECT_FALSE(ParseClassId(bad, &id)) << bad;
}

}  // namespace
