// The base-unit cycle of one line: 64 units on a track of 32 LYP modules of
// 250 mm in one part, two movers per module, every unit reading data
// continuously (location, window, nearby units, status word, timed value,
// actions, pushes). The budget is 5 % of the 250 µs cycle (12.5 µs).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/DriverFakes.h"
#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/ServolinImages.h"
#include "core/TrackRecords.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeTrackModel.h"
#include "framework/object/ObjectMemory.h"
#include "ona/LypBaseUnitInterface.h"
#include "ona/LypController.h"
#include "ona/LypFrameLayer.h"
#include "ona/LypNodeRequests.h"
#include "ona/LypRegisterDatabase.h"
#include "ona/LypSystems.h"
#include "signals/MoverList.h"
#include "track/Part.h"
#include "track/TrackTopology.h"

namespace {

using namespace QbIoKyr;
using Core::QbCom::LypBaseUnitInterface;
using Core::QbCom::LypController;

constexpr uint32_t kTask = 0x02010010;
constexpr uint32_t kModules = 32;
// Two units per module: unit i is placed on module i / 2 without a bounds check, so this may not
// exceed twice kModules.
constexpr uint32_t kUnits = 64;

class BenchLypModule final : public coretest::FakeMotorModule {
 public:
  BenchLypModule() : list(8) {}
  uint32_t GetTypeCode() override { return 16; }
  double GetLength() override { return 250.0; }
  uint32_t GetMoverListCapacity() override { return 8; }
  MoverList* GetMoverList() override { return &list; }
  bool AttachRecord(uint32_t kind, void* r) override {
    if (kind != 3) return false;
    record = static_cast<LypModuleInternal*>(r);
    return true;
  }
  void* GetLink(uint32_t kind) override { return kind == 3 ? record : nullptr; }
  LypModuleInternal* record = nullptr;
  MoverList list;
  uint16_t status = 1, control = 0;
};

// Objects are registered first, then tables and systems are initialised, then the movers are
// placed and the units told to read. Placing needs the mover table's rows, so it cannot move ahead
// of the initialisation.
struct World {
  World() {
    controller = NewComponentObject<LypController>();
    controller->AddRef();
    LypSettings& s = *controller->GetSettings();
    s.NeighbourReach = 100.0f;
    registry.lypSettings = &s;
    logger.SetKindEnabled(MessageKind::Debug, false);
    registry.SetLogger(&logger);
    part = NewComponentObject<Core::Part>();
    part->AddRef();
    for (uint32_t i = 0; i < kModules; ++i) {
      modules.push_back(std::make_unique<BenchLypModule>());
      modules.back()->taskObjectId = kTask;
      registry.AddModule(modules.back().get());
      // The part takes module handles, not modules. The vector owns them and still holds them when
      // the destructor releases the part.
      handles.push_back(std::make_unique<drivertest::FakeModuleHandle>());
      handles.back()->motor = modules.back().get();
      part->AddModule(handles.back().get());
    }
    for (uint32_t i = 0; i < kUnits; ++i) {
      movers.push_back(std::make_unique<coretest::FakeMover>());
      movers.back()->objectId = 0x03040001 + i;
      movers.back()->taskObjectId = kTask;
      registry.AddMover(movers.back().get());
      LypBaseUnitInterface* unit = NewComponentObject<LypBaseUnitInterface>();
      unit->AddRef();
      const uint32_t moverId = 0x03040001 + i;
      // Priorities run 0, 1, 2 in turn, so the two units of a module differ: units 4 and 5 get 1
      // and 2. Over 64 units, 22 have priority 0 and 21 each have 1 and 2.
      const uint16_t priority = static_cast<uint16_t>(i % 3);
      unit->SetObjPara(0x03002060, 4, &kTask, 0);
      unit->SetObjPara(0x0308034B, 4, &moverId, 0);
      unit->SetObjPara(0x0308050D, 2, &priority, 0);
      units.push_back(unit);
      registry.AddBaseUnit(static_cast<ILypBaseUnit*>(unit));
    }
    moduleTable.Initialize(&registry);
    moverTable.Initialize(&registry);
    topology.AddPart(part);
    moduleSystem = static_cast<LypModuleSystem*>(LypModuleSystem::Create());
    moduleSystem->Initialize(&registry);
    antennas = LypAntennaSubSystem::Create();
    antennas->Initialize(&registry, 0);
    baseUnits = static_cast<LypBaseUnitSystem*>(LypBaseUnitSystem::Create());
    baseUnits->Initialize(&registry);
    database = LypRegisterDatabase::Create();
    database->Initialize(&registry, 64);
    // Follows the module system's initialisation, since record is null until attached. Just the
    // two words are connected here, as Cycle runs no receive or send pass.
    for (auto& m : modules) {
      m->record->status = &m->status;
      m->record->control = &m->control;
    }
    // Two movers per module, at 60 and 190 mm.
    for (uint32_t i = 0; i < kUnits; ++i) {
      const uint32_t k = i / 2;
      // Looked up by id, so that placing does not rely on rows having the order of registration.
      const uint32_t row = moverTable.FindRowByMoverId(0x03040001 + i);
      MoverHandle& h = *moverTable.Handle(row);
      ModuleNeighbourhood& links = *moverTable.DriveLinks(h);
      links.module = modules[k].get();
      links.index = k;
      links.previousModule = k > 0 ? modules[k - 1].get() : nullptr;
      // A missing neighbour is a null module with index 32, one past the last: module 0 has no
      // previous one, module 31 no next one.
      links.previousIndex = k > 0 ? k - 1 : kModules;
      links.nextModule = k + 1 < kModules ? modules[k + 1].get() : nullptr;
      links.nextIndex = k + 1 < kModules ? k + 1 : kModules;
      moverTable.SetTrackTopology(h, &topology);
      // Unit 5 stands on module 2 at 500 + 190 = 690 mm. The gaps between neighbouring movers
      // alternate between 130 mm within a module and 120 mm across a joint.
      moverTable.ServolinInput(h)->ActTrackPosition = 250.0 * k + (i % 2 ? 190.0 : 60.0);
      moverTable.PositionState(h)->valid = 1;
      modules[k]->list.PushBack(movers[i].get());
    }
    const uint8_t readData[2] = {1, 1};
    // Asked once, untimed, after the base unit system is initialised. Cycle does not ask again,
    // because the reading is continuous.
    for (uint32_t u = 0; u < kUnits; ++u) LypNodeRequests::ReadData(*baseUnits, u, readData);
    unitRanges.PushBack(MakeProcessingRange(0, kUnits - 1));
    moduleRanges.PushBack(MakeProcessingRange(0, kModules - 1));
    // The same 250 µs in microseconds and in seconds; the two have to change together.
    task.cycleTimeUs = 250;
    task.cycleTimeSeconds = 0.00025f;
  }
  // Systems are destroyed in the reverse of their creation order, before the registry is cleared
  // and the units, part and controller are released. Modules, handles and movers go later, with
  // their vectors.
  ~World() {
    database->Destroy(kDestroyFreesMemory);
    baseUnits->Destroy(kDestroyFreesMemory);
    antennas->Destroy(kDestroyFreesMemory);
    moduleSystem->Destroy(kDestroyFreesMemory);
    registry.Clear();
    for (LypBaseUnitInterface* unit : units) unit->Release();
    part->Release();
    controller->Release();
  }

  void Cycle(uint64_t cycle) {
    task.valueA = cycle;
    // The receive flags are cleared before the units run, and this clearing counts in the measured
    // time.
    moduleSystem->ClearReceiveFlags(0, &moduleRanges);
    baseUnits->CycleRanges(&task, &unitRanges);
  }

  coretest::CapturingLogger logger;
  LypController* controller = nullptr;
  Core::Part* part = nullptr;
  ObjectRegistry registry;
  ModuleTable moduleTable;
  MoverTable moverTable;
  TrackTopology topology;
  std::vector<std::unique_ptr<BenchLypModule>> modules;
  std::vector<std::unique_ptr<drivertest::FakeModuleHandle>> handles;
  std::vector<std::unique_ptr<coretest::FakeMover>> movers;
  std::vector<LypBaseUnitInterface*> units;
  LypModuleSystem* moduleSystem = nullptr;
  LypStartUpSystemInterface* antennas = nullptr;
  LypBaseUnitSystem* baseUnits = nullptr;
  LypStartUpSystemInterface* database = nullptr;
  SdkVector<ProcessingRange> unitRanges;
  SdkVector<ProcessingRange> moduleRanges;
  TaskInfo task;
};

void BM_LypBaseUnitCycle(benchmark::State& state) {
  World world;
  uint64_t cycle = 1;
  for (auto _ : state) world.Cycle(cycle++);
  // Read after the last cycle, outside the timing. It sums the requests waiting in the 32 module
  // queues, so a run that left nothing queued shows 0 instead of passing as a fast one.
  uint32_t queued = 0;
  for (uint32_t m = 0; m < kModules; ++m) queued += QueuedRequests(*world.moduleSystem->Queue(m));
  state.counters["units"] = kUnits;
  state.counters["queued"] = queued;
}
BENCHMARK(BM_LypBaseUnitCycle);

}  // namespace
