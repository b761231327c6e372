// The rules between the parts of a configuration record.
#include <cstdio>
#include <map>

#include "host/config/SystemConfig.h"
#include "qb/QbTypes.h"

namespace qbstandin {

namespace {

// Cross-checks a configuration record and ties each reference in it to the entry it names. One
// pass enters the names and ids into maps; the later passes look references up there and write the
// kind and list index found back into the record. The passes are chained so that the first refusal
// ends the check, with its position and message in the caller's error. They work on the record
// alone, not on the text, so a record changed after reading can go through them again.
struct Target {
  TargetKind kind;
  size_t index;
};

const char* KindName(TargetKind kind) {
  switch (kind) {
    case TargetKind::Task: return "task";
    case TargetKind::Object: return "object";
    case TargetKind::Device: return "device";
    case TargetKind::Terminal: return "terminal";
    case TargetKind::None: break;
  }
  return "nothing";
}

// Ids appear in messages as eight hex digits, however the text wrote them: 16 becomes 0x00000010.
// The buffer needs 11 bytes, two for the prefix, eight digits and the terminating zero.
std::string IdText(uint32_t id) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", id);
  return buffer;
}

std::string RefText(const ConfigReference& ref) { return ref.byId ? IdText(ref.id) : "'" + ref.name + "'"; }

class Checker {
 public:
  explicit Checker(SystemConfig& config) : config_(config) {}

  bool Run(ConfigError* error) {
    error_ = error;
    // IndexAll has to come first, because Resolve sees only what the maps hold. When every pass
    // succeeds, *error is left untouched.
    return IndexAll() && CheckTerminals() && CheckObjects() && CheckRun() && CheckWrites() && CheckWatches();
  }

 private:
  // Returns false in every case, so a caller can report and give up in one return statement.
  bool Refuse(size_t at, std::string message) {
    *error_ = {at, std::move(message)};
    return false;
  }

  // Tasks, devices, terminals and objects share one id space, so a task and a terminal with the
  // same id clash. The entry indexed later is the one reported. Ids the runtime keeps for itself
  // are refused before the map is touched.
  bool TakeId(uint32_t id, size_t at, Target target) {
    if (id == 0) return Refuse(at, "id 0 names no object");
    if (id == QB_OID_ASSIGN) return Refuse(at, "id 0xFFFFFFFF is reserved: leave the id out to have one assigned");
    if (id == QB_OID_RUNTIME_SYSTEM || id == QB_OID_EVENT_LOGGER || id == QB_OID_REALTIME_SYSTEM)
      return Refuse(at, "id " + IdText(id) + " is a runtime object's own");
    if (!byId_.emplace(id, target).second) return Refuse(at, "id " + IdText(id) + " is used twice");
    return true;
  }

  // Objects, devices and terminals share one name space. Task names are kept apart in
  // tasksByName_, so a task and an object may bear the same name: the place a reference stands in
  // tells which map to search.
  bool TakeName(const std::string& name, size_t at, Target target) {
    if (!byName_.emplace(name, target).second) return Refuse(at, "name '" + name + "' is used twice");
    return true;
  }

  bool IndexAll() {
    for (size_t i = 0; i < config_.tasks.size(); ++i) {
      const TaskConfig& task = config_.tasks[i];
      if (!tasksByName_.emplace(task.name, i).second) return Refuse(task.at, "task name '" + task.name + "' is used twice");
      if (!TakeId(task.id, task.at, {TargetKind::Task, i})) return false;
    }
    for (size_t i = 0; i < config_.devices.size(); ++i) {
      const DeviceConfig& device = config_.devices[i];
      if (!TakeName(device.name, device.at, {TargetKind::Device, i}) ||
          !TakeId(device.id, device.at, {TargetKind::Device, i}))
        return false;
    }
    for (size_t i = 0; i < config_.terminals.size(); ++i) {
      const TerminalConfig& terminal = config_.terminals[i];
      if (!TakeName(terminal.name, terminal.at, {TargetKind::Terminal, i}) ||
          !TakeId(terminal.id, terminal.at, {TargetKind::Terminal, i}))
        return false;
    }
    for (size_t i = 0; i < config_.objects.size(); ++i) {
      const ObjectConfig& object = config_.objects[i];
      if (!TakeName(object.name, object.at, {TargetKind::Object, i})) return false;
      // An object without an id gets no entry in byId_. Until an id is assigned it can be referred
      // to by name only.
      if (object.id && !TakeId(*object.id, object.at, {TargetKind::Object, i})) return false;
    }
    return true;
  }

  // A task reference names a task; any other names an object, a device or a terminal.
  bool Resolve(ConfigReference& ref, bool task, const char* what) {
    // Clears what an earlier check found, so a reference that no longer resolves does not keep its
    // old kind. The index means something only while the kind is not None.
    ref.kind = TargetKind::None;
    std::optional<Target> found;
    if (ref.byId) {
      if (auto it = byId_.find(ref.id); it != byId_.end()) found = it->second;
    } else if (task) {
      if (auto it = tasksByName_.find(ref.name); it != tasksByName_.end()) found = Target{TargetKind::Task, it->second};
    } else {
      if (auto it = byName_.find(ref.name); it != byName_.end()) found = it->second;
    }
    if (!found) return Refuse(ref.at, std::string("unknown ") + what + " " + RefText(ref));
    // Only a reference by id can fail here, since byId_ mixes all kinds while the two name maps
    // keep tasks apart. A task value holding a terminal's id, for example, is found but refused as
    // the wrong kind.
    if ((found->kind == TargetKind::Task) != task)
      return Refuse(ref.at, RefText(ref) + " is a " + KindName(found->kind) + ", not a " + what);
    ref.kind = found->kind;
    ref.index = found->index;
    return true;
  }

  bool CheckTerminals() {
    // The key is the device's list index with the address, so two devices may each have a terminal
    // at address 1001. Using the index also catches a clash when one terminal names the device by
    // name and the other by id.
    std::map<std::pair<size_t, uint16_t>, size_t> addresses;
    for (size_t i = 0; i < config_.terminals.size(); ++i) {
      TerminalConfig& terminal = config_.terminals[i];
      if (!Resolve(terminal.device, false, "device")) return false;
      // Resolve has ruled out tasks only; an object or another terminal would still pass, so the
      // kind is narrowed here.
      if (terminal.device.kind != TargetKind::Device)
        return Refuse(terminal.device.at, RefText(terminal.device) + " is a " + KindName(terminal.device.kind) +
                                              ", not a device");
      auto [it, fresh] = addresses.emplace(std::make_pair(terminal.device.index, terminal.address), i);
      if (!fresh)
        return Refuse(terminal.addressAt, "address " + std::to_string(terminal.address) + " is taken by terminal '" +
                                              config_.terminals[it->second].name + "' of the same device");
    }
    return true;
  }

  // Every object's id is known before the first is created (the host takes
  // the ids the server would assign up front), so an object named in a value
  // may stand anywhere in the file.
  bool ResolveValue(ConfigValue& value) {
    // The remaining types carry finished bytes and have nothing to look up. In a u32s value only
    // the words that name an object are resolved.
    if (value.type == ValueType::Task) return Resolve(value.reference, true, "task");
    if (value.type == ValueType::Object) return Resolve(value.reference, false, "object");
    if (value.type == ValueType::U32s)
      for (ConfigWord& word : value.words)
        if (word.object && !Resolve(*word.object, false, "object")) return false;
    return true;
  }

  bool CheckObjects() {
    for (size_t i = 0; i < config_.objects.size(); ++i) {
      ObjectConfig& object = config_.objects[i];
      if (object.parent) {
        ConfigReference& parent = *object.parent;
        if (!Resolve(parent, false, "parent")) return false;
        // Objects are created in list order, so a parent needs a smaller index than its child:
        // object 2 may have parent 0, but object 0 may not have parent 2. The equal case is tested
        // separately for a clearer message. Devices and terminals are not in that order and may be
        // parents of any object.
        if (parent.kind == TargetKind::Object && parent.index == i)
          return Refuse(parent.at, "an object cannot be its own parent");
        if (parent.kind == TargetKind::Object && parent.index > i)
          return Refuse(parent.at, "parent " + RefText(parent) + " is created after '" + object.name + "'");
      }
      for (ParameterWrite& entry : object.init)
        if (!ResolveValue(entry.value)) return false;
    }
    return true;
  }

  bool CheckRun() {
    const RunConfig& run = config_.run;
    // Without cycles the tasks are not run, so neither their number nor their cycle times matter.
    if (run.cycles == 0) return true;
    const size_t at = run.at;
    if (config_.tasks.empty()) return Refuse(at, "a run of cycles needs at least one task");
    if (run.mode == RunMode::Single && config_.tasks.size() != 1)
      return Refuse(run.modeAt != kNoPosition ? run.modeAt : at,
                    "mode 'single' runs exactly one task, not " + std::to_string(config_.tasks.size()));
    // The first task exists, as an empty list was refused above. With 250000 ns there, a second
    // task of 500000 ns is refused at its own cycle time, or at the task entry when the text gave
    // none.
    const uint32_t cycle = config_.tasks[0].cycleTimeNs;
    for (const TaskConfig& task : config_.tasks)
      if (task.cycleTimeNs != cycle)
        return Refuse(task.cycleTimeAt != kNoPosition ? task.cycleTimeAt : task.at,
                      "every task runs in step with the first, so it needs its cycle time (" +
                          std::to_string(cycle) + " ns), not " + std::to_string(task.cycleTimeNs) + " ns");
    return true;
  }

  bool CheckWrites() {
    for (TimedWrite& write : config_.writes) {
      // A cycle equal to the run's count is allowed and means after the last cycle. A run of 100
      // takes writes at 0 to 100 and refuses 101; a run of 0 takes writes at 0 only.
      if (write.cycle > config_.run.cycles)
        return Refuse(write.at, "cycle " + std::to_string(write.cycle) + " lies beyond the run of " +
                                    std::to_string(config_.run.cycles) + " cycles");
      if (!Resolve(write.object, false, "object")) return false;
      if (write.object.kind != TargetKind::Object)
        return Refuse(write.object.at, RefText(write.object) + " is a " + KindName(write.object.kind) +
                                           ": only configured objects take parameter writes");
      if (!ResolveValue(write.write.value)) return false;
    }
    return true;
  }

  // A watch reads a configured object; one whose period is longer than the
  // run never prints, which a shorter run asked for on the command line
  // may well mean.
  bool CheckWatches() {
    for (WatchConfig& watch : config_.watches) {
      if (!Resolve(watch.object, false, "object")) return false;
      if (watch.object.kind != TargetKind::Object)
        return Refuse(watch.object.at, RefText(watch.object) + " is a " + KindName(watch.object.kind) +
                                           ": only configured objects are watched");
    }
    return true;
  }

  SystemConfig& config_;
  ConfigError* error_ = nullptr;
  std::map<std::string, size_t> tasksByName_;
  std::map<std::string, Target> byName_;  // objects, devices, terminals
  std::map<uint32_t, Target> byId_;       // every id the configuration gives
};

}  // namespace

// Each call needs a fresh Checker with empty maps: a second Run on the same one would find the
// names and ids of the first already taken.
bool CheckSystemConfig(SystemConfig* config, ConfigError* error) { return Checker(*config).Run(error); }

}  // namespace qbstandin
