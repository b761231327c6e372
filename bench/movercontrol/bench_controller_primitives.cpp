// The two primitives every control stage runs per mover and cycle: one
// DiscreteFilter::Step per filter type and one SwitchRamp::Up. Each should
// stay within 0.004 % of the 250 µs cycle (10 ns), so that the dozen filters
// and ramps of a mover's chain leave the stages room.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "movercontrol/DiscreteFilter.h"
#include "movercontrol/FilterDesign.h"

namespace {

using namespace QbIoKyr::MoverControllerCore;

constexpr double kT = 0.00025;

FilterCoefficients DesignOf(uint32_t type) {
  FilterCoefficients c{};
  DesignDiscreteFilter(c, FilterDesignInput{300.0, 0.7, 40.0, 0.2, type}, kT);
  return c;
}

void BM_DiscreteFilterStep(benchmark::State& state) {
  const FilterCoefficients c = DesignOf(static_cast<uint32_t>(state.range(0)));
  DiscreteFilter filter;
  double x = 0.5;
  for (auto _ : state) {
    // An input that changes every step, so the work cannot be folded.
    x = -x;
    benchmark::DoNotOptimize(filter.Step(x, &c));
  }
}
BENCHMARK(BM_DiscreteFilterStep)->DenseRange(0, 7)->ArgName("type");

void BM_SwitchRampUp(benchmark::State& state) {
  SwitchRamp ramp;
  ramp.SetSampleTime(kT);
  ramp.SetTimeConstant(0.05);
  uint32_t steps = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ramp.Up(1.0));
    // Restart the rise now and then, so the step keeps working instead of
    // standing at its reached target.
    if (++steps == 1000) {
      steps = 0;
      ramp.Reset();
    }
  }
}
BENCHMARK(BM_SwitchRampUp);

}  // namespace
