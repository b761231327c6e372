// The sampled-time elements the drive's control modules and the group filter
// bank are built from: proportional, integral and derivative parts, a blend
// ramp that fades a factor between 0 and 1, a PI element whose proportional
// gain is blended over the drive's four weights, a settling element for
// standstill, a first- or second-order filter element and its design from
// corner frequencies and dampings.
//
// Each element is a plain object holding its state and parameters. Its owner
// calls the step once per drive cycle, in the drive's task, and sets the
// parameters from the configuration context while the cycle may run: every
// field is a relaxed atomic of its own width (drive/RelaxedValue.h). Nothing
// here allocates, locks or throws. Times in s, frequencies in Hz.
#pragma once

#include <cstdint>

#include "drive/RelaxedValue.h"
#include "drive/ServolinInterfaces.h"
#include "qb/QbTypes.h"

namespace QbIoKyr {

// Answer of a setter whose value is refused.
inline constexpr QbResult kElementValueRefused = 0x706;

// Below this magnitude a filter output is stored and answered as 0.
inline constexpr double kFilterOutputSnap = 2e-12;

// y = gain · x.
struct PElement {
  Relaxed<double> Output = 0.0;
  Relaxed<double> Gain = 0.0;

  PElement() = default;
  explicit PElement(double gain) : Gain(gain) {}
  double Step(double x);
};

// sum += gain · x.
struct IElement {
  Relaxed<double> Sum = 0.0;
  Relaxed<double> Gain = 0.0;

  IElement() = default;
  explicit IElement(double gain) : Gain(gain) {}
  double Step(double x);
};

// y = (x − previous x) · gain / T.
struct DElement {
  Relaxed<double> Output = 0.0;
  Relaxed<double> PreviousInput = 0.0;
  Relaxed<double> InverseSampleTime = 0.0;  // 1/s; 0 until a T > 0 is given
  Relaxed<double> Gain = 0.0;

  DElement() = default;
  DElement(double sampleTime, double gain);
  double Step(double x);
  // T > 0 sets the inverse and answers 0; otherwise 0x706, nothing changes.
  QbResult SetSampleTime(double sampleTime);
};

// A factor w that approaches its target (1 fading in, 0 fading out) as a
// first-order lag with corner frequency 0.843325 / (T + τ) Hz, snapped to the
// target within 0.005. Without a sample time it does not ramp: w goes to its
// target at once.
struct BlendRamp {
  Relaxed<uint8_t> Started = 0;
  Relaxed<uint8_t> Settled = 0;
  Relaxed<double> SampleTime = 0.0;    // T, s
  Relaxed<double> Target = 1.0;
  Relaxed<double> Factor = 1.0;        // w
  Relaxed<double> TimeConstant = 1.0;  // τ, s
  Relaxed<double> B = 1.0;
  Relaxed<double> A = 0.0;

  void SetSampleTime(double sampleTime);      // T > 0, else nothing
  void SetTimeConstant(double timeConstant);  // τ > 0, else nothing
  double FadeInStep(double x);
  double FadeOutStep(double x);
  void Reset();

 private:
  void Design();
  void Approach();
};

// A PI element whose proportional gain is the sum of four gains weighted by
// the drive's weights w0 normal, w1 standstill, w2 area, w3 area standstill.
// The integral runs only while neither standstill weight exceeds 0.9999, on
// the error clamped to ±0.25, with a dead band of 0.01 and a limit of ±25.
struct WeightedPiElement {
  Relaxed<uint32_t> EnableMark = 0;  // set and cleared by the owner
  Relaxed<double> LastInput = 0.0;
  Relaxed<double> Output = 0.0;
  Relaxed<double> Integral = 0.0;
  Relaxed<double> ClampedInput = 0.0;
  Relaxed<double> IntegralTime = 0.0;  // Tn, s
  IElement Integrator;                 // gain Ki
  PElement Proportional[4];            // Kp0 normal, Kp1 standstill, Kp2 area, Kp3 area standstill

  // Index 0-3: Kp0-Kp3, answers 0. Index 4: Tn (> 0: Ki = Kp0 / Tn; 0: Tn
  // and Ki 0; < 0: 0x706). Any other index: 1.
  QbResult SetParameter(uint32_t index, double value);
  double Step(double e, double w0, double w1, double w2, double w3);
  void Reset();  // enable mark, the integrator's sum and the integral 0
  void Clear();  // the four Kp, Ki and the sum 0
};

// A first- or second-order filter element with its own design.
struct FilterElement {
  Relaxed<double> SampleTime = 0.0;  // T, s
  Relaxed<double> X0 = 0.0, X1 = 0.0, X2 = 0.0;
  Relaxed<double> Y0 = 0.0, Y1 = 0.0, Y2 = 0.0;
  Relaxed<double> A1 = 0.0, A2 = 0.0, B0 = 1.0, B1 = 0.0, B2 = 0.0;
  Relaxed<uint32_t> Type = 0;
  Relaxed<uint32_t> Usage = 0;
  Relaxed<double> LowPassFrequency = 0.0;   // fL, Hz
  Relaxed<double> LowPassDamping = 0.0;     // dL
  Relaxed<double> HighPassFrequency = 0.0;  // fH, Hz
  Relaxed<double> HighPassDamping = 0.0;    // dH

  double Step(double x);
  void Reset();  // the six state values 0
  void SetSettings(const FilterSettingsBlock& settings);
  void SetSampleTime(double sampleTime);  // T > 0: design; else nothing
  // A different type replaces the current one and designs, unless locked.
  void SetType(uint32_t type, bool locked);
  // 1 fL, 2 dL, 3 fH, 4 dH, then design; another index changes nothing.
  void SetValue(uint32_t index, double value);

 private:
  void Design();
};

// Standstill settling: a PD part on the input, blended towards a high-pass
// filtered input near standstill, plus a second input faded out there, the
// sum scaled by M and accumulated.
struct SettlingElement {
  Relaxed<double> FilteredInput = 0.0;  // u
  Relaxed<double> Output = 0.0;         // accumulated
  Relaxed<double> DerivativeValue = 330.0;
  Relaxed<double> FadeFactor = 1.0;
  Relaxed<double> BlendFactor = 0.0;
  Relaxed<double> Scale = 0.0;  // M, set by the owner
  PElement Proportional;        // gain set by the owner
  BlendRamp RampA;
  BlendRamp RampB;
  FilterElement Filter;
  DElement Derivative;  // gain set by the owner

  SettlingElement();
  double Step(double x, double y);
  bool IsSettled() const;  // the derivative part's previous input is not 0
  void Reset();
  void FullReset();  // Reset, and the P and D gains 0
  void SetSampleTime(double sampleTime);
};

// Coefficients {a1, a2, b0, b1, b2} of y0 = b0·x0 + b1·x1 + b2·x2 − a1·y1 − a2·y2.
struct FilterCoefficients {
  double A1;
  double A2;
  double B0;
  double B1;
  double B2;
};

// The stage design of filter types 1-7 from the corner frequencies (Hz),
// dampings and the sample time T (s). An input that does not make a valid
// design of the type (a zero it needs, T = 0, type 0 or above 7) gives the
// pass design {0, 0, 1, 0, 0}. Types 1, 3, 4, 6 and 7 have gain 1 at zero
// frequency, type 5 at half the sampling frequency.
FilterCoefficients DesignFilterElement(uint32_t type, double lowPassFrequency, double lowPassDamping,
                                       double highPassFrequency, double highPassDamping, double sampleTime);

}  // namespace QbIoKyr
