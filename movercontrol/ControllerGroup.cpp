#include "movercontrol/ControllerGroup.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

template <typename R>
R* TakeArray(Arena& arena, uint64_t count) {
  return static_cast<R*>(arena.Allocate(sizeof(R) * count, alignof(R)));
}

template <typename R>
void FillArray(R* array, uint64_t count, const R& value) {
  for (uint64_t i = 0; i < count; ++i) array[i] = value;
}

}  // namespace

void ControllerGroup::TakeArrays() {
  const uint64_t s = parameterSetCount_;
  general_ = TakeArray<GeneralParameterRecord>(arena_, s);
  position_ = TakeArray<PositionParameterRecord>(arena_, s);
  velocity_ = TakeArray<VelocityParameterRecord>(arena_, s);
  encoder_ = TakeArray<EncoderParameterRecord>(arena_, s);
  filter_ = TakeArray<FilterParameterRecord>(arena_, s * filterCount_);
  feedForward_ = TakeArray<FeedForwardParameterRecord>(arena_, s);
}

QbResult ControllerGroup::ConfigureRecords(uint32_t parameterSetCount, uint8_t filterCount) {
  if (arena_.IsCommitted()) return QB_DEV_INVALIDSTATE;
  if (filterCount == 0) return QB_DEV_INVALIDVALUE;
  parameterSetCount_ = parameterSetCount;
  filterCount_ = filterCount;
  arena_.Init();
  TakeArrays();  // sizing pass
  if (!arena_.Commit()) {
    parameterSetCount_ = 0;
    return QB_DEV_NOMEMORY;
  }
  TakeArrays();
  if (parameterSetCount_ != 0 &&
      (!general_ || !position_ || !velocity_ || !encoder_ || !filter_ || !feedForward_)) {
    arena_.Free();
    parameterSetCount_ = 0;
    general_ = nullptr;
    position_ = nullptr;
    velocity_ = nullptr;
    encoder_ = nullptr;
    filter_ = nullptr;
    feedForward_ = nullptr;
    return QB_DEV_NOMEMORY;
  }
  const uint64_t s = parameterSetCount_;
  FillArray(general_, s, InitialGeneralRecord());
  FillArray(position_, s, InitialPositionRecord());
  FillArray(velocity_, s, InitialVelocityRecord());
  FillArray(encoder_, s, InitialEncoderRecord());
  FillArray(filter_, s * filterCount_, InitialFilterRecord());
  FillArray(feedForward_, s, InitialFeedForwardRecord());
  return QB_OK;
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
