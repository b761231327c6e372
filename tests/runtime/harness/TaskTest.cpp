/*
 * Checks a task object, driven by the harness or by hand through RunCycle: the order of its calls,
 * the values it answers with, and the rules for registering callees. A driver gets an input and an
 * output call per cycle, a module one cycle call between them; a registration is named by the
 * cookie it returned and removed with it. Callees write down what they see, and the test compares
 * it once the cycles have run. The last tests use threads, because a removal blocks until the
 * cycle under way has ended.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TestCallees.h"
#include "harness/Harness.h"

using namespace qbstandin;
using qbtest::FnCyclic;
using qbtest::FnIoDriver;

namespace {

HarnessConfig Single() {
  HarnessConfig c;
  c.mode = HarnessMode::SingleTask;
  return c;
}

// Fetches interface T of an object. The iid has to be T's own, since the void pointer is cast
// without a check, and the caller releases the reference it gets.
template <typename T>
T* Lookup(Runtime& runtime, uint32_t id, const QbGuid& iid) {
  void* out = nullptr;
  EXPECT_EQ(runtime.server.GetObjectInterface(id, iid, &out), QB_OK);
  return static_cast<T*>(out);
}

}  // namespace

// Inputs ascending, cycle calls ascending, outputs descending: the
// registration with sort value 10 gets its output call after that of 210.
TEST(TaskCallOrder, InputsAscendingCyclicsAscendingOutputsDescending) {
  Runtime runtime;
  Harness harness(runtime, Single());
  TaskObject& task = harness.Task(0);
  std::vector<std::string> calls;
  FnIoDriver line, companion;
  FnCyclic group;
  line.onInput = [&](auto&) { calls.push_back("in 210"); };
  line.onOutput = [&](auto&) { calls.push_back("out 210"); };
  companion.onInput = [&](auto&) { calls.push_back("in 10"); };
  companion.onOutput = [&](auto&) { calls.push_back("out 10"); };
  ICyclicCaller* callerSeen = nullptr;
  void* contextSeen = nullptr;
  group.onCycle = [&](const qbtest::CallInfo& call) {
    calls.push_back("cycle 20");
    callerSeen = call.caller;
    contextSeen = call.context;
  };

  uint64_t c1 = 0, c2 = 0, c3 = 0;
  // Added in the order 210, 20, 10, so the expected sequence cannot come from the order of adding.
  ASSERT_EQ(task.AddIoDriver(&line, nullptr, 210, &c1), QB_OK);
  int groupContext = 0;
  ASSERT_EQ(task.AddModule(&group, &groupContext, 20, &c2), QB_OK);
  ASSERT_EQ(task.AddIoDriver(&companion, nullptr, 10, &c3), QB_OK);
  ASSERT_TRUE(harness.RunCycles(1));

  EXPECT_EQ(calls, (std::vector<std::string>{"in 10", "in 210", "cycle 20", "out 210", "out 10"}));
  // The caller handed to a module is the task itself, and the context is the pointer given to
  // AddModule, passed through unchanged.
  EXPECT_EQ(callerSeen, static_cast<ICyclicCaller*>(&task));
  EXPECT_EQ(contextSeen, &groupContext);
  EXPECT_EQ(task.RemoveIoDriver(c1), QB_OK);
  EXPECT_EQ(task.RemoveModule(c2), QB_OK);
  EXPECT_EQ(task.RemoveIoDriver(c3), QB_OK);
}

// With equal sort values the order of adding decides. Outputs run it backwards, so the driver
// added first is the first to read and the last to write.
TEST(TaskCallOrder, EqualSortValuesKeepAddOrderAndReverseForOutput) {
  Runtime runtime;
  Harness harness(runtime, Single());
  TaskObject& task = harness.Task(0);
  std::vector<int> calls;
  FnIoDriver first, second;
  first.onInput = [&](auto&) { calls.push_back(1); };
  first.onOutput = [&](auto&) { calls.push_back(-1); };
  second.onInput = [&](auto&) { calls.push_back(2); };
  second.onOutput = [&](auto&) { calls.push_back(-2); };
  uint64_t a = 0, b = 0;
  ASSERT_EQ(task.AddIoDriver(&first, nullptr, 50, &a), QB_OK);
  ASSERT_EQ(task.AddIoDriver(&second, nullptr, 50, &b), QB_OK);
  ASSERT_TRUE(harness.RunCycles(1));
  EXPECT_EQ(calls, (std::vector<int>{1, 2, -2, -1}));
  task.RemoveIoDriver(a);
  task.RemoveIoDriver(b);
}

TEST(TaskObjectValues, AnswerThroughTheObjectServer) {
  Runtime runtime;
  // The last three settings are the cycle time in ns, the CPU and value C, read back one by one
  // below.
  TaskObject* task = runtime.CreateTask(TaskSettings{0x02010020, "Fast task", 250000, 3, 7});
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(runtime.CreateTask(TaskSettings{0x02010020, "again", 250000, 4, 0}), nullptr);  // id taken

  auto* values = Lookup<ITaskObject>(runtime, 0x02010020, IID_ITaskObject);
  ASSERT_NE(values, nullptr);
  uint32_t u = 0;
  EXPECT_EQ(values->GetCycleTime(&u), QB_OK);
  EXPECT_EQ(u, 250000u);
  EXPECT_EQ(values->GetCpuId(&u), QB_OK);
  EXPECT_EQ(u, 3u);
  EXPECT_EQ(values->GetValueC(&u), QB_OK);
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(values->GetBarrierValue(&u), QB_OK);
  EXPECT_EQ(u, task->BarrierValue());
  EXPECT_EQ(values->GetCycleTime(nullptr), QB_E_POINTER);
  values->Release();

  auto* object = Lookup<IComponentObject>(runtime, 0x02010020, IID_IComponentObject);
  // Room for four characters and the terminating null.
  char name[5];
  EXPECT_EQ(object->GetObjectName(name, sizeof name), QB_OK);
  EXPECT_STREQ(name, "Fast");  // cut to the buffer
  object->Release();

  // Each successful lookup hands over a reference, so it is given back at once.
  for (const QbGuid& iid : {IID_ITaskCycleInfo, IID_ICyclicIoCaller, IID_ICyclicCaller}) {
    void* out = nullptr;
    EXPECT_EQ(runtime.server.GetObjectInterface(0x02010020, iid, &out), QB_OK);
    static_cast<IBaseInterface*>(out)->Release();
  }
}

// Each cycle's values seen by the callee: the cycle's stamp on the harness
// grid, the cycle count as value A and the stamp as value B; the cycle time
// in ticks is the step from one stamp to the next.
TEST(TaskObjectValues, FollowTheCycle) {
  Runtime runtime;
  HarnessConfig config = Single();
  config.startTicks = 5'000'000;
  Harness harness(runtime, config);
  TaskObject& task = harness.Task(0);
  std::vector<int64_t> stamps;
  std::vector<uint64_t> valuesA, valuesB;
  std::vector<uint32_t> stamps32;
  uint32_t cycleNs = 0, cycleTicks = 0;
  FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    stamps.push_back(qbtest::StampOf(call.task));
    call.task->GetCycleTime(&cycleNs);
    call.task->GetCycleTimeTicks(&cycleTicks);
    uint64_t a = 0, b = 0;
    task.GetValueA(&a);
    task.GetValueB(&b);
    valuesA.push_back(a);
    valuesB.push_back(b);
    uint32_t stamp32 = 0;
    task.GetTimeStamp32(&stamp32);
    stamps32.push_back(stamp32);
  };
  uint64_t cookie = 0;
  ASSERT_EQ(task.AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);
  ASSERT_TRUE(harness.RunCycles(3));
  EXPECT_EQ(stamps, (std::vector<int64_t>{5'000'000, 5'002'500, 5'005'000}));
  EXPECT_EQ(cycleNs, 250000u);
  // 250000 ns are 2500 ticks of 100 ns, the distance between two stamps.
  EXPECT_EQ(stamps[0] + cycleTicks, stamps[1]);
  EXPECT_EQ(valuesA, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(valuesB, (std::vector<uint64_t>{5'000'000, 5'002'500, 5'005'000}));
  // These stamps are far below 2^32, so the 32-bit stamp equals the full one here.
  EXPECT_EQ(stamps32, (std::vector<uint32_t>{5'000'000, 5'002'500, 5'005'000}));  // the virtual clock
  task.RemoveIoDriver(cookie);
}

TEST(TaskRegistrations, HoldReferencesAndRejectBadRequests) {
  Runtime runtime;
  TaskObject* task = runtime.CreateTask(TaskSettings{0x02010010, "Task", 250000, 1, 0});
  FnIoDriver driver;
  FnCyclic module;
  uint64_t io = 0, cyc = 0;
  // Both the callee and the place for the cookie are required, for without a cookie the
  // registration could not be removed.
  EXPECT_EQ(task->AddIoDriver(nullptr, nullptr, 1, &io), QB_E_POINTER);
  EXPECT_EQ(task->AddIoDriver(&driver, nullptr, 1, nullptr), QB_E_POINTER);
  EXPECT_EQ(task->AddModule(nullptr, nullptr, 1, &cyc), QB_E_POINTER);

  ASSERT_EQ(task->AddIoDriver(&driver, nullptr, 1, &io), QB_OK);
  ASSERT_EQ(task->AddModule(&module, nullptr, 1, &cyc), QB_OK);
  // Each registration holds one reference on top of the callee's initial one.
  EXPECT_EQ(driver.refs, 2);
  EXPECT_EQ(module.refs, 2);
  EXPECT_NE(io, 0u);

  EXPECT_EQ(task->RemoveIoDriver(cyc), QB_DEV_INVALIDVALUE);  // a cookie of the other caller
  EXPECT_EQ(task->RemoveIoDriver(io), QB_OK);
  // A cookie is good for one removal; the second finds nothing to remove.
  EXPECT_EQ(task->RemoveIoDriver(io), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(task->RemoveModule(cyc), QB_OK);
  EXPECT_EQ(driver.refs, 1);
  EXPECT_EQ(module.refs, 1);
}

TEST(TaskRegistrations, FullCallerRefusesAndReleases) {
  Runtime runtime;
  TaskObject* task = runtime.CreateTask(TaskSettings{0x02010010, "Task", 250000, 1, 0});
  FnIoDriver driver;
  std::vector<uint64_t> cookies(kMaxRegistrations);
  // The same driver may be registered repeatedly; each registration has its own cookie and its own
  // reference.
  for (uint64_t& cookie : cookies) ASSERT_EQ(task->AddIoDriver(&driver, nullptr, 5, &cookie), QB_OK);
  uint64_t extra = 0;
  EXPECT_EQ(task->AddIoDriver(&driver, nullptr, 5, &extra), QB_DEV_NOMEMORY);
  // kMaxRegistrations references plus the initial one: the refused add kept none.
  EXPECT_EQ(driver.refs, int(kMaxRegistrations) + 1);
  for (uint64_t cookie : cookies) task->RemoveIoDriver(cookie);
  EXPECT_EQ(driver.refs, 1);
}

// A callee that removes itself from its own task would wait for itself.
TEST(TaskRegistrations, ChangesFromInsideTheOwnCycleAreRefused) {
  Runtime runtime;
  Harness harness(runtime, Single());
  TaskObject& task = harness.Task(0);
  FnIoDriver driver;
  uint64_t cookie = 0;
  // Both start as QB_OK, so the refusals checked below can only have been written during the
  // cycle.
  QbResult insideRemove = QB_OK, insideAdd = QB_OK;
  // The cookie is captured by reference: AddIoDriver fills it in after this function is set and
  // before the cycle runs.
  driver.onInput = [&](auto&) {
    insideRemove = task.RemoveIoDriver(cookie);
    uint64_t other = 0;
    insideAdd = task.AddIoDriver(&driver, nullptr, 1, &other);
  };
  ASSERT_EQ(task.AddIoDriver(&driver, nullptr, 1, &cookie), QB_OK);
  ASSERT_TRUE(harness.RunCycles(1));
  EXPECT_EQ(insideRemove, QB_DEV_INVALIDSTATE);
  EXPECT_EQ(insideAdd, QB_DEV_INVALIDSTATE);
  // Neither refused request changed the list, and the same cookie still works from outside the
  // cycle.
  EXPECT_EQ(task.IoDriverCount(), 1u);
  EXPECT_EQ(task.RemoveIoDriver(cookie), QB_OK);
}

// The configuration context removes a driver while its input call runs: the
// removal returns only after that cycle has ended, and the driver is not
// called again.
// A cycle the driver released but the task has not begun is under way: a
// removal waits for it, and it still makes the removed call.
TEST(TaskRegistrations, AReleasedCycleRunsWithTheRegistrationsItWasReleasedWith) {
  Runtime runtime;
  TaskObject* task = runtime.CreateTask(TaskSettings{0x02010010, "Task1", 250000, 1, 0});
  ASSERT_NE(task, nullptr);
  std::atomic<int> calls{0};
  FnIoDriver driver;
  driver.onInput = [&](auto&) { calls.fetch_add(1); };
  uint64_t cookie = 0;
  ASSERT_EQ(task->AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);
  // Releases a cycle without running it; from here until RunCycle has ended, a removal has to
  // wait.
  task->MarkCycleDue();
  EXPECT_TRUE(task->IsCycleDue());
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    EXPECT_EQ(task->RemoveIoDriver(cookie), QB_OK);
    removed = true;
  });
  // Gives the remover time to reach its wait; a removal that did not wait would normally be done
  // by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(removed.load());
  // Runs the due cycle on this thread, which is what lets the remover go on; joining it first
  // would hang the test.
  task->RunCycle(10'000'000, nullptr, 0);
  remover.join();
  EXPECT_FALSE(task->IsCycleDue());
  EXPECT_EQ(calls.load(), 1);
  // A further cycle no longer finds the driver, so the count stays at 1.
  task->RunCycle(10'002'500, nullptr, 1);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(driver.refs, 1);
}

// The input call is held open by the release flag while a second thread starts the removal; the
// other flags record which finishes first, the cycle's output call or the removal.
TEST(TaskRegistrations, RemovalWaitsForTheRunningCycle) {
  Runtime runtime;
  HarnessConfig config;
  config.mode = HarnessMode::LockStep;
  Harness harness(runtime, config);
  TaskObject& task = harness.Task(0);
  std::atomic<bool> entered{false}, release{false}, removed{false}, outputDone{false};
  std::atomic<int> calls{0};
  FnIoDriver driver;
  driver.onInput = [&](auto&) {
    calls.fetch_add(1);
    entered = true;
    while (!release) std::this_thread::yield();
  };
  driver.onOutput = [&](auto&) {
    // The pause leaves a removal that waited for the input call alone enough time to return and
    // set removed before the next line reads it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Becomes true only if the removal had not yet returned when the output call got here.
    outputDone = !removed.load();
  };
  uint64_t cookie = 0;
  ASSERT_EQ(task.AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);

  // Needs its own thread, since RunCycles cannot return while the input call spins.
  std::thread cycle([&] { EXPECT_TRUE(harness.RunCycles(1)); });
  while (!entered) std::this_thread::yield();
  std::thread remover([&] {
    EXPECT_EQ(task.RemoveIoDriver(cookie), QB_OK);
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(removed.load());
  // Has to come before both joins: the cycle waits for this flag, and the removal waits for the
  // cycle.
  release = true;
  remover.join();
  cycle.join();
  EXPECT_TRUE(outputDone.load());  // the cycle's output call ran before the removal returned
  EXPECT_EQ(driver.refs, 1);
  // Two more cycles leave the call count at 1, so the removed driver is not called again.
  ASSERT_TRUE(harness.RunCycles(2));
  EXPECT_EQ(calls.load(), 1);
}
