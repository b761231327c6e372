// The filter design as a table of designs with coefficients worked out by
// hand, and the properties each type promises (unit gain at 0 or at the
// Nyquist frequency, pass-through when a needed value is missing).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "movercontrol/DiscreteFilter.h"
#include "movercontrol/FilterDesign.h"

namespace {

using namespace QbIoKyr::MoverControllerCore;

constexpr double T = 0.00025;

FilterCoefficients Design(const FilterDesignInput& in, double t = T) {
  FilterCoefficients c{};
  DesignDiscreteFilter(c, in, t);
  return c;
}

bool IsPassThrough(const FilterCoefficients& c) {
  return c.B0 == 1.0 && c.A1 == 0.0 && c.A2 == 0.0 && c.B1 == 0.0 && c.B2 == 0.0;
}

TEST(FilterDesign, FirstOrderLowPassAt100HzMatchesTheHandValues) {
  const FilterCoefficients c = Design({100.0, 0.0, 0.0, 0.0, kFilterLowPass1});
  EXPECT_EQ(c.FilterType, 1u);
  EXPECT_NEAR(c.A1, -0.854636, 1e-6);  // -exp(-2 pi 100 T) = -exp(-0.15708)
  EXPECT_NEAR(c.B0, 0.145364, 1e-6);
  DiscreteFilter f;
  double y = 0.0;
  for (int i = 0; i < 200; ++i) y = f.Step(1.0, &c);
  EXPECT_NEAR(y, 1.0, 1e-12);  // a constant settles at itself
}

// Designs that lack a value they need, have no filter type or no sample
// time pass their input, whatever the record held before.
TEST(FilterDesign, MissingValuesGivePassThrough) {
  struct Case {
    FilterDesignInput in;
    double t;
  } cases[] = {
      {{0.0, 0.0, 0.0, 0.0, kFilterNone}, T},          {{100.0, 0.7, 0.0, 0.0, kFilterNone6}, T},
      {{100.0, 0.7, 50.0, 0.7, 8}, T},                 {{0.0, 0.0, 0.0, 0.0, kFilterLowPass1}, T},
      {{100.0, 0.0, 0.0, 0.0, kFilterHighPass1}, T},   {{100.0, 0.0, 0.0, 0.0, kFilterLeadLag1}, T},
      {{100.0, 0.0, 0.0, 0.0, kFilterLowPass2}, T},    {{0.0, 0.0, 100.0, 0.0, kFilterHighPass2}, T},
      {{100.0, 0.7, 100.0, 0.0, kFilterPoleZero2}, T}, {{100.0, 0.7, 0.0, 0.0, kFilterLowPass2}, 0.0},
  };
  for (const Case& c : cases) {
    FilterCoefficients out{7, 5.0, 5.0, 5.0, 5.0, 5.0};  // an earlier design
    DesignDiscreteFilter(out, c.in, c.t);
    EXPECT_TRUE(IsPassThrough(out)) << "type " << c.in.FilterType;
    EXPECT_EQ(out.FilterType, c.in.FilterType);
  }
}

TEST(FilterDesign, LeadLagAndPoleZeroWithEqualPairsPassTheirInput) {
  const FilterCoefficients lead = Design({200.0, 0.0, 200.0, 0.0, kFilterLeadLag1});
  EXPECT_DOUBLE_EQ(lead.B0, 1.0);
  EXPECT_DOUBLE_EQ(lead.B1, lead.A1);
  for (double d : {0.3, 1.0, 1.5}) {
    const FilterCoefficients pz = Design({300.0, d, 300.0, d, kFilterPoleZero2});
    EXPECT_DOUBLE_EQ(pz.B0, 1.0) << d;
    EXPECT_DOUBLE_EQ(pz.B1, pz.A1) << d;
    EXPECT_DOUBLE_EQ(pz.B2, pz.A2) << d;
    DiscreteFilter f;
    for (int i = 0; i < 50; ++i) EXPECT_NEAR(f.Step(std::sin(i * 0.3), &pz), std::sin(i * 0.3), 1e-9) << d;
  }
}

TEST(FilterDesign, SecondOrderGains) {
  const FilterCoefficients low = Design({100.0, 0.7, 0.0, 0.0, kFilterLowPass2});
  EXPECT_NEAR(low.B0 + low.B1 + low.B2, 1.0 + low.A1 + low.A2, 1e-15);  // gain 1 at frequency 0
  EXPECT_NEAR((low.B0 + low.B1 + low.B2) / (1.0 + low.A1 + low.A2), 1.0, 1e-12);

  const FilterCoefficients high = Design({0.0, 0.0, 150.0, 0.5, kFilterHighPass2});
  DiscreteFilter f;
  double y = 0.0;
  for (int i = 0; i < 2000; ++i) y = f.Step(i % 2 == 0 ? 1.0 : -1.0, &high);
  EXPECT_NEAR(std::fabs(y), 1.0, 1e-9);  // gain 1 at the Nyquist frequency

  // A notch: zero damping below pole damping, unit gain at 0, deep at the
  // notch frequency.
  const FilterCoefficients notch = Design({400.0, 0.7, 400.0, 0.02, kFilterPoleZero2});
  EXPECT_NEAR((notch.B0 + notch.B1 + notch.B2) / (1.0 + notch.A1 + notch.A2), 1.0, 1e-12);
  DiscreteFilter n;
  double peak = 0.0;
  const double w = 2.0 * std::numbers::pi * 400.0 * T;
  for (int i = 0; i < 4000; ++i) {
    const double out = n.Step(std::sin(w * i), &notch);
    if (i > 3000) peak = std::max(peak, std::fabs(out));
  }
  EXPECT_LT(peak, 0.1);
}

TEST(FilterDesign, FirstOrderHighPassCoefficients) {
  const FilterCoefficients c = Design({0.0, 0.0, 50.0, 0.0, kFilterHighPass1});
  const double e = std::exp(-2.0 * std::numbers::pi * 50.0 * T);
  EXPECT_DOUBLE_EQ(c.B0, e);
  EXPECT_DOUBLE_EQ(c.B1, -e);
  EXPECT_DOUBLE_EQ(c.A1, -e);
}

}  // namespace
