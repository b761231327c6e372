// The tracking step of the detected movers: every processing line follows
// the included movers of its own list each cycle, concurrently with the
// other lines and with the detection's cycle. The counters of detected and
// valid movers and each mover's release request change only by atomic
// read-modify-write here.
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/KyrConfigBlock.h"
#include "core/ProcessingUnitInterfaces.h"
#include "signals/MoverList.h"
#include "track/DetectionTopology.h"
#include "track/MoverDetection.h"
#include "track/Mover.h"
#include "track/MoverSupport.h"

namespace QbIoKyr {

namespace {

inline constexpr double kEnteredAtStartBelow = 100.0;

// The mover moves to the neighbour module that took it over: out of the old
// module's list from the end it left by, into the new module's list at the
// end it entered by, so that both lists stay ordered without a search.
void MoveToNeighbourModule(Core::MoverBase& mover, TrackTopologyInterface& topology, uint32_t index,
                           bool enteredAtStart) {
  ModuleNeighbourhood* links = mover.Links();
  if (!links) return;
  if (links->module) {
    if (MoverList* list = links->module->GetMoverList()) enteredAtStart ? list->PopBack() : list->PopFront();
  }
  const uint32_t row = links->rowIndex;
  *links = NeighbourhoodOf(topology, index);
  links->rowIndex = row;
  if (links->module) {
    if (MoverList* list = links->module->GetMoverList())
      enteredAtStart ? list->PushFront(mover.CoreView()) : list->PushBack(mover.CoreView());
  }
}

}  // namespace

void MoverDetection::CyclicMoverUpdate(uint32_t, SdkVector<MoverInterface*>* movers) {
  if (!movers) return;
  const bool withSensors = OperationMode() == 0;
  for (MoverInterface* view : *movers) {
    Core::MoverBase* mover = Core::MoverBase::OfCoreView(view);
    if (!mover || !mover->IsIncluded()) continue;
    if (withSensors) {
      TrackMover(mover);
    } else {
      TrackMoverWithoutSensors(mover);
    }
  }
}

void MoverDetection::TrackMover(Core::MoverBase* mover) {
  MoverHandle* row = mover ? mover->Row() : nullptr;
  if (!row) return;
  MoverTable& table = *row->table;
  const bool wasValid = mover->IsPositionValid();
  std::atomic<uint32_t>& release = table.TrackChangeMailbox(*row)->releaseRequest;
  if (release.load(std::memory_order_acquire) != 0) {
    release.fetch_sub(1, std::memory_order_acq_rel);
    mover->ResetData();
    moversDetected_.fetch_sub(1);
    if (wasValid) moversValid_.fetch_sub(1);
    return;
  }
  mover->ApplyTrackChange();
  MoverPositionState& s = *table.PositionState(*row);
  TrackTopologyInterface* topology = *table.TrackTopology(*row);
  IMotorModule* oldModule = table.DriveLinks(*row)->module;
  if (s.valid && topology) {
    const uint32_t index = s.currentModuleIndex;
    if (oldModule) oldModule->HandOverAndCalibrate(&s, DetectionTopology::OwnTopology(topology));
    DetectionTopology::UpdateAcrossHandOver(topology, &s, &blender_);
    if (s.currentModuleIndex != index)
      MoveToNeighbourModule(*mover, *topology, s.currentModuleIndex, s.current.position < kEnteredAtStartBelow);
    mover->Supervise(logger_);
    if (!s.valid) {
      moversValid_.fetch_sub(1);
      if (dumpTrigger_) dumpTrigger_->RequestDump(kDumpMoverLost);
    }
  }
  if (!s.valid) {
    ServolinInput& input = *table.ServolinInput(*row);
    // An enabled mover without a position must not go on driving.
    if ((input.Status & 0x6F) == 0x27) {
      input.Status = static_cast<uint16_t>((input.Status & 0xFFB8) | 0x08);
      mover->SetFlagActive(true);
    }
  }
}

}  // namespace QbIoKyr
