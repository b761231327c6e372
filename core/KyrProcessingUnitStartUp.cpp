// The processing unit's state transitions: the start-up sequence of
// PREOP->SAFEOP, the hook-up of the cyclic calls in SAFEOP->OP, the closing
// of the window in OP->SAFEOP and the two ways down. All of it runs in the
// runtime's configuration context; the cycles may run meanwhile only
// between SAFEOP->OP and OP->SAFEOP, and the window is the hand-over.
#include <cstring>
#include <limits>

#include "core/CurrentTableAccess.h"
#include "core/IoProcessingUnit.h"
#include "core/KyrProcessingUnit.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/ProcessingUnitRegistry.h"
#include "framework/io/TargetDirectory.h"
#include "framework/messages/VersionBanner.h"
#include "framework/object/ComponentObjectRef.h"

namespace QbIoKyr {

namespace {

// Numbers handed to ReportMessage. Those below 5000 go out as Info, 5023 to 5032 as Warning, the
// 9000s as Error and 15000 as Debug, so the number ranges and the MessageKind at the calls have to
// stay in step.
constexpr uint32_t kMessageModulesLoaded = 1;
constexpr uint32_t kMessageMoversLoaded = 2;
constexpr uint32_t kMessagePathLength = 4;
constexpr uint32_t kMessageBarrierCreated = 26;
constexpr uint32_t kMessageTaskAddedToBarrier = 27;
constexpr uint32_t kMessageRegisteredByAllTasks = 28;
constexpr uint32_t kMessageFileAccessNotInitialised = 5023;
constexpr uint32_t kMessagePartWithoutModules = 5024;
constexpr uint32_t kMessageCycleTimeWithCare = 5032;
constexpr uint32_t kMessageCycleTimeNotSupported = 9001;
constexpr uint32_t kMessagePartNotConsistent = 9035;
constexpr uint32_t kMessageNotRegisteredAsDriver = 9036;
constexpr uint32_t kMessageTaskNotAddedToBarrier = 9037;
constexpr uint32_t kMessageNotAllModulesAdded = 9039;
constexpr uint32_t kMessageCycleTimesDiffer = 9047;
constexpr uint32_t kMessageCpuShared = 9048;
constexpr uint32_t kMessageAuxiliaryLineUsed = 9066;
constexpr uint32_t kMessageContextTaskUnused = 9073;
constexpr uint32_t kMessageDebug = 15000;

constexpr uint32_t kBarrierFlags = 1;
constexpr uint32_t kCompanionSortValue = 10;
constexpr uint16_t kAnyAmsPort = 0xFFFF;
constexpr uint32_t kAnyPortParameter = 0xFFFFFFFFu;
// OS closes the window this many ticks ahead and waits for it, in slices.
constexpr int64_t kDisableDelayTicks = 500000;
// At 1000 ticks a slice, the 500000 ticks of the closing delay take about 500 slices. The limit of
// 100000 slices is 200 times that, so it is reached only when the clock stands still or crawls.
constexpr uint32_t kWaitSliceTicks = 1000;
// A time stamp that never moves must not hold the transition for ever.
constexpr uint32_t kMaxWaitSlices = 100000;
constexpr uint32_t kTaskNameLength = 40;
// Both ends belong to the supported range: 250 and 500 pass, 249 and 501 are refused.
constexpr uint32_t kMinCycleTimeUs = 250;
constexpr uint32_t kMaxCycleTimeUs = 500;

template <typename I>
I* Ask(IBaseInterface* of, const QbGuid& iid) {
  void* found = nullptr;
  if (!of || QbFailed(of->QueryInterface(iid, &found))) return nullptr;
  return static_cast<I*>(found);
}

// The field is emptied before Release runs, so code reached from that Release already finds null
// and cannot use or release the pointer again. Calling it on an empty field does nothing.
template <typename I>
void ReleaseHeld(I*& held) {
  I* interface = held;
  held = nullptr;
  if (interface) interface->Release();
}

// The buffer is emptied first and its last byte forced to zero, so an object without a component
// interface yields "" and a long name stays terminated. size must be at least 1. The buffer itself
// is returned so that the call can stand among the arguments of a message.
const char* NameOf(IBaseInterface* object, char* buffer, uint32_t size) {
  buffer[0] = '\0';
  if (ComponentObjectRef component(object); component) component->GetObjectName(buffer, size);
  buffer[size - 1] = '\0';
  return buffer;
}

// Down to target, never up: a start-up that failed early left it in INIT.
void MoveDownTo(IComponentObject& object, uint32_t target, IObjectServer* server) {
  // Starting from INIT means that a failed GetObjState leaves the lowest state here, and then
  // nothing is moved. The comparison below relies on the state values rising from INIT to OP.
  uint32_t state = QB_STATE_INIT;
  object.GetObjState(&state);
  if (state > target) object.SetObjState(target, server, nullptr);
}

}  // namespace

// --- INIT->PREOP ---------------------------------------------------------------------------------

QbResult KyrProcessingUnit::SetObjStateIP(IObjectServer* server, const void* initList) {
  QbResult r = RunDefaultInitToPreop(*this, server, initList);
  if (QbFailed(r)) return r;
  // Only mode 0 is turned into 1; a mode configured otherwise, such as 2, stays. Leaving mode 0
  // also switches off the cycle time range check in CheckTasks.
  if (config_.NoIoRequested && config_.OperationMode == 0) config_.OperationMode = 1;
  r = repository_.SetUpLogging(InterfaceEntry<IObjectServer>(ObjectServer(), 0),
                               InterfaceEntry<>(RegistrationInterface(), ObjectId()));
  if (QbFailed(r)) {
    // The Repository keeps the unit's own interface as its owner: left in
    // INIT with it, the unit would hold itself and never go.
    ForgetRepositoryState();
    return r;
  }
  // The logger and counter are copies of what the repository holds, so they can be fetched only
  // after SetUpLogging has succeeded.
  logger_ = repository_.SinkInUse();
  counter_ = repository_.Counter();
  parameters_.SetLogger(logger_);
  // An auxiliary task is marked present even if no line is found for it; only the mover detection
  // needs the line. SetObjStatePI takes both the flag and the count back.
  if (const uint32_t auxTask = parameters_.auxTaskOid; auxTask != 0) {
    if (ProcessingLineInterface* line = FindProcessingLine(auxTask)) line->AttachMoverDetection(detection_);
    config_.AuxTaskPresent = 1;
    startUpCounter_.fetch_add(1);
  }
  return QB_OK;
}

// --- PREOP->SAFEOP -------------------------------------------------------------------------------

QbResult KyrProcessingUnit::SetObjStatePS(const void* initList) {
  const QbResult r = RunStartUp(initList);
  // A start-up that failed leaves nothing bound or hooked behind; the next
  // attempt runs the whole sequence again from empty lists.
  if (QbFailed(r)) ReleaseStartUp();
  return r;
}

// Runs the numbered steps in order and returns the first failure without undoing anything;
// SetObjStatePS does the clean-up through ReleaseStartUp. The only failure that is merely reported
// is that of the file access. The init list is not used here.
QbResult KyrProcessingUnit::RunStartUp(const void*) {
  IObjectServer* server = ObjectServer();
  if (!server) return QB_E_POINTER;
  repository_.ResetStartUp();
  lineStates_.Clear();
  modulesGrouped_ = false;

  repository_.SetUpSimulation(repository_.ModuleSimulation());  // 1
  // The index is the reason's number, so DumpReason3 lands at index 3 and reason 0 is switched off
  // for good. The copy below takes its length from dumpReasonEnabled_, which therefore must not be
  // larger than these six bytes.
  const uint8_t reasons[] = {0, config_.DumpReason1, config_.DumpReason2, config_.DumpReason3, config_.DumpReason4,
                             config_.DumpReason5};
  std::memcpy(dumpReasonEnabled_, reasons, sizeof dumpReasonEnabled_);  // 2
  QbResult r = SubscribeNotifications();                                // 3
  if (QbFailed(r)) return r;
  ReportCounts();  // 4
  if (parameters_.contextTaskOid != 0) {  // 5
    r = ConnectPort(server, kAnyAmsPort, kAnyPortParameter, false);
    if (QbFailed(r)) return r;
  }
  // A unit owned by a driver skips this check. Without a registry there is nothing to compare
  // with, and the step counts as passed.
  if (!driverOwned_) {  // 6
    ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get();
    r = units ? units->CheckTeachingFileNumber(this) : QB_OK;
    if (QbFailed(r)) return r;
  }
  r = PreloadCurrentTables(logger_);  // 7
  if (QbFailed(r)) return r;
  repository_.RegisterPartModules();

  r = RunSystemSteps();  // 8 to 13
  if (QbFailed(r)) return r;

  r = repository_.InitializeProcessingLines(parameters_.contextTaskOid);  // 15
  if (QbFailed(r)) return r;
  // The simulation was set up (step 12) with the block's cycle time from
  // before step 15 wrote the tasks' one: it reads it again.
  if (config_.OperationMode == 2 && Registry().engine) Registry().engine->RefreshCycleTime();
  SetDetectionTimeOut();  // 14, once the lines know their tasks' cycle times
  r = repository_.SetLinesSafeop();
  if (QbFailed(r)) return r;
  r = CheckTasks();
  if (QbFailed(r)) return r;
  // With every line's I/O unit in SAFEOP, their image providers built.
  r = Core::DecideModuleIo(Registry().ioUnits, *this, server);
  if (QbFailed(r)) return r;

  // The task id is set before the move to SAFEOP, and the lines must exist by then to name a
  // master task. A failure costs a warning, not the start-up.
  fileAccess_.SetContextTaskId(repository_.MasterTaskObjectId());  // 16
  if (const QbResult f = fileAccess_.SetObjState(QB_STATE_SAFEOP, server, nullptr); QbFailed(f))
    ReportMessage(logger_, kMessageFileAccessNotInitialised, MessageKind::Warning, "PS", Hex{static_cast<uint32_t>(f)});
  r = TakeRealtimeSystem();  // 17
  if (QbFailed(r)) return r;
  r = BindBarriers();  // 18
  if (QbFailed(r)) return r;
  FinishStartUpMembers();  // 19
  lineStates_.Resize(Registry().lines.Size(), LineCycleState{});
  return r;
}

// An earlier subscription is dropped first, so repeating the start-up does not subscribe twice. A
// runtime without the service is accepted. subscribed_ records whether Subscribe worked, so that
// Unsubscribe is called only for a subscription that exists; the interface is held either way
// until ReleaseNotifications.
QbResult KyrProcessingUnit::SubscribeNotifications() {
  ReleaseNotifications();
  notifications_ = Ask<IRuntimeNotificationService>(ObjectServer(), IID_IRuntimeNotificationService);
  if (!notifications_) return QB_OK;
  const QbResult r = notifications_->Subscribe(QB_NOTIFY_STOP, static_cast<IRuntimeNotificationSink*>(this));
  subscribed_ = QbSucceeded(r);
  return r;
}

void KyrProcessingUnit::ReleaseNotifications() {
  if (notifications_ && subscribed_)
    notifications_->Unsubscribe(QB_NOTIFY_STOP, static_cast<IRuntimeNotificationSink*>(this));
  subscribed_ = false;
  ReleaseHeld(notifications_);
}

void KyrProcessingUnit::ReportCounts() {
  ShowVersionBanner(logger_);
  ReportMessage(logger_, kMessageModulesLoaded, MessageKind::Info, repository_.CountPartModules());
  ReportMessage(logger_, kMessageMoversLoaded, MessageKind::Info, static_cast<uint32_t>(Registry().movers.Size()));
  ReportMessage(logger_, kMessagePathLength, MessageKind::Info, repository_.ComputePathLength());
}

// Step 8 without the newer generation: each part's modules sorted, checked
// and handed to the lines of their tasks. Every part is processed; the
// first failure is the answer.
QbResult KyrProcessingUnit::AssignPartModules() {
  QbResult result = QB_OK;
  for (InterfaceEntry<IPart>& entry : repository_.Parts()) {
    IPart* part = entry.Interface();
    PartInterface* internal = nullptr;
    // A part that gives no internal interface is passed over in silence here, whereas
    // ConfigureOnaParts counts the same case as a failure.
    if (!part || QbFailed(part->GetObject(&internal)) || !internal) continue;
    internal->SortModules();
    if (!internal->CheckModuleOrder()) {
      char name[256];
      ReportMessage(logger_, kMessagePartNotConsistent, MessageKind::Error, NameOf(part, name, sizeof name));
      // The result keeps the first failure while the loop goes on, so each inconsistent part gets
      // its own message in one attempt.
      if (QbSucceeded(result)) result = QB_DEV_NODATAAREA;
      continue;
    }
    uint32_t count = 0;
    part->GetModuleCount(&count);
    if (count == 0) {
      ReportMessage(logger_, kMessagePartWithoutModules, MessageKind::Warning);
      continue;
    }
    // Counts the modules that ended up at a line, whether added now or found there. With four
    // modules, one of them on a task without a line, it ends at 3 and the message reports 3 of 4;
    // the result of the step is not changed by that.
    uint32_t added = 0;
    for (uint32_t i = 0; i < count; ++i) {
      IModuleHandle* handle = nullptr;
      if (QbFailed(part->GetModule(i, &handle)) || !handle) continue;
      IMotorModule* module = nullptr;
      if (QbFailed(handle->GetMotorModule(&module))) module = nullptr;
      handle->Release();
      if (!module) continue;
      ProcessingLineInterface* line = FindProcessingLine(module->GetTaskObjectId());
      if (!line) continue;
      // A module that an earlier part already handed to its line is there.
      IoProcessingInterface* unit = line->GetIoProcessingInterface();
      // Without an I/O unit or a module list the search is skipped and AddModule alone decides
      // whether the module counts.
      SdkVector<IMotorModule*>* listed = unit ? unit->GetModuleList() : nullptr;
      bool present = false;
      for (uint64_t k = 0; listed && k < listed->Size() && !present; ++k) present = (*listed)[k] == module;
      if (present || line->AddModule(module)) ++added;
    }
    if (added != count) ReportMessage(logger_, kMessageNotAllModulesAdded, MessageKind::Error, added, count);
  }
  return result;
}

// Step 8 of the newer generation: every part with modules numbers them. A
// part that fails fails the step with its result, after all were called.
QbResult KyrProcessingUnit::ConfigureOnaParts() {
  QbResult result = QB_OK;
  for (InterfaceEntry<IPart>& entry : repository_.Parts()) {
    IPart* part = entry.Interface();
    if (!part) continue;
    PartInterface* internal = nullptr;
    // A part that answers without an internal interface is turned into QB_E_POINTER, so it fails
    // the step. count starts at 0, so a part whose count cannot be read is treated like one
    // without modules and is left out.
    QbResult r = part->GetObject(&internal);
    if (QbSucceeded(r) && !internal) r = QB_E_POINTER;
    if (QbSucceeded(r)) {
      uint32_t count = 0;
      part->GetModuleCount(&count);
      if (count == 0) continue;
      r = internal->AssignModuleIndices();
    }
    if (QbFailed(r) && QbSucceeded(result)) result = r;
  }
  return result;
}

// Steps 8 to 13. The first failure ends them; step 13's message is still
// reported, and nothing after step 13 is built.
QbResult KyrProcessingUnit::RunSystemSteps() {
  // The steps sit in a lambda so that an early return ends only them. The code behind it still
  // runs and can report step 13 after a failure.
  auto steps = [&]() -> QbResult {
    QbResult r = config_.OnaEnabled ? repository_.CheckOnaModuleRule(parameters_.contextTaskOid) : AssignPartModules();
    if (QbSucceeded(r) && config_.OnaEnabled) r = ConfigureOnaParts();
    if (QbFailed(r)) return r;
    // The order of this list is the order of the calls, and a failure keeps the later entries from
    // running.
    for (QbResult (Repository::*step)() : {&Repository::InitializePartTables, &Repository::InitializeTables,
                                           &Repository::InitializeMoverTable, &Repository::InitializeDetection}) {
      r = (repository_.*step)();
      if (QbFailed(r)) return r;
    }
    if (detection_) detection_->SetDumpTrigger(this);  // 10
    if (MoverIdDetectionInterface* idDetection = repository_.GetMoverIdDetection()) idDetection->SetDumpTrigger(this);
    r = repository_.InitializeTeachingProcedure();  // 11
    if (QbFailed(r)) return r;
    if (TeachingDataFileInterface* file = repository_.GetTeachingDataFile()) file->Load();
    r = config_.OnaEnabled ? repository_.InitializeOnaDriveSystem() : repository_.InitializeModulePositionTables();
    if (QbFailed(r)) return r;  // 12
    repository_.FinishStartUp();
    return QB_OK;
  };
  const QbResult result = steps();
  // Without a LYP controller the outcome of the earlier steps is already the answer, and neither
  // the message nor the LYP steps follow.
  if (!repository_.LypController().Interface()) return result;  // 13
  ReportMessage(logger_, kMessageDebug, MessageKind::Debug, "LYP System will be initialized...", 0.0f, 0.0f, 0.0f);
  return QbFailed(result) ? result : RunLypSteps();
}

QbResult KyrProcessingUnit::RunLypSteps() {
  for (QbResult (Repository::*step)() :
       {&Repository::InitializeLypModuleSystem, &Repository::InitializeAntennaSubSytem,
        &Repository::InitializeLypBlockGroupSystem, &Repository::InitializeLypBaseUnitSystem,
        &Repository::InitializeLypCommandSystem}) {
    const QbResult r = (repository_.*step)();
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

// The detection's time-out: DetectionTimeLimit seconds in cycles of the
// first line's task, which the lines know only once bound. A task too fast
// for a whole microsecond, or a product beyond a u32, holds at the largest
// count.
void KyrProcessingUnit::SetDetectionTimeOut() {
  SdkVector<ProcessingLineInterface*>& lines = Registry().lines;
  if (lines.Empty() || !lines[0] || !detection_) return;
  const uint32_t cycleUs = lines[0]->GetCycleTimeUs();
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  // At 250 us this gives 4000 cycles a second, and a limit of 5 seconds becomes 20000 cycles. The
  // division rounds down: 375 us gives 2666. A cycle time of 0 takes the largest count instead of
  // dividing by zero, and the product is formed in 64 bits so that the cap below can see an
  // overflow.
  const uint64_t perSecond = cycleUs == 0 ? kMax : 1000000u / cycleUs;
  const uint64_t cycles = perSecond * config_.DetectionTimeLimit;
  detection_->SetWaitLimit(cycles > kMax ? kMax : static_cast<uint32_t>(cycles));
}

// --- task checks ---------------------------------------------------------------------------------

QbResult KyrProcessingUnit::CheckTasks() {
  // The first four checks form a chain in which a failure skips the rest. The auxiliary line is
  // checked in any case, so its message appears beside an earlier one, but the earlier failure
  // remains the result.
  QbResult result = QB_OK;
  if (config_.OperationMode == 0) result = CheckCycleTimeRange();
  if (QbSucceeded(result)) result = CheckCycleTimesEqual();
  if (QbSucceeded(result)) result = CheckCpus();
  if (QbSucceeded(result)) result = CheckContextTask();
  const QbResult aux = CheckAuxiliaryLine();
  return QbFailed(result) ? result : aux;
}

// Goes through all lines even after a failure, so each unsupported cycle time is reported at once.
// 375 and 500 us are accepted, with a warning unless CycleTimeWarningOff is set.
QbResult KyrProcessingUnit::CheckCycleTimeRange() {
  QbResult result = QB_OK;
  for (ProcessingLineInterface* line : Registry().lines) {
    if (!line) continue;
    const uint32_t us = line->GetCycleTimeUs();
    if (us < kMinCycleTimeUs || us > kMaxCycleTimeUs) {
      ReportMessage(logger_, kMessageCycleTimeNotSupported, MessageKind::Error, us);
      result = QB_DEV_INVALIDSTATE;
    } else if ((us == 375 || us == 500) && !config_.CycleTimeWarningOff) {
      ReportMessage(logger_, kMessageCycleTimeWithCare, MessageKind::Warning, line->GetTaskName(), us);
    }
  }
  return result;
}

QbResult KyrProcessingUnit::CheckCycleTimesEqual() {
  SdkVector<ProcessingLineInterface*>& lines = Registry().lines;
  if (lines.Size() < 2 || !lines[0]) return QB_OK;
  ProcessingLineInterface* first = lines[0];
  QbResult result = QB_OK;
  for (uint64_t i = 1; i < lines.Size(); ++i) {
    ProcessingLineInterface* line = lines[i];
    if (!line || line->GetCycleTimeUs() == first->GetCycleTimeUs()) continue;
    ReportMessage(logger_, kMessageCycleTimesDiffer, MessageKind::Error, first->GetCycleTimeUs(), first->GetTaskName(),
                  line->GetTaskName(), line->GetCycleTimeUs());
    result = QB_DEV_INVALIDSTATE;
  }
  return result;
}

QbResult KyrProcessingUnit::CheckCpus() {
  SdkVector<ProcessingLineInterface*>& lines = Registry().lines;
  if (lines.Size() < 2) return QB_OK;
  for (ProcessingLineInterface* line : lines) {
    if (!line) continue;
    // The inner loop also meets the line itself, so a CPU of its own gives 1 and anything above
    // means sharing. With lines on CPUs 2, 3 and 3 the second line counts 2, is reported, and ends
    // the check.
    uint32_t users = 0;
    for (ProcessingLineInterface* other : lines) users += other && other->GetCpuId() == line->GetCpuId() ? 1 : 0;
    if (users > 1) {
      ReportMessage(logger_, kMessageCpuShared, MessageKind::Error, line->GetCpuId(), users);
      return QB_DEV_INVALIDSTATE;
    }
  }
  return QB_OK;
}

// The context task has to be the task of one of the lines; no context task or no lines at all
// passes. If none matches, the task object is fetched only to put its name into the message, and a
// failed fetch refuses the start-up with its own result.
QbResult KyrProcessingUnit::CheckContextTask() {
  const uint32_t context = parameters_.contextTaskOid;
  SdkVector<ProcessingLineInterface*>& lines = Registry().lines;
  if (context == 0 || lines.Empty()) return QB_OK;
  for (ProcessingLineInterface* line : lines)
    if (line && line->GetTaskObjectId() == context) return QB_OK;
  void* found = nullptr;
  const QbResult r = ObjectServer()->GetObjectInterface(context, IID_IComponentObject, &found);
  if (QbFailed(r) || !found) return QbFailed(r) ? r : QB_E_POINTER;
  auto* task = static_cast<IComponentObject*>(found);
  char name[kTaskNameLength + 1] = {};
  task->GetObjectName(name, sizeof name);
  name[kTaskNameLength] = '\0';
  // The name is already copied into the local buffer, so the reference can go before the message
  // is written.
  task->Release();
  ReportMessage(logger_, kMessageContextTaskUnused, MessageKind::Error, static_cast<const char*>(name));
  return QB_DEV_INVALIDSTATE;
}

// The auxiliary task's line must carry neither modules nor movers; either one refuses the
// start-up. A task for which no line exists passes.
QbResult KyrProcessingUnit::CheckAuxiliaryLine() {
  if (parameters_.auxTaskOid == 0) return QB_OK;
  ProcessingLineInterface* line = Registry().FindProcessingLineByTask(parameters_.auxTaskOid);
  if (!line) return QB_OK;
  const uint32_t modules = line->GetModuleCount();
  const uint32_t movers = line->GetMoverCount();
  if (modules == 0 && movers == 0) return QB_OK;
  ReportMessage(logger_, kMessageAuxiliaryLineUsed, MessageKind::Error, modules, movers);
  return QB_DEV_INVALIDSTATE;
}

// --- real-time system, barriers, the rest -----------------------------------------------------------

QbResult KyrProcessingUnit::TakeRealtimeSystem() {
  // An interface left from before is released first, or its reference would be lost when the field
  // is overwritten. A call that succeeds but delivers null is treated as a failure.
  ReleaseHeld(realtime_);
  void* found = nullptr;
  const QbResult r = ObjectServer()->GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_IRealtimeSystem, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_E_POINTER;
  realtime_ = static_cast<IRealtimeSystem*>(found);
  return QB_OK;
}

QbResult KyrProcessingUnit::BindBarriers() {
  // Both barriers start unbound and both steps point at barrier 1, so nothing of an earlier
  // binding with another number of lines survives.
  barrier1_.Unbind();
  barrier2_.Unbind();
  step1Barrier_ = &barrier1_;
  step2Barrier_ = &barrier1_;
  const uint32_t n = static_cast<uint32_t>(Registry().lines.Size());
  const bool auxiliaryMode = config_.AuxTaskMode != 0 && parameters_.auxTaskOid != 0;
  barrier1Tasks_ = 0;
  barrier2Tasks_ = 0;
  if (n > 1) {
    // Barrier 2 is for all lines but the auxiliary one. Three lines in auxiliary mode give barrier
    // 1 three tasks and barrier 2 two. Two lines leave a second count of 1, for which no barrier
    // is made. A single line binds neither barrier.
    const uint32_t second = auxiliaryMode ? n - 1 : 0;
    QbResult r = barrier1_.Bind(n, kBarrierFlags, QB_OID_REALTIME_SYSTEM, ObjectServer());
    if (QbFailed(r)) return r;
    barrier1Tasks_ = n;
    ReportMessage(logger_, kMessageBarrierCreated, MessageKind::Info, n);
    if (second > 1) {
      r = barrier2_.Bind(second, kBarrierFlags, QB_OID_REALTIME_SYSTEM, ObjectServer());
      if (QbFailed(r)) return r;
      barrier2Tasks_ = second;
      ReportMessage(logger_, kMessageBarrierCreated, MessageKind::Info, second);
      step2Barrier_ = &barrier2_;
    }
  }
  // The auxiliary line of auxiliary-task mode makes no step-2 waits; without
  // a barrier 2 for the others, nobody makes them.
  if (config_.AuxTaskMode == 1 && parameters_.auxTaskOid != 0 && step2Barrier_ == &barrier1_) step2Barrier_ = nullptr;
  return QB_OK;
}

void KyrProcessingUnit::FinishStartUpMembers() {
  repository_.SelectCorrectionCurves();
  if (dumpWriter_) dumpWriter_->Initialize(static_cast<ProcessingUnitAccess*>(this));
  // The size goes in as the buffer's capacity and is passed by address. If the directory cannot be
  // read, the buffer is cleared before the fallback is copied, so no part of a half-written path
  // is left behind it; the fallback must fit into targetDirectory_.
  uint32_t size = sizeof targetDirectory_;
  if (!GetTargetDirectory(targetDirectory_, &size)) {
    std::memset(targetDirectory_, 0, sizeof targetDirectory_);
    std::memcpy(targetDirectory_, kFallbackTargetDirectory, sizeof kFallbackTargetDirectory);
  }
}

// --- SAFEOP->OP ------------------------------------------------------------------------------------

QbResult KyrProcessingUnit::SetObjStateSO() {
  // The largest value lies beyond any time stamp in practice, so until real times are stored the
  // window has neither an opening nor a closing moment. This has to be in place before HookUpLines
  // lets the tasks call the unit.
  enableTime_.store(std::numeric_limits<int64_t>::max(), std::memory_order_release);
  disableTime_.store(std::numeric_limits<int64_t>::max(), std::memory_order_release);
  // A second OP opens the window again.
  enableTimeSet_.store(false, std::memory_order_release);
  message30Sent_.store(false, std::memory_order_release);
  windowArmed_.store(false, std::memory_order_release);
  // The states are reset in place; their number stays the one that RunStartUp set from the lines.
  for (LineCycleState& state : lineStates_) state = LineCycleState{};
  dumpHoldOff_ = 0;
  modulesGrouped_ = false;

  if (const QbResult f = fileAccess_.SetObjState(QB_STATE_OP, ObjectServer(), nullptr); QbFailed(f))
    ReportMessage(logger_, kMessageFileAccessNotInitialised, MessageKind::Warning, "SO", Hex{static_cast<uint32_t>(f)});
  QbResult r = repository_.SetLinesOp();
  if (QbSucceeded(r)) r = HookUpLines();
  if (QbFailed(r)) {
    // Nothing of a refused OP may stay hooked into the tasks.
    UnhookLines();
    repository_.SetLinesSafeop();
    fileAccess_.SetObjState(QB_STATE_SAFEOP, ObjectServer(), nullptr);
    return r;
  }
  ReportMessage(logger_, kMessageRegisteredByAllTasks, MessageKind::Info);
  // From here on removals wait, because cycles may be using the objects. It is switched on only
  // after the hook-up succeeded, and SetObjStateOS switches it off again.
  repository_.DeferRemovals(true);
  // Only now that every line is registered may the master line open the
  // window: before, it could wait alone at barrier 1.
  windowArmed_.store(true, std::memory_order_release);
  return QB_OK;
}

// The tasks join the barriers before the first driver is registered, so a line's cycle does not
// reach a barrier its task has not joined. UnhookLines goes the opposite way.
QbResult KyrProcessingUnit::HookUpLines() {
  QbResult r = AddTasksToBarriers();
  if (QbSucceeded(r)) r = RegisterAtTasks();
  if (QbSucceeded(r)) r = RegisterCompanion();
  return r;
}

QbResult KyrProcessingUnit::AddTasksToBarriers() {
  const uint32_t hooked = HookedLineCount();
  SdkVector<ProcessingLineInterface*>& lines = Registry().lines;
  for (BarrierBinding* barrier : {&barrier1_, &barrier2_}) {
    if (!barrier->IsBound()) continue;
    // The joined flag is set before the first AddTask. If the third task is refused, UnhookLines
    // therefore still takes out the two that had joined.
    const bool second = barrier == &barrier2_;
    (second ? barrier2Joined_ : barrier1Joined_) = true;
    for (uint32_t i = 0; i < hooked && i < lines.Size(); ++i) {
      ProcessingLineInterface* line = lines[i];
      // Barrier 2 was bound for one task fewer, so the auxiliary line must stay out of it.
      // UnhookLines applies the same test when it removes the tasks.
      if (!line || (second && line->IsAuxiliary())) continue;
      const uint32_t task = line->GetTaskObjectId();
      if (QbFailed(barrier->AddTask(ObjectServer(), task))) {
        ReportMessage(logger_, kMessageTaskNotAddedToBarrier, MessageKind::Error, Hex{task});
        return QB_DEV_INVALIDSTATE;
      }
      ReportMessage(logger_, kMessageTaskAddedToBarrier, MessageKind::Info, Hex{task});
    }
  }
  return QB_OK;
}

QbResult KyrProcessingUnit::RegisterAtTasks() {
  const uint32_t hooked = HookedLineCount();
  SdkVector<ProcessingLineInterface*>& lines = Registry().lines;
  for (uint32_t i = 0; i < hooked && i < lines.Size(); ++i) {
    ProcessingLineInterface* line = lines[i];
    if (!line) continue;
    ProcessingLineControl* control = repository_.LineControl(line);
    ICyclicIoDriver* driver = this;
    // A line without a control gives QB_E_POINTER and so does not enter the retry below, which
    // uses control without testing it.
    QbResult r = control ? control->RegisterCyclicDriver(driver) : QB_E_POINTER;
    // A line gives its task's caller back when it leaves OP: an OP after an
    // OP->SAFEOP binds the task again first.
    if (r == QB_DEV_NOTBOUND && QbSucceeded(line->BindTask())) r = control->RegisterCyclicDriver(driver);
    if (QbFailed(r)) {
      ReportMessage(logger_, kMessageNotRegisteredAsDriver, MessageKind::Error, Hex{line->GetTaskObjectId()});
      return r;
    }
  }
  return QB_OK;
}

QbResult KyrProcessingUnit::RegisterCompanion() {
  const uint32_t task = parameters_.barrierCompanionTaskOid;
  companionLine_ = nullptr;
  if (task == 0) return QB_OK;
  ProcessingLineInterface* line = Registry().FindProcessingLineByTask(task);
  // A companion task whose line is unknown or lies beyond the hooked lines is no error; the unit
  // then runs without a companion.
  if (!line || line->GetLineIndex() >= HookedLineCount()) return QB_OK;
  line->SetBarrierCompanion(true);
  ReleaseCompanionCaller();
  void* found = nullptr;
  QbResult r = ObjectServer()->GetObjectInterface(task, IID_ICyclicIoCaller, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_E_POINTER;
  companionCaller_ = static_cast<ICyclicIoCaller*>(found);
  r = companionCaller_->AddIoDriver(static_cast<ICyclicIoDriver*>(this), nullptr, kCompanionSortValue,
                                    &companionCookie_);
  if (QbFailed(r)) {
    // A cookie of 0 tells UnhookLines that there is no registration to remove. The caller's
    // reference is still held and is released there.
    companionCookie_ = 0;
    return r;
  }
  companionLine_ = line;
  return QB_OK;
}

// --- OP->SAFEOP ------------------------------------------------------------------------------------

QbResult KyrProcessingUnit::SetObjStateOS() {
  // The order matters: the window closes while the tasks still call the unit, then they are
  // unhooked, and only then do the lines leave OP. Teaching data is saved once the cycles no
  // longer run the unit.
  CloseWindow();
  UnhookLines();
  repository_.SetLinesSafeop();
  if (teaching_) teaching_->SaveIfRequested();
  // No cycle runs the unit any more: what was removed in OP goes now.
  repository_.DeferRemovals(false);
  return QB_OK;
}

void KyrProcessingUnit::CloseWindow() {
  // Disarming comes first, so the window cannot be opened anew while it is being closed.
  windowArmed_.store(false, std::memory_order_release);
  int64_t now = 0;
  if (!realtime_ || QbFailed(realtime_->GetTimeStamp(&now))) {
    // Without a clock no closing time can be worked out or waited for. The smallest value lies
    // before any time stamp, so the window counts as closed from this store on.
    disableTime_.store(std::numeric_limits<int64_t>::min(), std::memory_order_release);
    return;
  }
  // With a clock at 2000000 the window closes at 2500000, and the wait below ends at the first
  // stamp from 2500001 on. The delay gives all lines time to see the same closing moment before it
  // arrives.
  const int64_t closesAt = now + kDisableDelayTicks;
  disableTime_.store(closesAt, std::memory_order_release);
  // Past it, not at it: a cycle stamped with the disable time itself still
  // runs inside the window.
  for (uint32_t slice = 0; now <= closesAt && slice < kMaxWaitSlices; ++slice) {
    realtime_->ShortWait(kWaitSliceTicks);
    if (QbFailed(realtime_->GetTimeStamp(&now))) break;
  }
}

// Undoes the hook-up in reverse: companion, drivers, barriers. It also runs after a hook-up that
// broke off halfway, so each part is guarded by its own cookie, pointer or flag, and a second call
// finds these cleared.
void KyrProcessingUnit::UnhookLines() {
  if (companionCaller_ && companionCookie_ != 0) companionCaller_->RemoveIoDriver(companionCookie_);
  companionCookie_ = 0;
  if (companionLine_) companionLine_->SetBarrierCompanion(false);
  companionLine_ = nullptr;
  ReleaseCompanionCaller();
  SdkVector<ProcessingLineInterface*>& lines = Registry().lines;
  const uint64_t hooked = HookedLineCount() < lines.Size() ? HookedLineCount() : lines.Size();
  // The index is unsigned, so it is tested before it is lowered: 3 hooked lines give 2, 1, 0, and
  // none gives no pass at all.
  for (uint64_t i = hooked; i-- > 0;) {
    if (ProcessingLineControl* control = repository_.LineControl(lines[i])) control->UnregisterCyclicDriver();
  }
  for (BarrierBinding* barrier : {&barrier1_, &barrier2_}) {
    bool& joined = barrier == &barrier2_ ? barrier2Joined_ : barrier1Joined_;
    if (!joined) continue;
    joined = false;
    for (uint64_t i = hooked; i-- > 0;) {
      ProcessingLineInterface* line = lines[i];
      if (!line || (barrier == &barrier2_ && line->IsAuxiliary())) continue;
      barrier->RemoveTask(ObjectServer(), line->GetTaskObjectId());
    }
  }
}

void KyrProcessingUnit::ReleaseCompanionCaller() { ReleaseHeld(companionCaller_); }

// --- SAFEOP->PREOP and PREOP->INIT -----------------------------------------------------------------

QbResult KyrProcessingUnit::SetObjStateSP() {
  ReleaseStartUp();
  return QB_OK;
}

// Serves both the regular way down and a start-up that failed at any step, so nothing here may
// assume that an earlier step was reached. Each release has to accept something that was not
// taken.
void KyrProcessingUnit::ReleaseStartUp() {
  if (notifications_ && subscribed_)
    notifications_->Unsubscribe(QB_NOTIFY_STOP, static_cast<IRuntimeNotificationSink*>(this));
  subscribed_ = false;
  repository_.SetLinesPreop();
  barrier1_.Unbind();
  barrier2_.Unbind();
  barrier1Tasks_ = 0;
  barrier2Tasks_ = 0;
  // BindBarriers may have left step 2 at barrier 2 or at null; both pointers return to their
  // starting value.
  step1Barrier_ = &barrier1_;
  step2Barrier_ = &barrier1_;
  ReleaseHeld(realtime_);
  // The lines are only looked up: a part's module of a task without a line
  // has nothing to be removed from.
  for (InterfaceEntry<IPart>& entry : repository_.Parts()) {
    IPart* part = entry.Interface();
    uint32_t count = 0;
    if (!part || QbFailed(part->GetModuleCount(&count))) continue;
    for (uint32_t i = 0; i < count; ++i) {
      IModuleHandle* handle = nullptr;
      if (QbFailed(part->GetModule(i, &handle)) || !handle) continue;
      IMotorModule* module = nullptr;
      if (QbFailed(handle->GetMotorModule(&module))) module = nullptr;
      // The handle is needed only to reach the module and is given back on every pass, also when
      // no module came out of it.
      handle->Release();
      if (!module) continue;
      if (ProcessingLineInterface* line = Registry().FindProcessingLineByTask(module->GetTaskObjectId()))
        line->RemoveModule(module);
    }
  }
  ReleaseCompanionCaller();
  MoveDownTo(fileAccess_, QB_STATE_PREOP, ObjectServer());
  DisconnectPort();
  ReleaseNotifications();
  lineStates_.Clear();
  // The modules answer from their configuration records until the next
  // start-up binds them again.
  repository_.Modules().Release();
}

// Only the result of the default transition is returned; the releases before it cannot refuse the
// way down. ForgetRepositoryState has to be among them, since the repository refers back to the
// unit as its owner.
QbResult KyrProcessingUnit::SetObjStatePI() {
  ReleaseCurrentTableFileService();
  ForgetRepositoryState();
  fileAccess_.SetObjState(QB_STATE_INIT, ObjectServer(), nullptr);
  ReleaseCompanionCaller();
  // The next way up counts its auxiliary task afresh.
  startUpCounter_.store(0);
  config_.AuxTaskPresent = 0;
  return RunDefaultPreopToInit();
}

// Null means either that no auxiliary task is configured or that no line belongs to it. The line
// is looked up at each call, so no pointer is kept that could outlast it.
ProcessingLineInterface* KyrProcessingUnit::AuxiliaryLine() {
  return parameters_.auxTaskOid ? Registry().FindProcessingLineByTask(parameters_.auxTaskOid) : nullptr;
}

}  // namespace QbIoKyr
