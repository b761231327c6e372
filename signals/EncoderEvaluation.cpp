#include "signals/EncoderEvaluation.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

EncoderEvaluationSetup* EncoderEvaluation::Create() { return NewComponentObject<EncoderEvaluation>(); }

EncoderEvaluation::EncoderEvaluation() { lock_.Init(); }

EncoderEvaluation::~EncoderEvaluation() { lock_.Delete(); }

void EncoderEvaluation::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

void EncoderEvaluation::SetCorrectedOutput(double* first, double* last) {
  if (!first || !last) return;
  if ((last - first) + 1 == int64_t(ChannelCount())) {
    correctedFirst_ = first;
    correctedLast_ = last;
    correctedBytes_ = ChannelCount() * sizeof(double);
  }
  correctedView_ = {correctedFirst_, correctedFirst_ ? uint32_t((correctedLast_ - correctedFirst_) + 1) : 0u};
}

void EncoderEvaluation::UpdateExtremes() {
  if (!correctedView_.values) return;
  const uint32_t channels = monitor_.ChannelCount() < correctedView_.count ? monitor_.ChannelCount()
                                                                            : correctedView_.count;
  for (uint32_t i = 0; i < channels; ++i) monitor_.Update(i, correctedView_.values[i]);
}

uint32_t EncoderEvaluation::SetChannelCount(uint32_t count) {
  if (state_ != kConstructed) return QB_OK;
  sums_.Resize(count, 0);
  references_.Resize(count, 0);
  monitor_.SetChannelCount(count);
  monitor_.SetLimits(monitorMinMaxLimit_, monitorNoiseLimit_, monitorSpreadLimit_);
  state_ = kSized;
  return QB_OK;
}

uint32_t EncoderEvaluation::BindImage(const int16_t* first, const int16_t* last) {
  if (state_ != kSized) return uint32_t(QB_DEV_INVALIDSTATE);
  if (!first || !last || (last - first) + 1 != int64_t(ChannelCount())) return uint32_t(QB_DEV_SIZE);
  rawFirst_ = first;
  rawEnd_ = last + 1;
  state_ = kBound;
  return QB_OK;
}

void EncoderEvaluation::HoldTableAndChain(const SharedPtr<CurrentTable>& table, const SharedPtr<SignalChain>& chain) {
  table_ = table;
  chain_ = chain;
}

}  // namespace QbIoKyr
