// The processing unit's own work in the cycle, per line, beyond the barrier
// round trips: the input and the output call of every line of a unit in OP
// with one to four lines (a mover each, no modules), the barriers unbound
// so that their waits return at once. One iteration is one cycle of every
// line; "cycle_share" is the time per line and cycle over the 250 us cycle
// (budget: 0.02).
//
// And the master line's SimulatedModuleIo::Update over 1000 module rows in
// groups of eight; "cycle_share" is its time over the 250 us cycle (budget:
// 0.01).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/CurrentTableAccess.h"
#include "core/IoProcessingUnit.h"
#include "core/KyrProcessingLine.h"
#include "core/KyrProcessingUnit.h"
#include "core/ModuleTable.h"
#include "core/MoverProcessingUnit.h"
#include "core/ProcessingUnitRegistry.h"
#include "core/SharedValueTable.h"
#include "core/SimulatedModuleIo.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/RegistrationFakes.h"
#include "diagnostics/DumpWriter.h"
#include "framework/module/ClassTable.h"
#include "framework/object/ObjectMemory.h"
#include "ona/LypSystems.h"
#include "server/Runtime.h"
#include "signals/CoilCurrentPatterns.h"
#include "signals/SignalChainCache.h"
#include "signals/TeachingDataFile.h"
#include "signals/TeachingProcedure.h"
#include "simulation/KyrSimulation.h"
#include "track/IdDetectionClient.h"
#include "track/ModulePositionTables.h"
#include "track/MoverIdDetection.h"

namespace {

using namespace QbIoKyr;

// Both benchmarks scale their share counters by this value. The same 250 us appears as 250000 ns
// in the tasks and in GetCycleTime, and as 2500 ticks in the time stamps, so they must change
// together.
constexpr double kCycleSeconds = 250e-6;
// Line i runs under task kFirstTask + i, so four lines take 0x02010010 to 0x02010013. The
// simulated I/O benchmark puts all its modules on the first one.
constexpr uint32_t kFirstTask = 0x02010010;

// The module's tables, all present.
class Tables final : public CurrentTableAccess {
 public:
  // Publishes this object for the whole process. As a member of UnitSystem it is in place before
  // that constructor's body creates the unit, and withdrawn only after the destructor's body has
  // released it.
  Tables() { PublishCurrentTableAccess(this); }
  ~Tables() { PublishCurrentTableAccess(nullptr); }
  void Preload(ObjectLogger*) override {}
  uint8_t IsTableMissing() override { return 0; }
  void ReleaseFileService() override {}
};

// A detection that has found every mover: the unit runs in normal operation.
class FoundDetection final : public MoverDetectionInterface {
 public:
  // Does nothing because the object is a static, not a heap allocation; deleting it here would be
  // invalid.
  void Destroy(uint32_t) override {}
  QbResult RequestDetection() override { return QB_OK; }
  QbResult RequestRedetection() override { return QB_OK; }
  void ForwardArrive() override {}
  void SetTrigger(uint32_t) override {}
  // Hands out the address of the live entry, not a copy. The enumerator is used directly as the
  // index without a bounds check, so it must be below 8.
  uint32_t* GetValue(DetectionValue which) override {
    return &values[static_cast<uint32_t>(which)];
  }
  // This flag and the one below share one byte: a write through either pointer shows in both.
  uint8_t* GetAllValidFlag() override { return &flag; }
  uint8_t* GetInputsCheckFailedFlag() override { return &flag; }
  double* GetMoverWidth() override { return &width; }
  void SetDumpTrigger(IDumpTrigger*) override {}
  void SetWaitLimit(uint32_t) override {}
  void SetMoverIdDetection(MoverIdDetectionInterface*) override {}
  void SetLogger(ObjectLogger*) override {}
  void Cycle() override {}
  void FinishIfFinalState() override {}
  void NotifyClient() override {}
  void SetEnabled(bool) override {}
  void CyclicMoverUpdate(uint32_t, SdkVector<MoverInterface*>*) override {}
  void SetSortOrder(uint32_t) override {}
  void SetParameter97(uint8_t) override {}
  void SetFrozenSupervision(bool) override {}
  void SetDetectionWindow(uint32_t, double) override {}
  void Initialize() override {}
  void RequestRedetectionState() override {}
  const SdkVector<DetectionRecord>* LastRecords() override { return nullptr; }
  uint32_t* DetectionCycleCount() override { return nullptr; }
  const SdkVector<uint32_t>* SearchedTrackIds() override { return nullptr; }

  uint32_t values[8] = {1, 1, 1, 1, 2, 0, 1, 1};
  uint8_t flag = 0;
  double width = 0;
};

FoundDetection g_detection;
// Returns the same static object whatever registry asks, so its values carry over from one
// UnitSystem to the next.
MoverDetectionInterface* CreateDetection(ObjectRegistry*) { return &g_detection; }

// Static storage keeps the address passed to InstallNeighbourCreators valid for as long as the
// table is installed.
constexpr NeighbourCreators kCreators{&CreateDetection, &MoverIdDetection::Create, &TeachingDataFile::Create,
                                      &TeachingProcedure::Create};
constexpr NeighbourViewCreators kViewCreators{&ModulePositionTables::Create,
                                              &SignalChainCache::Create,
                                              &CoilCurrentPattern::Create,
                                              &IdDetectionClient::Create,
                                              &LypModuleSystem::Create,
                                              &LypBaseUnitSystem::Create,
                                              &Core::Simulation::KyrSimulation::ModuleSimulation,
                                              &Core::Simulation::KyrSimulation::CreateOwned,
                                              &DumpWriter::Create,
                                              nullptr};  // no track parts here

// The lines and units the Repository creates, as the module makes them.
class CoreClasses final : public IClassFactory {
 public:
  // No references are counted: the factory is a member of UnitSystem, which alone decides its
  // lifetime.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  // The classes handled here must match the two lists in UnitSystem that register and unregister
  // them; a class registered without a branch here ends in QB_DEV_UNKNOWNCLASS.
  QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override {
    if (clsid == CLSID_KyrProcessingLine) return CreateComponent<KyrProcessingLine>(iid, out);
    if (clsid == Core::CLSID_IoProcessingUnit) return CreateComponent<Core::IoProcessingUnit>(iid, out);
    if (clsid == Core::CLSID_MoverProcessingUnit) return CreateComponent<Core::MoverProcessingUnit>(iid, out);
    return QB_DEV_UNKNOWNCLASS;
  }
  QbResult EnumClassId(uint32_t*, QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetClassName(const QbGuid&, const char**) override { return QB_E_NOTIMPL; }
};

// What a task tells its cyclic callees: the same stamp on every line of a
// cycle.
class CycleInfo final : public ITaskCycleInfo {
 public:
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult GetTaskObjectId(uint32_t* id) override {
    *id = kFirstTask;
    return QB_OK;
  }
  QbResult GetCycleTime(uint32_t* ns) override {
    *ns = 250000;
    return QB_OK;
  }
  QbResult GetCycleCount(uint64_t* count) override {
    *count = 0;
    return QB_OK;
  }
  QbResult GetCpuId(uint32_t* cpu) override {
    *cpu = 1;
    return QB_OK;
  }
  // Reads the member at the time of the call. UnitSystem::Cycle advances it only after the last
  // output call, which gives all lines of a cycle the same stamp.
  QbResult GetTimeStamp(int64_t* ticks) override {
    *ticks = stamp;
    return QB_OK;
  }
  // 2500 ticks for 250000 ns makes a tick 100 ns; Cycle advances the stamp by the same 2500.
  QbResult GetCycleTimeTicks(uint32_t* ticks) override {
    *ticks = 2500;
    return QB_OK;
  }
  int64_t stamp = 10'000'000;
};

// Brings a whole unit up to OP and takes it down again. Callers must check ok before calling
// Cycle, since a failed transition leaves the object constructed but not in OP.
struct UnitSystem {
  // The order matters: registry, creators, classes and tasks are set up before the unit's first
  // transition, and the movers are added between PREOP and SAFEOP. After a failure, ok
  // short-circuits the remaining steps.
  explicit UnitSystem(uint32_t lines) {
    ProcessingUnitRegistry::Create();
    InstallNeighbourCreators(&kCreators);
    InstallNeighbourViewCreators(&kViewCreators);
    for (const QbGuid& clsid : {CLSID_KyrProcessingLine, Core::CLSID_IoProcessingUnit, Core::CLSID_MoverProcessingUnit})
      runtime.server.RegisterClass(clsid, &classes);
    for (uint32_t i = 0; i < lines; ++i) {
      runtime.CreateTask(qbstandin::TaskSettings{kFirstTask + i, "Task", 250000, i + 1, 0});
      // Mover i is tied to task i, so with three lines mover 0x03040003 belongs to task
      // 0x02010012. Holding the movers by pointer keeps their addresses fixed while the vector
      // grows, as the unit is given raw pointers.
      movers.push_back(std::make_unique<coretest::FakeMoverObject>(0x03040001 + i, kFirstTask + i));
    }
    unit = NewComponentObject<KyrProcessingUnit>();
    // This reference belongs to UnitSystem and is given back by Release in the destructor.
    unit->AddRef();
    unit->SetObjectName("Kyr1");
    unit->SetObjectId(0x03010010);
    ok = QbSucceeded(unit->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr));
    for (auto& mover : movers) ok = ok && QbSucceeded(unit->AddMover(mover.get()));
    ok = ok && QbSucceeded(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr));
    ok = ok && QbSucceeded(unit->SetObjState(QB_STATE_OP, &runtime.server, nullptr));
    // The waits return at once: what is left is the unit's own work.
    unit->Barrier1().Unbind();
    unit->Barrier2().Unbind();
    // Thirty cycles run before any timing, so first-cycle work stays out of the measurement. They
    // move the stamp from 10,000,000 to 10,075,000.
    for (uint32_t k = 0; ok && k < 30; ++k) Cycle();
  }
  // Also runs after a failed set-up. The unit is stepped down and released before its classes,
  // creators and registry go; the movers are members and outlive this body, so the unit's raw
  // pointers hold until its release.
  ~UnitSystem() {
    unit->SetObjState(QB_STATE_SAFEOP, nullptr, nullptr);
    unit->SetObjState(QB_STATE_INIT, nullptr, nullptr);
    unit->Release();
    for (const QbGuid& clsid : {CLSID_KyrProcessingLine, Core::CLSID_IoProcessingUnit, Core::CLSID_MoverProcessingUnit})
      runtime.server.UnregisterClass(clsid);
    InstallNeighbourViewCreators(nullptr);
    InstallNeighbourCreators(nullptr);
    ProcessingUnitRegistry::Destroy();
    SharedValueTable::DestroyModuleReference();
  }
  // All input calls come before the first output call, as with tasks running side by side: two
  // lines give input 0, input 1, output 0, output 1.
  void Cycle() {
    SdkVector<ProcessingLineInterface*>& lines = unit->Registry().lines;
    for (ProcessingLineInterface* line : lines) unit->InputCycle(&info, 0, 0, line);
    for (ProcessingLineInterface* line : lines) unit->OutputCycle(&info, 0, 0, line);
    info.stamp += 2500;
  }

  // Declared first and therefore destroyed last, after the class factory and the movers.
  qbstandin::Runtime runtime;
  Tables tables;
  CoreClasses classes;
  CycleInfo info;
  std::vector<std::unique_ptr<coretest::FakeMoverObject>> movers;
  KyrProcessingUnit* unit = nullptr;
  bool ok = false;
};

// Set-up and teardown lie outside the timed loop. With four lines the counter's value is 4 x 250
// us = 1 ms, so an iteration of 20 us reports 0.02, exactly the budget.
void BM_UnitCyclePerLine(benchmark::State& state) {
  const uint32_t lines = uint32_t(state.range(0));
  UnitSystem system(lines);
  if (!system.ok) {
    state.SkipWithError("the unit did not reach OP");
    return;
  }
  for (auto _ : state) system.Cycle();
  state.SetItemsProcessed(int64_t(state.iterations()) * lines);
  // Inverted iteration-invariant rate: elapsed / (iterations x value), so
  // with value lines x cycle time the share of one line's cycle.
  state.counters["cycle_share"] = benchmark::Counter(
      lines * kCycleSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Runs with 1, 2, 3 and 4 lines, building a new UnitSystem at each call of the function.
BENCHMARK(BM_UnitCyclePerLine)->DenseRange(1, 4);

void BM_SimulatedModuleIoUpdate(benchmark::State& state) {
  constexpr uint32_t kRows = 1000;
  KyrConfigBlock config;
  ObjectRegistry registry;
  registry.config = &config;
  // Sized once and never grown, because the registry keeps the elements' addresses.
  std::vector<coretest::FakeMotorModule> modules(kRows);
  for (coretest::FakeMotorModule& module : modules) {
    module.taskObjectId = kFirstTask;
    registry.AddModule(&module);
  }
  ModuleTable table;
  // Comes after the last AddModule so that the table is built from the full registry.
  table.Initialize(&registry);
  // Makes the first row of each block of eight its leader: row 13 gives 13 - 5 = 8. The 1000 rows
  // form 125 full groups, the last led by row 992.
  for (uint32_t row = 0; row < kRows; ++row) *table.GroupLeaderRow(*table.Handle(row)) = uint16_t(row - row % 8);
  SimulatedModuleIo io;
  // Must succeed before the power values are written, as it provides the room for them.
  if (!io.Size(kRows, kRows * 12, 250)) {
    state.SkipWithError("no store");
    return;
  }
  // A ramp from 0 to 499.5 gives each row a different input.
  for (uint32_t row = 0; row < kRows; ++row) io.modulePower[row] = 0.5 * row;
  for (auto _ : state) {
    io.Update(&table);
    benchmark::DoNotOptimize(io.groupPower[0]);
  }
  // One iteration handles all 1000 rows, so items are rows, while the share below is per whole
  // Update: 2.5 us over 250 us gives 0.01.
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
  state.counters["cycle_share"] =
      benchmark::Counter(kCycleSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SimulatedModuleIoUpdate);

}  // namespace
