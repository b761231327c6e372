// Small pieces of the mover's work that other track-model code shares: the
// neighbourhood record of a module of a track, the odometer's re-basing on
// a track, and the drive state number of a status word.
//
// All work on the processing core's views (TrackTopologyInterface) and on
// the mover table's records; none allocates.
#pragma once

#include <cstdint>

#include "core/MoverRecords.h"
#include "core/TrackModelInterfaces.h"
#include "core/TrackRecords.h"

namespace QbIoKyr {

// The module at index with its previous and next module by the topology's
// neighbour rules (wrapping on a closed track); a module pointer is null
// where its index is not below the module count. The row index word stays
// all ones: the mover stores its row there.
ModuleNeighbourhood NeighbourhoodOf(TrackTopologyInterface& topology, uint32_t index);

// Re-bases the odometer on a track: the last position becomes trackPosition,
// the track length and (on a closed track) the wrap threshold of half the
// length are the topology's. The distance travelled is kept.
void ResetOdometer(MoverOdometer& odometer, TrackTopologyInterface& topology, double trackPosition);

// Drive state numbers, decoded from a CiA 402 status word.
namespace DriveState {
inline constexpr uint32_t Other = 0;
inline constexpr uint32_t FaultReactionActive = 1;
inline constexpr uint32_t Fault = 2;
inline constexpr uint32_t NotReadyToSwitchOn = 3;
inline constexpr uint32_t SwitchOnDisabled = 4;
inline constexpr uint32_t ReadyToSwitchOn = 5;
inline constexpr uint32_t SwitchedOn = 6;
inline constexpr uint32_t OperationEnabled = 7;
}  // namespace DriveState

// The tests are made in this order, the first match wins: 0x4F -> 0x00 not
// ready, 0x4F -> 0x40 switch on disabled, 0x6F -> 0x21, 0x23, 0x27 ready,
// switched on, enabled, 0x4F -> 0x0F fault reaction, 0x4F -> 0x08 fault;
// any other word 0.
uint32_t DriveStateOf(uint16_t statusWord);

}  // namespace QbIoKyr
