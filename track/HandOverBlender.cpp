#include "track/HandOverBlender.h"

#include <algorithm>

#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

double ModuleHandOverBlender::Blend(IMotorModule* before, double positionBefore, IMotorModule* after,
                                    double positionAfter) {
  if (!before || !after) return positionBefore;
  const double length = before->GetLength();
  const double margin = std::min(before->GetUpperMargin(), after->GetLowerMargin());
  const double onBefore = positionAfter + length;
  if (positionBefore < length - margin) return positionBefore;
  // Without a zone (no margin) the boundary itself switches.
  if (margin <= 0.0 || positionBefore >= length + margin) return onBefore;
  const double weight = 0.5 - 0.5 * (positionBefore - length) / margin;
  return weight * positionBefore + (1.0 - weight) * onBefore;
}

}  // namespace QbIoKyr
