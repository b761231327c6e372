#include "signals/TeachingProcedure.h"

#include <new>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

bool TeachingEnabled(const ObjectRegistry* registry) {
  return registry && registry->config && registry->config->TeachingEnabled;
}

}  // namespace

TeachingProcedure::TeachingProcedure(TeachingDataFileInterface* file, ObjectRegistry* registry)
    : registry_(registry), file_(file) {}

TeachingProcedureInterface* TeachingProcedure::Create(TeachingDataFileInterface* file, ObjectRegistry* registry) {
  void* block = QbMemAllocate(sizeof(TeachingProcedure), nullptr, 0);
  return block ? new (block) TeachingProcedure(file, registry) : nullptr;
}

void TeachingProcedure::Destroy(uint32_t flags) {
  this->~TeachingProcedure();
  if (flags & 1) QbMemFree(this);
}

QbResult TeachingProcedure::Init(ObjectRegistry* registry, FileSystemAccess* files, ObjectLogger* logger) {
  if (!registry || !files) return QB_DEV_INVALIDSTATE;
  logger_ = logger ? logger : &nullLogger_;
  registry_ = registry;
  const QbResult result = file_ ? file_->Init(registry, files, logger_) : QB_OK;
  progress_[0] = 1;
  progress_[1] = static_cast<uint32_t>(registry->modules.Size());
  started_ = 1;
  state_ = kStateWaitingForModules;
  return result;
}

bool TeachingProcedure::IsReady() { return !TeachingEnabled(registry_) || ready_ != 0; }

bool TeachingProcedure::AllModulesHaveDefaults() {
  const uint64_t modules = registry_ ? registry_->modules.Size() : 0;
  return defaultCount_ == modules;
}

QbResult TeachingProcedure::Write(uint32_t size, const void* request, uint32_t mode) {
  if (state_ != kStateIdle) return QB_DEV_INVALIDSTATE;
  if (!TeachingEnabled(registry_)) return QB_DEV_INVALIDSTATE;
  if (requestCounter_.load() != 0) return QB_DEV_BUSY;
  if (size != kRequestSize) return QB_DEV_SIZE;
  if (!request) return QB_E_POINTER;
  saveFlag_ = 1;
  mode_ = mode;
  limit_ = mode == kStandstill ? timeOut_ : 0xFFFFFFFFu;
  requestCounter_.fetch_add(1);
  return QB_OK;
}

QbResult TeachingProcedure::Stop() {
  if (state_ != kStateRunning || mode_ != kMovement) return QB_DEV_INVALIDSTATE;
  limit_ = cycleCounter_;
  return QB_OK;
}

QbResult TeachingProcedure::RequestSave() {
  if (!file_ || !file_->IsLoaded() || file_->IsLoadedComplete()) return QB_DEV_INVALIDSTATE;
  saveFlag_ = 1;
  return QB_OK;
}

QbResult TeachingProcedure::SaveIfRequested() {
  if (!saveFlag_ || !file_) return QB_OK;
  saveFlag_ = 0;
  return file_->Save();
}

}  // namespace QbIoKyr
