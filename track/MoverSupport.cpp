/*
 * Derives small per-mover values from the track topology, from positions and from the drive's
 * status word. The odometer takes two calls in order: ResetOdometer stores the position, length
 * and wrap threshold of a track, and AccumulateOdometer then measures each new position against
 * them. StatusWordFor and DriveStateOf are counterparts: a word built for one of the seven handled
 * states decodes to that state again.
 */
#include "track/MoverSupport.h"

#include "framework/sync/SharedWord.h"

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

void AccumulateOdometer(MoverOdometer& odometer, double trackPosition) {
  double step = odometer.lastPosition - trackPosition;
  // A zero threshold, as on an open track, skips the correction. On a closed track of length 1000
  // (threshold 500), going from 990 to 10 gives a step of 980, corrected to -20 and counted as 20.
  if (odometer.wrapThreshold > 0.0) {
    if (step > odometer.wrapThreshold) {
      step -= odometer.trackLength;
    } else if (step < -odometer.wrapThreshold) {
      step += odometer.trackLength;
    }
  }
  const double distance = step < 0.0 ? -step : step;
  // The last position stays put here, so slow movement adds up over several calls until it exceeds
  // 0.5 instead of being lost.
  if (distance <= 0.5) return;
  // Parameter reads take the distance while the mover's line counts it.
  StoreShared(odometer.distance, odometer.distance + distance);
  odometer.lastPosition = trackPosition;
}

void RecordSetValue(SetValueHistory& history, double positionError, double setCurrent) {
  // The index moves before the write, so writeIndex names the newest entry afterwards.
  uint32_t index = history.writeIndex + 1;
  if (index >= SetValueHistory::kEntryCount) index = 0;
  history.writeIndex = index;
  history.entries[index] = SetValueHistory::Entry{positionError, setCurrent};
}

double MoverLengthOf(uint32_t magnetPlateType) {
  switch (magnetPlateType) {
    case 0:
    case 2:
    case 8192: return 60.0;
    case 1: return 52.075;
    case 6263: return 120.0;
    case 6264: return 104.165;
    case 6265: return 107.145;
    default: return 50.0;
  }
}

uint16_t StatusWordFor(uint32_t driveState, uint16_t statusWord) {
  // Bits outside the state pattern survive: 0x0250 for OperationEnabled becomes 0x0210 after
  // masking and 0x0237 after setting.
  const auto word = [statusWord](uint16_t keep, uint16_t set) { return uint16_t((statusWord & keep) | set); };
  switch (driveState) {
    case DriveState::NotReadyToSwitchOn: return word(0xFFB0, 0x00);
    case DriveState::SwitchOnDisabled: return word(0xFFF0, 0x40);
    case DriveState::ReadyToSwitchOn: return word(0xFFB1, 0x21);
    case DriveState::SwitchedOn: return word(0xFFB3, 0x23);
    case DriveState::OperationEnabled: return word(0xFFB7, 0x27);
    case DriveState::Fault: return word(0xFFB8, 0x08);
    case DriveState::FaultReactionActive: return word(0xFFBF, 0x0F);
    default: return statusWord;
  }
}

uint32_t DriveStateOf(uint16_t statusWord) {
  const uint16_t by4F = statusWord & 0x4F;
  const uint16_t by6F = statusWord & 0x6F;
  if (by4F == 0x00) return DriveState::NotReadyToSwitchOn;
  if (by4F == 0x40) return DriveState::SwitchOnDisabled;
  if (by6F == 0x21) return DriveState::ReadyToSwitchOn;
  if (by6F == 0x23) return DriveState::SwitchedOn;
  if (by6F == 0x27) return DriveState::OperationEnabled;
  // By here 0x07 with bit 5 clear has matched nothing and ends as Other.
  if (by4F == 0x0F) return DriveState::FaultReactionActive;
  if (by4F == 0x08) return DriveState::Fault;
  return DriveState::Other;
}

}  // namespace QbIoKyr
