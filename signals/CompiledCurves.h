// The compiled-in curves of the module types and the per-mover-kind limits.
//
// The selectors run at start-up (a module's identity step, the set-up of the
// module position tables) and hand out a new shared curve over the sample
// table that applies, or an empty handle when none does. Every curve is
// sampled every 0.1 mm and interpolated linearly; a failed allocation raises
// QB_EXC_OUTOFMEMORY.
#pragma once

#include <cstdint>

#include "framework/util/SharedPtr.h"
#include "signals/SampledCurve.h"

namespace QbIoKyr {

// Position correction of a module's sensor values (mm, added to the
// position). Only the revision key (revision >> 16) of the terminal's
// revision number matters; moverKind is the configured mover kind.
SharedPtr<SampledCurve> CreateCorrectionCurve(uint32_t moduleType, uint32_t revision, uint32_t moverKind);

// Set-value curve of a module type under a magnet-plate type (added to the
// set value of a mover's drive request); the curve starts offset mm from
// its table's own start.
SharedPtr<SampledCurve> CreateModuleCurve(uint32_t moduleType, uint32_t magnetPlateType, double offset);

// Factor curve (the set value is multiplied by it); only magnet-plate type
// 6265 has them.
SharedPtr<SampledCurve> CreateModuleCurveVariant6265(uint32_t moduleType, uint32_t magnetPlateType,
                                                     double offset);

// The detection window and spacing of a mover kind. Kinds without an entry
// of their own get kind 0 with the default values.
struct ModuleKindLimits {
  uint32_t kind;
  double window;
  double tolerance;
  double width;

  ModuleKindLimits() : ModuleKindLimits(0) {}
  explicit ModuleKindLimits(uint32_t moverKind);
};

}  // namespace QbIoKyr
