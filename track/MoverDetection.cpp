#include "track/MoverDetection.h"

#include <new>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "track/Mover.h"

#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

inline constexpr uint32_t kMessageRedetectionTriggered = 38;
inline constexpr uint32_t kMessageWaitForDetection = 5012;
inline constexpr uint32_t kRepeatedPassMessages[] = {5001, 5002};
inline constexpr uint32_t kPassMessageInterval = 20000;

// The published counters that the cycle changes atomically are read through
// the same address as the plain ones.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
uint32_t* Published(std::atomic<uint32_t>& counter) { return reinterpret_cast<uint32_t*>(&counter); }

}  // namespace

MoverDetection::MoverDetection(ObjectRegistry* registry) : registry_(registry) {}

MoverDetectionInterface* MoverDetection::Create(ObjectRegistry* registry) {
  void* block = QbMemAllocate(sizeof(MoverDetection), nullptr, 0);
  return block ? new (block) MoverDetection(registry) : nullptr;
}

void MoverDetection::Destroy(uint32_t flags) {
  this->~MoverDetection();
  if (flags & 1) QbMemFree(this);
}

QbResult MoverDetection::RequestDetection() {
  if (state_ != kStateIdle) return QB_DEV_INVALIDSTATE;
  requestKind_ = kDetectOnIncludedTracks;
  pendingRequests_.fetch_add(1);
  return QB_OK;
}

QbResult MoverDetection::RequestRedetection() {
  if (state_ != kStateIdle) return QB_DEV_INVALIDSTATE;
  ReportMessage(logger_, kMessageRedetectionTriggered, MessageKind::Info);
  requestKind_ = kFullDetection;
  pendingRequests_.fetch_add(1);
  return QB_OK;
}

bool MoverDetection::HaveResults() {
  const bool onDemand = registry_ && registry_->config && registry_->config->AuxTaskPresent;
  const uint32_t detected = moversDetected_.load();
  return onDemand ? detected > 0 : result_ == kResultSuccess && detected > 0;
}

void MoverDetection::ForwardArrive() {
  if (!HaveResults()) {
    ReportMessage(logger_, kMessageWaitForDetection, MessageKind::Warning);
    return;
  }
  if (partner_) partner_->Start();
}

QbResult MoverDetection::RequestArrive(Core::MoverBase* mover) {
  if (state_ != kStateIdle) return QB_DEV_INVALIDSTATE;
  if (!mover) return QB_E_POINTER;
  const ServolinInput* input = mover->Input();
  const uint16_t state = input ? input->Status & 0x6F : 0;
  // A mover that is switched on or enabled is driven where it stands: a
  // detection now would move it under its drive.
  if (state == 0x23 || state == 0x27) {
    result_ = kResultEnabledMovers;
    return QB_DEV_INVALIDSTATE;
  }
  arrivingMover_ = mover;
  requestKind_ = kArrive;
  pendingRequests_.fetch_add(1);
  return QB_OK;
}

void MoverDetection::SetTrigger(uint32_t mode) {
  moverIdMode_ = mode;
  if (state_ >= kStateIdle && partner_) partner_->SetMode(mode);
}

uint32_t* MoverDetection::GetValue(DetectionValue which) {
  switch (which) {
    case DetectionValue::Detected: return &detected_;
    case DetectionValue::Expected: return &expected_;
    case DetectionValue::Passes: return &passes_;
    case DetectionValue::TotalPasses: return &totalPasses_;
    case DetectionValue::Result: return &result_;
    case DetectionValue::ModuleCount: return &moduleCount_;
    case DetectionValue::MoversDetected: return Published(moversDetected_);
    case DetectionValue::MoversValid: return Published(moversValid_);
  }
  return nullptr;
}

void MoverDetection::SetLogger(ObjectLogger* logger) {
  if (!logger) {
    logger_ = &nullLogger_;
    return;
  }
  logger_ = logger;
  for (uint32_t id : kRepeatedPassMessages) logger_->SetRepeatInterval(id, kPassMessageInterval);
}

void MoverDetection::SetDetectionWindow(uint32_t moverType, double moverWidth) {
  moverType_ = moverType;
  if (moverWidth > 0.0) limits_.spacing = moverWidth;
}

void MoverDetection::Initialize() {
  moduleCount_ = registry_ ? static_cast<uint32_t>(registry_->modules.Size()) : 0;
  if (state_ == kStateNotInitialised) state_ = kStateIdle;
}

// One request is taken per cycle. The state handlers (collecting tracks,
// parts and candidates, the scan, the placement) belong to the track model
// and are not built yet, so a taken request leaves the detection in the
// state it starts the pass with.
void MoverDetection::Cycle() {
  if (pendingRequests_.load() == 0) return;
  detected_ = 0;
  passes_ = 0;
  moduleCount_ = 0;
  const uint32_t mode = registry_ && registry_->config ? registry_->config->OperationMode : 0;
  state_ = requestKind_ == kFullDetection && (mode == 1 || mode == 2) ? kStatePlacement : kStateCollectTracks;
  pendingRequests_.fetch_sub(1);
}

// The final placement of a pass (state 10) is the track model's; nothing
// runs until it is built.
void MoverDetection::FinishIfFinalState() {}

void MoverDetection::NotifyClient() {
  if (partner_ && moverIdMode_ != 0 && HaveResults()) partner_->Cycle();
}

// The per-cycle tracking of the detected movers is the track model's; the
// least form keeps no per-line records and touches no mover.
void MoverDetection::CyclicMoverUpdate(uint32_t, SdkVector<MoverInterface*>*) {}

}  // namespace QbIoKyr
