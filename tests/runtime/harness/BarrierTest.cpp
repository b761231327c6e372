/*
 * Drives the barrier service both directly and through a harness that runs tasks in lock-step,
 * real-time or serialised mode. A typical test registers a barrier, adds tasks by their barrier
 * values and hooks a driver into each task, so that the task's input or output call waits at the
 * barrier on the task's own thread. Those callbacks report through atomics, which the test thread
 * reads once the run has ended. Failures are then checked in three places: the result of each
 * wait, the service's list of faults and the harness's failure text. Drivers and policies are
 * locals, so they must be detached before they go out of scope.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "TestCallees.h"
#include "harness/Harness.h"

using namespace qbstandin;
using qbtest::FnIoDriver;
using qbtest::TwoBarrierRun;
using qbtest::BarrierServiceOf;

namespace {

// The default time-out of three seconds suits runs that should succeed; tests that provoke a stuck
// barrier replace it after this call. Only the serialised tests pass a seed of their own.
HarnessConfig Config(HarnessMode mode, uint32_t tasks, uint64_t seed = 1) {
  HarnessConfig c;
  c.mode = mode;
  c.taskCount = tasks;
  c.seed = seed;
  c.timeout = std::chrono::milliseconds(3000);
  return c;
}

}  // namespace

// Works through the argument checks from the test thread, without a harness: first the bounds of
// Register, then cookies that are not current, then task values, and last the limit on barriers.
TEST(BarrierService, RejectsBadRequests) {
  Runtime runtime;
  TaskObject* task = runtime.CreateTask(TaskSettings{0x02010010, "Task", 250000, 1, 0});
  ITaskBarrierService* service = BarrierServiceOf(runtime);
  uint64_t cookie = 0;
  EXPECT_EQ(service->Register(nullptr, 2, 1), QB_E_POINTER);
  // The count must lie between 1 and kMaxTasks: both neighbours of that range are refused here,
  // and the registration with 1 below succeeds.
  EXPECT_EQ(service->Register(&cookie, 0, 1), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(service->Register(&cookie, kMaxTasks + 1, 1), QB_DEV_INVALIDVALUE);
  ASSERT_EQ(service->Register(&cookie, 1, 1), QB_OK);
  EXPECT_NE(cookie, 0u);

  // Adding 256 leaves the low eight bits, and so the slot, as they were and changes only the bits
  // above. A service that looked at the slot alone would take this cookie for the live barrier.
  const uint64_t unknown = cookie + (1u << 8);  // same slot, other registration
  EXPECT_EQ(service->Wait(unknown, 0), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(service->AddTask(unknown, task->BarrierValue()), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(service->RemoveTask(unknown, task->BarrierValue()), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(service->Unregister(unknown), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(service->Unregister(0), QB_DEV_INVALIDVALUE);

  // Task values are bits, so 0 names nobody, and bit 5 (value 32) is free because the runtime
  // holds a single task.
  EXPECT_EQ(service->AddTask(cookie, 0), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(service->AddTask(cookie, 1u << 5), QB_DEV_INVALIDVALUE);  // no such task
  EXPECT_EQ(service->RemoveTask(cookie, task->BarrierValue()), QB_DEV_INVALIDVALUE);  // not added
  EXPECT_EQ(service->AddTask(cookie, task->BarrierValue()), QB_OK);
  // Adding a participant again is answered with its own success-like code, not an error, so
  // callers comparing with QB_OK alone would misread it.
  EXPECT_EQ(service->AddTask(cookie, task->BarrierValue()), QB_S_IGNORED);
  EXPECT_EQ(service->RemoveTask(cookie, task->BarrierValue()), QB_OK);
  EXPECT_EQ(service->Further1(cookie, 0), QB_E_NOTIMPL);
  EXPECT_EQ(service->Unregister(cookie), QB_OK);
  // A cookie dies with its registration, so giving it back twice is refused.
  EXPECT_EQ(service->Unregister(cookie), QB_DEV_INVALIDVALUE);

  // The barrier above has been unregistered, so all kMaxBarriers slots must be free again. Had it
  // kept its slot, the last Register in the loop would already fail.
  std::vector<uint64_t> all(kMaxBarriers);
  for (uint64_t& c : all) ASSERT_EQ(service->Register(&c, 2, 1), QB_OK);
  EXPECT_EQ(service->Register(&cookie, 2, 1), QB_DEV_NOMEMORY);
  for (uint64_t c : all) EXPECT_EQ(service->Unregister(c), QB_OK);
  service->Release();
}

// Two kinds of outsider are refused: a thread that runs no task, and a task that was not added.
// Both must leave a fault behind as well as an error code.
TEST(BarrierService, RefusesAndRecordsWaitsOutsideItsParticipants) {
  Runtime runtime;
  HarnessConfig config = Config(HarnessMode::LockStep, 2);
  Harness harness(runtime, config);
  ITaskBarrierService* service = BarrierServiceOf(runtime);
  uint64_t cookie = 0;
  // Only task 0 becomes a participant, which leaves task 1 as the outsider whose driver waits
  // further down.
  ASSERT_EQ(service->Register(&cookie, 1, 1), QB_OK);
  ASSERT_EQ(service->AddTask(cookie, harness.Task(0).BarrierValue()), QB_OK);

  EXPECT_EQ(service->Wait(cookie, 0), QB_DEV_INVALIDSTATE);  // this thread runs no task
  // Starts as QB_OK so that a driver that was not called cannot pass for a refused wait.
  std::atomic<QbResult> second{QB_OK};
  FnIoDriver driver;
  driver.onInput = [&](auto&) { second = service->Wait(cookie, 0); };
  uint64_t registration = 0;
  ASSERT_EQ(harness.Task(1).AddIoDriver(&driver, nullptr, 210, &registration), QB_OK);
  // The refused wait blocks nobody, yet the run still counts as failed, because a recorded fault
  // is enough to fail it.
  EXPECT_FALSE(harness.RunCycles(1));
  EXPECT_EQ(second.load(), QB_DEV_INVALIDSTATE);

  const std::vector<BarrierFault> faults = runtime.realtimeSystem.Barriers().Faults();
  // Faults are kept in the order they happened: the test thread's wait came before the run, task
  // 1's wait during it.
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].kind, BarrierFaultKind::NotATask);
  EXPECT_EQ(faults[1].kind, BarrierFaultKind::NotParticipant);
  EXPECT_EQ(faults[1].task, int32_t(harness.Task(1).Index()));
  EXPECT_NE(harness.FailureText().find("not a participant"), std::string::npos) << harness.FailureText();
  // The driver was declared after the runtime and the harness and so is destroyed before them; the
  // task must not keep a pointer to it.
  harness.Task(1).RemoveIoDriver(registration);
  service->Release();
}

// Three tasks, 1000 lock-step cycles, two barrier passes each: nobody leaves
// a barrier before all have arrived, and the waits are counted alike.
TEST(BarrierLockStep, ThreeTasksPassTwoBarriersEveryCycle) {
  Runtime runtime;
  Harness harness(runtime, Config(HarnessMode::LockStep, 3));
  TwoBarrierRun run(runtime, harness);
  std::atomic<uint64_t> arrivals{0};
  std::atomic<uint64_t> earlyLeaves{0};
  // Each task counts itself before it waits, and cycle counts start at 1. In cycle 4 the total
  // must therefore be 3 * 4 = 12 when anyone leaves; a task that sees 11 got out before the last
  // one arrived. No task can push the total past 12 meanwhile, as lock-step holds the next cycle
  // back.
  run.driver.onInput = [&](const qbtest::CallInfo& call) {
    uint64_t cycle = 0;
    call.task->GetCycleCount(&cycle);
    arrivals.fetch_add(1);
    // Or-ing the codes together keeps a failure from any task and cycle visible in one value that
    // is checked after the run.
    run.results[0].fetch_or(uint32_t(run.service->Wait(run.barrier1, 0)));
    if (arrivals.load() != 3 * cycle) earlyLeaves.fetch_add(1);
  };
  run.Register();

  ASSERT_TRUE(harness.RunCycles(1000)) << harness.FailureText();
  EXPECT_EQ(earlyLeaves.load(), 0u);
  EXPECT_EQ(run.results[0].load(), 0u);
  EXPECT_EQ(run.results[1].load(), 0u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(harness.Waits(i, run.barrier1), 1000u);
    EXPECT_EQ(harness.Waits(i, run.barrier2), 1000u);
    const uint32_t slot = runtime.realtimeSystem.Barriers().SlotOf(run.barrier1);
    // The per-cycle count still holds the last cycle's figure after the run, here one wait at
    // barrier 1. It is looked up by slot, not by cookie.
    EXPECT_EQ(harness.Task(i).WaitCounts(slot).thisCycle.load(), 1u);
  }
  BarrierState state{};
  ASSERT_TRUE(runtime.realtimeSystem.Barriers().State(runtime.realtimeSystem.Barriers().SlotOf(run.barrier2), &state));
  EXPECT_EQ(state.generations, 1000u);
  EXPECT_EQ(runtime.realtimeSystem.Barriers().FaultCount(), 0u);
}

// One task passes barrier 1 twice in a cycle: its second wait can never be
// released. The run fails instead of hanging and tells who waits where.
TEST(BarrierLockStep, UnbalancedUseFailsWithADump) {
  Runtime runtime;
  HarnessConfig config = Config(HarnessMode::LockStep, 3);
  // This run can end only by its time-out, so a short one keeps the test quick.
  config.timeout = std::chrono::milliseconds(300);
  Harness harness(runtime, config);
  TwoBarrierRun run(runtime, harness);
  const uint32_t unbalanced = harness.Task(0).ObjectId();
  run.driver.onInput = [&](const qbtest::CallInfo& call) {
    uint64_t cycle = 0;
    call.task->GetCycleCount(&cycle);
    run.service->Wait(run.barrier1, 0);
    // The first four cycles complete generations 0 to 3 at both barriers. In cycle 5 all three
    // tasks pass barrier 1 in generation 4; then task 1 waits there again, in generation 5, while
    // the other two stop at barrier 2 in generation 4, which lacks task 1. Neither generation can
    // complete.
    if (cycle == 5 && qbtest::TaskIdOf(call.task) == unbalanced) run.service->Wait(run.barrier1, 0);
  };
  run.Register();

  EXPECT_FALSE(harness.RunCycles(10));
  // The harness numbers cycles from 0 and the tasks from 1, so the stuck cycle is 4 in the
  // harness's message and 5 in the task lines. Cycles 0 to 3 are the four that ended.
  EXPECT_EQ(harness.CyclesRun(), 4u);
  const std::string& dump = harness.FailureText();
  EXPECT_NE(dump.find("cycle 4 did not end"), std::string::npos) << dump;
  EXPECT_NE(dump.find("task \"Task 1\" (0x02010010) cycle 5: waits at barrier 1 in generation 5"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("task \"Task 2\" (0x02010011) cycle 5: waits at barrier 2 in generation 4"),
            std::string::npos)
      << dump;
  EXPECT_FALSE(harness.RunCycles(1));  // a failed harness runs no more cycles
}

// Free-running tasks: one waits twice at the barrier in its third cycle, so
// from then on it meets the other task's waits of the next cycle.
TEST(BarrierRealtime, DetectsAPhaseShift) {
  Runtime runtime;
  HarnessConfig config = Config(HarnessMode::Realtime, 2);
  // The shifted task's last wait has no partner, so the run always ends by
  // this time-out; it leaves room for both tasks to reach the shift on a
  // loaded machine.
  config.timeout = std::chrono::milliseconds(1500);
  Harness harness(runtime, config);
  TwoBarrierRun run(runtime, harness);
  const uint32_t shifted = harness.Task(1).ObjectId();
  run.driver.onInput = [&](const qbtest::CallInfo& call) {
    uint64_t cycle = 0;
    call.task->GetCycleCount(&cycle);
    run.service->Wait(run.barrier1, 0);
    // Cycles 1 to 3 use generations 0 to 2, so the extra wait falls into generation 3. The other
    // task arrives there from its cycle 4, and the two are one cycle apart from then on.
    if (cycle == 3 && qbtest::TaskIdOf(call.task) == shifted) run.service->Wait(run.barrier1, 0);
  };
  // Without the second barrier the other task can run on into its next cycle. With it, that task
  // would stop at barrier 2 and not meet the extra wait.
  run.driver.onOutput = nullptr;
  run.Register();

  EXPECT_FALSE(harness.RunCycles(8));
  std::vector<BarrierFault> faults = runtime.realtimeSystem.Barriers().Faults();
  ASSERT_FALSE(faults.empty());
  // Later generations may be out of phase too, so only the first fault is pinned down and their
  // number is left open.
  EXPECT_EQ(faults[0].kind, BarrierFaultKind::PhaseShift);
  EXPECT_EQ(faults[0].generation, 3u);
  EXPECT_NE(harness.FailureText().find("phase shift at barrier 1 generation 3"), std::string::npos)
      << harness.FailureText();
}

// The same scenario serialised: one task at a time, and the same seed gives
// the same interleaving.
TEST(BarrierSerialised, RunsOneTaskAtATimeAndReplaysBySeed) {
  auto runOnce = [](uint64_t seed, std::string* log) {
    Runtime runtime;
    Harness harness(runtime, Config(HarnessMode::Serialised, 3, seed));
    TwoBarrierRun run(runtime, harness);
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    // The running count is raised and dropped on each side of the wait but not held across it,
    // since other tasks have to run while this one is blocked. A non-zero old value means two
    // tasks were inside such a stretch at once.
    auto body = [&](uint64_t barrier, auto&) {
      if (running.fetch_add(1) != 0) overlap.fetch_add(1);
      running.fetch_sub(1);
      run.results[0].fetch_or(uint32_t(run.service->Wait(barrier, 0)));
      if (running.fetch_add(1) != 0) overlap.fetch_add(1);
      running.fetch_sub(1);
    };
    run.driver.onInput = [&](auto& call) { body(run.barrier1, call); };
    run.driver.onOutput = [&](auto& call) { body(run.barrier2, call); };
    run.Register();
    EXPECT_TRUE(harness.RunCycles(1000)) << harness.FailureText();
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(run.results[0].load(), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(harness.Waits(i, run.barrier1), 1000u);
      EXPECT_EQ(harness.Waits(i, run.barrier2), 1000u);
    }
    // The comparison of two runs needs whole logs, so none may have overflowed.
    EXPECT_EQ(harness.LogOverflow(), 0u);
    *log = harness.LogText();
  };
  // First index is the seed less one, second the run: each seed runs twice and both logs must
  // match to the letter.
  std::string logs[3][2];
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    runOnce(seed, &logs[seed - 1][0]);
    runOnce(seed, &logs[seed - 1][1]);
    EXPECT_EQ(logs[seed - 1][0], logs[seed - 1][1]) << "seed " << seed;
  }
  // Different seeds must give different logs; otherwise equal logs would say nothing about replay.
  EXPECT_NE(logs[0][0], logs[1][0]);
  EXPECT_NE(logs[1][0], logs[2][0]);
  EXPECT_NE(logs[0][0].find("cycle 0: task 1 input call, sort value 210"), std::string::npos);
  // A thousand cycles use generations 0 to 999, so this line comes from the last pass of barrier
  // 2.
  EXPECT_NE(logs[0][0].find("resumes from barrier 2, generation 999"), std::string::npos);
}

// The same unbalanced use as in lock-step, but here the harness decides which task runs and can
// tell that none is left to run.
TEST(BarrierSerialised, DeadlockIsFoundAtOnce) {
  Runtime runtime;
  HarnessConfig config = Config(HarnessMode::Serialised, 3, 7);
  config.timeout = std::chrono::milliseconds(60000);  // found without waiting for it
  Harness harness(runtime, config);
  TwoBarrierRun run(runtime, harness);
  const uint32_t unbalanced = harness.Task(2).ObjectId();
  run.driver.onInput = [&](const qbtest::CallInfo& call) {
    run.service->Wait(run.barrier1, 0);
    // Already in the first cycle, task 3 passes generation 0 and waits again in generation 1,
    // while the other two wait at barrier 2 for it.
    if (qbtest::TaskIdOf(call.task) == unbalanced) run.service->Wait(run.barrier1, 0);
  };
  run.Register();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(harness.RunCycles(3));
  // Thirty seconds is half the configured time-out, so a run that ended by the time-out could not
  // pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const std::string& dump = harness.FailureText();
  EXPECT_NE(dump.find("deadlock in cycle 0"), std::string::npos) << dump;
  EXPECT_NE(dump.find("task \"Task 3\" (0x02010012) cycle 1: waits at barrier 1 in generation 1"),
            std::string::npos)
      << dump;
  EXPECT_NE(harness.LogText().find("cycle 0: deadlock"), std::string::npos);
}

// Removing a task from a barrier while its cycle runs waits for the cycle.
TEST(BarrierService, RemovingATaskWaitsForItsCycle) {
  Runtime runtime;
  Harness harness(runtime, Config(HarnessMode::LockStep, 1));
  ITaskBarrierService* service = BarrierServiceOf(runtime);
  uint64_t cookie = 0;
  ASSERT_EQ(service->Register(&cookie, 1, 1), QB_OK);
  const uint32_t value = harness.Task(0).BarrierValue();
  ASSERT_EQ(service->AddTask(cookie, value), QB_OK);
  std::atomic<bool> entered{false}, release{false}, removed{false};
  // Starts as a failure, so only a wait that really returned QB_OK satisfies the check below.
  std::atomic<QbResult> waitResult{QB_E_FAIL};
  FnIoDriver driver;
  // Holds the cycle open between the two flags: entered tells the test that the cycle runs,
  // release lets it go on to the wait.
  driver.onInput = [&](auto&) {
    entered = true;
    while (!release) std::this_thread::yield();
    waitResult = service->Wait(cookie, 0);  // still a participant in this cycle
  };
  uint64_t registration = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, nullptr, 210, &registration), QB_OK);
  // RunCycles and RemoveTask both block until the cycle ends, so each needs its own thread while
  // the test thread keeps hold of release.
  std::thread cycle([&] { EXPECT_TRUE(harness.RunCycles(1)) << harness.FailureText(); });
  while (!entered) std::this_thread::yield();
  std::thread remover([&] {
    EXPECT_EQ(service->RemoveTask(cookie, value), QB_OK);
    removed = true;
  });
  // Gives the remover time to get into RemoveTask. On a slow machine it may not have got there
  // yet; the check then still passes and merely proves less.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(removed.load());
  // Must come before the joins: the cycle spins on this flag and the remover waits for the cycle.
  release = true;
  remover.join();
  cycle.join();
  EXPECT_EQ(waitResult.load(), QB_OK);
  harness.Task(0).RemoveIoDriver(registration);
  EXPECT_EQ(service->Unregister(cookie), QB_OK);
  service->Release();
}

// A generation is complete when every participant has arrived, whatever
// count the barrier was registered with.
TEST(BarrierLockStep, ReleasesWhenEveryParticipantHasArrived) {
  // With two participants, a service that went by the count would release too early for 1 and not
  // at all for 3; only 2 would hide the mistake.
  for (uint32_t count : {1u, 2u, 3u}) {
    SCOPED_TRACE(count);
    Runtime runtime;
    Harness harness(runtime, Config(HarnessMode::LockStep, 2));
    ITaskBarrierService* service = BarrierServiceOf(runtime);
    uint64_t cookie = 0;
    ASSERT_EQ(service->Register(&cookie, count, 1), QB_OK);
    for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(service->AddTask(cookie, harness.Task(i).BarrierValue()), QB_OK);
    std::atomic<uint64_t> arrivals{0}, earlyLeaves{0};
    std::atomic<uint32_t> results{0};
    FnIoDriver driver;
    driver.onInput = [&](const qbtest::CallInfo& call) {
      uint64_t cycle = 0;
      call.task->GetCycleCount(&cycle);
      arrivals.fetch_add(1);
      results.fetch_or(uint32_t(service->Wait(cookie, 0)));
      // As each of the two tasks counts itself before waiting, the total in cycle 10 must be 20 on
      // leaving.
      if (arrivals.load() != 2 * cycle) earlyLeaves.fetch_add(1);
    };
    uint64_t registrations[2] = {};
    for (uint32_t i = 0; i < 2; ++i)
      ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, nullptr, 210, &registrations[i]), QB_OK);
    EXPECT_TRUE(harness.RunCycles(200)) << harness.FailureText();
    EXPECT_EQ(earlyLeaves.load(), 0u);
    EXPECT_EQ(results.load(), 0u);
    for (uint32_t i = 0; i < 2; ++i) harness.Task(i).RemoveIoDriver(registrations[i]);
    service->Release();
  }
}

// Tasks that ran alone in an earlier harness are ahead in their own cycle
// counts; in the next harness they still meet the others in phase.
TEST(BarrierLockStep, TasksReusedFromAnEarlierRunMeetInPhase) {
  Runtime runtime;
  {
    // Only the first task takes part, which puts it seven cycles ahead. The harness is gone before
    // the next one takes over the same runtime.
    Harness alone(runtime, Config(HarnessMode::LockStep, 1));
    ASSERT_TRUE(alone.RunCycles(7));
  }
  for (HarnessMode mode : {HarnessMode::LockStep, HarnessMode::Serialised}) {
    Harness harness(runtime, Config(mode, 3));
    TwoBarrierRun run(runtime, harness);
    run.Register();
    EXPECT_TRUE(harness.RunCycles(20)) << harness.FailureText();
    EXPECT_EQ(runtime.realtimeSystem.Barriers().FaultCount(), 0u);
    EXPECT_EQ(run.results[0].load(), 0u);
  }
  // Shows that the lead was real and lasted through both runs: 7 + 20 + 20 cycles against 20 + 20.
  // Phase is thus not judged by the tasks' own counts.
  EXPECT_GT(runtime.FindTask(0x02010010)->Cycles(), runtime.FindTask(0x02010011)->Cycles());
}

// The task being removed is in a cycle that will still wait at the barrier:
// it keeps its place there for that cycle, also when the removal gives up
// waiting for the cycle's end.
TEST(BarrierService, ARemovalThatTimesOutKeepsTheRunningCycleAParticipant) {
  Runtime runtime;
  Harness harness(runtime, Config(HarnessMode::LockStep, 2));
  BarrierService& barriers = runtime.realtimeSystem.Barriers();
  // The slow task is held well beyond 30 ms, so the removal has to give up.
  barriers.SetCycleEndTimeout(std::chrono::milliseconds(30));
  ITaskBarrierService* service = BarrierServiceOf(runtime);
  uint64_t cookie = 0;
  ASSERT_EQ(service->Register(&cookie, 2, 1), QB_OK);
  const uint32_t leaving = harness.Task(1).BarrierValue();
  ASSERT_EQ(service->AddTask(cookie, harness.Task(0).BarrierValue()), QB_OK);
  ASSERT_EQ(service->AddTask(cookie, leaving), QB_OK);
  std::atomic<bool> entered{false}, release{false};
  std::atomic<QbResult> results[2] = {QB_E_FAIL, QB_E_FAIL};
  const uint32_t slowTask = harness.Task(1).ObjectId();
  FnIoDriver driver;
  // The slow task stops before its wait while the other goes straight to the barrier, whose
  // generation stays open until the slow one arrives.
  driver.onInput = [&](const qbtest::CallInfo& call) {
    const bool slow = qbtest::TaskIdOf(call.task) == slowTask;
    if (slow) {
      entered = true;
      while (!release) std::this_thread::yield();
    }
    results[slow ? 1 : 0] = service->Wait(cookie, 0);
  };
  uint64_t registrations[2] = {};
  for (uint32_t i = 0; i < 2; ++i)
    ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, nullptr, 210, &registrations[i]), QB_OK);
  std::thread cycle([&] { EXPECT_TRUE(harness.RunCycles(1)) << harness.FailureText(); });
  while (!entered) std::this_thread::yield();
  // Runs on the test thread, which sets release only afterwards: the call can return only by
  // giving up.
  EXPECT_EQ(service->RemoveTask(cookie, leaving), QB_DEV_BUSY);
  release = true;
  cycle.join();
  EXPECT_EQ(results[0].load(), QB_OK);
  EXPECT_EQ(results[1].load(), QB_OK);
  EXPECT_EQ(barriers.FaultCount(), 0u) << barriers.Dump();
  BarrierState state{};
  ASSERT_TRUE(barriers.State(barriers.SlotOf(cookie), &state));
  // The removal was not dropped when it reported busy: once the cycle has ended, only task 0 is
  // left in the participants.
  EXPECT_EQ(state.participants, harness.Task(0).BarrierValue());

  // From its next cycle on the removed task is no participant any more: the
  // other task passes alone.
  driver.onInput = [&](const qbtest::CallInfo& call) {
    // The callback may be exchanged on the registered driver because the cycle thread was joined
    // and no task is running.
    if (qbtest::TaskIdOf(call.task) != slowTask) results[0] = service->Wait(cookie, 0);
  };
  EXPECT_TRUE(harness.RunCycles(3)) << harness.FailureText();
  EXPECT_EQ(results[0].load(), QB_OK);
  for (uint32_t i = 0; i < 2; ++i) harness.Task(i).RemoveIoDriver(registrations[i]);
  service->Release();
}

// Waits the way the serialised harness does: an arrival that does not
// complete its generation blocks until it is told of the release.
class BlockingPolicy final : public BarrierWaitPolicy {
 public:
  explicit BlockingPolicy(const BarrierService& barriers) : barriers_(barriers) {}
  // The arrival that completes a generation returns at once, as it has nobody to wait for. Any
  // other blocks for at most 20 seconds, so a release that is not reported ends in QB_E_FAIL
  // instead of a hang.
  QbResult OnArrival(TaskObject&, uint32_t barrier, uint64_t generation, bool completes) override {
    if (completes) return QB_OK;
    std::unique_lock<std::mutex> lock(mutex_);
    const bool released = woken_.wait_for(lock, std::chrono::seconds(20), [&] {
      // Because the count is changed under the same mutex, a release that comes before the waiter
      // sleeps is still seen. The count is not reset, so after one release later arrivals no
      // longer block: use a new policy for each scenario.
      return releases_ > 0 || barriers_.Generation(barrier) != generation;
    });
    return released ? QB_OK : QB_E_FAIL;
  }
  void OnReleased(uint32_t, uint64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++releases_;
    woken_.notify_all();
  }
  uint32_t Releases() {
    std::lock_guard<std::mutex> lock(mutex_);
    return releases_;
  }

 private:
  // Held by reference, so the service must outlive the policy.
  const BarrierService& barriers_;
  std::mutex mutex_;
  std::condition_variable woken_;
  uint32_t releases_ = 0;
};

// A task waits in a cycle that the task being removed never reached: the
// removal completes the generation instead of leaving the waiter to time
// out, whether the waiter spins or waits through a policy.
TEST(BarrierService, RemovingTheLastMissingParticipantReleasesTheWaiters) {
  for (bool withPolicy : {false, true}) {
    SCOPED_TRACE(withPolicy ? "policy" : "spinning");
    Runtime runtime;
    TaskObject* waiter = runtime.CreateTask(TaskSettings{0x02010010, "Task 1", 250000, 1, 0});
    TaskObject* absent = runtime.CreateTask(TaskSettings{0x02010011, "Task 2", 250000, 2, 0});
    BarrierService& barriers = runtime.realtimeSystem.Barriers();
    // A release by time-out would take 20 seconds, while the check below allows 10, so only the
    // removal can satisfy it.
    barriers.SetWaitTimeout(std::chrono::seconds(20));
    BlockingPolicy policy(barriers);
    if (withPolicy) barriers.SetWaitPolicy(&policy);
    ITaskBarrierService* service = BarrierServiceOf(runtime);
    uint64_t cookie = 0;
    ASSERT_EQ(service->Register(&cookie, 2, 1), QB_OK);
    ASSERT_EQ(service->AddTask(cookie, waiter->BarrierValue()), QB_OK);
    ASSERT_EQ(service->AddTask(cookie, absent->BarrierValue()), QB_OK);
    // The waiter runs cycle 1; the absent task has not begun it.
    std::atomic<bool> waiting{false};
    std::atomic<QbResult> result{QB_E_FAIL};
    FnIoDriver driver;
    driver.onInput = [&](auto&) {
      waiting = true;
      result = service->Wait(cookie, 0);
    };
    uint64_t registration = 0;
    ASSERT_EQ(waiter->AddIoDriver(&driver, nullptr, 210, &registration), QB_OK);
    // No harness is involved: one task is run by hand, so the other really has not begun a cycle.
    std::thread cycle([&] { waiter->RunCycle(100, nullptr, 1); });
    while (!waiting) std::this_thread::yield();
    // The flag is set just before the wait, so the pause lets the task actually block at the
    // barrier.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service->RemoveTask(cookie, absent->BarrierValue()), QB_OK);
    cycle.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(result.load(), QB_OK);
    EXPECT_EQ(barriers.FaultCount(), 0u) << barriers.Dump();
    // Generation 0 was completed by the removal itself, without an arrival of the absent task.
    EXPECT_EQ(barriers.Generation(barriers.SlotOf(cookie)), 1u);
    if (withPolicy) {
      EXPECT_EQ(policy.Releases(), 1u);
    }
    // The policy is destroyed before the runtime, so the service must let go of it first.
    barriers.SetWaitPolicy(nullptr);
    waiter->RemoveIoDriver(registration);
    service->Release();
  }
}
