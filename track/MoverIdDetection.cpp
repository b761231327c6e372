#include "track/MoverIdDetection.h"

#include <new>

#include "core/ObjectRegistry.h"
#include "track/Mover.h"

#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

inline constexpr uint32_t kMessageModeActivated = 24;
inline constexpr uint32_t kMessageAlreadyStarted = 5011;
inline constexpr uint32_t kMessagePacksOutOfRange = 5014;
inline constexpr uint32_t kMessagePacksWhileRunning = 5015;
inline constexpr uint32_t kMessageInPackOutOfRange = 5016;
inline constexpr uint32_t kMessageInPackWhileRunning = 5017;
inline constexpr uint32_t kMessageGapOutOfRange = 5018;
inline constexpr uint32_t kMessageGapWhileRunning = 5019;
inline constexpr uint32_t kMessageAssignmentWhileRunning = 5020;
inline constexpr uint32_t kMessageInterruptedByMode = 9017;
inline constexpr uint32_t kMessageStandardMode = 9019;

const char* ModeName(uint32_t mode) {
  switch (mode) {
    case MoverIdDetection::kStandard: return "Standard";
    case MoverIdDetection::kMover1: return "Mover1";
    case MoverIdDetection::kMultipleMover1: return "MultipleMover1";
    default: return "Invalid MoverIdDetectionMode";
  }
}

}  // namespace

MoverIdDetection::MoverIdDetection(ObjectRegistry* registry) : registry_(registry) {}

MoverIdDetectionInterface* MoverIdDetection::Create(ObjectRegistry* registry) {
  void* block = QbMemAllocate(sizeof(MoverIdDetection), nullptr, 0);
  return block ? new (block) MoverIdDetection(registry) : nullptr;
}

void MoverIdDetection::Destroy(uint32_t flags) {
  this->~MoverIdDetection();
  if (flags & 1) QbMemFree(this);
}

void MoverIdDetection::SetDelay(uint32_t& cycles, double seconds, double low, uint32_t outOfRange,
                                uint32_t whileRunning) {
  if (running_) {
    ReportMessage(logger_, whileRunning, MessageKind::Warning);
    return;
  }
  // Written so that NaN fails the range check as well.
  if (!(seconds >= low && seconds <= 1.0)) {
    ReportMessage(logger_, outOfRange, MessageKind::Warning);
    return;
  }
  cycles = static_cast<uint32_t>(seconds * kCyclesPerSecond);
}

void MoverIdDetection::SetDelayBetweenMoversInPack(double seconds) {
  SetDelay(delayBetweenMoversInPack_, seconds, 0.005, kMessageInPackOutOfRange, kMessageInPackWhileRunning);
}

void MoverIdDetection::SetDelayBetweenMoverPacks(double seconds) {
  SetDelay(delayBetweenMoverPacks_, seconds, 0.001, kMessagePacksOutOfRange, kMessagePacksWhileRunning);
}

void MoverIdDetection::SetGapToDefineMoverPack(double millimetres) {
  if (running_) {
    ReportMessage(logger_, kMessageGapWhileRunning, MessageKind::Warning);
    return;
  }
  if (!(millimetres >= 49.0 && millimetres <= 1000.0)) {
    ReportMessage(logger_, kMessageGapOutOfRange, MessageKind::Warning);
    return;
  }
  gapToDefineMoverPack_ = millimetres;
}

void MoverIdDetection::SetMoverIdPositionAssignment(uint32_t assignment) {
  if (running_) {
    ReportMessage(logger_, kMessageAssignmentWhileRunning, MessageKind::Warning);
    return;
  }
  positionAssignment_ = assignment;
}

void MoverIdDetection::SetExpectedIds(const ExpectedMoverId* ids, uint32_t count) {
  expectedIds_.Clear();
  expectedIds_.Reserve(count);
  for (uint32_t i = 0; i < count; ++i) expectedIds_.PushBack(ids[i]);
}

uint8_t* MoverIdDetection::GetFlag(MoverIdFlag which) {
  switch (which) {
    case MoverIdFlag::Successful: return &successful_;
    case MoverIdFlag::Failed: return &failed_;
    case MoverIdFlag::Running: return &running_;
  }
  return nullptr;
}

void MoverIdDetection::SetMode(uint32_t mode) {
  if (mode == mode_) return;
  if (running_) {
    running_ = 0;
    ReportMessage(logger_, kMessageInterruptedByMode, MessageKind::Error);
  }
  mode_ = mode;
  ReportMessage(logger_, kMessageModeActivated, MessageKind::Info, ModeName(mode));
}

void MoverIdDetection::Start() {
  if (running_) {
    ReportMessage(logger_, kMessageAlreadyStarted, MessageKind::Warning);
    return;
  }
  if (mode_ != kMover1 && mode_ != kMultipleMover1) ReportMessage(logger_, kMessageStandardMode, MessageKind::Error);
}

void MoverIdDetection::ResetResults() {
  if (!registry_) return;
  for (MoverInterface* view : registry_->movers)
    if (Core::MoverBase* mover = Core::MoverBase::FromCoreView(view)) mover->SetDetectedId(0);
}

}  // namespace QbIoKyr
