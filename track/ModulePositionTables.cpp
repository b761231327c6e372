#include "track/ModulePositionTables.h"

#include <new>

#include "core/ObjectRegistry.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

// The system drive state in mover-state mode, by the highest mover state
// that any line counted.
constexpr uint32_t kDriveStateOfMoverState[TaskDriveStateRecord::kMoverStates] = {0, 4, 4, 5, 6, 7};

}  // namespace

ModulePositionTablesInterface* ModulePositionTables::Create() {
  void* block = QbMemAllocate(sizeof(ModulePositionTables), nullptr, 0);
  return block ? new (block) ModulePositionTables() : nullptr;
}

void ModulePositionTables::Destroy(uint32_t flags) {
  this->~ModulePositionTables();
  if (flags & 1) QbMemFree(this);
}

void ModulePositionTables::ResizeTaskRecords(uint64_t lineCount) {
  taskRecords_.Resize(lineCount, TaskDriveStateRecord{});
}

QbResult ModulePositionTables::Initialize(ObjectRegistry* registry) {
  registry_ = registry;
  if (registry) registry->positionTables = this;
  return QB_OK;
}

// The module records that receive the curves are the track model's; the
// switch is kept for them.
void ModulePositionTables::SelectCorrectionCurves(bool enabled, uint32_t) { curvesEnabled_ = enabled ? 1 : 0; }

TaskDriveStateRecord* ModulePositionTables::TaskRecord(uint32_t lineIndex) {
  return lineIndex < taskRecords_.Size() ? &taskRecords_[lineIndex] : nullptr;
}

void ModulePositionTables::CountState(uint32_t lineIndex, uint32_t driveState) {
  TaskDriveStateRecord* record = TaskRecord(lineIndex);
  if (record && driveState < TaskDriveStateRecord::kDriveStates) ++record->driveStates[driveState];
}

void ModulePositionTables::SumMoverStates(uint32_t out[TaskDriveStateRecord::kMoverStates]) const {
  for (uint32_t k = 0; k < TaskDriveStateRecord::kMoverStates; ++k) out[k] = 0;
  for (const TaskDriveStateRecord& record : taskRecords_) {
    for (uint32_t k = 0; k < TaskDriveStateRecord::kMoverStates; ++k) out[k] += record.moverStates[k];
  }
}

void ModulePositionTables::CombineTaskStates() {
  for (uint32_t& count : combinedCounts_) count = 0;
  for (TaskDriveStateRecord& record : taskRecords_) {
    for (uint32_t k = 0; k < TaskDriveStateRecord::kDriveStates; ++k) {
      combinedCounts_[k] += record.driveStates[k];
      record.driveStates[k] = 0;
    }
  }
  if (moverStateMode_ == 1) {
    uint32_t sums[TaskDriveStateRecord::kMoverStates];
    SumMoverStates(sums);
    uint32_t highest = 0;
    for (uint32_t k = 0; k < TaskDriveStateRecord::kMoverStates; ++k) {
      if (sums[k] != 0) highest = k;
    }
    systemDriveState_ = kDriveStateOfMoverState[highest];
    return;
  }
  systemDriveState_ = 0;
  for (uint32_t k = 0; k < TaskDriveStateRecord::kDriveStates; ++k) {
    if (combinedCounts_[k] != 0) {
      systemDriveState_ = k;
      break;
    }
  }
}

// Each line clears and fills only its own record. The movers' cycle update
// (their state count and their current requests) is the track model's.
void ModulePositionTables::RunMoverUpdates(uint32_t lineIndex, SdkVector<MoverInterface*>*) {
  TaskDriveStateRecord* record = TaskRecord(lineIndex);
  if (!record) return;
  for (uint32_t& count : record->moverStates) count = 0;
}

}  // namespace QbIoKyr
