/*
 * Runs one Ona mover: it turns the target that the mover system keeps for it into servo input
 * values, a drive status and current requests at the modules under it. The mover's settings live
 * in its own block while it is unbound and in the system's entry while it is bound; binding and
 * unbinding move them across. Supervise publishes the position, while CycleUpdate folds the module
 * drive states into the status and sends currents when that status allows it. Track changes go
 * through a mailbox that RequestTrackChange fills and ApplyTrackChange empties.
 */
#include "ona/OnaMover.h"

#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "framework/sync/SharedWord.h"
#include "framework/util/RuntimeException.h"
#include "modules/ModuleInterfaces.h"
#include "ona/OnaMoverSystem.h"
#include "qb/QbOsSys.h"
#include "signals/OnaModuleDrive.h"
#include "track/MoverSupport.h"
#include "track/OnaTarget.h"
#include "track/Part.h"
#include "track/TrackTopology.h"

namespace QbIoKyr::Core::QbCom {

namespace {

constexpr uint32_t kMessageLost = 9072;  // "Mover '%s' (0x%08x) of '%s' (0x%08x) is lost at part '%s' (0x%08x) - %f mm. ..."
// A module mounted reversed answers this orientation (-1 as u32).
constexpr uint32_t kOrientationReversed = 0xFFFFFFFF;

// Set at module load, cleared by the first cycle update of any OnaMover.
// Atomic because the movers of several lines run their updates at once;
// it is only ever written once.
std::atomic<uint8_t> gOneTimeClear{1};

// Answers null instead of raising when memory runs out, so the caller decides: the constructor
// raises, Unbind goes on without a block.
OnaMoverSettings* NewOnaSettings() {
  void* block = QbMemAllocate(sizeof(OnaMoverSettings), nullptr, 0);
  return block ? new (block) OnaMoverSettings() : nullptr;
}

// Takes the pointer by reference to null it as well, because a null settings_ is what tells the
// parameter methods that there is no own block to read or write.
void FreeOnaSettings(OnaMoverSettings*& settings) {
  if (!settings) return;
  static_assert(std::is_trivially_destructible_v<OnaMoverSettings>);
  QbMemFree(settings);
  settings = nullptr;
}

// The mask ignores bits 4 and 7 and the high byte, and the two accepted values differ in bit 2
// alone. Status 0x0237 masks to 0x27 and passes; 0x0238 masks to 0x28 and does not.
bool DriveEnabledStatus(uint16_t status) {
  const uint16_t by6F = status & 0x6F;
  return by6F == 0x23 || by6F == 0x27;
}

float PositionOffsetOf(MoverTable& table) {
  ObjectRegistry* registry = table.Registry();
  return registry && registry->config ? registry->config->Commutation.Setting6 : 0.0f;
}

}  // namespace

// Gives +1 when both flags are set or both are clear, and -1 when exactly one of them is set.
float OnaCurrentSign(uint16_t moverFlags) {
  const bool reversed = (moverFlags & MoverFlags::Reversed) != 0;
  const bool mover1 = (moverFlags & MoverFlags::Mover1) != 0;
  return reversed == mover1 ? 1.0f : -1.0f;
}

// --- the common part ----------------------------------------------------------------

OnaMoverCommon::OnaMoverCommon(const QbGuid& classId) : MoverBase(classId) {
  RegisterAsOnaMover();
  settings_ = NewOnaSettings();
  // Without a block an unbound mover would have nowhere to keep its parameters, so construction
  // fails here.
  if (!settings_) QbRaise(QB_EXC_OUTOFMEMORY);
}

// The values are not copied back as Unbind does: the block is freed right after, and
// CopySystemIntoSettings belongs to the derived class, which is already destroyed at this point.
OnaMoverCommon::~OnaMoverCommon() {
  // The system must not call back into a mover that is gone.
  if (systemHandle_ && systemHandle_->system) systemHandle_->system->SetBoundMover(systemHandle_->index, nullptr);
  systemHandle_ = nullptr;
  FreeOnaSettings(settings_);
}

// Hands the system handle out under the base's handle type. Whoever asks with this kind has to
// cast it back to MoverSystemHandle, as BindRowVirtual does on the way in.
MoverHandle* OnaMoverCommon::GetRowHandle(uint32_t kind) {
  if (kind == kMoverSystemHandleKind) return reinterpret_cast<MoverHandle*>(systemHandle_);
  return MoverBase::GetRowHandle(kind);
}

// Checks the new entry completely before touching the present binding, so an entry refused by
// these checks leaves the mover as it was. System() relies on the IsOwnSystem check for its cast.
bool OnaMoverCommon::BindRowVirtual(uint32_t kind, MoverHandle* handle) {
  if (kind != kMoverSystemHandleKind) return MoverBase::BindRowVirtual(kind, handle);
  auto* entry = reinterpret_cast<MoverSystemHandle*>(handle);
  if (!entry || !entry->system || !IsOwnSystem(entry->system) || entry->index >= entry->system->MoverCount())
    return false;
  // Bound again (a new system without the old one's destruction): the old
  // entry's values are the mover's settings.
  if (systemHandle_) Unbind();
  // A null block here means that an Unbind, just now or earlier, got no memory. The new entry is
  // refused and the mover stays unbound.
  if (!settings_) return false;
  // The order matters. The handle must be set first because CopySettingsIntoSystem finds the entry
  // through it, the block may go only after the copy, and the system learns of the mover last,
  // when its values are in place.
  systemHandle_ = entry;
  CopySettingsIntoSystem();
  FreeOnaSettings(settings_);
  entry->system->SetBoundMover(entry->index, this);
  return true;
}

// The values must be copied while the handle is still set, since the copy reads through it.
// Without a binding the call does nothing, so it may be repeated.
void OnaMoverCommon::Unbind() {
  if (!systemHandle_) return;
  if (!settings_) settings_ = NewOnaSettings();
  // Without memory the values are lost, never the handle kept: the
  // parameters then answer that the mover has no settings.
  if (settings_) CopySystemIntoSettings(*settings_);
  if (systemHandle_->system) systemHandle_->system->SetBoundMover(systemHandle_->index, nullptr);
  systemHandle_ = nullptr;
}

QbResult OnaMoverCommon::SetObjStateSP() {
  // The entry is given up before the base class runs its transition. The settings can then be
  // written again, and they return to a system at the next bind.
  Unbind();
  return MoverBase::SetObjStateSP();
}

QbResult OnaMoverCommon::SetObjStatePI() {
  Unbind();
  return MoverBase::SetObjStatePI();
}

// Reads from wherever the values live at the moment. Every id other than LinkedMoverObjectId
// yields the second value, so callers must pass one of these two ids.
QbResult OnaMoverCommon::ReadLinkValue(uint32_t pid, uint32_t& size, void* data) {
  const uint32_t* value = nullptr;
  if (systemHandle_) {
    OnaMoverSystemCommon& system = *systemHandle_->system;
    value = pid == OnaMoverPid::LinkedMoverObjectId ? system.LinkedMoverId(systemHandle_->index)
                                                    : system.SecondValue(systemHandle_->index);
  } else if (settings_) {
    value = pid == OnaMoverPid::LinkedMoverObjectId ? &settings_->linkedMoverObjectId : &settings_->secondValue;
  }
  if (!value) return QB_DEV_INVALIDSTATE;
  return ReadParameterExactly(*value, size, data);
}

QbResult OnaMoverCommon::WriteLinkValue(uint32_t pid, uint32_t size, const void* data) {
  // The link values are fixed while the mover is bound. A value written before that reaches the
  // system through CopySettingsIntoSystem.
  if (systemHandle_ || !settings_) return QB_DEV_INVALIDSTATE;
  uint32_t& value = pid == OnaMoverPid::LinkedMoverObjectId ? settings_->linkedMoverObjectId : settings_->secondValue;
  return WriteParameterValue(value, size, data);
}

// The drive state of the modules is the smallest of their decoded states:
// one module in fault (2) or in its fault reaction (1) holds the mover.
void OnaMoverCommon::UpdateDriveStatus(OnaModuleDrive* const* drives, uint32_t count, StateCounter6* counters) {
  if (!Row()) return;
  ServolinInput& input = *Input();
  const ServolinOutput& output = *Output();
  // The status is worked out in a local copy and stored once at the end of each path, so readers
  // in other tasks do not see half-changed bits.
  uint16_t status = input.Status;
  // Without the DriveEnabled flag the modules are not asked, and this starting value means that
  // their faults do not reach the mover's status.
  uint32_t s = DriveState::OperationEnabled;
  if (GetFlags() & MoverFlags::DriveEnabled) {
    // With the flag set, a mover over no module gets Other, as does a module without a drive
    // record. The loop starts again from OperationEnabled so that the minimum is taken over the
    // modules alone.
    s = DriveState::Other;
    if (count > 0) {
      s = DriveState::OperationEnabled;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t state = drives[i] ? drives[i]->GetDriveState() : DriveState::Other;
        if (state < s) s = state;
      }
    }
    // This path returns before the fault flag, EvaluateDriveStatus and the currents, so no request
    // is queued during a fault reaction. Clearing bit 6 and setting bits 0 to 3 turns status
    // 0x0237 into 0x023F.
    if (s == DriveState::FaultReactionActive) {
      status = static_cast<uint16_t>((status & 0xFFBF) | 0x0F);
      // Clears bits 0 to 3 and bit 6 and keeps the rest: 0x023F becomes 0x0230.
      if (TakeOneTimeClear()) status &= 0xFFB0;
      StoreShared(input.Status, status);
      return;
    }
    // Clears bits 0 to 2 and bit 6 and sets bit 3, so 0x0237 becomes 0x0238.
    if (s == DriveState::Fault) status = static_cast<uint16_t>((status & 0xFFB8) | 0x08);
  }
  ChangeFlag(MoverFlags::DriveFault, s == DriveState::Fault);
  EvaluateDriveStatus(s, output.Control, status, IsPositionValid(), counters);
  // Must stand before the one-time clear. That clear wipes bits this test looks at, so after it
  // the test would fail and the update that takes the clear would send no currents.
  if (DriveEnabledStatus(status)) SendCurrentsToModules();
  if (TakeOneTimeClear()) status &= 0xFFB0;
  StoreShared(input.Status, status);
}

// --- OnaMover -------------------------------------------------------------------------

OnaMover::OnaMover() : OnaMoverCommon(CLSID_OnaMover) {}

OnaMover::~OnaMover() = default;

void OnaMover::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

bool OnaMover::TakeOneTimeClear() {
  // The plain load keeps later cycles from doing an atomic write on a word shared by the lines.
  // The exchange decides when several movers see the 1 together: one of them gets true, the others
  // false.
  return gOneTimeClear.load(std::memory_order_relaxed) != 0 && gOneTimeClear.exchange(0, std::memory_order_relaxed) != 0;
}

void OnaMover::ArmOneTimeClear() { gOneTimeClear.store(1, std::memory_order_relaxed); }

OnaMoverSystem* OnaMover::System() const {
  // The downcast holds because BindRowVirtual accepts a system only after IsOwnSystem has agreed
  // to it.
  return systemHandle_ ? static_cast<OnaMoverSystem*>(systemHandle_->system) : nullptr;
}

uint32_t OnaMover::SystemIndex() const { return systemHandle_ ? systemHandle_->index : MoverSystemHandle::kUnbound; }

bool OnaMover::IsOwnSystem(OnaMoverSystemCommon* system) const { return !system->IsLegacy(); }

// Needs a bound handle and a settings block; neither is checked here. A setting added to this list
// must also be added to CopySystemIntoSettings, or its value is lost at the next unbind.
void OnaMover::CopySettingsIntoSystem() {
  OnaMoverSystem& system = *System();
  const uint32_t k = systemHandle_->index;
  *system.LinkedMoverId(k) = settings_->linkedMoverObjectId;
  *system.SecondValue(k) = settings_->secondValue;
  *system.StartPosition(k) = settings_->startPosition;
  *system.IncludeFlag(k) = settings_->include;
  *system.FreeRunningFlag(k) = settings_->freeRunning;
}

void OnaMover::CopySystemIntoSettings(OnaMoverSettings& settings) {
  OnaMoverSystem& system = *System();
  const uint32_t k = systemHandle_->index;
  settings.linkedMoverObjectId = *system.LinkedMoverId(k);
  settings.secondValue = *system.SecondValue(k);
  settings.startPosition = *system.StartPosition(k);
  settings.include = *system.IncludeFlag(k);
  settings.freeRunning = *system.FreeRunningFlag(k);
}

OnaTarget* OnaMover::GetTarget() {
  OnaMoverSystem* system = System();
  return system ? system->Target(systemHandle_->index) : nullptr;
}

// Copies the contents into the mover's own slot in the system and does not keep the pointer. A
// null target, the own target itself or an unbound mover leaves everything as it was.
void OnaMover::SetTarget(OnaTarget* target) {
  OnaTarget* own = GetTarget();
  if (target && own && target != own) *own = *target;
}

void OnaMover::SetFreeRunning(bool freeRunning) {
  if (OnaMoverSystem* system = System()) {
    *system->FreeRunningFlag(systemHandle_->index) = freeRunning ? 1 : 0;
  } else if (settings_) {
    settings_->freeRunning = freeRunning ? 1 : 0;
  }
}

bool OnaMover::IsFreeRunning() {
  if (OnaMoverSystem* system = System()) return *system->FreeRunningFlag(systemHandle_->index) != 0;
  return settings_ && settings_->freeRunning != 0;
}

// A mover without a target, which includes an unbound one, answers false here, as does one whose
// target is not present.
bool OnaMover::IsPositionValid() {
  const OnaTarget* target = GetTarget();
  return Row() && target && target->present && !(GetFlags() & MoverFlags::PositionNotValid);
}

template <typename ModuleValue>
double OnaMover::WeightedSum(ModuleValue value) {
  // Adds weight times value over the modules under the mover without dividing by the sum of the
  // weights. Weights 0.5 and 0.25 with values 10 and 20 give 10. Null modules are passed on to the
  // callback, which has to handle them itself.
  OnaMoverSystem* system = System();
  const OnaTarget* target = GetTarget();
  if (!system || !target) return 0.0;
  double sum = 0.0;
  // Limits the count to the size of the target's arrays, whatever moduleCount says.
  const uint32_t count = target->moduleCount < OnaTarget::kMaxModules ? target->moduleCount : OnaTarget::kMaxModules;
  for (uint32_t i = 0; i < count; ++i) {
    IMotorModule* module = target->modules[i];
    sum += system->Weight(target->modulePositions[i].converted) * value(module);
  }
  return sum;
}

double OnaMover::GetTypeFactor() {
  // With the value 1 for each module the result is the bare sum of the weights, null modules
  // included.
  return WeightedSum([](IMotorModule*) { return 1.0; });
}

double OnaMover::GetDriveLinkValueB() {
  return WeightedSum([](IMotorModule* module) { return module ? module->GetValue107() : 0.0; });
}

double OnaMover::GetDriveLinkValueA() {
  return WeightedSum([](IMotorModule* module) { return module ? module->GetValue108() : 0.0; });
}

QbResult OnaMover::GetExtraParameter(uint32_t pid, uint32_t& size, void* data) {
  OnaMoverSystem* system = System();
  // k is kUnbound without a system, so it may be used as an index only after system has been
  // checked.
  const uint32_t k = SystemIndex();
  switch (pid) {
    case OnaMoverPid::LinkedMoverObjectId:
    case OnaMoverPid::SecondValue:
      return ReadLinkValue(pid, size, data);
    case OnaMoverPid::StartPosition:
      if (system) return ReadParameterExactly(*system->StartPosition(k), size, data);
      if (settings_) return ReadParameterExactly(settings_->startPosition, size, data);
      return QB_DEV_INVALIDSTATE;
    case OnaMoverPid::Include:
      if (system) return ReadParameterExactly(*system->IncludeFlag(k), size, data);
      if (settings_) return ReadParameterExactly(settings_->include, size, data);
      return QB_DEV_INVALIDSTATE;
    case OnaMoverPid::FreeRunning:
      if (system) return ReadParameterExactly(*system->FreeRunningFlag(k), size, data);
      if (settings_) return ReadParameterExactly(settings_->freeRunning, size, data);
      return QB_DEV_INVALIDSTATE;
    case OnaMoverPid::ActiveModuleCount: {
      if (!system) return QB_DEV_INVALIDSTATE;
      const uint32_t count = system->Target(k)->moduleCount;
      return ReadParameterExactly(count, size, data);
    }
    case OnaMoverPid::ActiveModuleIds: {
      if (!system) return QB_DEV_INVALIDSTATE;
      // One copy of the target, which the mover system's cycle keeps.
      const OnaTarget target = *system->Target(k);
      const uint32_t n = target.moduleCount < OnaTarget::kMaxModules ? target.moduleCount : OnaTarget::kMaxModules;
      // The size is checked before the pointer, so a caller can ask for the length first: with 3
      // modules and size 0 it gets QB_DEV_SIZE and size 12, even with null data.
      if (size < 4 * n) {
        size = 4 * n;
        return QB_DEV_SIZE;
      }
      if (n > 0 && !data) return QB_E_POINTER;
      for (uint32_t i = 0; i < n; ++i) {
        // A null module is reported as id 0, which keeps the ids in the order of the target's
        // modules. The bytes are copied because the caller's buffer need not be aligned.
        const uint32_t id = target.modules[i] ? target.modules[i]->GetObjectId() : 0;
        std::memcpy(static_cast<uint8_t*>(data) + 4 * i, &id, 4);
      }
      size = 4 * n;
      return QB_OK;
    }
    default:
      return MoverBase::GetExtraParameter(pid, size, data);
  }
}

QbResult OnaMover::SetExtraParameter(uint32_t pid, uint32_t size, const void* data) {
  OnaMoverSystem* system = System();
  const uint32_t k = SystemIndex();
  switch (pid) {
    case OnaMoverPid::LinkedMoverObjectId:
    case OnaMoverPid::SecondValue:
      return WriteLinkValue(pid, size, data);
    case OnaMoverPid::StartPosition: {
      // Start position can be written bound or unbound; the slot is the one that is in force at
      // the moment. Without either there is nowhere to store it.
      float* slot = system ? system->StartPosition(k) : settings_ ? &settings_->startPosition : nullptr;
      if (!slot) return QB_DEV_INVALIDSTATE;
      if (size != sizeof(float)) return QB_DEV_SIZE;
      if (!data) return QB_E_POINTER;
      float value = 0.0f;
      std::memcpy(&value, data, sizeof value);
      // The placement reads it in the mover system's cycle: one aligned word.
      StoreShared(*slot, value);
      return QB_OK;
    }
    case OnaMoverPid::Include:
      // Unlike the start position and free running, include can be changed only while the mover is
      // unbound.
      if (system || !settings_) return QB_DEV_INVALIDSTATE;
      return WriteParameterValue(settings_->include, size, data);
    case OnaMoverPid::FreeRunning: {
      uint8_t* slot = system ? system->FreeRunningFlag(k) : settings_ ? &settings_->freeRunning : nullptr;
      if (!slot) return QB_DEV_INVALIDSTATE;
      if (size != sizeof(uint8_t)) return QB_DEV_SIZE;
      if (!data) return QB_E_POINTER;
      StoreShared(*slot, *static_cast<const uint8_t*>(data));
      return QB_OK;
    }
    case OnaMoverPid::ActiveModuleCount:
    case OnaMoverPid::ActiveModuleIds:
      // The two module parameters are results of the cycle: they can be read, but a write is
      // answered as an unknown parameter.
      return QB_DEV_UNKNOWNPARA;
    default:
      return MoverBase::SetExtraParameter(pid, size, data);
  }
}

// --- the cycle ------------------------------------------------------------------------

void OnaMover::CycleUpdate(StateCounter6* counters, ObjectLogger*) {
  const OnaTarget* target = GetTarget();
  if (!Row() || !target) return;
  // Starts out all null. An entry that stays null makes UpdateDriveStatus count that module as
  // Other, so a module without a drive record still affects the mover's state.
  OnaModuleDrive* drives[OnaTarget::kMaxModules] = {};
  const uint32_t count = target->moduleCount < OnaTarget::kMaxModules ? target->moduleCount : OnaTarget::kMaxModules;
  for (uint32_t i = 0; i < count; ++i)
    drives[i] = target->modules[i] ? static_cast<OnaModuleDrive*>(target->modules[i]->GetLink(kDriveRecordKind)) : nullptr;
  UpdateDriveStatus(drives, count, counters);
}

// Each module gets the position difference in its own direction: a module
// mounted reversed mirrors the difference and the sign for itself only.
void OnaMover::SendCurrentsToModules() {
  const OnaTarget* target = GetTarget();
  MoverHandle* row = Row();
  if (!row || !target) return;
  MoverTable& table = *row->table;
  TrackTopology* topology = TrackTopology::FromView(*table.TrackTopology(*row));
  if (!topology) return;
  const ServolinOutput& output = *Output();
  // The set position is relative to the part, so the part's start on the track is added before
  // comparing. With the part at 1000, a set position of 250 and the mover at 1248 on the track, d
  // is 2.
  const float c = static_cast<float>(output.SetComPosition);
  const double s = topology->PartStartById(target->partInfo.partObjectId);
  // Where the commutation should stand relative to where the mover is.
  const float d = static_cast<float>(static_cast<double>(c) + s) - target->trackPosition;
  const float sign = OnaCurrentSign(GetFlags());
  const float offset = PositionOffsetOf(table);
  const float current = static_cast<float>(output.SetCurrent);
  const uint32_t count = target->moduleCount < OnaTarget::kMaxModules ? target->moduleCount : OnaTarget::kMaxModules;
  for (uint32_t i = 0; i < count; ++i) {
    IMotorModule* module = target->modules[i];
    if (!module) continue;
    // With d = 2, reading 100, offset 0, sign +1 and current 3, a normal module gets position 102
    // and current 3, a reversed one 98 and -3. The offset is added after mirroring and keeps its
    // sign for both.
    const bool mirrored = module->GetPolarity() == kOrientationReversed;
    const float moduleSign = mirrored ? -sign : sign;
    const float moduleD = mirrored ? -d : d;
    const MoverRequest request{0, moduleD + target->modulePositions[i].reading + offset, 0.0f, moduleSign * current};
    // A full queue drops the request.
    if (auto* drive = static_cast<OnaModuleDrive*>(module->GetLink(kDriveRecordKind))) drive->PushRawRequest(request);
  }
}

void OnaMover::Supervise(ObjectLogger* logger) {
  MoverHandle* row = Row();
  const OnaTarget* target = GetTarget();
  if (!row || !target) return;
  MoverTable& table = *row->table;
  ServolinInput& input = *Input();
  // A lost mover gets the fault bits and returns early, so the position inputs keep their last
  // values; the message reports that last position. Without a known part the status is still set,
  // but nothing is reported.
  if (!target->present) {
    StoreShared(input.Status, static_cast<uint16_t>((input.Status & 0xFFB8) | 0x08));
    SetFlagActive(true);
    Core::Part* part = target->part;
    if (!part) return;
    ProcessingUnitAccess* unit = table.UnitAccess();
    const char* unitName = unit && unit->GetName() ? unit->GetName() : "";
    const char* partName = part->GetNamePointer() ? part->GetNamePointer() : "";
    const char* ownName = GetNamePointer() ? GetNamePointer() : "";
    // Report site: listed in ReportSites.h.
    ReportMessage(logger, kMessageLost, MessageKind::Error, ownName, Hex{ObjectId()}, unitName,
                  Hex{unit ? unit->GetObjectId() : 0u}, partName, Hex{part->ObjectId()}, float(input.ActPosition));
    return;
  }
  // Read from other tasks and the configuration context: stored atomically.
  StoreShared(input.ActPosition, static_cast<double>(target->partPosition));
  StoreShared(input.ActTrackObjectId, target->trackId);
  StoreShared(input.ActTrackPosition, static_cast<double>(target->trackPosition));
  input.ActPartLength = target->partInfo.partLength;
  StoreShared(input.ActPartObjectId, target->partInfo.partObjectId);
  input.ActPartIsClosed = target->partInfo.isClosed;
  AccumulateOdometer(*table.Odometer(*row), target->trackPosition);
  StoreTrackPosition();
  uint32_t& detectionState = *table.DetectionState(*row);
  // Holds bit 0 of Status2 while the counter runs down. From 3, the bit is left set after the
  // first and second call and cleared in the third. A lost mover does not get here, so its counter
  // stands still.
  if (detectionState > 0) {
    StoreShared(input.Status2, static_cast<uint16_t>(input.Status2 | 0x0001));
    if (--detectionState == 0) StoreShared(input.Status2, static_cast<uint16_t>(input.Status2 & ~0x0001));
  }
  table.SetHeldSetPosition(*row, Output()->SetPosition);
}

// The request only names the track; the cycle re-checks every module when it
// takes it (ApplyTrackChange), so a check here that races with the cycle's
// update of the target can only drop a request early, never move the mover
// onto a track without its modules.
QbResult OnaMover::RequestTrackChange(uint32_t size, const void* data) {
  // The size is checked in every state, but outside OP a request of the right size is accepted and
  // dropped without looking at the data.
  if (size != sizeof(uint32_t)) return QB_DEV_SIZE;
  if (State() != QB_STATE_OP) return QB_OK;
  OnaTarget* target = GetTarget();
  MoverHandle* row = Row();
  // Loaded atomically because the cycle may change the target while this runs in another task. A
  // count of 0 means that no module could carry the mover over.
  const uint32_t count = target ? std::atomic_ref<uint8_t>(target->moduleCount).load(std::memory_order_relaxed) : 0;
  if (!row || count == 0) return QB_DEV_INVALIDSTATE;
  if (!data) return QB_E_POINTER;
  uint32_t trackId = 0;
  std::memcpy(&trackId, data, sizeof trackId);
  if (trackId == GetCurrentTrackId()) return QB_OK;
  ProcessingUnitAccess* access = row->table->UnitAccess();
  TrackTopology* topology = TrackTopology::FromView(access ? access->FindTrack(trackId) : nullptr);
  if (!topology) return QB_DEV_INVALIDVALUE;
  for (uint32_t i = 0; i < count && i < OnaTarget::kMaxModules; ++i) {
    IMotorModule* module = std::atomic_ref<IMotorModule*>(target->modules[i]).load(std::memory_order_relaxed);
    // An index at or past ModuleCount means that the module is not on the requested track. The
    // request is then dropped, yet the caller gets QB_OK.
    if (!module || topology->ModuleIndexById(module->GetObjectId()) >= topology->ModuleCount()) return QB_OK;
  }
  // The mailbox holds one track id, so a newer request overwrites one that has not been taken yet.
  row->table->TrackChangeMailbox(*row)->requestedTrack.exchange(trackId);
  return QB_OK;
}

// The request is taken whole with one exchange: a later one either replaces
// it before this or waits for the next cycle.
void OnaMover::ApplyTrackChange() {
  MoverHandle* row = Row();
  OnaTarget* target = GetTarget();
  if (!row || !target) return;
  MoverTable& table = *row->table;
  // Exchanging with 0 reads and empties the mailbox in one step, and 0 stands for no request. The
  // request is used up even if a check below fails; it is not tried again.
  const uint32_t trackId = table.TrackChangeMailbox(*row)->requestedTrack.exchange(0, std::memory_order_acq_rel);
  if (trackId == 0) return;
  ProcessingUnitAccess* unit = table.UnitAccess();
  TrackTopology* next = TrackTopology::FromView(unit ? unit->FindTrack(trackId) : nullptr);
  TrackTopology* current = TrackTopology::FromView(*table.TrackTopology(*row));
  if (!next || !current) return;
  // The target is moved first, and if that fails the track id, topology and odometer keep their
  // old values. The odometer comes last because it restarts from the target's position after the
  // move.
  if (!current->MoveTargetToTrack(*next, *target)) return;
  std::atomic_ref<uint32_t>(*table.CurrentTrackId(*row)).store(trackId, std::memory_order_relaxed);
  table.SetTrackTopology(*row, next);
  ResetOdometer(*table.Odometer(*row), *next, target->trackPosition);
}

QbResult OnaMover::RequestDetection() {
  // The start position lives in the system's entry while the mover is bound, and the system does
  // the placing, so an unbound mover is refused.
  OnaMoverSystem* system = System();
  if (!system) return QB_DEV_INVALIDSTATE;
  return system->PlaceAtStartPosition(*this, SystemIndex());
}

}  // namespace QbIoKyr::Core::QbCom
