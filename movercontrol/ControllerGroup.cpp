#include "movercontrol/ControllerGroup.h"

#include <new>

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

template <typename R>
PublishedRecord<R>* TakeArray(Arena& arena, uint64_t count) {
  return static_cast<PublishedRecord<R>*>(arena.Allocate(sizeof(PublishedRecord<R>) * count,
                                                          alignof(PublishedRecord<R>)));
}

template <typename R>
void ConstructArray(PublishedRecord<R>* array, uint64_t count, const R& initial) {
  for (uint64_t i = 0; i < count; ++i) ::new (static_cast<void*>(array + i)) PublishedRecord<R>(initial);
}

template <typename R>
void DestroyArray(PublishedRecord<R>*& array, uint64_t count) {
  if (!array) return;
  for (uint64_t i = 0; i < count; ++i) array[i].~PublishedRecord<R>();
  array = nullptr;
}

template <typename R>
void TakeAll(PublishedRecord<R>* array, uint64_t count) {
  if (!array) return;
  for (uint64_t i = 0; i < count; ++i) array[i].Take();
}

}  // namespace

ControllerGroup::~ControllerGroup() { DestroyArrays(); }

void ControllerGroup::TakeArrays() {
  const uint64_t s = parameterSetCount_;
  general_ = TakeArray<GeneralParameterRecord>(arena_, s);
  position_ = TakeArray<PositionParameterRecord>(arena_, s);
  velocity_ = TakeArray<VelocityParameterRecord>(arena_, s);
  encoder_ = TakeArray<EncoderParameterRecord>(arena_, s);
  filter_ = TakeArray<FilterParameterRecord>(arena_, s * filterCount_);
  feedForward_ = TakeArray<FeedForwardParameterRecord>(arena_, s);
}

void ControllerGroup::DestroyArrays() {
  const uint64_t s = parameterSetCount_;
  DestroyArray(general_, s);
  DestroyArray(position_, s);
  DestroyArray(velocity_, s);
  DestroyArray(encoder_, s);
  DestroyArray(filter_, s * filterCount_);
  DestroyArray(feedForward_, s);
}

QbResult ControllerGroup::ConfigureRecords(uint32_t parameterSetCount, uint8_t filterCount) {
  if (arena_.IsCommitted()) return QB_DEV_INVALIDSTATE;
  if (filterCount == 0) return QB_DEV_INVALIDVALUE;
  parameterSetCount_ = parameterSetCount;
  filterCount_ = filterCount;
  arena_.Init();
  TakeArrays();  // sizing pass
  bool taken = arena_.Commit();
  if (taken) {
    TakeArrays();
    taken = parameterSetCount_ == 0 ||
            (general_ && position_ && velocity_ && encoder_ && filter_ && feedForward_);
  }
  if (!taken) {
    // A commit without a block leaves nothing the cycle could read.
    general_ = nullptr;
    position_ = nullptr;
    velocity_ = nullptr;
    encoder_ = nullptr;
    filter_ = nullptr;
    feedForward_ = nullptr;
    parameterSetCount_ = 0;
    arena_.Free();
    return QB_DEV_NOMEMORY;
  }
  const uint64_t s = parameterSetCount_;
  ConstructArray(general_, s, InitialGeneralRecord());
  ConstructArray(position_, s, InitialPositionRecord());
  ConstructArray(velocity_, s, InitialVelocityRecord());
  ConstructArray(encoder_, s, InitialEncoderRecord());
  ConstructArray(filter_, s * filterCount_, InitialFilterRecord());
  ConstructArray(feedForward_, s, InitialFeedForwardRecord());
  return QB_OK;
}

void ControllerGroup::TakeRecords() {
  const uint64_t s = parameterSetCount_;
  TakeAll(general_, s);
  TakeAll(position_, s);
  TakeAll(velocity_, s);
  TakeAll(encoder_, s);
  TakeAll(filter_, s * filterCount_);
  TakeAll(feedForward_, s);
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
