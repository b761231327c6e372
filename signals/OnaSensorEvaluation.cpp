#include "signals/OnaSensorEvaluation.h"

#include <cstring>

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

HallEvaluationSetup* OnaSensorEvaluation::Create() { return NewComponentObject<OnaSensorEvaluation>(); }

void OnaSensorEvaluation::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

void OnaSensorEvaluation::SetCorrectedOutput(double* first, double* last) {
  if (!first || !last) return;
  if ((last - first) + 1 == int64_t(kValues)) {
    correctedFirst_ = first;
    correctedLast_ = last;
  }
  if (correctedFirst_) correctedView_ = {correctedFirst_, kValues};
}

void OnaSensorEvaluation::UpdateExtremes() {
  if (!rawView_.values) return;
  const uint32_t channels = monitor_.ChannelCount() < rawView_.count ? monitor_.ChannelCount() : rawView_.count;
  for (uint32_t i = 0; i < channels; ++i) monitor_.Update(i, rawView_.values[i]);
}

void OnaSensorEvaluation::SetTeachingTargets(double threshold, double even, double odd) {
  teachingThreshold_ = threshold;
  nominal_[1] = even;
  nominal_[2] = odd;
}

uint32_t OnaSensorEvaluation::Initialize() {
  if (state_ != kHallConstructed) return QB_OK;
  for (double& factor : factors_) factor = 1.0;
  std::memcpy(decoderFactors_, factors_, sizeof factors_);
  decoderMode_ = kDecoderRunning;
  monitor_.SetChannelCount(kValues);
  monitor_.SetLimits(monitorMinMaxLimit_, monitorNoiseLimit_, monitorSpreadLimit_);
  state_ = kHallInitialised;
  return QB_OK;
}

void OnaSensorEvaluation::StartDecoding(const uint8_t* record) {
  if (state_ == kHallInitialised) {
    state_ = kHallRunning;
    decoderMode_ = kDecoderRunning;
  }
  if (record) decoderInput_ = reinterpret_cast<const int16_t*>(record);
}

void OnaSensorEvaluation::BindRawValues(double* first, double* last) {
  if (!first || !last || (last - first) + 1 != int64_t(kValues)) return;
  rawView_ = {first, kValues};
}

}  // namespace QbIoKyr
