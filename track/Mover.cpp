#include "track/Mover.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/KyrConfigBlock.h"
#include "core/NeighbourViews.h"
#include "core/ObjectRegistry.h"
#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "framework/sync/SharedWord.h"
#include "framework/util/RuntimeException.h"
#include "signals/MoverList.h"
#include "track/MoverDetection.h"
#include "track/MoverSupport.h"
#include "track/OnaTarget.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr::Core {

namespace {

constexpr uint32_t kMessageNoController = 9077;  // "%s: Failed to get Mover Controller interface with OQBID 0x%08x."
constexpr const char* kRegistrationParents = "IO driver or KPU object";

constexpr uint32_t kRowHandleKind = 1;
constexpr uint32_t kDetectedIdOne = 0x31;  // "1"
constexpr uint32_t kDetectedIdA = 0x41;    // "A"
constexpr uint32_t kOperatingModeHardware = 0;
constexpr uint32_t kOperatingModeSimulation = 2;

// The settings record lives in memory of the runtime allocator; null when
// that memory runs out.
MoverSettings* NewSettings() {
  void* block = QbMemAllocate(sizeof(MoverSettings), nullptr, 0);
  return block ? new (block) MoverSettings() : nullptr;
}

void FreeSettings(MoverSettings*& settings) {
  if (!settings) return;
  static_assert(std::is_trivially_destructible_v<MoverSettings>);
  QbMemFree(settings);
  settings = nullptr;
}

// A position state with every field 0, the module-side defaults included.
MoverPositionState ZeroPositionState() {
  MoverPositionState state;
  state.moduleValueA = 0.0;
  state.moduleValueB = 0.0;
  state.moduleSideCount = 0;
  return state;
}
}  // namespace

// --- construction and destruction ---------------------------------------------------

MoverBase::MoverBase(const QbGuid& classId) : DataAreaObjectBase(classId) {
  settings_ = NewSettings();
  if (!settings_) QbRaise(QB_EXC_OUTOFMEMORY);
}

MoverBase::~MoverBase() {
  DropLogger();
  client_.Reset();
  driverRegistration_.Reset();
  unitRegistration_.Reset();
  controller_.Reset();
  FreeSettings(settings_);
}

Mover::Mover() : MoverBase(CLSID_Mover) {}

Mover::~Mover() = default;

void Mover::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

MoverBase* MoverBase::OfCoreView(MoverInterface* view) {
  return view ? &static_cast<CoreViewImpl*>(view)->Owner() : nullptr;
}

QbResult MoverBase::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_IMover) return AnswerInterface(&mover_, out);
  return QB_DEV_NOIFACE;
}

// --- the row ------------------------------------------------------------------------

ObjectRegistry* MoverBase::Registry() const { return row_ ? row_->table->Registry() : nullptr; }

void MoverBase::BindRow(MoverHandle* handle) {
  if (!handle || !handle->table) return;
  MoverTable& table = *handle->table;
  const MoverHandle& h = *handle;
  uint16_t flags = MoverFlags::PositionNotValid;
  // Bound a second time (the table built anew under a mover that stayed
  // up), the mover has no settings left to copy: the new row keeps its
  // zero values.
  if (settings_) {
    const MoverSettings& s = *settings_;
    if (s.reversed) flags |= MoverFlags::Reversed;
    table.SetContextId(h, s.contextValue);
    table.SetControllerSlot(h, s.controllerValue);
    table.SetPid308027EValue(h, s.simulatedMoverId);
    table.SetParameterSetSlot(h, s.parameterSetValue);
    table.SetDefaultTrackId(h, s.defaultTrackId);
    table.SetConfigWord64(h, s.controller);
    table.SetPid30802DBValue(h, s.simulationLinkId);
    table.SetPid3080278Value(h, s.configuredPartId);
    table.SetPid3080289Value(h, s.driveObjectId);
    table.SetTaskObjectId(h, s.taskObjectId);
    table.SetPid3080279Value(h, s.configuredPartPosition);
  }
  const ObjectRegistry* registry = table.Registry();
  const uint32_t mode = registry && registry->config ? registry->config->OperationMode : kOperatingModeHardware;
  if (mode == kOperatingModeHardware || mode == kOperatingModeSimulation) flags |= MoverFlags::DriveEnabled;
  std::atomic_ref<uint16_t>(*table.Flags(h)).store(flags, std::memory_order_relaxed);
  row_ = handle;
  FreeSettings(settings_);
}

void MoverBase::ReleaseRow() {
  if (!row_) return;
  LeaveModuleList();
  MoverTable& table = *row_->table;
  const MoverHandle& h = *row_;
  MoverSettings* restored = settings_ ? settings_ : NewSettings();
  if (restored) {
    restored->reversed = (GetFlags() & MoverFlags::Reversed) ? 1 : 0;
    restored->contextValue = *table.ContextId(h);
    restored->controllerValue = *table.ControllerSlot(h);
    restored->simulatedMoverId = *table.Pid308027EValue(h);
    restored->currentTrackId = 0;
    restored->parameterSetValue = *table.ParameterSetSlot(h);
    restored->defaultTrackId = *table.DefaultTrackId(h);
    restored->simulationLinkId = *table.Pid30802DBValue(h);
    restored->configuredPartId = *table.Pid3080278Value(h);
    restored->driveObjectId = *table.Pid3080289Value(h);
    restored->taskObjectId = *table.TaskObjectId(h);
    restored->configuredPartPosition = *table.Pid3080279Value(h);
    restored->controller = static_cast<MoverControllerInterface*>(*table.ConfigWord64(h));
    // The configured id itself went with the settings at binding; the bound
    // controller is the object it named.
    restored->controllerObjectId = controller_.Interface() ? controller_.Id() : 0;
  }
  settings_ = restored;
  row_ = nullptr;
}

int32_t MoverBase::GetRowIndex() const { return row_ ? static_cast<int32_t>(row_->row) : -1; }

ServolinInput* MoverBase::Input() const { return row_ ? row_->table->ServolinInput(*row_) : nullptr; }
ServolinOutput* MoverBase::Output() const { return row_ ? row_->table->ServolinOutput(*row_) : nullptr; }
MoverPositionState* MoverBase::PositionState() const {
  return row_ ? row_->table->PositionState(*row_) : nullptr;
}
ModuleNeighbourhood* MoverBase::Links() const { return row_ ? row_->table->DriveLinks(*row_) : nullptr; }

// The flag word is also the hand-over of a row between lines: the detection
// sets the included flag of a mover it has placed, and a line clears it once
// it has reset its mover. Changes release and reads acquire, so that whoever
// sees the flag also sees the row as it was written before the change.
uint16_t MoverBase::GetFlags() const {
  return row_ ? std::atomic_ref<uint16_t>(*row_->table->Flags(*row_)).load(std::memory_order_acquire) : 0;
}

// The cycle changes other bits of the word at the same time.
void MoverBase::ChangeFlag(uint16_t bit, bool on) {
  if (!row_) return;
  std::atomic_ref<uint16_t> flags(*row_->table->Flags(*row_));
  // The cycle sets most bits to the value they already hold: the test keeps
  // it from writing the shared word at all then. A change is still one
  // read-modify-write, so no other bit is lost; two writers of one bit were
  // unordered before the test as well, and the acquire load sees every
  // change released before it.
  if (((flags.load(std::memory_order_acquire) & bit) != 0) == on) return;
  if (on) {
    flags.fetch_or(bit, std::memory_order_acq_rel);
  } else {
    flags.fetch_and(static_cast<uint16_t>(~bit), std::memory_order_acq_rel);
  }
}

// --- flags --------------------------------------------------------------------------

void MoverBase::SetDetectedId(uint32_t id) {
  if (!row_) return;
  row_->table->SetDetectedId(*row_, id);
  ChangeFlag(MoverFlags::Mover1, id == kDetectedIdOne || id == kDetectedIdA);
}

uint32_t MoverBase::GetDetectedId() const { return row_ ? *row_->table->DetectedId(*row_) : 0; }

void MoverBase::SetMover1(bool on) { ChangeFlag(MoverFlags::Mover1, on); }
bool MoverBase::IsMover1() const { return (GetFlags() & MoverFlags::Mover1) != 0; }

bool MoverBase::IsReversed() const {
  if (row_) return (GetFlags() & MoverFlags::Reversed) != 0;
  return settings_ && settings_->reversed != 0;
}

void MoverBase::SetFlagIncluded(bool on) { ChangeFlag(MoverFlags::Included, on); }
bool MoverBase::IsIncluded() const { return (GetFlags() & MoverFlags::Included) != 0; }
void MoverBase::SetFlagActive(bool on) { ChangeFlag(MoverFlags::PositionNotValid, on); }
bool MoverBase::IsFlagActive() const { return (GetFlags() & MoverFlags::PositionNotValid) != 0; }
bool MoverBase::IsDriveFault() const { return (GetFlags() & MoverFlags::DriveFault) != 0; }

// --- values -------------------------------------------------------------------------

namespace {
template <typename T>
T ValueAt(const T* slot) {
  return slot ? *slot : T{};
}
}  // namespace

// The cycle changes the row's track id at a track change.
uint32_t MoverBase::GetCurrentTrackId() const {
  if (row_) return std::atomic_ref<uint32_t>(*row_->table->CurrentTrackId(*row_)).load(std::memory_order_relaxed);
  return ValueAt(Slot(&MoverSettings::currentTrackId, &MoverTable::CurrentTrackId));
}
uint32_t MoverBase::GetDefaultTrackId() const {
  return ValueAt(Slot(&MoverSettings::defaultTrackId, &MoverTable::DefaultTrackId));
}
uint32_t MoverBase::GetTaskObjectId() const {
  return ValueAt(Slot(&MoverSettings::taskObjectId, &MoverTable::TaskObjectId));
}
uint32_t MoverBase::GetSimulatedMoverId() const {
  return ValueAt(Slot(&MoverSettings::simulatedMoverId, &MoverTable::Pid308027EValue));
}
uint32_t MoverBase::GetConfiguredPartId() const {
  return ValueAt(Slot(&MoverSettings::configuredPartId, &MoverTable::Pid3080278Value));
}
double MoverBase::GetConfiguredPartPosition() const {
  return ValueAt(Slot(&MoverSettings::configuredPartPosition, &MoverTable::Pid3080279Value));
}

MoverControllerInterface* MoverBase::GetController() const {
  if (row_) return static_cast<MoverControllerInterface*>(*row_->table->ConfigWord64(*row_));
  return settings_ ? settings_->controller : nullptr;
}

namespace {
template <typename T>
QbResult Store(T* slot, T value) {
  if (!slot) return QB_DEV_INVALIDSTATE;
  *slot = value;
  return QB_OK;
}
}  // namespace

QbResult MoverBase::SetConfiguredPartId(uint32_t id) {
  return Store(Slot(&MoverSettings::configuredPartId, &MoverTable::Pid3080278Value), id);
}
QbResult MoverBase::SetConfiguredPartPosition(double position) {
  return Store(Slot(&MoverSettings::configuredPartPosition, &MoverTable::Pid3080279Value), position);
}
QbResult MoverBase::SetControllerSlot(uint32_t value) {
  return Store(Slot(&MoverSettings::controllerValue, &MoverTable::ControllerSlot), value);
}
QbResult MoverBase::SetParameterSetSlot(uint32_t value) {
  return Store(Slot(&MoverSettings::parameterSetValue, &MoverTable::ParameterSetSlot), value);
}

// --- placement ----------------------------------------------------------------------

void MoverBase::LeaveModuleList() {
  ModuleNeighbourhood* links = Links();
  if (!links || !links->module) return;
  if (MoverList* list = links->module->GetMoverList()) list->Remove(CoreView());
}

// The included flag goes last: a mover that no longer reads as included is
// free for the detection to place, which must not meet the reset still
// writing its row. The status word is read by the detection at any time
// (IsEnabled), so it is cleared on its own with an atomic store.
void MoverBase::ResetData() {
  if (!row_) return;
  MoverTable& table = *row_->table;
  const MoverHandle& h = *row_;
  LeaveModuleList();
  ClearInput(*table.ServolinInput(h));
  std::memset(table.ServolinOutput(h), 0, sizeof(ServolinOutput));
  *table.PositionState(h) = ZeroPositionState();
  *table.LastPositionRecord(h) = MoverPosition{};
  table.SetCurrentTrackId(h, 0);
  table.SetTrackTopology(h, nullptr);
  *table.DriveLinks(h) = ModuleNeighbourhood{};
  ChangeFlag(MoverFlags::Included, false);
}

// Field by field: the values other tasks read (the status word, Status2, the
// positions and ids of the status records and the module lists) are stored
// atomically, the others plainly.
void MoverBase::ClearInput(ServolinInput& input) {
  StoreShared(input.ActPosition, 0.0);
  input.ActAmplitude = 0.0;
  input.ActVelocity = 0.0;
  input.ActCurrent = 0.0;
  input.ActPosition2 = 0.0;
  input.ActAmplitude2 = 0.0;
  input.ActVoltage = 0.0;
  input.dReserve1 = 0.0;
  StoreShared(input.ActTrackPosition, 0.0);
  StoreShared(input.ActTrackObjectId, 0u);
  input.reserve2 = 0;
  input.ActPartLength = 0.0;
  StoreShared(input.ActPartObjectId, 0u);
  input.ActPartIsClosed = 0;
  input.bReserve1 = 0;
  input.bReserve2 = 0;
  input.bReserve3 = 0;
  StoreShared(input.Status, uint16_t{0});
  StoreShared(input.Status2, uint16_t{0});
  input.reserve5 = 0;
  input.reserve6 = 0;
}

void MoverBase::PlaceOnTrack(TrackTopologyInterface* topology, const MoverPositionState& state) {
  if (!row_) return;
  MoverTable& table = *row_->table;
  const MoverHandle& h = *row_;
  table.SetTrackTopology(h, topology);
  MoverPositionState& placed = *table.PositionState(h);
  placed = state;
  placed.mover = reinterpret_cast<uint64_t>(this);
  // Out of the old module's list in either case: a list must not keep a
  // mover that no longer names its module.
  LeaveModuleList();
  ModuleNeighbourhood& links = *table.DriveLinks(h);
  if (!topology) {
    table.SetCurrentTrackId(h, 0);
    links = ModuleNeighbourhood{};
    return;
  }
  table.SetCurrentTrackId(h, topology->GetTrackId());
  links = NeighbourhoodOf(*topology, placed.currentModuleIndex);
  links.rowIndex = h.row;
  // The list is ordered by ActPosition, which the supervision writes only
  // in the next cycle: the mover takes its place by the new position, not
  // by where it stood before. The rest of the placed position goes into the
  // input image with it, as the supervision writes it: a reader of the image
  // before then (the controller, a drive) sees the new position on its part
  // and track, not the position alone on no track. (An Ona mover's own
  // supervision may first write a cycle or more later.)
  ServolinInput& input = *table.ServolinInput(h);
  StoreShared(input.ActPosition, placed.partPosition);
  StoreShared(input.ActTrackPosition, placed.trackPosition);
  StoreShared(input.ActTrackObjectId, placed.trackId);
  StoreShared(input.ActPartLength, placed.partInfo.partLength);
  StoreShared(input.ActPartObjectId, placed.partInfo.partObjectId);
  StoreShared(input.ActPartIsClosed, placed.partInfo.isClosed);
  if (links.module) {
    if (MoverList* list = links.module->GetMoverList()) list->InsertSorted(CoreView());
  }
  ResetOdometer(*table.Odometer(h), *topology, placed.trackPosition);
}

void MoverBase::SetTrackFromSystem(TrackTopologyInterface* topology, OnaTarget* target) {
  if (!row_) return;
  MoverTable& table = *row_->table;
  const MoverHandle& h = *row_;
  table.SetTrackTopology(h, topology);
  if (target) target->mover = this;
  if (!topology) return;
  table.SetCurrentTrackId(h, topology->GetTrackId());
  if (target) ResetOdometer(*table.Odometer(h), *topology, target->trackPosition);
}

void MoverBase::CopyPositionState(MoverBase& other) {
  if (!row_ || !other.row_ || &other == this) return;
  TrackTopologyInterface* ownTopology = *row_->table->TrackTopology(*row_);
  const MoverPositionState ownState = *PositionState();
  TrackTopologyInterface* otherTopology = *other.row_->table->TrackTopology(*other.row_);
  const MoverPositionState otherState = *other.PositionState();
  other.PlaceOnTrack(ownTopology, ownState);
  PlaceOnTrack(otherTopology, otherState);
  const uint32_t ownId = GetDetectedId();
  SetDetectedId(other.GetDetectedId());
  other.SetDetectedId(ownId);
}

void MoverBase::AttachCompanion(MoverCompanion* record) {
  if (record) record->SetMover(CoreView());
  if (row_) row_->table->SetCompanion(*row_, record);
}

void MoverBase::StoreTrackPosition() {
  if (!row_) return;
  const ServolinInput& input = *Input();
  *row_->table->LastPositionRecord(*row_) =
      MoverPosition{input.ActPosition, input.ActPartObjectId, input.ActTrackObjectId};
}

// --- the mover operations -----------------------------------------------------------

QbResult MoverBase::RequestTrackChange(uint32_t size, const void* data) {
  if (size != sizeof(uint32_t)) return QB_DEV_SIZE;
  if (State() != QB_STATE_OP) return QB_OK;
  // The cycle re-links the mover and changes its track meanwhile: both are
  // read atomically, and the request stays a request until the cycle takes it.
  ModuleNeighbourhood* links = Links();
  IMotorModule* module = links ? std::atomic_ref<IMotorModule*>(links->module).load(std::memory_order_relaxed) : nullptr;
  if (!module) return QB_DEV_INVALIDSTATE;
  if (!data) return QB_E_POINTER;
  uint32_t trackId = 0;
  std::memcpy(&trackId, data, sizeof trackId);
  if (trackId == GetCurrentTrackId()) return QB_OK;
  ProcessingUnitAccess* access = row_->table->UnitAccess();
  TrackTopologyInterface* topology = access ? access->FindTrack(trackId) : nullptr;
  if (!topology) return QB_DEV_INVALIDVALUE;
  // A track that does not hold the module under the mover cannot take it.
  const uint32_t moduleId = module->GetObjectId();
  const uint32_t count = topology->GetModuleCount();
  bool onTrack = false;
  for (uint32_t i = 0; i < count && !onTrack; ++i) {
    IMotorModule* module = topology->ModuleAt(i);
    onTrack = module && module->GetObjectId() == moduleId;
  }
  if (!onTrack) return QB_OK;
  row_->table->TrackChangeMailbox(*row_)->requestedTrack.exchange(trackId);
  return QB_OK;
}

double MoverBase::GetTypeFactor() {
  return MoverTable::MagnetPlateFactorOf(row_ ? row_->table->MagnetPlateType() : 0);
}

double MoverBase::GetDriveLinkValueB() { return row_ ? row_->table->DriveLinkValueB(*row_) : 0.0; }
double MoverBase::GetDriveLinkValueA() { return row_ ? row_->table->DriveLinkValueA(*row_) : 0.0; }

void MoverBase::SetFreeRunning(bool) {}
bool MoverBase::IsFreeRunning() { return false; }

MoverHandle* MoverBase::GetRowHandle(uint32_t kind) { return kind == kRowHandleKind ? row_ : nullptr; }

bool MoverBase::BindRowVirtual(uint32_t kind, MoverHandle* handle) {
  if (kind != kRowHandleKind) return false;
  BindRow(handle);
  return true;
}

OnaTarget* MoverBase::GetTarget() { return nullptr; }
void MoverBase::SetTarget(OnaTarget*) {}

// SendCurrentsToModules and ApplyTrackChange belong to the cycle
// (MoverCycle.cpp).

QbResult MoverBase::GetExtraParameter(uint32_t, uint32_t&, void*) { return QB_DEV_UNKNOWNPARA; }
QbResult MoverBase::SetExtraParameter(uint32_t, uint32_t, const void*) { return QB_DEV_UNKNOWNPARA; }

bool MoverBase::IsPositionValid() {
  const MoverPositionState* state = PositionState();
  return state && state->valid && !(GetFlags() & MoverFlags::PositionNotValid);
}

QbResult MoverBase::RequestDetection() {
  ProcessingUnitAccess* access = row_ ? row_->table->UnitAccess() : nullptr;
  MoverDetectionInterface* detection = access ? access->GetMoverDetection() : nullptr;
  if (!detection) return QB_DEV_INVALIDSTATE;
  // The unit's detection object is always the track model's own: the
  // module installs its creator.
  return static_cast<MoverDetection*>(detection)->RequestArrive(this);
}

// --- lifecycle ----------------------------------------------------------------------

QbResult MoverBase::SetObjStateIP(IObjectServer* server, const void* initList) {
  QbResult r = RunDefaultInitToPreop(*this, server, initList);
  if (QbFailed(r)) return r;
  SetUpObjectLogger(logging_, ObjectServer(), static_cast<IComponentObject*>(this));
  r = RegisterWithParent();
  if (QbSucceeded(r)) {
    r = BindController();
    // A mover that stays in INIT must not stay registered: the next attempt
    // would register it twice.
    if (QbFailed(r)) Unregister();
  }
  if (QbFailed(r)) DropLogger();
  return r;
}

void MoverBase::DropLogger() {
  logging_.logger = {};
  logging_.eventLogger.Reset();
  logging_.counter = {};
}

QbResult MoverBase::RegisterWithParent() {
  IComponentObject* self = this;
  void* found = nullptr;
  QbResult r = LookUpParent(ObjectServer(), parentId_, IID_IoDriverRegistration, &found);
  if (QbSucceeded(r)) {
    auto driver = InterfaceEntry<IoDriverRegistration>::Adopt(static_cast<IoDriverRegistration*>(found), parentId_);
    r = CheckVersionCompatibility(self, driver.Interface(), OwnLogger());
    if (QbSucceeded(r)) r = driver->RegisterMover(&mover_);
    if (QbSucceeded(r)) driverRegistration_ = std::move(driver);
    return r;
  }
  r = LookUpParent(ObjectServer(), parentId_, IID_ProcessingUnitRegistration, &found);
  if (QbSucceeded(r)) {
    auto unit = InterfaceEntry<ProcessingUnitRegistration>::Adopt(static_cast<ProcessingUnitRegistration*>(found),
                                                                  parentId_);
    r = CheckVersionCompatibility(self, unit.Interface(), OwnLogger());
    if (QbSucceeded(r)) r = onaRegistration_ ? unit->AddOnaMover(&mover_) : unit->AddMover(&mover_);
    if (QbSucceeded(r)) {
      unitRegistration_ = std::move(unit);
      return r;
    }
  }
  ReportCouldNotRegister(OwnLogger(), kRegistrationParents);
  return r;
}

QbResult MoverBase::BindController() {
  const uint32_t id = settings_ ? settings_->controllerObjectId : 0;
  if (id == 0) return QB_OK;
  void* found = nullptr;
  QbResult r = ObjectServer()->GetObjectInterface(id, IID_IMoverController, &found);
  if (QbSucceeded(r) && !found) r = QB_DEV_NOIFACE;
  if (QbFailed(r)) {
    // Report site: listed in ReportSites.h.
    ReportMessage(OwnLogger(), kMessageNoController, MessageKind::Error, GetNamePointer(), Hex{id});
    return r;
  }
  auto controller = InterfaceEntry<IMoverController>::Adopt(static_cast<IMoverController*>(found), id);
  MoverControllerInterface* view = nullptr;
  r = controller->GetObject(&view);
  if (QbFailed(r) || !view) return r;
  // What the controller makes of the attachment is its own to report.
  view->AttachMover(&mover_, 0);
  settings_->controller = view;
  // Kept rather than given back: the mover points to the controller from
  // now on, so the controller must not go while it does.
  controller_ = std::move(controller);
  return r;
}

void MoverBase::Unregister() {
  if (driverRegistration_.Interface()) driverRegistration_->UnregisterMover(&mover_);
  if (unitRegistration_.Interface()) {
    if (onaRegistration_) {
      unitRegistration_->RemoveOnaMover(&mover_);
    } else {
      unitRegistration_->RemoveMover(&mover_);
    }
  }
  driverRegistration_.Reset();
  unitRegistration_.Reset();
}

QbResult MoverBase::SetObjStateSP() {
  ReleaseRow();
  Unregister();
  return QB_OK;
}

QbResult MoverBase::SetObjStatePI() {
  // A mover whose way up stopped in PREOP never ran SAFEOP->PREOP: it still
  // holds its parent and, when the unit came further, its row.
  ReleaseRow();
  Unregister();
  DropLogger();
  if (settings_) settings_->controller = nullptr;
  controller_.Reset();
  return RunDefaultPreopToInit();
}

// --- IMover -------------------------------------------------------------------------

QbResult MoverBase::MoverImpl::GetOwner(MoverInterface** out) {
  if (!out) return QB_E_POINTER;
  *out = owner_.CoreView();
  return QB_OK;
}

QbResult MoverBase::MoverImpl::GetActPosition(double* out) {
  if (!out) return QB_OK;
  const ServolinInput* input = owner_.Input();
  *out = input ? LoadShared(input->ActPosition) : 0.0;
  return QB_OK;
}

QbResult MoverBase::MoverImpl::GetTaskObjectId(uint32_t* out) {
  if (out) *out = owner_.GetTaskObjectId();
  return QB_OK;
}

QbResult MoverBase::MoverImpl::TryUse() { return owner_.TryLockOp(); }
QbResult MoverBase::MoverImpl::EndUse() { return owner_.UnlockOp(); }

QbResult MoverBase::MoverImpl::AttachClient(IBaseInterface* client) {
  if (!client) return QB_E_POINTER;
  if (owner_.client_.Interface()) return QB_DEV_INVALIDSTATE;
  owner_.client_ = InterfaceEntry<>(client, 0);
  return QB_OK;
}

QbResult MoverBase::MoverImpl::DetachClient(IBaseInterface* client) {
  if (!client || client != owner_.client_.Interface()) return QB_DEV_INVALIDSTATE;
  owner_.client_.Reset();
  return QB_OK;
}

QbResult MoverBase::MoverImpl::Reserved10() { return QB_OK; }

double MoverBase::CoreViewImpl::GetActPosition() {
  const ServolinInput* input = owner_.Input();
  return input ? LoadShared(input->ActPosition) : 0.0;
}

MoverPositionState* MoverBase::CoreViewImpl::GetPositionState() {
  MoverHandle* row = owner_.Row();
  return row ? row->table->PositionState(*row) : nullptr;
}

}  // namespace QbIoKyr::Core
