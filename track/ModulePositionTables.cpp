#include "track/ModulePositionTables.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/ObjectRegistry.h"
#include "framework/util/RuntimeException.h"
#include "modules/ModuleTypeTable.h"
#include "qb/QbOsSys.h"
#include "signals/CompiledCurves.h"
#include "track/Mover.h"

namespace QbIoKyr {

namespace {

// The system drive state in mover-state mode, by the highest request level
// that any line counted.
constexpr uint32_t kDriveStateOfLevel[StateCounter6::kLevelCount] = {0, 4, 4, 5, 6, 7};

// Range rows are 16 bits wide, so no table has more modules than this.
constexpr uint32_t kMaxModules = 0x10000;

template <typename T>
T* Take(Arena& arena, uint64_t count) {
  return static_cast<T*>(arena.Allocate(count * sizeof(T), alignof(T)));
}

}  // namespace

ModulePositionTablesInterface* ModulePositionTables::Create() {
  void* block = QbMemAllocate(sizeof(ModulePositionTables), nullptr, 0);
  return block ? new (block) ModulePositionTables() : nullptr;
}

ModulePositionTables::~ModulePositionTables() { ReleaseRecords(); }

void ModulePositionTables::Destroy(uint32_t flags) {
  this->~ModulePositionTables();
  if (flags & 1) QbMemFree(this);
}

void ModulePositionTables::ResizeTaskRecords(uint64_t lineCount) {
  taskRecords_.Resize(lineCount, TaskDriveStateRecord{});
}

void ModulePositionTables::ReleaseRecords() {
  // Every module that still holds its record lets go of it first (the link
  // and bit 0x8 go), so that no module reads a record after it is freed.
  for (uint32_t i = 0; i < moduleCount_; ++i) {
    if (IMotorModule* holder = drives_[i].Holder()) {
      if (holder->GetLink(kDriveRecordKind) == &drives_[i]) holder->AttachRecord(kDriveRecordKind, nullptr);
      drives_[i].SetHolder(nullptr);
    }
  }
  for (uint32_t i = 0; i < moduleCount_; ++i) drives_[i].~ModuleDrive();
  moduleCount_ = 0;
  driveRecords_ = nullptr;
  drives_ = nullptr;
  queues_ = nullptr;
  arena_.Free();
}

// Both arena passes run this same sequence, so every module's capacity is
// asked twice; a module that answers more the second time than the first
// finds the block exhausted, and it and the modules after it get no queue.
void ModulePositionTables::LayOut(uint32_t n) {
  driveRecords_ = Take<DriveRecord>(arena_, n);
  drives_ = Take<ModuleDrive>(arena_, n);
  queues_ = Take<ModuleRequestQueue*>(arena_, n);
  const bool committed = arena_.IsCommitted() && queues_;
  bool room = true;
  for (uint32_t i = 0; i < n; ++i) {
    IMotorModule* module = registry_->ModuleAt(i);
    const uint32_t capacity = module ? module->GetMoverListCapacity() : 0;
    ModuleRequestQueue* queue = Take<ModuleRequestQueue>(arena_, 1);
    MoverRequest* entries = Take<MoverRequest>(arena_, capacity);
    if (!committed) continue;
    room = room && queue && entries;
    if (!room) {
      queues_[i] = nullptr;
      continue;
    }
    queues_[i] = new (queue) ModuleRequestQueue{capacity, {0}, entries};
  }
}

QbResult ModulePositionTables::Initialize(ObjectRegistry* registry) {
  if (!registry) return QB_E_POINTER;
  ReleaseRecords();
  registry_ = registry;
  registry->positionTables = this;

  const uint64_t listed = registry->modules.Size();
  const uint32_t n = listed < kMaxModules ? uint32_t(listed) : kMaxModules;
  arena_.Init();
  LayOut(n);
  if (!arena_.Commit()) return QB_E_OUTOFMEMORY;
  LayOut(n);
  if (!driveRecords_ || !drives_ || !queues_) {
    ReleaseRecords();
    return QB_E_OUTOFMEMORY;
  }
  try {
    moverRoom_ = registry->movers.Size();
    resolved_.Clear();
    resolved_.Resize(taskRecords_.Size() * moverRoom_, ResolvedMover{nullptr, nullptr});
  } catch (const RuntimeException&) {
    moverRoom_ = 0;
    ReleaseRecords();
    return QB_E_OUTOFMEMORY;
  }
  for (uint32_t i = 0; i < n; ++i) {
    IMotorModule* module = registry->ModuleAt(i);
    const float sign = module && Core::IsAnyHallModuleType(module->GetTypeCode()) ? -1.0f : 1.0f;
    new (&drives_[i]) ModuleDrive(this, &driveRecords_[i], queues_[i], uint16_t(i), sign);
    moduleCount_ = i + 1;
  }
  return HandOutRecords();
}

// The current monitor is sized here, in the configuration context, from
// the module's coil count: the module attaches its record in the cycle of
// its line, where nothing may allocate.
QbResult ModulePositionTables::HandOutRecords() {
  for (uint32_t i = 0; i < moduleCount_; ++i) {
    IMotorModule* module = registry_->ModuleAt(i);
    if (!module) continue;
    ModuleDrive& drive = drives_[i];
    drive.SetTaskOrdinal(module->GetTaskOrdinal());
    try {
      drive.SizeMonitor(module->GetCoilCount());
    } catch (const RuntimeException&) {
      return QB_E_OUTOFMEMORY;
    }
    if (module->AttachRecord(kDriveRecordKind, &drive)) drive.SetHolder(module);
  }
  return QB_OK;
}

void ModulePositionTables::SelectCorrectionCurves(bool enabled, uint32_t magnetPlateType) {
  curvesEnabled_ = enabled ? 1 : 0;
  if (!enabled) return;
  for (uint32_t i = 0; i < moduleCount_; ++i) {
    IMotorModule* module = drives_[i].Module() ? drives_[i].Module() : registry_->ModuleAt(i);
    if (module) drives_[i].SetSetValueCurve(CreateModuleCurve(module->GetTypeCode(), magnetPlateType, 0.0));
  }
}

void ModulePositionTables::SelectSecondCurves(uint32_t magnetPlateType) {
  for (uint32_t i = 0; i < moduleCount_; ++i) {
    IMotorModule* module = drives_[i].Module() ? drives_[i].Module() : registry_->ModuleAt(i);
    if (module)
      drives_[i].SetFactorCurve(CreateModuleCurveVariant6265(module->GetTypeCode(), magnetPlateType, 0.0));
  }
}

// The pattern arrives through the core's view of it; the passes need the
// table behind it, which only a pattern of the signal processing has.
void ModulePositionTables::SetCoilCurrentPattern(const SharedPtr<CoilCurrentPatternInterface>& pattern) {
  pattern_ = pattern;
  coilPattern_ = dynamic_cast<const CoilCurrentPattern*>(pattern_.Get());
}

void ModulePositionTables::SetPartResetQuery(PartResetQuery query) { partResetQuery_ = query; }

TaskDriveStateRecord* ModulePositionTables::TaskRecord(uint32_t lineIndex) {
  return lineIndex < taskRecords_.Size() ? &taskRecords_[lineIndex] : nullptr;
}

void ModulePositionTables::CountState(uint32_t lineIndex, uint32_t driveState) {
  TaskDriveStateRecord* record = TaskRecord(lineIndex);
  if (record && driveState < StateCounter8::kStateCount) ++record->driveStates.counts[driveState];
}

StateCounter6 ModulePositionTables::SumMoverStates() const {
  StateCounter6 sum;
  for (const TaskDriveStateRecord& record : taskRecords_) sum.Add(record.moverStates.LoadPublished());
  return sum;
}

void ModulePositionTables::CombineTaskStates() {
  combinedCounts_.Clear();
  for (TaskDriveStateRecord& record : taskRecords_) {
    combinedCounts_.Add(record.driveStates);
    record.driveStates.Clear();
  }
  if (moverStateMode_ == 1) {
    systemDriveState_ = kDriveStateOfLevel[SumMoverStates().LastNonZero()];
    return;
  }
  systemDriveState_ = combinedCounts_.FirstNonZero();
}

void ModulePositionTables::ClearRanges(const SdkVector<ProcessingRange>* ranges) {
  if (!ranges) return;
  for (ProcessingRange range : *ranges) {
    for (uint32_t i = FirstRowOf(range); i <= LastRowOf(range) && i < moduleCount_; ++i) {
      if (queues_[i]) queues_[i]->Clear();
    }
  }
}

// Each line clears and fills only its own record; the movers push their
// requests into the queues of any line's modules. The master line may sum
// the records meanwhile (without the part reset no barrier lies between a
// line's output step and the master's combination): the counts are made
// apart and the record takes them whole.
void ModulePositionTables::RunMoverUpdates(uint32_t lineIndex, SdkVector<MoverInterface*>* movers) {
  TaskDriveStateRecord* record = TaskRecord(lineIndex);
  if (!record) return;
  StateCounter6 counted;
  if (movers) {
    const bool cached = moverRoom_ != 0 && (uint64_t(lineIndex) + 1) * moverRoom_ <= resolved_.Size();
    ResolvedMover* cache = cached ? &resolved_[uint64_t(lineIndex) * moverRoom_] : nullptr;
    uint64_t i = 0;
    for (MoverInterface* view : *movers) {
      Core::MoverBase* mover = nullptr;
      if (cache && i < moverRoom_) {
        ResolvedMover& entry = cache[i];
        if (entry.view != view) entry = {view, Core::MoverBase::FromCoreView(view)};
        mover = entry.own;
      } else {
        mover = Core::MoverBase::FromCoreView(view);
      }
      ++i;
      if (mover && mover->IsIncluded()) mover->CycleUpdate(&counted, logger_);
    }
  }
  record->moverStates.Publish(counted);
}

void ModulePositionTables::WriteDriveOutputs(uint16_t, const SdkVector<ProcessingRange>* ranges) {
  if (!ranges) return;
  const StateCounter6 requestLevels = SumMoverStates();
  for (ProcessingRange range : *ranges) {
    for (uint32_t i = FirstRowOf(range); i <= LastRowOf(range) && i < moduleCount_; ++i)
      WriteModuleOutputs(i, requestLevels);
  }
}

void ModulePositionTables::WriteSimulatedOutputs(uint16_t, const SdkVector<ProcessingRange>* ranges) {
  if (!ranges) return;
  SimulatedModuleIo* store = registry_ ? registry_->simulatedIo : nullptr;
  SimulatedCoilModel* model = store ? store->coilModel : nullptr;
  const StateCounter6 requestLevels = SumMoverStates();
  for (ProcessingRange range : *ranges) {
    for (uint32_t i = FirstRowOf(range); i <= LastRowOf(range) && i < moduleCount_; ++i) {
      WriteModuleOutputs(i, requestLevels);
      ModuleDrive& drive = drives_[i];
      if (!model || i >= store->ModuleCount() || !store->records || !drive.IsLinked()) continue;
      DriveRecord& driveRecord = *drive.GetDriveRecord();
      ModuleSimRecord& record = store->records[i];
      for (uint32_t c = 0; c < driveRecord.coilCount; ++c) record.coilPower[c] = 0.0;
      model->Update(record, driveRecord);
      // The requests are in the order the hardware work above sorted them.
      if (ModuleRequestQueue* queue = queues_[i]) {
        const uint32_t held = queue->Held();
        for (uint32_t k = 0; k < held; ++k) {
          const MoverRequest& request = queue->entries[k];
          model->AddMoverPower(record, driveRecord, CoilModelRequest{request.position, request.positionChange});
        }
      }
      StoreRelaxed(store->modulePower[i], model->SumLoad(record, driveRecord));
    }
  }
}

// A module whose drive terminal is not linked yet has no drive areas to
// write to; it is skipped until it attaches its record. A module without a
// queue still gets its control word.
void ModulePositionTables::WriteModuleOutputs(uint32_t index, const StateCounter6& requestLevels) {
  ModuleDrive& drive = drives_[index];
  if (!drive.IsLinked()) return;
  const bool partReset = partResetQuery_ && partResetQuery_(drive.Module()->GetPart());
  drive.SetControlWord(requestLevels.Evaluate(drive.DriveState(), partReset));

  ModuleRequestQueue* queue = queues_[index];
  if (!queue) return;
  MoverRequest* requests = queue->entries;
  const uint32_t held = queue->Held();
  if (held <= kInlineSortLimit)
    SortRequestsByInsertion(requests, held);
  else
    SortDetectionsByPosition(requests, requests + held - 1, nullptr, queue->capacity);
  // On coils that two requests share, the later one (higher position) decides.
  for (uint32_t k = 0; k < held; ++k) drive.WriteCoilSetpoints(requests[k]);
}

namespace {

constexpr int64_t kInsertionSortLimit = 16;
// Each pushed range is the larger side of a partition and the sort goes on
// with the smaller one, so the stack never holds more ranges than the
// halvings of a 32-bit count.
constexpr uint32_t kSortStackDepth = 64;

// An inclusive range of indices; empty when last < first.
struct IndexRange {
  int64_t first;
  int64_t last;
  int64_t Count() const { return last - first + 1; }
};

// Orders first, middle and last so that last holds their median, then
// partitions the others around it and puts it in its place, whose index is
// returned. The scans are bounded by the range, so positions that compare
// with nothing (NaN) cannot carry them outside it.
int64_t Partition(MoverRequest* a, int64_t first, int64_t last) {
  const int64_t middle = first + (last - first) / 2;
  if (a[first].position > a[last].position) std::swap(a[first], a[last]);
  if (a[last].position > a[middle].position) std::swap(a[middle], a[last]);
  if (a[first].position > a[last].position) std::swap(a[first], a[last]);
  const float pivot = a[last].position;
  int64_t left = first;
  int64_t right = last - 1;
  for (;;) {
    while (left < last && a[left].position < pivot) ++left;
    while (right > first && pivot < a[right].position) --right;
    if (left >= right) break;
    std::swap(a[left], a[right]);
    ++left;
    --right;
  }
  std::swap(a[left], a[last]);
  return left;
}

}  // namespace

void SortDetectionsByPosition(MoverRequest* first, MoverRequest* last, const void*, uint32_t) {
  if (!first || !last || last <= first) return;
  IndexRange stack[kSortStackDepth];
  uint32_t depth = 0;
  IndexRange range{0, last - first};
  for (;;) {
    while (range.Count() > kInsertionSortLimit) {
      const int64_t pivot = Partition(first, range.first, range.last);
      const IndexRange lower{range.first, pivot - 1};
      const IndexRange upper{pivot + 1, range.last};
      const bool lowerIsLarger = lower.Count() > upper.Count();
      stack[depth++] = lowerIsLarger ? lower : upper;
      range = lowerIsLarger ? upper : lower;
    }
    if (range.Count() > 1) SortRequestsByInsertion(first + range.first, uint32_t(range.Count()));
    if (depth == 0) return;
    range = stack[--depth];
  }
}

}  // namespace QbIoKyr
