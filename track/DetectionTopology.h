// What mover detection and tracking need of a track topology beyond the
// core's view of it: whether the track takes part in detection, and the
// position updates from a module reading. Kept in one place so that the
// detection works on any topology the registry lists.
#pragma once

#include "core/TrackModelInterfaces.h"
#include "core/TrackRecords.h"

namespace QbIoKyr {

class ModuleHandOverBlender;
class TrackTopology;

namespace DetectionTopology {

bool IsIncluded(TrackTopologyInterface* topology);
// The KyrTrack topology behind the view, null for another view.
TrackTopology* OwnTopology(TrackTopologyInterface* topology);
// From the state's current module index and reading: track id, track
// position, part position and part; validity is cleared off an open track.
void UpdateFromCurrentModulePosition(TrackTopologyInterface* topology, MoverPositionState* state);
// Blends the two readings of a pending hand-over, then updates the state;
// a mover that left its module moves on to the neighbour that took it over
// or, with none, is no longer valid.
void UpdateAcrossHandOver(TrackTopologyInterface* topology, MoverPositionState* state,
                          ModuleHandOverBlender* blender);
// The distance of two track positions, the shorter way round on a closed
// track.
double Distance(TrackTopologyInterface* topology, double a, double b);

}  // namespace DetectionTopology
}  // namespace QbIoKyr
