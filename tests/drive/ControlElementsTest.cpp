// The control elements: each element's step, limits, setters and resets, as
// tables of inputs and outputs worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "drive/ControlElements.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;

namespace {

// The reciprocal of this sample time is 4000, the figure the DElement tests expect for a unit step
// at gain 1.
constexpr double kT = 0.00025;
constexpr double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PElement, ScalesAndKeepsItsOutput) {
  PElement p(2.5);
  EXPECT_DOUBLE_EQ(p.Step(2.0), 5.0);
  EXPECT_DOUBLE_EQ(p.Output, 5.0);
  EXPECT_DOUBLE_EQ(PElement().Step(3.0), 0.0);
}

TEST(IElement, SumsGainTimesInput) {
  IElement i(0.5);
  EXPECT_DOUBLE_EQ(i.Step(2.0), 1.0);
  EXPECT_DOUBLE_EQ(i.Step(-4.0), -1.0);
  EXPECT_DOUBLE_EQ(i.Sum, -1.0);
}

// The first step differences against a previous input of 0, so 0 gives 0. The jump to 1 gives 1 /
// 0.00025 = 4000, and the repeated 1 gives 0 again.
TEST(DElement, DifferencesOverTheSampleTime) {
  DElement d(kT, 1.0);
  const double inputs[] = {0.0, 1.0, 1.0};
  const double outputs[] = {0.0, 4000.0, 0.0};
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(d.Step(inputs[k]), outputs[k]) << k;
  EXPECT_DOUBLE_EQ(d.PreviousInput, 1.0);
}

TEST(DElement, RefusesASampleTimeThatIsNotPositive) {
  // A constructor has no result to report a bad time with, so it leaves the inverse at 0. The step
  // then answers 0 instead of dividing by zero.
  DElement withoutTime(0.0, 1.0);
  EXPECT_DOUBLE_EQ(withoutTime.InverseSampleTime, 0.0);
  EXPECT_DOUBLE_EQ(withoutTime.Step(1.0), 0.0);

  DElement d(kT, 1.0);
  // NaN compares false with everything, so a plain "t <= 0" check would let it in. A refused time
  // must leave the earlier inverse of 4000 in force.
  for (double t : {0.0, -1.0, kNaN}) {
    EXPECT_EQ(d.SetSampleTime(t), 0x706) << t;
    EXPECT_DOUBLE_EQ(d.InverseSampleTime, 4000.0) << t;
  }
  EXPECT_EQ(d.SetSampleTime(0.0005), QB_OK);
  EXPECT_DOUBLE_EQ(d.InverseSampleTime, 2000.0);
}

// Steps a weighted PI element with the normal weight 1.
double StepNormal(WeightedPiElement& pi, double e) { return pi.Step(e, 1.0, 0.0, 0.0, 0.0); }

// The integral time is set, so only the unset EnableMark keeps the sum at 0. The output is the
// proportional part alone, 2 · 0.5 = 1.
TEST(WeightedPiElement, WithoutTheMarkIsProportionalOnly) {
  WeightedPiElement pi;
  EXPECT_EQ(pi.SetParameter(0, 2.0), QB_OK);
  EXPECT_EQ(pi.SetParameter(4, 0.1), QB_OK);
  EXPECT_DOUBLE_EQ(StepNormal(pi, 0.5), 1.0);
  EXPECT_DOUBLE_EQ(pi.Integral, 0.0);
  EXPECT_DOUBLE_EQ(pi.Integrator.Sum, 0.0);
}

// The error 1.0 is clamped to 0.25 for the integrator only, while the proportional part still sees
// all of it. Each step thus adds 10 · 0.25 = 2.5, and ten steps reach the limit of 25.
TEST(WeightedPiElement, IntegratesTheClampedErrorUpToItsLimit) {
  WeightedPiElement pi;
  pi.SetParameter(0, 10.0);
  pi.SetParameter(4, 1.0);  // Ki = 10
  EXPECT_DOUBLE_EQ(pi.Integrator.Gain, 10.0);
  pi.EnableMark = 1;
  for (int k = 1; k <= 10; ++k) {
    const double y = StepNormal(pi, 1.0);
    EXPECT_DOUBLE_EQ(pi.ClampedInput, 0.25);
    EXPECT_DOUBLE_EQ(pi.Integral, 2.5 * k) << k;
    EXPECT_DOUBLE_EQ(y, 10.0 + 2.5 * k) << k;
  }
  // An eleventh step would make 27.5. Sum has to be held at 25 along with Integral, or the excess
  // would have to be worked off before the output could turn back.
  StepNormal(pi, 1.0);
  EXPECT_DOUBLE_EQ(pi.Integral, 25.0);
  EXPECT_DOUBLE_EQ(pi.Integrator.Sum, 25.0);

  // From 25, twenty steps of −2.5 reach −25; the other ten show that the lower limit holds as
  // well.
  for (int k = 0; k < 30; ++k) StepNormal(pi, -1.0);
  EXPECT_DOUBLE_EQ(pi.Integral, -25.0);
  EXPECT_DOUBLE_EQ(pi.Integrator.Sum, -25.0);
}

TEST(WeightedPiElement, DeadBandEmptiesTheSumAndKeepsTheIntegral) {
  WeightedPiElement pi;
  pi.SetParameter(0, 10.0);
  pi.SetParameter(4, 1.0);
  pi.EnableMark = 1;
  StepNormal(pi, 0.1);  // integral 1.0
  EXPECT_DOUBLE_EQ(pi.Integral, 1.0);
  // An error of 0.005 lies inside the dead band: Sum is emptied, but the held Integral of 1.0
  // still goes into the output, giving 0.05 + 1.0.
  EXPECT_DOUBLE_EQ(StepNormal(pi, 0.005), 10.0 * 0.005 + 1.0);
  EXPECT_DOUBLE_EQ(pi.Integral, 1.0);
  EXPECT_DOUBLE_EQ(pi.Integrator.Sum, 0.0);
  // The band excludes its edge, so 0.01 integrates. Because Sum was emptied, Integral drops from
  // 1.0 to 10 · 0.01 = 0.1 instead of growing to 1.1.
  StepNormal(pi, 0.01);  // at the band's edge it integrates again, from the emptied sum
  EXPECT_DOUBLE_EQ(pi.Integral, 0.1);
}

TEST(WeightedPiElement, AStandstillWeightStopsAndEmptiesTheIntegrator) {
  struct Case {
    double w1, w3;
    bool stops;
  };
  // Each of the two weights is judged on its own: 0.99995 stops the integrator, while 0.9999 in
  // both places does not, although together they exceed 1.
  const Case cases[] = {{1.0, 0.0, true}, {0.0, 1.0, true}, {0.99995, 0.0, true},
                        {0.9999, 0.9999, false}, {0.5, 0.0, false}};
  for (const Case& c : cases) {
    WeightedPiElement pi;
    pi.SetParameter(0, 10.0);
    pi.SetParameter(4, 1.0);
    pi.EnableMark = 1;
    StepNormal(pi, 0.2);
    // The first weight is 0 here, yet in the cases that go on the integral still grows from 2.0 to
    // 4.0. The integral is not scaled by the weights; a standstill weight only stops it.
    pi.Step(0.2, 0.0, c.w1, 0.0, c.w3);
    if (c.stops) {
      EXPECT_EQ(pi.EnableMark, 0u) << c.w1 << " " << c.w3;
      EXPECT_DOUBLE_EQ(pi.Integral, 0.0);
      EXPECT_DOUBLE_EQ(pi.Integrator.Sum, 0.0);
    } else {
      EXPECT_EQ(pi.EnableMark, 1u) << c.w1 << " " << c.w3;
      EXPECT_DOUBLE_EQ(pi.Integral, 4.0);
    }
  }
}

TEST(WeightedPiElement, BlendsTheFourGainsByTheWeights) {
  WeightedPiElement pi;
  // The gains become 1, 2, 3 and 4, so the weights 0.1 to 0.4 give 0.1 + 0.4 + 0.9 + 1.6 = 3. With
  // weight 1 on the third gain alone, −2 gives −6.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pi.SetParameter(i, 1.0 + i), QB_OK);
  EXPECT_NEAR(pi.Step(1.0, 0.1, 0.2, 0.3, 0.4), 0.1 + 0.4 + 0.9 + 1.6, 1e-15);
  EXPECT_NEAR(pi.Step(-2.0, 0.0, 0.0, 1.0, 0.0), -6.0, 1e-15);
}

TEST(WeightedPiElement, SetsTheIntegralTimeByItsSign) {
  struct Case {
    double value;
    QbResult result;
    double tn, ki;
  };
  // The integrator gain is the first gain over the integral time: 2 / 0.5 = 4. Zero is accepted
  // and turns integration off instead of dividing by zero; a negative time or NaN is refused and
  // leaves 0.25 and 8 standing.
  const Case cases[] = {{0.5, QB_OK, 0.5, 4.0}, {0.0, QB_OK, 0.0, 0.0}, {-0.5, 0x706, 0.25, 8.0},
                        {kNaN, 0x706, 0.25, 8.0}};
  for (const Case& c : cases) {
    WeightedPiElement pi;
    pi.SetParameter(0, 2.0);
    pi.SetParameter(4, 0.25);  // Tn 0.25, Ki 8 before the case
    EXPECT_EQ(pi.SetParameter(4, c.value), c.result) << c.value;
    EXPECT_DOUBLE_EQ(pi.IntegralTime, c.tn) << c.value;
    EXPECT_DOUBLE_EQ(pi.Integrator.Gain, c.ki) << c.value;
  }
  WeightedPiElement pi;
  // Index 5, one past the integral time, answers 1, so a caller can tell an unknown index from a
  // refused value (0x706).
  EXPECT_EQ(pi.SetParameter(5, 1.0), 1);
}

TEST(WeightedPiElement, ResetAndClear) {
  WeightedPiElement pi;
  pi.SetParameter(0, 2.0);
  pi.SetParameter(2, 3.0);
  pi.SetParameter(4, 1.0);
  pi.EnableMark = 1;
  StepNormal(pi, 0.2);
  pi.Reset();
  EXPECT_EQ(pi.EnableMark, 0u);
  EXPECT_DOUBLE_EQ(pi.Integral, 0.0);
  EXPECT_DOUBLE_EQ(pi.Integrator.Sum, 0.0);
  EXPECT_DOUBLE_EQ(pi.Proportional[0].Gain, 2.0);

  // Reset cleared the mark, so it must be set again, or this step would leave Sum empty and the
  // check after Clear would prove nothing.
  pi.EnableMark = 1;
  StepNormal(pi, 0.2);
  pi.Clear();
  for (const PElement& p : pi.Proportional) EXPECT_DOUBLE_EQ(p.Gain, 0.0);
  EXPECT_DOUBLE_EQ(pi.Integrator.Gain, 0.0);
  EXPECT_DOUBLE_EQ(pi.Integrator.Sum, 0.0);
  EXPECT_EQ(pi.EnableMark, 1u);  // the owner's
}

// k of the blend ramp: exp(−2π T 0.843325 / (T + τ)).
double RampPole(double t, double tau) { return std::exp(-2.0 * kPi * t * 0.843325 / (t + tau)); }

TEST(BlendRamp, FadeInFromOneRestartsAtZeroAndSnapsToOne) {
  BlendRamp ramp;
  ramp.SetTimeConstant(0.05);
  ramp.SetSampleTime(kT);
  const double k = RampPole(kT, 0.05);
  // A and B form w = k · w + (1 − k) · target. With T = 250 µs and τ = 0.05, k is about 0.974, so
  // one step covers about 2.6 % of the remaining distance.
  EXPECT_DOUBLE_EQ(ramp.A, -k);
  EXPECT_DOUBLE_EQ(ramp.B, 1.0 - k);

  EXPECT_DOUBLE_EQ(ramp.FadeInStep(2.0), 2.0 * (1.0 - k));  // w restarted at 0, one step taken
  EXPECT_EQ(ramp.Started, 1);
  int steps = 1;
  double before = 0.0;
  // The cap of 10000 steps turns a ramp that never settles into a failed count instead of a
  // hanging test. The expected count is 201 steps, 50.25 ms, which is T + τ.
  while (ramp.Settled == 0 && steps < 10000) {
    before = ramp.Factor;
    ramp.FadeInStep(1.0);
    ++steps;
  }
  // w after n steps is 1 − kⁿ; it snaps at the first n with kⁿ < 0.005.
  const int expected = static_cast<int>(std::floor(std::log(0.005) / std::log(k))) + 1;
  EXPECT_EQ(steps, expected);
  EXPECT_LE(before, 0.995);
  EXPECT_DOUBLE_EQ(ramp.Factor, 1.0);
  EXPECT_DOUBLE_EQ(ramp.FadeInStep(3.0), 3.0);  // settled and started: no restart
}

TEST(BlendRamp, FadeOutDecaysToZeroAndFadesInAgain) {
  BlendRamp ramp;
  ramp.SetTimeConstant(0.05);
  ramp.SetSampleTime(kT);
  const double k = RampPole(kT, 0.05);
  // Fading out starts from the resting factor 1 without a restart, so one step leaves exactly k.
  EXPECT_DOUBLE_EQ(ramp.FadeOutStep(1.0), k);
  EXPECT_DOUBLE_EQ(ramp.Target, 0.0);
  int steps = 1;
  while (ramp.Settled == 0 && steps < 10000) {
    ramp.FadeOutStep(1.0);
    ++steps;
  }
  EXPECT_EQ(steps, static_cast<int>(std::floor(std::log(0.005) / std::log(k))) + 1);
  EXPECT_DOUBLE_EQ(ramp.Factor, 0.0);
  EXPECT_DOUBLE_EQ(ramp.FadeOutStep(1.0), 0.0);

  EXPECT_DOUBLE_EQ(ramp.FadeInStep(1.0), 1.0 - k);  // from 0, target 1 again
  EXPECT_DOUBLE_EQ(ramp.Target, 1.0);
  // Reset goes back to factor 1 but also clears Started, so the next fade-in begins at 0 again
  // instead of passing its input at full weight.
  ramp.Reset();
  EXPECT_DOUBLE_EQ(ramp.Factor, 1.0);
  EXPECT_EQ(ramp.Started, 0);
  EXPECT_EQ(ramp.Settled, 0);
}

TEST(BlendRamp, WithoutASampleTimeDoesNothing) {
  BlendRamp ramp;
  // Refused values leave the defaults, sample time 0 and time constant 1. Without a sample time
  // both steps hand the input through, and FadeOutStep does not even move Target to 0.
  ramp.SetSampleTime(0.0);
  ramp.SetSampleTime(kNaN);
  ramp.SetTimeConstant(-1.0);
  EXPECT_DOUBLE_EQ(ramp.SampleTime, 0.0);
  EXPECT_DOUBLE_EQ(ramp.TimeConstant, 1.0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(ramp.FadeInStep(2.0), 2.0);
    EXPECT_DOUBLE_EQ(ramp.FadeOutStep(2.0), 2.0);
  }
  EXPECT_DOUBLE_EQ(ramp.Target, 1.0);
}

TEST(SettlingElement, StartsAsTheTableGivesIt) {
  SettlingElement s;
  // The derivative value starts far from zero so that the very first step, which has no earlier
  // input to compare with, is not taken for a standstill.
  EXPECT_DOUBLE_EQ(s.DerivativeValue, 330.0);
  EXPECT_DOUBLE_EQ(s.FadeFactor, 1.0);
  EXPECT_DOUBLE_EQ(s.RampA.TimeConstant, 0.05);
  EXPECT_DOUBLE_EQ(s.RampB.TimeConstant, 0.05);
  EXPECT_EQ(s.Filter.Type, 2u);
  EXPECT_DOUBLE_EQ(s.Filter.HighPassFrequency, 2.0);
  EXPECT_DOUBLE_EQ(s.Filter.HighPassDamping, 0.7071);
  EXPECT_DOUBLE_EQ(s.Filter.B0, 1.0);  // no sample time yet: the pass design
  EXPECT_FALSE(s.IsSettled());
}

TEST(SettlingElement, OutsideTheWindowNeitherBlendsNorFades) {
  SettlingElement s;
  s.SetSampleTime(kT);
  s.Proportional.Gain = 2.0;
  s.Scale = 0.5;
  EXPECT_DOUBLE_EQ(s.Step(0.05, 1.0), (0.1 + 1.0) * 0.5);
  EXPECT_DOUBLE_EQ(s.DerivativeValue, 0.0);  // D gain 0
  // The output accumulates over the steps: each adds (2 · 0.05 + 1) · 0.5 = 0.55, so the second
  // answers 1.1. The derivative value is 0 by now, so it is the input of 0.05 that keeps the
  // element out of the window.
  EXPECT_DOUBLE_EQ(s.Step(0.05, 1.0), 2 * (0.1 + 1.0) * 0.5);
  EXPECT_DOUBLE_EQ(s.FilteredInput, 0.05);
  EXPECT_DOUBLE_EQ(s.FadeFactor, 1.0);
  EXPECT_DOUBLE_EQ(s.BlendFactor, 0.0);
  EXPECT_TRUE(s.IsSettled());
}

TEST(SettlingElement, NearStandstillFadesTheSecondInputAndBlendsTheFilter) {
  SettlingElement s;
  s.SetSampleTime(kT);
  s.Scale = 1.0;
  s.Step(0.0005, 1.0);  // derivative value 330 at first: no window yet
  EXPECT_DOUBLE_EQ(s.FadeFactor, 1.0);
  // The second step sees a derivative value of 0 and a small input, so both ramps move: the second
  // input's factor falls to k, and the blend rises towards 0.5, here to about 0.013.
  s.Step(0.0005, 1.0);
  const double k = RampPole(kT, 0.05);
  EXPECT_DOUBLE_EQ(s.FadeFactor, k);
  EXPECT_DOUBLE_EQ(s.BlendFactor, 0.5 * (1.0 - k));
  EXPECT_DOUBLE_EQ(s.FilteredInput, 0.0005);  // blend was 0 in this step
  s.Step(0.0005, 1.0);
  EXPECT_LT(s.FilteredInput, 0.0005);  // the high-pass part takes over
  // Leaving the standstill band inside the window fades the blend out.
  const double blend = s.BlendFactor;
  // An input of 0.01 is past the standstill band but still inside the window, whereas 0.05 in the
  // test before lies outside both.
  s.Step(0.01, 1.0);
  EXPECT_LT(s.BlendFactor, blend);

  // The gains are set just before the resets to tell them apart: Reset clears the running state
  // only, FullReset the gains as well.
  s.Proportional.Gain = 3.0;
  s.Derivative.Gain = 1.0;
  s.Reset();
  EXPECT_DOUBLE_EQ(s.Output, 0.0);
  EXPECT_DOUBLE_EQ(s.FadeFactor, 1.0);
  EXPECT_DOUBLE_EQ(s.BlendFactor, 0.0);
  EXPECT_FALSE(s.IsSettled());
  EXPECT_DOUBLE_EQ(s.Proportional.Gain, 3.0);
  s.FullReset();
  EXPECT_DOUBLE_EQ(s.Proportional.Gain, 0.0);
  EXPECT_DOUBLE_EQ(s.Derivative.Gain, 0.0);
}

// SetValue's indices 1 to 4 follow the order of the last four arguments: low-pass frequency and
// damping, then high-pass frequency and damping.
FilterSettingsBlock Settings(uint32_t type, double fL, double dL, double fH, double dH) {
  return FilterSettingsBlock{type, 0, fL, dL, fH, dH};
}

TEST(FilterElement, TypeOneLowPass) {
  FilterElement f;
  f.SetSampleTime(kT);
  f.SetSettings(Settings(1, 0.0, 0.0, 0.0, 0.0));
  EXPECT_DOUBLE_EQ(f.B0, 1.0);
  EXPECT_DOUBLE_EQ(f.Step(0.7), 0.7);  // fL 0 passes
  EXPECT_DOUBLE_EQ(f.Step(-0.3), -0.3);

  // The recursion below starts from y = 0, so the state left by the −0.3 step has to go. Type and
  // sample time survive, which lets SetValue design the 100 Hz low-pass straight away.
  f.Reset();
  f.SetValue(1, 100.0);
  EXPECT_NEAR(f.B0, 1.0 - std::exp(-0.05 * kPi), 1e-15);
  EXPECT_NEAR(f.B0, 0.1454, 5e-5);
  const double b0 = f.B0, a1 = f.A1;
  double y = 0.0;
  for (int k = 0; k < 5; ++k) {
    y = b0 * 1.0 - a1 * y;
    EXPECT_DOUBLE_EQ(f.Step(1.0), y) << k;
  }
}

TEST(FilterElement, SecondOrderStepFollowsItsDifferenceEquation) {
  FilterElement f;
  f.SetSampleTime(kT);
  f.SetSettings(Settings(4, 200.0, 0.7071, 0.0, 0.0));
  // The coefficients are read from the element itself, so this checks the recursion and its stored
  // history, not the design.
  const double a1 = f.A1, a2 = f.A2, b0 = f.B0, b1 = f.B1, b2 = f.B2;
  const double x[] = {1.0, 0.5, -0.25, 2.0, 0.0};
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (double xi : x) {
    const double y = b1 * x1 + b0 * xi - a1 * y1 + b2 * x2 - a2 * y2;
    EXPECT_DOUBLE_EQ(f.Step(xi), y);
    // The older value must be shifted before the newer one is overwritten, or both delays would
    // hold the same sample.
    x2 = x1;
    x1 = xi;
    y2 = y1;
    y1 = y;
  }
  f.Reset();
  EXPECT_DOUBLE_EQ(f.Step(1.0), b0);
}

TEST(FilterElement, SnapsTinyOutputsAndPassesUnknownTypes) {
  FilterElement f;
  f.SetSampleTime(kT);
  f.SetSettings(Settings(1, 100.0, 0.0, 0.0, 0.0));
  // Dividing by B0 makes the raw first output 1e-13. It is snapped to 0 and stored as 0, so no
  // tiny remainder lives on in the history.
  const double tiny = 1e-13 / f.B0;
  EXPECT_DOUBLE_EQ(f.Step(tiny), 0.0);
  EXPECT_DOUBLE_EQ(f.Y1, 0.0);

  FilterElement unknown;
  unknown.SetSampleTime(kT);
  unknown.SetSettings(Settings(9, 100.0, 0.7, 100.0, 0.7));
  EXPECT_DOUBLE_EQ(unknown.Step(1e-13), 1e-13);  // answered unchanged, no state
  EXPECT_DOUBLE_EQ(unknown.Y0, 0.0);
}

TEST(FilterElement, SettersDesignAgain) {
  FilterElement f;
  f.SetSettings(Settings(1, 100.0, 0.0, 0.0, 0.0));
  EXPECT_DOUBLE_EQ(f.B0, 1.0);  // no T yet
  f.SetSampleTime(0.0);
  EXPECT_DOUBLE_EQ(f.SampleTime, 0.0);
  f.SetSampleTime(kT);
  EXPECT_LT(f.B0, 1.0);

  f.SetType(0, true);  // locked
  EXPECT_EQ(f.Type, 1u);
  f.SetType(0, false);
  EXPECT_EQ(f.Type, 0u);
  EXPECT_DOUBLE_EQ(f.B0, 1.0);

  // The 100 Hz from the first settings outlasts both type changes, so setting only the damping
  // must give the same coefficients as a direct design with 100 Hz and 0.7.
  f.SetType(4, false);
  f.SetValue(2, 0.7);
  const FilterCoefficients c = DesignFilterElement(4, 100.0, 0.7, 0.0, 0.0, kT);
  EXPECT_DOUBLE_EQ(f.A1, c.A1);
  EXPECT_DOUBLE_EQ(f.A2, c.A2);
  EXPECT_DOUBLE_EQ(f.B0, c.B0);

  // An unknown index is ignored: the design stays as it was.
  f.SetValue(7, 1.0);
  EXPECT_DOUBLE_EQ(f.A1, c.A1);
  f.SetValue(3, 50.0);
  f.SetValue(4, 0.3);
  EXPECT_DOUBLE_EQ(f.HighPassFrequency, 50.0);
  EXPECT_DOUBLE_EQ(f.HighPassDamping, 0.3);
}

TEST(ControlElements, StepsResetsAndDesignsAllocateNothing) {
  WeightedPiElement pi;
  pi.SetParameter(0, 2.0);
  pi.SetParameter(4, 0.01);
  pi.EnableMark = 1;
  SettlingElement settling;
  settling.SetSampleTime(kT);
  FilterElement filter;
  filter.SetSampleTime(kT);
  BlendRamp ramp;
  ramp.SetSampleTime(kT);
  DElement d(kT, 1.0);

  // Counting starts after the elements are built and set up, so only steps, resets and redesigns
  // are measured.
  qbstandin::AllocationScope scope;
  double sum = 0.0;
  for (int k = 0; k < 1000; ++k) {
    const double x = std::sin(0.01 * k) * 0.02;
    sum += pi.Step(x, 1.0, 0.0, 0.0, 0.0) + settling.Step(x, 0.1) + filter.Step(x) + ramp.FadeInStep(x) + d.Step(x);
    if (k % 100 == 0) {
      // At k = 0, 100, … 600 the types come out as 1, 3, 5, 7, 2, 4, 6, so each of the seven is
      // designed once before the first repeats.
      filter.SetSettings(Settings(1 + k % 7, 100.0 + k, 0.7, 50.0, 0.5));
      pi.Reset();
      settling.Reset();
      ramp.Reset();
    }
  }
  EXPECT_EQ(scope.Count(), 0u);
  // A NaN from any step would stay in the sum to the end, so one check covers all 1000 rounds.
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
