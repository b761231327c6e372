// The mover's parameters by id, the pointers into its row and its two data
// areas.
#include <atomic>
#include <cstring>

#include "core/KyrConfigBlock.h"
#include "core/NeighbourViews.h"
#include "core/ObjectRegistry.h"
#include "framework/object/ObjectParameters.h"
#include "framework/sync/SharedWord.h"
#include "track/Mover.h"
#include "track/MoverSupport.h"

namespace QbIoKyr::Core {

namespace {

// Answers parameter reads and writes by id for a mover and hands out pointers to the values behind
// them. GetObjPara and SetObjPara refuse a non-zero selector, pass data area ids on and then pick
// the storage by id: a column of the mover's row once it is bound, the settings before that. Reads
// of other ids go to the module under the mover, then to the values that need the row, and last to
// GetExtraParameter. The helpers check the size first, then the storage, then the buffer.
// GetObjParaPtr needs a row and a configuration that enables pointers.
constexpr uint32_t kInputArea = 1;   // ServolinInput
constexpr uint32_t kOutputArea = 2;  // ServolinOutput
constexpr double kMillimetresToKilometres = 0.000001;

// The module values a mover passes through from the module under it, with
// the size each takes.
constexpr uint32_t ModuleValueSize(uint32_t pid) {
  // Zero also means "not a module value": GetObjPara tests for it before it calls ReadModuleValue.
  // Id 137 gives 6 bytes; an id outside the list gives 0 and goes on to ReadRowValue.
  switch (pid) {
    case 102: case 103: case 112: case 113: return 4;
    case 135: case 136: return 2;
    case 137: return 6;
    default: return 0;
  }
}
// Of those, the ones whose storage the module hands out.
constexpr bool ModuleValueHasStorage(uint32_t pid) {
  // Ids 102 and 103 can be read by copy but have no pointer: GetObjParaPtr passes them to
  // RowValuePointer, which has no case for them.
  return pid == 112 || pid == 113 || pid == 135 || pid == 136 || pid == 137;
}

// A read of the wrong size learns the size it needs.
QbResult AnswerSize(uint32_t needed, uint32_t& size) {
  // A caller can ask with size 0, take the needed size from the same variable and call again. The
  // buffer is not touched by the first call.
  size = needed;
  return QB_DEV_SIZE;
}

// A value of fixed size: any other buffer size is told the size it needs.
QbResult ReadExact(const void* value, uint32_t valueSize, uint32_t& size, void* data) {
  // The order of the checks matters: the size answer works even while value or buffer is null. A
  // null value means that the storage does not exist yet, a null buffer is the caller's error. On
  // success size already equals valueSize and stays as it is.
  if (size != valueSize) return AnswerSize(valueSize, size);
  if (!value) return QB_DEV_INVALIDSTATE;
  if (!data) return QB_E_POINTER;
  std::memcpy(data, value, valueSize);
  return QB_OK;
}
// The slot's type sets the size the caller must bring, 4 for a uint32_t. A null slot may be
// passed, since the byte version above answers it.
template <typename T>
QbResult ReadExact(const T* value, uint32_t& size, void* data) {
  return ReadExact(value, sizeof(T), size, data);
}
// For values that are computed or loaded first. The address is that of the by-value parameter,
// which lives until the copy is done, so it is never null: callers must check row or settings
// themselves.
template <typename T>
QbResult ReadExactValue(T value, uint32_t& size, void* data) {
  return ReadExact(&value, sizeof(T), size, data);
}

// A value that takes any larger buffer; the answer's size is the value's.
template <typename T>
QbResult ReadAtLeast(T value, uint32_t& size, void* data) {
  // For a uint32_t, a buffer of 2 bytes is told 4. One of 8 bytes gets 4, its size is lowered to
  // 4, and the bytes behind the value stay as they were.
  if (size < sizeof(T)) return AnswerSize(sizeof(T), size);
  if (!data) return QB_E_POINTER;
  std::memcpy(data, &value, sizeof(T));
  size = sizeof(T);
  return QB_OK;
}

// A write of exactly the slot's size; no slot (neither row nor settings):
// 0x98110712.
template <typename T>
QbResult WriteSlot(T* slot, uint32_t size, const void* data) {
  // Size comes by value here, so a wrong one is refused without telling the caller the right one.
  // The slot changes only after all three checks have passed.
  if (size != sizeof(T)) return QB_DEV_SIZE;
  if (!slot) return QB_DEV_INVALIDSTATE;
  if (!data) return QB_E_POINTER;
  std::memcpy(slot, data, sizeof(T));
  return QB_OK;
}

// Gives 1 for a set bit whatever its place: flags 0x0014 with bit 0x0010 give 1, not 16.
uint32_t FlagAsWord(uint16_t flags, uint16_t bit) { return (flags & bit) ? 1u : 0u; }

}  // namespace

// --- parameters ---------------------------------------------------------------------

QbResult MoverBase::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return ReadDataAreaParameter(*this, pid, size, data);
  switch (pid) {
    case MoverPid::TaskObjectId:
      return ReadExact(Slot(&MoverSettings::taskObjectId, &MoverTable::TaskObjectId), size, data);
    case MoverPid::ContextValue:
      return ReadExact(Slot(&MoverSettings::contextValue, &MoverTable::ContextId), size, data);
    case MoverPid::Reversed:
      // The checks of ReadExact are made by hand here, because IsReversed gives a value and not a
      // slot whose null would show that row and settings are both absent.
      if (size != 1) return AnswerSize(1, size);
      if (!row_ && !settings_) return QB_DEV_INVALIDSTATE;
      return ReadExactValue<uint8_t>(IsReversed() ? 1 : 0, size, data);
    case MoverPid::CurrentTrackId: {
      // The cycle changes the track id of a mover in OP while this reads it.
      uint32_t* slot = Slot(&MoverSettings::currentTrackId, &MoverTable::CurrentTrackId);
      if (size != sizeof(uint32_t)) return AnswerSize(sizeof(uint32_t), size);
      if (!slot) return QB_DEV_INVALIDSTATE;
      // The atomic load gets the id in one piece while the cycle may be storing another. Relaxed
      // order is enough for a lone id; it promises nothing about other track data read next to it.
      return ReadExactValue(std::atomic_ref<uint32_t>(*slot).load(std::memory_order_relaxed), size, data);
    }
    case MoverPid::DefaultTrackId:
      return ReadExact(Slot(&MoverSettings::defaultTrackId, &MoverTable::DefaultTrackId), size, data);
    case MoverPid::ConfiguredPartId:
      return ReadExact(Slot(&MoverSettings::configuredPartId, &MoverTable::Pid3080278Value), size, data);
    case MoverPid::ConfiguredPartPosition:
      return ReadExact(Slot(&MoverSettings::configuredPartPosition, &MoverTable::Pid3080279Value), size, data);
    case MoverPid::SimulatedMoverId:
      return ReadExact(Slot(&MoverSettings::simulatedMoverId, &MoverTable::Pid308027EValue), size, data);
    case MoverPid::ControllerValue:
      return ReadExact(Slot(&MoverSettings::controllerValue, &MoverTable::ControllerSlot), size, data);
    case MoverPid::DriveObjectId:
      return ReadExact(Slot(&MoverSettings::driveObjectId, &MoverTable::Pid3080289Value), size, data);
    case MoverPid::ParameterSetValue:
      return ReadExact(Slot(&MoverSettings::parameterSetValue, &MoverTable::ParameterSetSlot), size, data);
    case MoverPid::SimulationLinkId:
      return ReadExact(Slot(&MoverSettings::simulationLinkId, &MoverTable::Pid30802DBValue), size, data);
    case MoverPid::ControllerObjectId:
      return ReadControllerObjectId(size, data);
    case kPidVersionText:
    case kPidVersion:
      return GetVersionPara(pid, size, data);
    default:
      break;
  }
  if (ModuleValueSize(pid) != 0) return ReadModuleValue(pid, ModuleValueSize(pid), size, data);
  return ReadRowValue(pid, size, data);
}

QbResult MoverBase::ReadControllerObjectId(uint32_t& size, void* data) {
  if (size != sizeof(uint32_t)) return AnswerSize(sizeof(uint32_t), size);
  // With a row the answer is the controller actually held, 0 if there is none, and not the
  // configured id. A read can therefore give 0 after binding although the settings named a
  // controller.
  if (row_) {
    const uint32_t id = GetController() && controller_.Interface() ? controller_.Id() : 0;
    return ReadExactValue(id, size, data);
  }
  if (!settings_) return QB_DEV_INVALIDSTATE;
  return ReadExactValue(settings_->controllerObjectId, size, data);
}

// The values that only the row holds.
QbResult MoverBase::ReadRowValue(uint32_t pid, uint32_t& size, void* data) {
  // Each id's size answer comes first, so that a caller learns it also
  // before the row exists.
  auto rowOrSize = [&](uint32_t needed) -> QbResult {
    // Success means that the size fits and the row exists, so the cases below may use row_ after
    // this call.
    if (size != needed) return AnswerSize(needed, size);
    return row_ ? QB_OK : QB_DEV_INVALIDSTATE;
  };
  // For the values that ReadAtLeast answers. With 2 needed, size 1 is told 2, while size 4 passes
  // and is lowered to 2 at the end.
  auto rowOrLargerSize = [&](uint32_t needed) -> QbResult {
    if (size < needed) return AnswerSize(needed, size);
    return row_ ? QB_OK : QB_DEV_INVALIDSTATE;
  };
  QbResult r = QB_OK;
  switch (pid) {
    case MoverPid::ControllerEventCode: {
      if (QbFailed(r = rowOrSize(2))) return r;
      // The controller can be absent although the row exists; the read then succeeds with event
      // code 0.
      MoverControllerInterface* controller = GetController();
      return ReadExactValue<uint16_t>(controller ? controller->GetEventCode() : 0, size, data);
    }
    case MoverPid::DetectedId:
      if (QbFailed(r = rowOrSize(4))) return r;
      return ReadExactValue(GetDetectedId(), size, data);
    case MoverPid::SimulatedMoverIdRead:
      if (QbFailed(r = rowOrSize(4))) return r;
      return ReadExactValue(GetSimulatedMoverId(), size, data);
    case MoverPid::Included:
      if (QbFailed(r = rowOrSize(1))) return r;
      // Included is answered in one byte, the two other flags below in four, so callers must bring
      // different sizes.
      return ReadExactValue<uint8_t>(static_cast<uint8_t>(FlagAsWord(GetFlags(), MoverFlags::Included)), size, data);
    case MoverPid::DriveFault:
      if (QbFailed(r = rowOrSize(4))) return r;
      return ReadExactValue(FlagAsWord(GetFlags(), MoverFlags::DriveFault), size, data);
    case MoverPid::PositionNotValid:
      if (QbFailed(r = rowOrSize(4))) return r;
      return ReadExactValue(FlagAsWord(GetFlags(), MoverFlags::PositionNotValid), size, data);
    case MoverPid::ActPositions: {
      // This id answers no size.
      if (size != sizeof(ActPositionRecord)) return QB_DEV_SIZE;
      if (!row_) return QB_DEV_INVALIDSTATE;
      // The fields are loaded one by one, so a caller must not assume that all four stem from the
      // same cycle.
      const ServolinInput& input = *Input();
      // The mover's line writes these while the parameter is read.
      const ActPositionRecord record{LoadShared(input.ActPosition), LoadShared(input.ActTrackPosition),
                                     LoadShared(input.ActPartObjectId), LoadShared(input.ActTrackObjectId)};
      return ReadExactValue(record, size, data);
    }
    case MoverPid::DistanceMm:
      if (QbFailed(r = rowOrSize(8))) return r;
      return ReadExactValue(LoadShared(row_->table->Odometer(*row_)->distance), size, data);
    case MoverPid::DistanceKm: {
      if (QbFailed(r = rowOrSize(8))) return r;
      MoverOdometer& odometer = *row_->table->Odometer(*row_);
      // Kilometres are derived at the read and kept in the odometer: 2500000 mm times 0.000001
      // gives 2.5. This comes before the buffer check, so a null buffer still updates the stored
      // value. A pointer to this id leads to the mirror record's field instead.
      odometer.distanceKm = LoadShared(odometer.distance) * kMillimetresToKilometres;
      return ReadExactValue(odometer.distanceKm, size, data);
    }
    case MoverPid::DriveStateNumber:
      if (QbFailed(r = rowOrLargerSize(4))) return r;
      return ReadAtLeast<uint32_t>(DriveStateOf(Input()->Status), size, data);
    case MoverPid::StatusWord:
      if (QbFailed(r = rowOrLargerSize(2))) return r;
      return ReadAtLeast<uint16_t>(Input()->Status, size, data);
    case MoverPid::ControlWord:
      if (QbFailed(r = rowOrLargerSize(2))) return r;
      return ReadAtLeast<uint16_t>(Output()->Control, size, data);
    default:
      return GetExtraParameter(pid, size, data);
  }
}

// The component object of the module under the mover, with a reference the
// caller gives back; null (and why in result) without one.
IComponentObject* MoverBase::ModuleObject(QbResult& result) const {
  const ModuleNeighbourhood* links = Links();
  if (!links || !links->module || !ObjectServer()) {
    result = QB_DEV_INVALIDSTATE;
    return nullptr;
  }
  void* found = nullptr;
  result = ObjectServer()->GetObjectInterface(links->module->GetObjectId(), IID_IComponentObject, &found);
  // A lookup that succeeds with a null pointer becomes a failure. ReadModuleValue relies on this:
  // it returns the result as its own when it gets no interface.
  if (QbSucceeded(result) && !found) result = QB_DEV_INVALIDSTATE;
  return QbSucceeded(result) ? static_cast<IComponentObject*>(found) : nullptr;
}

// The module's own parameter read of the same id answers.
QbResult MoverBase::ReadModuleValue(uint32_t pid, uint32_t needed, uint32_t& size, void* data) {
  // Larger buffers are accepted, and the size is answered before the row is checked or the module
  // looked up.
  if (size < needed) return AnswerSize(needed, size);
  if (!row_) return QB_DEV_INVALIDSTATE;
  // The module's own read is not ours to trust with a null buffer.
  if (!data) return QB_E_POINTER;
  QbResult r = QB_OK;
  // The entry takes over the reference from ModuleObject, so nothing below may release it by hand,
  // on the early return either.
  InterfaceEntry<IComponentObject> module = InterfaceEntry<IComponentObject>::Adopt(ModuleObject(r), 0);
  if (!module.Interface()) return r;
  // Locals, because the module's read takes both by reference. The module is told the exact size
  // even for a larger buffer, and the caller's size changes only on success: for id 135 with size
  // 8 the module sees 2 and the caller gets 2 back.
  uint32_t moduleSize = needed;
  void* buffer = data;
  r = module->GetObjPara(pid, moduleSize, buffer, 0);
  if (QbSucceeded(r)) size = needed;
  return r;
}

// Module values and row-only values have no case here and end in SetExtraParameter. An id stored
// through Slot must name the same settings field and column as in GetObjPara, or a written value
// would not be read back.
QbResult MoverBase::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return WriteDataAreaParameter(*this, pid, size, data);
  switch (pid) {
    case MoverPid::TaskObjectId:
      return WriteSlot(Slot(&MoverSettings::taskObjectId, &MoverTable::TaskObjectId), size, data);
    case MoverPid::ContextValue:
      return WriteSlot(Slot(&MoverSettings::contextValue, &MoverTable::ContextId), size, data);
    case MoverPid::Reversed:
      return WriteReversed(size, data);
    case MoverPid::CurrentTrackId:
      // Handed over as a request and not copied into the slot, since the cycle changes this id
      // itself while the mover is in OP.
      return RequestTrackChange(size, data);
    case MoverPid::DefaultTrackId:
      return WriteSlot(Slot(&MoverSettings::defaultTrackId, &MoverTable::DefaultTrackId), size, data);
    case MoverPid::ConfiguredPartId:
      return WriteSlot(Slot(&MoverSettings::configuredPartId, &MoverTable::Pid3080278Value), size, data);
    case MoverPid::ConfiguredPartPosition:
      return WriteSlot(Slot(&MoverSettings::configuredPartPosition, &MoverTable::Pid3080279Value), size, data);
    case MoverPid::SimulatedMoverId:
      return WriteSlot(Slot(&MoverSettings::simulatedMoverId, &MoverTable::Pid308027EValue), size, data);
    case MoverPid::ControllerValue:
      return WriteInOpRefused(Slot(&MoverSettings::controllerValue, &MoverTable::ControllerSlot), size, data);
    case MoverPid::DriveObjectId:
      return WriteInOpRefused(Slot(&MoverSettings::driveObjectId, &MoverTable::Pid3080289Value), size, data);
    case MoverPid::ParameterSetValue:
      return WriteInOpRefused(Slot(&MoverSettings::parameterSetValue, &MoverTable::ParameterSetSlot), size, data);
    case MoverPid::SimulationLinkId: {
      // Without a row there is no bound link for the engine to read, so the plain copy will do.
      if (!row_) return WriteSlot(Slot(&MoverSettings::simulationLinkId, &MoverTable::Pid30802DBValue), size, data);
      // A bound row's link is read by the simulation engine's step: stored
      // whole, and the engine maps loads to movers again in its next step.
      if (size != sizeof(uint32_t)) return QB_DEV_SIZE;
      if (!data) return QB_E_POINTER;
      uint32_t link = 0;
      std::memcpy(&link, data, sizeof link);
      // Stored before the mapping is requested: the other way round, the engine could map with the
      // old link and get no further request. Without an engine the link is stored all the same.
      StoreShared(*row_->table->Pid30802DBValue(*row_), link);
      ObjectRegistry* registry = row_->table->Registry();
      if (registry && registry->engine) registry->engine->RequestMoverMapping();
      return QB_OK;
    }
    case MoverPid::ControllerObjectId:
      return WriteControllerObjectId(size, data);
    case MoverPid::RequestDetection:
      // The write itself is the command; size and data are ignored. Outside OP it returns success
      // and requests nothing, so the result does not tell whether a detection was requested.
      return State() == QB_STATE_OP ? RequestDetection() : QB_OK;
    case MoverPid::RequestRelease:
      return State() == QB_STATE_OP ? RequestRelease() : QB_OK;
    case MoverPid::SpareValue:
      // Kept in the mover object itself, so it can be written with neither row nor settings.
      return WriteSlot(&spareValue_, size, data);
    default:
      return SetExtraParameter(pid, size, data);
  }
}

QbResult MoverBase::WriteReversed(uint32_t size, const void* data) {
  if (size != 1) return QB_DEV_SIZE;
  if (!row_ && !settings_) return QB_DEV_INVALIDSTATE;
  if (!data) return QB_E_POINTER;
  // Any non-zero byte counts as reversed: a written 5 reads back as 1.
  const bool reversed = *static_cast<const uint8_t*>(data) != 0;
  if (row_) {
    // In the row this is one bit among the mover's flags, so it is changed by its mask; the
    // settings have a field for it alone.
    ChangeFlag(MoverFlags::Reversed, reversed);
  } else {
    settings_->reversed = reversed ? 1 : 0;
  }
  return QB_OK;
}

// The cycle of the controller and the drive reads these values.
QbResult MoverBase::WriteInOpRefused(uint32_t* slot, uint32_t size, const void* data) {
  if (size != sizeof(uint32_t)) return QB_DEV_SIZE;
  // The state is checked here because WriteSlot knows nothing of it. In OP even an unchanged value
  // is refused.
  if (State() == QB_STATE_OP) return QB_DEV_INVALIDSTATE;
  return WriteSlot(slot, size, data);
}

// The controller is bound in INIT->PREOP: its id is configuration.
QbResult MoverBase::WriteControllerObjectId(uint32_t size, const void* data) {
  if (size != sizeof(uint32_t)) return QB_DEV_SIZE;
  // The id is written to the settings alone, so they must exist even in INIT.
  // ReadControllerObjectId returns it only as long as there is no row.
  if (State() != QB_STATE_INIT || !settings_) return QB_DEV_INVALIDSTATE;
  return WriteSlot(&settings_->controllerObjectId, size, data);
}

// The tracking releases only movers it follows, the included ones: a
// request for another mover would wait and reset the mover right after its
// next successful detection.
QbResult MoverBase::RequestRelease() {
  if (!row_ || !IsIncluded()) return QB_OK;
  // Goes from 0 to 1 only, so a second request before the first is taken changes nothing. A failed
  // exchange puts the value it found into idle, which is not used again. The detection's
  // ReleasesPending reads the same word and drops the request if the mover is no longer included.
  uint32_t idle = 0;
  row_->table->TrackChangeMailbox(*row_)->releaseRequest.compare_exchange_strong(idle, 1);
  return QB_OK;
}

// --- pointers and data areas ----------------------------------------------------------

bool MoverBase::PointersAllowed() const {
  // A missing registry or configuration counts as not allowed.
  const ObjectRegistry* registry = Registry();
  return registry && registry->config && registry->config->TableStatusRecordsEnabled != 0;
}

QbResult MoverBase::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  // Pointers lead into the row or the module, never into the settings, so there are none before
  // the row exists. RowValuePointer uses row_ unchecked and depends on this line.
  if (!row_ || !PointersAllowed()) return QB_DEV_INVALIDSTATE;
  if (IsDataAreaPid(pid)) return DataAreaParameterPointer(*this, pid, size, out);
  if (pid == kPidVersionText || pid == kPidVersion) return GetVersionParaPtr(pid, size, out);
  if (ModuleValueHasStorage(pid)) return ModuleValuePointer(pid, size, out);
  return RowValuePointer(pid, size, out);
}

QbResult MoverBase::RowValuePointer(uint32_t pid, uint32_t& size, void** out) {
  MoverTable& table = *row_->table;
  const MoverHandle& h = *row_;
  // The size comes from the type of the storage, so no case has to state it: a uint32_t column
  // gives 4 bytes.
  auto column = [&](auto* storage) { return ParameterStoragePointer(storage, sizeof *storage, size, out); };
  switch (pid) {
    case MoverPid::TaskObjectId: return column(table.TaskObjectId(h));
    case MoverPid::ContextValue: return column(table.ContextId(h));
    case MoverPid::CurrentTrackId: return column(table.CurrentTrackId(h));
    case MoverPid::DefaultTrackId: return column(table.DefaultTrackId(h));
    case MoverPid::ConfiguredPartId: return column(table.Pid3080278Value(h));
    case MoverPid::ConfiguredPartPosition: return column(table.Pid3080279Value(h));
    case MoverPid::SimulatedMoverId:
    // The simulated mover id that 338 reads lives in the same column.
    case MoverPid::SimulatedMoverIdRead: return column(table.Pid308027EValue(h));
    case MoverPid::ControllerValue: return column(table.ControllerSlot(h));
    case MoverPid::DriveObjectId: return column(table.Pid3080289Value(h));
    case MoverPid::ParameterSetValue: return column(table.ParameterSetSlot(h));
    case MoverPid::SimulationLinkId: return column(table.Pid30802DBValue(h));
    case MoverPid::DetectedId: return column(table.DetectedId(h));
    case MoverPid::DistanceMm: return column(&table.Odometer(h)->distance);
    default: break;
  }
  // Flags are bits of one word, the position record is gathered at the read and the kilometres are
  // derived, so pointers to these go to fields of a mirror record. Row values named neither here
  // nor above, such as StatusWord, can be read but have no pointer.
  const bool mirrored = pid == MoverPid::Included || pid == MoverPid::Reversed || pid == MoverPid::DriveFault ||
                        pid == MoverPid::PositionNotValid || pid == MoverPid::DistanceKm ||
                        pid == MoverPid::ActPositions;
  if (!mirrored) return QB_DEV_UNKNOWNPARA;
  // The id is known but the table may hold no such record, hence an invalid state and not an
  // unknown parameter. It must come before StatusRecord, whose result is used at once.
  if (!table.HasRecord48()) return QB_DEV_INVALIDSTATE;
  MoverParameterMirror& mirror = *table.StatusRecord(h);
  switch (pid) {
    case MoverPid::Included: return column(&mirror.included);
    case MoverPid::Reversed: return column(&mirror.reversed);
    case MoverPid::DriveFault: return column(&mirror.driveFault);
    case MoverPid::PositionNotValid: return column(&mirror.positionNotValid);
    case MoverPid::DistanceKm: return column(&mirror.distanceKm);
    // ActPositions is the one id left. Another id added to the condition above needs its own case,
    // or it would get the position field.
    default: return column(&mirror.position);
  }
}

// The storage of the module's own value, handed out by the module.
QbResult MoverBase::ModuleValuePointer(uint32_t pid, uint32_t& size, void** out) {
  const ModuleNeighbourhood* links = Links();
  if (!links->module || !ObjectServer()) return QB_DEV_INVALIDSTATE;
  void* found = nullptr;
  // A different interface from the one ReadModuleValue asks for: this one hands out storage where
  // the other copies a value.
  QbResult r = ObjectServer()->GetObjectInterface(links->module->GetObjectId(), IID_IParameterPointer, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_DEV_INVALIDSTATE;
  InterfaceEntry<IParameterPointer> module =
      InterfaceEntry<IParameterPointer>::Adopt(static_cast<IParameterPointer*>(found), 0);
  // Size and out go to the module as they came, so the sizes in ModuleValueSize are not applied on
  // this path.
  return module->GetParaPtr(pid, &size, out);
}

QbResult MoverBase::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                       uint32_t flags) {
  // The area's full size goes along with the caller's offset and size. This method itself does not
  // ask PointersAllowed, unlike GetObjParaPtr.
  if (area == kInputArea) return DataAreaPointer(Input(), sizeof(ServolinInput), offset, size, out, flags);
  if (area == kOutputArea) return DataAreaPointer(Output(), sizeof(ServolinOutput), offset, size, out, flags);
  return QB_DEV_NODATAAREA;
}

}  // namespace QbIoKyr::Core
