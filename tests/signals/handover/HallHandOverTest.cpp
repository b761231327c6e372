// The hall families' hand-over and searches: the joint search of two hall
// modules in the lower module's coordinates, a hall module between encoder
// modules, the lookups in states 1 and 2, the score floor, neighbour rows
// outside a shorter table, and the 45-coil pair fit with its shift.
#include <gtest/gtest.h>

#include "qb/AllocationCounter.h"
#include "signals/hall/HallTestSupport.h"
#include "signals/handover/HandOverSupport.h"

namespace handovertest {
namespace {

using halltest::BellSnapshot;
using halltest::BellTable;
using halltest::BoundHall;

// A 15-coil hall evaluation running (state 4) over a table from -50 to
// 300 mm at 1 mm, on a module of 250 mm with margins of 30 mm.
template <uint32_t Code>
struct HallOnModule {
  static constexpr uint32_t kValues = HallSensorEvaluation<Code>::kValues;
  explicit HallOnModule(uint32_t rows = 351) {
    hall.Collect();
    hall.evaluation.HoldTable(BellTable(kValues, 1.0, -50.0, rows));
    module.hall = &hall.evaluation;
    module.lowerMargin = 30.0;
    module.upperMargin = 30.0;
  }
  // The corrected values of a mover at x in this module's coordinates.
  void MoverAt(double x) {
    const std::vector<double> values = BellSnapshot(kValues, {x});
    for (uint32_t i = 0; i < kValues; ++i) hall.corrected[i] = values[i];
  }
  BoundHall<Code> hall;
  PlacedModule module;
};

TEST(HallHandOver, TwoHallModulesSearchJointlyInTheLowerModulesCoordinates) {
  HallOnModule<257> lower, upper;
  coretest::FakeTrackTopology topology = TrackOf({&lower.module, &upper.module});
  lower.MoverAt(270.0);
  upper.MoverAt(20.0);
  // On the upper module near its start.
  MoverPositionState state;
  state.currentModuleIndex = 1;
  state.currentHandOver = {20.5, 0.0};
  state.valid = 1;
  upper.module.HandOver(&state, &topology);
  EXPECT_EQ(state.moduleSideCount, 0u);
  EXPECT_EQ(state.neighbourModuleIndex, 0u);
  EXPECT_EQ(state.valid, 1);
  EXPECT_NEAR(state.currentHandOver.position, 20.0, 0.1);
  EXPECT_NEAR(state.neighbourHandOver.position, 270.0, 0.1);
  EXPECT_EQ(state.neighbourHandOver.score, state.currentHandOver.score);
  EXPECT_EQ(state.moduleValueA, state.currentHandOver.score);
  EXPECT_TRUE(lower.module.handedIn.empty());  // no hand-in between hall modules

  // The same mover seen from the lower module near its end: pair 3 in the
  // upper module's coordinates.
  MoverPositionState fromBelow;
  fromBelow.currentModuleIndex = 0;
  fromBelow.currentHandOver = {269.5, 0.0};
  lower.module.HandOver(&fromBelow, &topology);
  EXPECT_EQ(fromBelow.moduleSideCount, 2u);
  EXPECT_EQ(fromBelow.neighbourModuleIndex, 1u);
  EXPECT_NEAR(fromBelow.currentHandOver.position, 270.0, 0.1);
  EXPECT_NEAR(fromBelow.neighbourHandOver.position, 20.0, 0.1);
  EXPECT_NEAR(fromBelow.currentHandOver.position, state.neighbourHandOver.position, 1e-9);
}

TEST(HallHandOver, AHallModuleBetweenEncoderModulesHandsInWithLengthValueAndOffset) {
  EncoderOnModule before, after;
  HallOnModule<257> hall;
  before.module.lengthValue = 2.0;
  before.module.offsetValue = 0.5;
  hall.module.lengthValue = 1.0;
  hall.module.offsetValue = 0.25;
  coretest::FakeTrackTopology topology = TrackOf({&before.module, &hall.module, &after.module});
  struct Case {
    double p;
    uint32_t code;
    PlacedModule* neighbour;
    double handedIn;
  };
  const Case cases[] = {{10.0, 0, &before.module, 10.0 + 250.0 + 2.0 + 0.5},
                        {240.0, 2, &after.module, 240.0 - 250.0 - 1.0 - 0.25},
                        {125.0, 1, nullptr, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    before.module.handedIn.clear();
    after.module.handedIn.clear();
    hall.MoverAt(c.p);
    MoverPositionState state;
    state.currentModuleIndex = 1;
    state.currentHandOver = {c.p + 0.5, 0.0};
    state.valid = 1;
    hall.module.HandOver(&state, &topology);
    EXPECT_EQ(state.moduleSideCount, c.code);
    EXPECT_EQ(state.valid, 1);
    EXPECT_NEAR(state.currentHandOver.position, c.p, 0.1);
    if (!c.neighbour) {
      EXPECT_TRUE(before.module.handedIn.empty() && after.module.handedIn.empty());
      continue;
    }
    // The expected position on entry is what is handed in, not the result.
    ASSERT_EQ(c.neighbour->handedIn.size(), 1u);
    EXPECT_DOUBLE_EQ(c.neighbour->handedIn[0], c.handedIn + 0.5);
  }
}

TEST(HallHandOver, LookupsByStateAndScoreFloor) {
  // State 2 (collecting): found, the position as it was.
  {
    BoundHall<257> collecting;
    ASSERT_EQ(collecting.evaluation.GetState(), kHallCollecting);
    PositionReading pair{12.0, 3.0};
    EXPECT_TRUE(collecting.evaluation.FindPosition(&pair));
    EXPECT_EQ(pair.position, 12.0);
    EXPECT_EQ(pair.score, 3.0);
  }
  // State 1 (no identity, no table): not found and the state stays 1, so
  // that the identity step's binding still comes; the hand-over still
  // hands over and clears valid.
  {
    HallSensorEvaluation<257> initialised;
    initialised.Initialize();
    EncoderOnModule before;
    before.Peak(260.0);
    PlacedModule module;
    module.hall = &initialised;
    module.lowerMargin = module.upperMargin = 30.0;
    coretest::FakeTrackTopology topology = TrackOf({&before.module, &module});
    MoverPositionState state;
    state.currentModuleIndex = 1;
    state.currentHandOver = {10.0, 0.0};
    state.valid = 1;
    module.HandOver(&state, &topology);
    EXPECT_EQ(initialised.GetState(), kHallInitialised);
    EXPECT_EQ(state.valid, 0);
    EXPECT_EQ(state.moduleSideCount, 0u);
    EXPECT_EQ(before.module.handedIn.size(), 1u);
    EXPECT_EQ(state.currentHandOver.position, 10.0);
    PositionReading pair{10.0, 0.0};
    EXPECT_FALSE(initialised.FindPosition(&pair));
    EXPECT_EQ(initialised.GetState(), kHallInitialised);
  }
  // Type 258 (48 values) under the floor of -2000000.0: every value off by
  // c makes the best score -48 c^2.
  struct Case {
    double best;
    bool found;
  };
  for (const Case& c : {Case{-2100000.0, false}, Case{-1900000.0, true}, Case{-2000000.0, true}}) {
    SCOPED_TRACE(c.best);
    HallOnModule<258> hall;
    hall.MoverAt(100.0);
    const double offset = std::sqrt(-c.best / 48.0);
    for (uint32_t i = 0; i < 48; ++i) hall.hall.corrected[i] += offset;
    PositionReading pair{100.4, 0.0};
    EXPECT_EQ(hall.hall.evaluation.FindPosition(&pair), c.found);
    if (c.found) {
      EXPECT_NEAR(pair.position, 100.0, 0.1);
    } else {
      EXPECT_EQ(pair.position, 100.4);
    }
  }
}

// A negative Offset puts the neighbour's rows of the joint search beyond a
// shorter neighbour table: those rows score with the own table alone, and
// nothing is read beyond either table (ASan).
TEST(HallHandOver, NeighbourRowsOutsideAShorterTableScoreWithTheOwnTable) {
  HallOnModule<257> lower;
  HallOnModule<257> upper(60);  // rows for -50 .. 9 mm only
  lower.module.offsetValue = -40.0;
  lower.MoverAt(230.0);
  upper.MoverAt(20.0);
  // ext = 250 - 40 = 210: own rows r map to neighbour rows r - 210, past
  // the neighbour's 60 rows around the mover.
  PositionReading joint{230.5, 0.0};
  ASSERT_TRUE(lower.hall.evaluation.FindPositionWithNeighbour(&joint, 210.0, &upper.hall.evaluation));
  PositionReading alone{230.5, 0.0};
  ASSERT_TRUE(lower.hall.evaluation.FindPosition(&alone));
  EXPECT_EQ(joint.position, alone.position);
  EXPECT_EQ(joint.score, alone.score);
  // A negative overlap maps own rows onto higher neighbour rows.
  PositionReading negative{230.5, 0.0};
  EXPECT_TRUE(lower.hall.evaluation.FindPositionWithNeighbour(&negative, -500.0, &upper.hall.evaluation));
  EXPECT_EQ(negative.position, alone.position);
}

// --- 45 coils --------------------------------------------------------------------------------------

// The corrected values the fit model predicts for a mover at x without a
// load: the a-term of each component of every sensor.
std::vector<double> FitSnapshot(const HallFitModel& model, double x) {
  std::vector<double> values(135, 0.0);
  const int64_t r = model.RowOf(x);
  const int64_t centre = -int64_t(model.FirstRelativeRow());
  for (uint32_t k = 0; k < 45; ++k) {
    const int64_t index = 3 * (int64_t(model.SensorRows()[k]) + centre - r);
    if (index < 0 || index + 2 >= int64_t(model.QuadCount())) continue;
    for (uint32_t c = 0; c < 3; ++c) values[3 * k + c] = model.Quads()[index + c].a;
  }
  return values;
}

struct Hall45OnModule {
  Hall45OnModule() {
    hall.Collect();
    hall.evaluation.RefreshFitModel();
    module.hall = &hall.evaluation;
    module.length = 750.0;
    module.lowerMargin = module.upperMargin = 45.0;
  }
  void MoverAt(double x) {
    const std::vector<double> values = FitSnapshot(*hall.evaluation.GetFitModel(), x);
    for (uint32_t i = 0; i < 135; ++i) hall.corrected[i] = values[i];
  }
  BoundHall<513> hall;
  PlacedModule module;
};

TEST(Hall45HandOver, OwnFitAndThePairFitWithItsShift) {
  Hall45OnModule alone;
  alone.MoverAt(300.0);
  MoverPositionState state;
  state.currentHandOver = {301.0, 0.0};
  state.valid = 1;
  coretest::FakeTrackTopology single = TrackOf({&alone.module});
  alone.module.HandOver(&state, &single);
  EXPECT_EQ(state.valid, 1);
  EXPECT_EQ(state.moduleSideCount, 1u);
  EXPECT_NEAR(state.currentHandOver.position, 300.0, 0.5);

  Hall45OnModule lower, upper;
  lower.MoverAt(770.0);
  upper.MoverAt(20.0);
  coretest::FakeTrackTopology pair = TrackOf({&lower.module, &upper.module});
  MoverPositionState onUpper;
  onUpper.currentModuleIndex = 1;
  onUpper.currentHandOver = {21.0, 0.0};
  onUpper.valid = 1;
  upper.module.HandOver(&onUpper, &pair);
  EXPECT_EQ(onUpper.valid, 1);
  EXPECT_EQ(onUpper.moduleSideCount, 0u);
  EXPECT_EQ(onUpper.neighbourModuleIndex, 0u);
  EXPECT_NEAR(onUpper.currentHandOver.position, 20.0, 0.5);
  EXPECT_NEAR(onUpper.neighbourHandOver.position, 770.0, 0.5);

  // The probe of a state without a mover: zero offset, load and speed, the
  // flag byte as mirrored, the shift as given.
  MoverPositionState detection;
  detection.SetFlag(1);
  PositionReading reading{5.0, 0.0};
  const FitProbe probe = FitProbe::FromMover(detection, &reading, 750.0);
  EXPECT_EQ(probe.reading, &reading);
  EXPECT_EQ(probe.offset, 0.0);
  EXPECT_EQ(probe.load, 0.0);
  EXPECT_EQ(probe.speed, 0.0);
  EXPECT_EQ(probe.shift, 750.0);
  EXPECT_EQ(probe.mirrored, 1);
  EXPECT_EQ(probe.reversed, 0);
}

TEST(Hall45HandOver, APositionFarOffTheGridIsNotFound) {
  Hall45OnModule module;
  module.MoverAt(300.0);
  for (double x : {-60.0, 800.0, 32768.5 - 50.0, 1.0e12}) {
    PositionReading reading{x, 0.0};
    FitProbe probe = FitProbe::FromMover(MoverPositionState{}, &reading, 0.0);
    EXPECT_FALSE(module.hall.evaluation.FindFitPosition(&probe)) << x;
    EXPECT_EQ(reading.position, x);
  }
}

TEST(HallHandOver, ACycleOfJointSearchesAllocatesNothing) {
  HallOnModule<257> lower, upper;
  coretest::FakeTrackTopology topology = TrackOf({&lower.module, &upper.module});
  lower.MoverAt(270.0);
  upper.MoverAt(20.0);
  Hall45OnModule lower45, upper45;
  lower45.MoverAt(770.0);
  upper45.MoverAt(20.0);
  coretest::FakeTrackTopology topology45 = TrackOf({&lower45.module, &upper45.module});
  MoverPositionState state;
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 20; ++i) {
    state.currentModuleIndex = 1;
    state.currentHandOver = {20.5, 0.0};
    upper.module.HandOver(&state, &topology);
    state.currentHandOver = {20.5, 0.0};
    upper45.module.HandOver(&state, &topology45);
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(state.valid, 0);  // never set by the hand-over
}

}  // namespace
}  // namespace handovertest
