#include "track/HandOverBlender.h"

#include <algorithm>

#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

double ModuleHandOverBlender::Blend(IMotorModule* before, double positionBefore, IMotorModule* after,
                                    double afterOnBefore) {
  if (!before || !after) return positionBefore;
  const double length = before->GetLength();
  const double margin = std::min(before->GetUpperMargin(), after->GetLowerMargin());
  // Adding the first module's length alone, as the readings' own layout
  // would, puts a gap between the modules into the blend: through the zone
  // the position would move at half speed and then jump by the gap.
  const double onBefore = afterOnBefore;
  if (positionBefore < length - margin) return positionBefore;
  // Without a zone (no margin) the boundary itself switches.
  if (margin <= 0.0 || positionBefore >= length + margin) return onBefore;
  const double weight = 0.5 - 0.5 * (positionBefore - length) / margin;
  return weight * positionBefore + (1.0 - weight) * onBefore;
}

}  // namespace QbIoKyr
