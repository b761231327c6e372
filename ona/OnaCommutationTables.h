// OnaCommutationTables: what an Ona module's drive takes for each mover
// request from the request's position on the module (module coordinates,
// mm): the amplitude factor of the current, which rises as the mover's
// magnets enter the coil range and falls as they leave it, and the
// electrical angle (65536 units per 48 mm period). The new and the legacy
// generation of the modules have their own curves and ranges; each drive
// system owns one table set of its kind.
//
// Set up once (SetRange) before any evaluation; Evaluate changes nothing,
// allocates nothing and may be called from any task.
#pragma once

#include <cstdint>

#include "core/KyrConfigBlock.h"
#include "signals/SampledCurve.h"

namespace QbIoKyr {

// The commutation settings of the processing unit's configuration block:
// Setting1 first value (not read), Setting2 phase count n, Setting3
// coil-group count m (the fourth u16 is the record's padding), Setting4 fifth
// value (not read), Setting5 pitch (mm), Setting6 position offset, Setting7
// current limit, Setting8 current scale, Setting9 angle offset.
using OnaCommutationConfig = CommutationRecord;

inline constexpr double kOnaAngleUnitsPerMm = 65536.0 / 48.0;

class OnaCommutationTables {
 public:
  enum class Kind : uint8_t { New, Legacy };
  static constexpr uint32_t kEvaluateMode = 2;

  // New: the record's defaults (n 4, m 6, pitch 48); legacy: every field 0.
  explicit OnaCommutationTables(Kind kind);
  OnaCommutationTables(const OnaCommutationTables&) = delete;
  OnaCommutationTables& operator=(const OnaCommutationTables&) = delete;

  // Takes the record whole and computes the range. New: w = (m - 1) x
  // (pitch x 0.5 x n) x 0.5, [-35 - w, 205 + w]; legacy: [-102, (m - 1) x 96
  // + 102]. False when the record cannot be evaluated: a pitch that is not
  // finite or below 1 mm (the middle folds by its whole millimetres).
  bool SetRange(const OnaCommutationConfig& config);

  // Mode 2: amplitude and angle at module position x, amplitude 0 outside
  // the range; other modes leave both outputs as they are.
  void Evaluate(float x, float* amplitude, float* angle, uint32_t mode) const;

  Kind GetKind() const { return kind_; }
  const OnaCommutationConfig& Config() const { return config_; }
  float RangeBegin() const { return rangeBegin_; }
  float RangeEnd() const { return rangeEnd_; }
  const SampledCurve& AmplitudeEntry() const { return amplitudeEntry_; }
  const SampledCurve& AmplitudeExit() const { return amplitudeExit_; }
  const SampledCurve& AngleEntry() const { return angleEntry_; }
  const SampledCurve& AngleMiddle() const { return angleMiddle_; }
  const SampledCurve& AngleExit() const { return angleExit_; }

 private:
  void EvaluateNew(double x, float* amplitude, float* angle) const;
  void EvaluateLegacy(double x, float* amplitude, float* angle) const;

  OnaCommutationConfig config_;
  SampledCurve amplitudeEntry_;
  SampledCurve amplitudeExit_;
  SampledCurve angleEntry_;
  SampledCurve angleMiddle_;
  SampledCurve angleExit_;
  float rangeBegin_ = 0.0f;
  float rangeEnd_ = 1.0f;
  Kind kind_;
  bool usable_;
};

}  // namespace QbIoKyr
