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

// Counts the travelled distance up to trackPosition: the step from the last
// counted position, taken the short way round a closed track, is added once
// it exceeds 0.5 mm; smaller steps wait (the last position stays), so slow
// movement is counted in steps and nothing is lost.
void AccumulateOdometer(MoverOdometer& odometer, double trackPosition);

// One entry of the set-value history: the write index moves on (wrapping
// after the last entry) and the entry there takes the values.
void RecordSetValue(SetValueHistory& history, double positionError, double setCurrent);

// The length in millimetres of a mover by the magnet plate type of the
// configuration.
double MoverLengthOf(uint32_t magnetPlateType);

// How far a mover standing at a position on a module reaches: into the
// previous module when half its length lies beyond the module's start, into
// the next one when it lies beyond the module's end (both strict).
struct MoverReach {
  const double& moverLength;
  double halfLength;
  double zero;
  double moduleLength;

  MoverReach(const double& length, double lengthOfModule)
      : moverLength(length), halfLength(length * 0.5), zero(0.0), moduleLength(lengthOfModule) {}
  bool ReachesPrevious(double p) const { return halfLength > p; }
  bool ReachesNext(double p) const { return p > moduleLength - halfLength; }
};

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

// The status word a mover shows in a drive state: the state's bits set, the
// other bits of the word kept. States without a word of their own (0)
// leave the word unchanged.
uint16_t StatusWordFor(uint32_t driveState, uint16_t statusWord);

}  // namespace QbIoKyr
