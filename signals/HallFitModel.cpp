/*
 * Scores how well measured sensor values match stored response curves for an assumed position and
 * load. LoadCurves copies the constant curves into a temporary source, and BuildGrid rearranges
 * them into one arena block, computes each sensor's row and frees the source, so another build
 * needs LoadCurves again. RecomputeDerived turns the millimetre settings into the row counts and
 * ratios that FitError uses to pick sensors, so it has to run before fitting and after a change of
 * those settings.
 */
#include "signals/HallFitModel.h"

#include <cmath>
#include <cstring>

#include "framework/object/ObjectMemory.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

namespace {

// The curves of component c: a, then b, c and d.
constexpr uint32_t CurveA(uint32_t c) { return c; }
// The three a curves come first, then b, c and d in threes: component 2 uses curves 2, 9, 10 and
// 11.
constexpr uint32_t CurveB(uint32_t c) { return 3 + 3 * c; }
constexpr uint32_t CurveC(uint32_t c) { return 4 + 3 * c; }
constexpr uint32_t CurveD(uint32_t c) { return 5 + 3 * c; }

// Truncation toward zero into a row, 0 for what lies below.
uint32_t TruncatedRow(float value) {
  // The negated test sends NaN to row 0 as well. The bound below is the largest float under 2^32,
  // past which the conversion would be undefined.
  if (!(value > 0.0f)) return 0;
  return value < 4294967040.0f ? uint32_t(value) : UINT32_MAX;
}

}  // namespace

// The load shrinks linearly with speed in either direction: a speed of 16000 leaves a factor of
// 0.9.
double FitProbe::GetLoad() const { return (1.0 - std::fabs(speed) * 0.25 * 0.000025) * load; }

HallFitModel::~HallFitModel() { FreeSource(); }

void HallFitModel::FreeSource() {
  if (curveSource_) DestroyComponentObject(curveSource_, kDestroyFreesMemory);
  // Cleared so that the destructor does not free the source again after BuildGrid has.
  curveSource_ = nullptr;
}

void HallFitModel::LoadCurves() {
  if (!curveSource_) curveSource_ = NewComponentObject<CurveSource>();
  if (!curveSource_) QbRaise(QB_EXC_OUTOFMEMORY);
  std::memcpy(curveSource_->curves, kHallResponseCurves, sizeof curveSource_->curves);
  for (uint32_t& length : curveSource_->lengths) length = kHallCurveSamples;
  for (int16_t& first : curveSource_->firstRows) first = int16_t(-kHallCurveCentre);
}

bool HallFitModel::BuildGrid() {
  const CurveSource* source = curveSource_;
  if (!source) return false;
  const int16_t first = source->firstRows[0];
  const uint32_t n = source->lengths[CurveA(0)];
  // One first row and one length serve the whole grid, so the a curves of the three components
  // must agree on both.
  for (uint32_t c = 1; c < 3; ++c)
    if (source->firstRows[c] != first || source->lengths[CurveA(c)] != n) return false;

  // Sizing pass, then the same sequence into the committed block.
  arena_.Init();
  // Both passes must request the same blocks in the same order, or the second would not fit what
  // the first measured. The pointers of the first pass are overwritten.
  for (int pass = 0; pass < 2; ++pass) {
    firstRelativeRow_ = static_cast<int32_t*>(arena_.Allocate(sizeof(int32_t), alignof(int32_t)));
    quads_ = static_cast<HallCurveQuad*>(arena_.Allocate(12ull * n * sizeof(HallCurveQuad), alignof(HallCurveQuad)));
    sensorRows_ = static_cast<uint16_t*>(arena_.Allocate(sensorCount_ * sizeof(uint16_t), alignof(uint16_t)));
    if (pass == 0 && !arena_.Commit()) QbRaise(QB_EXC_OUTOFMEMORY);
  }
  if (!firstRelativeRow_ || !quads_ || !sensorRows_) QbRaise(QB_EXC_OUTOFMEMORY);

  *firstRelativeRow_ = first;
  // Room for twelve entries per sample; the three components fill the
  // first 3n, the rest stays zero.
  std::memset(static_cast<void*>(quads_), 0, 12ull * n * sizeof(HallCurveQuad));
  // A b, c or d curve shorter than the a curves reads as zero beyond its end.
  const auto sample = [source](uint32_t curve, uint32_t i) {
    return i < source->lengths[curve] && i < kHallCurveSamples ? source->curves[curve][i] : 0.0f;
  };
  for (uint32_t i = 0; i < n && i < kHallCurveSamples; ++i)
    for (uint32_t c = 0; c < 3; ++c)
      quads_[3 * i + c] = {sample(CurveA(c), i), sample(CurveB(c), i), sample(CurveC(c), i), sample(CurveD(c), i)};
  quadCount_ = 3 * (n < kHallCurveSamples ? n : kHallCurveSamples);
  BuildSensorRows();
  FreeSource();
  return true;
}

void HallFitModel::BuildSensorRows() {
  for (uint32_t k = 0; k < sensorCount_; ++k) {
    // With a pitch of 5 mm, a zero position of 2 mm, no offset and 10 rows per mm, sensor 3 lies
    // in row 170. RecomputeDerived does not refresh these rows.
    const float row = (float(k) * sensorPitch_ + sensorZeroPosition_ + positionOffset_) * rowsPerMm_;
    sensorRows_[k] = uint16_t(TruncatedRow(row));
  }
  sensorRowCount_ = sensorCount_;
}

// Truncations toward zero, as the rows are counted.
void HallFitModel::RecomputeDerived(bool teachingMovement) {
  const float window = teachingMovement ? teachingHalfWindow_ : halfWindow_;
  halfWindowRows_ = static_cast<uint16_t>(window * rowsPerMm_);
  lengthInRows_ = static_cast<uint16_t>(rowsPerMm_ * moduleLength_);
  sensorZeroRow_ = static_cast<uint16_t>((sensorZeroPosition_ + positionOffset_) * rowsPerMm_);
  sensorsPerMm_ = float(sensorCount_) / moduleLength_;
  sensorsPerRow_ = sensorsPerMm_ * rowStep_;
}

uint32_t HallFitModel::RowOf(double position) const {
  return TruncatedRow((float(position) + positionOffset_) * rowsPerMm_);
}

// Sums the squared differences between expected and measured values over the sensors near the
// probe. The first curve is centred on r and the second on the probe's offset position, while the
// window follows the probe alone, so different r are compared over the same sensors.
float HallFitModel::FitError(int32_t r, const FitProbe& probe, const double* values) const {
  if (!values || !sensorRows_ || sensorCount_ == 0) return 0.0f;
  const int64_t m = RowOf(probe.position);
  const int64_t m2 = RowOf(probe.position + probe.offset);
  const float s = float(probe.GetLoad());

  const int64_t w = halfWindowRows_;
  const int64_t e = m - int64_t(sensorZeroRow_);
  const int64_t lastSensor = int64_t(sensorCount_) - 1;
  // The first sensor is rounded up and the last down. At 0.04 sensors per row, e = 510 and w = 100
  // give 410 * 0.04 + 1 = 17 and 610 * 0.04 = 24, so sensors 17 to 24 count.
  const int64_t first = e - w < 0 ? 0 : int64_t(float(e - w) * sensorsPerRow_ + 1.0f);
  int64_t last = 0;
  if (e + w <= 0) {
    last = 0;
  } else if (e + w >= int64_t(lengthInRows_)) {
    last = lastSensor;
  } else {
    last = int64_t(float(e + w) * sensorsPerRow_);
  }
  if (last > lastSensor) last = lastSensor;
  if (first > last) return 0.0f;

  // mirrored flips only the first curve, reversed flips both.
  const float firstSign = probe.mirrored || probe.reversed ? -1.0f : 1.0f;
  const float secondSign = probe.reversed ? -1.0f : 1.0f;
  const int64_t centre = -int64_t(FirstRelativeRow());
  const auto quadAt = [this](int64_t index) -> const HallCurveQuad* {
    // All three components must be inside the grid; a sensor beyond the curve's reach gets no
    // contribution from it.
    return index >= 0 && index + 2 < int64_t(quadCount_) ? quads_ + index : nullptr;
  };
  float error = 0.0f;
  for (int64_t k = first; k <= last; ++k) {
    const int64_t sensorRow = sensorRows_[k];
    const HallCurveQuad* q1 = quadAt(3 * (sensorRow + centre - int64_t(r)));
    const HallCurveQuad* q2 = quadAt(3 * (sensorRow + centre - m2));
    for (uint32_t c = 0; c < 3; ++c) {
      float expected = 0.0f;
      if (q1) expected += firstSign * q1[c].a;
      // The load acts linearly through b and quadratically through c when negative or d when
      // positive: s = -0.5 gives -0.5b + 0.25c.
      if (q2 && s != 0.0f) expected += secondSign * (s * q2[c].b + s * s * (s < 0.0f ? q2[c].c : q2[c].d));
      // The values hold three components per sensor: sensor 5, component 1 is values[16].
      const float difference = expected - float(values[3 * k + c]);
      error += difference * difference;
    }
  }
  return error;
}

}  // namespace QbIoKyr
