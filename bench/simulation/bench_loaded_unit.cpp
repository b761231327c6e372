// The cycle of a whole processing unit in operating mode 2 over the loaded
// QbIoKyr.qmx, with its own simulation: the system of configs/placed-track
// .json (6 standard modules, 4 movers, 2 tasks) and larger ones of the same
// kind, built in this process through the runtime's object creator
// (tests/simulation/loaded/LoadedUnit.h). Every mover is enabled with a set
// current of 2 A, so each cycle runs, per line, the unit's input call (the
// simulated module inputs, the modules' own simulation step and sensor
// work, placement and tracking of the movers), the movers' requests, the
// output call with the simulated module pass, and on the master line the
// simulation's `Cycle` and the store's update; the lock-step harness runs
// the tasks.
//
// One iteration is one cycle of every task, in wall-clock time. Counters:
//   per_task_us     own work of the busiest task in the cycle: from its
//                   input step's start to its output step's end, less the
//                   time from each of its barrier arrivals to the barrier's
//                   release (the last arrival of all tasks)
//   per_task_share  per_task_us over the 250 us cycle
//   driven_coils    coils with a set count after the enable (a check that
//                   the requests reach the store)
// The benchmark's time is the harness's cycle: the wake-ups of the task
// threads and the waits included; on a machine busy with other work these
// dominate it, and a row with more tasks than free cores measures the
// scheduler. The rows keep to 3 tasks for the 3 cores left to benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "bench/harness/TaskTimes.h"
#include "qb/AllocationCounter.h"
#include "simulation/loaded/LoadedUnit.h"

namespace {

constexpr double kCycleMicroseconds = 250.0;

using benchtimes::TaskTimes;

void BM_LoadedModeTwoUnitCycle(benchmark::State& state) {
  loadedtest::UnitShape shape;
  shape.modules = uint32_t(state.range(0));
  shape.movers = uint32_t(state.range(1));
  shape.tasks = uint32_t(state.range(2));
  TaskTimes times;  // outlives the unit's tasks and harness
  loadedtest::LoadedUnit unit;
  std::string failed = unit.Build(shape);
  if (failed.empty()) failed = unit.Up();
  std::vector<std::pair<qbstandin::TaskObject*, uint64_t>> registrations;
  if (failed.empty()) {
    for (uint32_t t = 0; t < shape.tasks; ++t) {
      qbstandin::TaskObject& task = unit.harness->Task(t);
      if (task.Index() != t) failed = "task index differs from the harness's";
      uint64_t cookie = 0;
      times.indices[times.count++] = task.Index();
      if (QbFailed(task.AddIoDriver(&times, &times.records[task.Index()], 0, &cookie))) failed = "timer not added";
      registrations.emplace_back(&task, cookie);
    }
    unit.harness->SetBarrierHook([&times](const qbstandin::BarrierHookInfo& info) {
      times.Arrived(info.task->Index());
    });
  }
  if (failed.empty()) failed = unit.EnableMovers(2.0);
  if (failed.empty()) {
    for (uint32_t m = 0; m < shape.movers; ++m)
      if ((unit.inputs[m]->Status & 0x6F) != 0x27) failed = "mover " + std::to_string(m + 1) + " not enabled";
    // The requests reach the simulated coils: set counts in the modules'
    // objects.
    uint32_t driven = 0;
    for (uint32_t k = 1; k <= shape.modules; ++k) {
      IComponentObject* object = unit.Named(("Module" + std::to_string(k) + "_Simulation").c_str());
      for (int32_t v : loadedtest::LoadedUnit::CoilArea(object, 1)) driven += v != 0;
      if (object) object->Release();
    }
    if (failed.empty() && driven < shape.movers) failed = "the movers' requests did not reach the coils";
    state.counters["driven_coils"] = driven;
  }
  // The cycles of normal operation allocate nothing; a bench that did would
  // measure the allocator.
  if (failed.empty()) {
    qbstandin::BeginGlobalRegion();
    const bool ran = unit.harness->RunCycles(200);
    const uint64_t allocations = qbstandin::EndGlobalRegion();
    if (!ran) failed = "cycles failed: " + unit.harness->FailureText();
    else if (allocations != 0) failed = std::to_string(allocations) + " allocations in the cycles";
  }
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    for (auto& [task, cookie] : registrations) task->RemoveIoDriver(cookie);
    return;
  }
  int64_t workNs = 0, cycles = 0;
  for (auto _ : state) {
    if (!unit.harness->RunCycles(1)) {
      state.SkipWithError("a cycle failed");
      break;
    }
    const int64_t work = times.BusiestWork();
    if (work >= 0) {
      workNs += work;
      ++cycles;
    }
  }
  for (auto& [task, cookie] : registrations) task->RemoveIoDriver(cookie);
  const double perTask = cycles ? double(workNs) / double(cycles) / 1000.0 : 0.0;
  state.counters["per_task_us"] = perTask;
  state.counters["per_task_share"] = perTask / kCycleMicroseconds;
}
// modules, movers, tasks: the placed-track system, then larger ones.
BENCHMARK(BM_LoadedModeTwoUnitCycle)
    ->Args({6, 4, 2})
    ->Args({24, 16, 2})
    ->Args({48, 32, 2})
    ->Args({100, 64, 2})
    ->Args({99, 66, 3})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
