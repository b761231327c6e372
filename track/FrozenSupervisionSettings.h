// The settings of the frozen-mover supervision: when a mover that should be
// moving counts as standing still, and whether that is a warning or an
// error. Mover detection holds one record for all movers and hands it to
// each mover's CheckFrozen in the tracking step; it is written only at
// start-up and read without locks in the cycle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QbIoKyr {

struct FrozenSupervisionSettings {
  uint8_t enabled = 1;             // the tracking calls CheckFrozen only while set
  uint8_t asError = 0;             // error 9049 and a fault instead of warning 5033
  uint32_t warningCycles = 3;      // cycles without movement until the warning
  uint32_t errorCycles = 3;        // cycles without movement until the error
  double velocityThreshold = 1e-7; // mm per cycle; a change at or below it is no movement
};
static_assert(sizeof(FrozenSupervisionSettings) == 24);
static_assert(offsetof(FrozenSupervisionSettings, warningCycles) == 4);
static_assert(offsetof(FrozenSupervisionSettings, errorCycles) == 8);
static_assert(offsetof(FrozenSupervisionSettings, velocityThreshold) == 16);

}  // namespace QbIoKyr
