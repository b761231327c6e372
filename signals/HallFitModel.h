// HallFitModel: the model of a 45-coil hall module that predicts every
// sensor component from response curves, shared by the module's sensor
// evaluation (which makes it) and the hand-over. Its base fields are fixed
// at construction; the derived fields are recomputed whenever the module's
// identity is applied and when a collection restarts.
//
// This is the model with its parameters and its derived fields; the response
// curves, the grid built from them and the fit error come with the 45-coil
// evaluation.
#pragma once

#include <cstdint>

#include "framework/util/Arena.h"

namespace QbIoKyr {

struct HallCurveQuad {
  float a;
  float b;
  float c;
  float d;
};

class HallFitModel {
 public:
  HallFitModel() = default;
  HallFitModel(const HallFitModel&) = delete;
  HallFitModel& operator=(const HallFitModel&) = delete;

  // The derived fields from the base fields; a teaching movement uses its
  // own half window, every other caller the second one.
  void RecomputeDerived(bool teachingMovement);

  float RowStep() const { return rowStep_; }
  float RowsPerMm() const { return rowsPerMm_; }
  float ModuleLength() const { return moduleLength_; }
  float SensorsPerMm() const { return sensorsPerMm_; }
  float SensorsPerRow() const { return sensorsPerRow_; }
  uint16_t SensorZeroRow() const { return sensorZeroRow_; }
  uint16_t LengthInRows() const { return lengthInRows_; }
  uint8_t SensorCount() const { return sensorCount_; }
  uint16_t HalfWindowRows() const { return halfWindowRows_; }
  bool HasCurveSource() const { return curveSource_ != nullptr; }

 private:
  void* curveSource_ = nullptr;  // freed once the grid is built
  float rowStep_ = 0.5f;         // mm per row
  float rowsPerMm_ = 2.0f;
  float teachingHalfWindow_ = 25.0f;  // mm
  float halfWindow_ = 25.0f;          // mm
  float positionOffset_ = 50.0f;      // row of a position p: (p + offset) x rows per mm
  float moduleLength_ = 750.0f;
  float sensorZeroPosition_ = 2.0f;
  [[maybe_unused]] float sensorPitch_ = 16.666666f;
  float sensorsPerMm_ = 0.0f;
  float sensorsPerRow_ = 0.0f;
  uint16_t sensorZeroRow_ = 0;
  uint16_t lengthInRows_ = 0;
  uint8_t sensorCount_ = 45;
  Arena arena_;
  [[maybe_unused]] int32_t* firstRelativeRow_ = nullptr;
  [[maybe_unused]] HallCurveQuad* quads_ = nullptr;
  [[maybe_unused]] uint32_t quadCount_ = 0;
  [[maybe_unused]] uint16_t* sensorRows_ = nullptr;
  [[maybe_unused]] uint32_t sensorRowCount_ = 0;
  uint16_t halfWindowRows_ = 0;
};

}  // namespace QbIoKyr
