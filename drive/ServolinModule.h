// The frame every control module of the drive stands on (interpolator,
// encoder, position control, velocity control, filter, feed-forward, tuning
// assistant): the main interface with GetObjParaPtr (31) and
// GetDataAreaPointer (32) and nothing behind them but the class's own slots,
// IDriveExchange, IAdiImage, IParameterPointer and (all but the
// interpolator) ICyclic; the common parameters, the link to the parent drive
// at PREOP->SAFEOP, the hand-overs the drive sends, the transitions and
// their traces.
//
// The frame is a template over the class (CRTP): the class's hooks are
// plain functions it defines, so the frame adds no slot to the main
// interface. A class defines
//   static constexpr const char* kClassName;      "CQbSvEncoder"
//   static constexpr uint32_t kRegistrySlot;      registry slot 3-9 (Part of the drive's registry)
//   static constexpr bool kTracesTransitions, kHasTaskId, kAnswersCyclic;
//   static constexpr int32_t kInitialTraceLevel;
// and may hide ReadOwnParameter, WriteOwnParameter, OnHandOver, OnEnterOp,
// ExecuteStep, AnswerOwnInterface, OnLinked.
//
// Transitions, parameters and hand-overs run in the configuration context;
// Execute and the interpolator's reads and writes in the drive's task.
#pragma once

#include <cstdint>
#include <cstring>

#include "drive/CQbServolinManager.h"
#include "drive/DriveRecords.h"
#include "drive/ServolinEvents.h"
#include "drive/ServolinInterfaces.h"
#include "drive/ServolinVersion.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/InitParameterList.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectTracer.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbMotion.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {

inline constexpr uint32_t kPidModuleTraceLevel = 0x03002103u;
inline constexpr uint32_t kPidModuleTaskId = 0x03002060u;
inline constexpr uint32_t kEventDriveNameUnread = 5000;
// Counts characters without the terminator; the name buffers below add one byte for it and are 33
// bytes long.
inline constexpr uint32_t kModuleDriveNameSize = 32;

// The drive works a linked module through its IDriveExchange: WriteData fills record_ and context_
// and then calls the class's OnHandOver, and Execute leads to ExecuteStep. Parameter accesses pass
// through the frame's own ids first and reach the class only for what the frame does not know.
template <typename Module>
class ServolinModule : public DataAreaObjectBase {
 public:
  // Passes the object on as Module, the complete class, so that its destruction is not limited to
  // the frame's part.
  void Destroy(uint32_t flags) override { DestroyComponentObject(static_cast<Module*>(this), flags); }

  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IDriveExchange) return AnswerInterface(&exchange_, out);
    if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
    if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
    // The cyclic facet is a member of every module, so this constant alone decides whether the
    // interface can be obtained.
    if (Module::kAnswersCyclic && iid == IID_ICyclic) return AnswerInterface(&cyclic_, out);
    // The class is asked last and so cannot replace an interface the frame answers itself. A null
    // from the hook means the id is unknown there too.
    if (IBaseInterface* own = Self().AnswerOwnInterface(iid)) return AnswerInterface(own, out);
    return QB_DEV_NOIFACE;
  }

  // Ids are tried in a fixed order: data areas, the frame's own, the class's, then the version
  // ids. An id handled early never reaches the class, so a class must not reuse one of the
  // frame's.
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override {
    if (selector != 0) return QB_DEV_SELECTOR;
    if (IsDataAreaPid(pid)) return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
    switch (pid) {
      case kPidModuleTraceLevel:
        return ReadParameterValue(traceLevel_, size, data);
      case kPidServolinVersionText:
        data = versionText_;
        return QB_OK;
      case kPidServolinVersion:
        return ReadParameterValue(version_, size, data);
      default:
        break;
    }
    // With kHasTaskId false the id is not refused here but falls through to the class's hook like
    // any other.
    if (Module::kHasTaskId && pid == kPidModuleTaskId) return ReadParameterValue(taskId_, size, data);
    const QbResult r = Self().ReadOwnParameter(pid, size, data);
    // Only QB_DEV_UNKNOWNPARA passes the request on. A hook that knows the id but fails must
    // return a different code, or its error is lost to the version lookup.
    if (r != QB_DEV_UNKNOWNPARA) return r;
    return GetVersionPara(pid, size, data);  // the framework's version ids, which every class answers
  }

  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override {
    if (selector != 0) return QB_DEV_SELECTOR;
    if (IsDataAreaPid(pid)) return DataAreaObjectBase::SetObjPara(pid, size, data, selector);
    // A null pointer is accepted only together with size 0; this check spares the hooks the case
    // of a length without data.
    if (size && !data) return QB_E_POINTER;
    if (pid == kPidModuleTraceLevel) return WriteParameterValue(traceLevel_, size, data);
    if (Module::kHasTaskId && pid == kPidModuleTaskId) return WriteParameterValue(taskId_, size, data);
    const QbResult r = Self().WriteOwnParameter(pid, size, data);
    return r == QB_DEV_UNKNOWNPARA ? UnknownParameterWrite(pid) : r;
  }

  // Only the version text and version number are given out as direct storage here; the frame's
  // trace level and task id are left to the base class's answer.
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override {
    if (pid == kPidServolinVersionText) return ParameterStoragePointer(versionText_, sizeof versionText_, size, out);
    if (pid == kPidServolinVersion) return ParameterStoragePointer(&version_, sizeof version_, size, out);
    return DataAreaObjectBase::GetObjParaPtr(pid, size, out);
  }

  // The reporter first, so that values the init list refuses are reported.
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override {
    Trace(">>> ", "SetObjStateIP");
    // The guards keep a repeated transition from taking a second manager reference, since the
    // destructor gives back just one. Without a manager reporter_ stays null and the transition
    // still goes on.
    if (!instance_) instance_ = CQbServolinManager::GetInstance(false);
    if (instance_ && !reporter_) reporter_ = instance_->GetEventReporter(server);
    const QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
    TraceResult("SetObjStateIP", r);
    return r;
  }

  QbResult SetObjStatePS(const void* initList) override {
    Trace(">>> ", "SetObjStatePS");
    QbResult r = ApplyInitParameterList(*this, initList, ObjectServer(), GetNamePointer(), ObjectId());
    // The link is tried only after the whole init list was accepted, so a module with a refused
    // list is not registered at the drive.
    if (QbSucceeded(r)) r = LinkToDrive();
    TraceResult("SetObjStatePS", r);
    return r;
  }

  // The class decides: an error from OnEnterOp becomes the result of the transition, while the
  // default hook accepts.
  QbResult SetObjStateSO() override {
    Trace(">>> ", "SetObjStateSO");
    const QbResult r = Self().OnEnterOp();
    TraceResult("SetObjStateSO", r);
    return r;
  }

  QbResult SetObjStateOS() override {
    Trace(">>> ", "SetObjStateOS");
    TraceResult("SetObjStateOS", QB_OK);
    return QB_OK;
  }

  // Nothing obtained at PREOP->SAFEOP is undone here; the drive's name and the copies of record
  // and context keep their values.
  QbResult SetObjStateSP() override {
    Trace(">>> ", "SetObjStateSP");
    TraceResult("SetObjStateSP", QB_OK);
    return QB_OK;
  }

  QbResult SetObjStatePI() override {
    Trace(">>> ", "SetObjStatePI");
    const QbResult r = DataAreaObjectBase::SetObjStatePI();
    TraceResult("SetObjStatePI", r);
    return r;
  }

  // Empty until LinkToDrive has read the name, and still empty after a link in which the drive
  // gave no IID_IComponentObject.
  const char* DriveName() const { return driveName_; }
  const DriveParameterRecord& RecordCopy() const { return record_; }
  const ServolinContext& ContextCopy() const { return context_; }
  ObjectLogger* Reporter() const { return reporter_.Get(); }

  // --- the class's hooks, defaults -----------------------------------------------
  QbResult ReadOwnParameter(uint32_t, uint32_t&, void*) { return QB_DEV_UNKNOWNPARA; }
  // A class replaces these defaults by hiding them, not by overriding. The compiler therefore does
  // not report a misspelt hook name; the default simply stays in effect. Calls must go through
  // Self() to reach the class's version.
  QbResult WriteOwnParameter(uint32_t, uint32_t, const void*) { return QB_DEV_UNKNOWNPARA; }
  // Called after the copy in record_ or context_ has been updated, so the hook can compute from
  // the new values at once.
  void OnHandOver(uint32_t) {}
  QbResult OnEnterOp() { return QB_OK; }
  QbResult ExecuteStep(DriveDataBlock*) { return QB_OK; }
  IBaseInterface* AnswerOwnInterface(const QbGuid&) { return nullptr; }
  void OnLinked(IServolinModuleRegistry*) {}
  QbResult ReadDataOf(uint32_t, uint32_t, void*, void*, uint32_t) { return QB_E_NOTIMPL; }
  // A class that hides this hook takes over the hand-overs as well and has to call TakeHandOver
  // itself if record_ and context_ are to stay current.
  QbResult WriteDataOf(uint32_t, uint32_t id, void* data, void*, uint32_t) { return TakeHandOver(id, data); }
  QbResult ExecuteOf(uint32_t, uint32_t id, void* data, void*, uint32_t) {
    if (id != kExchangeDataBlock) return QB_DEV_INVALIDVALUE;
    return Self().ExecuteStep(static_cast<DriveDataBlock*>(data));
  }

 protected:
  explicit ServolinModule(const QbGuid& classId) : DataAreaObjectBase(classId) {}
  ~ServolinModule() {
    // The reporter came from the manager, so it is let go before the reference that the module
    // holds on the manager.
    reporter_ = nullptr;
    if (instance_) instance_->Release();
  }

  // The hand-overs of the controlling modules: the record, the context, the
  // recompute notice; anything else is ignored.
  QbResult TakeHandOver(uint32_t id, const void* data) {
    // The copy takes the full size of the record, so the sender's data must be at least that long;
    // no length comes with it. A null pointer leaves the old record in place, and the hook is not
    // called.
    if (id == kExchangeParameterRecord && data) {
      std::memcpy(&record_, data, sizeof record_);
      Self().OnHandOver(id);
    } else if (id == kExchangeContext && data) {
      std::memcpy(&context_, data, sizeof context_);
      Self().OnHandOver(id);
    } else if (id == kExchangeRecompute) {
      Self().OnHandOver(id);
    }
    // Success is returned for ignored ids too, so the sender cannot tell from the result whether a
    // hand-over was used.
    return QB_OK;
  }

  void Trace(const char* arrow, const char* method) {
    if (Module::kTracesTransitions) tracer_.Trace(4, "QbServolin::%s::%s() %s", Module::kClassName, method, arrow);
  }
  void TraceResult(const char* method, QbResult r) {
    if (Module::kTracesTransitions)
      tracer_.Trace(4, "QbServolin::%s::%s() <<< hr=0x%08x", Module::kClassName, method, static_cast<uint32_t>(r));
  }

  // Links the module into its place at the parent drive.
  QbResult LinkToDrive() {
    // From here r carries the first error through the chain: each step runs only if the one before
    // succeeded. A registry reference, once obtained, is released on every way out.
    void* found = nullptr;
    QbResult r = ObjectServer() ? ObjectServer()->GetObjectInterface(parentId_, IID_IServolinModuleRegistry, &found)
                                : QB_E_POINTER;
    // A lookup that reports success but delivers no pointer is turned into an error, since the
    // steps below call through the registry.
    if (QbSucceeded(r) && !found) r = QB_E_POINTER;
    IServolinModuleRegistry* registry = static_cast<IServolinModuleRegistry*>(found);
    // The version is compared before registering, so a module that fails the comparison never
    // takes a place at the drive.
    if (QbSucceeded(r)) r = VerifyLinkedVersion(static_cast<IComponentObject*>(this), registry, reporter_.Get());
    if (QbSucceeded(r)) r = Register(registry);
    if (QbFailed(r)) {
      ReportLinkFailure();
      if (registry) registry->Release();
      return r;
    }
    void* object = nullptr;
    // The name is optional as far as this query goes: if the drive does not answer the interface,
    // the link still succeeds. Once it does answer, a failed name read fails the link.
    if (QbSucceeded(registry->QueryInterface(IID_IComponentObject, &object)) && object) {
      IComponentObject* drive = static_cast<IComponentObject*>(object);
      // Zeroed and one byte longer than the size passed below, so a name of the full 32 characters
      // still ends in a zero.
      char name[kModuleDriveNameSize + 1] = {};
      r = drive->GetObjectName(name, kModuleDriveNameSize);
      drive->Release();
      if (QbFailed(r)) {
        // This path raises two events: 5000 with the result code of the name read, then 9000 for
        // the failed link.
        ReportMessage(reporter_.Get(), kEventDriveNameUnread, MessageKind::Warning, GetNamePointer(), Hex{ObjectId()},
                      Hex{static_cast<uint32_t>(r)});
        ReportLinkFailure();
        registry->Release();
        return r;
      }
      std::memcpy(driveName_, name, sizeof driveName_);
    }
    // Runs while the registry reference is still held and the drive's name is already stored. A
    // class that keeps the pointer beyond the call needs its own reference, because this one is
    // released next.
    Self().OnLinked(registry);
    registry->Release();
    return QB_OK;
  }

  int32_t traceLevel_ = Module::kInitialTraceLevel;
  uint32_t taskId_ = 0;
  char driveName_[kModuleDriveNameSize + 1] = {};
  DriveParameterRecord record_;
  // Until the drive hands over its context this holds the defaults of ServolinContext: 25000 ns,
  // which is 2.5e-5 s or 40000 Hz.
  ServolinContext context_;
  SharedPtr<ObjectLogger> reporter_;
  // Members are built in declaration order; traceLevel_ has to stay above this one so that it
  // already holds kInitialTraceLevel when the tracer is constructed from it.
  ObjectTracer tracer_{traceLevel_, ObjectServerSlot()};

 private:
  // Valid only if Module is the class that derives from this very instantiation; the cast is not
  // checked at run time.
  Module& Self() { return static_cast<Module&>(*this); }

  QbResult Register(IServolinModuleRegistry* registry) {
    IBaseInterface* self = static_cast<IComponentObject*>(this);
    // The constant is the slot number in IServolinModuleRegistry, not the place in the drive: 6
    // calls RegisterEncoder, which fills place 1. The default branch takes 9 and also any number
    // outside 3-8, so a wrong constant ends up as a tuning assistant.
    switch (Module::kRegistrySlot) {
      case 3: return registry->RegisterInterpolator(self);
      case 4: return registry->RegisterPositionControl(self);
      case 5: return registry->RegisterVelocityControl(self);
      case 6: return registry->RegisterEncoder(self);
      case 7: return registry->RegisterFilter(self);
      case 8: return registry->RegisterFeedForward(self);
      default: return registry->RegisterTuningAssistant(self);
    }
  }

  void ReportLinkFailure() {
    ReportMessage(reporter_.Get(), kEventLinkFailed, MessageKind::Error, GetNamePointer(), Hex{ObjectId()},
                  "Servolin");
  }

  // A facet has no count of its own. Reference counting and interface queries go to the owner, so
  // a pointer to a facet keeps the whole module alive and leads back to its other interfaces.
  template <typename Interface>
  class Facet : public Interface {
   public:
    explicit Facet(ServolinModule& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }

   protected:
    ServolinModule& owner_;
  };
  class Exchange final : public Facet<IDriveExchange> {
   public:
    using Facet<IDriveExchange>::Facet;
    QbResult ReadData(uint32_t stamp, uint32_t id, void* data, void* caller, uint32_t kind) override {
      // The base depends on the template parameter, so owner_ is found only when written with
      // this->.
      return this->owner_.Self().ReadDataOf(stamp, id, data, caller, kind);
    }
    QbResult WriteData(uint32_t stamp, uint32_t id, void* data, void* caller, uint32_t kind) override {
      return this->owner_.Self().WriteDataOf(stamp, id, data, caller, kind);
    }
    QbResult Execute(uint32_t stamp, uint32_t id, void* data, void* caller, uint32_t kind) override {
      return this->owner_.Self().ExecuteOf(stamp, id, data, caller, kind);
    }
  };
  class Cyclic final : public Facet<ICyclic> {
   public:
    using Facet<ICyclic>::Facet;
    // The module does no work of its own when called cyclically; its step comes from the drive
    // through Execute.
    QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override { return QB_E_NOTIMPL; }
  };

  // The facets are plain members that refer back to this object and live exactly as long as it
  // does, so they are never deleted on their own.
  Exchange exchange_{*this};
  Cyclic cyclic_{*this};
  ParameterPointerAdapter<ServolinModule> parameterPointer_{*this};
  AdiImageAdapter<ServolinModule> adiImage_{*this};
  CQbServolinManager* instance_ = nullptr;  // the singleton, one reference
};

}  // namespace QbIoKyr
