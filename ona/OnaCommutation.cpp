#include "ona/OnaCommutation.h"

#include <algorithm>

#include "modules/ModuleInterfaces.h"
#include "track/Part.h"

namespace QbIoKyr {

OnaCommutation::OnaCommutation() : OnaCommutation(OnaCommutationTables::Kind::New) {}

OnaCommutation::OnaCommutation(OnaCommutationTables::Kind kind) : logger_(&nullLogger_), tables_(kind) {}

StateCounter6 OnaCommutation::Summary() const {
  StateCounter6 sum;
  for (const LineRecord& line : lineRecords_) sum.Add(line.moverStates.LoadPublished());
  return sum;
}

void OnaCommutation::ResizeLineRecords(uint32_t lineGroupCount, uint32_t lineCount) {
  const uint32_t count = std::max(lineGroupCount, lineCount);
  if (count > lineRecords_.size()) lineRecords_.resize(count);
}

void OnaCommutation::SetLogger(ObjectLogger* logger) { logger_ = logger ? logger : &nullLogger_; }

bool OnaCommutation::AllocateRequestQueues(const uint32_t* capacities, uint32_t moduleCount) {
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
      if (pointers && queue) {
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
      if (!queue) continue;
      const uint32_t held = queue->Held();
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
  if (lineIndex >= lineRecords_.size() || driveState >= StateCounter8::kStateCount) return;
  ++lineRecords_[lineIndex].driveStates.counts[driveState];
}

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
