/*
 * Turns the requests queued for each module into control words and current outputs. Initialize
 * sizes the line records, lays one request queue per module into an arena, attaches a drive record
 * to each module and sets the range of the commutation tables. In the cycle CollectMoverStates
 * publishes the mover states of a line, and DriveModules sums the published counts, derives a
 * command for each module and writes its queued currents. The kind of the tables decides whether
 * the new or the legacy path runs.
 */
#include "ona/OnaCommutation.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "modules/ModuleInterfaces.h"
#include "ona/LypSystems.h"
#include "ona/OnaMover.h"
#include "ona/OnaMoverSystem.h"
#include "qb/QbOsSys.h"
#include "track/Part.h"

namespace QbIoKyr {

namespace {

template <typename T>
OnaDriveSystemInterface* MakeDriveSystem() {
  void* block = QbMemAllocate(sizeof(T), nullptr, 0);
  return block ? new (block) T() : nullptr;
}

}  // namespace

OnaCommutation::OnaCommutation() : OnaCommutation(OnaCommutationTables::Kind::New) {}

OnaDriveSystemInterface* OnaCommutation::Create() { return MakeDriveSystem<OnaCommutation>(); }
OnaDriveSystemInterface* OnaCommutation::CreateLegacy() { return MakeDriveSystem<OnaCommutationLegacy>(); }

void OnaCommutation::Destroy(uint32_t flags) {
  // The registry must not reach a destroyed drive system.
  if (registry_ && registry_->commutation == this) registry_->commutation = nullptr;
  if (registry_ && registry_->commutationLegacy == this) registry_->commutationLegacy = nullptr;
  // Read while the object is still alive, because the choice of destructor and the freeing both
  // depend on it. The destructor has to be that of the class the object was created as.
  const bool legacy = IsLegacy();
  if (legacy) {
    auto* self = static_cast<OnaCommutationLegacy*>(this);
    self->~OnaCommutationLegacy();
    if (flags & kDestroyFreesMemory) QbMemFree(self);
  } else {
    this->~OnaCommutation();
    if (flags & kDestroyFreesMemory) QbMemFree(this);
  }
}

QbResult OnaCommutation::Initialize(ObjectRegistry* registry) {
  if (!registry) return QB_E_POINTER;
  registry_ = registry;
  if (IsLegacy())
    registry->commutationLegacy = static_cast<OnaCommutationLegacy*>(this);
  else
    registry->commutation = this;
  ModuleTable* table = registry->moduleTable;
  if (!table || !table->IsInitialized()) return QB_DEV_INVALIDSTATE;
  ResizeLineRecords(static_cast<uint32_t>(table->TaskList().Size()), static_cast<uint32_t>(registry->lines.Size()));

  // Each module is asked once: the arena's two passes lay out the same sizes.
  const uint32_t moduleCount = static_cast<uint32_t>(registry->modules.Size());
  // A null module keeps capacity 0 and still gets a queue, so that a queue's index stays equal to
  // the module's row.
  std::vector<uint32_t> capacities(moduleCount, 0);
  for (uint32_t k = 0; k < moduleCount; ++k)
    if (IMotorModule* module = registry->modules[k]) capacities[k] = module->GetMoverListCapacity();
  // Every pass needs the queues: a block that cannot be had fails the step.
  if (!AllocateRequestQueues(capacities.data(), moduleCount)) return QB_DEV_NOMEMORY;

  EnsureDriveRecords(moduleCount);
  for (uint32_t k = 0; k < moduleCount; ++k) {
    IMotorModule* module = registry->modules[k];
    if (!module) continue;
    // Modules beyond the rows of the module table fall into line group 0.
    const uint32_t lineGroup = k < table->RowCount() ? table->Handle(k)->taskOrdinal : 0;
    OnaModuleDrive& record = driveRecords_[k];
    // The module and its line group; the module attaches the record again
    // with its data pointers when its drive is linked.
    record.Attach(module, static_cast<uint16_t>(lineGroup));
    module->AttachRecord(kDriveRecordKind, &record);
  }

  const KyrConfigBlock config = registry->config ? *registry->config : KyrConfigBlock{};
  if (IsLegacy()) {
    // Scales each module's position index and adds the fixed value and the module's own offset:
    // index 3 with the values 60 and 10 and an offset of 5 gives 3 * 60 + 10 + 5 = 195.
    for (uint32_t row = 0; row < table->RowCount(); ++row) {
      const ModuleHandle& handle = *table->Handle(row);
      *table->Pid3080221(handle) = static_cast<float>(*table->PositionIndex(handle)) * config.LegacyCommutationValue1 +
                                   config.LegacyCommutationValue2 + static_cast<float>(*table->Offset(handle));
    }
  }
  // A record whose pitch leaves no usable range cannot drive any module.
  if (!tables_.SetRange(config.Commutation)) return QB_DEV_INVALIDVALUE;
  LypDebug(registry, "Ona Commutation Begin = ", tables_.RangeBegin());
  LypDebug(registry, "Ona Commutation End = ", tables_.RangeEnd());
  return QB_OK;
}

void OnaCommutation::UpdateState() {
  // Without a registry or configuration the mode is 0, so the overall state follows the drive
  // states.
  UpdateState(registry_ && registry_->config ? registry_->config->OperationMode : 0);
}

void OnaCommutation::CollectMoverStates(uint32_t lineIndex, const ProcessingRange* ranges, uint32_t rangeCount) {
  LineRecord* line = Line(lineIndex);
  // An unknown line leaves its last published counts as they were.
  if (!line || !registry_) return;
  // The mover system in use binds the Ona movers at their MoverTable rows.
  OnaMoverSystemCommon* system = registry_->moverSystemLegacy
                                     ? static_cast<OnaMoverSystemCommon*>(registry_->moverSystemLegacy)
                                     : static_cast<OnaMoverSystemCommon*>(registry_->moverSystem);
  // Counted apart and published whole: the second output passes of every
  // line read the record after barrier 2, the master line may sum it earlier.
  StateCounter6 counted;
  const uint32_t rows = system ? system->MoverCount() : 0;
  for (uint32_t i = 0; i < rangeCount; ++i)
    for (uint32_t row = FirstRowOf(ranges[i]); row <= LastRowOf(ranges[i]) && row < rows; ++row) {
      Core::QbCom::OnaMoverCommon* mover = system->BoundMover(row);
      // Rows without a bound mover and movers that are not included add to no state.
      if (mover && mover->IsIncluded()) mover->CycleUpdate(&counted, logger_);
    }
  // Published even when nothing was counted, so the figures of the cycle before do not linger.
  line->moverStates.Publish(counted);
}

OnaCommutation::OnaCommutation(OnaCommutationTables::Kind kind) : logger_(&nullLogger_), tables_(kind) {}

// Takes what each line published last. The sum describes one cycle only when all lines have been
// through CollectMoverStates.
StateCounter6 OnaCommutation::Summary() const {
  StateCounter6 sum;
  for (const LineRecord& line : lineRecords_) sum.Add(line.moverStates.LoadPublished());
  return sum;
}

void OnaCommutation::ResizeLineRecords(uint32_t lineGroupCount, uint32_t lineCount) {
  // Records only grow: 3 line groups and 5 lines give 5 records, and a later, smaller count keeps
  // them.
  const uint32_t count = std::max(lineGroupCount, lineCount);
  if (count > lineRecords_.size()) lineRecords_.resize(count);
}

// Null selects the built-in nullLogger_, so logger_ can be passed on without a check.
void OnaCommutation::SetLogger(ObjectLogger* logger) { logger_ = logger ? logger : &nullLogger_; }

bool OnaCommutation::AllocateRequestQueues(const uint32_t* capacities, uint32_t moduleCount) {
  // Cleared first, so that after a failure no pointer into the old block remains and the count of
  // 0 keeps the cycle methods off the queues.
  queues_ = nullptr;
  queueCount_ = 0;
  queueArena_.Init();
  // The same sequence runs twice: sizing, then layout into the block.
  auto layOut = [&]() -> ModuleRequestQueue** {
    auto** pointers = static_cast<ModuleRequestQueue**>(
        queueArena_.Allocate(sizeof(ModuleRequestQueue*) * uint64_t{moduleCount}, alignof(ModuleRequestQueue*)));
    for (uint32_t k = 0; k < moduleCount; ++k) {
      const uint32_t capacity = capacities ? capacities[k] : 0;
      auto* queue = static_cast<ModuleRequestQueue*>(
          queueArena_.Allocate(sizeof(ModuleRequestQueue), alignof(ModuleRequestQueue)));
      auto* entries = static_cast<MoverRequest*>(
          queueArena_.Allocate(sizeof(MoverRequest) * uint64_t{capacity}, alignof(MoverRequest)));
      // Nothing may be written in the sizing pass. The requests above stay outside this test
      // because both passes have to make the same ones.
      if (pointers && queue) {
        // A queue without entries states capacity 0, so the two fields agree.
        queue->capacity = entries ? capacity : 0;
        queue->count.store(0, std::memory_order_relaxed);
        queue->entries = entries;
        pointers[k] = queue;
      }
    }
    return pointers;
  };
  layOut();
  if (!queueArena_.Commit()) return false;
  ModuleRequestQueue** pointers = layOut();
  // Null is a failure only when there are modules; with none the method succeeds with an empty set
  // of queues.
  if (!pointers && moduleCount > 0) {
    queueArena_.Free();
    return false;
  }
  queues_ = pointers;
  queueCount_ = moduleCount;
  return true;
}

void OnaCommutation::ResetRequestQueues(const ProcessingRange* ranges, uint32_t rangeCount) {
  for (uint32_t i = 0; i < rangeCount; ++i)
    for (uint32_t row = FirstRowOf(ranges[i]); row <= LastRowOf(ranges[i]) && row < queueCount_; ++row)
      if (queues_[row]) queues_[row]->Clear();
}

// Existing records are kept and each new one gets its own position as its number, as the size is
// read before the record is added. Initialize calls this before it hands record addresses to the
// modules.
void OnaCommutation::EnsureDriveRecords(uint32_t moduleCount) {
  while (driveRecords_.size() < moduleCount)
    driveRecords_.emplace_back(this, static_cast<uint16_t>(driveRecords_.size()));
}

void OnaCommutation::UpdateDriveStates(uint32_t, const ProcessingRange* ranges, uint32_t rangeCount,
                                       IDumpTrigger* dumpTrigger) {
  const bool legacy = tables_.GetKind() == OnaCommutationTables::Kind::Legacy;
  const uint32_t records = DriveRecordCount();
  for (uint32_t i = 0; i < rangeCount; ++i)
    for (uint32_t row = FirstRowOf(ranges[i]); row <= LastRowOf(ranges[i]) && row < records; ++row) {
      if (legacy)
        driveRecords_[row].UpdateStatusLegacy(dumpTrigger);
      else
        driveRecords_[row].UpdateStatus(dumpTrigger);
    }
}

void OnaCommutation::DriveModules(uint32_t, const ProcessingRange* ranges, uint32_t rangeCount) {
  const bool legacy = tables_.GetKind() == OnaCommutationTables::Kind::Legacy;
  // Summed once, so that all modules of this call decide on the same counts.
  const StateCounter6 summary = Summary();
  const uint32_t records = DriveRecordCount();
  for (uint32_t i = 0; i < rangeCount; ++i)
    for (uint32_t row = FirstRowOf(ranges[i]); row <= LastRowOf(ranges[i]) && row < records; ++row) {
      OnaModuleDrive& record = driveRecords_[row];
      IMotorModule* module = record.Module();
      Core::Part* part = module ? module->GetPart() : nullptr;
      const bool reset = part && part->ResetPending() > 0;
      const uint32_t command = summary.Evaluate(record.DriveState(), reset);
      if (legacy)
        record.SetControlWordLegacy(command);
      else
        record.SetControlWord(command);
      ModuleRequestQueue* queue = row < queueCount_ ? queues_[row] : nullptr;
      // The control word above is written even for a module without a queue; only its current
      // outputs are left out.
      if (!queue) continue;
      const uint32_t held = queue->Held();
      // Sorted in place, so the outputs are written in sorted order and not in the order in which
      // the requests arrived.
      SortRequestsByInsertion(queue->entries, held);
      for (uint32_t n = 0; n < held; ++n) {
        if (legacy)
          record.WriteCurrentOutputLegacy(queue->entries[n]);
        else
          record.WriteCurrentOutput(queue->entries[n]);
      }
    }
}

OnaCommutationValue OnaCommutation::Evaluate(float position, uint32_t mode) {
  float factor = 0.0f;
  float angle = 0.0f;
  tables_.Evaluate(position, &factor, &angle, mode);
  return {factor, angle};
}

void OnaCommutation::CountLineState(uint32_t lineIndex, uint32_t driveState) {
  // A line or state out of range is dropped without being counted.
  if (lineIndex >= lineRecords_.size() || driveState >= StateCounter8::kStateCount) return;
  ++lineRecords_[lineIndex].driveStates.counts[driveState];
}

// Adds up the drive states of all lines and clears them, so each call covers only what was counted
// since the one before. In modes 1 and 2 the overall state comes from the last nonzero mover
// state, mapped through kCommandTargetState; in other modes it is the first nonzero drive state.
void OnaCommutation::UpdateState(uint32_t operatingMode) {
  driveStateSummary_.Clear();
  for (LineRecord& line : lineRecords_) {
    driveStateSummary_.Add(line.driveStates);
    line.driveStates.Clear();
  }
  if (operatingMode == 1 || operatingMode == 2)
    overallState_ = kCommandTargetState[Summary().LastNonZero()];
  else
    overallState_ = driveStateSummary_.FirstNonZero();
}

}  // namespace QbIoKyr
