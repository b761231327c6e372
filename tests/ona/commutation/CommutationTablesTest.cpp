// The Ona commutation tables: their curves and defaults, the range of the
// new and the legacy tables, and the amplitude and angle at the edges, in
// the middle and outside the range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ona/OnaCommutationTables.h"

namespace {

using namespace QbIoKyr;
using Kind = OnaCommutationTables::Kind;

constexpr double kUnit = 65536.0 / 48.0;  // angle units per mm

TEST(CommutationTables, CurvesAndDefaults) {
  OnaCommutationTables fresh(Kind::New);
  EXPECT_EQ(fresh.RangeBegin(), 0.0f);
  EXPECT_EQ(fresh.RangeEnd(), 1.0f);
  EXPECT_EQ(fresh.Config().Setting2, 4);
  EXPECT_EQ(fresh.Config().Setting3, 6);
  EXPECT_EQ(fresh.Config().Setting5, 48.0f);
  EXPECT_EQ(fresh.Config().Setting8, 3.0f);
  OnaCommutationTables legacy(Kind::Legacy);
  EXPECT_EQ(legacy.Config().Setting1, 0);
  EXPECT_EQ(legacy.Config().Setting3, 0);
  EXPECT_EQ(legacy.Config().Setting5, 0.0f);
  EXPECT_EQ(legacy.Config().Setting8, 0.0f);
  struct Counts {
    const SampledCurve& curve;
    int32_t count;
  };
  for (const Counts& c : {Counts{fresh.AmplitudeEntry(), 57}, Counts{fresh.AmplitudeExit(), 41},
                          Counts{fresh.AngleEntry(), 57}, Counts{fresh.AngleMiddle(), 49},
                          Counts{fresh.AngleExit(), 41}, Counts{legacy.AmplitudeEntry(), 55},
                          Counts{legacy.AmplitudeExit(), 55}, Counts{legacy.AngleEntry(), 55},
                          Counts{legacy.AngleMiddle(), 49}, Counts{legacy.AngleExit(), 55}}) {
    EXPECT_EQ(c.curve.Count(), c.count);
    EXPECT_EQ(c.curve.Step(), 1.0);
    EXPECT_EQ(c.curve.Start(), 0.0);
    EXPECT_EQ(c.curve.Mode(), SampledCurve::kModeLinear);
  }
  // Sample values at the curves' corners.
  EXPECT_EQ(fresh.AmplitudeEntry().Samples()[8], 0.0);
  EXPECT_EQ(fresh.AmplitudeEntry().Samples()[9], 0.150719);
  EXPECT_EQ(fresh.AmplitudeEntry().Samples()[15], 0.916086);
  EXPECT_EQ(fresh.AmplitudeEntry().Samples()[16], 1.0);
  EXPECT_EQ(fresh.AmplitudeExit().Samples()[25], 0.916086);
  EXPECT_EQ(fresh.AmplitudeExit().Samples()[31], 0.150719);
  EXPECT_EQ(fresh.AmplitudeExit().Samples()[32], 0.0);
  EXPECT_EQ(fresh.AngleEntry().Samples()[12], 8 * kUnit);
  EXPECT_EQ(fresh.AngleEntry().Samples()[56], 65536.0);
  EXPECT_EQ(fresh.AngleMiddle().Samples()[48], 65536.0);
  EXPECT_EQ(fresh.AngleExit().Samples()[28], 24 * kUnit);
  EXPECT_EQ(fresh.AngleExit().Samples()[36], 12 * kUnit);
  EXPECT_EQ(fresh.AngleExit().Samples()[40], 0.0);
  EXPECT_EQ(legacy.AmplitudeEntry().Samples()[5], 0.5);
  EXPECT_EQ(legacy.AmplitudeExit().Samples()[49], 0.5);
  EXPECT_EQ(legacy.AngleEntry().Samples()[3], 4 * kUnit);
  EXPECT_EQ(legacy.AngleEntry().Samples()[54], 65536.0);
  EXPECT_EQ(legacy.AngleExit().Samples()[50], 44 * kUnit);
}

TEST(CommutationTables, Ranges) {
  OnaCommutationTables tables(Kind::New);
  OnaCommutationConfig config{};
  EXPECT_TRUE(tables.SetRange(config));
  EXPECT_EQ(tables.RangeBegin(), -275.0f);  // w = 5 x 96 x 0.5 = 240
  EXPECT_EQ(tables.RangeEnd(), 445.0f);
  config.Setting2 = 2;
  config.Setting3 = 3;
  config.Setting5 = 40.0f;
  config.Setting8 = 7.0f;
  EXPECT_TRUE(tables.SetRange(config));
  EXPECT_EQ(tables.RangeBegin(), -75.0f);  // w = 2 x 40 x 0.5 = 40
  EXPECT_EQ(tables.RangeEnd(), 245.0f);
  EXPECT_EQ(tables.Config().Setting8, 7.0f);  // the whole record
  // A pitch without a whole millimetre cannot fold the middle.
  for (float pitch : {0.5f, 0.0f, -48.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
    config.Setting5 = pitch;
    EXPECT_FALSE(tables.SetRange(config)) << pitch;
  }
  OnaCommutationTables legacy(Kind::Legacy);
  config = OnaCommutationConfig{};
  config.Setting3 = 1;
  EXPECT_TRUE(legacy.SetRange(config));
  EXPECT_EQ(legacy.RangeBegin(), -102.0f);
  EXPECT_EQ(legacy.RangeEnd(), 102.0f);
  config.Setting3 = 4;
  config.Setting5 = 0.5f;  // not used by the legacy middle
  EXPECT_TRUE(legacy.SetRange(config));
  EXPECT_EQ(legacy.RangeEnd(), 390.0f);
}

struct Point {
  float x;
  float amplitude;
  double angle;
};

void ExpectPoints(const OnaCommutationTables& tables, std::initializer_list<Point> points) {
  for (const Point& p : points) {
    float amplitude = -1.0f, angle = -1.0f;
    tables.Evaluate(p.x, &amplitude, &angle, 2);
    EXPECT_FLOAT_EQ(amplitude, p.amplitude) << "x " << p.x;
    EXPECT_NEAR(angle, p.angle, 0.01) << "x " << p.x;
  }
}

TEST(CommutationTables, NewTablesWithTheDefaults) {
  OnaCommutationTables tables(Kind::New);
  ASSERT_TRUE(tables.SetRange(OnaCommutationConfig{}));
  // Range -275 to 445, lo -219, hi 405.
  ExpectPoints(tables, {
                           {-276.0f, 0.0f, 0.0},               // before the range
                           {-275.0f, 0.0f, 0.0},               // its begin
                           {-270.5f, 0.0f, 4.5 * kUnit},       // entry, amplitude still 0
                           {-260.0f, 0.916086f, 8 * kUnit},    // entry sample 15, angle held at 8 mm
                           {-250.0f, 1.0f, 17 * kUnit},        // 25 mm in: angle 17 mm
                           {-219.5f, 1.0f, 47.5 * kUnit},      // just before lo
                           {-219.0f, 1.0f, 0.0},               // lo: the middle starts at 0
                           {0.0f, 1.0f, 36864.0},              // 219 mm into the middle, 27 into its period
                           {405.0f, 1.0f, 0.0},                // hi: 13 whole periods, angle 0 again
                           {405.5f, 1.0f, 0.5 * kUnit},        // exit
                           {420.0f, 1.0f, 20480.0},            // 15 mm into the exit curve
                           {433.0f, 0.57735f, 24 * kUnit},     // exit: amplitude falling, angle held
                           {440.0f, 0.0f, 15 * kUnit},         // amplitude 0, angle falling
                           {445.0f, 0.0f, 0.0},                // the end
                           {445.5f, 0.0f, 0.0},                // beyond
                           {1000.0f, 0.0f, 0.0},
                       });
  // The angle word at lo comes from both sides: 65536 and 0 are one angle.
  float amplitude = 0.0f, angle = 0.0f;
  tables.Evaluate(-219.001f, &amplitude, &angle, 2);
  EXPECT_NEAR(angle, 65536.0, 2.0);
}

TEST(CommutationTables, LegacyTablesWithOneCoilGroup) {
  OnaCommutationTables tables(Kind::Legacy);
  OnaCommutationConfig config{};
  config.Setting3 = 1;
  ASSERT_TRUE(tables.SetRange(config));
  // Range -102 to 102, lo -48, hi 48: the middle is the 48 mm sawtooth.
  ExpectPoints(tables, {
                           {-103.0f, 0.0f, 0.0},
                           {-102.0f, 0.0f, 4 * kUnit},
                           {-97.0f, 0.5f, 4 * kUnit},
                           {-80.0f, 1.0f, 16 * kUnit},    // 22 mm in: angle 16 mm
                           {-48.0f, 1.0f, 65536.0},       // lo: the entry's end
                           {-47.5f, 1.0f, 0.5 * kUnit},   // the middle's start
                           {-24.0f, 1.0f, 24 * kUnit},
                           {-0.5f, 1.0f, 47.5 * kUnit},
                           {0.0f, 1.0f, 0.0},             // the next period
                           {47.5f, 1.0f, 47.5 * kUnit},
                           {48.0f, 1.0f, 0.0},            // hi: the exit's start
                           {60.0f, 1.0f, 12 * kUnit},
                           {97.0f, 0.5f, 44 * kUnit},
                           {99.0f, 0.3f, 44 * kUnit},
                           {102.0f, 0.0f, 44 * kUnit},    // the end: amplitude 0
                           {102.5f, 0.0f, 0.0},
                       });
}

TEST(CommutationTables, OtherModesAndUnusableRecords) {
  OnaCommutationTables tables(Kind::New);
  ASSERT_TRUE(tables.SetRange(OnaCommutationConfig{}));
  for (uint32_t mode : {0u, 1u, 3u}) {
    float amplitude = 5.0f, angle = 6.0f;
    tables.Evaluate(0.0f, &amplitude, &angle, mode);
    EXPECT_EQ(amplitude, 5.0f) << mode;
    EXPECT_EQ(angle, 6.0f) << mode;
  }
  // A pitch of 0.5 mm: the edges still evaluate, the middle gives no
  // current instead of dividing by zero.
  OnaCommutationConfig config{};
  config.Setting5 = 0.5f;
  EXPECT_FALSE(tables.SetRange(config));
  ExpectPoints(tables, {{100.0f, 0.0f, 0.0}});
  float amplitude = -1.0f, angle = -1.0f;
  tables.Evaluate(tables.RangeBegin() + 20.0f, &amplitude, &angle, 2);
  EXPECT_EQ(amplitude, 1.0f);
  // A position that is not a number: no current.
  ASSERT_TRUE(tables.SetRange(OnaCommutationConfig{}));
  tables.Evaluate(std::numeric_limits<float>::quiet_NaN(), &amplitude, &angle, 2);
  EXPECT_EQ(amplitude, 0.0f);
  EXPECT_EQ(angle, 0.0f);
}

}  // namespace
