// The LYP stages of one line (clear and receive pass, the base units'
// frames and pushes, send pass) over 64 LYP modules with 8 requests each, frame logs
// off and at depth 1000. The budget is 5 % of the 250 µs cycle (12.5 µs).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeTrackModel.h"
#include "framework/object/ObjectMemory.h"
#include "ona/LypBaseUnitInterface.h"
#include "ona/LypController.h"
#include "ona/LypFrameLayer.h"
#include "ona/LypRegisterDatabase.h"
#include "ona/LypSystems.h"

namespace {

using namespace QbIoKyr;
using Core::QbCom::LypBaseUnitInterface;
using Core::QbCom::LypController;

constexpr uint32_t kTask = 0x02010010;
constexpr uint32_t kModules = 64;
constexpr uint32_t kRequestsPerModule = 8;

class BenchLypModule final : public coretest::FakeMotorModule {
 public:
  uint32_t GetTypeCode() override { return 16; }
  double GetLength() override { return 250.0; }
  uint32_t GetMoverListCapacity() override { return kRequestsPerModule; }
  // Keeps the bare pointer and does not free it. Kinds other than 3 are refused with false, and
  // GetLink answers them with null.
  bool AttachRecord(uint32_t kind, void* r) override {
    if (kind != 3) return false;
    record = static_cast<LypModuleInternal*>(r);
    return true;
  }
  void* GetLink(uint32_t kind) override { return kind == 3 ? record : nullptr; }
  LypModuleInternal* record = nullptr;
  uint8_t setData[8] = {}, actData[8] = {};
  uint16_t status = 0, control = 0, setValues1 = 0, setValues2 = 0;
};

// Objects are registered first, and tables and systems initialised afterwards. The registry gets
// plain pointers, so World has to keep their targets alive.
struct World {
  explicit World(uint32_t logDepth) {
    controller = NewComponentObject<LypController>();
    controller->AddRef();
    LypSettings& s = *controller->GetSettings();
    s.OutputEnable = 1;
    s.AntennaLevelEnds = 40.0f;
    s.AntennaLevelMiddle = 80.0f;
    s.AntennaRamp = 20.0f;
    s.AntennaOverlap = 10.0f;
    s.FrameLogging = logDepth ? 1 : 0;
    s.SendLogDepth = logDepth;
    s.ReceiveLogDepth = logDepth;
    registry.lypSettings = &s;
    // Debug messages off, as processing-unit parameter 0x3080377 has them.
    logger.SetKindEnabled(MessageKind::Debug, false);
    registry.SetLogger(&logger);
    for (uint32_t i = 0; i < kModules; ++i) {
      modules.push_back(std::make_unique<BenchLypModule>());
      modules.back()->taskObjectId = kTask;
      registry.AddModule(modules.back().get());
      movers.push_back(std::make_unique<coretest::FakeMover>());
      // Unit i is tied to its mover by this id, which must equal the moverId written to parameter
      // 0x0308034B below: i = 63 gives 0x03040040 in both places.
      movers.back()->objectId = 0x03040001 + i;
      movers.back()->taskObjectId = kTask;
      registry.AddMover(movers.back().get());
      LypBaseUnitInterface* unit = NewComponentObject<LypBaseUnitInterface>();
      unit->AddRef();
      const uint32_t moverId = 0x03040001 + i;
      unit->SetObjPara(0x03002060, 4, &kTask, 0);
      unit->SetObjPara(0x0308034B, 4, &moverId, 0);
      units.push_back(unit);
      registry.AddBaseUnit(static_cast<ILypBaseUnit*>(unit));
    }
    moduleTable.Initialize(&registry);
    moverTable.Initialize(&registry);
    moduleSystem = static_cast<LypModuleSystem*>(LypModuleSystem::Create());
    moduleSystem->Initialize(&registry);
    baseUnits = static_cast<LypBaseUnitSystem*>(LypBaseUnitSystem::Create());
    baseUnits->Initialize(&registry);
    database = LypRegisterDatabase::Create();
    database->Initialize(&registry, 64);
    // record is null until AttachRecord has run and the loop does not check it, so this has to
    // follow the initialisation of the module system.
    for (auto& m : modules) {
      m->record->setData = m->setData;
      m->record->actData = m->actData;
      m->record->status = &m->status;
      m->record->control = &m->control;
      m->record->setValues1 = &m->setValues1;
      m->record->setValues2 = &m->setValues2;
    }
    // Both ends of a range are inclusive, hence 0 to 63 for 64 modules.
    ranges.PushBack(MakeProcessingRange(0, kModules - 1));
    // A copy by value: later changes to the controller's settings do not show in what Cycle passes
    // to SendFrameCore.
    settings = LypSettingsOf(&registry);
  }
  // Systems go in the reverse of their creation order while the modules still exist. The
  // controller is released last because the registry points into its settings. Modules and movers
  // are freed by their vectors after this body.
  ~World() {
    database->Destroy(kDestroyFreesMemory);
    baseUnits->Destroy(kDestroyFreesMemory);
    moduleSystem->Destroy(kDestroyFreesMemory);
    registry.Clear();
    for (LypBaseUnitInterface* unit : units) unit->Release();
    controller->Release();
  }

  // One cycle: every module's answer toggles every second cycle.
  void Cycle(uint64_t cycle) {
    task.valueA = cycle;
    // Rises by 250000 a cycle, the 250 µs in nanoseconds: cycle 4 gives 1000000, one millisecond.
    task.valueB = cycle * 250000;
    moduleSystem->ClearReceiveFlags(0, &ranges);
    moduleSystem->ReceiveRanges(&task, &ranges);
    const uint8_t payload[5] = {1, 2, 3, 4, 5};
    for (uint32_t m = 0; m < kModules; ++m) {
      LypModuleQueue& queue = *moduleSystem->Queue(m);
      for (uint32_t k = 0; k < kRequestsPerModule; ++k) {
        LypRequest request{};
        request.position_mm = 30.0f * k;
        request.timedValue = k == 0 ? 1.0f : 0.0f;
        // One frame per module, with its first request, against eight pushes: 64 frames and 512
        // pushes a cycle.
        if (k == 0) SendFrameCore(*baseUnits, m, settings, task, kLypFramePollData, payload, 255, 0, request, nullptr);
        PushRequest(queue, request);
      }
    }
    moduleSystem->SendRanges(&task, &ranges);
    // The echo follows the send pass, so it copies setData as that pass left it, and the next
    // receive pass meets it: a copy made in cycle 2 is there for cycle 3. Two echoes bring status
    // bit 3 back to its old value.
    if (cycle % 2 == 0) {
      for (auto& m : modules) {
        std::memcpy(m->actData, m->setData, 8);
        m->status ^= 0x0008;
      }
    }
  }

  // The passes alone: the queues keep the requests of the last push.
  void Passes(uint64_t cycle) {
    task.valueA = cycle;
    task.valueB = cycle * 250000;
    moduleSystem->ClearReceiveFlags(0, &ranges);
    moduleSystem->ReceiveRanges(&task, &ranges);
    // Nothing is pushed here, so the count is set by hand before the send pass, and the entries
    // left by an earlier Cycle serve again. Without that earlier Cycle the queues would hold no
    // pushed requests.
    for (uint32_t m = 0; m < kModules; ++m) moduleSystem->Queue(m)->count = kRequestsPerModule;
    moduleSystem->SendRanges(&task, &ranges);
    if (cycle % 2 == 0) {
      for (auto& m : modules) {
        std::memcpy(m->actData, m->setData, 8);
        m->status ^= 0x0008;
      }
    }
  }

  coretest::CapturingLogger logger;
  LypController* controller = nullptr;
  ObjectRegistry registry;
  ModuleTable moduleTable;
  MoverTable moverTable;
  std::vector<std::unique_ptr<BenchLypModule>> modules;
  std::vector<std::unique_ptr<coretest::FakeMover>> movers;
  std::vector<LypBaseUnitInterface*> units;
  LypModuleSystem* moduleSystem = nullptr;
  LypBaseUnitSystem* baseUnits = nullptr;
  LypStartUpSystemInterface* database = nullptr;
  SdkVector<ProcessingRange> ranges;
  TaskInfo task;
  LypSettings settings{};
};

void BM_LypStages(benchmark::State& state) {
  World world(static_cast<uint32_t>(state.range(0)));
  uint64_t cycle = 1;
  // Set-up lies outside the timed loop. The echo of the even cycles lies inside, so the result is
  // a mean over cycles with and without it.
  for (auto _ : state) world.Cycle(cycle++);
  state.counters["modules"] = kModules;
}
BENCHMARK(BM_LypStages)->Arg(0)->Arg(1000)->ArgName("logDepth");

// The three stages of the module line alone (clear, receive pass, send
// pass), the queues full with the requests of one earlier push.
void BM_LypModulePasses(benchmark::State& state) {
  World world(static_cast<uint32_t>(state.range(0)));
  // Fills the queues once, untimed, as Passes needs. Counting goes on at 2, so the cycle number
  // and time keep rising.
  world.Cycle(1);
  uint64_t cycle = 2;
  for (auto _ : state) world.Passes(cycle++);
  state.counters["modules"] = kModules;
}
BENCHMARK(BM_LypModulePasses)->Arg(0)->Arg(1000)->ArgName("logDepth");

}  // namespace
