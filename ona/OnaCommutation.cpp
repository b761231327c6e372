#include "ona/OnaCommutation.h"

#include <algorithm>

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
