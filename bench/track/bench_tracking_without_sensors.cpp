// The tracking step without module sensors in operating mode 2 (simulation):
// one line's CyclicMoverUpdate over n placed movers on a closed track of n
// modules of 250 mm, every mover enabled and driven 0.5 mm per cycle, so
// that the movers cross modules and re-link as they go. One iteration is
// one cycle of the line; "cycle_share" is its time over the 250 us cycle
// (budget: 0.06 for 100 modules and 100 movers, growing linearly with n).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/KyrProcessingUnit.h"
#include "core/MoverTable.h"
#include "core/NoiseRecord.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitRegistry.h"
#include "core/SharedValueTable.h"
#include "core/fakes/CurrentTablesFake.h"
#include "core/fakes/RegistrationFakes.h"
#include "framework/object/InitListBuilder.h"
#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"
#include "signals/TeachingDataFile.h"
#include "signals/TeachingProcedure.h"
#include "track/Mover.h"
#include "track/MoverDetection.h"
#include "track/MoverIdDetection.h"
#include "track/TrackTopology.h"
#include "track/topology/TrackModules.h"

namespace {

using namespace QbIoKyr;

// Denominator of "cycle_share": a measured 15 us per cycle gives 15 / 250 = 0.06.
constexpr double kCycleSeconds = 250e-6;
constexpr uint32_t kTask = 0x02010010;
constexpr uint32_t kUnitId = 0x03010010;

// Installed by address, so the table has to outlive the installation; it has static storage, and
// the destructor of PlacedMovers installs null in its place.
constexpr NeighbourCreators kCreators{&MoverDetection::Create, &MoverIdDetection::Create, &TeachingDataFile::Create,
                                      &TeachingProcedure::Create};

// Builds a processing unit, its movers and a closed track, and lets the detection place the
// movers. The constructor cannot report failure by value, so it stops early with ok false; a
// caller has to test ok before Cycle, because until the detection is created its pointer is null.
struct PlacedMovers {
  explicit PlacedMovers(uint32_t n) {
    ProcessingUnitRegistry::Create();
    InstallNeighbourCreators(&kCreators);
    factory.RegisterAt(runtime.server);
    unit = NewComponentObject<KyrProcessingUnit>();
    unit->AddRef();
    unit->SetObjectName("Kyr1");
    unit->SetObjectId(kUnitId);
    // From here on ok carries the result of each setup step, and a failed step skips those that
    // build on it.
    ok = QbSucceeded(unit->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr));
    if (!ok) return;
    ProcessingUnitAccess* access = unit;
    ObjectRegistry& registry = *access->GetRegistry();
    for (uint32_t i = 0; i < n && ok; ++i) {
      Core::Mover* mover = NewComponentObject<Core::Mover>();
      mover->AddRef();
      mover->SetObjectId(0x03070001 + i);
      const std::string name = "Mover" + std::to_string(i + 1);
      mover->SetObjectName(name.c_str());
      // The movers refer to the unit by its id, which is why the unit is named, numbered and
      // brought to PREOP before the first of them.
      mover->SetParentId(kUnitId);
      objtest::InitListBuilder list;
      list.AddU32(Core::MoverPid::TaskObjectId, kTask);
      ok = QbSucceeded(mover->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()));
      // Stored even when the state change failed, so that the destructor still takes this mover
      // back to INIT and releases it; the loop then ends on ok.
      movers.push_back(mover);
    }
    if (!ok) return;
    access->GetMoverTable()->Initialize(&registry);
    // No extensions and no gaps: the closed track is exactly n * 250 mm long, 6250 mm for 25
    // modules.
    topologytest::PartSpec spec{0x05000001, 0.0f, 0.0f, {}};
    for (uint32_t k = 0; k < n; ++k) spec.modules.push_back(topologytest::ModuleSpec{250.0, 0.0});
    Core::Part* part = parts.Make(spec);
    topology.SetTrackId(0x05030001);
    topology.ClosedFlag() = 1;
    topology.IncludedInDetectionFlag() = 1;
    ok = part && QbSucceeded(topology.AddPart(part));
    if (!ok) return;
    registry.AddPart(part);
    registry.AddTrack(&topology);
    access->GetConfig()->OperationMode = 2;
    access->GetConfig()->TeachingEnabled = 0;
    NoiseRecord& noise = *access->GetNoiseRecord();
    noise.PlacementNoiseEnabled = 0;
    // The spacing equals the module length, so n movers fill the lap of n * 250 mm with one mover
    // per module.
    noise.Spacing = 250.0;
    detection = std::make_unique<MoverDetection>(&registry);
    detection->Initialize();
    detection->RequestRedetectionState();
    // One cycle has to complete the placement: the result is read straight afterwards, with no
    // loop until the detection is idle.
    detection->Cycle();
    ok = detection->Result() == MoverDetection::kResultSuccess;
    for (Core::Mover* mover : movers) {
      line.PushBack(mover->CoreView());
      // Cycle runs only the tracking step and no drive state machine, so the enabled status is
      // written by hand.
      mover->Input()->Status = 0x27;
      mover->Output()->SetPosition = set;
    }
    // The first tracking step, from 1000 to 1000.5 mm, is taken here and stays out of the measured
    // time.
    Cycle();
  }
  // Tears down in reverse: the track leaves the registry while the unit that provides it still
  // exists, the detection goes before the registry it points to, and the movers return to INIT
  // before their unit. The factory and the global registries go last, once the unit has been
  // released.
  ~PlacedMovers() {
    ProcessingUnitAccess* access = unit;
    access->GetRegistry()->RemoveTrack(&topology);
    detection.reset();
    for (Core::Mover* mover : movers) {
      mover->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
      mover->Release();
    }
    unit->SetObjState(QB_STATE_INIT, nullptr, nullptr);
    unit->Release();
    factory.UnregisterAt(runtime.server);
    InstallNeighbourCreators(nullptr);
    ProcessingUnitRegistry::Destroy();
    SharedValueTable::DestroyModuleReference();
  }
  void Cycle() {
    // All movers get the same set position and so the same step; at 0.5 mm per cycle a module of
    // 250 mm takes 500 cycles. The step is exact in binary, so long runs gather no rounding error.
    set += 0.5;
    for (Core::Mover* mover : movers) mover->Output()->SetPosition = set;
    detection->CyclicMoverUpdate(0, &line);
  }

  // Members are destroyed from the bottom up: the runtime outlives everything below it, and the
  // topology goes before the builder that made its part.
  qbstandin::Runtime runtime;
  coretest::FakeCurrentTables tables;
  coretest::ChildFactory factory;
  topologytest::PartBuilder parts;
  TrackTopology topology;
  KyrProcessingUnit* unit = nullptr;
  std::vector<Core::Mover*> movers;
  std::unique_ptr<MoverDetection> detection;
  SdkVector<MoverInterface*> line;
  double set = 1000.0;
  bool ok = false;
};

void BM_TrackingWithoutSensors(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  PlacedMovers world(n);
  if (!world.ok) {
    state.SkipWithError("the movers were not placed");
    return;
  }
  for (auto _ : state) world.Cycle();
  if (!world.movers.front()->PositionState()->valid) state.SkipWithError("a mover was lost");
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  // The inverted rate is time / (iterations * 250 us), the share of the cycle that one iteration
  // takes.
  state.counters["cycle_share"] =
      benchmark::Counter(kCycleSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TrackingWithoutSensors)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Arg(400);

}  // namespace
