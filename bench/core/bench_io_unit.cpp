// The I/O processing unit's own work in the cycle of one line with 250
// modules whose steps do nothing: the input call (the queues of the ranges
// emptied, every module's sensor step, one step of the module data
// provider), the output call (the hardware pass) and the provider's step on
// its own, reading the modules' objects over an ADS access that answers at
// once. Budget: the unit's part within 1 % of the 250 us cycle, 2.5 us.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/IoProcessingUnit.h"
#include "core/KyrConfigBlock.h"
#include "core/NoiseRecord.h"
#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "server/ObjectServer.h"
#include "server/Task.h"
#include "tests/core/fakes/FakeMotorModule.h"
#include "tests/core/fakes/FakeProcessingLine.h"
#include "tests/framework/ethercat/QuietAds.h"
#include "track/ModulePositionTables.h"

namespace {

using namespace QbIoKyr;

constexpr uint32_t kModules = 250;
constexpr uint32_t kTaskId = 0x02010010;
constexpr std::array<uint8_t, 6> kNetId{5, 20, 30, 40, 1, 1};

// Ready from the start (its identities come from its configuration), with
// one object of the provider's second list that its terminal answers.
class BenchModule final : public coretest::FakeMotorModule {
 public:
  BenchModule(uint16_t terminalPort, DataDescriptorTable* const* objects) : port(terminalPort) {
    moduleInfo = &record;
    record.module = this;
    dictionary = objects;
    for (uint8_t& flag : record.supported) flag = 1;
    record.data[15] = &values[0];
    record.data[16] = &values[1];
  }
  uint32_t GetTypeCode() override { return 2; }
  uint32_t* GetDriveObjectId() override { return &terminal; }
  uint32_t* GetEncoderObjectId() override { return &terminal; }
  uint8_t* GetDriveNetworkId() override { return netId.data(); }
  uint16_t* GetDriveStationAddress() override { return &port; }
  bool IsReady() override { return true; }

  ModuleDataRecord record;
  uint32_t terminal = 0x03000099;  // no such object: its identity read ends at once
  std::array<uint8_t, 6> netId = kNetId;
  uint16_t port;
  uint8_t values[2] = {};
};

// Object 0x8000 as a dictionary lays it out: the header, then two entries.
struct ObjectBlock {
  DataDescriptorTable table;
  DataDescriptorEntry entries[2];
};

class RunningLine {
 public:
  RunningLine() : ads(1u << 20) {
    task.SetAdsInterface(&ads);
    server.AddObject(kTaskId, static_cast<IComponentObject*>(&task));
    ads.SetContent(kNetId, 0x80000100, {2, 0, 0, 0, 4, 5});

    object.table.objectIndex = 0x8000;
    object.table.ordinal = 8;
    object.table.entryCount = 2;
    object.table.entries = object.entries;
    object.entries[0] = Entry(1, 15, 2);
    object.entries[1] = Entry(2, 16, 3);
    slots[8] = &object.table;

    config.OperationMode = 0;
    noise.Shortcut = 1;  // the modules' identities from their configuration
    registry.config = &config;
    registry.noise = &noise;
    registry.positionTables = &tables;
    line.taskObjectId = kTaskId;

    unit = NewComponentObject<Core::IoProcessingUnit>();
    unit->AddRef();
    unit->SetLine(&line);
    unit->SetRegistry(&registry);
    for (uint32_t i = 0; i < kModules; ++i) {
      modules.push_back(std::make_unique<BenchModule>(uint16_t(1001 + i), slots));
      unit->AddModule(modules.back().get());
    }
    ranges.PushBack(MakeProcessingRange(0, kModules - 1));
    for (uint32_t state : {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP}) unit->SetObjState(state, &server, nullptr);
    for (uint32_t i = 0; i < 10 && !unit->AreModulesReady(); ++i) unit->CycleInput(0, &ranges);
  }
  ~RunningLine() {
    for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) unit->SetObjState(state, &server, nullptr);
    unit->Release();
    server.RemoveObject(kTaskId);
  }

  static DataDescriptorEntry Entry(uint16_t subIndex, uint16_t kind, uint16_t byteOffset) {
    DataDescriptorEntry entry{};
    entry.readType = CoeValueType::U8;
    entry.storedType = CoeValueType::U8;
    entry.subIndex = subIndex;
    entry.kind = kind;
    entry.byteOffset = byteOffset;
    return entry;
  }

  qbstandin::ObjectServer server;
  qbstandin::TaskObject task{qbstandin::TaskSettings{kTaskId, "Task 1"}, 0};
  ecattest::QuietAds ads;
  ObjectBlock object{};
  DataDescriptorTable* slots[kDictionarySlotCount] = {};
  KyrConfigBlock config;
  NoiseRecord noise;
  ModulePositionTables tables;
  ObjectRegistry registry;
  coretest::FakeProcessingLine line;
  Core::IoProcessingUnit* unit = nullptr;
  std::vector<std::unique_ptr<BenchModule>> modules;
  SdkVector<ProcessingRange> ranges;
};

void BM_CycleInput(benchmark::State& state) {
  RunningLine running;
  if (!running.unit->AreModulesReady()) {
    state.SkipWithError("the line's modules are not running");
    return;
  }
  for (auto _ : state) running.unit->CycleInput(0, &running.ranges);
  state.SetItemsProcessed(int64_t(state.iterations()) * kModules);
}
BENCHMARK(BM_CycleInput);

void BM_CycleOutput(benchmark::State& state) {
  RunningLine running;
  for (auto _ : state) running.unit->CycleOutput(0, &running.ranges);
  state.SetItemsProcessed(int64_t(state.iterations()) * kModules);
}
BENCHMARK(BM_CycleOutput);

void BM_ProviderStep(benchmark::State& state) {
  RunningLine running;
  ModuleDataProvider& provider = running.unit->Provider();
  // Past the object lists and the first list: the steady state.
  for (uint32_t i = 0; i < 100000 && provider.Phase() != ModuleDataProvider::kPhaseSecondList; ++i) provider.Cycle();
  if (provider.Phase() != ModuleDataProvider::kPhaseSecondList) {
    state.SkipWithError("the provider did not reach its second list");
    return;
  }
  for (auto _ : state) provider.Cycle();
}
BENCHMARK(BM_ProviderStep);

}  // namespace
