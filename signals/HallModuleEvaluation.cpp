#include "signals/HallModuleEvaluation.h"

namespace QbIoKyr {

SharedPtr<HallDetectionSetup> HallModuleEvaluation::MakeShared() {
  return QbIoKyr::MakeShared<HallModuleEvaluation>();
}

HallModuleEvaluation::HallModuleEvaluation() : peaks_(QbIoKyr::MakeShared<PeakList>()) {
  samples_.Resize(kSampleRows, 0.0);
}

void HallModuleEvaluation::SetLimits(double acceptanceLimit, double peakLimit) {
  acceptanceLimit_ = acceptanceLimit;
  peakLimit_ = peakLimit;
}

void HallModuleEvaluation::SetSharedValues(const double* values, uint32_t count) {
  sharedValues_ = values;
  sharedValueCount_ = count;
}

}  // namespace QbIoKyr
