// The simulation engine's step (master line, output call, mode 2) for 100
// simulated movers on 100 modules, straight and curve modules alternating,
// each mover at its own position and velocity with a set-position change,
// every fourth one carrying a load; module curves on. One iteration is one
// step; "cycle_share" is its time over the 250 us cycle (budget 0.02).
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/object/ObjectMemory.h"
#include "simulation/LoadingSimulation.h"
#include "simulation/engine/EngineWorld.h"

namespace {

using namespace QbIoKyr;
using simtest::EngineWorld;

constexpr double kCycleSeconds = 250e-6;
constexpr uint32_t kMovers = 100;

std::vector<uint32_t> Types() {
  std::vector<uint32_t> types;
  for (uint32_t m = 0; m < kMovers; ++m) types.push_back(m % 4 == 1 ? 4 : m % 4 == 3 ? 5 : 2);
  return types;
}

void BM_EngineStep100Movers(benchmark::State& state) {
  EngineWorld world(Types(), kMovers, 1, 0, true);
  if (!world.ok) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  std::vector<Core::Simulation::LoadingSimulation*> loads;
  for (uint32_t j = 0; j < kMovers / 4; ++j) {
    loads.push_back(simtest::Made<Core::Simulation::LoadingSimulation>(0x03080001 + j));
    const double grams = 500.0 + j, offset[3] = {0.0, 4.0, 0.0};
    loads.back()->SetObjPara(Core::Simulation::LoadingSimulation::kPidMass, 8, &grams, 0);
    loads.back()->SetObjPara(Core::Simulation::LoadingSimulation::kPidOffset, 24, offset, 0);
    world.table.SetPid30802DBValue(world.Row(4 * j), 0x03080001 + j);
  }
  world.engine.SetupLoads(loads.data(), uint32_t(loads.size()));
  for (uint32_t k = 0; k < kMovers; ++k)
    world.Place(k, int(k), 5.0 + double(k % 60) * 4.0, 50.0 + 15.0 * k, 100.0 + k, 99.9 + k);
  world.engine.Step();  // the first step maps the loads
  for (auto _ : state) {
    world.engine.Step();
    benchmark::DoNotOptimize(world.engine.Mover(kMovers - 1).current);
  }
  state.counters["cycle_share"] =
      benchmark::Counter(kCycleSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  world.engine.SetupLoads(nullptr, 0);
  for (auto* load : loads) load->Release();
}
BENCHMARK(BM_EngineStep100Movers);

}  // namespace
