#include "drive/CQbSvFilter.h"

using namespace QbIoKyr;

CQbSvFilter::~CQbSvFilter() {
  if (registry_) registry_->Release();
}

IBaseInterface* CQbSvFilter::AnswerOwnInterface(const QbGuid& iid) {
  return iid == IID_IServolinFilterStage ? &stage_ : nullptr;
}

void CQbSvFilter::OnLinked(IServolinModuleRegistry* registry) {
  registry->AddRef();
  if (registry_) registry_->Release();
  registry_ = registry;
}

QbResult CQbSvFilter::GetSettingsBlock(FilterSettingsBlock** out) {
  if (!out) return QB_E_POINTER;
  *out = settings_.load(std::memory_order_acquire);
  return QB_OK;
}

QbResult CQbSvFilter::GetStageHandle(FilterStageHandle** out) {
  if (!out) return QB_E_POINTER;
  *out = handle_.load(std::memory_order_acquire);
  return QB_OK;
}

// The own block and handle are members: giving them up is clearing the flag.
QbResult CQbSvFilter::AttachBuffers(FilterSettingsBlock* settings, FilterStageHandle* handle) {
  if (!settings || !handle) return QB_E_POINTER;
  ownsBuffers_.store(0, std::memory_order_relaxed);
  settings_.store(settings, std::memory_order_release);
  handle_.store(handle, std::memory_order_release);
  return QB_OK;
}
