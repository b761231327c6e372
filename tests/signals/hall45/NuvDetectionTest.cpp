// The 45-coil detection chain: its settings, each step on small vectors
// (edge gain, falling peaks, selection, window average and deviation), and
// detections over values the fit model predicts for movers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/TrackRecords.h"
#include "signals/hall/HallTestSupport.h"
#include "signals/HallNuvEvaluation.h"

namespace {

using namespace QbIoKyr;

SdkVector<double> Vec(const std::vector<double>& values) {
  SdkVector<double> v;
  for (double x : values) v.PushBack(x);
  return v;
}

// The result of the largest score; side peaks of the other channel stand
// where the mirrored pattern half matches.
NuvDetection Best(const SdkVector<NuvDetection>& results) {
  NuvDetection best{0.0, 0.0, 0};
  for (const NuvDetection& d : results)
    if (d.score > best.score) best = d;
  return best;
}

struct Configured {
  Configured() {
    evaluation.SetLimits(-250000.0f, -2000000.0f, 750.0f);
    model.LoadCurves();
    model.BuildGrid();
    model.RecomputeDerived(false);
    evaluation.Configure(shared, 46.0);
  }
  SharedPtr<HallFitModel> shared = MakeShared<HallFitModel>();
  HallFitModel& model = *shared;
  HallNuvEvaluation evaluation;
};

TEST(NuvConfigure, SizesAndStepSettings) {
  Configured c;
  EXPECT_EQ(c.evaluation.SamplesA().Size(), 1784u);
  EXPECT_EQ(c.evaluation.SamplesB().Size(), 1784u);
  EXPECT_EQ(c.evaluation.WindowAverage().halfWidth, 10);
  EXPECT_EQ(c.evaluation.Convolution().kernel.Size(), 21u);
  EXPECT_EQ(c.evaluation.Convolution().kernel[0], 6.123233995736766e-17);
  EXPECT_EQ(c.evaluation.Convolution().kernel[20], 6.123233995736766e-17);
  EXPECT_EQ(c.evaluation.Convolution().kernel[10], 1.0);
  const uint32_t rows[4] = {100, 110, 1556, 1578};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c.evaluation.EdgeGain().rows[i], rows[i]);
}

TEST(NuvSteps, EdgeGainAlongTheModule) {
  Configured c;
  const std::pair<uint32_t, double> cases[] = {{0, 1.5},     {100, 1.5},   {105, 1.25},  {110, 1.0},
                                               {800, 1.0},   {1556, 1.0},  {1567, 1.25}, {1578, 1.5},
                                               {1700, 1.5}};
  for (const auto& [row, factor] : cases) EXPECT_DOUBLE_EQ(c.evaluation.EdgeGain().FactorAt(row), factor) << row;
}

TEST(NuvSteps, FallingPeaks) {
  struct Case {
    uint32_t falls;
    std::vector<double> x;
    std::vector<uint32_t> peaks;
  };
  const Case cases[] = {
      {2, {5, 4, 3}, {0}},                  // falls twice from the first element
      {2, {1, 3, 2, 1, 0}, {1}},            // the last maximum
      {2, {1, 3, 2, 2, 1}, {2}},            // an equal pair inside the fall: i - count
      {2, {1, 3, 2, 3, 2, 1}, {3}},         // a single fall does not count
      {2, {1, 3, 3, 2, 1}, {2}},            // a plateau: its last element
      {2, {4, 4, 4}, {}},                   // constant
      {0, {1, 2, 3}, {2}},                  // f = 0: the last index when armed
      {0, {3, 2, 2}, {0}},
  };
  for (const Case& c : cases) {
    PeakFindStep step;
    step.minimumFallCount = c.falls;
    SdkVector<uint32_t> found;
    step.FindFallingPeaks(Vec(c.x), &found);
    std::vector<uint32_t> got(found.begin(), found.end());
    EXPECT_EQ(got, c.peaks) << c.x.size();
  }
}

TEST(NuvSteps, SelectionAndEnvelope) {
  Configured c;
  SdkVector<NuvPeak> peaks;
  peaks.PushBack({20000000.0, 300, 0});
  peaks.PushBack({20000000.0, 320, 1});   // equal, 20 rows apart: both survive
  peaks.PushBack({10000000.0, 600, 0});   // exactly the minimum: not above
  peaks.PushBack({15000000.0, 900, 0});
  peaks.PushBack({30000000.0, 949, 1});   // larger within 50 rows of 900
  SdkVector<NuvPeak> survivors;
  c.evaluation.PeakSelect().Apply(peaks, &survivors);
  ASSERT_EQ(survivors.Size(), 3u);
  EXPECT_EQ(survivors[0].row, 300u);
  EXPECT_EQ(survivors[1].row, 320u);
  EXPECT_EQ(survivors[2].row, 949u);

  // The envelope takes channel A on a tie, B where it is larger.
  PeakFindStep find = c.evaluation.PeakFind();
  SdkVector<double> envelope;
  SdkVector<uint32_t> indexes;
  SdkVector<NuvPeak> found;
  find.Apply(Vec({0, 3e6, 1e6, 0, 0, 0, 0}), Vec({0, 1e6, 1e5, 0, 5e6, 2e6, 0}), &envelope, &indexes, &found);
  ASSERT_EQ(found.Size(), 2u);
  EXPECT_EQ(found[0].row, 1u);
  EXPECT_EQ(found[0].channel, 0);
  EXPECT_EQ(found[1].row, 4u);
  EXPECT_EQ(found[1].channel, 1);
}

TEST(NuvSteps, ConstantSamplesGiveZeroDeviationsAndNoPeak) {
  Configured c;
  SdkVector<double> a = Vec(std::vector<double>(200, -5e6));
  SdkVector<double> average, deviation, convolved;
  c.evaluation.WindowAverage().Apply(a, a, &average);
  DeviationStep().Apply(a, average, &deviation);
  for (double d : deviation) EXPECT_EQ(d, 0.0);
  c.evaluation.Convolution().Apply(deviation, &convolved);
  SdkVector<double> envelope;
  SdkVector<uint32_t> indexes;
  SdkVector<NuvPeak> found;
  c.evaluation.PeakFind().Apply(convolved, convolved, &envelope, &indexes, &found);
  EXPECT_EQ(found.Size(), 0u);
  // Vectors of different lengths give no deviation at all.
  DeviationStep().Apply(a, Vec({1.0}), &deviation);
  EXPECT_EQ(deviation.Size(), 0u);
  // The window average counts only indexes inside the vectors.
  c.evaluation.WindowAverage().Apply(Vec({2.0, 4.0}), Vec({6.0}), &average);
  EXPECT_DOUBLE_EQ(average[0], 4.0);
  EXPECT_DOUBLE_EQ(average[1], 4.0);
}

// An evaluation whose corrected values are what the fit model predicts for
// a mover at the position (mirrored: the negated values).
struct Predicted {
  Predicted(const HallFitModel& model, double position, bool mirrored) {
    const uint32_t m = model.RowOf(position);
    for (uint32_t k = 0; k < 45; ++k)
      for (uint32_t c = 0; c < 3; ++c) {
        const int64_t i = int64_t(model.SensorRows()[k]) + 173 - int64_t(m);
        const double a = i >= 0 && i < 348 ? kHallResponseCurves[c][i] : 0.0;
        h.corrected[3 * k + c] = mirrored ? -a : a;
      }
  }
  halltest::BoundHall<513> h;
  HallEvaluationSetup* operator&() { return &h.evaluation; }
};

TEST(NuvFindMovers, AMoverAndAMirroredMoverAreFoundOnTheirChannels) {
  Configured c;
  Predicted seen(c.model, 300.0, false);
  c.evaluation.FindMovers(0.0, 750.0, &seen, nullptr);
  ASSERT_GE(c.evaluation.Results().Size(), 1u);
  const NuvDetection best = Best(c.evaluation.Results());
  EXPECT_NEAR(best.position, 300.0, 1.0);
  EXPECT_EQ(best.channel, 0);
  EXPECT_GT(best.score, 10000000.0);
  // Every sample row from -46 mm to 796 mm is written, rows below stay 0.
  EXPECT_EQ(c.evaluation.SamplesA()[7], 0.0);
  EXPECT_LT(c.evaluation.SamplesA()[8], 0.0);

  HallNuvEvaluation mirrored;
  mirrored.SetLimits(-250000.0f, -2000000.0f, 750.0f);
  mirrored.Configure(c.shared, 46.0);
  Predicted flipped(c.model, 500.0, true);
  mirrored.FindMovers(0.0, 750.0, &flipped, nullptr);
  ASSERT_GE(mirrored.Results().Size(), 1u);
  const NuvDetection flippedBest = Best(mirrored.Results());
  EXPECT_NEAR(flippedBest.position, 500.0, 1.0);
  EXPECT_EQ(flippedBest.channel, 1);
  SdkVector<MoverPositionState> records;
  mirrored.CollectDetections(&records, 9);
  ASSERT_EQ(records.Size(), mirrored.Results().Size());
  for (uint64_t i = 0; i < records.Size(); ++i) {
    EXPECT_EQ(records[i].GetFlag(), mirrored.Results()[i].channel);
    EXPECT_EQ(records[i].current.position, mirrored.Results()[i].position);
    EXPECT_EQ(records[i].neighbourModuleIndex, 9u);
    EXPECT_EQ(records[i].moduleValueA, -1.0);
  }
  // Outside the limits nothing is kept.
  HallNuvEvaluation limited;
  limited.SetLimits(-250000.0f, -2000000.0f, 750.0f);
  limited.Configure(c.shared, 46.0);
  limited.FindMovers(0.0, 200.0, &seen, nullptr);
  for (const NuvDetection& d : limited.Results()) EXPECT_LE(d.position, 200.0);
}

// A mover near the end of a module, 60 mm before the next module's row 0:
// both modules read what the curves give for it. The next module's row of
// the mover is negative (1480 - 1500); the fit reaches its sensor 0 through
// the curves there, so the sample at the mover's row holds no error.
TEST(NuvSamples, TheNextModuleFitsAMoverBeforeItsRowZero) {
  Configured c;
  const double position = 690.0;
  const uint32_t row = c.model.RowOf(position);
  ASSERT_EQ(row, 1480u);
  Predicted own(c.model, position, false);
  halltest::BoundHall<513> next;
  // Both models with their derived fields, as after the identity step.
  own.h.evaluation.RefreshFitModel();
  next.evaluation.RefreshFitModel();
  std::fill(next.corrected.begin(), next.corrected.end(), 0.0);
  const int32_t nextRow = int32_t(row) - int32_t(c.model.LengthInRows());
  const int32_t index = int32_t(c.model.SensorRows()[0]) + 173 - nextRow;
  ASSERT_LT(index, 348);
  double penalty = 0.0;
  for (uint32_t comp = 0; comp < 3; ++comp) {
    next.corrected[comp] = kHallResponseCurves[comp][index];
    penalty += next.corrected[comp] * next.corrected[comp];
  }
  // Were the row lost, the next module's sensor 0 would count as this much
  // error.
  ASSERT_GT(penalty, 1.0);

  SdkVector<double> out;
  out.Resize(c.evaluation.SamplesA().Size(), -1.0);
  c.evaluation.Samples(position, position, &own, &next.evaluation, 0, &out);
  EXPECT_EQ(out[row], 0.0);
  EXPECT_EQ(out[row - 1], -1.0);

  // Without the mover's field at sensor 0 the next module's fit is the
  // error of the curves' prediction there.
  std::fill(next.corrected.begin(), next.corrected.end(), 0.0);
  c.evaluation.Samples(position, position, &own, &next.evaluation, 0, &out);
  EXPECT_NEAR(out[row], -penalty, penalty * 1e-5);
}

TEST(NuvFindMovers, WithoutValuesOrModelNothingIsFound) {
  Configured c;
  c.evaluation.FindMovers(0.0, 750.0, nullptr, nullptr);
  EXPECT_EQ(c.evaluation.Results().Size(), 0u);
  halltest::BoundHall<257> fifteen;  // no fit model
  c.evaluation.FindMovers(0.0, 750.0, &fifteen.evaluation, nullptr);
  EXPECT_EQ(c.evaluation.Results().Size(), 0u);
}

}  // namespace
