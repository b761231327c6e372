#include "signals/HallFitModel.h"

namespace QbIoKyr {

// Truncations toward zero, as the rows are counted.
void HallFitModel::RecomputeDerived(bool teachingMovement) {
  const float window = teachingMovement ? teachingHalfWindow_ : halfWindow_;
  halfWindowRows_ = static_cast<uint16_t>(window * rowsPerMm_);
  lengthInRows_ = static_cast<uint16_t>(rowsPerMm_ * moduleLength_);
  sensorZeroRow_ = static_cast<uint16_t>((sensorZeroPosition_ + positionOffset_) * rowsPerMm_);
  sensorsPerMm_ = float(sensorCount_) / moduleLength_;
  sensorsPerRow_ = sensorsPerMm_ * rowStep_;
}

}  // namespace QbIoKyr
