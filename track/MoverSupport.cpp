#include "track/MoverSupport.h"

namespace QbIoKyr {

ModuleNeighbourhood NeighbourhoodOf(TrackTopologyInterface& topology, uint32_t index) {
  ModuleNeighbourhood links;
  links.index = index;
  links.previousIndex = topology.PreviousModuleIndex(index);
  links.nextIndex = topology.NextModuleIndex(index);
  // ModuleAt answers null at or past the module count.
  links.module = topology.ModuleAt(index);
  links.previousModule = topology.ModuleAt(links.previousIndex);
  links.nextModule = topology.ModuleAt(links.nextIndex);
  links.reachedModule = nullptr;
  links.faultyModule = nullptr;
  return links;
}

void ResetOdometer(MoverOdometer& odometer, TrackTopologyInterface& topology, double trackPosition) {
  const double length = topology.GetLength();
  odometer.lastPosition = trackPosition;
  odometer.trackLength = length;
  odometer.wrapThreshold = topology.IsClosed() ? length * 0.5 : 0.0;
}

uint32_t DriveStateOf(uint16_t statusWord) {
  const uint16_t by4F = statusWord & 0x4F;
  const uint16_t by6F = statusWord & 0x6F;
  if (by4F == 0x00) return DriveState::NotReadyToSwitchOn;
  if (by4F == 0x40) return DriveState::SwitchOnDisabled;
  if (by6F == 0x21) return DriveState::ReadyToSwitchOn;
  if (by6F == 0x23) return DriveState::SwitchedOn;
  if (by6F == 0x27) return DriveState::OperationEnabled;
  if (by4F == 0x0F) return DriveState::FaultReactionActive;
  if (by4F == 0x08) return DriveState::Fault;
  return DriveState::Other;
}

}  // namespace QbIoKyr
