#include "track/TrackTopology.h"

namespace QbIoKyr {

void TrackTopology::ReserveDetectionCandidates(uint32_t capacity, uint32_t value) {
  if (capacity > reservedCandidates_) reservedCandidates_ = capacity;
  detectionValue_ = value;
}

}  // namespace QbIoKyr
