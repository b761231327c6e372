// Call-logging fakes of what a processing line and its units call: the
// Repository's creators, the two units, the mover detection, the module
// position tables, the LYP systems and a task object with scripted time
// stamps. Every fake logs the core's calls with the calling task (the
// stand-in task whose cycle runs on the calling thread, 0 outside a cycle)
// in the order they arrive; answers come from fields the test sets.
//
// The log reserves its room up front, so logging allocates nothing in the
// cycle. Fakes that are runtime objects never destroy themselves: the test
// owns them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/IoProcessingUnit.h"
#include "core/MoverProcessingUnit.h"
#include "core/NeighbourInterfaces.h"
#include "core/NeighbourViews.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/RepositoryInterface.h"
#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"
#include "server/Task.h"

namespace coretest {

using namespace QbIoKyr;

// Lets tests watch how a processing line drives its neighbours. The units, detection, tables and
// LYP systems write their calls into a CallLog, which stamps them with the task running on the
// calling thread. FakeRepository hands out the units, either the fakes it holds or real ones it
// configures and takes to PREOP, and ScriptedTask supplies time stamps and accepts the cyclic
// driver. Fakes hold the log by reference or pointer, so it must outlive them. Tests then read the
// log by task or count a name in it.
inline uint32_t CallingTask() {
  qbstandin::TaskObject* task = qbstandin::TaskObject::Current();
  return task ? task->ObjectId() : 0;
}

// One logged call. What a and b mean is up to the fake that logs, for example a line index and a
// mover count. The name is kept as a bare pointer, so it must be a literal or other text that
// outlives the log.
struct Call {
  uint32_t task;
  const char* what;
  uint32_t a;
  uint32_t b;
};

class CallLog {
 public:
  // The room is 2^18 = 262,144 entries, and Add does not grow the vector beyond it.
  CallLog() { calls_.reserve(1u << 18); }

  // The lock lets cycles on several threads log at once; the entries stand in the order in which
  // the threads got the lock.
  void Add(const char* what, uint32_t a = 0, uint32_t b = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A full log drops further calls instead of reallocating inside a cycle, so once it is full a
    // count no longer tells how many calls came.
    if (calls_.size() < calls_.capacity()) calls_.push_back({CallingTask(), what, a, b});
  }
  // Returns a copy made under the lock, so a test can walk it while cycles go on logging.
  std::vector<Call> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Filters a snapshot, so the lock is held for the copy alone, and the order of the task's calls
  // is kept.
  std::vector<Call> OfTask(uint32_t task) const {
    std::vector<Call> out;
    for (const Call& c : All()) {
      if (c.task == task) out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> Names(uint32_t task) const {
    std::vector<std::string> out;
    for (const Call& c : OfTask(task)) out.emplace_back(c.what);
    return out;
  }
  // Lists only the calls made outside a cycle, not those of all tasks.
  std::vector<std::string> Names() const { return Names(0); }
  size_t Count(const char* what) const {
    size_t n = 0;
    // Compares the text and not the pointers, since equal literals from different places need not
    // share an address.
    for (const Call& c : All()) n += std::string(c.what) == what ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // clear() keeps the capacity, so logging after a Clear still allocates nothing.
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Counts the non-null entries of a mover list and asks each for its id, so a
// released mover would be read (and caught by the sanitizers).
inline uint32_t TouchMovers(SdkVector<MoverInterface*>* movers) {
  uint32_t live = 0;
  // A null list counts as 0, the same as an empty one; RangeCount below keeps the two apart.
  if (!movers) return 0;
  for (MoverInterface* mover : *movers) {
    if (!mover) continue;
    // The id is not needed: the virtual call has to read the object, and that read is what exposes
    // a mover already released.
    mover->GetObjectId();
    ++live;
  }
  return live;
}

// A null list gives 0xFFFFFFFF and an empty one 0, so a log entry tells whether the core passed no
// ranges at all or a list without entries.
inline uint32_t RangeCount(const SdkVector<ProcessingRange>* ranges) {
  return ranges ? static_cast<uint32_t>(ranges->Size()) : 0xFFFFFFFFu;
}

// A runtime object the test owns: references never end it.
class OwnedObject : public ObjectBase {
 public:
  // References are counted but have no effect on the object's life; a test reads the balance
  // through References().
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }
  void Destroy(uint32_t) override {}
  uint32_t References() const { return refs_; }

  // What each transition answers, and the log it reports to.
  QbResult psResult = QB_OK, soResult = QB_OK, osResult = QB_OK, spResult = QB_OK;
  // Without a log the transitions still give their answers, they just go unrecorded.
  CallLog* log = nullptr;
  const char* logName = "unit";

  // Each transition answers its own field, so a test can make a single one fail, say through
  // soResult, and then read from the log which others were still called.
  QbResult SetObjStatePS(const void*) override { return Note("PS", psResult); }
  QbResult SetObjStateSO() override { return Note("SO", soResult); }
  QbResult SetObjStateOS() override { return Note("OS", osResult); }
  QbResult SetObjStateSP() override { return Note("SP", spResult); }

 protected:
  explicit OwnedObject(const QbGuid& clsid) : ObjectBase(clsid) {}
  // Protected, so nothing outside can delete the object through an OwnedObject pointer.
  ~OwnedObject() = default;

 private:
  // The entry is written before the answer goes back, so transitions that fail appear in the log
  // too.
  QbResult Note(const char* transition, QbResult r) {
    if (log) log->Add(transition);
    return r;
  }
  // Starts at 0 and not at 1, as the test's ownership is not counted: when the core has given back
  // what it took, the count is 0 again.
  std::atomic<uint32_t> refs_{0};
};

inline constexpr QbGuid kFakeUnitClass = QbMakeGuid("{0A11CE55-0000-4000-8000-00000000FA4E}");

// Plays both the handle the core gets from the Repository and the interface behind that handle, so
// a test reaches everything through one object. Cyclic calls and module changes are logged;
// getters answer from the fields.
class FakeIoUnit final : public OwnedObject, public IIoProcessingUnitHandle, public IoProcessingInterface {
 public:
  FakeIoUnit() : OwnedObject(kFakeUnitClass) {}

  // Reached through ObjectBase as well as through the handle interface; the one override sends
  // both to the count in OwnedObject.
  uint32_t AddRef() override { return OwnedObject::AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    // The cast to the handle type must come before the pointer becomes void: with several bases,
    // the handle part can lie at another address than the object itself.
    if (iid == IID_IIoProcessingUnitHandle) return AnswerInterface(static_cast<IIoProcessingUnitHandle*>(this), out);
    return ObjectBase::QueryInterface(iid, out);
  }
  uint32_t Release() override { return OwnedObject::Release(); }
  void Destroy(uint32_t) override {}
  // With handsOutInterface false the core holds a valid handle but gets no interface from it, a
  // different failure from the empty entry of FakeRepository's Fail mode.
  IoProcessingInterface* GetProcessingInterface() override { return handsOutInterface ? this : nullptr; }
  // Not faked: the call goes on to ObjectBase, so the core meets the behaviour of the real lock.
  QbResult TryLockOp() override { return ObjectBase::TryLockOp(); }
  QbResult UnlockOp() override { return ObjectBase::UnlockOp(); }

  ProcessImageRegistry* GetProcessImageRegistry() override { return images; }
  bool AreModulesReady() override { return ready; }
  ObjectLogger* GetLogger() override { return nullptr; }
  void SetLogger(ObjectLogger*) override {}
  SdkVector<IMotorModule*>* GetModuleList() override { return &modules; }
  ObjectRegistry* GetRegistry() override { return nullptr; }
  void SetRegistry(ObjectRegistry*) override {}
  ProcessingLineInterface* GetLine() override { return line; }
  void SetLine(ProcessingLineInterface* l) override { line = l; }
  void AddModule(IMotorModule* module) override {
    modules.PushBack(module);
    if (log) log->Add("IO.AddModule");
  }
  // Gives the scripted answer only; the list keeps the module, and the call is not logged.
  bool RemoveModule(IMotorModule*) override { return removeAnswer; }
  // Logs the ordinal first and the range count second, so a call for ordinal 1 with two ranges
  // becomes IO.CycleInput, 1, 2.
  void CycleInput(uint16_t ordinal, const SdkVector<ProcessingRange>* ranges) override {
    if (log) log->Add("IO.CycleInput", ordinal, RangeCount(ranges));
  }
  void CycleOutput(uint16_t ordinal, const SdkVector<ProcessingRange>* ranges) override {
    if (log) log->Add("IO.CycleOutput", ordinal, RangeCount(ranges));
  }
  void ClearModules() override {
    modules.Clear();
    if (log) log->Add("IO.ClearModules");
  }

  // Starts false, so a test has to set it before AreModulesReady lets the core go on.
  bool ready = false;
  bool handsOutInterface = true;
  bool removeAnswer = true;
  // The images the unit's modules filed; none by default.
  ProcessImageRegistry* images = nullptr;
  ProcessingLineInterface* line = nullptr;
  SdkVector<IMotorModule*> modules;
};

// Built like FakeIoUnit, but its interface is handed out in every case. Only the two cyclic calls
// and the state transitions are logged; a mover added shows up in the list and not in the log.
class FakeMoverUnit final : public OwnedObject, public IMoverProcessingUnitHandle, public MoverProcessingInterface {
 public:
  FakeMoverUnit() : OwnedObject(kFakeUnitClass) {}

  uint32_t AddRef() override { return OwnedObject::AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    // As in FakeIoUnit, the pointer must be the handle part of the object; ids not known here go
    // to ObjectBase.
    if (iid == IID_IMoverProcessingUnitHandle)
      return AnswerInterface(static_cast<IMoverProcessingUnitHandle*>(this), out);
    return ObjectBase::QueryInterface(iid, out);
  }
  uint32_t Release() override { return OwnedObject::Release(); }
  void Destroy(uint32_t) override {}
  MoverProcessingInterface* GetProcessingInterface() override { return this; }
  QbResult TryLockOp() override { return ObjectBase::TryLockOp(); }
  QbResult UnlockOp() override { return ObjectBase::UnlockOp(); }

  ModulePositionTablesInterface* GetModulePositionTables() override { return nullptr; }
  void SetModulePositionTables(ModulePositionTablesInterface*) override {}
  MoverDetectionInterface* GetMoverDetection() override { return nullptr; }
  void SetMoverDetection(MoverDetectionInterface*) override {}
  SdkVector<MoverInterface*>* GetMoverList() override { return &movers; }
  ProcessingLineInterface* GetLine() override { return line; }
  void SetLine(ProcessingLineInterface* l) override { line = l; }
  void AddMover(MoverInterface* mover) override { movers.PushBack(mover); }
  bool RemoveMover(MoverInterface*) override { return true; }
  void CycleMovers() override {
    if (log) log->Add("MPU.CycleMovers");
  }
  void CycleMoverUpdates() override {
    if (log) log->Add("MPU.CycleMoverUpdates");
  }

  ProcessingLineInterface* line = nullptr;
  SdkVector<MoverInterface*> movers;
};

// Logs what a line calls on the detection in its cycle, plus SetEnabled; requests and settings are
// accepted without a trace. The log is taken by reference and is therefore required, while the
// units take it as an optional pointer.
class FakeDetection final : public MoverDetectionInterface {
 public:
  explicit FakeDetection(CallLog& l) : log(l) {}
  void Destroy(uint32_t) override {}
  QbResult RequestDetection() override { return QB_OK; }
  QbResult RequestRedetection() override { return QB_OK; }
  void ForwardArrive() override {}
  void SetTrigger(uint32_t) override {}
  // One value serves whichever DetectionValue is asked for, so a write through the pointer changes
  // the answer for all of them.
  uint32_t* GetValue(DetectionValue) override { return &value; }
  // This getter and the next give the same byte, so setting flag raises both flags at once.
  uint8_t* GetAllValidFlag() override { return &flag; }
  uint8_t* GetInputsCheckFailedFlag() override { return &flag; }
  double* GetMoverWidth() override { return &width; }
  void SetDumpTrigger(IDumpTrigger*) override {}
  void SetWaitLimit(uint32_t) override {}
  void SetMoverIdDetection(MoverIdDetectionInterface*) override {}
  void SetLogger(ObjectLogger*) override {}
  void Cycle() override { log.Add("Detection.Cycle"); }
  void FinishIfFinalState() override { log.Add("Detection.FinishIfFinalState"); }
  void NotifyClient() override { log.Add("Detection.NotifyClient"); }
  void SetEnabled(bool enabled) override { log.Add("Detection.SetEnabled", enabled ? 1 : 0); }
  // The list is walked as part of the call, so the entry carries the number of live movers: three
  // entries, one of them null, log 2.
  void CyclicMoverUpdate(uint32_t lineIndex, SdkVector<MoverInterface*>* movers) override {
    log.Add("Detection.CyclicMoverUpdate", lineIndex, TouchMovers(movers));
  }
  void SetSortOrder(uint32_t) override {}
  void SetParameter97(uint8_t) override {}
  void SetFrozenSupervision(bool) override {}
  void SetDetectionWindow(uint32_t, double) override {}
  void Initialize() override {}
  void RequestRedetectionState() override {}

  CallLog& log;
  uint32_t value = 0;
  uint8_t flag = 0;
  double width = 0;
};

// Computes no positions: it notes which table step was called and with which line index, state,
// ordinal or range count, which is enough to check the order of steps within a cycle.
class FakePositionTables final : public ModulePositionTablesInterface {
 public:
  explicit FakePositionTables(CallLog& l) : log(l) {}
  void Destroy(uint32_t) override {}
  void ResizeTaskRecords(uint64_t) override {}
  void SetLogger(ObjectLogger*) override {}
  QbResult Initialize(ObjectRegistry*) override { return QB_OK; }
  void SelectCorrectionCurves(bool, uint32_t) override {}
  void SelectSecondCurves(uint32_t) override {}
  void EnableTaskMode() override {}
  void SetCoilCurrentPattern(const SharedPtr<CoilCurrentPatternInterface>&) override {}
  CoilCurrentPatternInterface* GetCoilCurrentPattern() override { return nullptr; }
  void CombineTaskStates() override { log.Add("Tables.CombineTaskStates"); }
  uint32_t GetSystemDriveState() override { return 0; }
  void CountState(uint32_t lineIndex, uint32_t state) override { log.Add("Tables.CountState", lineIndex, state); }
  void ClearRanges(const SdkVector<ProcessingRange>* ranges) override { log.Add("Tables.ClearRanges", RangeCount(ranges)); }
  // Touches the movers as FakeDetection does, so a mover released too early is noticed in this
  // step as well.
  void RunMoverUpdates(uint32_t lineIndex, SdkVector<MoverInterface*>* movers) override {
    log.Add("Tables.RunMoverUpdates", lineIndex, TouchMovers(movers));
  }
  void WriteDriveOutputs(uint16_t ordinal, const SdkVector<ProcessingRange>* ranges) override {
    log.Add("Tables.WriteDriveOutputs", ordinal, RangeCount(ranges));
  }
  void WriteSimulatedOutputs(uint16_t ordinal, const SdkVector<ProcessingRange>* ranges) override {
    log.Add("Tables.WriteSimulatedOutputs", ordinal, RangeCount(ranges));
  }

  CallLog& log;
};

// Logs the three range calls a line makes; ready and ranges are set by the test.
class FakeLypModuleSystem final : public LypModuleSystemInterface {
 public:
  explicit FakeLypModuleSystem(CallLog& l) : log(l) {}
  void Destroy(uint32_t) override {}
  QbResult Initialize(ObjectRegistry*) override { return QB_OK; }
  bool IsReady() override { return ready; }
  // Hands out the address of the field, so a change the test makes to ranges is seen without a new
  // call.
  const SdkVector<TaskRange>* GetRanges() override { return &ranges; }
  void ClearReceiveFlags(uint16_t lineIndex, const SdkVector<ProcessingRange>* r) override {
    log.Add("LypModules.ClearReceiveFlags", lineIndex, RangeCount(r));
  }
  // The TaskInfo is not looked into: the entry has 0 in its first place, where ClearReceiveFlags
  // logs the line index.
  void ReceiveRanges(const TaskInfo*, const SdkVector<ProcessingRange>* r) override {
    log.Add("LypModules.ReceiveRanges", 0, RangeCount(r));
  }
  void SendRanges(const TaskInfo*, const SdkVector<ProcessingRange>* r) override {
    log.Add("LypModules.SendRanges", 0, RangeCount(r));
  }

  CallLog& log;
  bool ready = true;
  SdkVector<TaskRange> ranges;
};

// Works as FakeLypModuleSystem does, with a single cyclic call, and reports no register records: a
// null pointer together with a count of 0.
class FakeLypBaseUnitSystem final : public LypBaseUnitSystemInterface {
 public:
  explicit FakeLypBaseUnitSystem(CallLog& l) : log(l) {}
  void Destroy(uint32_t) override {}
  QbResult Initialize(ObjectRegistry*) override { return QB_OK; }
  bool IsReady() override { return ready; }
  const SdkVector<TaskRange>* GetRanges() override { return &ranges; }
  void CycleRanges(const TaskInfo*, const SdkVector<ProcessingRange>* r) override {
    log.Add("LypBaseUnits.CycleRanges", 0, RangeCount(r));
  }
  const LypRegisterRecord* GetRegisterRecords() override { return nullptr; }
  uint32_t GetRegisterRecordCount() override { return 0; }

  CallLog& log;
  bool ready = true;
  SdkVector<TaskRange> ranges;
};

// The Repository's creators. Real: real units, made and taken to PREOP at
// the server as the Repository does, given the registry and logger (I/O
// unit) or the position tables and detection (mover unit). Fake: the fake
// units above. Fail: empty entries.
class FakeRepository final : public RepositoryInterface {
 public:
  enum class Mode { Real, Fake, Fail };

  FakeRepository(IObjectServer* s, Mode m) : server(s), mode(m) {}
  // Drops the references Keep filed, the I/O units before the mover units. The raw pointers in
  // ioObjects and moverObjects hold no reference and need no release.
  ~FakeRepository() {
    ioEntries.clear();
    moverEntries.clear();
  }

  void Destroy(uint32_t) override {}
  InterfaceEntry<> CreateProcessingLine(uint32_t) override { return {}; }
  InterfaceEntry<> CreateIoProcessingUnit() override {
    // Counted before the mode is looked at, so attempts that fail are counted too.
    ++ioCreations;
    if (mode == Mode::Fail) return {};
    // The fake is a member, so repeated creations hand out the same unit, and no entry may still
    // hold it when the repository ends.
    if (mode == Mode::Fake || fakeIoOnly) return InterfaceEntry<>(static_cast<IIoProcessingUnitHandle*>(&fakeIo), 0);
    auto* unit = NewComponentObject<Core::IoProcessingUnit>();
    // Registry and logger go in before Keep, because Keep takes the unit to PREOP before the core
    // sees it.
    unit->SetRegistry(registry);
    unit->SetLogger(logger);
    return Keep(unit, "IOPU", IID_IIoProcessingUnitHandle, ioEntries);
  }
  InterfaceEntry<> CreateMoverProcessingUnit() override {
    ++moverCreations;
    if (mode == Mode::Fail) return {};
    if (mode == Mode::Fake) return InterfaceEntry<>(static_cast<IMoverProcessingUnitHandle*>(&fakeMover), 0);
    auto* unit = NewComponentObject<Core::MoverProcessingUnit>();
    // Tables and detection are set first for the same reason: the unit must have them when Keep
    // raises its state.
    unit->SetModulePositionTables(tables);
    unit->SetMoverDetection(detection);
    return Keep(unit, "MPU", IID_IMoverProcessingUnitHandle, moverEntries);
  }

  // The last unit made, as its runtime object.
  IComponentObject* LastIo() const { return ioObjects.empty() ? nullptr : ioObjects.back(); }
  // Null until a real unit has been made, since fake units are not listed. The pointer carries no
  // reference and holds only as long as an entry keeps the unit alive.
  IComponentObject* LastMover() const { return moverObjects.empty() ? nullptr : moverObjects.back(); }

  IObjectServer* server;
  Mode mode;
  // These four pointers are read when a real unit is made; changing them here later does not reach
  // units already handed out.
  ObjectRegistry* registry = nullptr;
  ObjectLogger* logger = nullptr;
  ModulePositionTablesInterface* tables = nullptr;
  MoverDetectionInterface* detection = nullptr;
  bool fakeIoOnly = false;  // a fake I/O unit also in Real mode
  int ioCreations = 0, moverCreations = 0;
  FakeIoUnit fakeIo;
  FakeMoverUnit fakeMover;
  std::vector<InterfaceEntry<>> ioEntries, moverEntries;  // the Repository's own references
  std::vector<IComponentObject*> ioObjects, moverObjects;

 private:
  // Gives the unit an id from the server and a name, raises it to PREOP and files it twice: as an
  // entry that keeps it alive and as a raw pointer for LastIo or LastMover.
  template <typename Unit>
  InterfaceEntry<> Keep(Unit* unit, const char* name, const QbGuid& iid, std::vector<InterfaceEntry<>>& list) {
    uint32_t id = 0;
    server->AssignObjectId(&id);
    unit->SetObjectId(id);
    unit->SetObjectName(name);
    void* handle = nullptr;
    // The reference that comes with the handle passes into the entry below, so it is not released
    // here.
    unit->QueryInterface(iid, &handle);
    // The void pointer is cast straight to IBaseInterface, which relies on that base lying at the
    // very start of the handle interface.
    InterfaceEntry<> entry = InterfaceEntry<>::Adopt(static_cast<IBaseInterface*>(handle), id);
    unit->SetObjState(QB_STATE_PREOP, server, nullptr);
    (&list == &ioEntries ? ioObjects : moverObjects).push_back(unit);
    // This copy keeps the unit alive after the core has let go of the returned entry, so a test
    // can still look at it.
    list.push_back(entry);
    return entry;
  }
};

// A task object with scripted u32 time stamps (each read takes the next;
// the last repeats) and a cyclic caller that records what it is given.
inline constexpr QbGuid kScriptedTaskClass = QbMakeGuid("{0A11CE55-0000-4000-8000-0000000074A5}");

// Is both the task object and the cyclic caller a driver registers with. Either interface can be
// switched off by its field, so a test can offer a task without a caller or a caller without a
// task.
class ScriptedTask final : public OwnedObject, public ITaskObject, public ICyclicIoCaller {
 public:
  ScriptedTask() : OwnedObject(kScriptedTaskClass) {}

  uint32_t AddRef() override { return OwnedObject::AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    // An interface that is switched off falls through to ObjectBase, as an unknown id does.
    if (iid == IID_ITaskObject && answersTask) return AnswerInterface(static_cast<ITaskObject*>(this), out);
    if (iid == IID_ICyclicIoCaller && answersCaller) return AnswerInterface(static_cast<ICyclicIoCaller*>(this), out);
    return ObjectBase::QueryInterface(iid, out);
  }
  uint32_t Release() override { return OwnedObject::Release(); }
  void Destroy(uint32_t) override {}

  // Fixed answers serve for the values no test scripts; cycle time, CPU id and time stamps come
  // from fields.
  QbResult GetValueA(uint64_t* v) override { return Put(v, uint64_t{7}); }
  QbResult GetCycleTime(uint32_t* ns) override { return Put(ns, cycleTimeNs); }
  QbResult GetValueC(uint32_t* v) override { return Put(v, uint32_t{3}); }
  QbResult GetValueB(uint64_t* v) override { return Put(v, uint64_t{9}); }
  QbResult GetPriority(uint32_t* v) override { return Put(v, uint32_t{3}); }
  QbResult GetCycleCount(uint64_t* v) override { return Put(v, uint64_t{7}); }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }
  QbResult Reserved10() override { return QB_E_NOTIMPL; }
  QbResult Reserved11() override { return QB_E_NOTIMPL; }
  QbResult GetBarrierValue(uint32_t* v) override { return Put(v, uint32_t{1}); }
  QbResult GetTimeStamp32(uint32_t* v) override {
    // With stamps 100 and 250 the reads give 100, 250, 250 and so on; without stamps each read
    // gives 0.
    const uint32_t stamp = stamps.empty() ? 0 : stamps[next < stamps.size() ? next : stamps.size() - 1];
    // Counts on past the end of the script, so next also tells how often the stamp was read;
    // setting it to 0 replays the script.
    ++next;
    return Put(v, stamp);
  }
  QbResult Reserved14() override { return QB_E_NOTIMPL; }
  QbResult GetCpuId(uint32_t* cpu) override { return Put(cpu, cpuId); }

  // Keeps only the latest registration and takes no reference to the driver. The cookie is the
  // same for each call, so a test can compare it with removedCookie after the driver has been
  // taken off.
  QbResult AddIoDriver(ICyclicIoDriver* driver, void* context, uint32_t sortValue, uint64_t* cookie) override {
    addedDriver = driver;
    addedContext = context;
    addedSortValue = sortValue;
    *cookie = 0x5EED;
    return QB_OK;
  }
  QbResult RemoveIoDriver(uint64_t cookie) override {
    removedCookie = cookie;
    return QB_OK;
  }

  std::vector<uint32_t> stamps;
  size_t next = 0;
  // 250,000 ns, which is a cycle of 250 microseconds.
  uint32_t cycleTimeNs = 250000;
  uint32_t cpuId = 2;
  bool answersTask = true;
  bool answersCaller = true;
  ICyclicIoDriver* addedDriver = nullptr;
  void* addedContext = nullptr;
  uint32_t addedSortValue = 0;
  uint64_t removedCookie = 0;

 private:
  // Shared by the getters: a null pointer answers QB_E_POINTER and nothing is written. Two type
  // parameters let the value have another type than the target.
  template <typename T, typename V>
  static QbResult Put(T* out, V value) {
    if (!out) return QB_E_POINTER;
    *out = value;
    return QB_OK;
  }
};

}  // namespace coretest
