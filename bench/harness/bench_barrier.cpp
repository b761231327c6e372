// Round trip of the stand-in's task barrier with 2, 4 and 8 tasks, beside a
// plain spinning barrier of the same layout: what the stand-in adds (wait
// counting, participant and phase checks) is the difference. The benchmark
// thread is one task; the others run on helper threads that make the same
// number of waits, each thread on a CPU of its own. One iteration is one
// pass of every task through the barrier.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "server/Runtime.h"

namespace {

using namespace qbstandin;

constexpr uint32_t kTasks = 8;

// The CPUs the program was started on (read before any thread is pinned).
const cpu_set_t kAllowedCpus = [] {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_SET(0, &set);
  return set;
}();

// Pins the calling thread to the cpu-th CPU (modulo their number) of those,
// so that `taskset -c 12-14` keeps every thread there.
void PinToCpu(uint32_t cpu) {
  const cpu_set_t& allowed = kAllowedCpus;
  const uint32_t count = uint32_t(CPU_COUNT(&allowed));
  uint32_t nth = cpu % (count > 0 ? count : 1);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &allowed)) continue;
    if (nth-- == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(c, &set);
      pthread_setaffinity_np(pthread_self(), sizeof set, &set);
      return;
    }
  }
}

// Runs wait(task index) for every iteration on the benchmark thread (task 0)
// and the same number of times on n - 1 helper threads.
template <typename Wait>
void RunRounds(benchmark::State& state, uint32_t n, Wait wait) {
  std::atomic<bool> go{false};
  std::vector<std::thread> helpers;
  const uint64_t rounds = state.max_iterations;
  for (uint32_t i = 1; i < n; ++i) {
    helpers.emplace_back([&, i] {
      PinToCpu(i + 1);
      while (!go.load(std::memory_order_acquire)) {
      }
      for (uint64_t k = 0; k < rounds; ++k) wait(i);
    });
  }
  PinToCpu(1);
  go.store(true, std::memory_order_release);
  for (auto _ : state) wait(0);
  for (std::thread& t : helpers) t.join();
  state.SetItemsProcessed(int64_t(state.iterations()));
}

struct World {
  World() {
    for (uint32_t i = 0; i < kTasks; ++i)
      tasks[i] = runtime.CreateTask(TaskSettings{0x02010010 + i, "Task", 250000, i + 1, 0});
    BarrierService& service = runtime.realtimeSystem.Barriers();
    for (uint32_t n = 2; n <= kTasks; n *= 2) {
      service.Register(&cookies[n], n, 1);
      for (uint32_t i = 0; i < n; ++i) service.AddTask(cookies[n], tasks[i]->BarrierValue());
    }
  }
  Runtime runtime;
  TaskObject* tasks[kTasks] = {};
  uint64_t cookies[kTasks + 1] = {};
};

// The stand-in's barrier; with blocking set, the waits of the lock-step
// mode, which spin briefly and then sleep: with a core per task they hardly
// ever sleep.
void StandInRounds(benchmark::State& state, bool blocking) {
  static World world;
  BarrierService& barriers = world.runtime.realtimeSystem.Barriers();
  barriers.SetBlockingWaits(blocking);
  const uint32_t n = uint32_t(state.range(0));
  ITaskBarrierService& service = barriers;
  const uint64_t cookie = world.cookies[n];
  thread_local uint32_t bound = kTasks;
  RunRounds(state, n, [&](uint32_t task) {
    if (bound != task) {
      world.tasks[task]->BindToThread();
      bound = task;
    }
    benchmark::DoNotOptimize(service.Wait(cookie, 0));
  });
  TaskObject::UnbindThread();
  bound = kTasks;
  barriers.SetBlockingWaits(false);
}

void BM_StandInBarrier(benchmark::State& state) { StandInRounds(state, false); }
BENCHMARK(BM_StandInBarrier)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_StandInBarrierBlocking(benchmark::State& state) { StandInRounds(state, true); }
BENCHMARK(BM_StandInBarrierBlocking)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// The reference: a central counter and a generation word on separate cache
// lines, nothing else.
struct PlainBarrier {
  alignas(64) std::atomic<uint32_t> arrived{0};
  alignas(64) std::atomic<uint64_t> generation{0};
  void Wait(uint32_t count) {
    const uint64_t g = generation.load(std::memory_order_acquire);
    if (arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
      arrived.store(0, std::memory_order_relaxed);
      generation.store(g + 1, std::memory_order_release);
      return;
    }
    while (generation.load(std::memory_order_acquire) == g) __builtin_ia32_pause();
  }
};

void BM_PlainSpinBarrier(benchmark::State& state) {
  static PlainBarrier barrier;
  const uint32_t n = uint32_t(state.range(0));
  RunRounds(state, n, [&](uint32_t) { barrier.Wait(n); });
}
BENCHMARK(BM_PlainSpinBarrier)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

}  // namespace
