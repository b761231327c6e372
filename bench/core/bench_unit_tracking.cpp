// The whole processing unit in normal operation on the harness's lock-step
// task threads: operating mode 0 (hardware), every mover detected at start-
// up, then each cycle every line's input and output call, with each line
// tracking its movers as the modules' hand-overs carry them 0.25 mm a cycle
// to and fro on their modules. The modules and movers are spread evenly
// over the lines, one line a task, one mover a module, 250 mm apart.
//
// One iteration is one cycle of every task, in wall-clock time. Each
// task's own work in a cycle is timed apart from its barrier waits (from
// the start of its input step, the barriers' releases and the end of its
// output step to its arrivals at the barriers); the busiest task of a
// cycle is what the cycle costs beyond the waits. After the measured
// cycles the same number of tasks runs on a harness of its own with
// nothing in their cycles but as many barrier waits as the unit made:
// that harness's cycle, the release of the tasks and the wait for the last
// of them included, is the barrier round trip.
//   per_task_us     own work of the busiest task per cycle
//   per_task_share  per_task_us over the 250 us cycle (budget: 0.05 at
//                   100 modules and 100 movers on 4 tasks)
//   barrier_us      the barrier-only cycle of the same tasks
//   cycle_us        the unit's cycle
//   barrier_share   barrier_us over cycle_us
//   cycle_share     cycle_us over the 250 us cycle (budget: below 1 at
//                   1000 modules and 1000 movers on 8 tasks)
// The rows grow the modules and movers at 4 tasks, then the tasks, so that
// the growth with either can be read from one run. On a machine busy with
// other work the wake-ups of the harness's task threads dominate cycle_us
// and barrier_us; per_task_us is not affected by them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/harness/TaskTimes.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "server/Runtime.h"
#include "track/detection/DetectedUnitWorld.h"

namespace {

using namespace QbIoKyr;
using detectiontest::UnitShape;
using qbstandin::Harness;
using qbstandin::HarnessMode;

constexpr double kCycleMicroseconds = 250.0;
constexpr double kMoverStep = 0.25;
// Where the hand-overs turn the movers back: clear of the modules' ends,
// so that every mover stays on the module it was found on.
constexpr double kTurnBelow = 50.0;
constexpr double kTurnAbove = 200.0;
constexpr uint64_t kStartUpCycleLimit = 50000;
constexpr uint64_t kSettleCycles = 1000;

using Clock = std::chrono::steady_clock;
using benchtimes::TaskTimes;

double MicrosecondsPerCycle(Clock::duration elapsed, uint64_t cycles) {
  return std::chrono::duration<double, std::micro>(elapsed).count() / double(cycles);
}

// The unit of the detection tests, shaped as the row asks and driven by a
// lock-step harness. The fixture is a test's; here it is only built and
// torn down, its checks reporting to the test framework's ad hoc result.
class TrackingUnit final : public detectiontest::DetectedUnit {
 public:
  explicit TrackingUnit(const UnitShape& shape) {
    SetUp();
    if (!HasFatalFailure()) BuildHardware(shape);
    if (HasFatalFailure()) return;
    // Ahead of the unit's calls in the input step, after them in the output step.
    for (uint32_t t = 0; t < taskIds.size(); ++t) {
      uint64_t registration = 0;
      qbstandin::TaskObject* task = runtime.FindTask(taskIds[t]);
      times_.indices[times_.count++] = task->Index();
      if (QbFailed(task->AddIoDriver(&times_, &times_.records[task->Index()], 0, &registration))) return;
    }
    harness_ = std::make_unique<Harness>(runtime, Config(HarnessMode::LockStep, 1));
    harness_->SetBarrierHook([this](const qbstandin::BarrierHookInfo& info) {
      times_.Arrived(info.task->Index());
    });
    built_ = true;
  }
  ~TrackingUnit() override {
    harness_.reset();
    TearDown();
  }
  void TestBody() override {}

  // Runs until start-up has detected every mover; false when it did not
  // within the limit.
  bool StartUp() {
    if (!built_) return false;
    for (uint64_t run = 0; run < kStartUpCycleLimit; run += 100) {
      if (!harness_->RunCycles(100)) return false;
      if (AllTracked() && Detection().State() == MoverDetection::kStateIdle) return true;
    }
    return false;
  }
  void SetMoving() {
    for (auto& module : scripted) {
      module->step = kMoverStep;
      module->turnBelow = kTurnBelow;
      module->turnAbove = kTurnAbove;
    }
  }
  bool AllTracked() {
    return Result() == MoverDetection::kResultSuccess && MoversDetected() == movers.size() &&
           MoversValid() == movers.size() && Included() == movers.size();
  }
  // Allocations of n cycles, or ~0 when a cycle failed.
  uint64_t AllocationsOver(uint64_t cycles) {
    qbstandin::BeginGlobalRegion();
    const bool ran = harness_->RunCycles(cycles);
    const uint64_t allocations = qbstandin::EndGlobalRegion();
    return ran ? allocations : ~uint64_t{0};
  }
  bool Cycle() { return harness_->RunCycles(1); }
  int64_t BusiestWork() const { return times_.BusiestWork(); }
  // Barrier waits of all tasks so far, at the unit's barriers.
  uint64_t BarrierWaits() const {
    uint64_t waits = 0;
    for (uint32_t task = 0; task < harness_->TaskCount(); ++task)
      for (const BarrierBinding* binding : {&unit->Barrier1(), &unit->Barrier2()})
        if (binding->IsBound()) waits += harness_->Waits(task, binding->Cookie());
    return waits;
  }
  uint32_t TaskCount() const { return uint32_t(taskIds.size()); }
  uint32_t ModuleCount() const { return uint32_t(scripted.size()); }
  uint32_t HandOvers() const {
    uint32_t n = 0;
    for (const auto& module : scripted) n += module->handOvers.load(std::memory_order_relaxed);
    return n;
  }

 private:
  TaskTimes times_;
  std::unique_ptr<Harness> harness_;
  bool built_ = false;
};

// A task whose cycle is its barrier waits alone.
class BarrierOnlyDriver final : public ICyclicIoDriver {
 public:
  BarrierOnlyDriver(ITaskBarrierService& service, uint64_t cookie, uint32_t waits)
      : service_(service), cookie_(cookie), waits_(waits) {}
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override {
    for (uint32_t k = 0; k < waits_; ++k) service_.Wait(cookie_, 0);
    return QB_OK;
  }
  QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override { return QB_OK; }

 private:
  ITaskBarrierService& service_;
  uint64_t cookie_;
  uint32_t waits_;
};

// Microseconds per cycle of `tasks` lock-step tasks that each wait
// `waitsPerTask` times at one barrier of them all; a negative value when
// the run failed or the waits were not made.
double BarrierCycleMicroseconds(uint32_t tasks, uint32_t waitsPerTask, uint64_t cycles) {
  qbstandin::Runtime runtime;
  ITaskBarrierService& service = runtime.realtimeSystem.Barriers();
  uint64_t cookie = 0;
  if (QbFailed(service.Register(&cookie, tasks, 1))) return -1;
  std::vector<std::unique_ptr<BarrierOnlyDriver>> drivers;
  qbstandin::HarnessConfig config;
  config.mode = HarnessMode::LockStep;
  config.taskCount = tasks;
  for (uint32_t i = 0; i < tasks; ++i) {
    qbstandin::TaskSettings settings;
    settings.objectId = config.firstTaskId + i;
    settings.name = "Task";
    settings.cycleTimeNs = config.cycleTimeNs;
    settings.cpuId = i + 1;
    qbstandin::TaskObject* task = runtime.CreateTask(settings);
    if (!task || QbFailed(service.AddTask(cookie, task->BarrierValue()))) return -1;
    drivers.push_back(std::make_unique<BarrierOnlyDriver>(service, cookie, waitsPerTask));
    uint64_t registration = 0;
    if (QbFailed(task->AddIoDriver(drivers.back().get(), nullptr, 10, &registration))) return -1;
  }
  Harness harness(runtime, config);
  if (!harness.RunCycles(100)) return -1;  // the threads warmed up
  const Clock::time_point start = Clock::now();
  for (uint64_t k = 0; k < cycles; ++k)
    if (!harness.RunCycles(1)) return -1;
  const Clock::duration elapsed = Clock::now() - start;
  if (harness.Waits(0, cookie) != (cycles + 100) * waitsPerTask) return -1;
  return MicrosecondsPerCycle(elapsed, cycles);
}

void BM_UnitTrackingCycle(benchmark::State& state) {
  const auto modules = uint32_t(state.range(0));
  const auto tasks = uint32_t(state.range(1));
  if (modules % tasks != 0) {
    state.SkipWithError("the modules do not spread evenly over the tasks");
    return;
  }
  uint64_t cycles = 0;
  uint64_t waits = 0;
  std::vector<int64_t> work(state.max_iterations);
  Clock::duration elapsed{};
  {
    TrackingUnit unit({tasks, modules / tasks, modules / tasks, false});
    if (!unit.StartUp()) {
      state.SkipWithError("start-up did not detect every mover");
      return;
    }
    unit.SetMoving();
    if (unit.AllocationsOver(kSettleCycles) != 0) {
      state.SkipWithError("the steady cycle allocates or failed");
      return;
    }
    const uint32_t handOversBefore = unit.HandOvers();
    const uint64_t waitsBefore = unit.BarrierWaits();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
      if (!unit.Cycle()) {
        state.SkipWithError("a cycle failed");
        return;
      }
      work[cycles] = unit.BusiestWork();
      if (work[cycles] < 0) {
        state.SkipWithError("the tasks did not wait alike");
        return;
      }
      ++cycles;
    }
    elapsed = Clock::now() - start;
    waits = unit.BarrierWaits() - waitsBefore;
    if (!unit.AllTracked()) state.SkipWithError("a mover was lost");
    if (unit.HandOvers() - handOversBefore < cycles * modules) state.SkipWithError("the movers were not tracked");
  }
  if (cycles == 0) return;
  const auto waitsPerTask = uint32_t((waits + cycles * tasks - 1) / (cycles * tasks));
  const double cycleUs = MicrosecondsPerCycle(elapsed, cycles);
  const double barrierUs = BarrierCycleMicroseconds(tasks, waitsPerTask, cycles);
  if (barrierUs < 0) {
    state.SkipWithError("the barrier run failed");
    return;
  }
  // A task thread the machine preempts in the middle of its work makes a
  // cycle that says nothing of the unit: the median is the cost.
  work.resize(cycles);
  std::sort(work.begin(), work.end());
  const double perTaskUs = double(work[cycles / 2]) / 1000.0;
  const double perTaskP90Us = double(work[cycles * 9 / 10]) / 1000.0;
  state.SetItemsProcessed(int64_t(cycles) * modules);
  state.counters["cycle_us"] = cycleUs;
  state.counters["barrier_us"] = barrierUs;
  state.counters["barrier_waits"] = waitsPerTask;
  state.counters["per_task_us"] = perTaskUs;
  state.counters["per_task_p90_us"] = perTaskP90Us;
  state.counters["per_task_share"] = perTaskUs / kCycleMicroseconds;
  state.counters["barrier_share"] = barrierUs / cycleUs;
  state.counters["cycle_share"] = cycleUs / kCycleMicroseconds;
}

}  // namespace

// Each row starts the unit anew (start-up detection included), so the
// iterations are fixed rather than found by repeated runs.
BENCHMARK(BM_UnitTrackingCycle)
    ->ArgNames({"modules_and_movers", "tasks"})
    ->Args({100, 4})
    ->Args({200, 4})
    ->Args({400, 4})
    ->Args({1000, 4})
    ->Args({100, 2})
    ->Args({200, 8})
    ->Args({1000, 8})
    ->Iterations(4000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
