/*
 * Runs the Ona drive system over the table rows that belong to one task. Configuration selects
 * those rows from the module and mover tables by task object id, and the cyclic steps pass the
 * resulting ranges to the drive system, which does the work. The registry supplies the tables, the
 * drive system and the operating mode, so it and the task id must be set before
 * ConfigureIndexRanges, and that must succeed before PREOP->SAFEOP. BindTask has to come before
 * RegisterCyclicDriver, because it fetches the callers the registrations go to.
 */
#include "ona/OnaProcessingLine.h"

#include <cstring>

#include "core/IoProcessingUnit.h"
#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingLineSupport.h"
#include "core/ProcessingUnitInterfaces.h"
#include "framework/object/ObjectMemory.h"
#include "modules/ModuleInterfaces.h"
#include "ona/OnaCommutation.h"
#include "ona/OnaMoverSystem.h"

namespace QbIoKyr::Core::QbCom {

namespace {

constexpr uint32_t kMessageDebug = 15000;
constexpr uint32_t kMessageNotPreop = 9031;
constexpr uint32_t kMessageNotSafeop = 9032;
constexpr uint32_t kMessageNotOp = 9033;
constexpr uint32_t kMessageNoTask = 9041;
constexpr uint32_t kMessageNoTaskInterfaces = 9042;
constexpr uint32_t kTraceLevel = 0;

}  // namespace

OnaProcessingLine::OnaProcessingLine() : OnaProcessingLineCommon(CLSID_OnaProcessingLine, false) {}

OnaProcessingLine::~OnaProcessingLine() = default;

void OnaProcessingLine::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

// Only the address of nullLogger_ is taken here: it is declared after logger_ and is not
// constructed yet. With it in place, logger_ is never null and messages need no check.
OnaProcessingLineCommon::OnaProcessingLineCommon(const QbGuid& classId, bool legacy)
    : DataAreaObjectBase(classId), logger_(&nullLogger_), legacy_(legacy) {}

// The image registry's entries and server first, then the ranges, then the
// references in the order task object, task, I/O caller, cyclic caller.
OnaProcessingLineCommon::~OnaProcessingLineCommon() {
  imageRegistry_.Clear();
  imageRegistry_.SetObjectServer(nullptr);
  moverRanges_.Clear();
  moduleRanges_.Clear();
  ReleaseInterface(task_);
  ReleaseInterface(taskObject_);
  ReleaseInterface(ioCaller_);
  ReleaseInterface(cyclicCaller_);
}

QbResult OnaProcessingLineCommon::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The first two interfaces are answered by member adapters, the next two by base classes of the
  // line itself. Each cast selects the base whose address the caller expects, since the bases lie
  // at different offsets.
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_ILineTaskBinding) return AnswerInterface(static_cast<ILineTaskBinding*>(this), out);
  if (iid == IID_ICyclic) return AnswerInterface(static_cast<ICyclic*>(this), out);
  return ObjectBase::QueryInterface(iid, out);
}

QbResult OnaProcessingLineCommon::GetDataAreaPointer(uint32_t, uint32_t, uint32_t&, void** out, uint32_t) {
  if (out) *out = nullptr;
  return QB_DEV_NODATAAREA;
}

// --- what the line reads of its processing unit --------------------------------------------

uint32_t OnaProcessingLineCommon::OperationMode() const {
  // A missing registry or configuration block counts as mode 0, the mode in which
  // OnaProcessingLine runs its drive passes.
  return registry_ && registry_->config ? registry_->config->OperationMode : 0;
}

// Prefers the variant matching legacy_ and falls back to the other. An OnaProcessingLine whose
// registry holds only commutationLegacy therefore works with that one. Null when neither exists,
// so each pass tests the result.
OnaCommutation* OnaProcessingLineCommon::DriveSystem() const {
  if (!registry_) return nullptr;
  OnaCommutation* own = legacy_ ? static_cast<OnaCommutation*>(registry_->commutationLegacy) : registry_->commutation;
  if (own) return own;
  return legacy_ ? registry_->commutation : static_cast<OnaCommutation*>(registry_->commutationLegacy);
}

// Null for a row beyond the table as well as for an empty one.
IMotorModule* OnaProcessingLineCommon::ModuleOfRow(uint32_t row) const {
  return registry_ && row < registry_->modules.Size() ? registry_->modules[row] : nullptr;
}

// Both ends of a range are inclusive: first row 4 and last row 6 visit rows 4, 5 and 6. Rows
// without a module are skipped, so visitors never receive null.
template <typename Visit>
void OnaProcessingLineCommon::ForEachModule(Visit visit) const {
  for (ProcessingRange range : moduleRanges_)
    for (uint32_t row = FirstRowOf(range); row <= LastRowOf(range); ++row)
      if (IMotorModule* module = ModuleOfRow(row)) visit(module);
}

void OnaProcessingLineCommon::Debug(const char* text, uint32_t count) {
  // Report site: listed in ReportSites.h.
  ReportMessage(logger_, kMessageDebug, MessageKind::Debug, text, static_cast<float>(count), 0.0f, 0.0f);
}

// --- ILineTaskBinding ------------------------------------------------------------------------

QbResult OnaProcessingLineCommon::GetLineInterface(ProcessingLineInterface** out) {
  if (!out) return QB_E_POINTER;
  *out = this;
  return QB_OK;
}

QbResult OnaProcessingLineCommon::GetTaskObjectId(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  *out = taskObjectId_;
  return QB_OK;
}

QbResult OnaProcessingLineCommon::RegisterCyclicDriver(ICyclicIoDriver* driver) {
  if (!ioCaller_) return QB_DEV_INVALIDSTATE;
  if (!driver) return QB_E_POINTER;
  // A second registration would run the unit's calls twice per cycle.
  if (ioCookie_ != 0) return QB_DEV_INVALIDSTATE;
  // The context is the ProcessingLineInterface base, whose address can differ from that of the
  // whole object; whoever gets it back must cast to this same type.
  auto* context = static_cast<ProcessingLineInterface*>(this);
  QbResult r = ioCaller_->AddIoDriver(driver, context, kIoDriverSortValue, &ioCookie_);
  if (QbFailed(r)) return r;
  // The cyclic caller is optional. If this registration fails, the driver stays registered and its
  // cookie is kept, so UnregisterCyclicDriver can still remove it.
  if (cyclicCaller_) r = cyclicCaller_->AddModule(static_cast<ICyclic*>(this), context, kCyclicSortValue, &cyclicCookie_);
  return r;
}

// A zero cookie means nothing was registered, so only the caller is released. Each removal needs
// its caller and therefore precedes the release. Afterwards the line has no callers, and a new
// registration needs another BindTask.
QbResult OnaProcessingLineCommon::UnregisterCyclicDriver() {
  QbResult r = QB_OK;
  if (cyclicCaller_) {
    if (cyclicCookie_ != 0) r = cyclicCaller_->RemoveModule(cyclicCookie_);
    cyclicCookie_ = 0;
    ReleaseInterface(cyclicCaller_);
  }
  if (ioCaller_) {
    if (ioCookie_ != 0) r = ioCaller_->RemoveIoDriver(ioCookie_);
    ioCookie_ = 0;
    ReleaseInterface(ioCaller_);
  }
  return r;
}

QbResult OnaProcessingLineCommon::CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) { return QB_OK; }

// --- ranges and task --------------------------------------------------------------------------

// A start-up repeated over the same line configures its ranges afresh: the
// passes must not visit a row twice.
QbResult OnaProcessingLineCommon::ConfigureIndexRanges() {
  // Cleared first and set only at the end, so a failure halfway leaves the line unconfigured even
  // when the module ranges have already been collected.
  rangesConfigured_ = 0;
  moduleRanges_.Clear();
  moverRanges_.Clear();
  if (!registry_) {
    Debug("(OnaProcessingLine): ObjectIndex passed to ConfigureProcessingRanges() is null. Aborting...");
    return QB_E_POINTER;
  }
  if (taskObjectId_ == 0) {
    Debug("(OnaProcessingLine): Task object ID is zero! Aborting...");
    return QB_DEV_INVALIDSTATE;
  }
  ModuleTable* modules = registry_->moduleTable;
  if (!modules || !modules->IsInitialized()) {
    Debug("(OnaProcessingLine): ModuleSystem must be initialized in order to configure the processing ranges. "
          "Aborting...");
    return QB_DEV_INVALIDSTATE;
  }
  // A count of zero is reported but is no failure: a line may have movers only, or modules only.
  Debug("(OnaProcessingLine): Count of module processing ranges: ",
        CollectRangesOfTask(modules->Ranges(), taskObjectId_, moduleRanges_));
  MoverTable* movers = registry_->moverTable;
  if (!movers || !movers->IsInitialized()) {
    Debug("(OnaProcessingLine): MoverSystem must be initialized in order to configure the processing ranges. "
          "Aborting...");
    return QB_DEV_INVALIDSTATE;
  }
  Debug("(OnaProcessingLine): Count of mover processing ranges: ",
        CollectRangesOfTask(movers->Ranges(), taskObjectId_, moverRanges_));
  rangesConfigured_ = 1;
  return QB_OK;
}

// Drops the three interfaces queried from the task but keeps task_ itself, which BindTask replaces
// separately.
void OnaProcessingLineCommon::ReleaseTask() {
  ReleaseInterface(taskObject_);
  ReleaseInterface(cyclicCaller_);
  ReleaseInterface(ioCaller_);
}

QbResult OnaProcessingLineCommon::BindTask() {
  ReleaseInterface(task_);
  IObjectServer* server = ObjectServer();
  void* out = nullptr;
  const QbResult found = server ? server->GetObjectInterface(taskObjectId_, IID_IComponentObject, &out) : QB_E_POINTER;
  if (QbFailed(found) || !out) {
    // A lookup that succeeds but yields no object is turned into QB_E_POINTER, so the caller
    // cannot mistake it for a bound task.
    const QbResult r = QbFailed(found) ? found : QB_E_POINTER;
    ReleaseTask();
    ReportMessage(logger_, kMessageNoTask, MessageKind::Error, Hex{taskObjectId_}, Hex{static_cast<uint32_t>(r)});
    return r;
  }
  task_ = static_cast<IComponentObject*>(out);
  // Clearing the buffer and forcing a final zero keep the name a valid string even if the call
  // fails or fills all 256 bytes.
  std::memset(taskName_, 0, sizeof taskName_);
  task_->GetObjectName(taskName_, sizeof taskName_);
  taskName_[sizeof taskName_ - 1] = '\0';

  // Each answer replaces what was held; a failed query leaves none.
  ReleaseTask();
  taskObject_ = QueryOf<ITaskObject>(task_, IID_ITaskObject);
  cyclicCaller_ = QueryOf<ICyclicCaller>(task_, IID_ICyclicCaller);
  ioCaller_ = QueryOf<ICyclicIoCaller>(task_, IID_ICyclicIoCaller);
  // The cyclic caller is not demanded here, matching RegisterCyclicDriver, which skips it when
  // absent. The cycle time is read only once both required interfaces are held.
  if (taskObject_ && ioCaller_) return TaskInfo::ReadCycleTime(taskInfo_, taskObject_);
  ReportMessage(logger_, kMessageNoTaskInterfaces, MessageKind::Error, taskObjectId_,
                Hex{static_cast<uint32_t>(found)});
  return QB_E_FAIL;
}

// --- cycle -------------------------------------------------------------------------------------

void OnaProcessingLineCommon::InputStep() {
  // Refreshed ahead of the registry check, so the task values stay current even for a line without
  // a registry.
  if (taskObject_) TaskInfo::ReadPair(taskInfo_, taskObject_);
  if (!registry_) return;
  OnaCommutation* drive = DriveSystem();
  if (drive && RunsDrivePasses()) {
    // The queues are emptied before the status words are decoded and before the master's mover
    // cycle; SecondOutputStep later drives the modules from what was queued in between.
    drive->ResetRequestQueues(moduleRanges_.Data(), static_cast<uint32_t>(moduleRanges_.Size()));
    IDumpTrigger* dumpTrigger = registry_->access ? registry_->access->GetDumpTrigger() : nullptr;
    drive->UpdateDriveStates(static_cast<uint16_t>(lineIndex_), moduleRanges_.Data(),
                             static_cast<uint32_t>(moduleRanges_.Size()), dumpTrigger);
  }
  // Once per cycle for all lines, before barrier 1: the other lines' input
  // steps touch neither targets nor mover rows, their output steps (after
  // barrier 1) read what the cycle wrote, and their movers of the last
  // cycle were done before the master passed barrier 2.
  if (IsMaster()) {
    // The choice depends on what the registry holds, not on legacy_: when both mover systems
    // exist, the legacy one runs and the other does not.
    if (OnaMoverSystemLegacy* legacy = registry_->moverSystemLegacy)
      legacy->Cycle();
    else if (OnaMoverSystem* system = registry_->moverSystem)
      system->Cycle();
  }
}

// Unlike the two module passes, this one does not ask RunsDrivePasses, so mover states are
// collected in every operating mode.
void OnaProcessingLineCommon::OutputStep() {
  if (OnaCommutation* drive = DriveSystem())
    drive->CollectMoverStates(static_cast<uint16_t>(lineIndex_), moverRanges_.Data(),
                              static_cast<uint32_t>(moverRanges_.Size()));
}

void OnaProcessingLineCommon::SecondOutputStep() {
  OnaCommutation* drive = DriveSystem();
  if (drive && RunsDrivePasses())
    drive->DriveModules(static_cast<uint16_t>(lineIndex_), moduleRanges_.Data(),
                        static_cast<uint32_t>(moduleRanges_.Size()));
}

void OnaProcessingLineCommon::CopyTimings(double* out) {
  // The caller's buffer must hold eight doubles, 64 bytes; null is accepted and ignored.
  if (out) std::memset(out, 0, 8 * sizeof(double));
}

// --- states ------------------------------------------------------------------------------------

QbResult OnaProcessingLineCommon::MoveSelf(uint32_t state, uint32_t messageId) {
  // The transition runs without an init list. A failure is reported with the line's name under the
  // message of the missed state, and its code is passed on.
  const QbResult r = SetObjState(state, ObjectServer(), nullptr);
  if (QbFailed(r)) ReportMessage(logger_, messageId, MessageKind::Error, GetNamePointer());
  return r;
}

QbResult OnaProcessingLineCommon::SetPreop() { return MoveSelf(QB_STATE_PREOP, kMessageNotPreop); }
QbResult OnaProcessingLineCommon::SetSafeop() { return MoveSelf(QB_STATE_SAFEOP, kMessageNotSafeop); }
QbResult OnaProcessingLineCommon::SetOp() { return MoveSelf(QB_STATE_OP, kMessageNotOp); }

QbResult OnaProcessingLineCommon::SetObjStateIP(IObjectServer* server, const void* initList) {
  // The base step comes first, because the image registry is then given the server that
  // ObjectServer() answers after it.
  const QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (legacy_ && server) server->Trace(kTraceLevel, "%s", "SetObjStateIP");
  imageRegistry_.SetObjectServer(ObjectServer());
  return r;
}

QbResult OnaProcessingLineCommon::SetObjStatePS(const void*) {
  // Without this check an unconfigured line would visit no module and build its providers from
  // nothing.
  if (!rangesConfigured_) {
    Debug("Processing ranges must be configured before PS transition of OnaProcessingLine is executed! Aborting...");
    return QB_DEV_INVALIDSTATE;
  }
  // A repeated start-up files the modules' areas afresh, once each.
  imageRegistry_.Clear();
  // All modules must have filed their areas before the providers are built from them.
  ForEachModule([&](IMotorModule* module) { module->RegisterDataAreas(&imageRegistry_); });
  return OperationMode() != 0 ? imageRegistry_.BuildProvidersWithFlag(true) : imageRegistry_.BuildProviders();
}

QbResult OnaProcessingLineCommon::SetObjStateSO() {
  QbResult started = QB_OK;
  // For OnaProcessingLine in a mode other than 0 this whole block is skipped: no image is started
  // or checked here, and the transition goes straight to linking the modules.
  if (RunsDrivePasses()) {
    started = imageRegistry_.NotifyStarted();
    if (QbFailed(started)) return started;
    IoProcessingUnit::ReportDataPointerCounts(imageRegistry_, logger_);
    if (!legacy_) {
      const QbResult r = IoProcessingUnit::ReportInvalidRequiredPointers(imageRegistry_, logger_);
      if (QbFailed(r)) {
        // A line that stays in SAFEOP holds no pointers into other images.
        imageRegistry_.NotifyStopped();
        return r;
      }
    }
  }
  // Reached only when the images started and the pointer check passed, so a refused transition
  // leaves the modules unlinked. Linking runs in every operating mode; the encoder identity is
  // applied for the non-legacy line only.
  ForEachModule([&](IMotorModule* module) {
    module->LinkDriveTerminal(module->GetDriveConfigIdentity(), 0);
    if (!legacy_) module->ApplyIdentity(module->GetEncoderConfigIdentity());
  });
  return started;
}

QbResult OnaProcessingLineCommon::SetObjStateOS() { return imageRegistry_.NotifyStopped(); }

}  // namespace QbIoKyr::Core::QbCom
