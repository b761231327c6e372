// Two lines on the harness, as the processing unit runs them in operating
// mode 2: each clears its queues and decodes its modules' status in the
// input call, passes barrier 1, pushes requests into its own modules, passes
// barrier 2, runs the simulated module pass over its rows and passes
// barrier 3; then the master line checks every module's power against the
// sum of its coil powers. No line's pass may clear or lose another's values.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "core/SimulatedModuleIo.h"
#include "common/HarnessConfigOf.h"
#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"
#include "simulation/CoilLoadModel.h"
#include "track/positiontables/TablesFixture.h"

using namespace qbstandin;

namespace simtest {
namespace {

using namespace QbIoKyr;
using drivetest::ModuleSetup;
using drivetest::TablesFixture;

constexpr uint32_t kTasks = 2;
constexpr uint32_t kModulesPerLine = 3;
constexpr uint32_t kModules = kTasks * kModulesPerLine;

class SimulatedRun {
 public:
  // The drivers are added last, because their callbacks use the tables, the store, the ranges and
  // the barriers prepared above.
  SimulatedRun(Runtime& runtime, Harness& harness) : harness_(harness), fixture_(Setups()) {
    EXPECT_EQ(fixture_.Initialize(), QB_OK);
    pattern_ = drivetest::SharedPattern(0);
    fixture_.tables->SetCoilCurrentPattern(pattern_);
    fixture_.LinkAll();
    model_ = std::make_unique<Core::Simulation::StoreCoilModel>(
        static_cast<const CoilCurrentPattern*>(pattern_.Get()));
    uint16_t coils[kModules];
    DriveRecord* drives[kModules];
    for (uint32_t m = 0; m < kModules; ++m) {
      coils[m] = 15;
      drives[m] = fixture_.tables->DriveAt(m)->GetDriveRecord();
    }
    // The store keeps working with the model and the drive records after this call, so model_ and
    // fixture_ are members and not locals.
    EXPECT_TRUE(Core::Simulation::InitialiseSimulatedModuleIo(store_, &fixture_.registry, kModules, coils, drives,
                                                              250, 4000.0f, model_.get()));
    fixture_.registry.simulatedIo = &store_;
    for (uint32_t m = 0; m < kModules; ++m) store_.statusWords[m] = 0x0027;
    for (uint32_t t = 0; t < kTasks; ++t) {
      fixture_.tables->TaskRecord(t)->moverStates.counts[5] = 1;
      ranges_[t] = TablesFixture::Ranges({MakeProcessingRange(t * kModulesPerLine, (t + 1) * kModulesPerLine - 1)});
    }
    service_ = qbtest::BarrierServiceOf(runtime);
    for (uint64_t* barrier : {&barrier1_, &barrier2_, &barrier3_}) {
      // Each barrier expects kTasks participants, and each task is then added by its own barrier
      // value; Wait holds a line until the other one has arrived too.
      EXPECT_EQ(service_->Register(barrier, kTasks, 1), QB_OK);
      for (uint32_t t = 0; t < kTasks; ++t) {
        uint32_t value = 0;
        harness.Task(t).GetBarrierValue(&value);
        EXPECT_EQ(service_->AddTask(*barrier, value), QB_OK);
      }
    }
    driver_.onInput = [this](const qbtest::CallInfo& call) { Input(TaskOf(call)); };
    driver_.onOutput = [this](const qbtest::CallInfo& call) { Output(TaskOf(call), CycleOf(call)); };
    // Both tasks share the one driver object, so the callbacks run on either and work out the line
    // from the call's task. The cookie is kept per task for the removal.
    for (uint32_t t = 0; t < kTasks; ++t)
      EXPECT_EQ(harness.Task(t).AddIoDriver(&driver_, nullptr, 210, &cookies_[t]), QB_OK);
  }
  // The callbacks capture this, so the drivers go before any member does. The harness must outlive
  // the run; the tests declare it first.
  ~SimulatedRun() {
    for (uint32_t t = 0; t < kTasks; ++t) harness_.Task(t).RemoveIoDriver(cookies_[t]);
    service_->Release();
  }
  uint32_t Faults() const { return faults_.load(); }
  uint32_t Checked() const { return checked_.load(); }
  // A plain string without a lock: read it only once RunCycles has returned.
  std::string FirstFault() const { return firstFault_; }

 private:
  static std::vector<ModuleSetup> Setups() {
    std::vector<ModuleSetup> setups;
    // The integer division assigns the lines: modules 0 to 2 give 0, modules 3 to 5 give 1.
    for (uint32_t m = 0; m < kModules; ++m) setups.push_back({2, 15, 8, m / kModulesPerLine});
    return setups;
  }
  // Turns a task's object id into a line index: 0x02010011 gives 1.
  static uint32_t TaskOf(const qbtest::CallInfo& call) { return qbtest::TaskIdOf(call.task) - 0x02010010; }
  static uint64_t CycleOf(const qbtest::CallInfo& call) {
    uint64_t cycle = 0;
    call.task->GetCycleCount(&cycle);
    return cycle;
  }
  void Input(uint32_t t) {
    fixture_.tables->ClearRanges(&ranges_[t]);
    for (uint32_t m = t * kModulesPerLine; m < (t + 1) * kModulesPerLine; ++m)
      fixture_.tables->DriveAt(m)->UpdateStatus(nullptr);
    // No line may push before both have cleared, so that a clear cannot remove requests of the
    // current cycle.
    Wait(barrier1_);
  }
  void Output(uint32_t t, uint64_t cycle) {
    for (uint32_t m = t * kModulesPerLine; m < (t + 1) * kModulesPerLine; ++m) {
      // The position stays within 20 to 219 and shifts by 7 per cycle and 31 per module, so
      // neighbours differ. Cycle 3 on module 2 gives 20 + (21 + 62) % 200 = 103.
      MoverRequest request{0, float(20 + (cycle * 7 + m * 31) % 200), float(cycle % 3) * 0.5f, 3.0f};
      fixture_.tables->DriveAt(m)->PushMoverRequest(request, 1.0f);
    }
    // From here on the queues are only read until the next cycle's clear.
    Wait(barrier2_);
    fixture_.tables->WriteSimulatedOutputs(uint16_t(t), &ranges_[t]);
    // The check below reads the other line's rows too, so it must wait until both passes have
    // finished writing.
    Wait(barrier3_);
    if (t != 0) return;
    // The master line reads every module, as the group step does.
    for (uint32_t m = 0; m < kModules; ++m) {
      double sum = 0.0;
      for (uint32_t c = 0; c < 15; ++c) sum += store_.records[m].coilPower[c];
      // The relaxed load gives no ordering by itself; that comes from barrier 3.
      const double power = LoadRelaxed(store_.modulePower[m]);
      // Compared exactly. Floating-point sums depend on the order of addition, so the loop above
      // adds the coils in ascending order.
      if (power != sum) Fault(m, "module power is not the sum of its coils");
      // UpdateStatus runs once per cycle here, without the settling calls the single-threaded
      // tests make in advance, so the first cycles may still be without power.
      if (cycle > 2 && power == 0.0) Fault(m, "module power lost");
    }
    checked_.fetch_add(1);
  }
  void Fault(uint32_t module, const char* what) {
    // fetch_add returns the old count, so just one thread ever sees 0 and writes the text; later
    // faults only raise the counter.
    if (faults_.fetch_add(1) == 0) firstFault_ = std::string(what) + " on module " + std::to_string(module);
  }
  void Wait(uint64_t barrier) {
    // kModules is one past the last module number and so marks a fault that belongs to no module.
    if (service_->Wait(barrier, 0) != QB_OK) Fault(kModules, "barrier");
  }

  Harness& harness_;
  TablesFixture fixture_;
  SharedPtr<CoilCurrentPatternInterface> pattern_;
  // Declared after pattern_, so the model is destroyed while the pattern it points to still
  // exists.
  std::unique_ptr<Core::Simulation::StoreCoilModel> model_;
  SimulatedModuleIo store_;
  SdkVector<ProcessingRange> ranges_[kTasks];
  ITaskBarrierService* service_ = nullptr;
  uint64_t barrier1_ = 0, barrier2_ = 0, barrier3_ = 0;
  qbtest::FnIoDriver driver_;
  uint64_t cookies_[kTasks] = {};
  std::atomic<uint32_t> faults_{0}, checked_{0};
  std::string firstFault_;
};

HarnessConfig Config(HarnessMode mode, uint64_t seed) { return qbtest::HarnessConfigOf(mode, kTasks, seed); }

TEST(SimulatedPassThreads, TwoLinesKeepEachOthersPowerInLockStep) {
  Runtime runtime;
  Harness harness(runtime, Config(HarnessMode::LockStep, 1));
  SimulatedRun run(runtime, harness);
  ASSERT_TRUE(harness.RunCycles(300)) << harness.FailureText();
  EXPECT_EQ(run.Faults(), 0u) << run.FirstFault();
  EXPECT_EQ(run.Checked(), 300u);
}

TEST(SimulatedPassThreads, TwoLinesKeepEachOthersPowerSerialised) {
  // Each seed gets a fresh runtime, harness and run, so no state carries over from one schedule to
  // the next.
  for (uint64_t seed : {1u, 5u, 2026u}) {
    SCOPED_TRACE(seed);
    Runtime runtime;
    Harness harness(runtime, Config(HarnessMode::Serialised, seed));
    SimulatedRun run(runtime, harness);
    ASSERT_TRUE(harness.RunCycles(100)) << harness.FailureText();
    EXPECT_EQ(run.Faults(), 0u) << run.FirstFault();
    EXPECT_EQ(run.Checked(), 100u);
  }
}

}  // namespace
}  // namespace simtest
