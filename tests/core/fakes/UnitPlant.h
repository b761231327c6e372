// A processing unit in a stand-in runtime as the module makes it, with the
// real processing lines, the least neighbours of the module and the
// teaching objects, and with fakes where a test needs to see or steer:
// the I/O and mover units of the lines log their cycle steps with the
// calling task, the mover detection's counters are the test's, and parts
// and modules answer from fields. Messages go to the runtime's server log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/KyrProcessingLine.h"
#include "core/KyrProcessingUnit.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitRegistry.h"
#include "core/SharedValueTable.h"
#include "core/fakes/CurrentTablesFake.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/NeighbourFakes.h"
#include "core/fakes/RegistrationFakes.h"
#include "diagnostics/DumpWriter.h"
#include "framework/module/ClassTable.h"
#include "framework/object/ObjectMemory.h"
#include "ona/LypSystems.h"
#include "server/Runtime.h"
#include "signals/CoilCurrentPatterns.h"
#include "signals/SignalChainCache.h"
#include "signals/TeachingDataFile.h"
#include "signals/TeachingProcedure.h"
#include "simulation/KyrSimulation.h"
#include "track/IdDetectionClient.h"
#include "track/ModulePositionTables.h"
#include "track/MoverIdDetection.h"

namespace coretest {

using namespace QbIoKyr;

// The id MakeUnit gives the unit under test; the next constant is the base from which PlantTask
// counts the task ids.
inline constexpr uint32_t kPlantUnitId = 0x03010010;
inline constexpr uint32_t kPlantFirstTask = 0x02010010;
inline constexpr uint32_t kPidContextTask = 0x03002060;
inline constexpr uint32_t kPidAuxTask = 0x03002061;
inline constexpr uint32_t kPidCompanionTask = 0x03080233;

// Takes a zero-based index, so PlantTask(2) is 0x02010012, the id AddTask(2) gives its task. A
// module or mover can therefore name its task before that task is created.
inline uint32_t PlantTask(uint32_t index) { return kPlantFirstTask + index; }

// The mover detection the unit gets: its published values are the test's;
// Cycle counts its calls and, from call `succeedAt` on (0: never), reports
// the given number of movers found and valid with result 2.
class ScriptedDetection final : public MoverDetectionInterface {
 public:
  explicit ScriptedDetection(CallLog& l) : log(l) {}
  // Does nothing, because the detection is a member of the fixture and ends with it; freeing it
  // here would destroy it twice.
  void Destroy(uint32_t) override {}
  QbResult RequestDetection() override { return QB_OK; }
  QbResult RequestRedetection() override { return QB_OK; }
  void ForwardArrive() override {}
  void SetTrigger(uint32_t) override {}
  // Hands out an address inside `values`. Whoever keeps the pointer sees later writes by the test
  // or by Cycle without asking again, as long as the detection lives.
  uint32_t* GetValue(DetectionValue which) override { return &values[static_cast<uint32_t>(which)]; }
  uint8_t* GetAllValidFlag() override { return &allValid; }
  uint8_t* GetInputsCheckFailedFlag() override { return &inputsFailed; }
  double* GetMoverWidth() override { return &width; }
  void SetDumpTrigger(IDumpTrigger* t) override { trigger = t; }
  void SetWaitLimit(uint32_t cycles) override { waitLimit = cycles; }
  void SetMoverIdDetection(MoverIdDetectionInterface* p) override { partner = p; }
  void SetLogger(ObjectLogger*) override {}
  // The call is counted before the comparison, so succeedAt = 3 lets calls 1 and 2 leave the
  // values alone and call 3 publish. Each later call writes the three values again and replaces
  // what a test set in between. The flags and the width are not touched here.
  void Cycle() override {
    log.Add("Detection.Cycle");
    ++cycles;
    if (succeedAt != 0 && cycles >= succeedAt) {
      Value(DetectionValue::MoversDetected) = movers;
      Value(DetectionValue::MoversValid) = movers;
      Value(DetectionValue::Result) = 2;
    }
  }
  void FinishIfFinalState() override { log.Add("Detection.FinishIfFinalState"); }
  void NotifyClient() override { log.Add("Detection.NotifyClient"); }
  void SetEnabled(bool) override {}
  void CyclicMoverUpdate(uint32_t, SdkVector<MoverInterface*>*) override {}
  void SetSortOrder(uint32_t order) override { sortOrder = order; }
  void SetParameter97(uint8_t) override {}
  void SetFrozenSupervision(bool) override {}
  void SetDetectionWindow(uint32_t, double) override {}
  void Initialize() override { ++initializations; }
  void RequestRedetectionState() override {}
  const SdkVector<DetectionRecord>* LastRecords() override { return nullptr; }
  uint32_t* DetectionCycleCount() override { return nullptr; }
  const SdkVector<uint32_t>* SearchedTrackIds() override { return nullptr; }

  uint32_t& Value(DetectionValue which) { return values[static_cast<uint32_t>(which)]; }

  CallLog& log;
  // The enumerator is used as the index without a check, so a DetectionValue used here must be
  // below 8.
  uint32_t values[8] = {};
  uint8_t allValid = 0, inputsFailed = 0;
  double width = 0;
  IDumpTrigger* trigger = nullptr;
  MoverIdDetectionInterface* partner = nullptr;
  uint32_t waitLimit = 0;
  uint32_t sortOrder = 0;
  uint32_t initializations = 0;
  uint32_t cycles = 0;
  uint32_t succeedAt = 0;
  uint32_t movers = 1;
};

// The plant's detection for the Repository's creator, which takes no
// context; the plant sets it while it lives.
inline ScriptedDetection*& PlantDetection() {
  static ScriptedDetection* detection = nullptr;
  return detection;
}

// Returns the fixture's own object and makes no new one. Its counters and values therefore carry
// on when a test replaces the unit.
inline MoverDetectionInterface* CreatePlantDetection(ObjectRegistry*) { return PlantDetection(); }

// A teaching procedure that logs the unit's calls with the calling task.
class SpyTeaching final : public TeachingProcedureInterface {
 public:
  explicit SpyTeaching(CallLog& l) : log(l) {}
  void Destroy(uint32_t) override {}
  // Keeps the registry and the file access for the test to compare, then returns `initAnswer`; a
  // test sets a failure code there to steer the unit into its error path.
  QbResult Init(ObjectRegistry* r, FileSystemAccess* f, ObjectLogger*) override {
    log.Add("Teaching.Init");
    registry = r;
    files = f;
    return initAnswer;
  }
  bool IsReady() override { return true; }
  bool AllModulesHaveDefaults() override { return true; }
  void MarkReady() override { log.Add("Teaching.MarkReady"); }
  QbResult StartMovement(uint32_t, const void*) override { return QB_OK; }
  QbResult StartStandstill(uint32_t, const void*) override { return QB_OK; }
  QbResult Stop() override { return QB_OK; }
  QbResult RequestSave() override { return QB_OK; }
  uint8_t* GetSaveFlag() override { return &saveFlag; }
  uint32_t* GetState() override { return &state; }
  TeachingDataFileInterface* GetDataFile() override { return nullptr; }
  void RunCycle() override { log.Add("Teaching.RunCycle"); }
  QbResult SaveIfRequested() override {
    log.Add("Teaching.SaveIfRequested");
    return QB_OK;
  }

  CallLog& log;
  QbResult initAnswer = QB_OK;
  ObjectRegistry* registry = nullptr;
  FileSystemAccess* files = nullptr;
  uint8_t saveFlag = 0;
  uint32_t state = 2;
};

// The plant's teaching procedure, when a test sets one; else the module's.
inline SpyTeaching*& PlantTeaching() {
  static SpyTeaching* teaching = nullptr;
  return teaching;
}

// The choice is made at each call, so a spy must be set before the unit creates its teaching
// procedure. With a spy, `file` and `registry` are passed over: they are neither kept nor released
// here.
inline TeachingProcedureInterface* CreatePlantTeaching(TeachingDataFileInterface* file, ObjectRegistry* registry) {
  if (SpyTeaching* teaching = PlantTeaching()) return teaching;
  return TeachingProcedure::Create(file, registry);
}

// A dump writer whose snapshot is a fixed text; it reports the buffer too
// small while `tooSmall` counts down.
class ScriptedDumpWriter final : public DumpWriterInterface {
 public:
  void Destroy(uint32_t) override {}
  QbResult Initialize(ProcessingUnitAccess*) override {
    ++initializations;
    return QB_OK;
  }
  // Completeness is decided before the countdown. With tooSmall = 2 the first two writes report
  // incomplete and the third complete; counting down first would lose one of the incomplete
  // answers.
  void WriteDump(ProcessingUnitAccess*) override {
    ++writes;
    complete = tooSmall == 0;
    if (tooSmall > 0) --tooSmall;
  }
  bool IsComplete() override { return complete; }
  // Only records the requested growth. The snapshot keeps its size, and only `tooSmall` decides
  // when a write succeeds.
  void Resize(uint32_t extra) override { resizes.push_back(extra); }
  const uint8_t* GetBuffer() override { return reinterpret_cast<const uint8_t*>(text); }
  // sizeof counts the terminating zero, which is not part of the dump: 14 bytes in the array, 13
  // reported.
  uint32_t GetSize() override { return sizeof text - 1; }

  static constexpr char text[] = "VLDF snapshot";
  uint32_t initializations = 0;
  uint32_t writes = 0;
  uint32_t tooSmall = 0;
  bool complete = true;
  std::vector<uint32_t> resizes;
};

// The plant's dump writer, when a test sets one; else the module's.
inline ScriptedDumpWriter*& PlantDumpWriter() {
  static ScriptedDumpWriter* writer = nullptr;
  return writer;
}

// The unit made in SetUp has already been through this choice when the test body starts. A writer
// set in the body takes effect only for a unit made afterwards, for example by ReplaceUnit.
inline DumpWriterInterface* CreatePlantDumpWriter() {
  if (ScriptedDumpWriter* writer = PlantDumpWriter()) return writer;
  return DumpWriter::Create();
}

// A module of a part: its handle is the module itself.
class PlantModule final : public FakeMotorModule, public IModuleHandle {
 public:
  // The three fields are inherited, so they are assigned in the body; an initializer list cannot
  // name members of a base.
  PlantModule(uint32_t id, uint32_t order, uint32_t task) {
    objectId = id;
    positionIndex = order;
    taskObjectId = task;
  }
  uint32_t AddRef() override { return ++refs; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  // Never deletes the module, since the fixture owns it. The count only lets a test see whether
  // references taken and given back are balanced, with 1 as the resting value.
  uint32_t Release() override { return --refs; }
  // Gives out this same object without raising `refs`, unlike PlantPart::GetModule, which counts
  // each module it hands out.
  QbResult GetMotorModule(IMotorModule** out) override {
    *out = this;
    return QB_OK;
  }
  QbResult QueryPositionIndex(uint32_t* out) override {
    *out = positionIndex;
    return QB_OK;
  }
  QbResult QueryTaskObjectId(uint32_t* out) override {
    *out = taskObjectId;
    return QB_OK;
  }
  QbResult QueryDriveObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryEncoderObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }
  QbResult LinkPart(IPart*) override { return QB_OK; }
  QbResult Reserved11() override { return QB_E_NOTIMPL; }

  double GetLength() override { return length; }
  double GetColumn16() override { return offset; }
  uint32_t GetTypeCode() override { return typeCode; }
  uint32_t GetCorrectedValueCount() override { return correctedValues; }
  // Keeps the two pointers as given and reads or writes nothing through them, so a test can
  // compare them with the buffer it expects.
  void SetCorrectedValueBuffer(double* first, double* last) override {
    slotFirst = first;
    slotLast = last;
  }
  QbResult SetCorrectedValuesLink(AreaLink link) override {
    area = link;
    return QB_OK;
  }
  void SetRegistry(ObjectRegistry* r) override { registry = r; }
  // Stores 0 or 1 over the initial -1, so a test can tell a call with false from no call at all.
  void SetCorrectionEnabled(bool enabled) override { correction = enabled ? 1 : 0; }

  uint32_t refs = 1;
  double length = 100.0;
  double offset = 0.0;
  uint32_t typeCode = 2;
  uint32_t correctedValues = 32;
  double* slotFirst = nullptr;
  double* slotLast = nullptr;
  AreaLink area{};
  ObjectRegistry* registry = nullptr;
  int correction = -1;  // untouched
};

// A part: IPart over a list of module handles, with its own view that sorts
// them by order key and checks that the keys follow each other.
class PlantPart final : public FakeComponent, public IPart, public PartInterface {
 public:
  explicit PlantPart(uint32_t objectId) : FakeComponent(objectId) {}

  // FakeComponent and IPart both bring the reference functions. Forwarding them to FakeComponent
  // keeps one count, whichever of the two interfaces the caller holds.
  uint32_t AddRef() override { return FakeComponent::AddRef(); }
  uint32_t Release() override { return FakeComponent::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return FakeComponent::QueryInterface(iid, out); }
  // The cast is needed because the IPart base need not lie at the start of the object, and a void
  // pointer carries no type to correct the address later. Returning plain `this` could make the
  // caller use the wrong function table.
  void* Answer(const QbGuid& iid) override { return iid == IID_IPart ? static_cast<IPart*>(this) : nullptr; }
  QbResult GetObjectName(char* buffer, uint32_t size) override {
    // A name longer than the buffer is cut and still terminated, and the answer stays QB_OK, so a
    // short buffer is not reported as an error.
    std::snprintf(buffer, size, "%s", partName.c_str());
    return QB_OK;
  }

  // --- IPart
  QbResult GetObject(PartInterface** out) override {
    *out = this;
    return QB_OK;
  }
  // An index past the end yields a null pointer together with QB_OK, so the caller has to test the
  // pointer and not the result.
  QbResult GetModule(uint32_t index, IModuleHandle** out) override {
    *out = index < modules.size() ? modules[index] : nullptr;
    // The caller gets its own reference and must release it; a missing Release shows in the
    // module's `refs`.
    if (*out) (*out)->AddRef();
    return QB_OK;
  }
  QbResult GetModuleCount(uint32_t* out) override {
    *out = static_cast<uint32_t>(modules.size());
    return QB_OK;
  }
  QbResult FindControlArea(double, IControlArea** out) override {
    *out = nullptr;
    return QB_S_IGNORED;
  }
  QbResult AddControlArea(IControlArea*) override { return QB_OK; }
  QbResult AddModule(IModuleHandle*) override { return QB_OK; }
  QbResult RemoveControlArea(IControlArea*) override { return QB_OK; }
  QbResult RemoveModule(IModuleHandle*) override { return QB_OK; }

  // --- PartInterface
  uint32_t GetPartId() override { return objectId; }
  const uint32_t* GetSecondaryKey() override { return nullptr; }
  void SetGlobalNumber(uint32_t n) override { number = n; }
  uint32_t GetGlobalNumber() override { return number; }
  void BindRecord(PartRecord*) override {}
  void SetMessageLogger(ObjectLogger*) override {}
  void SetRegistry(ObjectRegistry*) override {}
  void AddStateSource(StateCounter8*) override {}
  float GetStartGap() override { return startGap; }
  float GetEndGap() override { return endGap; }
  // Sorts the same list that GetModule reads, so the module behind an index can change with this
  // call. The stable sort leaves modules with equal keys in the order in which they were added,
  // which keeps tests with duplicate keys repeatable.
  void SortModules() override {
    std::stable_sort(modules.begin(), modules.end(),
                     [](PlantModule* a, PlantModule* b) { return a->positionIndex < b->positionIndex; });
  }
  // Compares neighbours in the present order of the list, so it belongs after SortModules. Keys 3,
  // 4, 5 pass; 3, 5 fails for the gap and 3, 3 for the duplicate. The first key may have any
  // value, and a list with no module or one module passes.
  bool CheckModuleOrder() override {
    for (size_t i = 1; i < modules.size(); ++i)
      if (modules[i]->positionIndex != modules[i - 1]->positionIndex + 1) return false;
    return true;
  }
  void StepResetRequest() override { ++resetSteps; }
  void UpdateState() override { ++stateUpdates; }
  // The newer generation's numbering: the plant's modules keep theirs.
  QbResult AssignModuleIndices() override { return QB_OK; }

  std::string partName = "Part";
  // Plain pointers; the modules added through UnitPlant::AddModule are owned by the fixture's own
  // list.
  std::vector<PlantModule*> modules;
  float startGap = 0.0f;
  float endGap = 0.0f;
  uint32_t number = 0;
  uint32_t resetSteps = 0;
  uint32_t stateUpdates = 0;
};

// The classes the Repository creates: real processing lines, and I/O and
// mover units that log their cycle steps.
class PlantClasses final : public IClassFactory {
 public:
  explicit PlantClasses(CallLog& l) : log(l) {}
  // The count is a constant because the factory is a member of the fixture: its life ends with the
  // fixture and not with the last Release.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  // Clears the output first, so an unknown class id leaves a null pointer beside the error.
  // Processing lines are real objects the factory does not keep; the fake units stay in the lists
  // below, where a test can still look at them after the unit under test has let them go.
  QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override {
    *out = nullptr;
    if (clsid == CLSID_KyrProcessingLine) return CreateComponent<KyrProcessingLine>(iid, out);
    if (clsid == Core::CLSID_IoProcessingUnit) {
      // Each unit is held through its own allocation, so the pointers already handed out stay
      // valid when the list grows.
      ioUnits.push_back(std::make_unique<FakeIoUnit>());
      ioUnits.back()->log = &log;
      ioUnits.back()->ready = true;
      // Runs after the defaults are set and before the interface is handed out, so a test can
      // override them, for example by setting `ready` back to false.
      if (onNewIoUnit) onNewIoUnit(*ioUnits.back());
      return ioUnits.back()->QueryInterface(iid, out);
    }
    if (clsid == Core::CLSID_MoverProcessingUnit) {
      moverUnits.push_back(std::make_unique<FakeMoverUnit>());
      moverUnits.back()->log = &log;
      return moverUnits.back()->QueryInterface(iid, out);
    }
    return QB_DEV_UNKNOWNCLASS;
  }
  QbResult EnumClassId(uint32_t*, QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetClassName(const QbGuid&, const char**) override { return QB_E_NOTIMPL; }

  void RegisterAt(IObjectServer& server) {
    for (const QbGuid& clsid : {CLSID_KyrProcessingLine, Core::CLSID_IoProcessingUnit, Core::CLSID_MoverProcessingUnit})
      server.RegisterClass(clsid, this);
  }
  // The list has to match the one in RegisterAt. A class id left out here would stay bound to a
  // factory that is destroyed before the runtime.
  void UnregisterAt(IObjectServer& server) {
    for (const QbGuid& clsid : {CLSID_KyrProcessingLine, Core::CLSID_IoProcessingUnit, Core::CLSID_MoverProcessingUnit})
      server.UnregisterClass(clsid);
  }

  CallLog& log;
  // Called with every new I/O unit, before the Repository takes it.
  std::function<void(FakeIoUnit&)> onNewIoUnit;
  std::vector<std::unique_ptr<FakeIoUnit>> ioUnits;
  std::vector<std::unique_ptr<FakeMoverUnit>> moverUnits;
};

// Filled by position, so the entries must keep the field order of NeighbourCreators. Detection and
// teaching go through the plant's own functions; the other two are the module's real creators.
inline constexpr NeighbourCreators kPlantCreators{&CreatePlantDetection, &MoverIdDetection::Create,
                                                  &TeachingDataFile::Create, &CreatePlantTeaching};
inline constexpr NeighbourViewCreators kPlantViewCreators{&ModulePositionTables::Create,
                                                          &SignalChainCache::Create,
                                                          &CoilCurrentPattern::Create,
                                                          &IdDetectionClient::Create,
                                                          &LypModuleSystem::Create,
                                                          &LypBaseUnitSystem::Create,
                                                          &Core::Simulation::KyrSimulation::ModuleSimulation,
                                                          &Core::Simulation::KyrSimulation::CreateOwned,
                                                          &CreatePlantDumpWriter,
                                                          nullptr};  // the plant's parts are no track parts

// SetUp makes the unit but does not start it. A test first adds tasks, parts, modules and movers,
// then calls Up, which registers the parts and movers and raises the state. TearDown brings the
// unit down from whatever state the test left it in.
class UnitPlant : public ::testing::Test {
 protected:
  // MakeUnit comes last because the unit already uses the installed creators while it is being
  // made. The detection slot is filled first, so no creator call can find it empty.
  void SetUp() override {
    PlantDetection() = &detection;
    ProcessingUnitRegistry::Create();
    InstallNeighbourCreators(&kPlantCreators);
    InstallNeighbourViewCreators(&kPlantViewCreators);
    classes.RegisterAt(runtime.server);
    MakeUnit();
  }
  // The unit takes its dump writer when it is made.
  void MakeUnit(const char* name = "Kyr1") {
    unit = NewComponentObject<KyrProcessingUnit>();
    // This is the fixture's one reference. ReplaceUnit and TearDown give it back and expect
    // Release to return 0, so a reference left behind elsewhere fails the test.
    unit->AddRef();
    unit->SetObjectName(name);
    unit->SetObjectId(kPlantUnitId);
  }
  // Parts, modules, movers and tasks stay in the fixture, and the next Up registers the parts and
  // movers with the new unit.
  void ReplaceUnit(const char* name) {
    Down();
    EXPECT_EQ(unit->Release(), 0u);
    MakeUnit(name);
  }
  void TearDown() override {
    // The unit goes first, while its classes, creators and registry still exist; these are then
    // removed roughly in the reverse order of SetUp.
    Down();
    EXPECT_EQ(unit->Release(), 0u);
    unit = nullptr;
    classes.UnregisterAt(runtime.server);
    InstallNeighbourViewCreators(nullptr);
    InstallNeighbourCreators(nullptr);
    ProcessingUnitRegistry::Destroy();
    SharedValueTable::DestroyModuleReference();
    // The three slots outlive the fixture. Without the reset, the next test in the same process
    // could be handed an object of this one that no longer exists.
    PlantDetection() = nullptr;
    PlantDumpWriter() = nullptr;
    PlantTeaching() = nullptr;
  }

  // Task i: Task<i+1>, id 0x02010010 + i, on CPU i + 1 unless told otherwise.
  qbstandin::TaskObject* AddTask(uint32_t index, uint32_t cycleTimeNs = 250000, uint32_t cpu = 0) {
    qbstandin::TaskSettings settings;
    settings.objectId = PlantTask(index);
    settings.name = "Task" + std::to_string(index + 1);
    settings.cycleTimeNs = cycleTimeNs;
    // Zero stands for not given, so CPU 0 cannot be chosen here. AddTask(2) makes Task3 with id
    // 0x02010012 on CPU 3 and a cycle of 250 microseconds.
    settings.cpuId = cpu ? cpu : index + 1;
    return runtime.CreateTask(settings);
  }

  // Always passes four bytes, so it suits 32-bit parameters only. A failed assertion leaves this
  // function but not the calling test, which runs on marked as failed.
  void Write(uint32_t pid, uint32_t value) { ASSERT_EQ(unit->SetObjPara(pid, 4, &value, 0), QB_OK) << std::hex << pid; }

  PlantPart& AddPart(uint32_t objectId = 0) {
    // The default id counts the parts already present, including those with an id of their own:
    // the first is 0x03020001, and the one after it 0x03020002 whatever id the first was given.
    parts.push_back(std::make_unique<PlantPart>(objectId ? objectId : 0x03020001 + uint32_t(parts.size())));
    return *parts.back();
  }
  // Module ids count across all parts, not within one. The order key is taken unchecked, so a test
  // can build gaps and duplicates for CheckModuleOrder to find. The returned reference stays valid
  // when more modules are added.
  PlantModule& AddModule(PlantPart& part, uint32_t order, uint32_t task) {
    modules.push_back(std::make_unique<PlantModule>(0x03030001 + uint32_t(modules.size()), order, task));
    part.modules.push_back(modules.back().get());
    return *modules.back();
  }
  FakeMoverObject& AddMover(uint32_t task) {
    movers.push_back(std::make_unique<FakeMoverObject>(0x03040001 + uint32_t(movers.size()), task));
    return *movers.back();
  }

  // In PREOP: the parts and movers register, as their own INIT->PREOP does.
  void RegisterAll() {
    for (auto& part : parts) ASSERT_EQ(unit->AddPart(part.get()), QB_OK);
    for (auto& mover : movers) ASSERT_EQ(unit->AddMover(mover.get()), QB_OK);
  }

  QbResult To(uint32_t state) { return unit->SetObjState(state, &runtime.server, nullptr); }

  // PREOP with every registration, then as far as `state`.
  QbResult Up(uint32_t state = QB_STATE_OP) {
    QbResult r = To(QB_STATE_PREOP);
    if (QbFailed(r)) return r;
    RegisterAll();
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_OP}) {
      // Relies on the state constants rising from PREOP to OP. Up(QB_STATE_SAFEOP) takes one pass
      // and breaks before OP; Up(QB_STATE_PREOP) breaks at once, with the registrations done.
      if (s > state) break;
      r = To(s);
      if (QbFailed(r)) return r;
    }
    return QB_OK;
  }

  // Leaves OP by way of SAFEOP and goes from any other state straight to INIT. The results are
  // ignored on purpose of cleanup, so the call also works after a failed start or on a unit
  // already down, and does nothing without a unit.
  void Down() {
    if (!unit) return;
    uint32_t state = 0;
    unit->GetObjState(&state);
    if (state == QB_STATE_OP) unit->SetObjState(QB_STATE_SAFEOP, nullptr, nullptr);
    unit->SetObjState(QB_STATE_INIT, nullptr, nullptr);
  }

  // The ids the server log received, in order, and how many of one id.
  std::vector<uint32_t> MessageIds() const {
    // Works on a snapshot of the log, so messages that arrive later do not change the returned
    // list.
    std::vector<uint32_t> ids;
    for (const auto& entry : runtime.server.serverLogger.entries.Snapshot()) ids.push_back(entry.id);
    return ids;
  }
  size_t Count(uint32_t id) const {
    const std::vector<uint32_t> ids = MessageIds();
    return size_t(std::count(ids.begin(), ids.end(), id));
  }
  // Gives one inner list per matching message, in log order, so element 0 holds the arguments of
  // the first message with that id.
  std::vector<std::vector<std::string>> ArgumentsOf(uint32_t id) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : runtime.server.serverLogger.entries.Snapshot())
      if (entry.id == id) out.push_back(entry.arguments);
    return out;
  }

  // Looks the line up at each call and returns null past the end, so a test can also check that a
  // line does not exist.
  ProcessingLineInterface* Line(uint32_t index) {
    SdkVector<ProcessingLineInterface*>& lines = unit->Registry().lines;
    return index < lines.Size() ? lines[index] : nullptr;
  }
  // The unchecked cast holds because PlantClasses creates every processing line as a
  // KyrProcessingLine. A null from Line stays null.
  KyrProcessingLine* RealLine(uint32_t index) { return static_cast<KyrProcessingLine*>(Line(index)); }

  qbstandin::Runtime runtime;
  FakeCurrentTables tables;
  // Must stay above `detection` and `classes`, which bind references to it: members are built in
  // this order and destroyed in reverse, so the log outlives both.
  CallLog log;
  ScriptedDetection detection{log};
  PlantClasses classes{log};
  std::vector<std::unique_ptr<PlantPart>> parts;
  std::vector<std::unique_ptr<PlantModule>> modules;
  std::vector<std::unique_ptr<FakeMoverObject>> movers;
  // A counted reference, not an owning pointer: it is given back with Release and set to null in
  // TearDown, after which Down has no effect.
  KyrProcessingUnit* unit = nullptr;
};

}  // namespace coretest
