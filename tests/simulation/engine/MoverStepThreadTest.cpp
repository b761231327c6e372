// The engine's step on the master line of two harness lines, as a mode-2
// unit runs it: four movers (two per line) whose drives were found through
// IDriveLink at the set-up; each line writes its movers' rows (set
// velocity, set positions, module and position) before barrier 2, the
// master line runs the simulation's step after it; meanwhile the
// configuration context writes the mass of a bound load, and in cycle 5000
// the second line links its first mover to that load and asks for a new
// mapping. After barrier 3 the master line checks the straight movers'
// energies (with one of the two masses the load passes through) and the
// remapping. Nothing allocates in the step, the first one and the remapping
// included.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "EngineWorld.h"
#include "framework/sync/SharedWord.h"
#include "common/HarnessConfigOf.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "server/Runtime.h"
#include "simulation/KyrSimulation.h"
#include "simulation/LoadingSimulation.h"

using namespace qbstandin;

namespace simtest {
namespace {

using Core::Simulation::KyrSimulation;
using Core::Simulation::LoadingSimulation;

constexpr uint32_t kTasks = 2;
constexpr uint32_t kMovers = 4;
constexpr uint32_t kSimulationId = 0x03090001;
constexpr uint32_t kLoadId = 0x03080001;
constexpr uint64_t kRemapCycle = 5000;
constexpr double kGrams[2] = {1000.0, 3000.0};

class MoverStepRun {
 public:
  MoverStepRun(Runtime& runtime, Harness& harness) : runtime_(runtime), harness_(harness) {
    EXPECT_TRUE(world_.ok);
    simulation_ = Made<KyrSimulation>(kSimulationId);
    EXPECT_EQ(simulation_->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    for (uint32_t k = 0; k < kMovers; ++k) {
      drives_.push_back(Made<TestDrive>(EngineWorld::DriveId(k)));
      EXPECT_EQ(runtime.server.AddObject(EngineWorld::DriveId(k), static_cast<IComponentObject*>(drives_.back())),
                QB_OK);
    }
    load_ = Made<LoadingSimulation>(kLoadId, kSimulationId);
    EXPECT_EQ(load_->SetObjPara(LoadingSimulation::kPidMass, 8, &kGrams[0], 0), QB_OK);
    EXPECT_EQ(load_->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    world_.table.SetPid30802DBValue(world_.Row(0), kLoadId);
    simulation_->Setup(&world_.registry);
    engine_ = simulation_->Engine();
    EXPECT_EQ(engine_->MoverCount(), kMovers);
    // The drives may go: the engine reads the rows.
    for (TestDrive* drive : drives_) {
      uint32_t id = 0;
      drive->GetObjectId(&id);
      runtime.server.RemoveObject(id);
      drive->Release();
    }
    drives_.clear();
    service_ = qbtest::BarrierServiceOf(runtime);
    for (uint64_t* barrier : {&barrier1_, &barrier2_, &barrier3_}) {
      EXPECT_EQ(service_->Register(barrier, kTasks, 1), QB_OK);
      for (uint32_t t = 0; t < kTasks; ++t) {
        uint32_t value = 0;
        harness.Task(t).GetBarrierValue(&value);
        EXPECT_EQ(service_->AddTask(*barrier, value), QB_OK);
      }
    }
    driver_.onInput = [this](const qbtest::CallInfo&) { Wait(barrier1_); };
    driver_.onOutput = [this](const qbtest::CallInfo& call) { Output(TaskOf(call), CycleOf(call)); };
    for (uint32_t t = 0; t < kTasks; ++t)
      EXPECT_EQ(harness.Task(t).AddIoDriver(&driver_, nullptr, 210, &cookies_[t]), QB_OK);
  }
  ~MoverStepRun() {
    for (uint32_t t = 0; t < kTasks; ++t) harness_.Task(t).RemoveIoDriver(cookies_[t]);
    service_->Release();
    load_->SetObjState(QB_STATE_INIT, &runtime_.server, nullptr);
    load_->Release();
    simulation_->SetObjState(QB_STATE_INIT, &runtime_.server, nullptr);
    simulation_->Release();
  }

  // The configuration context: the load's mass, back and forth, until stopped.
  void WriteMasses(const std::atomic<bool>& stop) {
    for (uint32_t n = 0; !stop.load(); ++n) load_->SetObjPara(LoadingSimulation::kPidMass, 8, &kGrams[n % 2], 0);
  }

  uint32_t Faults() const { return faults_.load(); }
  uint32_t Checked() const { return checked_.load(); }
  uint64_t Allocations() const { return allocations_.load(); }
  std::string FirstFault() const { return firstFault_; }

 private:
  static uint32_t TaskOf(const qbtest::CallInfo& call) { return qbtest::TaskIdOf(call.task) - 0x02010010; }
  static uint64_t CycleOf(const qbtest::CallInfo& call) {
    uint64_t cycle = 0;
    call.task->GetCycleCount(&cycle);
    return cycle;
  }
  static double Velocity(uint32_t k, uint64_t cycle) { return 100.0 + 10.0 * k + double(cycle % 50); }

  void Output(uint32_t t, uint64_t cycle) {
    // Line t's movers: its rows, as the mover steps write them.
    for (uint32_t k = 2 * t; k < 2 * t + 2; ++k) {
      const double set = 1000.0 + double(cycle) * 0.1;
      world_.Place(k, int(k), 20.0 + double(cycle % 200), Velocity(k, cycle), set, set - 0.1);
    }
    if (t == 1 && cycle == kRemapCycle) {
      StoreShared(*world_.table.Pid30802DBValue(world_.Row(2)), kLoadId);
      engine_->RequestMoverMapping();
    }
    Wait(barrier2_);
    if (t == 0) {
      AllocationScope scope;
      simulation_->Cycle();
      allocations_.fetch_add(scope.Count());
    }
    Wait(barrier3_);
    if (t != 0) return;
    // Movers 0 and 3 are on straight modules (type 2): kinetic energy only,
    // mover 0 with the load at one of its two masses.
    const double mass = engine_->Parameters().moverMass;
    for (uint32_t k : {0u, 3u}) {
      const double v = Velocity(k, cycle);
      const double energy = engine_->Mover(k).energy;
      bool known = false;
      for (double grams : k == 0 ? std::vector<double>{kGrams[0], kGrams[1]} : std::vector<double>{0.0})
        known = known || std::fabs(energy - (mass + grams / 1000.0) * 0.5 * v * v) < 1e-9 * energy;
      if (!known) Fault(k, "an energy no mass gives");
    }
    for (uint32_t k = 0; k < kMovers; ++k)
      if (!std::isfinite(engine_->Mover(k).CurrentValue())) Fault(k, "a current that is not finite");
    if (engine_->MoverLoadIndex(0) != 1) Fault(0, "the load was not mapped");
    if (engine_->MoverLoadIndex(2) != (cycle >= kRemapCycle ? 1u : 0u)) Fault(2, "the remapping");
    checked_.fetch_add(1);
  }
  void Fault(uint32_t mover, const char* what) {
    if (faults_.fetch_add(1) == 0) firstFault_ = std::string(what) + " on mover " + std::to_string(mover);
  }
  void Wait(uint64_t barrier) {
    if (service_->Wait(barrier, 0) != QB_OK) Fault(kMovers, "barrier");
  }

  Runtime& runtime_;
  Harness& harness_;
  EngineWorld world_{{2, 4, 5, 2}, kMovers};
  KyrSimulation* simulation_ = nullptr;
  Core::Simulation::SimulationEngine* engine_ = nullptr;
  std::vector<TestDrive*> drives_;
  LoadingSimulation* load_ = nullptr;
  ITaskBarrierService* service_ = nullptr;
  uint64_t barrier1_ = 0, barrier2_ = 0, barrier3_ = 0;
  qbtest::FnIoDriver driver_;
  uint64_t cookies_[kTasks] = {};
  std::atomic<uint32_t> faults_{0}, checked_{0};
  std::atomic<uint64_t> allocations_{0};
  std::string firstFault_;
};

HarnessConfig Config(HarnessMode mode, uint64_t seed) { return qbtest::HarnessConfigOf(mode, kTasks, seed); }

void RunWithMassWriter(MoverStepRun& run, Harness& harness, uint64_t cycles) {
  std::atomic<bool> stop{false};
  std::thread configuration([&] { run.WriteMasses(stop); });
  const bool ran = harness.RunCycles(cycles);
  stop.store(true);
  configuration.join();
  ASSERT_TRUE(ran) << harness.FailureText();
}

TEST(MoverStepThreads, FourMoversOnTwoLinesInLockStep) {
  Runtime runtime;
  Harness harness(runtime, Config(HarnessMode::LockStep, 1));
  MoverStepRun run(runtime, harness);
  RunWithMassWriter(run, harness, 10000);
  EXPECT_EQ(run.Faults(), 0u) << run.FirstFault();
  EXPECT_EQ(run.Checked(), 10000u);
  EXPECT_EQ(run.Allocations(), 0u);
}

TEST(MoverStepThreads, FourMoversOnTwoLinesSerialised) {
  for (uint64_t seed : {3u, 11u, 2026u}) {
    SCOPED_TRACE(seed);
    Runtime runtime;
    Harness harness(runtime, Config(HarnessMode::Serialised, seed));
    MoverStepRun run(runtime, harness);
    RunWithMassWriter(run, harness, 10000);
    EXPECT_EQ(run.Faults(), 0u) << run.FirstFault();
    EXPECT_EQ(run.Checked(), 10000u);
    EXPECT_EQ(run.Allocations(), 0u);
  }
}

}  // namespace
}  // namespace simtest
