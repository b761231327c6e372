/*
 * Builds one row per registry mover and serves the values kept there. Initialize collects the task
 * ids, derives ranges from them, resizes the columns together and then binds the movers; it leaves
 * the id index empty, so BuildMoverIdIndex has to run afterwards for FindRowByMoverId to find a
 * mover. UpdateStatusRecords copies flags, odometer and input image into the status column, and
 * ReportDriveErrors empties the per-task counters into one message. Configuration values come
 * through the registry, with a fallback when it or its configuration is null.
 */
#include "core/MoverTable.h"

#include <atomic>
#include <utility>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/sync/SharedWord.h"

namespace QbIoKyr {

namespace {
constexpr uint32_t kMessageDriveErrors = 9071;
constexpr double kMillimetresToKilometres = 0.000001;

// Turns a bit at any place into exactly 0 or 1: flags 0x00C0 tested with 0x0040 give 1, not 64.
uint32_t FlagAsWord(uint16_t flags, uint16_t bit) { return (flags & bit) ? 1u : 0u; }
}  // namespace

void MoverTable::Initialize(ObjectRegistry* registry) {
  // Set again only as the last step, so a build that is cut short leaves IsInitialized false.
  initialized_ = false;
  registry_ = registry;
  if (registry_) registry_->moverTable = this;
  idIndex_.ClearEntries();
  // As in the module table: all that the new rows need is gathered before
  // they replace the old ones, which bound movers read from and which must
  // stay readable when memory runs out; the lists are new each time.
  SdkVector<uint32_t> taskOfRow;
  SdkVector<uint32_t> tasks;
  SdkVector<TaskRange> ranges;
  CollectTaskIds(taskOfRow, tasks);
  ranges.Reserve(tasks.Size());
  ComputeTaskRanges(taskOfRow, tasks, ranges);
  Resize(taskOfRow.Size(), tasks.Size(), TableStatusRecordsEnabled());
  // Moved in only after Resize has succeeded, so tasks and ranges are replaced together with the
  // columns they describe.
  tasks_ = std::move(tasks);
  ranges_ = std::move(ranges);
  BindRows(taskOfRow);
  initialized_ = true;
}

uint16_t MoverTable::FindTaskOrdinal(uint32_t taskObjectId) const {
  return FindTaskOrdinalIn(tasks_, taskObjectId);
}

void MoverTable::CollectTaskIds(SdkVector<uint32_t>& taskOfRow, SdkVector<uint32_t>& tasks) const {
  const uint64_t n = RegistryMoverCount();
  taskOfRow.Reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    taskOfRow.PushBack(RegistryMover(i)->GetTaskObjectId());
    AddTaskOnce(tasks, taskOfRow.Back());
  }
}

void MoverTable::Resize(uint64_t n, uint64_t taskCount, bool statusRecords) {
  // A new column must be listed here as well; left out, it would keep its old length while its
  // accessor indexes it by row.
  ResizeTogether([&](auto&& visit) {
    visit(driveErrorCounts_, taskCount);
    visit(handles_, n);
    visit(contextId_, n);
    visit(controllerSlot_, n);
    visit(frozenCycleCount_, n);
    visit(detectedId_, n);
    visit(pid152Value_, n);
    visit(pid308027EValue_, n);
    visit(detectionState_, n);
    visit(currentTrackId_, n);
    visit(parameterSetSlot_, n);
    visit(defaultTrackId_, n);
    visit(pid30802DBValue_, n);
    visit(pid3080278Value_, n);
    visit(pid3080289Value_, n);
    visit(taskObjectId_, n);
    visit(pid3080279Value_, n);
    visit(idDetectionRecord_, n);
    visit(trackChangeMailbox_, n);
    visit(configWord64_, n);
    visit(driveLinks_, n);
    visit(flags_, n);
    visit(currentSendState_, n);
    visit(heldSetPosition_, n);
    visit(odometer_, n);
    visit(servolinInput_, n);
    visit(servolinOutput_, n);
    visit(positionState_, n);
    visit(lastPositionRecord_, n);
    visit(secondPositionState_, n);
    visit(trackTopology_, n);
    visit(companion_, n);
    // Size 0 makes HasRecord48 false and leaves both UpdateStatusRecords forms with nothing to do.
    visit(statusRecord_, statusRecords ? n : 0);
  });
}

void MoverTable::BindRows(const SdkVector<uint32_t>& taskOfRow) {
  BindRowsByTask(taskOfRow, tasks_, [this](uint32_t row, uint32_t taskOrdinal) {
    // Filled before BindRow, which receives the address of this element; resizing handles_ later
    // would call for a new binding.
    handles_[row] = MoverHandle{this, row, taskOrdinal};
    RegistryMover(row)->BindRow(&handles_[row]);
  });
}

void MoverTable::BuildMoverIdIndex() {
  idIndex_.ClearEntries();
  const uint64_t n = RegistryMoverCount();
  const double buckets = static_cast<double>(idIndex_.BucketCount());
  // Sized for all movers at once, so the insertions below stay within the maximum load: 20 movers
  // facing 9 buckets lead to 20 buckets and a load of 1.0.
  if (buckets * MoverIdIndex::kMaxLoadFactor < static_cast<double>(n)) {
    uint64_t b = static_cast<uint64_t>(static_cast<double>(n) / MoverIdIndex::kMaxLoadFactor);
    // The cast cuts off a fraction, so a bucket is added when the product falls short; a factor of
    // 0.8 would take 10 movers to 12, then 13.
    if (static_cast<double>(b) * MoverIdIndex::kMaxLoadFactor < static_cast<double>(n)) ++b;
    idIndex_.Rehash(b);
  }
  // Enough even with duplicate ids, because Insert gives back the node it did not need.
  idIndex_.ReserveNodes(n);
  for (uint64_t i = 0; i < n; ++i) {
    idIndex_.Insert(RegistryMover(i)->GetObjectId())->row = static_cast<uint32_t>(i);
  }
}

uint32_t MoverTable::FindRowByMoverId(uint32_t moverObjectId) const {
  const MoverIdIndex::Node* node = idIndex_.Find(moverObjectId);
  return node ? node->row : kNoRow;
}

// The detection (on the master line or its own task) places and resets rows
// of every line while the lines refresh their records: each value is read
// atomically, as its writers write it.
void MoverTable::UpdateStatusRecord(uint64_t row) {
  MoverStatusRecord& record = statusRecord_[row];
  // One load serves all four flag fields, so they show the same moment.
  const uint16_t flags = LoadShared(flags_[row], std::memory_order_acquire);
  const ::QbIoKyr::ServolinInput& input = servolinInput_[row];
  record.included = static_cast<uint8_t>(FlagAsWord(flags, MoverFlags::Included));
  record.reversed = static_cast<uint8_t>(FlagAsWord(flags, MoverFlags::Reversed));
  record.driveFault = FlagAsWord(flags, MoverFlags::DriveFault);
  record.positionNotValid = FlagAsWord(flags, MoverFlags::PositionNotValid);
  // 2,500,000 mm become 2.5 km; the odometer's own distanceKm is not touched.
  record.distanceKm = LoadShared(odometer_[row].distance) * kMillimetresToKilometres;
  record.position.ActPosition = LoadShared(input.ActPosition);
  record.position.ActTrackPosition = LoadShared(input.ActTrackPosition);
  record.position.ActPartObjectId = LoadShared(input.ActPartObjectId);
  record.position.ActTrackObjectId = LoadShared(input.ActTrackObjectId);
}

void MoverTable::UpdateStatusRecords() {
  const uint64_t n = statusRecord_.Size();
  for (uint64_t row = 0; row < n; ++row) UpdateStatusRecord(row);
}

void MoverTable::UpdateStatusRecords(const SdkVector<ProcessingRange>& ranges) {
  const uint64_t n = statusRecord_.Size();
  for (ProcessingRange range : ranges) {
    // A range whose first row lies above its last is empty.
    for (uint64_t row = FirstRowOf(range); row <= LastRowOf(range) && row < n; ++row) UpdateStatusRecord(row);
  }
}

void MoverTable::ReportDriveErrors(ObjectLogger* logger) {
  uint64_t sum = 0;
  for (uint32_t& count : driveErrorCounts_) {
    // Reading and clearing are one step, so an atomic increment landing after it stays for the
    // next call. Counters of 2, 0 and 3 add up to 5 and yield one message.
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
    // Also reached by type 0, which MagnetPlateType returns without a registry or configuration.
    default: return 7.7;
  }
}

double MoverTable::MagnetPlateFactor(const MoverHandle&) const { return MagnetPlateFactorOf(MagnetPlateType()); }

// The module is looked up on each call, so the value follows the mover's current link; plate type
// 1 and a module value of 2.0 give 10.8.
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

// Needs an index below RegistryMoverCount, which is 0 without a registry and so keeps the loops
// from reaching this dereference.
MoverInterface* MoverTable::RegistryMover(uint64_t index) const { return registry_->movers[index]; }

}  // namespace QbIoKyr
