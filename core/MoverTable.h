// MoverTable: the structure-of-arrays store of everything that changes per
// mover, one row per mover of the object registry's mover list, in that
// order: bindings, track, detection and supervision state, position states
// and the two images through which controllers and drives exchange values
// with the mover.
//
// Built once per start-up by Initialize, after the registry's mover list has
// its final order; a repeated start-up rebuilds it from empty. Rows, ranges
// and handles are laid out as in the module table. Each mover receives its
// MoverHandle through MoverInterface::BindRow and from then on keeps every
// live value in its row. The table owns the images: all ServolinInput
// images form one block of count x 104 bytes and all ServolinOutput images
// one of count x 96, which the processing unit hands out as they are.
//
// Concurrency: each task reads and writes only the rows of its ranges, in
// the cycle and without locks. TrackChangeMailbox is exchanged atomically by
// the mover; DriveErrorCounts are incremented by each task at its own task
// ordinal and summed and cleared by the master line (ReportDriveErrors);
// UpdateStatusRecords runs on the master line and only reads other rows.
#pragma once

#include <cstdint>

#include "core/MoverIdIndex.h"
#include "core/MoverRecords.h"
#include "core/ProcessingRange.h"
#include "core/ServolinImages.h"
#include "core/TableColumn.h"
#include "core/TrackModelInterfaces.h"
#include "core/TrackRecords.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class MoverTable;
class ObjectRegistry;
class ObjectLogger;
class MoverCompanion;
struct ProcessingUnitAccess;

struct MoverHandle {
  MoverTable* table;
  uint32_t row;
  uint32_t taskOrdinal;
};
static_assert(sizeof(MoverHandle) == 16);

// Bits of a mover row's Flags.
namespace MoverFlags {
inline constexpr uint16_t Included = 0x0002;          // updated each cycle
inline constexpr uint16_t Reversed = 0x0004;          // mounted reversed
inline constexpr uint16_t Mover1 = 0x0008;            // found as "Mover 1" by mover-ID detection
inline constexpr uint16_t Frozen = 0x0010;            // set by the frozen-mover supervision
inline constexpr uint16_t CurrentsSent = 0x0020;
inline constexpr uint16_t DriveFault = 0x0040;
inline constexpr uint16_t PositionNotValid = 0x0080;  // set when the row is bound
inline constexpr uint16_t DriveEnabled = 0x0100;      // set at binding in operating modes 0 and 2
}  // namespace MoverFlags

class MoverTable {
 public:
  static constexpr uint32_t kNoRow = 0xFFFFFFFF;
  static constexpr uint16_t kNoTask = kNoTaskOrdinal;

  MoverTable() = default;
  MoverTable(const MoverTable&) = delete;
  MoverTable& operator=(const MoverTable&) = delete;

  // One row per registry mover, each bound to its mover; registers the table
  // with the registry. Starts from an empty table (and index) every time.
  void Initialize(ObjectRegistry* registry);

  // Fills the mover-id index from the registry's mover list: row i for the
  // mover at position i; of two movers with one object id the later wins.
  void BuildMoverIdIndex();
  // The row of the mover with that object id, kNoRow when the index has none.
  uint32_t FindRowByMoverId(uint32_t moverObjectId) const;

  // Master line, every cycle with status records: refreshes each row's
  // MoverStatusRecord from its flags, odometer and ServolinInput.
  void UpdateStatusRecords();
  // The same for the rows of the ranges only: each line refreshes its own
  // rows, which no other task writes while it does.
  void UpdateStatusRecords(const SdkVector<ProcessingRange>& ranges);
  // Master line, every output call: adds up and clears every task's drive
  // error count and reports message 9071 once when the sum is not 0.
  void ReportDriveErrors(ObjectLogger* logger);

  // The force factor of the configured magnet plate type.
  double MagnetPlateFactor(const MoverHandle& h) const;
  static double MagnetPlateFactorOf(uint32_t magnetPlateType);
  // The two per-type constants of the module under the mover (its
  // GetValue108 and GetValue107) times the factor; 0 without a module.
  double DriveLinkValueA(const MoverHandle& h);
  double DriveLinkValueB(const MoverHandle& h);
  uint32_t MagnetPlateType() const;
  ProcessingUnitAccess* UnitAccess() const;
  bool HasRecord48() const { return !statusRecord_.Empty(); }

  bool IsInitialized() const { return initialized_; }
  uint32_t RowCount() const { return static_cast<uint32_t>(handles_.Size()); }
  uint16_t FindTaskOrdinal(uint32_t taskObjectId) const;
  ObjectRegistry* Registry() const { return registry_; }
  const SdkVector<uint32_t>& TaskList() const { return tasks_; }
  const SdkVector<TaskRange>& Ranges() const { return ranges_; }
  MoverHandle* Handle(uint32_t row) { return &handles_[row]; }
  const MoverIdIndex& IdIndex() const { return idIndex_; }

  // The images of all rows, row 0 first, contiguous.
  ::QbIoKyr::ServolinInput* ServolinInputs() { return servolinInput_.Data(); }
  ::QbIoKyr::ServolinOutput* ServolinOutputs() { return servolinOutput_.Data(); }

  // One counter per task ordinal, shared by the movers of that task.
  uint32_t* DriveErrorCounts(const MoverHandle& h) { return &driveErrorCounts_[h.taskOrdinal]; }
  uint64_t DriveErrorCountsSize() const { return driveErrorCounts_.Size(); }

  // --- column accessors: a pointer to the handle's row element.
  uint16_t* ContextId(const MoverHandle& h) { return &contextId_[h.row]; }
  uint32_t* ControllerSlot(const MoverHandle& h) { return &controllerSlot_[h.row]; }
  uint32_t* FrozenCycleCount(const MoverHandle& h) { return &frozenCycleCount_[h.row]; }
  uint32_t* DetectedId(const MoverHandle& h) { return &detectedId_[h.row]; }
  uint32_t* Pid152Value(const MoverHandle& h) { return &pid152Value_[h.row]; }
  uint32_t* Pid308027EValue(const MoverHandle& h) { return &pid308027EValue_[h.row]; }
  uint32_t* DetectionState(const MoverHandle& h) { return &detectionState_[h.row]; }
  uint32_t* CurrentTrackId(const MoverHandle& h) { return &currentTrackId_[h.row]; }
  uint32_t* ParameterSetSlot(const MoverHandle& h) { return &parameterSetSlot_[h.row]; }
  uint32_t* DefaultTrackId(const MoverHandle& h) { return &defaultTrackId_[h.row]; }
  uint32_t* Pid30802DBValue(const MoverHandle& h) { return &pid30802DBValue_[h.row]; }
  uint32_t* Pid3080278Value(const MoverHandle& h) { return &pid3080278Value_[h.row]; }
  uint32_t* Pid3080289Value(const MoverHandle& h) { return &pid3080289Value_[h.row]; }
  uint32_t* TaskObjectId(const MoverHandle& h) { return &taskObjectId_[h.row]; }
  double* Pid3080279Value(const MoverHandle& h) { return &pid3080279Value_[h.row]; }
  // The mover-ID detection's record; its rings are sized by the detection.
  MoverIdDiagData* IdDetectionRecord(const MoverHandle& h) { return &idDetectionRecord_[h.row]; }
  // Release request and requested track, both exchanged atomically.
  ::QbIoKyr::TrackChangeMailbox* TrackChangeMailbox(const MoverHandle& h) { return &trackChangeMailbox_[h.row]; }
  // The object that answers the mover's controller parameters (its
  // controller), taken from the mover's settings.
  void** ConfigWord64(const MoverHandle& h) { return &configWord64_[h.row]; }
  // The module under the mover, its neighbours and their indices.
  ModuleNeighbourhood* DriveLinks(const MoverHandle& h) { return &driveLinks_[h.row]; }
  uint16_t* Flags(const MoverHandle& h) { return &flags_[h.row]; }
  // The last commutation track position.
  double* CurrentSendState(const MoverHandle& h) { return &currentSendState_[h.row]; }
  // SetPosition of the row's ServolinOutput as the supervision last saw it.
  double* HeldSetPosition(const MoverHandle& h) { return &heldSetPosition_[h.row]; }
  MoverOdometer* Odometer(const MoverHandle& h) { return &odometer_[h.row]; }
  ::QbIoKyr::ServolinInput* ServolinInput(const MoverHandle& h) { return &servolinInput_[h.row]; }
  ::QbIoKyr::ServolinOutput* ServolinOutput(const MoverHandle& h) { return &servolinOutput_[h.row]; }
  MoverPositionState* PositionState(const MoverHandle& h) { return &positionState_[h.row]; }
  MoverPosition* LastPositionRecord(const MoverHandle& h) { return &lastPositionRecord_[h.row]; }
  // The set-value history of the mover's current sending.
  SetValueHistory* SecondPositionState(const MoverHandle& h) { return &secondPositionState_[h.row]; }
  TrackTopologyInterface** TrackTopology(const MoverHandle& h) { return &trackTopology_[h.row]; }
  // The mover's ID-detection client.
  MoverCompanion** Companion(const MoverHandle& h) { return &companion_[h.row]; }
  // Only while HasRecord48.
  MoverStatusRecord* StatusRecord(const MoverHandle& h) { return &statusRecord_[h.row]; }

  // --- setters of the columns the mover writes by value.
  void SetCurrentTrackId(const MoverHandle& h, uint32_t v) { currentTrackId_[h.row] = v; }
  void SetContextId(const MoverHandle& h, uint16_t v) { contextId_[h.row] = v; }
  void SetControllerSlot(const MoverHandle& h, uint32_t v) { controllerSlot_[h.row] = v; }
  void SetParameterSetSlot(const MoverHandle& h, uint32_t v) { parameterSetSlot_[h.row] = v; }
  void SetDefaultTrackId(const MoverHandle& h, uint32_t v) { defaultTrackId_[h.row] = v; }
  void SetConfigWord64(const MoverHandle& h, void* v) { configWord64_[h.row] = v; }
  void SetDetectedId(const MoverHandle& h, uint32_t v) { detectedId_[h.row] = v; }
  void SetCompanion(const MoverHandle& h, MoverCompanion* v) { companion_[h.row] = v; }
  void SetHeldSetPosition(const MoverHandle& h, double v) { heldSetPosition_[h.row] = v; }
  void SetPid152Value(const MoverHandle& h, uint32_t v) { pid152Value_[h.row] = v; }
  void SetPid308027EValue(const MoverHandle& h, uint32_t v) { pid308027EValue_[h.row] = v; }
  void SetPid30802DBValue(const MoverHandle& h, uint32_t v) { pid30802DBValue_[h.row] = v; }
  void SetPid3080278Value(const MoverHandle& h, uint32_t v) { pid3080278Value_[h.row] = v; }
  void SetPid3080289Value(const MoverHandle& h, uint32_t v) { pid3080289Value_[h.row] = v; }
  void SetPid3080279Value(const MoverHandle& h, double v) { pid3080279Value_[h.row] = v; }
  void SetTaskObjectId(const MoverHandle& h, uint32_t v) { taskObjectId_[h.row] = v; }
  void SetTrackTopology(const MoverHandle& h, TrackTopologyInterface* v) { trackTopology_[h.row] = v; }
  void SetDetectionState(const MoverHandle& h, uint32_t v) { detectionState_[h.row] = v; }

 private:
  // Each registry mover's task id by row, and each task once in order of
  // first appearance.
  void CollectTaskIds(SdkVector<uint32_t>& taskOfRow, SdkVector<uint32_t>& tasks) const;
  // Every column new (n rows, taskCount drive error counts, status records
  // only when asked), or, when memory runs out, every column as it was.
  void Resize(uint64_t n, uint64_t taskCount, bool statusRecords);
  // Gives every row its handle and binds its mover, in the order of the ranges.
  void BindRows(const SdkVector<uint32_t>& taskOfRow);
  bool TableStatusRecordsEnabled() const;
  void UpdateStatusRecord(uint64_t row);
  uint64_t RegistryMoverCount() const;
  MoverInterface* RegistryMover(uint64_t index) const;

  ObjectRegistry* registry_ = nullptr;
  bool initialized_ = false;
  TableColumn<uint32_t> driveErrorCounts_;
  SdkVector<uint32_t> tasks_;
  SdkVector<TaskRange> ranges_;
  TableColumn<MoverHandle> handles_;
  MoverIdIndex idIndex_;

  TableColumn<uint16_t> contextId_;
  TableColumn<uint32_t> controllerSlot_;
  TableColumn<uint32_t> frozenCycleCount_;
  TableColumn<uint32_t> detectedId_;
  TableColumn<uint32_t> pid152Value_;
  TableColumn<uint32_t> pid308027EValue_;
  TableColumn<uint32_t> detectionState_;
  TableColumn<uint32_t> currentTrackId_;
  TableColumn<uint32_t> parameterSetSlot_;
  TableColumn<uint32_t> defaultTrackId_;
  TableColumn<uint32_t> pid30802DBValue_;
  TableColumn<uint32_t> pid3080278Value_;
  TableColumn<uint32_t> pid3080289Value_;
  TableColumn<uint32_t> taskObjectId_;
  TableColumn<double> pid3080279Value_;
  TableColumn<MoverIdDiagData> idDetectionRecord_;
  TableColumn<::QbIoKyr::TrackChangeMailbox> trackChangeMailbox_;
  TableColumn<void*> configWord64_;
  TableColumn<ModuleNeighbourhood> driveLinks_;
  TableColumn<uint16_t> flags_;
  TableColumn<double> currentSendState_;
  TableColumn<double> heldSetPosition_;
  TableColumn<MoverOdometer> odometer_;
  TableColumn<::QbIoKyr::ServolinInput> servolinInput_;
  TableColumn<::QbIoKyr::ServolinOutput> servolinOutput_;
  TableColumn<MoverPositionState> positionState_;
  TableColumn<MoverPosition> lastPositionRecord_;
  TableColumn<SetValueHistory> secondPositionState_;
  TableColumn<TrackTopologyInterface*> trackTopology_;
  TableColumn<MoverCompanion*> companion_;
  TableColumn<MoverStatusRecord> statusRecord_;
};

}  // namespace QbIoKyr
