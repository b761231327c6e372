// The filter step by type and the switch ramp, as sequences worked out by
// hand.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "movercontrol/DiscreteFilter.h"

namespace {

using namespace QbIoKyr::MoverControllerCore;

TEST(DiscreteFilter, StepUsesTheTermsOfItsType) {
  // Every coefficient set, so a term the type must not use shows.
  const FilterCoefficients c1{1, 0.5, 0.25, 2.0, 3.0, 4.0};
  DiscreteFilter f;
  EXPECT_DOUBLE_EQ(f.Step(1.0, &c1), 2.0);         // B0 x
  EXPECT_DOUBLE_EQ(f.Step(1.0, &c1), 2.0 - 1.0);   // B0 x - A1 y1; B1 ignored
  EXPECT_EQ(f.X1, 0.0);

  const FilterCoefficients c2{2, 0.5, 0.25, 2.0, 3.0, 4.0};
  DiscreteFilter g;
  EXPECT_DOUBLE_EQ(g.Step(1.0, &c2), 2.0);
  EXPECT_DOUBLE_EQ(g.Step(0.0, &c2), 3.0 - 1.0);  // B1 x1 - A1 y1
  EXPECT_EQ(g.X2, 0.0);

  const FilterCoefficients c4{4, 0.5, 0.25, 2.0, 3.0, 4.0};
  DiscreteFilter h;
  EXPECT_DOUBLE_EQ(h.Step(1.0, &c4), 2.0);
  EXPECT_DOUBLE_EQ(h.Step(0.0, &c4), 3.0 - 1.0);                   // y = 2
  EXPECT_DOUBLE_EQ(h.Step(0.0, &c4), 4.0 - 0.5 * 2.0 - 0.25 * 2.0);  // B2 x2 - A1 y1 - A2 y2
}

TEST(DiscreteFilter, NoFilterPassesAndLeavesTheOutput) {
  const FilterCoefficients c1{1, -0.5, 0.0, 0.5, 0.0, 0.0};
  DiscreteFilter f;
  f.Step(4.0, &c1);
  const double y = f.Y;
  for (uint32_t type : {0u, 6u, 8u}) {
    const FilterCoefficients none{type, 9.0, 9.0, 9.0, 9.0, 9.0};
    EXPECT_EQ(f.Step(7.0, &none), 7.0) << type;
    EXPECT_EQ(f.Y, y) << type;
    EXPECT_EQ(f.X, 7.0) << type;
  }
  EXPECT_EQ(f.Step(3.0, nullptr), 3.0);
  EXPECT_EQ(f.Y, y);
}

TEST(DiscreteFilter, TinyOutputsSnapToZero) {
  const FilterCoefficients gain{1, 0.0, 0.0, 1.0, 0.0, 0.0};
  DiscreteFilter f;
  EXPECT_EQ(f.Step(1e-12, &gain), 0.0);
  EXPECT_EQ(f.Step(-1.9e-12, &gain), 0.0);
  EXPECT_EQ(f.Step(2e-12, &gain), 2e-12);  // the bound itself stays
  f.Reset();
  EXPECT_EQ(f.X, 0.0);
  EXPECT_EQ(f.Y1, 0.0);
}

// With T = 250 µs and a time constant of 0.05 s the ramp follows
// w := B - A w from 0 and snaps within 1 - 0.995 of its target.
TEST(SwitchRamp, RisesFromZeroAndSnaps) {
  SwitchRamp ramp;
  ramp.SetSampleTime(0.00025);
  ramp.SetTimeConstant(0.05);
  const double e = std::exp(-2.0 * std::numbers::pi * 0.843325 * 0.00025 / (0.00025 + 0.05));
  EXPECT_DOUBLE_EQ(ramp.A, -e);
  EXPECT_DOUBLE_EQ(ramp.B, 1.0 - e);
  EXPECT_DOUBLE_EQ(ramp.Up(2.0), 2.0 * (1.0 - e));  // first rise starts from 0
  double w = 1.0 - e;
  int steps = 1;
  while (!ramp.Reached && steps < 10000) {
    const double expected = (1.0 - e) + e * w;
    const double got = ramp.Up(1.0);
    ++steps;
    if (!ramp.Reached) {
      EXPECT_DOUBLE_EQ(got, expected);
      EXPECT_LE(got, 1.0 - kSwitchRampTolerance);
    }
    w = got;
  }
  EXPECT_EQ(ramp.Weight, 1.0);
  EXPECT_EQ(ramp.Up(3.0), 3.0);
  // Down starts towards 0 from where it stands.
  EXPECT_DOUBLE_EQ(ramp.Down(1.0), e * 1.0);
  EXPECT_EQ(ramp.Target, 0.0);
  for (int i = 0; i < 10000 && !ramp.Reached; ++i) ramp.Down(1.0);
  EXPECT_EQ(ramp.Weight, 0.0);
  ramp.Reset();
  EXPECT_EQ(ramp.Weight, 1.0);
  EXPECT_EQ(ramp.Target, 1.0);
  EXPECT_EQ(ramp.Up(1.0), 1.0 - e);  // after a reset the rise starts from 0 again
}

TEST(SwitchRamp, WithoutSampleTimeNeverSnaps) {
  SwitchRamp ramp;  // B 1, A 0: every step lands exactly on the target
  EXPECT_EQ(ramp.Up(1.0), 1.0);
  EXPECT_EQ(ramp.Reached, 0);
  EXPECT_EQ(ramp.Down(1.0), 1.0);  // target stays 1 without sample time
  EXPECT_EQ(ramp.Reached, 0);
  ramp.SetSampleTime(0.0);
  ramp.SetTimeConstant(-1.0);
  EXPECT_EQ(ramp.SampleTime, 0.0);
  EXPECT_EQ(ramp.TimeConstant, 1.0);
}

TEST(SwitchRamp, ToleranceIsTheDifferenceOfDoubles) {
  EXPECT_EQ(kSwitchRampTolerance, 1.0 - 0.995);
  EXPECT_NE(kSwitchRampTolerance, 0.005);
}

}  // namespace
