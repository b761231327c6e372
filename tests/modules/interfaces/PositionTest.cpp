// The geometry a module answers from its type record: the four positions of
// primary 36-39, the margins and tolerances, the on-module test (103) with
// its strict bounds, the newer generation's scaled values and its mirrored
// positions, and the empty record of code 514.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/support/ModuleRowSupport.h"

namespace moduletest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct GeometryCase {
  uint32_t code;
  double scaling;  // in the configuration record
  double length, lowerMargin, upperMargin, lowerTolerance, upperTolerance;
  double positions[4];  // primary 36 to 39
  // Positions with the on-module answer each gets.
  struct Probe {
    double x;
    bool on;
  } probes[8];
};

const GeometryCase kGeometry[] = {
    {2, 1.0, 250.0, 4.0, 4.0, 4.0, 4.0, {-4.0, 4.0, 246.0, 254.0},
     {{-3.9, true}, {-4.0, false}, {253.9, true}, {254.0, false}, {0.0, true}, {kNaN, false}, {kInf, false},
      {-kInf, false}}},
    // Scaling does not touch the encoder family's geometry.
    {18, 3.0, 249.0, 4.0, 4.0, 4.0, 4.0, {-4.0, 4.0, 245.0, 253.0},
     {{-3.99, true}, {-4.0, false}, {252.99, true}, {253.0, false}, {-100.0, false}, {kNaN, false}, {400.0, false},
      {100.0, true}}},
    {257, 1.0, 250.0, 30.0, 30.0, 4.0, 4.0, {-30.0, 30.0, 220.0, 280.0},
     {{-29.99, true}, {-30.0, false}, {279.99, true}, {280.0, false}, {125.0, true}, {kNaN, false}, {-31.0, false},
      {281.0, false}}},
    // The 45-coil types test the tolerances, not the margins.
    {513, 1.0, 750.0, 45.0, 45.0, 4.0, 4.0, {-45.0, 45.0, 705.0, 795.0},
     {{-3.9, true}, {-4.0, false}, {753.9, true}, {754.0, false}, {-10.0, false}, {790.0, false}, {kNaN, false},
      {375.0, true}}},
    // No type record: nothing is on the module and every value is 0.
    {514, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, {0.0, 0.0, 0.0, 0.0},
     {{0.0, false}, {1.0, false}, {-1.0, false}, {375.0, false}, {kNaN, false}, {kInf, false}, {-0.5, false},
      {0.5, false}}},
    // The newer generation scales length and margins, and its upper
    // hand-over position is the length.
    {1025, 1.0, 170.0, 275.0, 275.0, 4.0, 4.0, {-275.0, 275.0, 170.0, 445.0},
     {{-274.9, true}, {-275.0, false}, {444.9, true}, {445.0, false}, {0.0, true}, {kNaN, false}, {500.0, false},
      {-300.0, false}}},
    {1025, 2.0, 340.0, 550.0, 550.0, 4.0, 4.0, {-550.0, 550.0, 340.0, 890.0},
     {{-549.9, true}, {-550.0, false}, {889.9, true}, {890.0, false}, {445.0, true}, {kNaN, false}, {-kInf, false},
      {900.0, false}}},
    // The test module uses the unscaled values.
    {1026, 2.0, 250.0, 4.0, 4.0, 4.0, 4.0, {-4.0, 4.0, 246.0, 254.0},
     {{-3.9, true}, {-4.0, false}, {253.9, true}, {254.0, false}, {kNaN, false}, {125.0, true}, {508.0, false},
      {-8.0, false}}},
};

using PositionTest = ModuleTest;

void ExpectGeometry(const GeometryCase& c, IMotorModule* motor,
                    ModulePrimaryOperations<ObjectBase>* primary) {
  EXPECT_EQ(motor->GetLength(), c.length);
  EXPECT_EQ(motor->GetLowerMargin(), c.lowerMargin);
  EXPECT_EQ(motor->GetUpperMargin(), c.upperMargin);
  EXPECT_EQ(motor->GetLowerPositionTolerance(), c.lowerTolerance);
  EXPECT_EQ(motor->GetUpperPositionTolerance(), c.upperTolerance);
  EXPECT_EQ(primary->GetMinPosition(), c.positions[0]);
  EXPECT_EQ(primary->GetLowerHandOverPosition(), c.positions[1]);
  EXPECT_EQ(primary->GetUpperHandOverPosition(), c.positions[2]);
  EXPECT_EQ(primary->GetMaxPosition(), c.positions[3]);
  for (const GeometryCase::Probe& probe : c.probes) EXPECT_EQ(motor->IsPositionOnModule(probe.x), probe.on) << probe.x;
}

TEST_F(PositionTest, PositionsAndOnModuleTestPerFamily) {
  for (const GeometryCase& c : kGeometry) {
    SCOPED_TRACE(testing::Message() << c.code << " scaling " << c.scaling);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(c.code);
    ModuleConfigRecord* record = module->Motor()->GetConfigRecord();
    record->scaling = c.scaling;
    record->inverseScaling = 1.0 / c.scaling;
    auto* primary = static_cast<ModulePrimaryOperations<ObjectBase>*>(
        static_cast<MotorModuleBase*>(module->Motor()));
    // From the record, then from the row.
    ExpectGeometry(c, module->Motor(), primary);
    ModuleRows rows{module->Motor()};
    rows.Bind();
    ExpectGeometry(c, module->Motor(), primary);
  }
}

TEST_F(PositionTest, MapPositionMirrorsOnlyTheNewerGenerationWithAnotherPolarity) {
  ModuleObject<OnaModule<OnaModule_TypeInfo>> ona;
  std::unique_ptr<AnyModule> standard = MakeModuleOfCode(2);
  std::unique_ptr<AnyModule> test = MakeModuleOfCode(1026);
  // Mirrored on the record's length, unscaled.
  ona->GetConfigRecord()->scaling = 2.0;
  struct Row {
    uint32_t polarity;
    float position;
    float ona;
  };
  const Row rows[] = {{1, 12.5f, 12.5f}, {1, -3.0f, -3.0f}, {2, 12.5f, 157.5f}, {2, 170.0f, 0.0f},
                      {2, 200.0f, -30.0f}, {0, 20.0f, 150.0f}, {0xFFFFFFFF, 0.0f, 170.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.polarity);
    ona->SetPolarity(row.polarity);
    EXPECT_EQ(ona->GetPolarity(), row.polarity);
    EXPECT_EQ(ona->MapPosition(row.position), row.ona) << row.position;
    EXPECT_EQ(standard->Motor()->MapPosition(row.position), row.position);
    EXPECT_EQ(test->Motor()->MapPosition(row.position), row.position);
  }
  EXPECT_EQ(standard->Motor()->GetPolarity(), 1u);
  EXPECT_EQ(test->Motor()->GetPolarity(), 1u);
}

}  // namespace
}  // namespace moduletest
