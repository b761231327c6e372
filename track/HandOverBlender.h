// The converter that mover tracking hands to the track topology for a
// mover in the hand-over zone between two modules: one position in the
// first module's coordinates from the readings of both. Inside the zone,
// which reaches the smaller of the two modules' margins either side of the
// boundary, the weight of the first module's reading runs linearly from 1
// to 0; outside it one reading is taken alone. It holds no data.
#pragma once

#include <cstdint>

#include "track/TrackTopology.h"

namespace QbIoKyr {

struct IMotorModule;

class ModuleHandOverBlender final : public HandOverBlender {
 public:
  // Embedded in its owner: nothing to free.
  void Destroy(uint32_t) override {}
  // before: the module before the boundary, positionBefore the mover on it;
  // after the module behind the boundary, afterOnBefore its reading in the
  // coordinates of the module before (where both meet without a gap, its
  // own reading plus the first module's length).
  double Blend(IMotorModule* before, double positionBefore, IMotorModule* after, double afterOnBefore) override;
};

}  // namespace QbIoKyr
