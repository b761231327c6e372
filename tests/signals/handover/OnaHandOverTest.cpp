// The newer generation's position step: the position on the module
// initialised from the mapped input when it is not known yet, the search
// in states 4 to 7, the float-maximum mark of a mover not found or of an
// evaluation not started, and the stop rule of 20 mm of rows.
#include <gtest/gtest.h>

#include <vector>

#include "qb/AllocationCounter.h"
#include "signals/OnaSensorEvaluation.h"
#include "signals/hall/HallTestSupport.h"
#include "signals/handover/HandOverSupport.h"

namespace handovertest {
namespace {

class OnaPlacedModule final : public PlacedModule {
 public:
  double inverseScaling = 1.0;
  bool mirrored = false;
  double GetInverseScaling() override { return inverseScaling; }
  float MapPosition(float position) override { return mirrored ? 170.0f - position : position; }
};

struct OnaOnModule {
  explicit OnaOnModule(bool start = true, double step = 1.0) : record(36, 0), raw(18, 0.0), corrected(18, 0.0) {
    evaluation.Initialize();
    if (start) evaluation.StartDecoding(record.data());
    evaluation.BindRawValues(raw.data(), raw.data() + 17);
    evaluation.SetCorrectedOutput(corrected.data(), corrected.data() + 17);
    evaluation.HoldTable(halltest::BellTable(18, step, -50.0, uint32_t(300.0 / step)));
  }
  void MoverAt(double x) {
    const std::vector<double> values = halltest::BellSnapshot(18, {x});
    for (uint32_t i = 0; i < 18; ++i) corrected[i] = values[i];
  }
  std::vector<uint8_t> record;
  std::vector<double> raw;
  std::vector<double> corrected;
  OnaSensorEvaluation evaluation;
  OnaPlacedModule module;
};

TEST(OnaPosition, AnUnknownPositionStartsFromTheMappedInput) {
  OnaOnModule ona;
  ona.module.inverseScaling = 0.5;
  ona.MoverAt(50.0);
  OnaPositionRecord record{100.0f, kOnaPositionUnknown, 7.0f};
  ona.evaluation.PreparePositionRecord(&ona.module, &record);
  EXPECT_NEAR(record.modulePosition, 50.0f, 0.1f);
  EXPECT_EQ(record.inputPosition, 100.0f);
  EXPECT_LE(record.score, 0.0f);

  // Mirrored: MapPosition (100 x 0.5) = 120.
  ona.module.mirrored = true;
  ona.MoverAt(120.0);
  record = {100.0f, kOnaPositionUnknown, 0.0f};
  ona.evaluation.PreparePositionRecord(&ona.module, &record);
  EXPECT_NEAR(record.modulePosition, 120.0f, 0.1f);

  // A known position is searched from where it stands.
  ona.MoverAt(80.0);
  record = {100.0f, 81.0f, 0.0f};
  ona.evaluation.PreparePositionRecord(&ona.module, &record);
  EXPECT_NEAR(record.modulePosition, 80.0f, 0.1f);
}

TEST(OnaPosition, NotFoundMarksTheInputWithTheFloatMaximum) {
  // Not started (state 1): marked, the state kept, no search.
  OnaOnModule idle(false);
  ASSERT_EQ(idle.evaluation.GetState(), kHallInitialised);
  OnaPositionRecord record{100.0f, kOnaPositionUnknown, 0.0f};
  idle.evaluation.PreparePositionRecord(&idle.module, &record);
  EXPECT_EQ(record.inputPosition, kOnaPositionUnknown);
  EXPECT_EQ(record.modulePosition, 100.0f);
  EXPECT_EQ(idle.evaluation.GetState(), kHallInitialised);

  // Running, but the position is off the table: marked.
  OnaOnModule ona;
  ona.MoverAt(50.0);
  record = {100.0f, 400.0f, 0.0f};
  ona.evaluation.PreparePositionRecord(&ona.module, &record);
  EXPECT_EQ(record.inputPosition, kOnaPositionUnknown);
  EXPECT_EQ(record.modulePosition, 400.0f);
}

// With a step of 2 mm the walk keeps at most trunc(20 / 2) = 10 candidates
// beyond which it stops: a mover 30 mm away on a rising slope is not found.
TEST(OnaPosition, TheWalkStopsAfter20MmOfRows) {
  OnaOnModule ona(true, 2.0);
  ona.MoverAt(100.0);
  OnaPositionRecord near{0.0f, 90.0f, 0.0f};
  ona.evaluation.PreparePositionRecord(&ona.module, &near);
  EXPECT_NEAR(near.modulePosition, 100.0f, 0.5f);
  EXPECT_LE(ona.evaluation.Candidates().Count(), 11u);
  OnaPositionRecord far{0.0f, 70.0f, 0.0f};
  ona.evaluation.PreparePositionRecord(&ona.module, &far);
  EXPECT_EQ(far.inputPosition, kOnaPositionUnknown);
  EXPECT_EQ(ona.evaluation.Candidates().Count(), 11u);

  qbstandin::AllocationScope scope;
  for (int i = 0; i < 50; ++i) {
    OnaPositionRecord again{0.0f, 95.0f, 0.0f};
    ona.evaluation.PreparePositionRecord(&ona.module, &again);
  }
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
}  // namespace handovertest
