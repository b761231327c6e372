#include "movercontrol/DiscreteFilter.h"

#include <cmath>
#include <numbers>

namespace QbIoKyr::MoverControllerCore {

double DiscreteFilter::Step(double x, const FilterCoefficients* c) {
  X = x;
  if (!c || c->FilterType < kFilterLowPass1 || c->FilterType > kFilterPoleZero2 || c->FilterType == kFilterNone6)
    return x;
  double y;
  switch (c->FilterType) {
    case kFilterLowPass1:
      y = c->B0 * x - c->A1 * Y1;
      break;
    case kFilterHighPass1:
    case kFilterLeadLag1:
      y = c->B1 * X1 + c->B0 * x - c->A1 * Y1;
      X1 = x;
      break;
    default: {  // 4, 5 and 7
      y = c->B1 * X1 + c->B0 * x - c->A1 * Y1 + c->B2 * X2 - c->A2 * Y2;
      X2 = X1;
      X1 = x;
      Y2 = Y1;
      break;
    }
  }
  Y = (y > -kFilterSnap && y < kFilterSnap) ? 0.0 : y;
  Y1 = Y;
  return Y;
}

void DiscreteFilter::Reset() { X = X1 = X2 = Y = Y1 = Y2 = 0.0; }

void SwitchRamp::Recompute() {
  if (SampleTime <= 0.0) return;
  // A first-order lag whose -3 dB point lies at 0.843325 / (T + tau) cycles
  // per second, discretised with the matched pole exp(-2 pi f T).
  const double e = std::exp(-2.0 * std::numbers::pi * 0.843325 * SampleTime / (SampleTime + TimeConstant));
  A = -e;
  B = 1.0 - e;
}

void SwitchRamp::SetSampleTime(double T_s) {
  if (!(T_s > 0.0)) return;
  SampleTime = T_s;
  Recompute();
}

void SwitchRamp::SetTimeConstant(double T_s) {
  if (!(T_s > 0.0)) return;
  TimeConstant = T_s;
  Recompute();
}

void SwitchRamp::StepTowardsTarget() {
  if (Reached) return;
  Weight = Target * B - A * Weight;
  if (SampleTime == 0.0) return;  // no sample time: the weight stands unsnapped
  if ((Target == 1.0 && Weight > Target - kSwitchRampTolerance) ||
      (Target == 0.0 && Weight < Target + kSwitchRampTolerance)) {
    Weight = Target;
    Reached = 1;
  }
}

double SwitchRamp::Up(double x) {
  if (Target == 0.0 && SampleTime != 0.0) {
    Reached = 0;
    Target = 1.0;
  }
  if (Weight == 1.0 && Started == 0) {
    Started = 1;
    Weight = 0.0;
  }
  StepTowardsTarget();
  return x * Weight;
}

double SwitchRamp::Down(double x) {
  if (Target == 1.0 && SampleTime != 0.0) {
    Target = 0.0;
    Started = 0;
    Reached = 0;
  }
  StepTowardsTarget();
  return x * Weight;
}

void SwitchRamp::Reset() {
  Started = 0;
  Reached = 0;
  Weight = 1.0;
  Target = 1.0;
}

}  // namespace QbIoKyr::MoverControllerCore
