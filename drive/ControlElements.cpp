/*
 * Runs the difference equations of the control elements one cycle per call, each element keeping
 * its history in its own fields between calls. The simple parts serve as building blocks: the PI
 * element steps one integrator, and the settling element chains two ramps, a filter, a derivative
 * and a proportional part. Setters store a parameter and recompute the coefficients that depend on
 * it, but leave the history alone, so a running element carries on from its present state. Ramps
 * and filters need a sample time above 0 before their designs take effect.
 */
#include "drive/ControlElements.h"

#include <cmath>

#include "framework/util/MathFunctions.h"

namespace QbIoKyr {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Corner frequency of the blend ramp: 0.843325 / (T + τ) Hz.
constexpr double kBlendCorner = 0.843325;
// Matches the corner constant: 2π · 0.843325 ≈ 5.2988 lies just above ln 200 ≈ 5.2983, so after T
// + τ a full ramp has slightly less than 0.005 left and snaps. With T = 1 ms and τ = 50 ms that is
// step 51.
constexpr double kBlendSnap = 0.005;

// Weight above which a standstill weight stops the integral.
constexpr double kWeightFull = 0.9999;
constexpr double kPiInputClamp = 0.25;
constexpr double kPiDeadBand = 0.01;
constexpr double kPiIntegralLimit = 25.0;

constexpr double kSettlingDerivativeLimit = 330.0;
constexpr double kSettlingInputWindow = 0.03;
constexpr double kSettlingStandstillWindow = 0.001;

// Lets a decaying recursion end at exactly 0 instead of trailing through ever smaller values.
double Snap(double y) { return (y > -kFilterOutputSnap && y < kFilterOutputSnap) ? 0.0 : y; }

}  // namespace

double PElement::Step(double x) {
  const double y = Gain * x;
  Output = y;
  return y;
}

// The sample time does not enter: the sum grows by Gain · x per call and has no bound here, so the
// caller must limit it.
double IElement::Step(double x) {
  const double sum = Sum + Gain * x;
  Sum = sum;
  return sum;
}

DElement::DElement(double sampleTime, double gain)
    : InverseSampleTime(sampleTime > 0.0 ? 1.0 / sampleTime : 0.0), Gain(gain) {}

// The first step differentiates against a previous input of 0: x = 0.1 with gain 1 and T = 1 ms
// answers 100.
double DElement::Step(double x) {
  const double y = (x - PreviousInput) * Gain * InverseSampleTime;
  Output = y;
  PreviousInput = x;
  return y;
}

QbResult DElement::SetSampleTime(double sampleTime) {
  // Written as a negation so that NaN is refused too.
  if (!(sampleTime > 0.0)) return kElementValueRefused;
  InverseSampleTime = 1.0 / sampleTime;
  return QB_OK;
}

// k = exp(−2π · T · fc) with fc = 0.843325 / (T + τ): the pole of a first-order
// lag sampled at T; a = −k, b = 1 − k gives w ← b · target + k · w.
void BlendRamp::Design() {
  const double t = SampleTime;
  if (!(t > 0.0)) return;
  // With T = 0.001 and τ = 0.05, k = exp(−0.1039) ≈ 0.9013, so each step covers about 9.9 % of the
  // remaining distance.
  const double k = MathExp(-2.0 * kPi * t * kBlendCorner / (t + TimeConstant));
  A = -k;
  B = 1.0 - k;
}

void BlendRamp::SetSampleTime(double sampleTime) {
  if (!(sampleTime > 0.0)) return;
  SampleTime = sampleTime;
  Design();
}

void BlendRamp::SetTimeConstant(double timeConstant) {
  if (!(timeConstant > 0.0)) return;
  TimeConstant = timeConstant;
  Design();
}

// One step of w towards the target while not settled, snapped to it when
// within 0.005 (only with a sample time).
void BlendRamp::Approach() {
  if (Settled != 0) return;
  const double target = Target;
  double w = target * B - A * Factor;
  // The lag alone only creeps towards its target; the snap makes the factor exact and lets later
  // steps skip the computation.
  if (SampleTime != 0.0 && ((target == 1.0 && w > 1.0 - kBlendSnap) || (target == 0.0 && w < kBlendSnap))) {
    w = target;
    Settled = 1;
  }
  Factor = w;
}

double BlendRamp::FadeInStep(double x) {
  if (Target == 0.0 && SampleTime != 0.0) {
    Settled = 0;
    Target = 1.0;
  }
  // After Reset both factor and target are 1, so the first fade-in has to drop the factor to 0 to
  // have something to ramp.
  if (Factor == 1.0 && Started == 0) {
    Started = 1;
    Factor = 0.0;
  }
  Approach();
  return x * Factor;
}

double BlendRamp::FadeOutStep(double x) {
  // The factor itself is not touched on the turn, so the fade-out starts from the value reached,
  // without a jump.
  if (Target == 1.0 && SampleTime != 0.0) {
    Target = 0.0;
    Started = 0;
    Settled = 0;
  }
  Approach();
  return x * Factor;
}

void BlendRamp::Reset() {
  Started = 0;
  Settled = 0;
  Factor = 1.0;
  Target = 1.0;
}

QbResult WeightedPiElement::SetParameter(uint32_t index, double value) {
  if (index <= 3) {
    Proportional[index].Gain = value;
    return QB_OK;
  }
  if (index != 4) return 1;
  if (value > 0.0) {
    IntegralTime = value;
    // Ki uses the Kp0 present at this moment, so Kp0 must be set before Tn: Kp0 = 2 and Tn = 0.5
    // give 4. A later change of Kp0 does not update Ki.
    Integrator.Gain = Proportional[0].Gain / value;
    return QB_OK;
  }
  if (value == 0.0) {
    IntegralTime = 0.0;
    Integrator.Gain = 0.0;
    return QB_OK;
  }
  return kElementValueRefused;  // negative, or not a number
}

double WeightedPiElement::Step(double e, double w0, double w1, double w2, double w3) {
  LastInput = e;
  // Only the integral sees the clamped error; the proportional parts below use the full e.
  const double clamped = e > kPiInputClamp ? kPiInputClamp : (e < -kPiInputClamp ? -kPiInputClamp : e);
  ClampedInput = clamped;

  const bool mayIntegrate = w1 <= kWeightFull && w3 <= kWeightFull;
  if (EnableMark != 0) {
    if (mayIntegrate) {
      if (std::fabs(e) >= kPiDeadBand)
        Integral = Integrator.Step(clamped);
      else
        Integrator.Sum = 0.0;  // the integral keeps its value
    } else {
      // Clearing the mark keeps the integral off even after the standstill weights fall again,
      // until the owner sets the mark anew.
      EnableMark = 0;
      Integrator.Sum = 0.0;
      Integral = 0.0;
    }
  }
  // Sum is limited together with Integral, otherwise it would wind up further and delay the
  // response to an error of opposite sign. With Ki = 4 a step adds at most 4 · 0.25 = 1.
  if (Integral > kPiIntegralLimit) {
    Integral = kPiIntegralLimit;
    Integrator.Sum = kPiIntegralLimit;
  } else if (Integral < -kPiIntegralLimit) {
    Integral = -kPiIntegralLimit;
    Integrator.Sum = -kPiIntegralLimit;
  }
  const double y = w0 * Proportional[0].Gain * e + w1 * Proportional[1].Gain * e + w2 * Proportional[2].Gain * e +
                   w3 * Proportional[3].Gain * e + Integral;
  Output = y;
  return y;
}

void WeightedPiElement::Reset() {
  EnableMark = 0;
  Integrator.Sum = 0.0;
  Integral = 0.0;
}

void WeightedPiElement::Clear() {
  for (PElement& p : Proportional) p.Gain = 0.0;
  Integrator.Gain = 0.0;
  Integrator.Sum = 0.0;
}

double FilterElement::Step(double x) {
  X0 = x;
  double y;
  switch (Type.Load()) {
    case 1:
      y = B0 * x - A1 * Y1;
      break;
    case 2:
    case 3:
      y = B1 * X1 + B0 * x - A1 * Y1;
      X1 = x;
      break;
    case 4:
    case 5:
    case 6:
    case 7:
      // Uses the old history, so the shifts follow it, older value first: X2 takes X1 before X1 is
      // overwritten, and Y2 takes Y1 before the common code below stores the new output.
      y = B1 * X1 + B0 * x - A1 * Y1 + B2 * X2 - A2 * Y2;
      X2 = X1.Load();
      X1 = x;
      Y2 = Y1.Load();
      break;
    default:
      return x;
  }
  // Snapped before it is stored, so the feedback history becomes 0 as well.
  y = Snap(y);
  Y0 = y;
  Y1 = y;
  return y;
}

void FilterElement::Reset() {
  X0 = 0.0;
  X1 = 0.0;
  X2 = 0.0;
  Y0 = 0.0;
  Y1 = 0.0;
  Y2 = 0.0;
}

void FilterElement::Design() {
  const FilterCoefficients c =
      DesignFilterElement(Type, LowPassFrequency, LowPassDamping, HighPassFrequency, HighPassDamping, SampleTime);
  A1 = c.A1;
  A2 = c.A2;
  B0 = c.B0;
  B1 = c.B1;
  B2 = c.B2;
}

void FilterElement::SetSettings(const FilterSettingsBlock& settings) {
  Type = settings.FilterType;
  Usage = settings.Usage;
  LowPassFrequency = settings.LowPassFrequency;
  LowPassDamping = settings.LowPassDamping;
  HighPassFrequency = settings.HighPassFrequency;
  HighPassDamping = settings.HighPassDamping;
  Design();
}

void FilterElement::SetSampleTime(double sampleTime) {
  if (!(sampleTime > 0.0)) return;
  SampleTime = sampleTime;
  Design();
}

void FilterElement::SetType(uint32_t type, bool locked) {
  if (type == Type || locked) return;
  Type = type;
  Design();
}

void FilterElement::SetValue(uint32_t index, double value) {
  switch (index) {
    case 1:
      LowPassFrequency = value;
      break;
    case 2:
      LowPassDamping = value;
      break;
    case 3:
      HighPassFrequency = value;
      break;
    case 4:
      HighPassDamping = value;
      break;
    default:
      return;
  }
  Design();
}

SettlingElement::SettlingElement() {
  RampA.SetTimeConstant(0.05);
  RampB.SetTimeConstant(0.05);
  // Set directly, without a design: the filter passes its input until SetSampleTime designs it.
  // Type 2 uses the frequency but not the damping.
  Filter.Type = 2;
  Filter.HighPassFrequency = 2.0;
  Filter.HighPassDamping = 0.7071;
}

double SettlingElement::Step(double x, double y) {
  const double ax = std::fabs(x);
  double u = x;
  // Tests the derivative of the previous step, as this step's is computed only below. Its initial
  // 330 fails the strict comparison, so the very first step takes x unblended.
  if (std::fabs(DerivativeValue.Load()) < kSettlingDerivativeLimit && ax < kSettlingInputWindow) {
    // Step only ever fades y out; outside the window FadeFactor holds its value, and Reset returns
    // it to 1.
    FadeFactor = RampA.FadeOutStep(1.0);
    const double blend = BlendFactor;
    if (ax < kSettlingStandstillWindow) {
      // Uses the blend of the previous step, so on first entry u is still x. The ramp input of 0.5
      // caps the filtered share at half: blend 0.5, filter output 0.0002 and x = 0.0008 give u =
      // 0.0005.
      u = blend * Filter.Step(x) + (1.0 - blend) * x;
      BlendFactor = RampB.FadeInStep(0.5);
    } else if (blend != 0.0) {
      u = blend * Filter.Step(x) + (1.0 - blend) * x;
      BlendFactor = RampB.FadeOutStep(0.5);
    }
  }
  FilteredInput = u;
  const double d = Derivative.Step(u);
  DerivativeValue = d;
  const double p = Proportional.Step(u);
  const double out = Output + (p + y * FadeFactor + d) * Scale;
  Output = out;
  return out;
}

bool SettlingElement::IsSettled() const { return Derivative.PreviousInput != 0.0; }

void SettlingElement::Reset() {
  Output = 0.0;
  Derivative.PreviousInput = 0.0;
  FilteredInput = 0.0;
  RampA.Reset();
  RampB.Reset();
  FadeFactor = 1.0;
  BlendFactor = 0.0;
}

// With both gains 0, Step accumulates only the faded y times Scale until the owner sets the gains
// again.
void SettlingElement::FullReset() {
  Reset();
  Proportional.Gain = 0.0;
  Derivative.Gain = 0.0;
}

void SettlingElement::SetSampleTime(double sampleTime) {
  RampA.SetSampleTime(sampleTime);
  RampB.SetSampleTime(sampleTime);
  Filter.SetSampleTime(sampleTime);
  Derivative.SetSampleTime(sampleTime);
}

FilterCoefficients DesignFilterElement(uint32_t type, double fL, double dL, double fH, double dH, double t) {
  FilterCoefficients c{0.0, 0.0, 0.0, 0.0, 0.0};
  bool valid;
  switch (type) {
    case 1:
      valid = fL != 0.0;
      break;
    case 2:
      valid = fH != 0.0;
      break;
    case 3:
      valid = fL != 0.0 && fH != 0.0;
      break;
    case 4:
      valid = dL != 0.0 && fL != 0.0;
      break;
    case 5:
      valid = dH != 0.0 && fH != 0.0;
      break;
    case 6:
    case 7:
      valid = dL != 0.0 && dH != 0.0 && fL != 0.0 && fH != 0.0;
      break;
    default:
      valid = false;
      break;
  }
  // Only exact zeros are caught here; the result is a filter that passes its input unchanged.
  if (!valid || t == 0.0) {
    c.B0 = 1.0;
    return c;
  }
  const double wL = 2.0 * kPi * fL * t;
  const double wH = 2.0 * kPi * fH * t;
  switch (type) {
    case 1:
      c.A1 = -MathExp(-wL);
      c.B0 = 1.0 + c.A1;
      break;
    case 2: {
      // B0 + B1 = 0, so a constant input decays to 0.
      const double e = MathExp(-wH);
      c.B0 = e;
      c.B1 = -e;
      c.A1 = -e;
      break;
    }
    case 3: {
      c.A1 = -MathExp(-wL);
      const double z = MathExp(-wH);
      if (z != 1.0) {
        // Makes B0 + B1 equal 1 + A1, which gives a constant input gain 1.
        c.B0 = (1.0 + c.A1) / (1.0 - z);
        c.B1 = -z * c.B0;
      }
      break;
    }
    case 4: {
      // Bilinear-style biquad: q = d · sin ω, poles from (1 − q) / (1 + q).
      const double q = dL * MathSin(wL);
      c.A2 = (1.0 - q) / (1.0 + q);
      c.A1 = -(1.0 + c.A2) * MathCos(wL);
      // The numerator sums to 4 · B0, hence the quarter. For fL · T = 0.25 and dL = 0.5: q = 0.5,
      // A2 = 1/3, A1 = 0 and B0 = 1/3.
      c.B0 = (1.0 + c.A1 + c.A2) / 4.0;
      c.B2 = c.B0;
      c.B1 = 2.0 * c.B0;
      break;
    }
    case 5: {
      const double q = dH * MathSin(wH);
      c.A2 = (1.0 - q) / (1.0 + q);
      c.A1 = -(1.0 + c.A2) * MathCos(wH);
      // A1 changes sign because the gain is set at half the sampling frequency, where z = −1; the
      // numerator is 0 for a constant input.
      c.B0 = (1.0 - c.A1 + c.A2) / 4.0;
      c.B2 = c.B0;
      c.B1 = -2.0 * c.B0;
      break;
    }
    default: {  // 6 and 7: pole pair from fL, dL, zero pair from fH, dH (matched z-transform)
      c.A2 = MathExp(-2.0 * dL * wL);
      c.B2 = MathExp(-2.0 * dH * wH);
      c.B0 = 1.0;
      // The absolute value keeps the root real for a damping above 1.
      c.A1 = -2.0 * MathExp(-dL * wL) * MathCos(wL * std::sqrt(std::fabs(1.0 - dL * dL)));
      c.B1 = -2.0 * MathExp(-dH * wH) * MathCos(wH * std::sqrt(std::fabs(1.0 - dH * dH)));
      const double zeros = c.B0 + c.B1 + c.B2;
      if (zeros != 0.0) {
        const double scale = (1.0 + c.A1 + c.A2) / zeros;  // gain 1 at zero frequency
        c.B0 *= scale;
        c.B1 *= scale;
        c.B2 *= scale;
      }
      break;
    }
  }
  return c;
}

}  // namespace QbIoKyr
