/*
 * Carries one task's share of the transport system: it binds to a task object, collects the table
 * rows that belong to that task, and runs its modules and movers through two processing units in
 * four cyclic steps. BindTask comes before RegisterCyclicDriver, because the registration goes
 * through the caller interface taken from the task. ConfigureIndexRanges fills the range lists
 * that the steps hand on to the units and systems. The units are created with the first module or
 * mover, are moved by the line's own state transitions and are given up in PREOP->INIT. Timestamps
 * taken around the steps feed a shared block of timings.
 */
#include "core/KyrProcessingLine.h"

#include <cstring>

#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/NeighbourViews.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingLineSupport.h"
#include "core/RepositoryInterface.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

namespace {

inline constexpr uint32_t kMessageDebug = 15000;
inline constexpr uint32_t kMessageMoverRangesSplit = 5051;
// The three ids name the state that was not reached, not the direction: 9032 is reported for a
// failed PREOP->SAFEOP as well as for a failed OP->SAFEOP.
inline constexpr uint32_t kMessageNotPreop = 9031;
inline constexpr uint32_t kMessageNotSafeop = 9032;
inline constexpr uint32_t kMessageNotOp = 9033;
inline constexpr uint32_t kMessageNoTask = 9041;
inline constexpr uint32_t kMessageNoTaskInterfaces = 9042;

// Stands where MoveSelf puts the line's own name, so one message id still tells which object
// refused the state.
inline constexpr const char* kIoUnitName = "IO processing unit";
inline constexpr const char* kMoverUnitName = "mover processing unit";

}  // namespace

// Gives up only the counted reference; the owner clears the matching plain pointer (ioUnit_ or
// moverUnit_) itself.
void KyrProcessingLine::UnitBinding::Release() { ReleaseInterface(object); }

KyrProcessingLine::KyrProcessingLine() : ObjectBase(CLSID_KyrProcessingLine) {}

// The task goes first, because a driver still registered there would go on being called for a line
// that is being destroyed. The plain unit pointers are cleared before the references that keep the
// units alive.
KyrProcessingLine::~KyrProcessingLine() {
  ReleaseTask();
  ioUnit_ = nullptr;
  moverUnit_ = nullptr;
  ioObject_.Release();
  moverObject_.Release();
}

void KyrProcessingLine::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult KyrProcessingLine::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_ProcessingLineControl) return AnswerInterface(static_cast<ProcessingLineControl*>(this), out);
  return ObjectBase::QueryInterface(iid, out);
}

// --- parameters ---------------------------------------------------------------------

QbResult KyrProcessingLine::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidTaskObjectId: return ReadParameterValue(taskObjectId_, size, data);
    // The flag is copied to a byte of its own, so a reader gets exactly 0 or 1.
    case kPidMaster: {
      const uint8_t master = master_ ? 1 : 0;
      return ReadParameterValue(master, size, data);
    }
    case kPidTiming: return ReadParameterValue(timing_.values, size, data);
    case kPidCpuId: return ReadParameterValue(taskInfo_.cpuId, size, data);
    default: return GetVersionPara(pid, size, data);
  }
}

QbResult KyrProcessingLine::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  // The task id is the one parameter written here. The write changes only the stored id: a task
  // already bound and ranges already collected stay as they are until BindTask and
  // ConfigureIndexRanges run again.
  if (pid == kPidTaskObjectId) return WriteParameterValue(taskObjectId_, size, data);
  return SetParameterOfClassWithout(pid, selector);
}

// --- ProcessingLineControl -------------------------------------------------------------

QbResult KyrProcessingLine::GetLineInterface(ProcessingLineInterface** out) {
  if (!out) return QB_E_POINTER;
  *out = this;
  return QB_OK;
}

QbResult KyrProcessingLine::GetTaskObjectId(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  *out = taskObjectId_;
  return QB_OK;
}

// Needs the ioCaller_ that BindTask obtains, else QB_DEV_NOTBOUND. A second registration is
// refused, since it would overwrite cookie_, the only key with which the first one can be removed.
QbResult KyrProcessingLine::RegisterCyclicDriver(ICyclicIoDriver* driver) {
  if (!driver) return QB_E_POINTER;
  if (!ioCaller_) return QB_DEV_NOTBOUND;
  if (driverRegistered_) return QB_DEV_INVALIDSTATE;
  const QbResult r =
      ioCaller_->AddIoDriver(driver, static_cast<ProcessingLineInterface*>(this), kCyclicSortValue, &cookie_);
  // A failed AddIoDriver leaves the flag false, so the call may be repeated and ReleaseTask has
  // nothing to remove.
  driverRegistered_ = QbSucceeded(r);
  return r;
}

// Also lets go of ioCaller_, so a new registration takes another BindTask first. The flag and the
// cookie are cleared even when RemoveIoDriver fails; its result goes back to the caller. Without a
// caller interface there is nothing to undo and the answer is QB_OK.
QbResult KyrProcessingLine::UnregisterCyclicDriver() {
  if (!ioCaller_) return QB_OK;
  QbResult r = QB_OK;
  if (driverRegistered_) r = ioCaller_->RemoveIoDriver(cookie_);
  driverRegistered_ = false;
  cookie_ = 0;
  ReleaseInterface(ioCaller_);
  return r;
}

// --- units ----------------------------------------------------------------------------

uint32_t KyrProcessingLine::GetModuleCount() {
  if (!ioUnit_) return 0;
  uint32_t count = 0;
  // The list may hold empty places, which are not counted: {A, null, B} gives 2.
  for (IMotorModule* module : *ioUnit_->GetModuleList()) count += module ? 1 : 0;
  return count;
}

uint32_t KyrProcessingLine::GetMoverCount() {
  if (!moverUnit_) return 0;
  uint32_t count = 0;
  for (MoverInterface* mover : *moverUnit_->GetMoverList()) count += mover ? 1 : 0;
  return count;
}

void* KyrProcessingLine::GetMoverRecord() { return moverUnit_ ? moverUnit_->GetMoverList() : nullptr; }

// Expects repository_ to be set; AddModule tests it before calling. A failure at either check
// returns before anything is changed, so an earlier binding survives.
bool KyrProcessingLine::CreateIoUnit() {
  InterfaceEntry<> entry = repository_->CreateIoProcessingUnit();
  auto* handle = static_cast<IIoProcessingUnitHandle*>(entry.Interface());
  if (!handle) return false;
  IoProcessingInterface* unit = handle->GetProcessingInterface();
  if (!unit) return false;
  ioObject_.Release();
  // The line takes a reference of its own here, because entry gives up its hold on the unit when
  // the function ends. ioUnit_ is a plain pointer that relies on this reference.
  ioObject_.object = QueryOf<IComponentObject>(handle, IID_IComponentObject);
  ioUnit_ = unit;
  // The back link is set last, when the line's own members already describe the new unit.
  unit->SetLine(this);
  return true;
}

// Same sequence and same precondition as CreateIoUnit, with the mover unit's handle and members.
bool KyrProcessingLine::CreateMoverUnit() {
  InterfaceEntry<> entry = repository_->CreateMoverProcessingUnit();
  auto* handle = static_cast<IMoverProcessingUnitHandle*>(entry.Interface());
  if (!handle) return false;
  MoverProcessingInterface* unit = handle->GetProcessingInterface();
  if (!unit) return false;
  moverObject_.Release();
  moverObject_.object = QueryOf<IComponentObject>(handle, IID_IComponentObject);
  moverUnit_ = unit;
  unit->SetLine(this);
  return true;
}

// The unit is made on demand, so a line that never gets a module has no IO unit and its cycle
// steps pass over that part. False means a null module or no unit to take it.
bool KyrProcessingLine::AddModule(IMotorModule* module) {
  if (!module) return false;
  if (!ioUnit_ && repository_) CreateIoUnit();
  if (!ioUnit_) return false;
  ioUnit_->AddModule(module);
  return true;
}

bool KyrProcessingLine::RemoveModule(IMotorModule* module) {
  // Never creates a unit: without one, or for a null module, the answer is simply false.
  return ioUnit_ && module ? ioUnit_->RemoveModule(module) : false;
}

bool KyrProcessingLine::AddMover(MoverInterface* mover) {
  if (!mover) return false;
  // As in AddModule, the first mover brings the unit into being. From then on MoverStep cycles the
  // unit and no longer the attached detection.
  if (!moverUnit_ && repository_) CreateMoverUnit();
  if (!moverUnit_) return false;
  moverUnit_->AddMover(mover);
  return true;
}

bool KyrProcessingLine::RemoveMover(MoverInterface* mover) {
  return moverUnit_ && mover ? moverUnit_->RemoveMover(mover) : false;
}

// A null argument leaves an earlier attachment in place. auxiliary_ is set last and, together with
// detection_, lets the cycle steps call the detection.
void KyrProcessingLine::AttachMoverDetection(MoverDetectionInterface* detection) {
  if (!detection) return;
  detection_ = detection;
  detection->SetEnabled(true);
  auxiliary_ = true;
}

// --- ranges ---------------------------------------------------------------------------

void KyrProcessingLine::Report(uint32_t id, uint32_t kind, const char* text, float a, float b, float c) {
  ReportMessage(logger_, id, kind, text, a, b, c);
}

// Each stage starts from empty ranges, so a line configured again for a
// repeated start-up never lists a row twice.
QbResult KyrProcessingLine::ConfigureModuleRanges() {
  // Cleared before the checks, so a failing stage leaves an empty list and not the rows of an
  // earlier configuration. registry_ is used untested in all four stages; ConfigureIndexRanges
  // checks it for them.
  moduleRanges_.Clear();
  ModuleTable* table = registry_->moduleTable;
  if (!table || !table->IsInitialized()) {
    Report(kMessageDebug, MessageKind::Debug,
           "KyrProcessingLine: Failed to configure module index ranges - system not initialized.", 0, 0, 0);
    return QB_DEV_INVALIDSTATE;
  }
  // Kept for the cycle: InputStep and OutputStep's later counterpart pass it to the IO unit
  // together with the module ranges.
  taskOrdinal_ = table->FindTaskOrdinal(taskObjectId_);
  const uint32_t count = CollectRangesOfTask(table->Ranges(), taskObjectId_, moduleRanges_);
  Report(kMessageDebug, MessageKind::Debug, "KyrProcessingLine: Module processing index ranges are configured.",
         static_cast<float>(count), 0, 0);
  return QB_OK;
}

QbResult KyrProcessingLine::ConfigureMoverRanges() {
  moverRanges_.Clear();
  MoverTable* table = registry_->moverTable;
  if (!table || !table->IsInitialized()) {
    Report(kMessageDebug, MessageKind::Debug,
           "KyrProcessingLine: Failed to configure mover index ranges - system not initialized.", 0, 0, 0);
    return QB_DEV_INVALIDSTATE;
  }
  const uint32_t count = CollectRangesOfTask(table->Ranges(), taskObjectId_, moverRanges_);
  Report(kMessageDebug, MessageKind::Debug, "KyrProcessingLine: Mover processing index ranges are configured.",
         static_cast<float>(count), 0, 0);
  // More than one range means that the task's movers do not lie in one block. With 0 or 1 nothing
  // is said; with 2 the warning 5051 goes out, yet the stage still succeeds and both ranges are
  // kept.
  if (count > 1) ReportMessage(logger_, kMessageMoverRangesSplit, MessageKind::Warning);
  return QB_OK;
}

QbResult KyrProcessingLine::ConfigureBaseUnitRanges() {
  baseUnitRanges_.Clear();
  LypBaseUnitSystemInterface* system = registry_->baseUnitSystem;
  // A missing system, one that is not ready and one without a range list all end as null and take
  // the same exit below.
  const SdkVector<TaskRange>* pairs = system && system->IsReady() ? system->GetRanges() : nullptr;
  if (!pairs) {
    Report(kMessageDebug, MessageKind::Debug,
           "KyrProcessingLine: Failed to configure lyp base unit index ranges - system not initialized.", 0, 0, 0);
    return QB_DEV_INVALIDSTATE;
  }
  // Traces the pairs of every task before filtering, so the log shows what was on offer even when
  // none belongs to this line.
  for (const TaskRange& pair : *pairs) {
    Report(kMessageDebug, MessageKind::Debug, "KyrProcessingLine: ConfigureLypBaseUnitIndexRanges()...",
           static_cast<float>(pair.taskObjectId), static_cast<float>(FirstRowOf(pair.range)),
           static_cast<float>(LastRowOf(pair.range)));
  }
  const uint32_t count = CollectRangesOfTask(*pairs, taskObjectId_, baseUnitRanges_);
  // Reports the ranges taken beside the pairs examined: 1 and 4 mean that one of four pairs
  // belongs to this task.
  Report(kMessageDebug, MessageKind::Debug,
         "KyrProcessingLine: LYP base unit processing index ranges are configured.", static_cast<float>(count),
         static_cast<float>(pairs->Size()), 0);
  return QB_OK;
}

QbResult KyrProcessingLine::ConfigureLypModuleRanges() {
  lypModuleRanges_.Clear();
  LypModuleSystemInterface* system = registry_->moduleSystem;
  const SdkVector<TaskRange>* pairs = system && system->IsReady() ? system->GetRanges() : nullptr;
  if (!pairs) {
    Report(kMessageDebug, MessageKind::Debug,
           "KyrProcessingLine: Failed to configure lyp module index ranges - system not initialized.", 0, 0, 0);
    return QB_DEV_INVALIDSTATE;
  }
  const uint32_t count = CollectRangesOfTask(*pairs, taskObjectId_, lypModuleRanges_);
  Report(kMessageDebug, MessageKind::Debug, "KyrProcessingLine: LYP module processing index ranges are configured.",
         static_cast<float>(count), static_cast<float>(pairs->Size()), 0);
  return QB_OK;
}

// A stage whose table or system is missing ends the call; the stages before
// it keep what they configured.
QbResult KyrProcessingLine::ConfigureIndexRanges() {
  if (!registry_) return QB_E_POINTER;
  // The order matters on failure: if the mover table is not initialized, the module ranges are
  // already in place, while the last two stages are not reached and do not even clear their lists.
  for (QbResult (KyrProcessingLine::*stage)() :
       {&KyrProcessingLine::ConfigureModuleRanges, &KyrProcessingLine::ConfigureMoverRanges,
        &KyrProcessingLine::ConfigureBaseUnitRanges, &KyrProcessingLine::ConfigureLypModuleRanges}) {
    const QbResult r = (this->*stage)();
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

// --- task binding -----------------------------------------------------------------------

void KyrProcessingLine::ReleaseTask() {
  // Must come before the releases, since removing the driver needs both ioCaller_ and cookie_. The
  // release on the next line serves a line that was bound but never registered.
  if (driverRegistered_) UnregisterCyclicDriver();
  ReleaseInterface(ioCaller_);
  ReleaseInterface(taskObject_);
  ReleaseInterface(task_);
}

// Call it with no driver registered: ioCaller_ is replaced here without a RemoveIoDriver, and
// cookie_ belongs to the old caller.
QbResult KyrProcessingLine::BindTask() {
  ReleaseInterface(task_);
  IObjectServer* server = ObjectServer();
  void* out = nullptr;
  const QbResult found =
      server ? server->GetObjectInterface(taskObjectId_, IID_IComponentObject, &out) : QB_E_POINTER;
  if (QbFailed(found) || !out) {
    // A lookup that succeeds but delivers no object is turned into QB_E_POINTER, so a missing task
    // is never answered with success.
    const QbResult r = QbFailed(found) ? found : QB_E_POINTER;
    ReportMessage(logger_, kMessageNoTask, MessageKind::Error, Hex{taskObjectId_}, Hex{static_cast<uint32_t>(r)});
    return r;
  }
  task_ = static_cast<IComponentObject*>(out);

  // Clearing the buffer and forcing the last byte to zero keep the name a terminated string, even
  // if GetObjectName writes nothing or fills the whole buffer.
  std::memset(taskName_, 0, sizeof taskName_);
  task_->GetObjectName(taskName_, sizeof taskName_);
  taskName_[sizeof taskName_ - 1] = '\0';

  ReleaseInterface(taskObject_);
  ReleaseInterface(ioCaller_);
  taskObject_ = QueryOf<ITaskObject>(task_, IID_ITaskObject);
  ioCaller_ = QueryOf<ICyclicIoCaller>(task_, IID_ICyclicIoCaller);
  // Both interfaces are required: taskObject_ supplies the cycle time and the timestamps,
  // ioCaller_ takes the driver registration. If one is missing, the other stays held until
  // ReleaseTask or the next binding.
  if (taskObject_ && ioCaller_) return TaskInfo::ReadCycleTime(taskInfo_, taskObject_);
  ReportMessage(logger_, kMessageNoTaskInterfaces, MessageKind::Error, taskObjectId_,
                Hex{static_cast<uint32_t>(found)});
  return QB_E_FAIL;
}

// --- cycle ----------------------------------------------------------------------------

uint32_t KyrProcessingLine::Stamp() {
  // Without a task object the stamp is 0, so an unbound line measures from 0 to 0.
  uint32_t stamp = 0;
  if (taskObject_) taskObject_->GetTimeStamp32(&stamp);
  return stamp;
}

void KyrProcessingLine::InputStep() {
  // Refreshed once per cycle, ahead of all other work, because the receive, base unit and send
  // calls of this and the later steps are handed the same taskInfo_.
  if (taskObject_) TaskInfo::ReadPair(taskInfo_, taskObject_);
  stepStart_ = Stamp();
  if (ioUnit_) {
    ioUnit_->CycleInput(taskOrdinal_, &moduleRanges_);
    // Reception depends on the IO unit too: a line without one receives nothing here, even if
    // lypModuleRanges_ has entries.
    LypModuleSystemInterface* lyp = registry_ ? registry_->moduleSystem : nullptr;
    if (lyp && !lypModuleRanges_.Empty()) {
      // The flags are cleared before receiving; the other way round the clear would follow this
      // cycle's own reception.
      lyp->ClearReceiveFlags(static_cast<uint16_t>(lineIndex_), &lypModuleRanges_);
      lyp->ReceiveRanges(&taskInfo_, &lypModuleRanges_);
    }
  }
  if (auxiliary_ && detection_) detection_->FinishIfFinalState();
  stepEnd_ = Stamp();
  // Saved separately because the next step overwrites stepEnd_. With a start at 100, an end at 130
  // and a mover step starting at 150, the input step is measured from 100 to 130 and the gap from
  // 130 to 150.
  inputEnd_ = stepEnd_;
  timing_.values[LineTiming::kInputStep] = LineTiming::Between(stepStart_, stepEnd_);
}

void KyrProcessingLine::MoverStep() {
  stepStart_ = Stamp();
  // The mover unit has precedence; an attached detection is cycled only while the line has no
  // mover unit.
  if (moverUnit_) {
    moverUnit_->CycleMovers();
  } else if (auxiliary_ && detection_) {
    detection_->Cycle();
  }
  stepEnd_ = Stamp();
  timing_.values[LineTiming::kMoverStep] = LineTiming::Between(stepStart_, stepEnd_);
  timing_.values[LineTiming::kInputStepToMoverStep] = LineTiming::Between(inputEnd_, stepStart_);
}

void KyrProcessingLine::OutputStep() {
  stepStart_ = Stamp();
  // The mover updates run before the base units are cycled. Those depend only on their own ranges,
  // so they run on a line without movers as well.
  if (moverUnit_) moverUnit_->CycleMoverUpdates();
  LypBaseUnitSystemInterface* lyp = registry_ ? registry_->baseUnitSystem : nullptr;
  if (lyp && !baseUnitRanges_.Empty()) lyp->CycleRanges(&taskInfo_, &baseUnitRanges_);
  stepEnd_ = Stamp();
  // SecondOutputStep measures its waiting time from this stamp, so it has to run after this step
  // in the same cycle.
  outputEnd_ = stepEnd_;
  timing_.values[LineTiming::kOutputStep] = LineTiming::Between(stepStart_, stepEnd_);
}

void KyrProcessingLine::SecondOutputStep() {
  stepStart_ = Stamp();
  // The readiness test holds back both the IO unit's output and the send that follows. InputStep
  // has no such test, so inputs are read while outputs are still held.
  if (ioUnit_ && ioUnit_->AreModulesReady()) {
    ioUnit_->CycleOutput(taskOrdinal_, &moduleRanges_);
    LypModuleSystemInterface* lyp = registry_ ? registry_->moduleSystem : nullptr;
    if (lyp && !lypModuleRanges_.Empty()) lyp->SendRanges(&taskInfo_, &lypModuleRanges_);
  }
  stepEnd_ = Stamp();
  // Records the wait since the end of OutputStep, not the length of this step, and does so even
  // when nothing was sent.
  timing_.values[LineTiming::kSecondOutputWait] = LineTiming::Between(outputEnd_, stepStart_);
}

void KyrProcessingLine::MarkInputEnd() { markA_ = Stamp(); }

// Pairs with MarkInputEnd, which has to be called earlier in the cycle. The two marks are separate
// from the step stamps, so steps running in between do not disturb them.
void KyrProcessingLine::MarkOutputStep() {
  markB_ = Stamp();
  timing_.values[LineTiming::kInputEndToOutputStep] = LineTiming::Between(markA_, markB_);
}

// The whole block is copied and no length is passed, so out must have room for all of
// timing_.values. Null is ignored.
void KyrProcessingLine::CopyTimings(double* out) {
  if (out) std::memcpy(out, timing_.values, sizeof timing_.values);
}

// --- states ---------------------------------------------------------------------------

QbResult KyrProcessingLine::MoveSelf(uint32_t state, uint32_t messageId) {
  // Asks only for the line's own change of state; the units are moved by the SetObjState
  // transitions further down.
  const QbResult r = SetObjState(state, ObjectServer(), nullptr);
  if (QbFailed(r)) ReportMessage(logger_, messageId, MessageKind::Error, GetNamePointer());
  return r;
}

QbResult KyrProcessingLine::SetPreop() { return MoveSelf(QB_STATE_PREOP, kMessageNotPreop); }
QbResult KyrProcessingLine::SetSafeop() { return MoveSelf(QB_STATE_SAFEOP, kMessageNotSafeop); }
QbResult KyrProcessingLine::SetOp() { return MoveSelf(QB_STATE_OP, kMessageNotOp); }

// Going up, the first unit that fails ends the transition.
QbResult KyrProcessingLine::MoveUnitsUp(uint32_t state, uint32_t messageId) {
  if (ioObject_.object) {
    const QbResult r = ioObject_.object->SetObjState(state, ObjectServer(), nullptr);
    if (QbFailed(r)) {
      ReportMessage(logger_, messageId, MessageKind::Error, kIoUnitName);
      return r;
    }
  }
  // Reached only when the IO unit has followed or does not exist. If the mover unit then fails,
  // the IO unit is not taken back and stays in the higher state.
  if (moverObject_.object) {
    const QbResult r = moverObject_.object->SetObjState(state, ObjectServer(), nullptr);
    if (QbFailed(r)) {
      ReportMessage(logger_, messageId, MessageKind::Error, kMoverUnitName);
      return r;
    }
  }
  return QB_OK;
}

// Going down, both units are moved whatever the first answers.
QbResult KyrProcessingLine::MoveUnitsDown(uint32_t state, uint32_t messageId) {
  QbResult r = QB_OK;
  if (ioObject_.object) {
    r = ioObject_.object->SetObjState(state, ObjectServer(), nullptr);
    if (QbFailed(r)) ReportMessage(logger_, messageId, MessageKind::Error, kIoUnitName);
  }
  if (moverObject_.object) {
    r = moverObject_.object->SetObjState(state, ObjectServer(), nullptr);
    if (QbFailed(r)) ReportMessage(logger_, messageId, MessageKind::Error, kMoverUnitName);
  }
  return r;
}

QbResult KyrProcessingLine::SetObjStatePS(const void*) { return MoveUnitsUp(QB_STATE_SAFEOP, kMessageNotSafeop); }
QbResult KyrProcessingLine::SetObjStateSO() { return MoveUnitsUp(QB_STATE_OP, kMessageNotOp); }
QbResult KyrProcessingLine::SetObjStateOS() { return MoveUnitsDown(QB_STATE_SAFEOP, kMessageNotSafeop); }
QbResult KyrProcessingLine::SetObjStateSP() { return MoveUnitsDown(QB_STATE_PREOP, kMessageNotPreop); }

// The units are the line's children: they leave with it, unregistered from
// the object server, instead of staying alive behind a released line.
QbResult KyrProcessingLine::SetObjStatePI() {
  // The answers are not examined, so a unit that refuses INIT does not keep the line from letting
  // go of both.
  if (ioObject_.object) ioObject_.object->SetObjState(QB_STATE_INIT, ObjectServer(), nullptr);
  if (moverObject_.object) moverObject_.object->SetObjState(QB_STATE_INIT, ObjectServer(), nullptr);
  // Cleared ahead of the references, as in the destructor. A module or mover added after this
  // makes AddModule or AddMover create a fresh unit.
  ioUnit_ = nullptr;
  moverUnit_ = nullptr;
  ioObject_.Release();
  moverObject_.Release();
  // Runs last, once the children are gone, and its result alone decides the answer of the
  // transition.
  return RunDefaultPreopToInit();
}

}  // namespace QbIoKyr
