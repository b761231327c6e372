// The mover's work in every cycle of its processing line: the drive state
// machine and the supervision. Everything here runs for every included
// mover in every cycle: it reads the position state once as a local copy,
// writes the images in place, allocates nothing and takes no lock but the
// module mover lists' own.
#include <atomic>
#include <cstdint>

#include "core/MoverTable.h"
#include "core/ProcessingUnitInterfaces.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/sync/SharedWord.h"
#include "signals/ModuleDrive.h"
#include "signals/MoverList.h"
#include "track/FrozenSupervisionSettings.h"
#include "track/IdDetectionClient.h"
#include "track/Mover.h"
#include "track/MoverSupport.h"
#include "track/Part.h"
#include "track/StateCounter6.h"
#include "track/Status2Word.h"
#include "track/TrackTopology.h"

namespace QbIoKyr::Core {

namespace {

constexpr uint32_t kMessageDriveError = 9003;  // "The module '%s' with drive terminal '%s' has an error."
constexpr uint32_t kMessageFrozenWarning = 5033;  // "Mover '%s' is frozen at position %i mm (Default Track = 0x%08x)."
constexpr uint32_t kMessageFrozenError = 9049;    // "Mover '%s' is frozen at track position %i mm (Track = 0x%08x)."
constexpr uint32_t kMessageLost = 9072;  // "Mover '%s' (0x%08x) of '%s' (0x%08x) is lost at part '%s' (0x%08x) - %f mm. ..."

// Entries of the mover-state counters: the command a mover asks for.
namespace MoverDriveCommand {
constexpr uint32_t FaultReset = 1;
constexpr uint32_t DisableVoltage = 2;  // also quick stop
constexpr uint32_t Shutdown = 3;
constexpr uint32_t SwitchOn = 4;  // also disable operation
constexpr uint32_t EnableOperation = 5;
}  // namespace MoverDriveCommand

// The commands of the low byte of a control word.
bool IsDisableVoltage(uint8_t c) { return (c & 0x82) == 0x00; }
bool IsQuickStop(uint8_t c) { return (c & 0x86) == 0x02; }
bool IsShutdown(uint8_t c) { return (c & 0x87) == 0x06; }
bool IsSwitchOn(uint8_t c) { return (c & 0x8F) == 0x07; }
bool IsEnableOperation(uint8_t c) { return (c & 0x9F) == 0x0F || (c & 0x9F) == 0x1F; }
bool IsFaultReset(uint8_t c) { return (c & 0x80) != 0; }

// A module without a drive link decodes no state: it counts as "other",
// which lets no transition upward.
uint32_t DriveStateOfModule(IMotorModule* module) {
  ModuleDrive* drive = module ? module->GetDrive() : nullptr;
  return drive ? drive->DriveState() : DriveState::Other;
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The status word is the mover's line's to write, but the detection reads it
// from its own line (MoverDetection::IsEnabled) at any time.
void StoreStatus(ServolinInput& input, uint16_t status) {
  std::atomic_ref<uint16_t>(input.Status).store(status, std::memory_order_relaxed);
}

// Every track the registry lists is a KyrTrack's topology, which converts
// between track and module coordinates; a view of another kind cannot, and
// a mover on it sends nothing and takes no track change.
TrackTopology* ConvertingTopology(TrackTopologyInterface* view) { return TrackTopology::FromView(view); }

// One current request into the module's queue, in that module's
// coordinates: where the commutation set position lies on it now and how
// far it moved there since the last cycle. A full queue drops it.
void PushCurrentRequest(IMotorModule& module, const TrackTopology& topology, uint32_t moduleIndex,
                        uint16_t magnetPlateType, double setTrackPosition, double lastTrackPosition,
                        double setCurrent, float sign) {
  ModuleDrive* drive = module.GetDrive();
  if (!drive) return;
  const double x = topology.TrackToModulePosition(moduleIndex, setTrackPosition);
  const double previous = topology.TrackToModulePosition(moduleIndex, lastTrackPosition);
  MoverRequest request{magnetPlateType, float(x), float(x - previous), float(setCurrent)};
  drive->PushMoverRequest(request, sign);
}

// The neighbour module a mover of that length reaches into from position p
// on the module at index: the previous one when half the mover lies before
// the module's start, else the next one when half of it lies beyond its
// end; the module count when it reaches into none or the track ends there.
uint32_t ReachedModuleIndex(TrackTopology& topology, uint32_t index, const MoverReach& reach, double p) {
  if (reach.ReachesPrevious(p)) return topology.PreviousModuleIndex(index);
  if (reach.ReachesNext(p)) return topology.NextModuleIndex(index);
  return topology.ModuleCount();
}

// What a transition row decided: the counter entry and the new state, both
// optional.
struct Transition {
  uint32_t counter = 0;  // 0: none
  uint32_t state = 0;    // 0: unchanged
};

Transition To(uint32_t counter, uint32_t state, bool allowed) { return {counter, allowed ? state : 0}; }

// The first row of the state's rows whose command matches; the gates on the
// combined drive state s keep the state but not the count.
Transition TransitionOf(uint32_t state, uint8_t c, uint32_t s, bool valid) {
  using namespace DriveState;
  using namespace MoverDriveCommand;
  const bool disable = IsDisableVoltage(c) || IsQuickStop(c);
  switch (state) {
    case NotReadyToSwitchOn:
      return To(0, SwitchOnDisabled, valid);
    case DriveState::SwitchOnDisabled:
      if (IsShutdown(c)) return To(Shutdown, ReadyToSwitchOn, s >= ReadyToSwitchOn);
      return {};
    case ReadyToSwitchOn:
      if (disable) return To(DisableVoltage, DriveState::SwitchOnDisabled, true);
      if (IsShutdown(c)) return To(Shutdown, 0, true);
      if (IsSwitchOn(c)) return To(MoverDriveCommand::SwitchOn, SwitchedOn, s >= SwitchedOn);
      return {};
    case SwitchedOn:
      if (IsSwitchOn(c)) return To(MoverDriveCommand::SwitchOn, 0, true);
      if (IsEnableOperation(c)) return To(EnableOperation, OperationEnabled, s >= OperationEnabled);
      if (disable) return To(DisableVoltage, DriveState::SwitchOnDisabled, true);
      if (IsShutdown(c)) return To(Shutdown, ReadyToSwitchOn, true);
      return {};
    case OperationEnabled:
      if (IsEnableOperation(c)) return To(EnableOperation, 0, true);
      if (IsSwitchOn(c)) return To(MoverDriveCommand::SwitchOn, SwitchedOn, true);
      if (IsShutdown(c)) return To(Shutdown, ReadyToSwitchOn, true);
      if (disable) return To(DisableVoltage, DriveState::SwitchOnDisabled, true);
      return {};
    case Fault:
      if (IsFaultReset(c)) return To(FaultReset, DriveState::SwitchOnDisabled, s >= DriveState::SwitchOnDisabled);
      return {};
    default:
      return {};
  }
}

}  // namespace

MoverBase* MoverBase::FromCoreView(MoverInterface* view) {
  auto* own = dynamic_cast<CoreViewImpl*>(view);
  return own ? &own->Owner() : nullptr;
}

void MoverBase::EvaluateDriveStatus(uint32_t combinedState, uint16_t control, uint16_t& status, bool positionValid,
                                    StateCounter6* counters) {
  const Transition t = TransitionOf(DriveStateOf(status), uint8_t(control & 0xFF), combinedState, positionValid);
  if (t.counter != 0 && counters) ++counters->counts[t.counter];
  if (t.state != 0) status = StatusWordFor(t.state, status);
}

// --- output step --------------------------------------------------------------------

uint32_t MoverBase::CombineDriveStates(ModuleNeighbourhood& links) {
  uint32_t s = DriveStateOfModule(links.module);
  if (s <= DriveState::Fault && !links.faultyModule) links.faultyModule = links.module;
  if (links.reachedModule) {
    const uint32_t n = DriveStateOfModule(links.reachedModule);
    if (n <= DriveState::Fault && !links.faultyModule) links.faultyModule = links.reachedModule;
    s = Min(s, n);
  }
  if (links.faultyModule) {
    s = Min(s, DriveStateOfModule(links.faultyModule));
    // Back at the bottom of the power-up sequence: the fault is over.
    if (s == DriveState::SwitchOnDisabled) links.faultyModule = nullptr;
  }
  return s;
}

void MoverBase::ReportDriveFault(ObjectLogger* logger, const ModuleNeighbourhood& links) {
  // The count is shared by the movers of the task and summed and cleared by
  // the master line, so the first fault a task handles in a cycle reports.
  std::atomic_ref<uint32_t> count(*row_->table->DriveErrorCounts(*row_));
  IMotorModule* faulty = links.faultyModule;
  if (count.load(std::memory_order_relaxed) == 0 && faulty) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger, kMessageDriveError, MessageKind::Error, faulty->GetObjectName(), faulty->GetDriveName());
  }
  count.fetch_add(1, std::memory_order_relaxed);
  ChangeFlag(MoverFlags::CurrentsSent, false);
}

void MoverBase::CycleUpdate(StateCounter6* counters, ObjectLogger* logger) {
  if (!row_) return;
  ServolinInput& input = *Input();
  const ServolinOutput& output = *Output();
  ModuleNeighbourhood& links = *Links();
  uint16_t status = input.Status;
  if (!links.module) {
    StoreStatus(input, StatusWordFor(DriveState::NotReadyToSwitchOn, status));
    return;
  }
  const uint16_t flags = GetFlags();
  // Without driving the modules (operating mode 1) every transition is open
  // and nothing is sent.
  uint32_t s = DriveState::OperationEnabled;
  if (flags & MoverFlags::DriveEnabled) s = CombineDriveStates(links);

  if (s == DriveState::FaultReactionActive) {
    StoreStatus(input, StatusWordFor(DriveState::FaultReactionActive, status));
    return;
  }
  if (s == DriveState::Fault) {
    if ((flags & MoverFlags::CurrentsSent) && DriveStateOf(status) != DriveState::Fault)
      ReportDriveFault(logger, links);
    status = StatusWordFor(DriveState::Fault, status);
    ChangeFlag(MoverFlags::DriveFault, true);
  } else {
    ChangeFlag(MoverFlags::DriveFault, false);
  }
  EvaluateDriveStatus(s, output.Control, status, IsPositionValid(), counters);
  StoreStatus(input, status);
  const uint16_t by6F = status & 0x6F;
  if ((flags & MoverFlags::DriveEnabled) && (by6F == 0x23 || by6F == 0x27)) SendCurrentsToModules();
}

// The commanded position goes to the modules in each module's own
// coordinates, so that a mover across a boundary (or a gap) is driven by
// both modules at the same place on the track.
void MoverBase::SendCurrentsToModules() {
  if (!row_) return;
  MoverTable& table = *row_->table;
  const MoverHandle& h = *row_;
  const MoverPositionState s = *table.PositionState(h);
  TrackTopology* topology = ConvertingTopology(*table.TrackTopology(h));
  ModuleNeighbourhood& links = *table.DriveLinks(h);
  IMotorModule* module = links.module;
  if (!topology || !module) return;
  const ServolinOutput& output = *table.ServolinOutput(h);
  double& lastTrackPosition = *table.CurrentSendState(h);
  const double t = topology->PartToTrackPosition(s.partModuleIndex, output.SetComPosition);
  const double current = output.SetCurrent;
  const uint32_t magnetPlateType = table.MagnetPlateType();
  const uint16_t typeCode = uint16_t(magnetPlateType);
  const uint16_t flags = GetFlags();
  const bool reversed = (flags & MoverFlags::Reversed) != 0;
  const bool mover1 = (flags & MoverFlags::Mover1) != 0;
  const float sign = reversed == mover1 ? 1.0f : -1.0f;

  PushCurrentRequest(*module, *topology, s.currentModuleIndex, typeCode, t, lastTrackPosition, current, sign);
  links.reachedModule = nullptr;
  ChangeFlag(MoverFlags::CurrentsSent, true);

  const double length = MoverLengthOf(magnetPlateType);
  const MoverReach reach(length, module->GetLength());
  const uint32_t k = ReachedModuleIndex(*topology, s.currentModuleIndex, reach, s.current.position);
  IMotorModule* neighbour = topology->ModuleAt(k);
  // On a closed track of a single module the module is its own neighbour:
  // a second request would double the mover's current there.
  if (neighbour == module) neighbour = nullptr;
  if (neighbour) {
    links.reachedModule = neighbour;
    if (DriveStateOfModule(neighbour) == DriveState::OperationEnabled)
      PushCurrentRequest(*neighbour, *topology, k, typeCode, t, lastTrackPosition, current, sign);
  }
  lastTrackPosition = t;
  RecordSetValue(*table.SecondPositionState(h), s.trackPosition - t, current);
}

// --- input step ---------------------------------------------------------------------

// The request is taken whole with one exchange, so a later request from the
// configuration context either replaces it before this or waits for the
// next cycle. One that cannot apply is gone.
void MoverBase::ApplyTrackChange() {
  if (!row_) return;
  MoverTable& table = *row_->table;
  const MoverHandle& h = *row_;
  const uint32_t trackId = table.TrackChangeMailbox(h)->requestedTrack.exchange(0, std::memory_order_acq_rel);
  if (trackId == 0) return;
  ProcessingUnitAccess* unit = table.UnitAccess();
  TrackTopology* topology = unit ? ConvertingTopology(unit->FindTrack(trackId)) : nullptr;
  ModuleNeighbourhood& links = *table.DriveLinks(h);
  IMotorModule* module = links.module;
  if (!topology || !module) return;
  MoverPositionState& state = *table.PositionState(h);
  if (!topology->CanPlaceMover(&state, module->GetObjectId())) return;
  std::atomic_ref<uint32_t>(*table.CurrentTrackId(h)).store(trackId, std::memory_order_relaxed);
  table.SetTrackTopology(h, topology);
  ResetOdometer(*table.Odometer(h), *topology, state.trackPosition);
  // The links take the new track's index and neighbours of the module. The
  // re-based state may have stepped on to the neighbour module that took
  // the mover over; then the mover changes mover lists as well.
  ModuleNeighbourhood relinked = NeighbourhoodOf(*topology, state.currentModuleIndex);
  relinked.reachedModule = links.reachedModule;
  relinked.faultyModule = links.faultyModule;
  if (relinked.module == module) {
    StoreLinks(relinked);
  } else {
    LinkToModule(relinked);
  }
}

void MoverBase::Supervise(ObjectLogger* logger) {
  if (!row_) return;
  MoverTable& table = *row_->table;
  const MoverHandle& h = *row_;
  if (MoverCompanion* companion = *table.Companion(h); companion != companionSeen_) {
    companionSeen_ = companion;
    idClient_ = dynamic_cast<IdDetectionClient*>(companion);
  }
  if (idClient_) idClient_->Step();
  const MoverPositionState s = *PositionState();
  ServolinInput& input = *Input();
  if (!s.valid) {
    StoreStatus(input, StatusWordFor(DriveState::Fault, input.Status));
    ChangeFlag(MoverFlags::PositionNotValid, true);
    ReportLost(logger);
    return;
  }
  // Read from other tasks (the status records, the module lists' order,
  // the mover-ID detection, parameter reads): stored atomically.
  StoreShared(input.ActPosition, s.partPosition);
  input.ActAmplitude = s.moduleValueA;
  input.ActAmplitude2 = s.moduleValueB;
  input.ActPosition2 = s.neighbour.position;
  StoreShared(input.ActTrackPosition, s.trackPosition);
  StoreShared(input.ActTrackObjectId, s.trackId);
  input.ActPartLength = s.partInfo.partLength;
  StoreShared(input.ActPartObjectId, s.partInfo.partObjectId);
  input.ActPartIsClosed = s.partInfo.isClosed;
  AccumulateOdometer(*table.Odometer(h), s.trackPosition);
  *table.LastPositionRecord(h) = MoverPosition{input.ActPosition, input.ActPartObjectId, input.ActTrackObjectId};
  uint32_t& detectionState = *table.DetectionState(h);
  if (detectionState > 0) {
    SetStatus2Bits(input, 0x0001);
    if (--detectionState == 0) ClearStatus2Bits(input, 0x0001);
  }
  // A frozen mover counts as not valid, a moving one as valid.
  ChangeFlag(MoverFlags::PositionNotValid, (GetFlags() & MoverFlags::Frozen) != 0);
  table.SetHeldSetPosition(h, Output()->SetPosition);
  input.reserve5 = uint16_t(s.currentModuleIndex & 0xFFFF);
  input.reserve6 = int16_t(s.neighbourModuleIndex & 0xFFFF);
}

// A mover lost where no module is under it has no part to name: the report
// names none (an empty name and id 0) rather than asking a missing module.
void MoverBase::ReportLost(ObjectLogger* logger) {
  ProcessingUnitAccess* unit = row_->table->UnitAccess();
  const ModuleNeighbourhood* links = Links();
  Part* part = links && links->module ? links->module->GetPart() : nullptr;
  const char* unitName = unit && unit->GetName() ? unit->GetName() : "";
  const char* partName = part && part->GetNamePointer() ? part->GetNamePointer() : "";
  const char* ownName = GetNamePointer() ? GetNamePointer() : "";
  // Report site: listed in ReportSites.h.
  ReportMessage(logger, kMessageLost, MessageKind::Error, ownName, Hex{ObjectId()}, unitName,
                Hex{unit ? unit->GetObjectId() : 0u}, partName, Hex{part ? part->ObjectId() : 0u},
                float(Input()->ActPosition));
}

void MoverBase::CheckFrozen(const FrozenSupervisionSettings& settings, ObjectLogger* logger) {
  if (!row_) return;
  MoverTable& table = *row_->table;
  const MoverHandle& h = *row_;
  const MoverPositionState& s = *PositionState();
  const double change = s.positionChange < 0.0 ? -s.positionChange : s.positionChange;
  uint32_t& counter = *table.FrozenCycleCount(h);
  if (change > settings.velocityThreshold) {
    counter = 0;
    ChangeFlag(MoverFlags::Frozen, false);
  } else {
    // Counting on past the limit reports each standstill once.
    ++counter;
  }
  // The name only for a report: it is one more line of the mover to load.
  const auto ownName = [this] { return GetNamePointer() ? GetNamePointer() : ""; };
  const int32_t position = int32_t(s.trackPosition);
  if (settings.asError) {
    if (counter != settings.errorCycles) return;
    ChangeFlag(MoverFlags::Frozen, true);
    StoreStatus(*Input(), StatusWordFor(DriveState::Fault, Input()->Status));
    // Report site: listed in ReportSites.h.
    ReportMessage(logger, kMessageFrozenError, MessageKind::Error, ownName(), position, Hex{s.trackId});
    return;
  }
  if (counter != settings.warningCycles) return;
  ChangeFlag(MoverFlags::Frozen, true);
  // Report site: listed in ReportSites.h.
  ReportMessage(logger, kMessageFrozenWarning, MessageKind::Warning, ownName(), position, Hex{s.trackId});
}

// --- re-linking ---------------------------------------------------------------------

void MoverBase::StoreLinks(const ModuleNeighbourhood& neighbourhood) {
  ModuleNeighbourhood& links = *Links();
  IMotorModule* module = neighbourhood.module;
  links.previousModule = neighbourhood.previousModule;
  links.nextModule = neighbourhood.nextModule;
  links.reachedModule = neighbourhood.reachedModule;
  links.faultyModule = neighbourhood.faultyModule;
  links.index = neighbourhood.index;
  links.previousIndex = neighbourhood.previousIndex;
  links.nextIndex = neighbourhood.nextIndex;
  links.spareIndex = neighbourhood.spareIndex;
  links.reserved = neighbourhood.reserved;
  links.rowIndex = row_->row;
  std::atomic_ref<IMotorModule*>(links.module).store(module, std::memory_order_relaxed);
}

void MoverBase::LinkToModule(const ModuleNeighbourhood& neighbourhood) {
  if (!row_) return;
  LeaveModuleList();
  StoreLinks(neighbourhood);
  if (neighbourhood.module) {
    if (MoverList* list = neighbourhood.module->GetMoverList()) list->InsertSorted(CoreView());
  }
}

// The old list is out of order whenever two movers stand at one position or
// have exchanged places: the entry at its end may be another mover. This
// mover is taken out by name, so no other mover leaves the module.
void MoverBase::MoveToNeighbourModule(const ModuleNeighbourhood& neighbourhood, bool enteredAtStart) {
  if (!row_) return;
  LeaveModuleList();
  StoreLinks(neighbourhood);
  MoverList* list = neighbourhood.module ? neighbourhood.module->GetMoverList() : nullptr;
  if (!list) return;
  if (enteredAtStart) {
    list->PushFront(CoreView());
  } else {
    list->PushBack(CoreView());
  }
}

}  // namespace QbIoKyr::Core
