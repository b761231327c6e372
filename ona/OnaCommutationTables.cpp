/*
 * Gives the amplitude factor and the electrical angle for a position, from curves sampled at
 * compile time. The constructor picks the curve set of its kind, SetRange places the range on the
 * module from the settings, and Evaluate hands a finite position to the evaluation of its kind.
 * Both evaluations cut the range into an entry edge, a repeating middle at full amplitude and an
 * exit edge. The edge widths they use must match the lengths of the sample arrays.
 */
#include "ona/OnaCommutationTables.h"

#include <array>
#include <cmath>

namespace QbIoKyr {

namespace {

// Samples lie 1 mm apart, so a sample's index is also its distance in mm from the start of its
// curve.
constexpr double kStep = 1.0;
constexpr double Angle(double mm) { return mm * kOnaAngleUnitsPerMm; }

template <size_t N, typename F>
constexpr std::array<double, N> Samples(F f) {
  std::array<double, N> a{};
  for (size_t i = 0; i < N; ++i) a[i] = f(static_cast<double>(i));
  return a;
}

// The rise of the new modules' entry edge at 9 to 15 mm, and its mirror at
// the exit edge (25 to 31 mm).
constexpr double kNewEdge[7] = {0.150719, 0.298858, 0.441885, 0.57735, 0.702937, 0.816497, 0.916086};

// --- the new modules
constexpr auto kNewAmplitudeEntry = Samples<57>([](double x) {
  // Samples 0 to 56 span the 56 mm entry edge. At 9 mm the table index is 0 (0.150719), at 15 mm
  // it is 6 (0.916086).
  if (x <= 8) return 0.0;
  if (x <= 15) return kNewEdge[static_cast<int>(x) - 9];
  return 1.0;
});
constexpr auto kNewAmplitudeExit = Samples<41>([](double x) {
  if (x <= 24) return 1.0;
  // Reads the same table backwards: 25 mm takes index 6, 31 mm index 0.
  if (x <= 31) return kNewEdge[31 - static_cast<int>(x)];
  return 0.0;
});
// The angle holds at Angle(8) while the amplitude rises, then runs on 8 mm behind. At 56 mm it
// reaches Angle(48), a whole period, which is electrically the angle the middle starts with.
constexpr auto kNewAngleEntry = Samples<57>([](double x) {
  if (x <= 8) return Angle(x);
  if (x <= 16) return Angle(8);
  return Angle(x - 8);
});
constexpr auto kAngleMiddle = Samples<49>([](double x) { return Angle(x); });
constexpr auto kNewAngleExit = Samples<41>([](double x) {
  if (x <= 24) return Angle(x);
  if (x <= 32) return Angle(24);
  // The amplitude is 0 from 32 mm on, so this steep return to Angle(0) at 40 mm carries no
  // current.
  return Angle(24 - 3 * (x - 32));
});

// --- the legacy modules
constexpr auto kLegacyAmplitudeEntry = Samples<55>([](double x) { return x <= 10 ? 0.1 * x : 1.0; });
constexpr auto kLegacyAmplitudeExit = Samples<55>([](double x) { return x <= 44 ? 1.0 : 1.0 - 0.1 * (x - 44); });
constexpr auto kLegacyAngleEntry = Samples<55>([](double x) { return x <= 10 ? Angle(4) : Angle(x - 6); });
constexpr auto kLegacyAngleExit = Samples<55>([](double x) { return x <= 44 ? Angle(x) : Angle(44); });

template <size_t N>
SampledCurve Curve(const std::array<double, N>& samples) {
  // The sample arrays have static storage, so the pointer handed over stays valid for the
  // program's life.
  return SampledCurve(samples.data(), static_cast<int32_t>(N), kStep, SampledCurve::kModeLinear);
}

OnaCommutationConfig InitialConfig(OnaCommutationTables::Kind kind) {
  if (kind == OnaCommutationTables::Kind::New) return OnaCommutationConfig{};
  OnaCommutationConfig zero{};
  zero.Setting1 = zero.Setting2 = zero.Setting3 = 0;
  zero.Setting4 = zero.Setting5 = zero.Setting6 = zero.Setting7 = zero.Setting8 = zero.Setting9 = 0.0f;
  return zero;
}

// A pitch below 1 mm would truncate to a period of 0, by which EvaluateNew cannot divide.
bool UsablePitch(float pitch) { return std::isfinite(pitch) && pitch >= 1.0f; }

}  // namespace

// The curves are chosen by the parameter because kind_ is declared after them and is not set yet.
// usable_ may read config_, which is declared first.
OnaCommutationTables::OnaCommutationTables(Kind kind)
    : config_(InitialConfig(kind)),
      amplitudeEntry_(kind == Kind::New ? Curve(kNewAmplitudeEntry) : Curve(kLegacyAmplitudeEntry)),
      amplitudeExit_(kind == Kind::New ? Curve(kNewAmplitudeExit) : Curve(kLegacyAmplitudeExit)),
      angleEntry_(kind == Kind::New ? Curve(kNewAngleEntry) : Curve(kLegacyAngleEntry)),
      angleMiddle_(Curve(kAngleMiddle)),
      angleExit_(kind == Kind::New ? Curve(kNewAngleExit) : Curve(kLegacyAngleExit)),
      kind_(kind),
      usable_(kind == Kind::Legacy || UsablePitch(config_.Setting5)) {}

bool OnaCommutationTables::SetRange(const OnaCommutationConfig& config) {
  config_ = config;
  const float m = static_cast<float>(config.Setting3);
  if (kind_ == Kind::New) {
    const float n = static_cast<float>(config.Setting2);
    // With n 4, m 6 and pitch 48, w = 5 x 96 x 0.5 = 240 and the range is [-275, 445].
    const float w = (m - 1.0f) * (config.Setting5 * 0.5f * n) * 0.5f;
    rangeBegin_ = -35.0f - w;
    rangeEnd_ = 205.0f + w;
    usable_ = UsablePitch(config.Setting5);
  } else {
    // The legacy middle folds by the fixed 48 mm period: any pitch will do.
    rangeBegin_ = -102.0f;
    rangeEnd_ = (m - 1.0f) * 96.0f + 102.0f;
    usable_ = true;
  }
  return usable_;
}

void OnaCommutationTables::Evaluate(float x, float* amplitude, float* angle, uint32_t mode) const {
  if (mode != kEvaluateMode || !amplitude || !angle) return;
  // A position that is not a number lies in no range.
  if (!std::isfinite(x)) {
    *amplitude = 0.0f;
    *angle = 0.0f;
    return;
  }
  if (kind_ == Kind::New) {
    EvaluateNew(x, amplitude, angle);
  } else {
    EvaluateLegacy(x, amplitude, angle);
  }
}

void OnaCommutationTables::EvaluateNew(double x, float* amplitude, float* angle) const {
  const double begin = rangeBegin_;
  const double lo = begin + 56.0;
  const double hi = static_cast<double>(rangeEnd_) - 40.0;
  if (x < lo) {
    *amplitude = static_cast<float>(amplitudeEntry_.Evaluate(x - begin, 0.0));
    *angle = static_cast<float>(angleEntry_.Evaluate(x - begin, 0.0));
  } else if (x > hi) {
    *amplitude = static_cast<float>(amplitudeExit_.Evaluate(x - hi, 0.0));
    *angle = static_cast<float>(angleExit_.Evaluate(x - hi, 0.0));
  } else {
    // The middle repeats every whole pitch. A record without a whole
    // millimetre of pitch has no period: no current rather than a division
    // by zero.
    const double y = x - lo;
    const double pitch = config_.Setting5;
    const auto period = usable_ ? static_cast<int64_t>(std::trunc(pitch)) : 0;
    if (period <= 0) {
      *amplitude = 0.0f;
      *angle = 0.0f;
      return;
    }
    // y is not negative here, so truncation counts the whole periods passed. With pitch 48 and lo
    // = -219, x = -100 gives y = 119, k = 2 and a remainder of 23 mm.
    const int64_t k = static_cast<int64_t>(std::trunc(y)) / period;
    *angle = static_cast<float>(angleMiddle_.Evaluate(y - static_cast<double>(k) * pitch, 0.0));
    *amplitude = 1.0f;
  }
}

void OnaCommutationTables::EvaluateLegacy(double x, float* amplitude, float* angle) const {
  const double begin = rangeBegin_;
  const double lo = begin + 54.0;
  const double hi = static_cast<double>(rangeEnd_) - 54.0;
  if (x <= lo) {
    *amplitude = static_cast<float>(amplitudeEntry_.Evaluate(x - begin, 0.0));
    *angle = static_cast<float>(angleEntry_.Evaluate(x - begin, 0.0));
  } else if (x >= hi) {
    *amplitude = static_cast<float>(amplitudeExit_.Evaluate(x - hi, 0.0));
    *angle = static_cast<float>(angleExit_.Evaluate(x - hi, 0.0));
  } else {
    const double y = x - lo;
    // With m 6 the range is [-102, 582] and lo is -48. x = 10 gives y = 58, k = 1 and a remainder
    // of 10 mm.
    const int64_t k = static_cast<int64_t>(std::trunc(y)) / 48;
    *angle = static_cast<float>(angleMiddle_.Evaluate(y - 48.0 * static_cast<double>(k), 0.0));
    *amplitude = 1.0f;
  }
}

}  // namespace QbIoKyr
