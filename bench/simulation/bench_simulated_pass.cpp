// The simulated module pass of one line: 25 standard modules of 15 coils,
// two mover requests each, the store and the coil model behind them (budget
// 2 % of the 250 us cycle, 5 us); and the simulated cycle of 100 modules
// below.
#include <benchmark/benchmark.h>

#include <deque>

#include "bench/track/BenchDriveModules.h"
#include "core/KyrConfigBlock.h"
#include "core/SimulatedModuleIo.h"
#include "simulation/CoilLoadModel.h"
#include "simulation/KyrSimulation.h"

using namespace QbIoKyr;

namespace {

constexpr uint32_t kModules = 25;

void BM_WriteSimulatedOutputs25Modules(benchmark::State& state) {
  ObjectRegistry registry;
  std::deque<benchtrack::DriveModule> modules(kModules);
  std::deque<benchtrack::DriveAreas> areas(kModules);
  for (benchtrack::DriveModule& m : modules) registry.AddModule(&m);
  SdkVector<ProcessingRange> ranges;
  ModulePositionTables* tables = benchtrack::MakeDriveTables(registry, modules, areas, kModules, ranges);
  uint16_t coils[kModules];
  DriveRecord* drives[kModules];
  for (uint32_t i = 0; i < kModules; ++i) {
    coils[i] = 15;
    drives[i] = tables->DriveAt(i)->GetDriveRecord();
  }
  Core::Simulation::StoreCoilModel model(tables->GetCoilPattern());
  SimulatedModuleIo store;
  Core::Simulation::InitialiseSimulatedModuleIo(store, &registry, kModules, coils, drives, 250, 4000.0f, &model);
  registry.simulatedIo = &store;
  for (uint32_t i = 0; i < kModules; ++i) {
    store.statusWords[i] = benchtrack::kEnabledStatus;
    for (uint32_t k = 0; k <= kStatusSettledCount; ++k) tables->DriveAt(i)->UpdateStatus(nullptr);
  }
  tables->TaskRecord(0)->moverStates.counts[5] = 1;
  for (uint32_t i = 0; i < kModules; ++i) {
    MoverRequest a{0, 180.0f, 0.4f, 2.5f}, b{0, 40.0f, 0.4f, -1.5f};
    tables->DriveAt(i)->PushMoverRequest(a, 1.0f);
    tables->DriveAt(i)->PushMoverRequest(b, 1.0f);
  }
  for (auto _ : state) {
    tables->WriteSimulatedOutputs(0, &ranges);
    benchmark::DoNotOptimize(store.modulePower[kModules - 1]);
  }
  tables->Destroy(1);
}
BENCHMARK(BM_WriteSimulatedOutputs25Modules);

}  // namespace

namespace {

constexpr uint32_t kCycleModules = 100;

// The simulated cycle of one line with 100 standard modules, two mover
// requests each, set up by the simulation's own engine: the input call's
// part over the position tables (queues emptied, drive status decoded),
// the requests pushed, the output call's simulated module pass, and the
// master line's simulation step (kind-45 hand-over) and group update. The
// modules' own per-cycle simulation and sensor work is not in it. Budget:
// 8 % of the 250 us cycle (20 us).
void BM_SimulatedCycle100Modules(benchmark::State& state) {
  ObjectRegistry registry;
  KyrConfigBlock config;
  registry.config = &config;
  std::deque<benchtrack::DriveModule> modules(kCycleModules);
  std::deque<benchtrack::DriveAreas> areas(kCycleModules);
  for (benchtrack::DriveModule& m : modules) registry.AddModule(&m);
  SdkVector<ProcessingRange> ranges;
  ModulePositionTables* tables = benchtrack::MakeDriveTables(registry, modules, areas, kCycleModules, ranges);
  SharedPtr<KyrSimulationInterface> simulation = Core::Simulation::KyrSimulation::CreateOwned();
  simulation->Setup(&registry);
  SimulatedModuleIo* store = registry.simulatedIo;
  if (!store || store->ModuleCount() != kCycleModules) {
    state.SkipWithError("the engine's set-up gave no store");
    tables->Destroy(1);
    return;
  }
  for (uint32_t i = 0; i < kCycleModules; ++i) {
    store->statusWords[i] = benchtrack::kEnabledStatus;
    for (uint32_t k = 0; k <= kStatusSettledCount; ++k) tables->DriveAt(i)->UpdateStatus(nullptr);
  }
  tables->TaskRecord(0)->moverStates.counts[5] = 1;
  for (auto _ : state) {
    tables->ClearRanges(&ranges);
    for (uint32_t i = 0; i < kCycleModules; ++i) {
      ModuleDrive* drive = tables->DriveAt(i);
      drive->UpdateStatus(nullptr);
      MoverRequest a{0, 180.0f, 0.4f, 2.5f}, b{0, 40.0f, 0.4f, -1.5f};
      drive->PushMoverRequest(a, 1.0f);
      drive->PushMoverRequest(b, 1.0f);
    }
    tables->WriteSimulatedOutputs(0, &ranges);
    simulation->Cycle();
    store->Update(registry.moduleTable);
    benchmark::DoNotOptimize(store->modulePower[kCycleModules - 1]);
  }
  simulation.Release();
  tables->Destroy(1);
}
BENCHMARK(BM_SimulatedCycle100Modules);

}  // namespace
