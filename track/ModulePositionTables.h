// The module position tables: what the coil set-value passes need of every
// motor module, and the drive state of the whole system.
//
// Per module, in registry order and all in one arena block taken at
// start-up: its ModuleDrive record (which the module receives and keeps),
// the DriveRecord that the module fills with its drive areas, and the
// bounded request queue into which the movers above it push their current
// requests every cycle. Per processing line: the counts of its modules'
// drive states and of its movers' request levels, from which the master
// line forms the system drive state. And the one coil-current pattern of
// the system, shared with the Repository.
//
// Cycle of one line: ClearRanges empties its modules' queues at the start of
// the input step; the movers of every line push during the output calls;
// after the second barrier WriteDriveOutputs writes each module's control
// word and then its requests' coil set values in ascending position order.
// Nothing in the cycle allocates, locks or waits.
//
// Output step of a line: RunMoverUpdates runs the cycle update of each
// included mover of the line, which counts the command the mover asks for
// in the line's record and pushes its requests. The master line combines
// the lines' drive-state counts after the first barrier of the next input
// call (CombineTaskStates) into the system drive state; in task mode
// (operating modes 1 and 2) from the movers' commands instead.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "core/StateCounter8.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/Arena.h"
#include "framework/util/SdkVector.h"
#include "signals/ModuleDrive.h"
#include "track/StateCounter6.h"

namespace QbIoKyr {

namespace Core {
class Part;
class MoverBase;
}  // namespace Core

// The counts of one processing line.
struct TaskDriveStateRecord {
  StateCounter8 driveStates;  // one per decoded drive state 0-7 of the line's modules
  StateCounter6 moverStates;  // one per request level 0-5 of the line's movers
};
static_assert(sizeof(TaskDriveStateRecord) == 56);

class ModulePositionTables final : public ModulePositionTablesInterface, public ModuleDriveOwner {
 public:
  // Queues up to this many requests the pass sorts by insertion itself.
  static constexpr uint32_t kInlineSortLimit = 15;
  // Whether a module's part has a part reset pending.
  using PartResetQuery = bool (*)(Core::Part* part);

  ModulePositionTables() = default;
  ModulePositionTables(const ModulePositionTables&) = delete;
  ModulePositionTables& operator=(const ModulePositionTables&) = delete;
  ~ModulePositionTables();

  // The creator the module file installs.
  static ModulePositionTablesInterface* Create();

  // --- the processing core's view.
  void Destroy(uint32_t flags) override;
  void ResizeTaskRecords(uint64_t lineCount) override;
  void SetLogger(ObjectLogger* logger) override { logger_ = logger ? logger : &nullLogger_; }
  // Makes the records and queues of the registry's modules (the earlier
  // ones are dropped) and hands each module its record (AttachRecord kind
  // 1). QB_E_POINTER without a registry; QB_E_OUTOFMEMORY when the block or
  // a module's current monitor cannot be had: the modules from there on get
  // no record.
  QbResult Initialize(ObjectRegistry* registry) override;
  void SelectCorrectionCurves(bool enabled, uint32_t magnetPlateType) override;
  void SelectSecondCurves(uint32_t magnetPlateType) override;
  void EnableTaskMode() override { moverStateMode_ = 1; }
  void SetCoilCurrentPattern(const SharedPtr<CoilCurrentPatternInterface>& pattern) override;
  CoilCurrentPatternInterface* GetCoilCurrentPattern() override { return pattern_.Get(); }
  void CombineTaskStates() override;
  uint32_t GetSystemDriveState() override { return systemDriveState_; }
  // Also the drive records' count (ModuleDriveOwner).
  void CountState(uint32_t lineIndex, uint32_t driveState) override;
  void ClearRanges(const SdkVector<ProcessingRange>* ranges) override;
  void RunMoverUpdates(uint32_t lineIndex, SdkVector<MoverInterface*>* movers) override;
  // The hardware module pass of one line (second output step, operating
  // mode 0): for every linked module of the ranges, in order, its control
  // word from the movers' request levels of all lines, its drive state and
  // its part's reset, then the coil set values of its requests (never more
  // than the queue's capacity) in ascending position order. The queues are
  // left as they are; the next input step empties them.
  void WriteDriveOutputs(uint16_t taskOrdinal, const SdkVector<ProcessingRange>* ranges) override;
  // The simulated pass of operating mode 2: the hardware pass's work per
  // row, then the coil model of the registry's simulated module store over
  // the row (update, each request's power in sorted order, the module's
  // power). Each pass clears and writes only its own rows' coil power and
  // stores each module power once, relaxed; the queues are left as they are.
  // Rows without a linked drive record, or beyond the store, get no model.
  void WriteSimulatedOutputs(uint16_t taskOrdinal, const SdkVector<ProcessingRange>* ranges) override;

  // --- ModuleDriveOwner.
  const CoilCurrentPattern* GetCoilPattern() override { return coilPattern_; }

  // The mover request levels of all lines.
  StateCounter6 SumMoverStates() const;

  // A query that knows the part's reset count; without one no part has a
  // reset pending.
  void SetPartResetQuery(PartResetQuery query);

  uint32_t ModuleCount() const { return moduleCount_; }
  // Null at or past the module count.
  ModuleDrive* DriveAt(uint32_t index) const { return index < moduleCount_ ? &drives_[index] : nullptr; }
  DriveRecord* DriveRecordAt(uint32_t index) const { return index < moduleCount_ ? &driveRecords_[index] : nullptr; }
  // Null for a module without a queue.
  ModuleRequestQueue* QueueAt(uint32_t index) const { return index < moduleCount_ ? queues_[index] : nullptr; }
  uint64_t TaskRecordCount() const { return taskRecords_.Size(); }
  TaskDriveStateRecord* TaskRecord(uint32_t lineIndex);
  ObjectRegistry* Registry() const { return registry_; }
  ObjectLogger* Logger() const { return logger_; }
  bool CurvesEnabled() const { return curvesEnabled_ != 0; }
  uint32_t MoverStateMode() const { return moverStateMode_; }
  const Arena& RequestArena() const { return arena_; }

 private:
  // One arena pass over n modules: the pointers land once the arena is
  // committed.
  void LayOut(uint32_t n);
  void ReleaseRecords();
  QbResult HandOutRecords();
  void WriteModuleOutputs(uint32_t index, const StateCounter6& requestLevels);

  ObjectRegistry* registry_ = nullptr;
  DriveRecord* driveRecords_ = nullptr;
  ModuleDrive* drives_ = nullptr;
  uint32_t moduleCount_ = 0;
  Arena arena_;
  ModuleRequestQueue** queues_ = nullptr;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  SdkVector<TaskDriveStateRecord> taskRecords_;
  StateCounter8 combinedCounts_;
  uint32_t systemDriveState_ = 0;
  uint32_t moverStateMode_ = 0;
  uint8_t curvesEnabled_ = 0;
  SharedPtr<CoilCurrentPatternInterface> pattern_;
  const CoilCurrentPattern* coilPattern_ = nullptr;
  PartResetQuery partResetQuery_ = nullptr;
  // Each line's movers as the track model's own objects, found once per
  // mover instead of once per cycle: moverRoom_ entries per line, laid out
  // at Initialize for the registry's movers; a line with more movers finds
  // the rest each cycle.
  struct ResolvedMover {
    MoverInterface* view;
    Core::MoverBase* own;
  };
  SdkVector<ResolvedMover> resolved_;
  uint64_t moverRoom_ = 0;
};

// Sorts the requests first .. last (both included) by position ascending;
// not stable. Ranges of more than 16 requests are partitioned around a
// median of three, the larger side waiting on a fixed stack, the smaller
// sorted on; up to 16 are finished by insertion sort. The third argument
// and the capacity hint are not needed: the stack holds any range.
void SortDetectionsByPosition(MoverRequest* first, MoverRequest* last, const void* unused, uint32_t capacityHint);

}  // namespace QbIoKyr
