// The stage design of filter types 1-7 against the transfer functions the
// designs stand for, and the inputs that give the pass design.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "drive/ControlElements.h"

using namespace QbIoKyr;

namespace {

// Compares designed coefficients with the frequency response they must produce.
// DesignFilterElement turns a type, two frequencies and two dampings into five coefficients, and
// Gain evaluates their transfer function at one frequency. Most checks sit at zero and at half the
// sampling frequency, where z⁻¹ is 1 and -1 and the expected gain is simple. The last test steps a
// FilterElement until it settles and compares its output with the same gains, which ties the
// recurrence to the design.
constexpr double kT = 0.00025;
constexpr double kPi = 3.14159265358979323846;

// |H(e^{jωT})| of y0 = b0 x0 + b1 x1 + b2 x2 − a1 y1 − a2 y2 at f Hz.
double Gain(const FilterCoefficients& c, double f, double t) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f * t);  // z⁻¹
  const std::complex<double> z2 = z1 * z1;
  // A1 and A2 are added here because the recurrence subtracts them.
  return std::abs((c.B0 + c.B1 * z1 + c.B2 * z2) / (1.0 + c.A1 * z1 + c.A2 * z2));
}

// 0.5 / 0.00025 = 2000 Hz.
constexpr double kNyquist = 0.5 / kT;

struct DesignCase {
  uint32_t type;
  double fL, dL, fH, dH;
};

TEST(DesignFilterElement, LowPassAndNotchTypesHaveGainOneAtZeroFrequency) {
  const DesignCase cases[] = {
      {1, 100.0, 0.0, 0.0, 0.0},    {3, 100.0, 0.0, 300.0, 0.0},  {4, 1000.0, 0.7071, 0.0, 0.0},
      {4, 50.0, 0.2, 0.0, 0.0},     {6, 300.0, 0.5, 400.0, 0.05}, {7, 300.0, 0.05, 400.0, 0.5},
      {6, 300.0, 1.5, 400.0, 1.0},  // dampings of 1 and more: the root of d² − 1
  };
  for (const DesignCase& c : cases) {
    const FilterCoefficients k = DesignFilterElement(c.type, c.fL, c.dL, c.fH, c.dH, kT);
    // At zero frequency the gain reduces to (B0 + B1 + B2) / (1 + A1 + A2), so the numerator has
    // to be scaled to the poles.
    EXPECT_NEAR(Gain(k, 0.0, kT), 1.0, 1e-12) << "type " << c.type << " fL " << c.fL;
  }
}

TEST(DesignFilterElement, SecondOrderHighPassHasGainOneAtHalfTheSamplingFrequency) {
  for (double fH : {100.0, 500.0, 1500.0}) {
    const FilterCoefficients k = DesignFilterElement(5, 0.0, 0.0, fH, 0.7071, kT);
    EXPECT_NEAR(Gain(k, kNyquist, kT), 1.0, 1e-12) << fH;
    EXPECT_NEAR(Gain(k, 0.0, kT), 0.0, 1e-12) << fH;
  }
}

TEST(DesignFilterElement, EachTypeShapesItsBand) {
  // Type 1 and 4: low-pass; 2: high-pass; 6: a notch at the zero pair.
  const FilterCoefficients lp1 = DesignFilterElement(1, 100.0, 0.0, 0.0, 0.0, kT);
  EXPECT_DOUBLE_EQ(lp1.A1, -std::exp(-2.0 * kPi * 100.0 * kT));
  EXPECT_DOUBLE_EQ(lp1.B0, 1.0 + lp1.A1);
  // The pole is about 0.855 and B0 about 0.145; at 1000 Hz, a quarter of the sampling frequency,
  // the gain is about 0.11.
  EXPECT_LT(Gain(lp1, 1000.0, kT), 0.2);

  const FilterCoefficients hp = DesignFilterElement(2, 0.0, 0.0, 100.0, 0.0, kT);
  const double e = std::exp(-2.0 * kPi * 100.0 * kT);
  EXPECT_DOUBLE_EQ(hp.B0, e);
  EXPECT_DOUBLE_EQ(hp.B1, -e);
  EXPECT_DOUBLE_EQ(hp.A1, -e);
  EXPECT_NEAR(Gain(hp, 0.0, kT), 0.0, 1e-15);
  // This high-pass is not scaled to gain one: z⁻¹ = -1 gives 2e / (1 + e), about 0.92 for e =
  // 0.855.
  EXPECT_NEAR(Gain(hp, kNyquist, kT), 2.0 * e / (1.0 + e), 1e-12);

  const FilterCoefficients lp2 = DesignFilterElement(4, 100.0, 0.7071, 0.0, 0.0, kT);
  EXPECT_DOUBLE_EQ(lp2.B2, lp2.B0);
  EXPECT_DOUBLE_EQ(lp2.B1, 2.0 * lp2.B0);
  // B0, 2 B0, B0 is a double zero at z = -1, since B0 - 2 B0 + B0 = 0.
  EXPECT_NEAR(Gain(lp2, kNyquist, kT), 0.0, 1e-12);
  EXPECT_LT(Gain(lp2, 1000.0, kT), 0.05);

  const FilterCoefficients lead = DesignFilterElement(3, 100.0, 0.0, 300.0, 0.0, kT);
  const double z = std::exp(-2.0 * kPi * 300.0 * kT);
  // The ratio B1 / B0 places the zero, and it comes from the second frequency, 300 Hz.
  EXPECT_DOUBLE_EQ(lead.B1, -z * lead.B0);

  // With both pairs at 400 Hz, the damping ratio 0.02 / 0.5 = 0.04 sets the approximate depth of
  // the notch.
  const FilterCoefficients notch = DesignFilterElement(6, 400.0, 0.5, 400.0, 0.02, kT);
  EXPECT_LT(Gain(notch, 400.0, kT), 0.1);
  EXPECT_NEAR(Gain(notch, 5.0, kT), 1.0, 0.01);
}

TEST(DesignFilterElement, InvalidInputsGiveThePassDesign) {
  struct Case {
    uint32_t type;
    double fL, dL, fH, dH, t;
  };
  // Each row spoils one input that its type uses and keeps the others valid, so a pass design can
  // only come from that input. The last row has a sample time of zero.
  const Case cases[] = {
      {0, 100, 0.7, 100, 0.7, kT}, {8, 100, 0.7, 100, 0.7, kT}, {1, 0, 0.7, 100, 0.7, kT},
      {2, 100, 0.7, 0, 0.7, kT},   {3, 0, 0.7, 100, 0.7, kT},   {3, 100, 0.7, 0, 0.7, kT},
      {4, 100, 0, 100, 0.7, kT},   {4, 0, 0.7, 100, 0.7, kT},   {5, 100, 0.7, 100, 0, kT},
      {5, 100, 0.7, 0, 0.7, kT},   {6, 100, 0.7, 100, 0, kT},   {7, 100, 0, 100, 0.7, kT},
      {7, 0, 0.7, 100, 0.7, kT},   {6, 100, 0.7, 0, 0.7, kT},   {4, 100, 0.7, 100, 0.7, 0.0},
  };
  for (const Case& c : cases) {
    const FilterCoefficients k = DesignFilterElement(c.type, c.fL, c.dL, c.fH, c.dH, c.t);
    EXPECT_EQ(k.A1, 0.0) << c.type;
    EXPECT_EQ(k.A2, 0.0) << c.type;
    EXPECT_EQ(k.B0, 1.0) << c.type;
    EXPECT_EQ(k.B1, 0.0) << c.type;
    EXPECT_EQ(k.B2, 0.0) << c.type;
  }
}

// The element's steady state meets the transfer function: a constant input
// settles at H(1), an alternating one at H(−1).
TEST(FilterElement, SettlesAtTheGainOfItsDesign) {
  const DesignCase cases[] = {{1, 200.0, 0.0, 0.0, 0.0}, {4, 500.0, 0.5, 0.0, 0.0}, {5, 0.0, 0.0, 500.0, 0.7},
                              {6, 300.0, 0.5, 600.0, 0.1}};
  for (const DesignCase& c : cases) {
    FilterElement f;
    f.SetSampleTime(kT);
    f.SetSettings(FilterSettingsBlock{c.type, 0, c.fL, c.dL, c.fH, c.dH});
    const FilterCoefficients k = DesignFilterElement(c.type, c.fL, c.dL, c.fH, c.dH, kT);
    double y = 0.0;
    for (int n = 0; n < 4000; ++n) y = f.Step(1.0);
    EXPECT_NEAR(y, Gain(k, 0.0, kT), 1e-9) << c.type;
    // Clears the state left by the constant input before the alternating one starts.
    f.Reset();
    // Alternating signs are a signal at half the sampling frequency. The loop ends on an input of
    // -1, hence the absolute value below.
    for (int n = 0; n < 4000; ++n) y = f.Step(n % 2 ? -1.0 : 1.0);
    EXPECT_NEAR(std::fabs(y), Gain(k, kNyquist, kT), 1e-9) << c.type;
  }
}

}  // namespace
