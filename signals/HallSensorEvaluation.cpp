#include "signals/HallSensorEvaluation.h"

#include <cstring>

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

namespace {

// f(k) for the magnitude k of a delta code: fine steps near zero, coarser
// ones further out.
double DeltaMagnitude(int32_t k) {
  if (k == 0) return 0.0;
  if (k <= 109) return 4.0 * k - 1.0;
  if (k <= 119) return 445.0 + 16.0 * (k - 110);
  if (k <= 126) return 631.0 + 64.0 * (k - 120);
  return 1047.0;
}

}  // namespace

double HallDeltaOf(uint8_t code) {
  const int32_t s = static_cast<int8_t>(code);
  if (s == -128) return -1047.0;
  return s < 0 ? -DeltaMagnitude(-s) : DeltaMagnitude(s);
}

template <uint32_t TypeCode>
HallSensorEvaluation<TypeCode>::HallSensorEvaluation() {
  lock_.Init();
  if constexpr (kTraits.fortyFiveCoils) model_ = MakeShared<HallFitModel>();
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::Destroy(uint32_t flags) {
  DestroyComponentObject(this, flags);
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::SetCorrectedOutput(double* first, double* last) {
  if (!first || !last) return;
  const int64_t n = (last - first) + 1;
  if (n == int64_t(kFull)) {
    correctedFirst_ = first;
    correctedLast_ = last;
  } else if (n < int64_t(kValues)) {
    return;
  }
  if (correctedFirst_) {
    correctedView_ = {correctedFirst_, kValues};
    correctedBytes_ = kValues * sizeof(double);
  }
  if (n == int64_t(kFull)) {
    decoder_.correctedFirst = first;
    decoder_.correctedLast = last;
  }
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::UpdateExtremes() {
  if (!rawView_.values) return;
  const uint32_t channels = monitor_.ChannelCount() < rawView_.count ? monitor_.ChannelCount() : rawView_.count;
  for (uint32_t i = 0; i < channels; ++i) monitor_.Update(i, rawView_.values[i]);
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::SetTeachingTargets(double threshold, double even, double odd) {
  teachingThreshold_ = threshold;
  nominal_[1] = even;
  nominal_[2] = odd;
}

template <uint32_t TypeCode>
uint32_t HallSensorEvaluation<TypeCode>::Initialize() {
  if (state_ != kHallConstructed) return QB_OK;
  for (double& factor : teachingFactors_) factor = 1.0;
  decoder_.InitDeltaTable();
  std::memcpy(decoder_.factors, teachingFactors_, sizeof teachingFactors_);
  decoder_.mode = kDecoderCollecting;
  decoder_.input = input_;
  decoder_.codes = input_ + kTraits.codesOffset;
  monitor_.SetChannelCount(kValues);
  monitor_.SetLimits(monitorMinMaxLimit_, monitorNoiseLimit_, monitorSpreadLimit_);
  state_ = kHallInitialised;
  return QB_OK;
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::StartDecoding(const uint8_t* record) {
  if (state_ == kHallInitialised) {
    state_ = kHallCollecting;
    decoder_.mode = kDecoderCollecting;
    std::memset(decoder_.filled, 0, sizeof decoder_.filled);
  }
  if (!record) return;
  decoder_.input = record;
  decoder_.codes = record + kTraits.codesOffset;
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::BindRawValues(double* first, double* last) {
  if (!first || !last || (last - first) + 1 != int64_t(kFull)) return;
  rawFirst_ = first;
  rawLast_ = last;
  rawView_ = {first, kFull};
  decoder_.rawFirst = first;
  decoder_.rawLast = last;
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::HoldTable(const SharedPtr<CurrentTable>& table) {
  if constexpr (!kTraits.fortyFiveCoils) model_ = table;
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::RefreshFitModel() {
  if constexpr (kTraits.fortyFiveCoils) {
    if (model_) model_->RecomputeDerived(false);
  }
}

template <uint32_t TypeCode>
SharedPtr<HallFitModel> HallSensorEvaluation<TypeCode>::GetFitModel() {
  if constexpr (kTraits.fortyFiveCoils) {
    return model_;
  } else {
    return {};
  }
}

template class HallSensorEvaluation<257>;
template class HallSensorEvaluation<258>;
template class HallSensorEvaluation<259>;
template class HallSensorEvaluation<260>;
template class HallSensorEvaluation<513>;
template class HallSensorEvaluation<514>;

HallEvaluationSetup* CreateHallSensorEvaluation(uint32_t typeCode) {
  switch (typeCode) {
    case 257: return NewComponentObject<HallSensorEvaluation<257>>();
    case 258: return NewComponentObject<HallSensorEvaluation<258>>();
    case 259: return NewComponentObject<HallSensorEvaluation<259>>();
    case 260: return NewComponentObject<HallSensorEvaluation<260>>();
    case 513: return NewComponentObject<HallSensorEvaluation<513>>();
    case 514: return NewComponentObject<HallSensorEvaluation<514>>();
    default: return nullptr;
  }
}

}  // namespace QbIoKyr
