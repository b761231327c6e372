#include "movercontrol/FilterDesign.h"

#include <cmath>
#include <numbers>

namespace QbIoKyr::MoverControllerCore {

namespace {

// The values a type needs to be a filter at all.
bool HasWhatTypeNeeds(const FilterDesignInput& in) {
  switch (in.FilterType) {
    case kFilterLowPass1:
      return in.LowPassFrequency != 0.0;
    case kFilterHighPass1:
      return in.HighPassFrequency != 0.0;
    case kFilterLeadLag1:
      return in.LowPassFrequency != 0.0 && in.HighPassFrequency != 0.0;
    case kFilterLowPass2:
      return in.LowPassDamping != 0.0 && in.LowPassFrequency != 0.0;
    case kFilterHighPass2:
      return in.HighPassDamping != 0.0 && in.HighPassFrequency != 0.0;
    case kFilterPoleZero2:
      return in.LowPassFrequency != 0.0 && in.LowPassDamping != 0.0 && in.HighPassFrequency != 0.0 &&
             in.HighPassDamping != 0.0;
    default:
      return false;  // 0, 6 and anything above 7 pass the input
  }
}

// The factor of the damped frequency in the pole-zero mapping: sqrt(1 - D^2)
// below critical damping, sqrt(D^2 - 1) from it on (the cosine is taken in
// both cases).
double DampedFactor(double d) { return d < 1.0 ? std::sqrt(1.0 - d * d) : std::sqrt(d * d - 1.0); }

}  // namespace

void DesignDiscreteFilter(FilterCoefficients& c, const FilterDesignInput& in, double T) {
  c = FilterCoefficients{in.FilterType, 0.0, 0.0, 0.0, 0.0, 0.0};
  if (T == 0.0 || !HasWhatTypeNeeds(in)) {
    c.B0 = 1.0;
    return;
  }
  const double wL = 2.0 * std::numbers::pi * in.LowPassFrequency * T;
  const double wH = 2.0 * std::numbers::pi * in.HighPassFrequency * T;
  const double DL = in.LowPassDamping;
  const double DH = in.HighPassDamping;
  switch (in.FilterType) {
    case kFilterLowPass1: {
      // Pole at exp(-wL), unit gain at frequency 0.
      const double e = std::exp(-wL);
      c.A1 = -e;
      c.B0 = 1.0 - e;
      break;
    }
    case kFilterHighPass1: {
      const double e = std::exp(-wH);
      c.B0 = e;
      c.B1 = -e;
      c.A1 = -e;
      break;
    }
    case kFilterLeadLag1: {
      c.A1 = -std::exp(-wL);
      const double z = -std::exp(-wH);
      // Unit gain at frequency 0: (B0 + B1) / (1 + A1) = 1.
      if (z != -1.0) c.B0 = (1.0 + c.A1) / (1.0 + z);
      c.B1 = z * c.B0;
      break;
    }
    case kFilterLowPass2: {
      const double s = std::sin(wL) * DL;
      c.A2 = (1.0 - s) / (1.0 + s);
      c.A1 = -(1.0 + c.A2) * std::cos(wL);
      c.B0 = c.B2 = (1.0 + c.A1 + c.A2) / 4.0;
      c.B1 = 2.0 * c.B0;
      break;
    }
    case kFilterHighPass2: {
      // Unit gain at the Nyquist frequency (z = -1).
      const double s = std::sin(wH) * DH;
      c.A2 = (1.0 - s) / (1.0 + s);
      c.A1 = -(1.0 + c.A2) * std::cos(wH);
      c.B0 = c.B2 = (1.0 - c.A1 + c.A2) / 4.0;
      c.B1 = -2.0 * c.B0;
      break;
    }
    case kFilterPoleZero2: {
      // Poles and zeros mapped by z = exp(sT), then scaled to unit gain at 0.
      c.A2 = std::exp(-2.0 * DL * wL);
      c.A1 = -2.0 * std::exp(-DL * wL) * std::cos(wL * DampedFactor(DL));
      c.B0 = 1.0;
      c.B1 = -2.0 * std::exp(-DH * wH) * std::cos(wH * DampedFactor(DH));
      c.B2 = std::exp(-2.0 * DH * wH);
      const double S = c.B0 + c.B1 + c.B2;
      if (S != 0.0) {
        const double k = (1.0 + c.A1 + c.A2) / S;
        c.B0 *= k;
        c.B1 *= k;
        c.B2 *= k;
      }
      break;
    }
    default:
      c.B0 = 1.0;
      break;
  }
}

FilterCoefficients DesignLowPass(uint32_t type, double frequency_Hz, double damping, double sampleTime_s) {
  FilterCoefficients c{};
  DesignDiscreteFilter(c, FilterDesignInput{frequency_Hz, damping, 0.0, 0.0, type}, sampleTime_s);
  return c;
}

}  // namespace QbIoKyr::MoverControllerCore
