// The fit model: the compiled-in curves' telling values, the grid built
// from them, the sensor rows, the reach of the fit around a position and
// the fit error's terms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signals/HallFitModel.h"

namespace {

using namespace QbIoKyr;

float Curve(uint32_t t, int32_t r) { return kHallResponseCurves[t][uint32_t(r + kHallCurveCentre)]; }

TEST(HallResponseCurves, TellingValues) {
  EXPECT_FLOAT_EQ(Curve(0, 0), -489.22f);
  EXPECT_FLOAT_EQ(Curve(0, -20), 300.78f);
  EXPECT_FLOAT_EQ(Curve(1, 31), -609.42f);
  EXPECT_FLOAT_EQ(Curve(1, -30), 630.59f);
  EXPECT_FLOAT_EQ(Curve(2, -20), 703.62f);
  const auto extreme = [](uint32_t t, bool largest) {
    float best = kHallResponseCurves[t][0];
    for (float v : kHallResponseCurves[t]) best = largest ? std::max(best, v) : std::min(best, v);
    return best;
  };
  EXPECT_FLOAT_EQ(extreme(0, true), 300.78f);
  EXPECT_FLOAT_EQ(extreme(1, false), -609.42f);
  EXPECT_FLOAT_EQ(extreme(1, true), 630.59f);
  EXPECT_FLOAT_EQ(extreme(2, true), 703.62f);
  for (uint32_t t : {3u, 6u, 9u}) {
    EXPECT_GE(std::max(std::fabs(extreme(t, true)), std::fabs(extreme(t, false))), 48.0f) << t;
    EXPECT_LE(std::max(std::fabs(extreme(t, true)), std::fabs(extreme(t, false))), 61.0f) << t;
  }
  for (uint32_t t : {4u, 5u, 7u, 8u, 10u, 11u}) EXPECT_LE(std::fabs(extreme(t, true)), 1.7f) << t;
  // One table after the other, 4-byte aligned.
  EXPECT_EQ(&kHallResponseCurves[1][0], &kHallResponseCurves[0][0] + kHallCurveSamples);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&kHallResponseCurves[0][0]) % 4, 0u);
}

// A model as the evaluation builds it, with its derived fields.
struct BuiltModel {
  BuiltModel() {
    model.LoadCurves();
    built = model.BuildGrid();
    model.RecomputeDerived(false);
  }
  HallFitModel model;
  bool built = false;
};

TEST(HallFitModelGrid, QuadsOfTheComponentsAndTheSensorRows) {
  BuiltModel m;
  ASSERT_TRUE(m.built);
  EXPECT_FALSE(m.model.HasCurveSource());
  EXPECT_EQ(m.model.FirstRelativeRow(), -173);
  EXPECT_EQ(m.model.QuadCount(), 3u * 348);
  const HallCurveQuad& q = m.model.Quads()[3 * 173 + 1];  // component 1 at r = 0
  EXPECT_EQ(q.a, Curve(1, 0));
  EXPECT_EQ(q.b, Curve(6, 0));
  EXPECT_EQ(q.c, Curve(7, 0));
  EXPECT_EQ(q.d, Curve(8, 0));
  ASSERT_EQ(m.model.SensorRowCount(), 45u);
  EXPECT_EQ(m.model.SensorRows()[0], 104u);
  EXPECT_EQ(m.model.SensorRows()[1], 137u);   // (16.666666 + 52) x 2 = 137.33
  EXPECT_EQ(m.model.SensorRows()[44], 1570u);  // (733.33 + 52) x 2
}

TEST(HallFitModelGrid, SourcesThatDisagreeBuildNothing) {
  for (int variant = 0; variant < 3; ++variant) {
    HallFitModel model;
    if (variant < 2) model.LoadCurves();
    if (variant == 0) model.Source()->firstRows[2] = -172;
    if (variant == 1) model.Source()->lengths[1] = 300;
    EXPECT_FALSE(model.BuildGrid()) << variant;
    EXPECT_EQ(model.QuadCount(), 0u) << variant;
  }
}

TEST(HallFitError, ReachOfTheSensorsAndTheTerms) {
  BuiltModel m;
  std::vector<double> values(135, 0.0);
  for (uint32_t i = 0; i < 135; ++i) values[i] = double(i % 7) - 3.0;
  FitProbe probe{};
  // A mover at 0.0 mm (row 100, e = -4) reaches sensors 0 and 1: with every
  // quad absent (a row far from all sensors) the error is their squared
  // values.
  probe.position = 0.0;
  float squares = 0.0f;
  for (uint32_t i = 0; i < 6; ++i) squares += float(values[i] * values[i]);
  EXPECT_FLOAT_EQ(m.model.FitError(60000, probe, values.data()), squares);
  // The curve term of a mover at row 100 for sensor 0 (row 104): r = 4.
  std::vector<double> zero(135, 0.0);
  float expected = 0.0f;
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t c = 0; c < 3; ++c) {
      const float a = kHallResponseCurves[c][m.model.SensorRows()[k] + 173 - 100];
      expected += a * a;
    }
  EXPECT_FLOAT_EQ(m.model.FitError(100, probe, zero.data()), expected);
  // Mirrored flips the sign of the first term: against the curves
  // themselves the error is four times the squares.
  std::vector<double> asCurves(135, 0.0);
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t c = 0; c < 3; ++c) asCurves[3 * k + c] = kHallResponseCurves[c][m.model.SensorRows()[k] + 173 - 100];
  EXPECT_FLOAT_EQ(m.model.FitError(100, probe, asCurves.data()), 0.0f);
  probe.mirrored = 1;
  EXPECT_FLOAT_EQ(m.model.FitError(100, probe, asCurves.data()), 4.0f * expected);
  // A load adds the b term (and c or d by its sign).
  probe.mirrored = 0;
  probe.load = 2.0;
  EXPECT_NE(m.model.FitError(100, probe, asCurves.data()), 0.0f);
  // Far beyond the module no sensor is in reach.
  probe.position = 2000.0;
  EXPECT_EQ(m.model.FitError(100, probe, values.data()), 0.0f);
  EXPECT_EQ(m.model.FitError(100, probe, nullptr), 0.0f);
}

TEST(HallFitProbe, LoadLessenedBySpeed) {
  FitProbe probe{};
  probe.load = 4.0;
  probe.speed = -1000.0;
  EXPECT_DOUBLE_EQ(probe.GetLoad(), (1.0 - 1000.0 * 0.25 * 0.000025) * 4.0);
}

}  // namespace
