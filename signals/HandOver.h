// What the module hand-over shares between the encoder, hall and
// newer-generation evaluations: the track's neighbour walk, the module
// values that convert positions between neighbours, and the link from a
// position state to its mover's table row.
//
// All of it runs in the movers' tasks after the first barrier; nothing here
// allocates or locks.
#pragma once

#include <cstdint>

#include "core/MoverTable.h"
#include "core/TrackModelInterfaces.h"
#include "core/TrackRecords.h"
#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

// The hand-over codes of a position state.
inline constexpr uint32_t kHandOverBelow = 0;
inline constexpr uint32_t kHandOverOnModule = 1;
inline constexpr uint32_t kHandOverAbove = 2;

// A neighbour of the module at a track index: its index and module, or no
// module when the track has none there (an open end, an index past the
// modules, no topology at all).
struct Neighbour {
  uint32_t index;
  IMotorModule* module;
};
Neighbour PreviousNeighbour(TrackTopologyInterface* topology, uint32_t index);
Neighbour NextNeighbour(TrackTopologyInterface* topology, uint32_t index);

// The module's lower and upper hand-over positions: its lower margin, and
// its length minus its upper margin.
double LowerHandOverPosition(IMotorModule* module);
double UpperHandOverPosition(IMotorModule* module);
// Where the next module's coordinates begin in this module's along a hall
// module's hand-over: its length, configured length value and Offset.
double HallExtent(IMotorModule* module);
// The evaluation kind of a module's evaluation; 0 without one.
uint32_t EvaluationKindOf(IMotorModule* module);

// How the hand-over finds the table row of the mover that a position
// state names (its address in the state's mover field). The track model's
// movers are not known here: the module file installs the lookup at module
// start. Without one, or for a state without a mover, there is no row.
using MoverRowLookup = const MoverHandle* (*)(uint64_t mover);
void InstallMoverRowLookup(MoverRowLookup lookup);
const MoverHandle* MoverRowOf(const MoverPositionState& state);

}  // namespace QbIoKyr
