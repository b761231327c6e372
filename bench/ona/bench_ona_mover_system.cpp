// One cycle of the Ona mover system: every included mover's module readings,
// target position, hand-over of modules and supervision. A closed track of
// one part of 250 mm modules; each mover creeps forward 0.01 mm a cycle on
// every module under it, so that modules are taken in and let go now and
// then and no mover ever leaves the track. The movers are plain Ona movers over a registry and a mover table,
// without a processing unit.
//
// Budget: 50 movers on 100 modules within 10 % of the 250 us cycle, 25 us.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "OnaBenchTrack.h"
#include "core/MoverTable.h"
#include "core/fakes/FakeMotorModule.h"
#include "ona/OnaMover.h"
#include "ona/OnaMoverSystem.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace QbIoKyr;
using Core::QbCom::OnaMover;

class CreepingModule final : public coretest::FakeMotorModule {
 public:
  double GetLength() override { return 250.0; }
  double GetLowerMargin() override { return 10.0; }
  double GetUpperMargin() override { return 10.0; }
  bool IsPositionOnModule(double p) override { return -10.0 < p && p < 260.0; }
  void PrepareAndConvert(OnaPositionRecord* record) override {
    record->inputPosition += 0.01f;
    record->modulePosition = record->inputPosition;
  }
};

class System {
 public:
  System(uint32_t n, uint32_t m) : track_(n, m) {
    moverTable_.Initialize(&track_.registry);
    system_ = static_cast<OnaMoverSystem*>(OnaMoverSystem::Create());
    initialized_ = QbSucceeded(system_->Initialize(&track_.registry, &track_.runtime.server));
    system_->Cycle();  // the placement
  }
  ~System() {
    system_->Destroy(1);
    track_.ReleaseObjects();
  }
  void Cycle() { system_->Cycle(); }
  uint32_t PresentMovers() const {
    uint32_t n = 0;
    for (OnaMover* mover : track_.movers) n += mover->GetTarget()->present;
    return n;
  }
  bool Ready() const {
    if (!initialized_ || !system_->IsPlaced()) return false;
    for (OnaMover* mover : track_.movers)
      if (!mover->GetTarget()->present || mover->GetTarget()->moduleCount == 0) return false;
    return true;
  }

 private:
  onabench::OnaBenchTrack<CreepingModule> track_;
  MoverTable moverTable_;
  OnaMoverSystem* system_ = nullptr;
  bool initialized_ = false;
};

void BM_OnaMoverSystemCycle(benchmark::State& state) {
  System system(uint32_t(state.range(0)), uint32_t(state.range(1)));
  bool allocates = false;
  {
    qbstandin::AllocationScope scope;
    system.Cycle();
    allocates = scope.Count() != 0;
  }
  if (!system.Ready() || allocates) state.SkipWithError("not placed, or the cycle allocates");
  for (auto _ : state) {
    system.Cycle();
    benchmark::ClobberMemory();
  }
  // Every mover was followed to the end.
  if (system.PresentMovers() != state.range(1)) state.SkipWithError("a mover was lost");
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
}
BENCHMARK(BM_OnaMoverSystemCycle)->ArgNames({"modules", "movers"})->Args({100, 50})->Args({100, 100})->Args({20, 10});

}  // namespace
