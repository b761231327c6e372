#include "signals/OnaSensorEvaluation.h"

#include <cstring>

#include "core/ModuleTable.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

HallEvaluationSetup* OnaSensorEvaluation::Create() { return NewComponentObject<OnaSensorEvaluation>(); }

void OnaSensorEvaluation::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

// The full slice and the evaluation's own count are both 18: a slice of 18
// is taken, a longer one keeps the slice taken before, a shorter one
// changes nothing.
void OnaSensorEvaluation::SetCorrectedOutput(double* first, double* last) {
  if (!first || !last) return;
  const int64_t n = (last - first) + 1;
  if (n < int64_t(kValues)) return;
  if (n == int64_t(kValues)) {
    correctedFirst_ = first;
    correctedLast_ = last;
  }
  if (correctedFirst_) correctedView_ = {correctedFirst_, kValues};
}

void OnaSensorEvaluation::ProcessSensors(IMotorModule* module, IDumpTrigger*) {
  const uint32_t state = state_;
  if (state == kHallCollecting || state == kHallRunning || state == kHallTeaching) {
    double* raw = rawView_.values;
    if (raw && decoderMode_ == kDecoderRunning && decoderInput_) {
      // The record is a byte area of the process image: read each value
      // without assuming its alignment.
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(decoderInput_);
      for (uint32_t i = 0; i < kValues; ++i) {
        int16_t value = 0;
        std::memcpy(&value, bytes + 2 * i, sizeof value);
        raw[i] = double(value);
      }
    }
    if (raw && correctedFirst_)
      for (uint32_t i = 0; i < kValues; ++i) correctedFirst_[i] = raw[i] * decoderFactors_[i];
  }
  if (state_ == kHallTeaching) TeachStep();
  if (state_ == kHallRunning && (ModuleStatusWordOf(module) & ModuleStatus::EvaluationEnabled)) UpdateExtremes();
}

// As on the hall modules, a nominal value of 0 (the first of every triple)
// leaves its factor as it is rather than zeroing it.
void OnaSensorEvaluation::TeachStep() {
  const double* raw = rawView_.values;
  if (raw) {
    for (uint32_t i = 0; i < kValues; ++i) {
      const double x = raw[i];
      const uint32_t member = i % 3;
      const double nominal = nominal_[member];
      if (member < 2) {
        if (!(x < teachingMinima_[i] && x < -teachingThreshold_)) continue;
        teachingMinima_[i] = x;
      } else {
        if (!(x > teachingMaxima_[i] && x > teachingThreshold_)) continue;
        teachingMaxima_[i] = x;
      }
      if (nominal != 0.0) factors_[i] = nominal / x;
    }
  }
  ++sampleCount_;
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
