// HallFitModel: the model of a 45-coil hall module that predicts every
// sensor component from response curves, shared by the module's sensor
// evaluation (which makes it) and the hand-over. Its base fields are fixed
// at construction; the derived fields are recomputed whenever the module's
// identity is applied and when a collection restarts.
//
// The curves are twelve compiled-in tables of 348 samples (one per half
// millimetre of sensor-to-mover distance); the evaluation's constructor
// loads them and builds the grid of per-component quads in the model's
// arena, after which the model is only read, from any task.
#pragma once

#include <cstdint>

#include "framework/util/Arena.h"

namespace QbIoKyr {

// Samples per response curve and the curve index of distance 0.
inline constexpr uint32_t kHallCurveSamples = 348;
inline constexpr int32_t kHallCurveCentre = 173;
inline constexpr uint32_t kHallCurveCount = 12;
// The compiled-in response curves T0 to T11, one after the other (generated
// at build time).
extern const float kHallResponseCurves[kHallCurveCount][kHallCurveSamples];

struct HallCurveQuad {
  float a;
  float b;
  float c;
  float d;
};

struct MoverPositionState;
struct PositionReading;

// One candidate that FitError evaluates.
struct FitProbe {
  // The pair the 45-coil lookups start from and write their result into;
  // not read by the fit.
  PositionReading* reading;
  double offset;      // of the second curve term's row, mm
  double load;
  double shift;  // the module's length (mm), to reach the next module
  double speed;
  double position;  // on the module, mm
  uint8_t mirrored;
  uint8_t reversed;

  // The load as the speed lessens it.
  double GetLoad() const;

  // The probe of a mover's position state for a lookup of pair with the
  // given shift: offset and load from the mover's request history four
  // cycles back, the speed from its ServolinOutput, mirrored from the
  // state's flag byte, reversed from the mover's special-plate flag. A
  // state without a mover (a detection record), or a mover whose row is
  // not known, gives offset, load and speed 0.0 and reversed false.
  static FitProbe FromMover(const MoverPositionState& state, PositionReading* pair, double shift);
};

class HallFitModel {
 public:
  HallFitModel() = default;
  ~HallFitModel();
  HallFitModel(const HallFitModel&) = delete;
  HallFitModel& operator=(const HallFitModel&) = delete;

  // The compiled-in curves into the curve source; may raise
  // QB_EXC_OUTOFMEMORY.
  void LoadCurves();
  // The quads and sensor rows from the curve source, which is freed; false
  // (nothing built) when the source is missing or its components disagree.
  // May raise QB_EXC_OUTOFMEMORY.
  bool BuildGrid();
  // The derived fields from the base fields; a teaching movement uses its
  // own half window, every other caller the second one.
  void RecomputeDerived(bool teachingMovement);
  // The squared difference between the values (3 per sensor) and what the
  // curves predict for a mover at row r, over the sensors within the half
  // window of the probe's position (f32 arithmetic). The row is signed: a
  // mover before the module's row 0 (the next module's view of a mover on
  // the one before it) still reaches the first sensors through the curves.
  float FitError(int32_t r, const FitProbe& probe, const double* values) const;

  // The model's row of a position (mm): truncated, 0 when negative.
  uint32_t RowOf(double position) const;
  // The position (mm) a row stands for.
  double PositionOfRow(uint32_t row) const { return double(row) * rowStep_ - positionOffset_; }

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
  int32_t FirstRelativeRow() const { return firstRelativeRow_ ? *firstRelativeRow_ : 0; }
  const HallCurveQuad* Quads() const { return quads_; }
  uint32_t QuadCount() const { return quadCount_; }
  const uint16_t* SensorRows() const { return sensorRows_; }
  uint32_t SensorRowCount() const { return sensorRowCount_; }

  // The curve source as LoadCurves fills it; tests change it before
  // BuildGrid.
  struct CurveSource;
  CurveSource* Source() { return curveSource_; }

 private:
  void BuildSensorRows();
  void FreeSource();

  CurveSource* curveSource_ = nullptr;  // freed once the grid is built
  float rowStep_ = 0.5f;                // mm per row
  float rowsPerMm_ = 2.0f;
  float teachingHalfWindow_ = 25.0f;  // mm
  float halfWindow_ = 25.0f;          // mm
  float positionOffset_ = 50.0f;      // row of a position p: (p + offset) x rows per mm
  float moduleLength_ = 750.0f;
  float sensorZeroPosition_ = 2.0f;
  float sensorPitch_ = 16.666666f;
  float sensorsPerMm_ = 0.0f;
  float sensorsPerRow_ = 0.0f;
  uint16_t sensorZeroRow_ = 0;
  uint16_t lengthInRows_ = 0;
  uint8_t sensorCount_ = 45;
  Arena arena_;
  int32_t* firstRelativeRow_ = nullptr;
  HallCurveQuad* quads_ = nullptr;
  uint32_t quadCount_ = 0;
  uint16_t* sensorRows_ = nullptr;
  uint32_t sensorRowCount_ = 0;
  uint16_t halfWindowRows_ = 0;
};

// Twelve curves and the first-row marker of each component.
struct HallFitModel::CurveSource {
  float curves[kHallCurveCount][kHallCurveSamples];
  uint32_t lengths[kHallCurveCount];
  int16_t firstRows[3];
};

}  // namespace QbIoKyr
