// The group filter bank in a cycle: 128 drives with two second-order filters
// each, all 256 stages stepped through their handles as the filter modules
// step them. The figure to hold: within 1 % of the 250 µs cycle (2.5 µs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "drive/FilterBank.h"

using namespace QbIoKyr;

namespace {

constexpr double kT = 0.00025;
constexpr uint64_t kDrives = 128;

void BM_StepAllStagesThroughHandles(benchmark::State& state) {
  GroupFilterBank bank;
  CoefficientStore& store = bank.Store();
  for (uint64_t s = 0; s < kDrives; ++s) {
    const FilterSettingsBlock filters[2] = {{4, 0, 300.0 + s, 0.5, 0.0, 0.0}, {6, 0, 400.0, 0.3, 500.0 + s, 0.05}};
    store.InsertDriveStages(s, 2, filters);
    store.DesignStage(store.Range(s).First, kT);
    store.DesignStage(store.Range(s).First + 1, kT);
  }
  FilterBank* b = bank.Rebuild();
  std::vector<const FilterStageHandle*> handles;
  for (uint64_t s = 0; s < kDrives; ++s)
    for (uint64_t f = 0; f < 2; ++f) handles.push_back(b->StageHandle(s, f));

  double x = 0.0;
  for (auto _ : state) {
    x += 0.001;
    const double input = std::sin(x);
    for (const FilterStageHandle* h : handles) benchmark::DoNotOptimize(StepStage(h, input));
  }
  state.counters["stages"] = static_cast<double>(handles.size());
  // Time per iteration as a percentage of the 250 µs cycle.
  state.counters["cycle_share_pct"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 250e-6 / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StepAllStagesThroughHandles);

}  // namespace
