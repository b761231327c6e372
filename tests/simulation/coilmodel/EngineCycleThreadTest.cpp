// The engine's step in the cycle of two lines on the harness, as a mode-2
// processing unit runs it: 8 modules (4 per line) and 4 movers (2 per line)
// whose requests each line pushes into its own modules; each line runs the
// simulated module pass over its rows after barrier 2, and the master line
// then runs the simulation's step and the store's group update while the
// other line may still be in its pass. After barrier 3 the master line
// checks that every request reached the store's set counts and that the
// actual counts follow at 0.9. Nothing allocates once the cycle runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/KyrConfigBlock.h"
#include "core/SimulatedModuleIo.h"
#include "common/HarnessConfigOf.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "simulation/CoilLoadModel.h"
#include "simulation/KyrSimulation.h"
#include "simulation/SimulationEngine.h"
#include "track/positiontables/TablesFixture.h"

using namespace qbstandin;

namespace simtest {
namespace {

using namespace QbIoKyr;
using drivetest::ModuleSetup;
using drivetest::TablesFixture;

constexpr uint32_t kTasks = 2;
constexpr uint32_t kModulesPerLine = 4;
constexpr uint32_t kModules = kTasks * kModulesPerLine;
constexpr uint32_t kMoversPerLine = 2;
constexpr uint32_t kCoils = 15;

class EngineRun {
 public:
  EngineRun(Runtime& runtime, Harness& harness) : harness_(harness), fixture_(Setups()) {
    fixture_.registry.config = &config_;
    EXPECT_EQ(fixture_.Initialize(), QB_OK);
    fixture_.tables->SetCoilCurrentPattern(drivetest::SharedPattern(0));
    fixture_.LinkAll();
    simulation_->Setup(&fixture_.registry);
    store_ = fixture_.registry.simulatedIo;
    EXPECT_NE(store_, nullptr);
    EXPECT_EQ(store_->ModuleCount(), kModules);
    for (uint32_t m = 0; m < kModules; ++m) store_->statusWords[m] = 0x0027;
    for (uint32_t t = 0; t < kTasks; ++t) {
      fixture_.tables->TaskRecord(t)->moverStates.counts[5] = 1;
      ranges_[t] = TablesFixture::Ranges({MakeProcessingRange(t * kModulesPerLine, (t + 1) * kModulesPerLine - 1)});
    }
    service_ = qbtest::BarrierServiceOf(runtime);
    for (uint64_t* barrier : {&barrier1_, &barrier2_, &barrier3_}) {
      EXPECT_EQ(service_->Register(barrier, kTasks, 1), QB_OK);
      for (uint32_t t = 0; t < kTasks; ++t) {
        uint32_t value = 0;
        harness.Task(t).GetBarrierValue(&value);
        EXPECT_EQ(service_->AddTask(*barrier, value), QB_OK);
      }
    }
    driver_.onInput = [this](const qbtest::CallInfo& call) {
      Counted(CycleOf(call), [&] { Input(TaskOf(call)); });
    };
    driver_.onOutput = [this](const qbtest::CallInfo& call) {
      const uint64_t cycle = CycleOf(call);
      Counted(cycle, [&] { Output(TaskOf(call), cycle); });
    };
    for (uint32_t t = 0; t < kTasks; ++t)
      EXPECT_EQ(harness.Task(t).AddIoDriver(&driver_, nullptr, 210, &cookies_[t]), QB_OK);
  }
  ~EngineRun() {
    for (uint32_t t = 0; t < kTasks; ++t) harness_.Task(t).RemoveIoDriver(cookies_[t]);
    service_->Release();
    Core::Simulation::CoilLoadModel::InitialiseDefaults();
  }
  uint32_t Faults() const { return faults_.load(); }
  uint32_t Checked() const { return checked_.load(); }
  std::string FirstFault() const { return firstFault_; }
  SimulatedModuleIo& Store() { return *store_; }
  // Allocations of the lines' calls after their first ten cycles.
  uint64_t Allocations() const { return allocations_.load(); }

 private:
  static std::vector<ModuleSetup> Setups() {
    std::vector<ModuleSetup> setups;
    for (uint32_t m = 0; m < kModules; ++m) setups.push_back({2, kCoils, 8, m / kModulesPerLine});
    return setups;
  }
  static uint32_t TaskOf(const qbtest::CallInfo& call) { return qbtest::TaskIdOf(call.task) - 0x02010010; }
  static uint64_t CycleOf(const qbtest::CallInfo& call) {
    uint64_t cycle = 0;
    call.task->GetCycleCount(&cycle);
    return cycle;
  }
  // The module of line t that mover k of the line is over in this cycle,
  // and its position on it: the movers run along the line's modules.
  static void MoverAt(uint32_t t, uint32_t k, uint64_t cycle, uint32_t& module, float& position) {
    const uint64_t along = (cycle * 3 + k * 500) % (kModulesPerLine * 250);
    module = t * kModulesPerLine + uint32_t(along / 250);
    position = float(along % 250);
  }
  template <typename F>
  void Counted(uint64_t cycle, F&& call) {
    if (cycle < 10) {
      call();
      return;
    }
    AllocationScope scope;
    call();
    allocations_.fetch_add(scope.Count());
  }
  void Input(uint32_t t) {
    fixture_.tables->ClearRanges(&ranges_[t]);
    for (uint32_t m = t * kModulesPerLine; m < (t + 1) * kModulesPerLine; ++m)
      fixture_.tables->DriveAt(m)->UpdateStatus(nullptr);
    Wait(barrier1_);
  }
  void Output(uint32_t t, uint64_t cycle) {
    for (uint32_t k = 0; k < kMoversPerLine; ++k) {
      uint32_t m = 0;
      float position = 0.0f;
      MoverAt(t, k, cycle, m, position);
      MoverRequest request{0, position, 3.0f, 3.0f};
      fixture_.tables->DriveAt(m)->PushMoverRequest(request, 1.0f);
    }
    Wait(barrier2_);
    fixture_.tables->WriteSimulatedOutputs(uint16_t(t), &ranges_[t]);
    if (t == 0) {
      // The master line's simulation step; the other line may still be in
      // its pass.
      simulation_->Cycle();
      store_->Update(fixture_.registry.moduleTable);
    }
    Wait(barrier3_);
    if (t != 0) return;
    bool requested[kModules] = {};
    for (uint32_t line = 0; line < kTasks; ++line) {
      for (uint32_t k = 0; k < kMoversPerLine; ++k) {
        uint32_t m = 0;
        float position = 0.0f;
        MoverAt(line, k, cycle, m, position);
        requested[m] = true;
      }
    }
    for (uint32_t m = 0; m < kModules; ++m) {
      const int16_t* set = store_->setCounts + m * kCoils;
      const int16_t* actual = store_->actualCounts + m * kCoils;
      bool any = false;
      for (uint32_t c = 0; c < kCoils; ++c) {
        any = any || set[c] != 0;
        if (actual[c] != int16_t(double(set[c]) * 0.9)) Fault(m, "actual count is not 0.9 x the set count");
      }
      if (requested[m] && !any) Fault(m, "a request did not reach the set counts");
      if (!requested[m] && any) Fault(m, "set counts without a request");
    }
    checked_.fetch_add(1);
  }
  void Fault(uint32_t module, const char* what) {
    if (faults_.fetch_add(1) == 0) firstFault_ = std::string(what) + " on module " + std::to_string(module);
  }
  void Wait(uint64_t barrier) {
    if (service_->Wait(barrier, 0) != QB_OK) Fault(kModules, "barrier");
  }

  Harness& harness_;
  KyrConfigBlock config_;
  TablesFixture fixture_;
  SharedPtr<KyrSimulationInterface> simulation_ = Core::Simulation::KyrSimulation::CreateOwned();
  SimulatedModuleIo* store_ = nullptr;
  SdkVector<ProcessingRange> ranges_[kTasks];
  ITaskBarrierService* service_ = nullptr;
  uint64_t barrier1_ = 0, barrier2_ = 0, barrier3_ = 0;
  qbtest::FnIoDriver driver_;
  uint64_t cookies_[kTasks] = {};
  std::atomic<uint32_t> faults_{0}, checked_{0};
  std::atomic<uint64_t> allocations_{0};
  std::string firstFault_;
};

HarnessConfig Config(HarnessMode mode, uint64_t seed) { return qbtest::HarnessConfigOf(mode, kTasks, seed); }

TEST(EngineCycleThreads, EightModulesAndFourMoversInLockStepWithoutAllocating) {
  Runtime runtime;
  Harness harness(runtime, Config(HarnessMode::LockStep, 1));
  EngineRun run(runtime, harness);
  ASSERT_TRUE(harness.RunCycles(10000)) << harness.FailureText();
  EXPECT_EQ(run.Allocations(), 0u);
  EXPECT_EQ(run.Faults(), 0u) << run.FirstFault();
  EXPECT_EQ(run.Checked(), 10000u);
  // Every module carried movers: every module's coils took load.
  for (uint32_t m = 0; m < kModules; ++m) {
    double load = 0.0;
    for (uint32_t c = 0; c < kCoils; ++c) load += run.Store().load[m * kCoils + c];
    EXPECT_GT(load, 0.0) << m;
  }
}

TEST(EngineCycleThreads, EightModulesAndFourMoversSerialised) {
  for (uint64_t seed : {3u, 11u, 2026u}) {
    SCOPED_TRACE(seed);
    Runtime runtime;
    Harness harness(runtime, Config(HarnessMode::Serialised, seed));
    EngineRun run(runtime, harness);
    ASSERT_TRUE(harness.RunCycles(10000)) << harness.FailureText();
    EXPECT_EQ(run.Faults(), 0u) << run.FirstFault();
    EXPECT_EQ(run.Checked(), 10000u);
    EXPECT_EQ(run.Allocations(), 0u);
  }
}

}  // namespace
}  // namespace simtest
