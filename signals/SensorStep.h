// What the sensor steps and detections of every family read of their
// module beyond IMotorModule's plain accessors.
#pragma once

#include <cstdint>

#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

// GetLink kind of the module's table row (a ModuleHandle).
inline constexpr uint32_t kModuleRowLinkKind = 2;

// The module's status word, read through its row (0 before it has one).
uint16_t ModuleStatusWordOf(IMotorModule* module);

// The drive's status decode in the sensor step, for drive links that have
// one.
template <typename Drive>
void DecodeDriveStatus(Drive* drive, IDumpTrigger* dumpTrigger) {
  if constexpr (requires { drive->UpdateStatus(dumpTrigger); }) {
    if (drive) drive->UpdateStatus(dumpTrigger);
  }
}

}  // namespace QbIoKyr
