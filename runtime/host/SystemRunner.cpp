/*
 * Takes one configured system from class lookup through creation, state changes and cycles back
 * down to release. The vectors for classes, ids and created objects share the index of the
 * configuration's object list, so a reference is just an index into them. A failure while objects
 * are created, raised or run sets exitCode_ and skips ahead to the way down, which runs
 * regardless. Between stretches of cycles the runner itself reads watches and applies timed
 * writes. Reports that ask objects for values or states have to come before the objects are
 * released.
 */
#include "host/SystemRunner.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "host/EtherCatSetup.h"
#include "host/ParameterBlocks.h"
#include "server/EtherCatMaster.h"
#include "server/Task.h"
#include "server/TextAppend.h"

namespace qbstandin {

namespace {

std::string IdText(uint32_t id) {
  std::string text;
  AppendF(text, "0x%08X", id);
  return text;
}

std::string ResultText(QbResult result) { return IdText(uint32_t(result)); }

// A class's full name "Module!Namespace::Class" is also known as
// "Namespace::Class" and "Class"; a "::" inside template arguments does not
// split it.
bool NameMatches(const std::string& full, const std::string& wanted) {
  if (full == wanted) return true;
  const size_t bang = full.find('!');
  size_t start = bang == std::string::npos ? 0 : bang + 1;
  if (full.compare(start, std::string::npos, wanted) == 0) return true;
  // Only a "::" at depth 0 starts a shorter name, and the rest must match to its end:
  // "M!A::B<C::D>" is found as "A::B<C::D>" and "B<C::D>", but not as "D>".
  int depth = 0;
  for (size_t i = start; i + 1 < full.size(); ++i) {
    if (full[i] == '<') ++depth;
    if (full[i] == '>') --depth;
    if (depth == 0 && full[i] == ':' && full[i + 1] == ':' && full.compare(i + 2, std::string::npos, wanted) == 0)
      return true;
  }
  return false;
}

HarnessMode HarnessModeOf(RunMode mode) {
  switch (mode) {
    case RunMode::LockStep: return HarnessMode::LockStep;
    case RunMode::Serialised: return HarnessMode::Serialised;
    case RunMode::Single: return HarnessMode::SingleTask;
    case RunMode::Realtime: return HarnessMode::Realtime;
  }
  // The switch names each mode and has no default, so this is reached only by a value outside the
  // enumeration.
  return HarnessMode::LockStep;
}

std::string TransitionName(uint32_t from, uint32_t to) { return std::string(StateName(from)) + "->" + StateName(to); }

// A symbol larger than this is listed with its size only.
constexpr uint32_t kMaxSymbolBytes = 1u << 20;

// One number of a watched value, little-endian at p; floats with every
// digit they need to read back the same.
std::string NumberText(ValueType type, const uint8_t* p) {
  std::string text;
  // Zeroed first because the copy fills only the type's own width; the bytes above it must read as
  // 0 for the number to be right.
  uint64_t bits = 0;
  std::memcpy(&bits, p, ValueTypeSize(type));
  switch (type) {
    case ValueType::U8:
    case ValueType::U16:
    case ValueType::U32:
    case ValueType::U64: AppendF(text, "%llu", static_cast<unsigned long long>(bits)); break;
    // The low 32 bits are read as signed, so 0xFFFFFFFF prints as -1.
    case ValueType::I32: AppendF(text, "%d", int32_t(uint32_t(bits))); break;
    case ValueType::F32: {
      float value = 0;
      std::memcpy(&value, p, 4);
      AppendF(text, "%.9g", double(value));
      break;
    }
    case ValueType::F64: {
      double value = 0;
      std::memcpy(&value, p, 8);
      AppendF(text, "%.17g", value);
      break;
    }
    default: text = "?"; break;
  }
  return text;
}

// The elements of a symbol's value by its type: an elementary type or an
// "ARRAY [a..b] OF" one; any other type, or a size the elements do not
// fill, shows the bytes in hex.
std::string SymbolValueText(const std::string& type, const uint8_t* data, uint32_t size) {
  // "ARRAY [0..3] OF INT" leaves "INT", the 5 being the length of "] OF ". Only one level is taken
  // off: an array of arrays leaves another "ARRAY [" text, which the table does not hold, so it is
  // shown in hex.
  std::string element = type;
  if (element.rfind("ARRAY [", 0) == 0) {
    const size_t of = element.find("] OF ");
    if (of != std::string::npos) element = element.substr(of + 5);
  }
  struct Elementary {
    const char* name;
    uint32_t size;
    char kind;  // 'u' unsigned, 's' signed, 'f' floating point
  };
  static const Elementary kTypes[] = {{"BOOL", 1, 'u'},  {"BYTE", 1, 'u'},  {"USINT", 1, 'u'}, {"SINT", 1, 's'},
                                      {"WORD", 2, 'u'},  {"UINT", 2, 'u'},  {"INT", 2, 's'},   {"DWORD", 4, 'u'},
                                      {"UDINT", 4, 'u'}, {"DINT", 4, 's'},  {"LWORD", 8, 'u'}, {"ULINT", 8, 'u'},
                                      {"LINT", 8, 's'},  {"REAL", 4, 'f'},  {"LREAL", 8, 'f'}};
  const Elementary* found = nullptr;
  for (const Elementary& t : kTypes)
    if (element == t.name) found = &t;
  std::string text;
  // The number of elements comes from the size and not from the bounds in the type's text: 6 bytes
  // of INT are three numbers, while 5 bytes do not divide by 2 and go out as hex.
  if (!found || size == 0 || size % found->size != 0) {
    for (uint32_t i = 0; i < size; ++i) AppendF(text, "%02X", data[i]);
    return size == 0 ? "no bytes" : text;
  }
  for (uint32_t at = 0; at < size; at += found->size) {
    if (at) text += ", ";
    uint64_t bits = 0;
    std::memcpy(&bits, data + at, found->size);
    if (found->kind == 'u') {
      AppendF(text, "%llu", static_cast<unsigned long long>(bits));
    } else if (found->kind == 's') {
      // Moves the element's sign bit up to bit 63 and back down, which fills the upper bits with
      // it. An INT of 0xFFFE has shift 48 and comes out as -2; for LINT the shift is 0.
      const unsigned shift = 64 - 8 * found->size;
      AppendF(text, "%lld", static_cast<long long>(int64_t(bits << shift) >> shift));
    } else if (found->size == 4) {
      float value = 0;
      std::memcpy(&value, data + at, 4);
      AppendF(text, "%.9g", double(value));
    } else {
      double value = 0;
      std::memcpy(&value, data + at, 8);
      AppendF(text, "%.17g", value);
    }
  }
  return text;
}

}  // namespace

// What the runner keeps for one created object. The pointer holds the reference that Create
// returned, which ReleaseObjects gives back.
struct SystemRunner::Created {
  IComponentObject* object = nullptr;
  uint32_t id = 0;
  uint32_t reached = QB_STATE_INIT;  // the highest state it got to
  bool stuck = false;                // a step down failed: no further steps are tried
};

SystemRunner::SystemRunner(Runtime& runtime, HostOutput& output, MessageEcho& echo, const SystemConfig& config,
                           ConfigSource source)
    : runtime_(runtime),
      output_(output),
      echo_(echo),
      config_(config),
      source_(std::move(source)) {}

SystemRunner::~SystemRunner() {
  // The same order as at the end of Run. After a full run the harness and the objects are already
  // gone and this does nothing for them; after an early return from Run no object was created, and
  // what is left is the master.
  harness_.reset();
  ReleaseObjects();
  master_.reset();
}

// Only prints the message, tied to a position in the configuration's text. Setting exitCode_ or
// returning a code is left to the caller.
void SystemRunner::Fail(size_t at, const std::string& message) {
  output_.Failure(DescribeConfigError(source_.name, source_.text, ConfigError{at, message}));
}

int SystemRunner::Run() {
  // Until the objects are created there is nothing to step down or report, so these failures
  // return their code directly.
  if (!ResolveClasses()) return kExitConfig;
  if (!MakeTasks() || !MakeEtherCat()) return kExitTransition;
  // Each step runs only if the one before succeeded. The reports inside read parameters from the
  // objects, so they belong before StepDown.
  if (CreateObjects() && StepUp() && RunCycles()) {
    ReportUnitAreas();
    if (listSymbols_) ReportSymbols();
  }
  StepDown();
  // The order from here on matters: the states are final only after StepDown, and
  // ReportFinalStates calls into the objects, so it must come before ReleaseObjects.
  harness_.reset();
  ReportFinalStates();
  ReleaseObjects();
  ReportWrittenFiles();
  return exitCode_;
}

// Last, once every object has closed its files: where the run's files are.
void SystemRunner::ReportWrittenFiles() {
  const std::string target = runtime_.files.TargetDirectory();
  // A slash is added only where the directory needs one: "out" and "out/" both give "out/a.log",
  // and an empty directory gives plain "a.log".
  for (const std::string& relative : runtime_.files.WrittenFiles())
    output_.Line("file written: " + target + (target.empty() || target.back() == '/' ? "" : "/") + relative);
}

// --- set-up -----------------------------------------------------------------------

// The classes registered at the object server (the loaded modules' and any
// other) and the runtime's own named classes, by their name or by id.
bool SystemRunner::ResolveClasses() {
  struct Known {
    QbGuid clsid;
    std::string name;
  };
  std::vector<Known> known;
  for (const QbGuid& clsid : runtime_.server.RegisteredClasses()) {
    const char* name = nullptr;
    IClassFactory* factory = runtime_.server.FindFactory(clsid);
    // A class whose factory gives no name stays in the list with an empty one, so that it can
    // still be asked for by its id.
    if (factory && QbFailed(factory->GetClassName(clsid, &name))) name = nullptr;
    known.push_back(Known{clsid, name ? name : ""});
  }
  // The runtime's own named classes (the motion axis).
  for (const ObjectServer::NamedClass& c : runtime_.server.NamedServiceClasses()) known.push_back(Known{c.clsid, c.name});
  for (const ObjectConfig& object : config_.objects) {
    QbGuid wantedId{};
    // A class name that parses as an id is compared by id only, never by name.
    const bool byId = ParseClassId(object.className, &wantedId);
    // These pointers lead into known, which must not grow any more from here on.
    std::vector<const Known*> found;
    for (const Known& c : known)
      if (byId ? c.clsid == wantedId : NameMatches(c.name, object.className)) found.push_back(&c);
    if (found.empty()) {
      Fail(object.classAt, "no loaded module has a class '" + object.className + "'");
      return false;
    }
    // Short names may fit several classes: "C" fits both "A!N::C" and "B!N::C". The first match is
    // not taken silently; the message lists the full names, one of which settles it.
    if (found.size() > 1) {
      std::string names;
      for (const Known* c : found) names += (names.empty() ? "" : ", ") + c->name;
      Fail(object.classAt, "class name '" + object.className + "' is ambiguous: " + names);
      return false;
    }
    // One entry per configured object, in the same order, so index i here belongs to objects[i];
    // creation and the reports rely on that.
    classes_.push_back(found[0]->clsid);
    classNames_.push_back(found[0]->name);
  }
  return true;
}

bool SystemRunner::MakeTasks() {
  for (const TaskConfig& task : config_.tasks) {
    TaskObject* made = runtime_.CreateTask(TaskSettings{task.id, task.name, task.cycleTimeNs, task.cpu, 0});
    if (!made) {
      Fail(task.at, "task '" + task.name + "': the runtime cannot make a task of id " + IdText(task.id));
      return false;
    }
    // Kept in the configuration's order: ReportSymbols pairs tasks_[t] with the configured task t.
    tasks_.push_back(made);
  }
  return true;
}

bool SystemRunner::MakeEtherCat() {
  master_ = std::make_unique<EtherCatMaster>(runtime_.server);
  // The tasks are attached before the configuration is applied to the master. An error found there
  // carries its own position, which Fail then points at.
  for (TaskObject* task : tasks_) master_->AttachTo(*task);
  ConfigError error;
  if (SetUpEtherCat(config_, *master_, &error)) return true;
  Fail(error.at, error.message);
  return false;
}

uint32_t SystemRunner::IdOf(const ConfigReference& ref) const {
  switch (ref.kind) {
    case TargetKind::Task: return config_.tasks[ref.index].id;
    case TargetKind::Device: return config_.devices[ref.index].id;
    case TargetKind::Terminal: return config_.terminals[ref.index].id;
    case TargetKind::Object:
      // Once AssignIds has run, ids_ answers for every object, whether it is created yet or not.
      // Before that only a configured id is known, and 0 stands for none.
      return ref.index < ids_.size() ? ids_[ref.index] : config_.objects[ref.index].id.value_or(0);
    case TargetKind::None: break;
  }
  return 0;
}

ReferenceIds SystemRunner::Ids() const {
  // The function reads ids_ at the time it is called, so it sees an id that CreateObjects has
  // replaced meanwhile. It holds a pointer to this runner and must not outlive it.
  return [this](const ConfigReference& ref) { return IdOf(ref); };
}

// Every object's id before the first is created, so that a value can name
// any object of the file: the configured id, else the next the object
// server hands out that no task, device, terminal or object of the
// configuration has for its own (such an object may be created later).
void SystemRunner::AssignIds() {
  std::set<uint32_t> taken;
  for (const TaskConfig& task : config_.tasks) taken.insert(task.id);
  for (const DeviceConfig& device : config_.devices) taken.insert(device.id);
  for (const TerminalConfig& terminal : config_.terminals) taken.insert(terminal.id);
  for (const ObjectConfig& object : config_.objects)
    if (object.id) taken.insert(*object.id);
  ids_.clear();
  for (const ObjectConfig& object : config_.objects) {
    uint32_t id = object.id.value_or(0);
    // The server counts up, so each taken id is skipped at most once.
    for (size_t tries = 0; !object.id && tries <= taken.size(); ++tries) {
      // With ids 5 and 6 taken and a server that hands out 5, 6, 7, the third try succeeds, which
      // is why one try more than there are taken ids is allowed. Resetting id to 0 after a
      // rejected try lets the line behind the loop tell that none was found.
      if (QbFailed(runtime_.server.AssignObjectId(&id))) id = 0;
      if (id != 0 && id != QB_OID_ASSIGN && !taken.count(id)) break;
      id = 0;
    }
    if (id == 0) id = QB_OID_ASSIGN;  // the creator assigns one (the server never refuses one)
    ids_.push_back(id);
  }
}

bool SystemRunner::CreateObjects() {
  AssignIds();
  IObjectCreator* creator = nullptr;
  if (QbFailed(runtime_.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)))) {
    Fail(kNoPosition, "the object server offers no object creator");
    exitCode_ = kExitTransition;
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < config_.objects.size() && ok; ++i) {
    const ObjectConfig& config = config_.objects[i];
    // The parent may stand later in the configuration: its id is already planned in ids_, though
    // the object itself does not exist yet.
    const uint32_t parentId = config.parent ? IdOf(*config.parent) : 0;
    IComponentObject* object = nullptr;
    const QbResult r = creator->Create(classes_[i], IID_IComponentObject, reinterpret_cast<void**>(&object),
                                       ids_[i], parentId, config.name.c_str(),
                                       QB_STATE_INIT, nullptr);
    // A call that reports success but delivers no object counts as a failure too.
    if (QbFailed(r) || !object) {
      Fail(config.at, "object '" + config.name + "': creating it failed with " + ResultText(r));
      exitCode_ = kExitTransition;
      ok = false;
      break;
    }
    Created created;
    created.object = object;
    object->GetObjectId(&created.id);
    // The object's own answer replaces the planned id, which may have been just the request to
    // assign one. References resolved from now on use it.
    ids_[i] = created.id;
    // Stored before the first state change, because SetState finds the object by its index here,
    // and because an object that fails to reach PREOP must still be reported and released.
    objects_.push_back(created);
    // Each object reaches PREOP before the next is created, so its init parameters may carry the
    // id of an object that does not exist yet.
    ok = SetState(i, QB_STATE_PREOP);
  }
  creator->Release();
  return ok;
}

bool SystemRunner::SetState(size_t index, uint32_t target) {
  Created& created = objects_[index];
  uint32_t from = 0;
  created.object->GetObjState(&from);
  const std::vector<ParameterWrite>& init = config_.objects[index].init;
  // Init parameters go along only on the way from INIT to PREOP; any other change passes a null
  // pointer. The list is a local so that its words stay valid during the call.
  const std::vector<uint32_t> list =
      from == QB_STATE_INIT && target == QB_STATE_PREOP && !init.empty() ? BuildInitParameterList(init, Ids())
                                                                          : std::vector<uint32_t>();
  const QbResult r = created.object->SetObjState(target, &runtime_.server, list.empty() ? nullptr : list.data());
  if (QbFailed(r)) {
    const ObjectConfig& config = config_.objects[index];
    // Only a failed step down marks the object as stuck. After a failed step up, StepDown still
    // tries to lower it from the state it is in.
    if (target < from) created.stuck = true;
    Fail(config.at, "object '" + config.name + "' (" + IdText(created.id) + "): " + TransitionName(from, target) +
                        " failed with " + ResultText(r));
    exitCode_ = kExitTransition;
    return false;
  }
  // The state is read back instead of assumed. reached only grows, so the steps down leave the
  // highest state in place for the final report.
  uint32_t now = 0;
  created.object->GetObjState(&now);
  created.reached = std::max(created.reached, now);
  return true;
}

bool SystemRunner::StepUp() {
  // Every object is in SAFEOP before the first goes to OP. The targets must stay in rising order,
  // since the first one above the configured state ends the loop; with PREOP configured nothing is
  // done here.
  for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_OP}) {
    if (target > config_.state) break;
    for (size_t i = 0; i < objects_.size(); ++i)
      if (!SetState(i, target)) return false;
    if (target == QB_STATE_SAFEOP && reportAdsPorts_) ReportAdsPorts();
  }
  return true;
}

// Where outside ADS clients find the servers: the router's NetId and every
// port registered once the system is in SAFEOP (a processing unit opens its
// port when it has a context task), one line each, with the TCP front's
// address; "no server port" when none is registered.
void SystemRunner::ReportAdsPorts() {
  const std::vector<uint16_t> ports = runtime_.runtimeSystem.router.RegisteredPorts();
  const std::string front = " on 127.0.0.1:" + std::to_string(adsFrontPort_);
  if (ports.empty()) {
    output_.Line("ADS: no server port" + front);
    return;
  }
  uint8_t netId[6];
  runtime_.runtimeSystem.router.LocalNetId(netId);
  for (uint16_t port : ports)
    output_.Line("ADS: NetId " + AmsRouter::NetIdText(netId) + " port " + std::to_string(port) + front);
}

// --- cycles -----------------------------------------------------------------------

bool SystemRunner::ApplyWrite(const TimedWrite& write) {
  // Writes are applied only after CreateObjects has succeeded, so objects_ holds every configured
  // object and the index is valid.
  const Created& target = objects_[write.object.index];
  const std::vector<uint8_t> data = ParameterBytes(write.write.value, Ids());
  // Messages the object sends during the write are then shown with the cycle about to run.
  echo_.BeforeCycle(write.cycle);
  const QbResult r = target.object->SetObjPara(write.write.pid, uint32_t(data.size()), data.data(), write.write.selector);
  if (QbFailed(r)) {
    const ObjectConfig& config = config_.objects[write.object.index];
    std::string message;
    AppendF(message, "before cycle %llu: object '%s': writing parameter 0x%08X failed with 0x%08X",
            static_cast<unsigned long long>(write.cycle), config.name.c_str(), write.write.pid, uint32_t(r));
    Fail(write.at, message);
    exitCode_ = kExitTransition;
    return false;
  }
  return true;
}

bool SystemRunner::RunCycles() {
  const RunConfig& run = config_.run;
  // With 0 cycles no harness is made. The loop below still applies the writes for cycle 0 and then
  // leaves, and what follows it checks for the missing harness.
  if (run.cycles > 0) {
    HarnessConfig settings;
    settings.mode = HarnessModeOf(run.mode);
    settings.taskCount = uint32_t(tasks_.size());
    // The first task's cycle time serves the whole harness, so a run with cycles needs at least
    // one configured task.
    settings.cycleTimeNs = config_.tasks[0].cycleTimeNs;
    settings.seed = run.seed;
    settings.stopRequest = stop_;
    for (const TaskConfig& task : config_.tasks) settings.taskIds.push_back(task.id);
    try {
      harness_ = std::make_unique<Harness>(runtime_, settings);
    } catch (const std::invalid_argument& e) {
      Fail(run.at, e.what());
      exitCode_ = kExitRun;
      return false;
    }
  }
  uint64_t done = 0;
  uint64_t allocations = 0;
  // The first write not yet applied. Only this one is compared with done, so the writes must be
  // sorted by cycle. One set for the cycle count itself is still applied, after the last cycle.
  size_t next = 0;
  bool ok = true, stopped = false;
  // Cycles run in stretches that end where something is due. With 10 cycles, a write at 4 and a
  // watch of period 5, the stretches are 0 to 4, 4 to 5 and 5 to 10: the write is applied at 4,
  // the watch reported at 5 and 10.
  for (;;) {
    if (done > 0) ReportWatches(done);
    while (ok && next < config_.writes.size() && config_.writes[next].cycle == done) ok = ApplyWrite(config_.writes[next++]);
    if (!ok || done == run.cycles) break;
    // With sorted writes each of these bounds lies above done, so a stretch has at least one cycle
    // and the loop moves on.
    const uint64_t until = std::min({next < config_.writes.size() ? config_.writes[next].cycle : run.cycles,
                                     run.cycles, NextWatchCycle(done)});
    echo_.Running();
    // Every thread's allocations while the cycles run are the modules' (the
    // stand-in's own records of messages are paused).
    BeginGlobalRegion();
    ok = harness_->RunCycles(until - done);
    allocations += EndGlobalRegion();
    echo_.OutsideRun();
    if (!ok) {
      std::string message;
      AppendF(message, "the %s run failed after %llu cycles: %s", RunModeName(run.mode),
              static_cast<unsigned long long>(harness_->CyclesRun()), harness_->FailureSummary().c_str());
      Fail(run.at, message);
      if (verbose_) output_.Detail(harness_->FailureText());
      exitCode_ = kExitRun;
      break;
    }
    // done is not advanced, as the stretch may have ended early; the message below takes the count
    // from the harness. Watches due at the stretch's end are not reported.
    if (harness_->Stopped()) {
      stopped = true;
      break;
    }
    done = until;
  }
  // Needed again here because watches and writes leave the cycle column on a number when the loop
  // ends after them.
  echo_.OutsideRun();
  if (harness_) {
    std::string report = harness_->ReportText();
    while (!report.empty() && report.back() == '\n') report.pop_back();
    output_.Line(report);
    std::string line;
    AppendF(line, "allocations in the cycles: %llu", static_cast<unsigned long long>(allocations));
    output_.Line(line);
  }
  // An interrupted run still returns true, so Run goes on to the unit and symbol reports; only the
  // exit code tells the difference.
  if (stopped) {
    std::string message;
    AppendF(message, "interrupted after %llu of %llu cycles; taking the system down",
            static_cast<unsigned long long>(harness_->CyclesRun()), static_cast<unsigned long long>(run.cycles));
    output_.Failure(message);
    exitCode_ = kExitInterrupted;
  }
  return ok;
}

// The first cycle after done at which a watch is due.
uint64_t SystemRunner::NextWatchCycle(uint64_t done) const {
  // Without watches this largest value is returned, and the minimum taken in RunCycles ignores it.
  // A period must not be 0. With period 5, done 7 gives (1 + 1) * 5 = 10, and done 10 gives 15,
  // never 10 again.
  uint64_t next = std::numeric_limits<uint64_t>::max();
  for (const WatchConfig& watch : config_.watches) next = std::min(next, (done / watch.period + 1) * watch.period);
  return next;
}

// One line with every watch due after that many cycles, before the writes
// of that cycle: per watch the object, the parameter and its numbers.
void SystemRunner::ReportWatches(uint64_t cycle) {
  std::string line;
  for (const WatchConfig& watch : config_.watches) {
    if (cycle % watch.period != 0) continue;
    uint32_t want = 0;
    for (ValueType type : watch.types) want += uint32_t(ValueTypeSize(type));
    // Eight bytes are the widest value, so the buffer holds any watch of up to kMaxWatchValues
    // values.
    uint8_t buffer[kMaxWatchValues * 8] = {};
    uint32_t size = want;
    void* data = buffer;
    echo_.BeforeCycle(cycle);
    const QbResult r = objects_[watch.object.index].object->GetObjPara(watch.pid, size, data, watch.selector);
    line += line.empty() ? "" : "; ";
    AppendF(line, "%s 0x%08X =", config_.objects[watch.object.index].name.c_str(), watch.pid);
    // Success with a null pointer is reported as a failed read. The other watches of the line are
    // still read.
    if (QbFailed(r) || !data) {
      AppendF(line, " read failed with 0x%08X", uint32_t(QbFailed(r) ? r : QB_E_POINTER));
      continue;
    }
    // An object may answer with a pointer to its own bytes instead of filling the buffer.
    const auto* bytes = static_cast<const uint8_t*>(data);
    // An object may report more bytes than were asked for; only those wanted are used.
    const uint32_t got = std::min(size, want);
    uint32_t at = 0;
    for (ValueType type : watch.types) {
      const uint32_t width = uint32_t(ValueTypeSize(type));
      // Stops at the first value that is not there in full: for a U16 and a U32 with 4 bytes
      // received, the U16 is printed, the U32 would end at 6, and the line closes with "(4 of 6
      // bytes)".
      if (at + width > got) break;
      line += ' ' + NumberText(type, bytes + at);
      at += width;
    }
    if (got < want) AppendF(line, " (%u of %u bytes)", got, want);
  }
  if (!line.empty()) output_.Line("watch at cycle " + std::to_string(cycle) + ": " + line);
}

// What a processing unit publishes after the run: its status words (data
// area 0) and the timings of its lines (data area 19: seven arrays of 16
// f64, one entry per line, in microseconds).
void SystemRunner::ReportUnitAreas() {
  static const char* const kTimingNames[] = {"input step", "mover step", "input end to output step", "output step",
                                             "input step to mover step", "entry 6", "output step to second output step"};
  constexpr uint32_t kStatusWordArea = 0, kLineTimingArea = 19, kTimingLines = 16, kTimingArrays = 7;
  constexpr uint32_t kLineCountPid = 0x9C;
  // The area number sits in the bits from 24 up, below the top bit: area 19 gives 0x93000000, area
  // 0 gives 0x80000000.
  const auto areaPid = [](uint32_t area) { return 0x80000000u | (area << 24); };
  for (size_t i = 0; i < objects_.size(); ++i) {
    const std::string& className = classNames_[i];
    // Units are told by the end of their class name. The leading "::" keeps out classes whose
    // longer name merely ends in the same letters.
    const std::string suffix = "::KyrProcessingUnit";
    if (className.size() < suffix.size() || className.compare(className.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    IComponentObject* unit = objects_[i].object;
    const std::string name = "object '" + config_.objects[i].name + "': ";
    uint32_t words[4] = {};
    uint32_t size = sizeof words;
    void* data = words;
    if (QbSucceeded(unit->GetObjPara(areaPid(kStatusWordArea), size, data, 0))) {
      std::string line;
      AppendF(line, "status words %u, %u, %u, %u", words[0], words[1], words[2], words[3]);
      output_.Line(name + line);
    }
    uint32_t lines = 0;
    size = sizeof lines;
    data = &lines;
    double timings[kTimingArrays][kTimingLines] = {};
    // A unit that does not answer for its line count or its timings is passed over without a
    // message; its status words may already be printed.
    if (QbFailed(unit->GetObjPara(kLineCountPid, size, data, 0))) continue;
    size = sizeof timings;
    data = timings;
    if (QbFailed(unit->GetObjPara(areaPid(kLineTimingArea), size, data, 0))) continue;
    // The count comes from the unit, while the arrays hold 16 lines, so both limits apply.
    for (uint32_t l = 0; l < lines && l < kTimingLines; ++l) {
      std::string line;
      AppendF(line, "line %u timings (us):", l);
      for (uint32_t k = 0; k < kTimingArrays; ++k) AppendF(line, "%s %s %.1f", k ? "," : "", kTimingNames[k], timings[k][l]);
      output_.Line(name + line);
    }
  }
}

// Every symbol the objects published at their tasks, read by name as the
// owner's parameter read, while the system is still up.
void SystemRunner::ReportSymbols() {
  for (size_t t = 0; t < tasks_.size(); ++t) {
    const TaskSymbolRegistry& registry = tasks_[t]->SymbolRegistry();
    const std::vector<TaskSymbol> symbols = registry.Symbols();
    std::string head;
    AppendF(head, "task '%s': %zu symbols", config_.tasks[t].name.c_str(), symbols.size());
    output_.Line(head);
    for (const TaskSymbol& symbol : symbols) {
      std::string line = "symbol " + PrintableText(symbol.name) + " (" + PrintableText(symbol.type) + "): ";
      // Checked before the buffer is made, so that a huge size never leads to an allocation. A
      // symbol of exactly 1048576 bytes is still read.
      if (symbol.size > kMaxSymbolBytes) {
        AppendF(line, "%u bytes, more than the host reads", symbol.size);
        output_.Line(line);
        continue;
      }
      std::vector<uint8_t> value(symbol.size);
      uint32_t size = symbol.size;
      const QbResult r = registry.Read(runtime_.server, symbol.name, size, value.data());
      // A failed read takes only its own line; the remaining symbols are still listed.
      if (QbFailed(r))
        AppendF(line, "read failed with 0x%08X", uint32_t(r));
      else
        line += SymbolValueText(symbol.type, value.data(), std::min(size, symbol.size));
      output_.Line(line);
    }
  }
}

// --- shut-down ------------------------------------------------------------------------

void SystemRunner::StepDown() {
  for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
    // Within each state the objects go down in reverse order of creation, and all have had their
    // turn before the next lower state is tried.
    for (size_t i = objects_.size(); i-- > 0;) {
      uint32_t state = 0;
      objects_[i].object->GetObjState(&state);
      // An object already at or below the target is left alone: one that only got to PREOP is
      // first touched in the INIT pass. A failure does not stop the others, but it does set the
      // exit code, even after a good run.
      if (state > target && !objects_[i].stuck) SetState(i, target);
    }
  }
}

void SystemRunner::ReportFinalStates() {
  for (size_t i = 0; i < config_.objects.size(); ++i) {
    const ObjectConfig& config = config_.objects[i];
    // Objects are stored in the configuration's order and creation stops at the first failure, so
    // the indexes past the end are those never created.
    if (i >= objects_.size()) {
      output_.Line("object '" + config.name + "': not created");
      continue;
    }
    uint32_t state = 0;
    objects_[i].object->GetObjState(&state);
    output_.Line("object '" + config.name + "' (" + IdText(objects_[i].id) + ", " + classNames_[i] + "): reached " +
                 StateName(objects_[i].reached) + ", final state " + StateName(state));
  }
}

void SystemRunner::ReleaseObjects() {
  // The last created is released first. Taking each entry out at once makes a second call, such as
  // the destructor's after Run, find nothing to do.
  while (!objects_.empty()) {
    objects_.back().object->Release();
    objects_.pop_back();
  }
}

}  // namespace qbstandin
