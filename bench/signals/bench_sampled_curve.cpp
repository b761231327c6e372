// SampledCurve::Evaluate as the cycle calls it: once per mover request to a
// module's drive and once per position conversion. Budget: 50 ns per call
// (0.02 % of the 250 us cycle).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qb/AllocationCounter.h"
#include "signals/CompiledCurves.h"

namespace {

using namespace QbIoKyr;

// Positions over the curve's range and a little beyond both ends, in an
// order that does not let the branch predictor learn the range test.
std::vector<double> Positions(const SampledCurve& curve, size_t n) {
  std::vector<double> xs;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const double low = curve.Start() - 5.0;
  const double width = curve.Span() + 10.0;
  for (size_t i = 0; i < n; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    xs.push_back(low + width * double(state >> 11) / double(1ull << 53));
  }
  return xs;
}

void RunEvaluate(benchmark::State& state, const SharedPtr<SampledCurve>& curve) {
  if (!curve) {
    state.SkipWithError("no curve");
    return;
  }
  const std::vector<double> xs = Positions(*curve, 4096);
  {
    qbstandin::AllocationScope scope;
    benchmark::DoNotOptimize(curve->Evaluate(xs[0], 0.0));
    if (scope.Count() != 0) {
      state.SkipWithError("Evaluate allocates");
      return;
    }
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(curve->Evaluate(xs[i], 1.0));
    i = (i + 1) & (xs.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EvaluateCorrectionCurve(benchmark::State& state) {
  RunEvaluate(state, CreateCorrectionCurve(2, 0x120000, 0));
}

void BM_EvaluateModuleCurve(benchmark::State& state) { RunEvaluate(state, CreateModuleCurve(2, 6263, 0.0)); }

void BM_EvaluateNearestSample(benchmark::State& state) {
  const SharedPtr<SampledCurve> compiled = CreateModuleCurve(4, 2, 0.0);
  RunEvaluate(state, MakeSharedSampledCurve(compiled->Samples(), compiled->Count(), compiled->Step(), 0));
}

BENCHMARK(BM_EvaluateCorrectionCurve);
BENCHMARK(BM_EvaluateModuleCurve);
BENCHMARK(BM_EvaluateNearestSample);

}  // namespace
