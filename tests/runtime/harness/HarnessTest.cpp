#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestCallees.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "qb/QbOsSys.h"

using namespace qbstandin;
using qbtest::FnIoDriver;
using qbtest::TwoBarrierRun;

namespace {

HarnessConfig Config(HarnessMode mode, uint32_t tasks) {
  HarnessConfig c;
  c.mode = mode;
  c.taskCount = tasks;
  c.timeout = std::chrono::milliseconds(3000);
  return c;
}

}  // namespace

TEST(Harness, RefusesTaskCountsItCannotRun) {
  Runtime runtime;
  EXPECT_THROW(Harness(runtime, Config(HarnessMode::LockStep, 0)), std::invalid_argument);
  EXPECT_THROW(Harness(runtime, Config(HarnessMode::LockStep, kMaxTasks + 1)), std::invalid_argument);
  EXPECT_THROW(Harness(runtime, Config(HarnessMode::SingleTask, 2)), std::invalid_argument);
}

TEST(Harness, SingleTaskRunsOnTheCallingThread) {
  Runtime runtime;
  Harness harness(runtime, Config(HarnessMode::SingleTask, 1));
  ITaskBarrierService* service = qbtest::BarrierServiceOf(runtime);
  uint64_t alone = 0;
  ASSERT_EQ(service->Register(&alone, 1, 1), QB_OK);
  ASSERT_EQ(service->AddTask(alone, harness.Task(0).BarrierValue()), QB_OK);
  std::vector<std::thread::id> threads;
  std::vector<QbResult> waits;
  FnIoDriver driver;
  driver.onInput = [&](auto&) {
    threads.push_back(std::this_thread::get_id());
    waits.push_back(service->Wait(alone, 0));
  };
  uint64_t cookie = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);
  ASSERT_TRUE(harness.RunCycles(3)) << harness.FailureText();
  EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
  EXPECT_EQ(waits, std::vector<QbResult>(3, QB_OK));
  harness.Task(0).RemoveIoDriver(cookie);
  service->Release();
}

// A barrier whose other participant is a task the run does not drive can
// never complete: the run fails at once, the wait answers a failure, and the
// cycle still ends.
TEST(Harness, SingleTaskFindsAnImpossibleWaitAtOnce) {
  Runtime runtime;
  HarnessConfig config = Config(HarnessMode::SingleTask, 1);
  config.timeout = std::chrono::milliseconds(60000);
  Harness harness(runtime, config);
  TaskObject* idle = runtime.CreateTask(TaskSettings{0x02010020, "Idle task", 250000, 2, 0});
  ASSERT_NE(idle, nullptr);
  ITaskBarrierService* service = qbtest::BarrierServiceOf(runtime);
  uint64_t pair = 0;
  ASSERT_EQ(service->Register(&pair, 2, 1), QB_OK);
  ASSERT_EQ(service->AddTask(pair, harness.Task(0).BarrierValue()), QB_OK);
  ASSERT_EQ(service->AddTask(pair, idle->BarrierValue()), QB_OK);
  QbResult wait = QB_OK;
  bool outputRan = false;
  FnIoDriver driver;
  driver.onInput = [&](auto&) { wait = service->Wait(pair, 0); };
  driver.onOutput = [&](auto&) { outputRan = true; };
  uint64_t cookie = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);
  EXPECT_FALSE(harness.RunCycles(1));
  EXPECT_EQ(wait, QB_E_FAIL);
  EXPECT_TRUE(outputRan);
  EXPECT_NE(harness.FailureText().find("waits at barrier 1 in generation 0"), std::string::npos)
      << harness.FailureText();
  harness.Task(0).RemoveIoDriver(cookie);
  service->Release();
}

// Every task of a lock-step cycle runs on its own thread with the same
// stamp, t0 + k x cycle time.
TEST(Harness, LockStepGivesEveryTaskTheSameStamp) {
  Runtime runtime;
  HarnessConfig config = Config(HarnessMode::LockStep, 4);
  config.cycleTimeNs = 500000;
  config.startTicks = 20'000'000;
  Harness harness(runtime, config);
  std::mutex mutex;
  std::vector<std::set<int64_t>> stamps(4);
  std::set<std::thread::id> threads;
  FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    std::lock_guard<std::mutex> lock(mutex);
    stamps[qbtest::TaskIdOf(call.task) - config.firstTaskId].insert(qbtest::StampOf(call.task));
    threads.insert(std::this_thread::get_id());
  };
  std::vector<uint64_t> cookies(4);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, nullptr, 210, &cookies[i]), QB_OK);
  ASSERT_TRUE(harness.RunCycles(5));
  const std::set<int64_t> expected{20'000'000, 20'005'000, 20'010'000, 20'015'000, 20'020'000};
  for (const auto& s : stamps) EXPECT_EQ(s, expected);
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  for (uint32_t i = 0; i < 4; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
}

// The cycle path of every mode is free of allocations, so tests of cycle
// code can count theirs around RunCycles.
TEST(Harness, CyclesAllocateNothing) {
  for (HarnessMode mode : {HarnessMode::SingleTask, HarnessMode::LockStep, HarnessMode::Serialised}) {
    Runtime runtime;
    Harness harness(runtime, Config(mode, mode == HarnessMode::SingleTask ? 1 : 3));
    harness.SetBarrierHook([](const BarrierHookInfo&) {});
    harness.SetBeforeInputHook([](const InputHookInfo&) {});
    TwoBarrierRun run(runtime, harness);
    run.Register();
    ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
    BeginGlobalRegion();
    const bool ok = harness.RunCycles(100);
    const uint64_t allocations = EndGlobalRegion();
    EXPECT_TRUE(ok) << harness.FailureText();
    EXPECT_EQ(allocations, 0u) << "mode " << int(mode);
  }
}

TEST(Harness, BarrierHookSeesEachArrival) {
  Runtime runtime;
  Harness harness(runtime, Config(HarnessMode::Serialised, 2));
  TwoBarrierRun run(runtime, harness);
  std::vector<BarrierHookInfo> arrivals;
  std::vector<uint64_t> taskCycles;
  harness.SetBarrierHook([&](const BarrierHookInfo& info) {
    arrivals.push_back(info);
    taskCycles.push_back(info.task->Cycles());
  });
  run.Register();
  ASSERT_TRUE(harness.RunCycles(3));
  ASSERT_EQ(arrivals.size(), 12u);  // 2 tasks x 2 barriers x 3 cycles
  for (size_t i = 0; i < arrivals.size(); ++i) {
    const BarrierHookInfo& a = arrivals[i];
    EXPECT_TRUE(a.cookie == run.barrier1 || a.cookie == run.barrier2);
    EXPECT_EQ(a.generation, a.cycle);  // one pass of each barrier per cycle
    EXPECT_EQ(taskCycles[i], a.cycle + 1);
  }
}

// Real-time mode: each cycle starts at its absolute deadline, never before;
// a cycle that runs past the next deadline counts as an overrun.
TEST(Harness, RealtimeStartsAtDeadlinesAndCountsOverruns) {
  Runtime runtime;
  Harness harness(runtime, Config(HarnessMode::Realtime, 1));
  std::vector<int64_t> stamps, starts;
  FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    starts.push_back(int64_t(OsQueryTickCount100Ns()));
    stamps.push_back(qbtest::StampOf(call.task));
    if (stamps.size() == 5) {
      const uint64_t until = OsQueryTickCount100Ns() + 8000;  // 800 us
      while (OsQueryTickCount100Ns() < until) {
      }
    }
  };
  uint64_t cookie = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);
  ASSERT_TRUE(harness.RunCycles(20)) << harness.FailureText();
  ASSERT_EQ(stamps.size(), 20u);
  for (size_t k = 0; k < stamps.size(); ++k) {
    EXPECT_GE(starts[k], stamps[k]);
    if (k > 0) {
      EXPECT_EQ(stamps[k] - stamps[k - 1], 2500);
    }
  }
  EXPECT_GE(harness.Overruns(0), 1u);
  EXPECT_NE(harness.ReportText().find("overruns"), std::string::npos);
  harness.Task(0).RemoveIoDriver(cookie);
}

TEST(Harness, RunsTheRuntimesTasksByTheIdsGiven) {
  Runtime runtime;
  TaskObject* second = runtime.CreateTask(TaskSettings{0x02010077, "Second", 250000, 2, 0});
  TaskObject* first = runtime.CreateTask(TaskSettings{0x02010040, "First", 250000, 1, 0});
  ASSERT_TRUE(first && second);
  HarnessConfig config = Config(HarnessMode::LockStep, 2);
  config.taskIds = {0x02010040, 0x02010077};
  {
    Harness harness(runtime, config);
    EXPECT_EQ(&harness.Task(0), first);
    EXPECT_EQ(&harness.Task(1), second);
    ASSERT_TRUE(harness.RunCycles(3)) << harness.FailureText();
  }
  EXPECT_EQ(first->Cycles(), 3u);
  EXPECT_EQ(second->Cycles(), 3u);
  EXPECT_EQ(runtime.tasks.Count(), 2u) << "no task of the default numbering was made";

  config.taskIds = {0x02010040};
  EXPECT_THROW(Harness(runtime, config), std::invalid_argument) << "fewer ids than tasks";
  config.taskIds = {0x02010040, 0x02010099};
  EXPECT_THROW(Harness(runtime, config), std::invalid_argument) << "an id no task has";
  config.taskIds = {0x02010077, 0x02010077};
  EXPECT_THROW(Harness(runtime, config), std::invalid_argument) << "one task twice";
}

// A stop request ends the run at a cycle boundary that every task reaches:
// RunCycles answers true, no task runs a cycle more than another.
TEST(Harness, AStopRequestEndsTheRunAtACycleBoundaryInEveryMode) {
  for (const HarnessMode mode : {HarnessMode::LockStep, HarnessMode::Serialised, HarnessMode::Realtime}) {
    SCOPED_TRACE(int(mode));
    Runtime runtime;
    std::atomic<bool> stop{false};
    HarnessConfig config = Config(mode, 3);
    config.stopRequest = &stop;
    Harness harness(runtime, config);
    std::vector<FnIoDriver> drivers(3);
    std::vector<uint64_t> cookies(3);
    for (uint32_t i = 0; i < 3; ++i) {
      drivers[i].onInput = [&, i](auto&) {
        if (i == 1 && harness.Task(1).Cycles() == 50) stop.store(true, std::memory_order_release);
      };
      ASSERT_EQ(harness.Task(i).AddIoDriver(&drivers[i], nullptr, 210, &cookies[i]), QB_OK);
    }
    ASSERT_TRUE(harness.RunCycles(1'000'000)) << harness.FailureText();
    EXPECT_TRUE(harness.Stopped());
    EXPECT_GE(harness.CyclesRun(), 50u);
    EXPECT_LT(harness.CyclesRun(), 1'000'000u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(harness.Task(i).Cycles(), harness.CyclesRun()) << i;
    for (uint32_t i = 0; i < 3; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
  }
}

// A machine too slow for the cycle time (every cycle an overrun, the whole
// run far longer than its cycles and the timeout) still runs every cycle:
// only a run in which no task completes a cycle for the timeout fails.
TEST(Harness, ASlowRealtimeRunCompletes) {
  Runtime runtime;
  HarnessConfig config = Config(HarnessMode::Realtime, 2);
  config.timeout = std::chrono::milliseconds(100);
  Harness harness(runtime, config);
  std::vector<FnIoDriver> drivers(2);
  std::vector<uint64_t> cookies(2);
  for (uint32_t i = 0; i < 2; ++i) {
    drivers[i].onInput = [](auto&) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    ASSERT_EQ(harness.Task(i).AddIoDriver(&drivers[i], nullptr, 210, &cookies[i]), QB_OK);
  }
  ASSERT_TRUE(harness.RunCycles(60)) << harness.FailureText();  // about 300 ms of cycles
  EXPECT_EQ(harness.CyclesRun(), 60u);
  EXPECT_GT(harness.Overruns(0), 0u);
  for (uint32_t i = 0; i < 2; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
}

// A task that stops completing cycles fails the run with one line that
// counts the cycles every task completed, and the dump apart.
TEST(Harness, AStalledRealtimeRunFailsWithTheCyclesThatRan) {
  Runtime runtime;
  HarnessConfig config = Config(HarnessMode::Realtime, 2);
  config.timeout = std::chrono::milliseconds(100);
  Harness harness(runtime, config);
  const BarrierService& barriers = runtime.realtimeSystem.Barriers();
  std::vector<FnIoDriver> drivers(2);
  std::vector<uint64_t> cookies(2);
  // Task 1 runs on alone; task 0 hangs in its eighth cycle until the run
  // gives up (and breaks the barriers).
  drivers[0].onInput = [&](auto&) {
    if (harness.Task(0).Cycles() == 7)
      while (!barriers.Aborted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  for (uint32_t i = 0; i < 2; ++i)
    ASSERT_EQ(harness.Task(i).AddIoDriver(&drivers[i], nullptr, 210, &cookies[i]), QB_OK);
  EXPECT_FALSE(harness.RunCycles(4000));
  EXPECT_EQ(harness.CyclesRun(), 7u);
  EXPECT_EQ(harness.FailureSummary(), "no task completed a cycle for 100 ms (cycle 7 of 4000)");
  EXPECT_EQ(harness.FailureSummary().find('\n'), std::string::npos);
  EXPECT_NE(harness.FailureText().find("barriers:"), std::string::npos) << harness.FailureText();
  for (uint32_t i = 0; i < 2; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
}
