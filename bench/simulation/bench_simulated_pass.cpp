// The simulated module pass of one line: 25 standard modules of 15 coils,
// two mover requests each, the store and the coil model behind them. The
// budget is 2 % of the 250 us cycle (5 us).
#include <benchmark/benchmark.h>

#include <deque>

#include "bench/track/BenchDriveModules.h"
#include "core/SimulatedModuleIo.h"
#include "simulation/CoilLoadModel.h"

using namespace QbIoKyr;

namespace {

constexpr uint32_t kModules = 25;

// The set-up stays outside the timed loop: modules are registered, tables are built over them, the
// store is tied to their drives, then statuses are updated and requests pushed. One iteration is a
// single output pass over all 25 modules.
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
    // The enabled status word is stored before the drive is updated, and the `<=` gives each drive
    // kStatusSettledCount + 1 updates, one more than the count.
    for (uint32_t k = 0; k <= kStatusSettledCount; ++k) tables->DriveAt(i)->UpdateStatus(nullptr);
  }
  tables->TaskRecord(0)->moverStates.counts[5] = 1;
  // Pushed once, so the loop does not time PushMoverRequest: 2 x 25 = 50 requests.
  for (uint32_t i = 0; i < kModules; ++i) {
    MoverRequest a{0, 180.0f, 0.4f, 2.5f}, b{0, 40.0f, 0.4f, -1.5f};
    tables->DriveAt(i)->PushMoverRequest(a, 1.0f);
    tables->DriveAt(i)->PushMoverRequest(b, 1.0f);
  }
  for (auto _ : state) {
    tables->WriteSimulatedOutputs(0, &ranges);
    benchmark::DoNotOptimize(store.modulePower[kModules - 1]);
  }
  // The tables were built over the registry, modules and areas, so they go while those locals are
  // still alive.
  tables->Destroy(1);
}
BENCHMARK(BM_WriteSimulatedOutputs25Modules);

}  // namespace
