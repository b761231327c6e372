// The movers' share of the output step of one line: every included mover's
// cycle update (combined drive state, state machine, current requests into
// the module under it and the neighbour it reaches into), then the module
// position tables' passes over the same modules (queues emptied, control
// words and coil set values from the requests, the master's combination).
// A closed track of modules of 250 mm, one mover per module, a fifth of them
// standing near a module end so that they drive two modules.
//
// Budget: 100 movers on 100 modules within 10 % of the 250 us cycle, 25 us.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "bench/track/BenchDriveModules.h"
#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectMemory.h"
#include "qb/AllocationCounter.h"
#include "signals/CoilCurrentPatterns.h"
#include "signals/MoverList.h"
#include "tests/track/topology/TrackModules.h"
#include "track/ModulePositionTables.h"
#include "track/Mover.h"
#include "track/StateCounter6.h"
#include "track/TrackTopology.h"

namespace {

using namespace QbIoKyr;

constexpr uint32_t kMagnetPlateType = 1;
using benchtrack::kEnabledStatus;

class BenchModule final : public benchtrack::DriveModule {
 public:
  double GetLength() override { return 250.0; }
  bool IsPositionOnModule(double p) override { return -10.0 < p && p < 260.0; }
};

using Areas = benchtrack::DriveAreas;

// n modules on a closed track of one part, m movers placed evenly over it,
// every drive and every mover in operation enabled.
class System {
 public:
  System(uint32_t n, uint32_t m) : modules_(n), areas_(n) {
    config_.OperationMode = 0;
    config_.MagnetPlateType = kMagnetPlateType;
    registry_.config = &config_;
    for (BenchModule& module : modules_) {
      module.objectId = 0x03050001 + uint32_t(handles_.size());
      registry_.AddModule(&module);
      handles_.emplace_back(&module);
    }
    BuildTrack();
    BuildTables(n);
    movers_.reserve(m);
    for (uint32_t i = 0; i < m; ++i) {
      Core::Mover* mover = NewComponentObject<Core::Mover>();
      mover->AddRef();
      mover->SetObjectId(0x03070001 + i);
      movers_.push_back(mover);
      registry_.AddMover(mover->CoreView());
    }
    moverTable_.Initialize(&registry_);
    for (uint32_t i = 0; i < m; ++i) Place(*movers_[i], i, n, m);
    for (uint16_t control : {uint16_t(0x06), uint16_t(0x06), uint16_t(0x07), uint16_t(0x0F)}) {
      for (Core::Mover* mover : movers_) mover->Output()->Control = control;
      Cycle();
    }
  }
  ~System() {
    for (Core::Mover* mover : movers_) mover->Release();
    tables_->Destroy(1);
    part_->Release();
  }

  // The movers' updates with their current requests, one line.
  void MoverUpdates() {
    tables_->ClearRanges(&ranges_);
    Command();
    tables_->RunMoverUpdates(0, &line_);
  }
  // The same with the module passes and the master's combination.
  void Cycle() {
    MoverUpdates();
    tables_->WriteDriveOutputs(0, &ranges_);
    tables_->CombineTaskStates();
  }
  bool AllEnabled() const {
    for (Core::Mover* mover : movers_)
      if ((mover->Input()->Status & 0x6F) != 0x27) return false;
    return true;
  }
  uint16_t Word(uint32_t module, uint32_t coil) const { return areas_[module].set[coil]; }

 private:
  void BuildTrack() {
    part_ = NewComponentObject<Core::Part>();
    part_->AddRef();
    part_->SetObjectId(0x03030001);
    part_->SetObjectName("Part");
    for (topologytest::TrackModuleHandle& handle : handles_) part_->AddModule(&handle);
    topology_.SetTrackId(0x03040001);
    topology_.ClosedFlag() = 1;
    topology_.AddPart(part_);
  }
  void BuildTables(uint32_t n) { tables_ = benchtrack::MakeDriveTables(registry_, modules_, areas_, n, ranges_); }
  // Mover i on its module: every fifth 10 mm from the module's start, so
  // that it reaches into the previous module, the others at 125 mm.
  void Place(Core::Mover& mover, uint32_t i, uint32_t n, uint32_t m) {
    const uint32_t module = uint32_t(uint64_t(i) * n / m);
    const double p = i % 5 == 0 ? 10.0 : 125.0;
    MoverPositionState state;
    state.currentModuleIndex = module;
    state.neighbourModuleIndex = module;
    state.current.position = p;
    state.valid = 1;
    topology_.UpdateFromModulePosition(&state, p);
    mover.PlaceOnTrack(&topology_, state);
    mover.SetFlagIncluded(true);
    mover.Supervise(&logger_);
    mover.Output()->SetCurrent = 1.5;
    line_.PushBack(mover.CoreView());
  }
  // The controller's command: a little ahead of where the mover stands.
  void Command() {
    swing_ = swing_ > 0.5 ? 0.0 : swing_ + 0.01;
    for (Core::Mover* mover : movers_) mover->Output()->SetComPosition = mover->Input()->ActPosition + swing_;
  }

  KyrConfigBlock config_{};
  ObjectRegistry registry_;
  std::deque<BenchModule> modules_;
  std::deque<Areas> areas_;
  std::deque<topologytest::TrackModuleHandle> handles_;
  Core::Part* part_ = nullptr;
  TrackTopology topology_;
  ModulePositionTables* tables_ = nullptr;
  MoverTable moverTable_;
  std::vector<Core::Mover*> movers_;
  SdkVector<MoverInterface*> line_;
  SdkVector<ProcessingRange> ranges_;
  NullObjectLogger logger_;
  double swing_ = 0.0;
};

bool ReadyAndAllocatesNothing(System& system) {
  if (!system.AllEnabled()) return false;
  qbstandin::AllocationScope scope;
  system.Cycle();
  return scope.Count() == 0;
}

void BM_MoverUpdates(benchmark::State& state) {
  System system(uint32_t(state.range(0)), uint32_t(state.range(1)));
  if (!ReadyAndAllocatesNothing(system)) state.SkipWithError("not enabled, or the cycle allocates");
  for (auto _ : state) {
    system.MoverUpdates();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
}
BENCHMARK(BM_MoverUpdates)->ArgNames({"modules", "movers"})->Args({100, 100});

// The whole output share, and how it scales with the size of the system.
void BM_MoverCycle(benchmark::State& state) {
  System system(uint32_t(state.range(0)), uint32_t(state.range(1)));
  if (!ReadyAndAllocatesNothing(system)) state.SkipWithError("not enabled, or the cycle allocates");
  for (auto _ : state) {
    system.Cycle();
    benchmark::DoNotOptimize(system.Word(0, 3));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
}
BENCHMARK(BM_MoverCycle)
    ->ArgNames({"modules", "movers"})
    ->Args({100, 100})
    ->Args({10, 10})
    ->Args({50, 50})
    ->Args({250, 250})
    ->Args({500, 500})
    ->Args({100, 50})
    ->Args({100, 200});

}  // namespace
