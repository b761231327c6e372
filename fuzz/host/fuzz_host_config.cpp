// The host's configuration reader on fuzzed texts (not terminated: the
// reader must use only the bytes it is given). A refused text must come
// with a message and a position inside the text; an accepted one must pass
// its own checks again and hold only what the format allows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/config/SystemConfig.h"

namespace {

using namespace qbstandin;

// A trap ends the process whether or not NDEBUG is defined, so a broken rule reaches the fuzzer as
// a crash.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Checks that a value's type agrees with the members that hold it. Used for both the init entries
// of objects and the timed writes.
void CheckValue(const ConfigValue& value) {
  // A size of 0 marks a type without a fixed width, so the length check is skipped for it.
  if (const size_t size = ValueTypeSize(value.type)) Check(value.bytes.size() == size);
  // The terminating NUL is part of the bytes, so even an empty text holds one byte.
  if (value.type == ValueType::String) Check(!value.bytes.empty() && value.bytes.back() == 0);
  if (value.type == ValueType::Task) Check(value.reference.kind == TargetKind::Task);
  if (value.type == ValueType::Object) Check(value.reference.kind != TargetKind::None);
  // Exactly one of the two containers may be filled: U32s uses words, every other type leaves
  // words empty. A word may refer to an object instead, but then neither to nothing nor to a task.
  if (value.type == ValueType::U32s) {
    Check(value.bytes.empty());
    for (const ConfigWord& word : value.words)
      if (word.object) Check(word.object->kind != TargetKind::None && word.object->kind != TargetKind::Task);
  } else {
    Check(value.words.empty());
  }
}

// Indices are checked against the vectors they point into, so an accepted configuration holds no
// dangling device or object reference in its terminals, writes and watches.
void CheckAccepted(SystemConfig& config) {
  Check(config.tasks.size() <= kMaxConfigTasks);
  Check(config.run.cycles <= kMaxRunCycles);
  Check(config.state == 2 || config.state == 4 || config.state == 8);
  for (const ObjectConfig& object : config.objects) {
    Check(!object.name.empty() && object.name.size() <= kMaxNameLength);
    Check(object.init.size() <= kMaxInitEntries);
    if (object.parent) Check(object.parent->kind != TargetKind::None && object.parent->kind != TargetKind::Task);
    for (const ParameterWrite& entry : object.init) CheckValue(entry.value);
  }
  for (const TerminalConfig& terminal : config.terminals) {
    Check(terminal.device.kind == TargetKind::Device && terminal.device.index < config.devices.size());
    Check(terminal.inputs <= kMaxTerminalImageBytes && terminal.outputs <= kMaxTerminalImageBytes);
  }
  // Writes must come in cycle order, with equal cycles allowed: 3, 3, 7 passes, 7, 3 traps.
  uint64_t previous = 0;
  for (const TimedWrite& write : config.writes) {
    Check(write.cycle >= previous && write.cycle <= config.run.cycles);
    Check(write.object.kind == TargetKind::Object && write.object.index < config.objects.size());
    CheckValue(write.write.value);
    previous = write.cycle;
  }
  Check(config.watches.size() <= kMaxWatches);
  for (const WatchConfig& watch : config.watches) {
    Check(watch.object.kind == TargetKind::Object && watch.object.index < config.objects.size());
    Check(!watch.types.empty() && watch.types.size() <= kMaxWatchValues);
    // Watched values need a fixed width, which rules out the types whose size is 0.
    for (ValueType type : watch.types) Check(ValueTypeSize(type) != 0);
    Check(watch.period >= 1 && watch.period <= kMaxRunCycles);
  }
  // Checking an accepted configuration a second time must succeed too; config is taken by
  // non-const reference because the checker gets a mutable pointer.
  ConfigError again;
  Check(CheckSystemConfig(&config, &again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SystemConfig config;
  ConfigError error;
  if (ReadSystemConfig(text, &config, &error)) {
    CheckAccepted(config);
    return 0;
  }
  Check(!error.message.empty());
  // A position equal to size is valid: it is the end of the text, where an error about missing
  // input can lie.
  Check(error.at == kNoPosition || error.at <= size);
  // Without a position the start of the text is used, so even an empty text must give a line and
  // column of at least 1.
  const TextPosition pos = PositionOf(text, error.at == kNoPosition ? 0 : error.at);
  Check(pos.line >= 1 && pos.column >= 1);
  Check(!DescribeConfigError("fuzz", text, error).empty());
  return 0;
}
