// What registers with a processing unit, and what its Repository creates,
// for tests of the core: component objects that count their references,
// follow their states (registering at the object server on the way to
// PREOP, as real objects do) and answer their registration interface and
// the core's view of them from fields. The child objects (line, I/O unit,
// mover unit) come from a class factory a test registers at the stand-in's
// object server and log, in order, what the core calls on them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/IoProcessingUnit.h"
#include "core/KyrProcessingLine.h"
#include "core/MoverProcessingUnit.h"
#include "core/NeighbourViews.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/fakes/FakeTrackModel.h"
#include "ona/LypSettings.h"
#include "track/TrackInterfaces.h"

namespace coretest {

using namespace QbIoKyr;

// The life of the created children, in order: "<name> <event>".
using Journal = std::vector<std::string>;

// Supplies reference-counted objects to register with the core and the children its Repository
// creates. FakeComponent holds the common part: QueryInterface answers the base ids itself and
// asks Answer for the rest, and SetObjState files the object at the server when it leaves INIT and
// takes it out on return. The part, track and mover objects each add a registration interface that
// hands out a model the test fills. ChildFactory makes the recording children and lends them its
// journal, so it must outlive them, and it must be registered before the core creates any.
class FakeComponent : public IComponentObject {
 public:
  explicit FakeComponent(uint32_t id = 0) : objectId(id) {}
  virtual ~FakeComponent() = default;

  // Starts at 1 for whoever made the object: the test for its own variables, the caller of
  // CreateInstance for a child of the factory.
  std::atomic<int> refs{1};
  // While the id is 0, SetObjState does not file the object at the server.
  uint32_t objectId;
  uint32_t parentId = 0;
  uint32_t state = QB_STATE_INIT;
  std::string name;
  // When false, a query for IComponentObject is refused while the base ids are still answered, so
  // a test can offer something that is not a component.
  bool answersComponent = true;
  // Objects made by a factory end with their last reference.
  bool deleteAtZero = false;
  Journal* journal = nullptr;

  uint32_t AddRef() override { return uint32_t(++refs); }
  uint32_t Release() override {
    const int left = --refs;
    // Objects a test holds as variables reach zero without being deleted; only those made by a
    // factory have deleteAtZero set.
    if (left == 0 && deleteAtZero) {
      // Logged first, since name and journal are gone after the delete.
      Log("destroyed");
      delete this;
    }
    // Returns the local value, because after delete this no member may be read.
    return uint32_t(left);
  }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    // The base ids get the same IComponentObject pointer whichever interface was asked, so
    // comparing those pointers shows whether two interfaces belong to one object.
    if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || (iid == IID_IComponentObject && answersComponent)) {
      *out = static_cast<IComponentObject*>(this);
    } else {
      *out = Answer(iid);
    }
    // Null from Answer means the interface is unknown; a reference is added only when a pointer
    // really goes out.
    if (!*out) return QB_E_NOINTERFACE;
    AddRef();
    return QB_OK;
  }
  // The further interfaces the object answers.
  virtual void* Answer(const QbGuid&) { return nullptr; }

  QbResult GetClassId(QbGuid* out) override { return QB_E_NOTIMPL; }
  QbResult GetObjectId(uint32_t* out) override {
    *out = objectId;
    return QB_OK;
  }
  QbResult GetObjectName(char* buffer, uint32_t size) override { return QB_E_NOTIMPL; }
  QbResult SetObjectId(uint32_t id) override {
    objectId = id;
    return QB_OK;
  }
  QbResult SetObjectName(const char* text) override {
    name = text ? text : "";
    return QB_OK;
  }
  QbResult SetObjState(uint32_t target, IObjectServer* server, const void*) override {
    // A step to the present state succeeds without a change and leaves no journal entry.
    if (target == state) return QB_OK;
    // OP is left only to SAFEOP, as the object base has it.
    if (state == QB_STATE_OP && target != QB_STATE_SAFEOP) return QB_DEV_INVALIDSTATE;
    // The object is filed on leaving INIT, whatever the target, provided it has a server and an id
    // other than 0. Without them the state still changes, but the server does not know the object.
    if (state == QB_STATE_INIT && server && objectId != 0) {
      server_ = server;
      server_->AddObject(objectId, static_cast<IComponentObject*>(this));
    }
    // server_ is set only for an object that was filed, so one that never was is not removed
    // either. Clearing it lets a later step out of INIT file the object anew.
    if (target == QB_STATE_INIT && server_) {
      server_->RemoveObject(objectId);
      server_ = nullptr;
    }
    state = target;
    // Comes after the change, so steps that were refused do not appear in the journal.
    Log("state " + std::to_string(target));
    return QB_OK;
  }
  QbResult GetObjState(uint32_t* out) override {
    *out = state;
    return QB_OK;
  }
  QbResult GetObjPara(uint32_t, uint32_t&, void*&, uint32_t) override { return QB_DEV_UNKNOWNPARA; }
  QbResult SetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return QB_DEV_UNKNOWNPARA; }
  QbResult GetParentId(uint32_t* out) override {
    *out = parentId;
    return QB_OK;
  }
  QbResult SetParentId(uint32_t id) override {
    parentId = id;
    return QB_OK;
  }
  void Destroy(uint32_t) override {}

  void Log(const std::string& event) {
    // The name is read when the event happens, so entries made before SetObjectName begin with a
    // space. Objects without a journal log nothing.
    if (journal) journal->push_back(name + " " + event);
  }

 private:
  IObjectServer* server_ = nullptr;
};

// A second IPart of one object, as a class with tear-off interfaces has it:
// another pointer, the same IComponentObject.
template <typename Owner, typename Interface>
class Facet : public Interface {
 public:
  // Keeps a plain reference to the owner without counting it, so the facet must not outlive the
  // owner; as a member of it, it cannot.
  explicit Facet(Owner& owner) : owner_(owner) {}
  // References taken through the facet and through the owner add up in one count.
  uint32_t AddRef() override { return owner_.AddRef(); }
  // A query through the facet is answered by the owner, so asking it for its own interface gives
  // the owner's pointer and not the facet again.
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
  uint32_t Release() override { return owner_.Release(); }

 protected:
  Owner& owner_;
};

// The registered side of a part. Its two ids are separate: objectId is the one the server files it
// under, partId the one the model reports to the core.
class FakePartObject : public FakeComponent, public IPart {
 public:
  FakePartObject(uint32_t objectId, uint32_t partId) : FakeComponent(objectId) { model.partId = partId; }
  FakePartModel model;
  QbResult getObjectResult = QB_OK;

  uint32_t AddRef() override { return FakeComponent::AddRef(); }
  uint32_t Release() override { return FakeComponent::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return FakeComponent::QueryInterface(iid, out); }
  // Casting to IPart picks the right base before the pointer becomes void; returning this directly
  // could give the address of another base.
  void* Answer(const QbGuid& iid) override { return iid == IID_IPart ? static_cast<IPart*>(this) : nullptr; }

  QbResult GetObject(PartInterface** out) override {
    if (!out) return QB_E_POINTER;
    // On a scripted failure out is left untouched, so a caller has to go by the result and not by
    // the pointer.
    if (QbFailed(getObjectResult)) return getObjectResult;
    *out = &model;
    // The model is a member: the pointer carries no reference and ends with this object.
    return QB_OK;
  }
  QbResult GetModule(uint32_t, IModuleHandle**) override { return QB_E_NOTIMPL; }
  QbResult GetModuleCount(uint32_t* out) override {
    *out = 0;
    return QB_OK;
  }
  // The control area found, with a reference for the caller; 1 when none.
  QbResult FindControlArea(double position, IControlArea** out) override {
    // Noted before the checks, so a test sees the position asked for even when no area is found.
    lastPosition = position;
    if (!out) return QB_E_POINTER;
    *out = area;
    // Having no area is not an error code here, so a caller must also look at the pointer, which
    // is null in this case.
    if (!area) return QB_S_IGNORED;
    area->AddRef();
    return QB_OK;
  }
  QbResult AddControlArea(IControlArea*) override { return QB_OK; }
  QbResult AddModule(IModuleHandle*) override { return QB_OK; }
  QbResult RemoveControlArea(IControlArea*) override { return QB_OK; }
  QbResult RemoveModule(IModuleHandle*) override { return QB_OK; }

  IControlArea* area = nullptr;
  double lastPosition = 0;

  // The same part by another pointer.
  struct OtherPointer : Facet<FakePartObject, IPart> {
    using Facet::Facet;
    // This and the calls below go to the owner, so both pointers show one model, one area and one
    // set of scripted results.
    QbResult GetObject(PartInterface** out) override { return owner_.GetObject(out); }
    QbResult GetModule(uint32_t i, IModuleHandle** out) override { return owner_.GetModule(i, out); }
    QbResult GetModuleCount(uint32_t* out) override { return owner_.GetModuleCount(out); }
    QbResult FindControlArea(double p, IControlArea** out) override { return owner_.FindControlArea(p, out); }
    QbResult AddControlArea(IControlArea* a) override { return owner_.AddControlArea(a); }
    QbResult AddModule(IModuleHandle* m) override { return owner_.AddModule(m); }
    QbResult RemoveControlArea(IControlArea* a) override { return owner_.RemoveControlArea(a); }
    QbResult RemoveModule(IModuleHandle* m) override { return owner_.RemoveModule(m); }
  } otherPointer{*this};
};

// Has no constructor for an id, so it starts with id 0 and is not filed at the server unless a
// test sets one.
class FakeControlArea : public FakeComponent, public IControlArea {
 public:
  uint32_t AddRef() override { return FakeComponent::AddRef(); }
  uint32_t Release() override { return FakeComponent::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return FakeComponent::QueryInterface(iid, out); }
  void* Answer(const QbGuid& iid) override {
    return iid == IID_IControlArea ? static_cast<IControlArea*>(this) : nullptr;
  }
  QbResult GetObject(Core::ControlArea** out) override {
    if (!out) return QB_E_POINTER;
    *out = internal;
    return QB_OK;
  }
  QbResult GetWeight(double, double* out) override { return QB_E_NOTIMPL; }
  QbResult GetResidualWeight(double, double* out) override { return QB_E_NOTIMPL; }

  // An address to compare by and not an object: it points at marker, so it may be stored and
  // passed on but must never be followed as a ControlArea.
  Core::ControlArea* internal = reinterpret_cast<Core::ControlArea*>(&marker);
  int marker = 0;
};

// Joins the registration interface of a track to a FakeTrackTopology, which GetTopology hands out.
// The track id goes to the topology, the object id to the component.
class FakeTrackObject : public FakeComponent, public ITrack {
 public:
  FakeTrackObject(uint32_t objectId, uint32_t trackId) : FakeComponent(objectId) { topology.trackId = trackId; }
  FakeTrackTopology topology;
  ObjectLogger* logger = nullptr;
  QbResult getTopologyResult = QB_OK;

  uint32_t AddRef() override { return FakeComponent::AddRef(); }
  uint32_t Release() override { return FakeComponent::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return FakeComponent::QueryInterface(iid, out); }
  void* Answer(const QbGuid& iid) override { return iid == IID_ITrack ? static_cast<ITrack*>(this) : nullptr; }

  QbResult GetTopology(TrackTopologyInterface** out) override {
    if (!out) return QB_E_POINTER;
    // As with the part, a scripted failure returns before out is written.
    if (QbFailed(getTopologyResult)) return getTopologyResult;
    *out = &topology;
    return QB_OK;
  }
  // There is nothing to build, as the topology answers from its fields at any time.
  QbResult BuildTopology() override { return QB_OK; }
  QbResult SetMessageLogger(ObjectLogger* l) override {
    logger = l;
    return QB_OK;
  }
};

// The registered side of a mover. GetOwner hands out the model the core puts in its lists and
// binds to a row.
class FakeMoverObject : public FakeComponent, public IMover {
 public:
  FakeMoverObject(uint32_t objectId, uint32_t taskObjectId) : FakeComponent(objectId) {
    // The id goes to the component and to the model, so the one filed at the server and the one
    // the core reads from the mover agree; a later SetObjectId changes only the component's.
    model.objectId = objectId;
    model.taskObjectId = taskObjectId;
  }
  FakeMover model;
  QbResult getOwnerResult = QB_OK;

  uint32_t AddRef() override { return FakeComponent::AddRef(); }
  uint32_t Release() override { return FakeComponent::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return FakeComponent::QueryInterface(iid, out); }
  void* Answer(const QbGuid& iid) override { return iid == IID_IMover ? static_cast<IMover*>(this) : nullptr; }

  QbResult GetOwner(MoverInterface** out) override {
    if (!out) return QB_E_POINTER;
    if (QbFailed(getOwnerResult)) return getOwnerResult;
    *out = &model;
    return QB_OK;
  }
  QbResult GetActPosition(double* out) override { return QB_E_NOTIMPL; }
  // Reads the model's field and not its getter, so a mover already bound still gives the id it was
  // set up with, even when its row has changed.
  QbResult GetTaskObjectId(uint32_t* out) override {
    *out = model.taskObjectId;
    return QB_OK;
  }
  QbResult TryUse() override { return QB_OK; }
  QbResult EndUse() override { return QB_OK; }
  QbResult AttachClient(IBaseInterface*) override { return QB_OK; }
  QbResult DetachClient(IBaseInterface*) override { return QB_OK; }
  QbResult Reserved10() override { return QB_OK; }
};

// Is its own model: GetObject hands out this object as LypControllerInterface, and the getters of
// that interface read the fields below.
class FakeLypControllerObject : public FakeComponent,
                                public ILypBaseUnitRegistry,
                                public LypControllerInterface {
 public:
  explicit FakeLypControllerObject(uint32_t objectId) : FakeComponent(objectId) {}
  uint32_t setting = 0;
  uint8_t enable = 1;
  uint32_t countA = 0;
  uint32_t countB = 0;
  bool answersRegistry = true;
  InterfaceList<> baseUnits;
  // The whole block: the LYP systems read every field of it.
  LypSettings settings{};

  uint32_t AddRef() override { return FakeComponent::AddRef(); }
  uint32_t Release() override { return FakeComponent::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return FakeComponent::QueryInterface(iid, out); }
  void* Answer(const QbGuid& iid) override {
    // With answersRegistry false the object can still be filed at the server, but it does not pass
    // for a base unit registry.
    return iid == IID_ILypBaseUnitRegistry && answersRegistry ? static_cast<ILypBaseUnitRegistry*>(this) : nullptr;
  }
  QbResult GetObject(LypControllerInterface** out) override {
    if (!out) return QB_E_POINTER;
    *out = this;
    return QB_OK;
  }
  // Accepts any unit without listing it; the entries GetBaseUnitEntries shows are those the test
  // put into baseUnits.
  QbResult Register(IBaseInterface*) override { return QB_OK; }
  QbResult Unregister(IBaseInterface*) override { return QB_OK; }
  InterfaceList<>* GetBaseUnitEntries() override { return &baseUnits; }
  uint32_t GetSetting() override { return setting; }
  uint8_t GetEnableByte() override { return enable; }
  uint32_t GetRegisterCountA() override { return countA; }
  uint32_t GetRegisterCountB() override { return countB; }
  LypSettings* GetSettings() override { return &settings; }
};

// --- created children ---------------------------------------------------------------

// What the Repository configures on a line, in order.
class RecordingLine final : public FakeComponent, public ProcessingLineControl, public ProcessingLineInterface {
 public:
  // The configuration calls in the order they came, with the argument where it is a number, as in
  // "SetLineIndex 2". Cyclic steps, state steps and the auxiliary, master and companion settings
  // are not recorded.
  std::vector<std::string> calls;
  // Holds until SetLineIndex is called, so index 0 can be told from an index never set.
  uint32_t lineIndex = 0xFFFF;
  uint32_t taskObjectId = 0;
  RepositoryInterface* repository = nullptr;
  ObjectRegistry* registry = nullptr;
  std::vector<MoverInterface*> movers;
  bool acceptsMovers = true;
  bool answersLineInterface = true;

  uint32_t AddRef() override { return FakeComponent::AddRef(); }
  uint32_t Release() override { return FakeComponent::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return FakeComponent::QueryInterface(iid, out); }
  void* Answer(const QbGuid& iid) override {
    return iid == IID_ProcessingLineControl ? static_cast<ProcessingLineControl*>(this) : nullptr;
  }

  // ProcessingLineControl
  QbResult GetLineInterface(ProcessingLineInterface** out) override {
    if (!out) return QB_E_POINTER;
    // The line exists and can be queried but refuses its interface, a failure that comes later
    // than one in CreateInstance.
    if (!answersLineInterface) return QB_E_NOINTERFACE;
    *out = this;
    return QB_OK;
  }
  // Answers the same field as the overload without an argument, which belongs to the line
  // interface.
  QbResult GetTaskObjectId(uint32_t* out) override {
    *out = taskObjectId;
    return QB_OK;
  }
  QbResult RegisterCyclicDriver(ICyclicIoDriver*) override { return QB_OK; }
  QbResult UnregisterCyclicDriver() override { return QB_OK; }

  // ProcessingLineInterface
  void Destroy(uint32_t) override {}
  // Every line on a CPU of its own, as the start-up's task checks want it.
  uint32_t GetCpuId() override { return lineIndex + 1; }
  uint32_t GetCycleTimeUs() override { return 250; }
  uint32_t GetModuleCount() override { return 0; }
  uint32_t GetMoverCount() override { return static_cast<uint32_t>(movers.size()); }
  void* GetMoverRecord() override { return nullptr; }
  void SetLogger(ObjectLogger*) override { calls.push_back("SetLogger"); }
  uint32_t GetLineIndex() override { return lineIndex; }
  void SetLineIndex(uint32_t index) override {
    lineIndex = index;
    calls.push_back("SetLineIndex " + std::to_string(index));
  }
  SdkVector<uint32_t>* GetMoverRanges() override { return nullptr; }
  MoverProcessingInterface* GetMoverProcessingInterface() override { return nullptr; }
  IoProcessingInterface* GetIoProcessingInterface() override { return nullptr; }
  const char* GetTaskName() override { return "Task"; }
  uint32_t GetTaskObjectId() override { return taskObjectId; }
  void SetTaskObjectId(uint32_t id) override {
    taskObjectId = id;
    calls.push_back("SetTaskObjectId " + std::to_string(id));
  }
  void SetRegistry(ObjectRegistry* r) override {
    registry = r;
    calls.push_back("SetRegistry");
  }
  void SetRepository(RepositoryInterface* r) override {
    repository = r;
    calls.push_back("SetRepository");
  }
  void SetAuxiliary(bool) override {}
  bool IsAuxiliary() override { return false; }
  void SetMaster(bool) override {}
  bool IsMaster() override { return false; }
  void SetBarrierCompanion(bool) override {}
  bool IsBarrierCompanion() override { return false; }
  bool AddModule(IMotorModule*) override { return false; }
  bool RemoveModule(IMotorModule*) override { return false; }
  bool AddMover(MoverInterface* mover) override {
    // Recorded before the decision, so a refused mover appears in calls but not in movers.
    calls.push_back("AddMover");
    if (!acceptsMovers) return false;
    // Duplicates are not checked: a mover added twice counts as two in GetMoverCount.
    movers.push_back(mover);
    return true;
  }
  bool RemoveMover(MoverInterface* mover) override {
    calls.push_back("RemoveMover");
    // Takes out the first match only and returns at once, since erase makes the iterator invalid.
    // A mover added twice thus needs two calls, and an unknown one gives false.
    for (auto it = movers.begin(); it != movers.end(); ++it) {
      if (*it == mover) {
        movers.erase(it);
        return true;
      }
    }
    return false;
  }
  void AttachMoverDetection(MoverDetectionInterface*) override { calls.push_back("AttachMoverDetection"); }
  QbResult ConfigureIndexRanges() override { return QB_OK; }
  QbResult BindTask() override { return QB_OK; }
  void InputStep() override {}
  void MoverStep() override {}
  void OutputStep() override {}
  void SecondOutputStep() override {}
  QbResult SetPreop() override { return QB_OK; }
  QbResult SetSafeop() override { return QB_OK; }
  QbResult SetOp() override { return QB_OK; }
  void MarkInputEnd() override {}
  void MarkOutputStep() override {}
  void CopyTimings(double*) override {}
};

// Records the registry and the logger it is given and their order. It lists no modules and does
// nothing in a cycle, so it serves for creation and set-up, not for cycle tests.
class RecordingIoUnit final : public FakeComponent, public IIoProcessingUnitHandle, public IoProcessingInterface {
 public:
  std::vector<std::string> calls;
  ObjectRegistry* registry = nullptr;
  ObjectLogger* logger = nullptr;

  uint32_t AddRef() override { return FakeComponent::AddRef(); }
  uint32_t Release() override { return FakeComponent::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return FakeComponent::QueryInterface(iid, out); }
  void* Answer(const QbGuid& iid) override {
    return iid == IID_IIoProcessingUnitHandle ? static_cast<IIoProcessingUnitHandle*>(this) : nullptr;
  }
  // Handle and interface are one object, so the pointer stays valid only while a reference to the
  // handle is held.
  IoProcessingInterface* GetProcessingInterface() override { return this; }
  QbResult TryLockOp() override { return QB_OK; }
  QbResult UnlockOp() override { return QB_OK; }

  // Empty, because a child ends through its last Release and not through this call.
  void Destroy(uint32_t) override {}
  ProcessImageRegistry* GetProcessImageRegistry() override { return nullptr; }
  bool AreModulesReady() override { return true; }
  ObjectLogger* GetLogger() override { return logger; }
  void SetLogger(ObjectLogger* l) override {
    logger = l;
    calls.push_back("SetLogger");
  }
  SdkVector<IMotorModule*>* GetModuleList() override { return nullptr; }
  ObjectRegistry* GetRegistry() override { return registry; }
  void SetRegistry(ObjectRegistry* r) override {
    registry = r;
    calls.push_back("SetRegistry");
  }
  ProcessingLineInterface* GetLine() override { return nullptr; }
  void SetLine(ProcessingLineInterface*) override {}
  void AddModule(IMotorModule*) override {}
  bool RemoveModule(IMotorModule*) override { return false; }
  void CycleInput(uint16_t, const SdkVector<uint32_t>*) override {}
  void CycleOutput(uint16_t, const SdkVector<uint32_t>*) override {}
  void ClearModules() override {}
};

// Records the position tables and the detection it is given and their order. Movers are not kept:
// AddMover does nothing and GetMoverList answers null rather than an empty list.
class RecordingMoverUnit final : public FakeComponent,
                                 public IMoverProcessingUnitHandle,
                                 public MoverProcessingInterface {
 public:
  std::vector<std::string> calls;
  MoverDetectionInterface* detection = nullptr;

  uint32_t AddRef() override { return FakeComponent::AddRef(); }
  uint32_t Release() override { return FakeComponent::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return FakeComponent::QueryInterface(iid, out); }
  void* Answer(const QbGuid& iid) override {
    return iid == IID_IMoverProcessingUnitHandle ? static_cast<IMoverProcessingUnitHandle*>(this) : nullptr;
  }
  MoverProcessingInterface* GetProcessingInterface() override { return this; }
  QbResult TryLockOp() override { return QB_OK; }
  QbResult UnlockOp() override { return QB_OK; }

  void Destroy(uint32_t) override {}
  ModulePositionTablesInterface* tables = nullptr;
  ModulePositionTablesInterface* GetModulePositionTables() override { return tables; }
  // Keeps the pointer besides recording the call, so a test can check which tables arrived and not
  // only that some did.
  void SetModulePositionTables(ModulePositionTablesInterface* t) override {
    tables = t;
    calls.push_back("SetModulePositionTables");
  }
  MoverDetectionInterface* GetMoverDetection() override { return detection; }
  void SetMoverDetection(MoverDetectionInterface* d) override {
    detection = d;
    calls.push_back("SetMoverDetection");
  }
  SdkVector<MoverInterface*>* GetMoverList() override { return nullptr; }
  ProcessingLineInterface* GetLine() override { return nullptr; }
  void SetLine(ProcessingLineInterface*) override {}
  void AddMover(MoverInterface*) override {}
  bool RemoveMover(MoverInterface*) override { return false; }
  void CycleMovers() override {}
  void CycleMoverUpdates() override {}
};

// Makes the three children for the object creator and keeps them.
class ChildFactory final : public IClassFactory {
 public:
  // Shared by all children, so it shows the order of events across line and units, which the calls
  // list of a single object cannot. The children write to it until they are destroyed.
  Journal journal;
  // These lists hold no references, and entries stay after their object has ended. A test may
  // follow a pointer only while the child is alive; the journal's "destroyed" entry tells when it
  // is not.
  std::vector<RecordingLine*> lines;
  std::vector<RecordingIoUnit*> ioUnits;
  std::vector<RecordingMoverUnit*> moverUnits;
  // The next creations that fail, counted down.
  uint32_t failNext = 0;
  bool linesAnswerLineInterface = true;

  // The count is fixed, as the factory belongs to the test and no Release may end it.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  // The interface id is not looked at: a success hands out the IComponentObject pointer, and the
  // caller queries further from there.
  QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override {
    *out = nullptr;
    // With failNext at 2, the next two creations answer QB_DEV_NOMEMORY and the third goes
    // through. The check comes before the class id, so a request for an unknown class uses up a
    // failure as well.
    if (failNext > 0) {
      --failNext;
      return QB_DEV_NOMEMORY;
    }
    FakeComponent* made = nullptr;
    if (clsid == CLSID_KyrProcessingLine) {
      auto* line = new RecordingLine();
      // Read when the line is made, so changing the factory's setting later affects only lines
      // still to come.
      line->answersLineInterface = linesAnswerLineInterface;
      lines.push_back(line);
      made = line;
    } else if (clsid == Core::CLSID_IoProcessingUnit) {
      ioUnits.push_back(new RecordingIoUnit());
      made = ioUnits.back();
    } else if (clsid == Core::CLSID_MoverProcessingUnit) {
      moverUnits.push_back(new RecordingMoverUnit());
      made = moverUnits.back();
    } else {
      // An unknown class id creates nothing, and out stays null.
      return QB_DEV_UNKNOWNCLASS;
    }
    // The new object's first reference goes to the caller; from here on giving up the last one
    // deletes the object.
    made->deleteAtZero = true;
    // Set before the pointer goes out, so the journal holds each state change the core brings
    // about.
    made->journal = &journal;
    *out = static_cast<IComponentObject*>(made);
    return QB_OK;
  }
  QbResult EnumClassId(uint32_t*, QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetClassName(const QbGuid&, const char**) override { return QB_E_NOTIMPL; }

  // The three class ids lead to this one factory, and CreateInstance tells them apart.
  void RegisterAt(IObjectServer& server) {
    for (const QbGuid& clsid : {CLSID_KyrProcessingLine, Core::CLSID_IoProcessingUnit, Core::CLSID_MoverProcessingUnit})
      server.RegisterClass(clsid, this);
  }
  // Must run while the factory is still alive, since the server was given its address and the
  // fixed count cannot prolong its life.
  void UnregisterAt(IObjectServer& server) {
    for (const QbGuid& clsid : {CLSID_KyrProcessingLine, Core::CLSID_IoProcessingUnit, Core::CLSID_MoverProcessingUnit})
      server.UnregisterClass(clsid);
  }
};

}  // namespace coretest
