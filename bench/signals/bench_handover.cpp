// The per-mover step of the module hand-over. Budgets, of the 250 us cycle:
//   an encoder module's hand-over with its neighbour's search (the mover
//   near the module's start, evaluated on both modules)   0.5 %  1.25 us
//   the joint search of two 15-coil hall modules, worst case (a start
//   far enough off the peak that the walk runs to its 40 candidates)
//                                                         2 %    5 us
//   the pair fit of two 45-coil modules, worst case alike 2 %    5 us
#include <benchmark/benchmark.h>

#include <vector>

#include "signals/hall/HallTestSupport.h"
#include "signals/handover/HandOverSupport.h"

namespace {

using namespace handovertest;

void BM_EncoderHandOverWithNeighbour(benchmark::State& state) {
  EncoderOnModule previous, own;
  previous.Peak(253.0);
  own.Peak(3.0);
  previous.module.recordHandIns = false;
  coretest::FakeTrackTopology topology = TrackOf({&previous.module, &own.module});
  MoverPositionState mover;
  for (auto _ : state) {
    mover.currentModuleIndex = 1;
    mover.currentHandOver = {3.4, 0.0};
    own.module.HandOver(&mover, &topology);
    benchmark::DoNotOptimize(mover.neighbourHandOver);
  }
}
BENCHMARK(BM_EncoderHandOverWithNeighbour);

struct HallPair {
  HallPair() {
    for (Hall& h : halls) {
      h.bound.Collect();
      h.bound.evaluation.HoldTable(halltest::BellTable(54, 1.0, -50.0, 351));
      h.module.hall = &h.bound.evaluation;
      h.module.lowerMargin = h.module.upperMargin = 30.0;
    }
    topology = TrackOf({&halls[0].module, &halls[1].module});
  }
  struct Hall {
    halltest::BoundHall<257> bound;
    PlacedModule module;
  };
  Hall halls[2];
  coretest::FakeTrackTopology topology;
};

void BM_HallPairSearchWorstCase(benchmark::State& state) {
  HallPair pair;
  // Values that rise all the way: the walk runs to its candidate limit.
  for (uint32_t i = 0; i < 54; ++i) {
    pair.halls[0].bound.corrected[i] = halltest::BellValue(i, 54, 300.0);
    pair.halls[1].bound.corrected[i] = halltest::BellValue(i, 54, 50.0);
  }
  MoverPositionState mover;
  for (auto _ : state) {
    mover.currentModuleIndex = 1;
    mover.currentHandOver = {5.0, 0.0};  // 45 mm off: 45 rows of 1 mm to the peak
    pair.halls[1].module.HandOver(&mover, &pair.topology);
    benchmark::DoNotOptimize(mover.currentHandOver);
  }
  state.counters["candidates"] = double(pair.halls[0].bound.evaluation.Candidates().Count());
}
BENCHMARK(BM_HallPairSearchWorstCase);

// The fit model's prediction of a mover at x (the a-terms).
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

void BM_Hall45PairFitWorstCase(benchmark::State& state) {
  struct Hall45 {
    halltest::BoundHall<513> bound;
    PlacedModule module;
  } halls[2];
  for (Hall45& h : halls) {
    h.bound.Collect();
    h.bound.evaluation.RefreshFitModel();
    h.module.hall = &h.bound.evaluation;
    h.module.length = 750.0;
    h.module.lowerMargin = h.module.upperMargin = 45.0;
  }
  const std::vector<double> lower = FitSnapshot(*halls[0].bound.evaluation.GetFitModel(), 745.0);
  const std::vector<double> upper = FitSnapshot(*halls[1].bound.evaluation.GetFitModel(), 40.0);
  for (uint32_t i = 0; i < 135; ++i) {
    halls[0].bound.corrected[i] = lower[i];
    halls[1].bound.corrected[i] = upper[i];
  }
  coretest::FakeTrackTopology topology = TrackOf({&halls[0].module, &halls[1].module});
  MoverPositionState mover;
  for (auto _ : state) {
    mover.currentModuleIndex = 1;
    mover.currentHandOver = {15.0, 0.0};  // 25 mm off: 50 rows of 0.5 mm to the peak
    halls[1].module.HandOver(&mover, &topology);
    benchmark::DoNotOptimize(mover.currentHandOver);
  }
  state.counters["candidates"] = double(halls[0].bound.evaluation.Candidates().Count());
}
BENCHMARK(BM_Hall45PairFitWorstCase);

}  // namespace

