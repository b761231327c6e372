// Runtime objects for tests of the I/O driver and of the least part and
// track: a processing unit that answers the unit's registration and access
// interfaces and keeps what it is handed, a child that stands in for the
// default part and track and records what is done to it, and a class
// factory that makes them for the stand-in's object creator.
//
// Every fake writes its transitions into a shared journal ("Kyr1_DefaultPart
// PS"), so that a test can check the order in which the driver moves them.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/KyrProcessingUnit.h"
#include "core/MoverTable.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/ProcessingUnitRegistry.h"
#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SdkVector.h"
#include "modules/ModuleInterfaces.h"
#include "server/ObjectServer.h"
#include "track/TrackInterfaces.h"

namespace drivertest {

using namespace QbIoKyr;

using Journal = std::vector<std::string>;

// As inline constants in a header these have one definition, however many test sources include it.
inline const QbGuid kPartClass = QbMakeGuid("{4B52C4EC-39EA-4401-8F36-6D5F1E88E04E}");
inline const QbGuid kTrackClass = QbMakeGuid("{AAB804B1-26EB-4240-BC7B-2DBE6FE99982}");

// One recorded SetObjPara call. The bytes are copied, so a test can look at them after the
// caller's buffer is gone.
struct ParameterWrite {
  uint32_t pid;
  std::vector<uint8_t> bytes;
};

// Reads the object id through a temporary IComponentObject reference, which is released before
// returning, so a test may call this without disturbing reference counts. A null object, or one
// without that interface, answers 0.
inline uint32_t ObjectIdOf(IBaseInterface* object) {
  void* found = nullptr;
  if (!object || QbFailed(object->QueryInterface(IID_IComponentObject, &found))) return 0;
  auto* component = static_cast<IComponentObject*>(found);
  uint32_t id = 0;
  component->GetObjectId(&id);
  component->Release();
  return id;
}

// Works like ObjectIdOf. An answer of 0 can also mean that the object could not be asked, so check
// the object first where that matters.
inline uint32_t StateOf(IBaseInterface* object) {
  void* found = nullptr;
  if (!object || QbFailed(object->QueryInterface(IID_IComponentObject, &found))) return 0;
  auto* component = static_cast<IComponentObject*>(found);
  uint32_t state = 0;
  component->GetObjState(&state);
  component->Release();
  return state;
}

// The buffer starts zeroed, so an object whose GetObjectName fails without writing gives an empty
// string, as FakeModuleObject does.
inline std::string NameOf(IBaseInterface* object) {
  void* found = nullptr;
  if (!object || QbFailed(object->QueryInterface(IID_IComponentObject, &found))) return {};
  auto* component = static_cast<IComponentObject*>(found);
  char name[256] = {};
  component->GetObjectName(name, sizeof name);
  component->Release();
  return name;
}

// Records the transitions of an ObjectBase class into the journal and fails
// the one it is told to. Transitions are named IP, PS, SO, OS, SP, PI.
class TransitionScript {
 public:
  // Not owned, and null switches the recording off. Several objects can share one journal, which
  // is what makes the order between them visible.
  Journal* journal = nullptr;
  std::string failing;            // the transition that fails, "" for none
  // What the failing transition answers; a test can replace it to see whether a particular code is
  // passed on.
  QbResult failure = QB_E_FAIL;

  // The entry is written before the outcome is decided, so a transition that fails appears in the
  // journal as well. The journal thus shows what was attempted, not what succeeded. The names are
  // never empty, so an empty "failing" matches none.
  QbResult Run(const char* name, const std::string& objectName) {
    if (journal) journal->push_back(objectName + " " + name);
    return failing == name ? failure : QB_OK;
  }
};

// A read answered from a map of bytes by parameter id: QB_DEV_SIZE with
// the size needed when the buffer is short; false when the id has no bytes.
inline bool AnswerFromValues(const std::map<uint32_t, std::vector<uint8_t>>& values, uint32_t pid, uint32_t& size,
                             void* data, QbResult* result) {
  const auto value = values.find(pid);
  if (value == values.end()) return false;
  // The caller learns the size needed and the data stays untouched. With 8 bytes stored and room
  // for 4, size becomes 8. The function still returns true, because the id is known and the caller
  // must not try another source.
  if (size < value->second.size()) {
    size = static_cast<uint32_t>(value->second.size());
    *result = QB_DEV_SIZE;
    return true;
  }
  // The length copied is that of the stored bytes, not of the buffer. A caller offering 16 bytes
  // for a 4-byte value gets size 4 back, and the rest of its buffer is left as it was.
  std::memcpy(data, value->second.data(), value->second.size());
  size = static_cast<uint32_t>(value->second.size());
  *result = QB_OK;
  return true;
}

// An object base whose transitions run its script under the object's name
// (INIT->PREOP and PREOP->INIT around the object base's own steps).
class ScriptedObject : public ObjectBase {
 public:
  explicit ScriptedObject(const QbGuid& classId) : ObjectBase(classId) {}

  QbResult SetObjStateIP(IObjectServer* server, const void* list) override {
    // The object base's step comes first. If it fails, nothing is written to the journal; if the
    // script fails afterwards, the base's step has already been done.
    const QbResult r = RunDefaultInitToPreop(*this, server, list);
    if (QbFailed(r)) return r;
    return script.Run("IP", GetNamePointer());
  }
  // This and the next three transitions have no step of the object base behind them: the script
  // alone records them and decides the result.
  QbResult SetObjStatePS(const void*) override { return script.Run("PS", GetNamePointer()); }
  QbResult SetObjStateSO() override { return script.Run("SO", GetNamePointer()); }
  QbResult SetObjStateOS() override { return script.Run("OS", GetNamePointer()); }
  QbResult SetObjStateSP() override { return script.Run("SP", GetNamePointer()); }
  QbResult SetObjStatePI() override {
    // The entry is written first, while the object still has its name from the active states. The
    // result comes from the object base's step alone.
    script.Run("PI", GetNamePointer());
    return RunDefaultPreopToInit();
  }

  // Public so that a test can attach the journal and choose the failing transition after the
  // object has been created.
  TransitionScript script;
};

// A processing unit as the driver, parts and tracks see it. It is listed
// in the module-wide unit registry (when there is one) like a real unit.
class FakeUnit final : public ScriptedObject,
                       public ProcessingUnitRegistration,
                       public ProcessingUnitAccess,
                       public ProcessingUnitEntry {
 public:
  // Counts the units in existence, so a test can check that the references it expects to be
  // dropped really ended the object.
  static inline int live = 0;

  FakeUnit() : ScriptedObject(CLSID_KyrProcessingUnit) {
    ++live;
    // The registry is optional. Without one the unit still works, but it cannot be found through
    // the module-wide list.
    if (ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get()) units->AddUnit(this);
  }
  ~FakeUnit() {
    // The registry is looked up afresh, since it may have gone since construction. The unit leaves
    // the list at the start of its destruction, before its members and bases go.
    if (ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get()) units->RemoveUnit(this);
    --live;
  }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

  // Several bases declare AddRef and Release. These overrides lead them all to the one count in
  // ObjectBase, whichever interface a caller holds.
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // The output is cleared before anything else, so a refused interface leaves null. The casts are
  // needed because each base lies at its own address and the void pointer no longer carries a
  // type. ProcessingUnitAccess is not answered here; callers get it through GetAccess.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_ProcessingUnitRegistration)
      return AnswerInterface(static_cast<ProcessingUnitRegistration*>(this), out);
    return QB_DEV_NOIFACE;
  }

  // --- parameters: writes are kept and answered with writeResult (or the
  // result set for their id); reads answer the bytes set for their id.
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data is recorded as an empty write, whatever size was given. The entry is made before
    // the selector is checked, so refused writes are found in the list too.
    writes.push_back({pid, std::vector<uint8_t>(bytes, bytes + (data ? size : 0))});
    if (selector != 0) return QB_DEV_SELECTOR;
    // A result set for this id takes precedence over the general writeResult, which lets a test
    // fail one write among many.
    const auto special = writeResults.find(pid);
    return special != writeResults.end() ? special->second : writeResult;
  }
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override {
    // Recorded first, because the answer below may overwrite size; the list has to show what the
    // caller asked for.
    reads.push_back({pid, size});
    if (selector != 0) return QB_DEV_SELECTOR;
    // Three sources are tried in order: a result forced for the id, the bytes set for it, and at
    // last the version parameters of the object base. An id in both maps therefore fails.
    const auto failing = readResults.find(pid);
    if (failing != readResults.end()) return failing->second;
    QbResult r = QB_OK;
    return AnswerFromValues(values, pid, size, data, &r) ? r : GetVersionPara(pid, size, data);
  }

  // --- transitions

  // --- ProcessingUnitRegistration: what registers is kept with a reference.
  QbResult GetAccess(ProcessingUnitAccess** out) override {
    // The pointer is handed out without an added reference, so the caller must not release it and
    // has to keep the unit alive by other means.
    if (!out) return QB_E_POINTER;
    *out = this;
    return QB_OK;
  }
  bool IsStartUpPending() override { return false; }
  QbResult RegisterLypController(IBaseInterface*) override { return QB_OK; }
  QbResult AddOnaMover(IBaseInterface*) override { return QB_OK; }
  QbResult Reserved7() override { return QB_DEV_INVALIDSTATE; }
  // A forced failure returns before the track is touched. Otherwise the track gets the logger that
  // the unit has at this moment; a later SetLogger does not pass the new one on.
  QbResult AddTrack(ITrack* track) override {
    if (!track) return QB_E_POINTER;
    if (QbFailed(addTrackResult)) return addTrackResult;
    track->SetMessageLogger(logger);
    tracks.PushBack(InterfaceEntry<ITrack>(track, 0));
    return QB_OK;
  }
  QbResult RegisterChild(IBaseInterface*) override { return QB_OK; }
  QbResult AddPart(IPart* part) override {
    if (!part) return QB_E_POINTER;
    if (QbFailed(addPartResult)) return addPartResult;
    PartInterface* view = nullptr;
    // The part's own object is needed for the calls below. A FakeChild answers QB_E_NOTIMPL here,
    // so adding one fails with that code and leaves the unit's list unchanged.
    const QbResult r = part->GetObject(&view);
    if (QbFailed(r)) return r;
    // Numbers start at 1 and follow the list's size. Remove resets an entry in place instead of
    // erasing it, so taking a part out does not free its number for the next.
    view->SetGlobalNumber(static_cast<uint32_t>(parts.Size()) + 1);
    view->SetMessageLogger(logger);
    // The part receives the address of a member of this unit and must not use it once the unit is
    // gone.
    view->SetRegistry(&registry);
    parts.PushBack(InterfaceEntry<IPart>(part, 0));
    partViews.push_back(view);
    return QB_OK;
  }
  QbResult AddMover(IMover* mover) override {
    // The call is recorded even when a failure is to be answered, unlike with parts and tracks.
    // The list therefore counts attempts, and its pointers hold no reference.
    addedMovers.push_back(mover);
    return addMoverResult;
  }
  QbResult UnregisterLypController(IBaseInterface*) override { return QB_OK; }
  QbResult RemoveOnaMover(IBaseInterface*) override { return QB_OK; }
  QbResult Reserved14() override { return QB_DEV_INVALIDSTATE; }
  QbResult RemoveTrack(ITrack* track) override { return Remove(tracks, track); }
  QbResult UnregisterChild(IBaseInterface*) override { return QB_OK; }
  QbResult RemovePart(IPart* part) override {
    PartInterface* view = nullptr;
    // The logger is taken back before the entry is reset, because the unit's reference may be the
    // last one on the part. A null part skips this and gets its error from Remove.
    if (part && QbSucceeded(part->GetObject(&view)) && view) view->SetMessageLogger(nullptr);
    return Remove(parts, part);
  }
  QbResult RemoveMover(IMover* mover) override {
    removedMovers.push_back(mover);
    return removeMoverResult;
  }
  QbResult GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** out, uint32_t clip) override {
    // Recorded before the checks, with size 0 when the caller passed no size, so refused requests
    // can be examined as well. The clip argument has no other effect here.
    dataAreaCalls.push_back({area, offset, size ? *size : 0, clip});
    if (!size || !out) return QB_E_POINTER;
    // Area 0 is the only one, and it consists of the 16 bytes of statusWords. Offset 8 with 8
    // bytes just fits; offset 12 with 8 bytes would end at 20 and is refused.
    if (area != 0 || offset + *size > sizeof statusWords) return QB_DEV_NODATAAREA;
    *out = reinterpret_cast<uint8_t*>(statusWords) + offset;
    return QB_OK;
  }

  // --- ProcessingUnitAccess: what the driver uses; everything else neutral.
  ModuleDataStore* GetModuleDataStore() override { return nullptr; }
  RepositoryObjectTable* GetObjectTable() override { return nullptr; }
  // The driver gets the unit's own block and not a copy, so a value changed by the test is seen at
  // the next access, and one changed by the driver can be checked in the test.
  KyrConfigBlock* GetConfig() override { return &config; }
  const KyrConfigBlock* GetConfigConst() override { return &config; }
  NoiseRecord* GetNoiseRecord() override { return nullptr; }
  MoverDetectionInterface* GetMoverDetection() override { return nullptr; }
  SignalChainCacheInterface* GetSignalChainCache() override { return nullptr; }
  // This overload without parameters would hide the one of ObjectBase that fills an output, so the
  // using declaration below brings that one back. The same holds for GetParentId.
  uint32_t GetObjectId() override { return ObjectId(); }
  using ObjectBase::GetObjectId;
  uint32_t GetParentId() override { return parentId_; }
  using ObjectBase::GetParentId;
  uint32_t Reserved10() override { return 0; }
  const char* GetName() override { return GetNamePointer(); }
  uint32_t GetMagnetPlateType() override { return config.MagnetPlateType; }
  ObjectLogger* GetLogger() override { return logger; }
  // Every hand-over is counted and written to the journal, also one with a null logger. The entry
  // does not go through the script, so "failing" has no effect on it.
  void SetLogger(ObjectLogger* l) override {
    logger = l;
    ++loggerHandOvers;
    if (script.journal) script.journal->push_back(std::string(GetNamePointer()) + " SetLogger");
  }
  MoverIdDetectionInterface* GetMoverIdDetection() override { return nullptr; }
  void WriteMoverIds(StreamWriter*) override {}
  SdkVector<IMotorModule*>* GetModuleList() override { return nullptr; }
  // The lists of movers, parts, tracks and lines are those of the registry member, the same object
  // that is handed to added parts. Filling it in a test serves both ways of access.
  SdkVector<MoverInterface*>* GetRegistryMoverList() override { return &registry.movers; }
  MoverTable* GetMoverTable() override { return moverTable; }
  uint32_t GetMoverType() override { return config.MoverType; }
  ObjectRegistry* GetRegistry() override { return &registry; }
  uint32_t GetOperationMode() override { return config.OperationMode; }
  QbResult SetOperationMode(uint32_t mode) override {
    // Writing to the configuration keeps GetOperationMode and GetConfig in agreement.
    config.OperationMode = mode;
    return QB_OK;
  }
  SdkVector<ProcessingLineInterface*>* GetLineList() override { return &registry.lines; }
  void WritePartIds(StreamWriter*) override {}
  SdkVector<PartInterface*>* GetRegistryPartList() override { return &registry.parts; }
  uint32_t GetMoverSortOrder() override { return config.MoverSortOrder; }
  void WriteLineTaskIds(StreamWriter*) override {}
  uint32_t GetTeachingFileNumber() override { return config.TeachingFileNumber; }
  TrackTopologyInterface* FindTrack(uint32_t) override { return nullptr; }
  SdkVector<TrackTopologyInterface*>* GetRegistryTrackList() override { return &registry.tracks; }
  void WriteTrackIds(StreamWriter*) override {}
  void SetDriverOwned(bool owned) override { driverOwned = owned; }
  bool IsDriverOwned() override { return driverOwned; }
  void ResizeCorrectedEncoderImage(uint32_t) override {}
  SdkVector<uint64_t>* GetCorrectedEncoderImageVector() override { return nullptr; }
  uint32_t GetCorrectedEncoderImageSize() override { return 0; }
  uint64_t* GetCorrectedEncoderImage() override { return nullptr; }
  IDumpTrigger* GetDumpTrigger() override { return nullptr; }
  bool IsInControlArea(uint32_t, double, Core::ControlArea**) override { return false; }
  QbResult GetTrackInfo(uint32_t, TrackSummary*) override { return QB_DEV_INVALIDOID; }

  struct DataAreaCall {
    uint32_t area, offset, size, clip;
  };

  // The getters for mode, mover type, sort order, plate type and teaching file number read this at
  // every call, so a test may change it at any time.
  KyrConfigBlock config;
  ObjectRegistry registry;
  // Set by the test when the code under test needs a table; the unit does not own it.
  MoverTable* moverTable = nullptr;
  ObjectLogger* logger = nullptr;
  int loggerHandOvers = 0;
  bool driverOwned = false;
  QbResult writeResult = QB_OK;
  std::map<uint32_t, QbResult> writeResults;
  std::map<uint32_t, QbResult> readResults;
  std::map<uint32_t, std::vector<uint8_t>> values;
  std::vector<ParameterWrite> writes;
  std::vector<std::pair<uint32_t, uint32_t>> reads;  // id and size asked
  QbResult addPartResult = QB_OK;
  QbResult addTrackResult = QB_OK;
  QbResult addMoverResult = QB_OK;
  QbResult removeMoverResult = QB_OK;
  InterfaceList<IPart> parts;
  // Plain pointers in the order of registration. RemovePart leaves them in place, so an entry must
  // not be used after its part has been destroyed.
  std::vector<PartInterface*> partViews;
  InterfaceList<ITrack> tracks;
  std::vector<IMover*> addedMovers;
  std::vector<IMover*> removedMovers;
  std::vector<DataAreaCall> dataAreaCalls;
  // The content of data area 0. GetDataArea returns an address inside this array, so later changes
  // show through pointers already handed out. A read at offset 8 starts at the 10.
  uint32_t statusWords[4] = {0, 0, 10, 20};

 private:
  // Compares interface pointers, so an item has to be removed through the same interface it was
  // added with. The first match is reset, which gives up its reference but leaves an empty entry
  // in the list. Such entries cannot match later, because a null item is refused at the top. An
  // unknown item answers QB_DEV_NONAME.
  template <typename I>
  static QbResult Remove(InterfaceList<I>& list, I* item) {
    if (!item) return QB_E_POINTER;
    for (InterfaceEntry<I>& entry : list) {
      if (entry.Interface() == item) {
        entry.Reset();
        return QB_OK;
      }
    }
    return QB_DEV_NONAME;
  }
};

// Stands in for the default part and the default track: it answers IPart
// and ITrack, keeps its parameter writes and the modules handed to it.
class FakeChild final : public ScriptedObject, public IPart, public ITrack {
 public:
  // Lets a test see whether the children made by the factory were destroyed again.
  static inline int live = 0;

  explicit FakeChild(const QbGuid& classId) : ScriptedObject(classId) { ++live; }
  ~FakeChild() { --live; }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // Both IPart and ITrack are answered whatever the class id, so a successful query does not tell
  // which of the two the object stands for.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IPart) return AnswerInterface(static_cast<IPart*>(this), out);
    if (iid == IID_ITrack) return AnswerInterface(static_cast<ITrack*>(this), out);
    return QB_DEV_NOIFACE;
  }

  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Recorded before the result is chosen, so the write that is made to fail appears in the list
    // too. Unlike the unit, the child accepts any selector.
    writes.push_back({pid, std::vector<uint8_t>(bytes, bytes + (data ? size : 0))});
    return pid == failingWrite ? QB_DEV_INVALIDVALUE : QB_OK;
  }
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override {
    QbResult r = QB_OK;
    // Bytes set by the test win over the object base, and for them the selector is not looked at.
    return AnswerFromValues(values, pid, size, data, &r) ? r : ObjectBase::GetObjPara(pid, size, data, selector);
  }


  // --- IPart
  QbResult GetObject(PartInterface** out) override {
    // Clears the output and refuses, so code that needs the part's inner object gets a failure
    // here, as FakeUnit::AddPart does.
    if (out) *out = nullptr;
    return QB_E_NOTIMPL;
  }
  QbResult GetModule(uint32_t, IModuleHandle**) override { return QB_E_NOTIMPL; }
  // Counts what AddModule has kept. RemoveModule does not lower it.
  QbResult GetModuleCount(uint32_t* out) override {
    *out = static_cast<uint32_t>(modules.size());
    return QB_OK;
  }
  QbResult FindControlArea(double, IControlArea**) override { return QB_E_NOTIMPL; }
  QbResult AddControlArea(IControlArea*) override { return QB_E_NOTIMPL; }
  QbResult AddModule(IModuleHandle* module) override {
    // On a forced failure the module is not kept, so "modules" lists the accepted ones. No
    // reference is added, and the test has to keep the modules alive.
    if (QbFailed(addModuleResult)) return addModuleResult;
    modules.push_back(module);
    return QB_OK;
  }
  QbResult RemoveControlArea(IControlArea*) override { return QB_E_NOTIMPL; }
  QbResult RemoveModule(IModuleHandle* module) override {
    // Just a record: "modules" stays as it is, so a test can compare both lists and the order of
    // removal. The call is listed even when removeModuleResult is a failure.
    removedModules.push_back(module);
    return removeModuleResult;
  }

  // --- ITrack
  QbResult GetTopology(TrackTopologyInterface** out) override {
    if (out) *out = nullptr;
    return QB_E_NOTIMPL;
  }
  QbResult BuildTopology() override { return QB_OK; }
  QbResult SetMessageLogger(ObjectLogger*) override { return QB_OK; }

  // The parameter id whose write is answered with QB_DEV_INVALIDVALUE; other ids succeed.
  uint32_t failingWrite = 0;
  std::vector<ParameterWrite> writes;
  std::map<uint32_t, std::vector<uint8_t>> values;
  std::vector<IModuleHandle*> modules;
  std::vector<IModuleHandle*> removedModules;
  QbResult addModuleResult = QB_OK;
  QbResult removeModuleResult = QB_OK;
};

// A module as the driver and the part see it: it records the part that it
// is linked to. Its identity ({00000001}) may be another module's, as when
// one object is reached through two of its interfaces.
class FakeModuleHandle : public IModuleHandle {
 public:
  // The count is kept for checking only. Release does not delete at zero, so a test can hold the
  // object on the stack and read refs afterwards.
  uint32_t AddRef() override { return ++refs; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    // Two interfaces belong to one object when they answer the same IID_IBaseInterface pointer.
    // With an identity set, that query goes to the other object, which also gets the reference,
    // while refs here stays unchanged.
    if (iid == IID_IBaseInterface && identity) return identity->QueryInterface(iid, out);
    if (iid == IID_IBaseInterface || iid == IID_IModuleHandle) {
      AddRef();
      *out = static_cast<IModuleHandle*>(this);
      return QB_OK;
    }
    return QB_DEV_NOIFACE;
  }
  uint32_t Release() override { return --refs; }
  // The motor module behind the handle, when the test gives it one.
  QbResult GetMotorModule(IMotorModule** out) override {
    // The motor module is passed on without a reference. Without one the output becomes null and
    // the call fails.
    if (out) *out = motor;
    return motor ? QB_OK : QB_E_NOTIMPL;
  }
  QbResult QueryPositionIndex(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryTaskObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryDriveObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryEncoderObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }
  QbResult LinkPart(IPart* part) override {
    // Every call is appended, a null part included, so linking and unlinking can be read off in
    // their order.
    linkedParts.push_back(part);
    return QB_OK;
  }
  QbResult Reserved11() override { return QB_E_NOTIMPL; }

  uint32_t refs = 1;
  // Null means that the handle is its own identity. Otherwise it is not owned and has to outlive
  // the handle.
  IBaseInterface* identity = nullptr;
  IMotorModule* motor = nullptr;
  std::vector<IPart*> linkedParts;
};

// A module that is also a component object with an object id, as the
// part's module id list reads it.
class FakeModuleObject final : public FakeModuleHandle, public IComponentObject {
 public:
  explicit FakeModuleObject(uint32_t id) : id_(id) {}

  // Both bases declare the reference methods; they are joined here so that references taken
  // through either interface change the same count.
  uint32_t AddRef() override { return FakeModuleHandle::AddRef(); }
  uint32_t Release() override { return FakeModuleHandle::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    // Only the additional interface is handled here. A null output and all other ids go to the
    // base class, which checks the pointer and clears it.
    if (out && iid == IID_IComponentObject) {
      AddRef();
      *out = static_cast<IComponentObject*>(this);
      return QB_OK;
    }
    return FakeModuleHandle::QueryInterface(iid, out);
  }
  QbResult GetClassId(QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetObjectId(uint32_t* out) override {
    *out = id_;
    return QB_OK;
  }
  QbResult GetObjectName(char*, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult SetObjectId(uint32_t) override { return QB_E_NOTIMPL; }
  QbResult SetObjectName(const char*) override { return QB_E_NOTIMPL; }
  QbResult SetObjState(uint32_t, IObjectServer*, const void*) override { return QB_E_NOTIMPL; }
  QbResult GetObjState(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult GetObjPara(uint32_t, uint32_t&, void*&, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult SetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult GetParentId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult SetParentId(uint32_t) override { return QB_E_NOTIMPL; }
  // Does nothing, since the test owns the object.
  void Destroy(uint32_t) override {}

 private:
  uint32_t id_;
};

// Makes the fakes (or anything else) by class id for the object creator.
class TestClassFactory final : public IClassFactory {
 public:
  using Maker = std::function<IComponentObject*()>;

  uint32_t AddRef() override { return ++refs_; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_DEV_NOIFACE;
  }
  uint32_t Release() override { return --refs_; }
  // The makers are searched in the order of registration, so for a class id added twice the first
  // one is used.
  QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    for (auto& [id, make] : makers) {
      if (id != clsid) continue;
      IComponentObject* object = make();
      // A maker can return null to act out a failed allocation.
      if (!object) return QB_DEV_NOMEMORY;
      // The temporary reference keeps the new object alive during the query. After a successful
      // query the caller's reference remains; after a failed one this Release gives the object up,
      // so it does not leak.
      object->AddRef();
      const QbResult r = object->QueryInterface(iid, out);
      object->Release();
      return r;
    }
    return QB_DEV_UNKNOWNCLASS;
  }
  QbResult EnumClassId(uint32_t*, QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetClassName(const QbGuid&, const char** name) override {
    if (name) *name = nullptr;
    return QB_E_NOTIMPL;
  }

  // Registers the class at the server with this factory.
  void Add(qbstandin::ObjectServer& server, const QbGuid& clsid, Maker make) {
    makers.emplace_back(clsid, std::move(make));
    // The server is given this factory's address. Release does not delete the factory, so the test
    // owns it and must keep it alive as long as the server may create objects.
    server.RegisterClass(clsid, this);
  }

  std::vector<std::pair<QbGuid, Maker>> makers;

 private:
  // Starts with the reference of the owning test, so balanced calls by others bring it back to 1.
  uint32_t refs_ = 1;
};

}  // namespace drivertest
