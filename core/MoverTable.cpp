#include "core/MoverTable.h"

#include <atomic>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "framework/messages/ObjectLogger.h"

namespace QbIoKyr {

namespace {
constexpr uint32_t kMessageDriveErrors = 9071;
constexpr double kMillimetresToKilometres = 0.000001;

uint32_t FlagAsWord(uint16_t flags, uint16_t bit) { return (flags & bit) ? 1u : 0u; }
}  // namespace

void MoverTable::Initialize(ObjectRegistry* registry) {
  // A repeated start-up rebuilds everything: task list, ranges and index of
  // the last one would have every row processed twice.
  initialized_ = false;
  registry_ = registry;
  tasks_.Clear();
  ranges_.Clear();
  idIndex_.ClearEntries();
  statusRecord_.Clear();
  if (registry_) registry_->moverTable = this;
  // Every task id is read before the rows are rebuilt: a bound mover answers
  // from its row, which the rebuild replaces.
  SdkVector<uint32_t> taskOfRow;
  CollectTaskIds(taskOfRow);
  Resize(RegistryMoverCount(), tasks_.Size());
  BuildProcessingRanges(taskOfRow);
  initialized_ = true;
}

uint16_t MoverTable::FindTaskOrdinal(uint32_t taskObjectId) const {
  return FindTaskOrdinalIn(tasks_, taskObjectId);
}

void MoverTable::CollectTaskIds(SdkVector<uint32_t>& taskOfRow) {
  const uint64_t n = RegistryMoverCount();
  taskOfRow.Reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    taskOfRow.PushBack(RegistryMover(i)->GetTaskObjectId());
    AddTaskOnce(tasks_, taskOfRow.Back());
  }
}

void MoverTable::Resize(uint64_t moverCount, uint64_t taskCount) {
  handles_.Resize(moverCount);
  contextId_.Resize(moverCount);
  controllerSlot_.Resize(moverCount);
  frozenCycleCount_.Resize(moverCount);
  detectedId_.Resize(moverCount);
  pid152Value_.Resize(moverCount);
  pid308027EValue_.Resize(moverCount);
  detectionState_.Resize(moverCount);
  currentTrackId_.Resize(moverCount);
  parameterSetSlot_.Resize(moverCount);
  defaultTrackId_.Resize(moverCount);
  pid30802DBValue_.Resize(moverCount);
  pid3080278Value_.Resize(moverCount);
  pid3080289Value_.Resize(moverCount);
  taskObjectId_.Resize(moverCount);
  pid3080279Value_.Resize(moverCount);
  idDetectionRecord_.Resize(moverCount);
  trackChangeMailbox_.Resize(moverCount);
  configWord64_.Resize(moverCount);
  driveLinks_.Resize(moverCount);
  flags_.Resize(moverCount);
  currentSendState_.Resize(moverCount);
  heldSetPosition_.Resize(moverCount);
  odometer_.Resize(moverCount);
  servolinInput_.Resize(moverCount);
  servolinOutput_.Resize(moverCount);
  positionState_.Resize(moverCount);
  lastPositionRecord_.Resize(moverCount);
  secondPositionState_.Resize(moverCount);
  trackTopology_.Resize(moverCount);
  companion_.Resize(moverCount);
  driveErrorCounts_.Resize(taskCount);
  ranges_.Reserve(taskCount);
  if (TableStatusRecordsEnabled()) statusRecord_.Resize(moverCount);
}

void MoverTable::BuildProcessingRanges(const SdkVector<uint32_t>& taskOfRow) {
  BuildTaskRanges(
      RowCount(), tasks_, ranges_, [&taskOfRow](uint32_t row) { return taskOfRow[row]; },
      [this](uint32_t row, uint32_t taskOrdinal) {
        handles_[row] = MoverHandle{this, row, taskOrdinal};
        RegistryMover(row)->BindRow(&handles_[row]);
      });
}

void MoverTable::BuildMoverIdIndex() {
  idIndex_.ClearEntries();
  const uint64_t n = RegistryMoverCount();
  const double buckets = static_cast<double>(idIndex_.BucketCount());
  if (buckets * MoverIdIndex::kMaxLoadFactor < static_cast<double>(n)) {
    uint64_t b = static_cast<uint64_t>(static_cast<double>(n) / MoverIdIndex::kMaxLoadFactor);
    if (static_cast<double>(b) * MoverIdIndex::kMaxLoadFactor < static_cast<double>(n)) ++b;
    idIndex_.Rehash(b);
  }
  idIndex_.ReserveNodes(n);
  for (uint64_t i = 0; i < n; ++i) {
    idIndex_.Insert(RegistryMover(i)->GetObjectId())->row = static_cast<uint32_t>(i);
  }
}

uint32_t MoverTable::FindRowByMoverId(uint32_t moverObjectId) const {
  const MoverIdIndex::Node* node = idIndex_.Find(moverObjectId);
  return node ? node->row : kNoRow;
}

void MoverTable::UpdateStatusRecords() {
  const uint64_t n = statusRecord_.Size();
  for (uint64_t row = 0; row < n; ++row) {
    MoverStatusRecord& record = statusRecord_[row];
    const uint16_t flags = flags_[row];
    const ::QbIoKyr::ServolinInput& input = servolinInput_[row];
    record.included = static_cast<uint8_t>(FlagAsWord(flags, MoverFlags::Included));
    record.reversed = static_cast<uint8_t>(FlagAsWord(flags, MoverFlags::Reversed));
    record.driveFault = FlagAsWord(flags, MoverFlags::DriveFault);
    record.positionNotValid = FlagAsWord(flags, MoverFlags::PositionNotValid);
    record.distanceKm = odometer_[row].distance * kMillimetresToKilometres;
    record.position.ActPosition = input.ActPosition;
    record.position.ActTrackPosition = input.ActTrackPosition;
    record.position.ActPartObjectId = input.ActPartObjectId;
    record.position.ActTrackObjectId = input.ActTrackObjectId;
  }
}

void MoverTable::ReportDriveErrors(ObjectLogger* logger) {
  uint64_t sum = 0;
  for (uint32_t& count : driveErrorCounts_) {
    sum += std::atomic_ref<uint32_t>(count).exchange(0, std::memory_order_acq_rel);
  }
  if (sum != 0) ReportMessage(logger, kMessageDriveErrors, MessageKind::Error);
}

double MoverTable::MagnetPlateFactorOf(uint32_t magnetPlateType) {
  switch (magnetPlateType) {
    case 1: return 5.4;
    case 2: return 8.1;
    case 6263: return 16.0;
    case 6264: return 11.8;
    case 6265: return 10.0;
    case 8192: return 7.0;
    default: return 7.7;
  }
}

double MoverTable::MagnetPlateFactor(const MoverHandle&) const { return MagnetPlateFactorOf(MagnetPlateType()); }

double MoverTable::DriveLinkValueA(const MoverHandle& h) {
  IMotorModule* module = driveLinks_[h.row].module;
  return module ? module->GetValue108() * MagnetPlateFactor(h) : 0.0;
}

double MoverTable::DriveLinkValueB(const MoverHandle& h) {
  IMotorModule* module = driveLinks_[h.row].module;
  return module ? module->GetValue107() * MagnetPlateFactor(h) : 0.0;
}

uint32_t MoverTable::MagnetPlateType() const {
  return registry_ && registry_->config ? registry_->config->MagnetPlateType : 0;
}

ProcessingUnitAccess* MoverTable::UnitAccess() const { return registry_ ? registry_->access : nullptr; }

bool MoverTable::TableStatusRecordsEnabled() const {
  return registry_ && registry_->config && registry_->config->TableStatusRecordsEnabled != 0;
}

uint64_t MoverTable::RegistryMoverCount() const { return registry_ ? registry_->movers.Size() : 0; }

MoverInterface* MoverTable::RegistryMover(uint64_t index) const { return registry_->movers[index]; }

}  // namespace QbIoKyr
