#include "signals/SampledCurve.h"

namespace QbIoKyr {

SampledCurve::SampledCurve(const double* samples, int32_t count, double step, uint32_t mode)
    : samples_(samples),
      count_(count),
      step_(step),
      mode_(mode),
      span_(count < 1 ? 0.0 : double(count - 1) * step) {}

void SampledCurve::Destroy() { this->SampledCurve::~SampledCurve(); }

int32_t SampledCurve::SampleBelow(double t) const {
  // t may come out a little beyond the last index through rounding (or be
  // NaN for a zero step); both take the last sample.
  const int32_t last = count_ - 1;
  return t < double(last) ? static_cast<int32_t>(t) : last;
}

double SampledCurve::Evaluate(double x, double y) const {
  if (!(x >= start_) || !(start_ + span_ >= x)) return y;
  if (count_ < 2) return count_ == 1 ? y + samples_[0] : y;
  const double t = (x - start_) / step_;
  int32_t i = SampleBelow(t);
  if (mode_ == kModeLinear) {
    if (i == count_ - 1) return samples_[i] + y;
    const double slope = (samples_[i + 1] - samples_[i]) / step_;
    const double xi = i * step_ + start_;
    return samples_[i] - xi * slope + slope * x + y;
  }
  // A half goes to the upper sample.
  if (t - i >= 0.5) i = SampleBelow(t + 0.5);
  return y + samples_[i];
}

SharedPtr<SampledCurve> MakeSharedSampledCurve(const double* samples, int32_t count, double step,
                                               uint32_t mode) {
  return MakeShared<SampledCurve>(samples, count, step, mode);
}

double EvaluateCorrectionCurve(const SampledCurve* curve, double x, double y) {
  return curve ? curve->Evaluate(x, y) : y;
}

}  // namespace QbIoKyr
