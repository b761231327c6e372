// The host's system configuration: which tasks, EtherCAT devices and
// terminals the stand-in provides, which objects of the loaded modules are
// created with which init parameters, the state the system is taken to, the
// cycles it then runs and the parameter writes made between cycles.
//
// ReadSystemConfig turns a JSON text into this record and checks it; it
// knows nothing of modules or of the runtime, so it can run (and be
// fuzzed) on its own. The classes are resolved by whoever loads the
// modules. Every part of the record keeps the offset in the text it came
// from, so later errors can still name a line and column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/config/JsonTree.h"
#include "qb/QbTypes.h"

namespace qbstandin {

inline constexpr uint64_t kMaxRunCycles = 1'000'000'000;
inline constexpr uint32_t kMinCycleTimeNs = 1'000;
inline constexpr uint32_t kMaxCycleTimeNs = 1'000'000'000;
inline constexpr uint32_t kMaxConfigTasks = 32;          // the barrier service's limit
inline constexpr uint32_t kMaxTerminalImageBytes = 65536;  // inputs and outputs each
inline constexpr uint32_t kMaxNameLength = 255;          // the runtime reads names into 256 bytes
inline constexpr uint32_t kMaxInitEntries = 0xFFFF;      // the list counts its entries in a u16
inline constexpr uint32_t kDefaultFirstTaskId = 0x02010010;
inline constexpr uint32_t kDefaultCycleTimeNs = 250'000;
inline constexpr uint32_t kMaxWatches = 256;
inline constexpr uint32_t kMaxWatchValues = 64;  // values one watch reads

// U32s: consecutive u32 words, each a number or the id of an object named.
enum class ValueType : uint8_t { U8, U16, U32, U64, I32, F32, F64, String, Task, Object, Bytes, U32s };

// Bytes a number type takes (u8 to f64); 0 for the others.
size_t ValueTypeSize(ValueType type);

const char* ValueTypeName(ValueType type);

// What a reference was found to name (filled in by CheckSystemConfig).
enum class TargetKind : uint8_t { None, Task, Object, Device, Terminal };

// A task, object, device or terminal named in the text by its name or its id.
struct ConfigReference {
  bool byId = false;
  uint32_t id = 0;
  std::string name;
  size_t at = kNoPosition;
  TargetKind kind = TargetKind::None;
  size_t index = 0;  // into the list of its kind
};

// One word of a u32s value: a number as written, or an object named.
struct ConfigWord {
  uint32_t number = 0;
  std::optional<ConfigReference> object;
};

struct ConfigValue {
  ValueType type = ValueType::U32;
  std::vector<uint8_t> bytes;  // every type but Task, Object and U32s: the bytes to write
  ConfigReference reference;   // Task and Object: written as the u32 id
  std::vector<ConfigWord> words;  // U32s
  size_t at = kNoPosition;
};

// One parameter write: an init-parameter list entry, or a write between cycles.
struct ParameterWrite {
  uint32_t pid = 0;
  uint32_t selector = 0;
  ConfigValue value;
  size_t at = kNoPosition;
};

struct TaskConfig {
  std::string name;
  uint32_t id = 0;
  uint32_t cycleTimeNs = kDefaultCycleTimeNs;
  uint32_t cpu = 0;
  size_t at = kNoPosition;
  size_t cycleTimeAt = kNoPosition;
};

struct CoeEntryConfig {
  uint16_t index = 0;
  uint8_t subindex = 0;
  std::vector<uint8_t> bytes;
  size_t at = kNoPosition;
};

struct DeviceConfig {
  std::string name;
  uint32_t id = 0;
  std::array<uint8_t, 6> netId{};
  size_t at = kNoPosition;
};

struct TerminalConfig {
  std::string name;
  uint32_t id = 0;
  ConfigReference device;
  uint16_t address = 0;
  uint32_t inputs = 0;
  uint32_t outputs = 0;
  std::vector<CoeEntryConfig> coe;
  size_t at = kNoPosition;
  size_t addressAt = kNoPosition;
};

struct ObjectConfig {
  std::string className;  // full name, name without module and namespaces, or {class id}
  size_t classAt = kNoPosition;
  std::string name;
  std::optional<uint32_t> id;  // none: the server assigns one
  std::optional<ConfigReference> parent;
  std::vector<ParameterWrite> init;
  size_t at = kNoPosition;
};

enum class RunMode : uint8_t { LockStep, Serialised, Single, Realtime };

const char* RunModeName(RunMode mode);

struct RunConfig {
  uint64_t cycles = 0;
  RunMode mode = RunMode::LockStep;
  uint64_t seed = 1;
  size_t at = kNoPosition;
  size_t modeAt = kNoPosition;
};

// A parameter write made before the given cycle (0: before the first; the
// run's cycle count: after the last, before the system goes down).
struct TimedWrite {
  uint64_t cycle = 0;
  ConfigReference object;
  ParameterWrite write;
  size_t at = kNoPosition;
};

// Values read from an object through its parameter reads after every
// period cycles of the run: the numbers of types, one after another, read
// as one parameter.
struct WatchConfig {
  ConfigReference object;
  uint32_t pid = 0;
  uint32_t selector = 0;
  std::vector<ValueType> types;  // number types only, 1 to kMaxWatchValues
  uint64_t period = 1;           // 1 to kMaxRunCycles
  size_t at = kNoPosition;
};

struct SystemConfig {
  std::vector<TaskConfig> tasks;
  std::vector<DeviceConfig> devices;
  std::vector<TerminalConfig> terminals;
  std::vector<ObjectConfig> objects;  // in creation order
  uint32_t state = 8;                 // PREOP 2, SAFEOP 4 or OP 8
  size_t stateAt = kNoPosition;
  RunConfig run;
  std::vector<TimedWrite> writes;  // by cycle; in text order within a cycle
  std::vector<WatchConfig> watches;  // in text order
};

struct ConfigError {
  size_t at = kNoPosition;
  std::string message;
};

// Reads and checks a configuration; false with *error when the text is not
// valid JSON, holds a key, type or value the format does not know or that
// does not fit, or fails one of CheckSystemConfig's rules.
bool ReadSystemConfig(std::string_view text, SystemConfig* config, ConfigError* error);

// The rules between the parts of a record: unique names and ids, references
// that name what exists (parents created first; an object named in a value
// may stand anywhere in the file, as the host knows every object's id before
// it creates the first), writes within the run, watches of configured
// objects, and a run the harness can take. Fills in what each reference
// names. Run again after the record was changed.
bool CheckSystemConfig(SystemConfig* config, ConfigError* error);

// A class id in braces, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits
// in either case); false when the text is not one.
bool ParseClassId(std::string_view text, QbGuid* id);

// The default tasks the host makes when asked for a number of them.
TaskConfig DefaultTask(uint32_t index);

// The host's built-in configuration, as text.
std::string_view DefaultConfigText();

// "<source>:<line>:<column>: <message>", or "<source>: <message>" without
// a position.
std::string DescribeConfigError(std::string_view source, std::string_view text, const ConfigError& error);

const char* StateName(uint32_t state);

}  // namespace qbstandin
