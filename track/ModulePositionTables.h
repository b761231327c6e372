// The module position tables: the per-line drive and mover state counts
// from which the master line forms the system drive state, and the shared
// coil-current pattern of the module passes.
//
// This is the part the processing core drives: sizing, set-up, the count
// and combination of the per-line states and the cycle entry points. The
// per-module drive records, the request queues and the module passes are
// filled in by the track model and the signal processing; until then the
// passes and the queue clearing do nothing and no mover is updated.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

// The counts of one processing line.
struct TaskDriveStateRecord {
  static constexpr uint32_t kDriveStates = 8;
  static constexpr uint32_t kMoverStates = 6;
  uint32_t driveStates[kDriveStates];
  uint32_t moverStates[kMoverStates];
};
static_assert(sizeof(TaskDriveStateRecord) == 56);

class ModulePositionTables final : public ModulePositionTablesInterface {
 public:
  ModulePositionTables() = default;
  ModulePositionTables(const ModulePositionTables&) = delete;
  ModulePositionTables& operator=(const ModulePositionTables&) = delete;
  ~ModulePositionTables() = default;

  // The creator the module file installs.
  static ModulePositionTablesInterface* Create();

  void Destroy(uint32_t flags) override;
  void ResizeTaskRecords(uint64_t lineCount) override;
  void SetLogger(ObjectLogger* logger) override { logger_ = logger ? logger : &nullLogger_; }
  QbResult Initialize(ObjectRegistry* registry) override;
  void SelectCorrectionCurves(bool enabled, uint32_t magnetPlateType) override;
  void SelectSecondCurves(uint32_t) override {}
  void EnableTaskMode() override { moverStateMode_ = 1; }
  void SetCoilCurrentPattern(const SharedPtr<CoilCurrentPatternInterface>& pattern) override { pattern_ = pattern; }
  CoilCurrentPatternInterface* GetCoilCurrentPattern() override { return pattern_.Get(); }
  void CombineTaskStates() override;
  uint32_t GetSystemDriveState() override { return systemDriveState_; }
  void CountState(uint32_t lineIndex, uint32_t driveState) override;
  void ClearRanges(const SdkVector<ProcessingRange>*) override {}
  void RunMoverUpdates(uint32_t lineIndex, SdkVector<MoverInterface*>* movers) override;
  void WriteDriveOutputs(uint16_t, const SdkVector<ProcessingRange>*) override {}
  void WriteSimulatedOutputs(uint16_t, const SdkVector<ProcessingRange>*) override {}

  // The mover-state counts summed over all lines.
  void SumMoverStates(uint32_t out[TaskDriveStateRecord::kMoverStates]) const;
  uint64_t TaskRecordCount() const { return taskRecords_.Size(); }
  TaskDriveStateRecord* TaskRecord(uint32_t lineIndex);
  ObjectRegistry* Registry() const { return registry_; }
  ObjectLogger* Logger() const { return logger_; }
  bool CurvesEnabled() const { return curvesEnabled_ != 0; }
  uint32_t MoverStateMode() const { return moverStateMode_; }

 private:
  ObjectRegistry* registry_ = nullptr;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  SdkVector<TaskDriveStateRecord> taskRecords_;
  uint32_t combinedCounts_[TaskDriveStateRecord::kDriveStates] = {};
  uint32_t systemDriveState_ = 0;
  uint32_t moverStateMode_ = 0;
  uint8_t curvesEnabled_ = 0;
  SharedPtr<CoilCurrentPatternInterface> pattern_;
};

}  // namespace QbIoKyr
