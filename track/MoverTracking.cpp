// The tracking step of the detected movers: every processing line follows
// the included movers of its own list each cycle, concurrently with the
// other lines and with the detection's cycle. The counters of detected and
// valid movers and each mover's release request change only by atomic
// read-modify-write here.
#include <atomic>

#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "track/MoverDetection.h"
#include "track/Mover.h"

namespace QbIoKyr {

namespace {

// A mover whose reading on its new module lies below this entered it at
// the module's start.
inline constexpr double kEnteredAtStartBelow = 100.0;

// The included flag is set by the detection on another line once it has
// placed the mover: the acquiring load makes that placement visible before
// this line reads the position state.
bool IsIncludedForTracking(const Core::MoverBase& mover) {
  const MoverHandle* row = mover.Row();
  if (!row) return false;
  const uint16_t flags = std::atomic_ref<uint16_t>(*row->table->Flags(*row)).load(std::memory_order_acquire);
  return (flags & MoverFlags::Included) != 0;
}

}  // namespace

void MoverDetection::CyclicMoverUpdate(uint32_t, SdkVector<MoverInterface*>* movers) {
  if (!movers) return;
  const bool withSensors = OperationMode() == 0;
  for (MoverInterface* view : *movers) {
    Core::MoverBase* mover = Core::MoverBase::OfCoreView(view);
    if (!mover || !IsIncludedForTracking(*mover)) continue;
    if (withSensors) {
      TrackMover(mover);
    } else {
      TrackMoverWithoutSensors(mover);
    }
  }
}

// The detection on another line takes a mover as released once its request
// is gone or the mover no longer reads as included, and then places it and
// adds it to the counters: so the counters come down first, the reset
// clears the included flag as its last write, and the request is taken
// last. Taken whole: the detection may already have dropped it as left
// over once the flag was clear, and a decrement would then wrap.
void MoverDetection::ReleaseOnOwnLine(Core::MoverBase* mover, std::atomic<uint32_t>& release, bool wasValid) {
  moversDetected_.fetch_sub(1);
  if (wasValid) moversValid_.fetch_sub(1);
  mover->ResetData();
  release.exchange(0, std::memory_order_acq_rel);
}

void MoverDetection::TrackMover(Core::MoverBase* mover) {
  MoverHandle* row = mover ? mover->Row() : nullptr;
  if (!row) return;
  MoverTable& table = *row->table;
  // Counted as the detection counted it: by the position state, which the
  // not-valid flag follows only from the mover's first supervision on.
  const bool wasValid = table.PositionState(*row)->valid != 0;
  std::atomic<uint32_t>& release = table.TrackChangeMailbox(*row)->releaseRequest;
  if (release.load(std::memory_order_acquire) != 0) {
    ReleaseOnOwnLine(mover, release, wasValid);
    return;
  }
  mover->ApplyTrackChange();
  MoverPositionState& s = *table.PositionState(*row);
  TrackTopology* topology = TopologyOf(*table.TrackTopology(*row));
  IMotorModule* oldModule = table.DriveLinks(*row)->module;
  if (s.valid && topology) {
    const uint32_t index = s.currentModuleIndex;
    if (oldModule) oldModule->HandOverAndCalibrate(&s, topology);
    topology->UpdateAcrossHandOver(&s, &blender_);
    if (s.currentModuleIndex != index)
      mover->MoveToNeighbourModule(topology->Neighbourhood(s.currentModuleIndex),
                                   s.current.position < kEnteredAtStartBelow);
    mover->Supervise(logger_);
    // A module still evaluating delivers no movement to judge by.
    if (frozen_.enabled && oldModule && oldModule->IsEvaluationReady()) mover->CheckFrozen(frozen_, logger_);
    if (!s.valid) {
      moversValid_.fetch_sub(1);
      if (dumpTrigger_) dumpTrigger_->RequestDump(kDumpMoverLost);
    }
  }
  if (!s.valid) {
    ServolinInput& input = *table.ServolinInput(*row);
    // An enabled mover without a position must not go on driving.
    if ((input.Status & 0x6F) == 0x27) {
      const auto faulted = static_cast<uint16_t>((input.Status & 0xFFB8) | 0x08);
      std::atomic_ref<uint16_t>(input.Status).store(faulted, std::memory_order_relaxed);
      mover->SetFlagActive(true);
    }
  }
}

}  // namespace QbIoKyr
