// The drive link's part of the sensor step while monitoring is enabled.
#include "signals/ModuleDrive.h"

namespace QbIoKyr {

void ModuleDrive::UpdateCurrentExtremes() {
  if (!record_ || !record_->actualCurrents) return;
  // The monitor was sized to the record's coil count when the drive was
  // attached; a record whose count changed since is read no further than it
  // holds.
  const uint32_t channels =
      monitor_.ChannelCount() < record_->coilCount ? monitor_.ChannelCount() : uint32_t(record_->coilCount);
  const int16_t* currents = record_->actualCurrents;
  for (uint32_t i = 0; i < channels; ++i) monitor_.Update(i, double(currents[i]));
}

}  // namespace QbIoKyr
