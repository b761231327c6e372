/*
 * Passes the drive's current command through one filter stage per cycle, or leaves it as it is
 * where the position weights rule the filter out. Settings block and stage handle are reached
 * through two atomic pointers, which start at the object's own members and move to a bank's
 * buffers on an attach. A settings write is range-checked, copied into the current block and, with
 * attached buffers, followed by a redesign through the registry kept from the link.
 */
#include "drive/CQbSvFilter.h"

#include <cstring>

#include "drive/FilterBank.h"

using namespace QbIoKyr;

CQbSvFilter::~CQbSvFilter() {
  if (registry_) registry_->Release();
}

IBaseInterface* CQbSvFilter::AnswerOwnInterface(const QbGuid& iid) {
  return iid == IID_IServolinFilterStage ? &stage_ : nullptr;
}

void CQbSvFilter::OnLinked(IServolinModuleRegistry* registry) {
  // The new reference is taken before the old one is given up, so linking the same registry again
  // cannot drop its last reference.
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
  // The release stores pair with the acquire loads in the cycle: whatever the caller wrote into
  // block and handle beforehand is visible there.
  settings_.store(settings, std::memory_order_release);
  handle_.store(handle, std::memory_order_release);
  return QB_OK;
}

// --- settings ----------------------------------------------------------------------------

namespace {

constexpr QbResult kValueRefused = 0x706;
constexpr uint32_t kEventIntegerRange = 5001;
constexpr double kWeightFull = 0.9999;

}  // namespace

QbResult CQbSvFilter::ReadOwnParameter(uint32_t pid, uint32_t& size, void* data) {
  if (pid != kPidFilterSettings) return QB_DEV_UNKNOWNPARA;
  FilterSettingsBlock block{};
  std::memcpy(&block, settings_.load(std::memory_order_acquire), sizeof block);
  return ReadParameterValue(block, size, data);
}

QbResult CQbSvFilter::WriteOwnParameter(uint32_t pid, uint32_t size, const void* data) {
  if (pid != kPidFilterSettings) return QB_DEV_UNKNOWNPARA;
  FilterSettingsBlock next{};
  QbResult r = WriteParameterValue(next, size, data);
  if (QbFailed(r)) return r;
  // In this order; NaN fails every range.
  auto refuse = [&](const char* name, uint32_t high) {
    ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(), name,
                  uint32_t{0}, high);
    return kValueRefused;
  };
  auto inRange = [](double x, double high) { return x >= 0.0 && x <= high; };
  if (next.FilterType > 7) return refuse("Filter Type", 7);
  if (next.Usage > 2) return refuse("Usage", 2);
  if (!inRange(next.LowPassFrequency, 5000.0)) return refuse("LowPassFrequency", 5000);
  if (!inRange(next.LowPassDamping, 2.0)) return refuse("LowPassDamping", 2);
  if (!inRange(next.HighPassFrequency, 5000.0)) return refuse("HighPassFrequency", 5000);
  if (!inRange(next.HighPassDamping, 2.0)) return refuse("HighPassDamping", 2);
  // Stored ahead of the equality test, because a newly attached block may already hold these
  // values while usage_ still has an older one.
  usage_ = next.Usage;
  FilterSettingsBlock* current = settings_.load(std::memory_order_acquire);
  // Compares bytes, so an unchanged write costs no redesign, while 0.0 against -0.0 counts as a
  // change.
  if (std::memcmp(current, &next, sizeof next) == 0) return QB_OK;
  FilterSettingsBlock previous{};
  std::memcpy(&previous, current, sizeof previous);
  std::memcpy(current, &next, sizeof next);
  if (OwnsBuffers() || registry_ == nullptr) return QB_OK;
  r = registry_->UpdateGroupFilters();
  // A refused redesign leaves the running filter: the block describes it again.
  if (QbFailed(r)) std::memcpy(current, &previous, sizeof previous);
  return r;
}

// --- cycle step --------------------------------------------------------------------------

QbResult CQbSvFilter::ExecuteOf(uint32_t, uint32_t id, void* data, void*, uint32_t) {
  if (id != kExchangeDataBlock || data == nullptr) return QB_OK;
  DriveDataBlock& b = *static_cast<DriveDataBlock*>(data);
  // Without a bank the own handle has no stage: the command passes, a reset does nothing.
  const FilterStageHandle* handle = handle_.load(std::memory_order_acquire);
  // Stands before the weight test, so an edge also clears a stage that is bypassed in this cycle.
  if (b.SwitchOnEdge != 0 || b.EnableEdge != 0) ResetStage(handle);
  const double* w = b.PositionWeights;  // normal, standstill, area, area standstill
  // Usage 1 skips the filter once the area weights make up the whole: 0.6 + 0.4 exceeds 0.9999 and
  // the command passes unfiltered, while a blend of 0.5 still filters. Usage 2 mirrors this for
  // the weights outside the area, and 0 filters everywhere. A skipped stage is not stepped.
  switch (usage_.Load()) {
    case 1:
      if (w[2] + w[3] > kWeightFull) return QB_OK;
      break;
    case 2:
      if (w[0] + w[1] > kWeightFull) return QB_OK;
      break;
    default: break;
  }
  b.CurrentCommand = StepStage(handle, b.CurrentCommand);
  return QB_OK;
}
