// Two harness tasks, each with one LYP module and one unit whose second
// request goes to the other task's module, while a configuration thread
// keeps issuing debug requests: the pushes across the lines and the hand-
// over of the requests need no lock and show no race.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include "harness/Harness.h"
#include "ona/LypNodeRequests.h"
#include "ona/lyp/LypUnitCycleFixture.h"
#include "runtime/harness/TestCallees.h"

namespace lyptest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

TEST_F(UnitCycle, UnitsOfTwoTasksPushIntoEachOthersModules) {
  constexpr uint64_t kCycles = 400;
  Set<float>(0x03080365, 100.0f);
  Build(2, {}, 8, {kTask1, kTask2}, kTask2);
  Place(0, 200.0);  // module 0 (task 1), 300 beyond 250: request B to module 1
  Place(1, 300.0);  // module 1 (task 2), 50 - 100 < 0: request B to module 0
  logger.SetKindEnabled(MessageKind::Debug, false);
  const uint32_t tasks[2] = {kTask1, kTask2};
  SdkVector<ProcessingRange> unitRanges[2], lypRanges[2];
  for (uint32_t t = 0; t < 2; ++t) {
    for (const TaskRange& r : *baseUnits->GetRanges())
      if (r.taskObjectId == tasks[t]) unitRanges[t].PushBack(r.range);
    for (const TaskRange& r : *moduleSystem->GetRanges())
      if (r.taskObjectId == tasks[t]) lypRanges[t].PushBack(r.range);
    ASSERT_EQ(unitRanges[t].Size(), 1u);
    ASSERT_EQ(lypRanges[t].Size(), 1u);
  }
  const uint32_t lypOf[2] = {FirstRowOf(lypRanges[0][0]), FirstRowOf(lypRanges[1][0])};

  HarnessConfig config;
  config.mode = HarnessMode::LockStep;
  config.taskCount = 2;
  config.firstTaskId = kTask1;
  Harness harness(runtime, config);
  std::barrier<> lines(2);
  TaskInfo taskInfo[2];
  for (TaskInfo& info : taskInfo) info.cycleTimeUs = 250;
  uint64_t wrongCounts[2] = {};
  uint64_t readDataFrames = 0;
  qbtest::FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    const uint32_t t = uint32_t(reinterpret_cast<uintptr_t>(call.context));
    ++taskInfo[t].valueA;
    moduleSystem->ClearReceiveFlags(0, &lypRanges[t]);
    lines.arrive_and_wait();
  };
  driver.onOutput = [&](const qbtest::CallInfo& call) {
    const uint32_t t = uint32_t(reinterpret_cast<uintptr_t>(call.context));
    baseUnits->CycleRanges(&taskInfo[t], &unitRanges[t]);
    lines.arrive_and_wait();
    // Its own unit's request A and the other unit's request B.
    LypModuleQueue& queue = *moduleSystem->Queue(lypOf[t]);
    const uint32_t n = QueuedRequests(queue);
    if (n != 2) ++wrongCounts[t];
    for (uint32_t i = 0; i < n; ++i)
      if (t == 0 && queue.entries[i].frameType == kLypFramePollData) ++readDataFrames;
    lines.arrive_and_wait();
  };
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> accepted{0};
  std::thread configuration([&] {
    const uint8_t readData[2] = {0, 1};
    while (!stop.load()) {
      for (uint32_t u = 0; u < 2; ++u)
        if (LypNodeRequests::ReadData(*baseUnits, u, readData) == QB_OK) accepted.fetch_add(1);
      std::this_thread::yield();
    }
  });
  // On a loaded machine the configuration thread may not get a turn within the
  // few cycles; the cycles start once it has placed its first request.
  for (int i = 0; i < 5000 && accepted.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint64_t cookies[2] = {};
  for (uint32_t i = 0; i < 2; ++i)
    ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, reinterpret_cast<void*>(uintptr_t(i)), 210, &cookies[i]), QB_OK);
  const bool ran = harness.RunCycles(kCycles);
  stop.store(true);
  configuration.join();
  for (uint32_t i = 0; i < 2; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
  ASSERT_TRUE(ran) << harness.FailureText();

  EXPECT_EQ(wrongCounts[0], 0u);
  EXPECT_EQ(wrongCounts[1], 0u);
  EXPECT_GT(accepted.load(), 0u);
  // Each accepted request of unit 0 sends one poll frame (mode 0, count 1).
  EXPECT_GT(readDataFrames, 0u);
  EXPECT_LE(readDataFrames, accepted.load());
  EXPECT_EQ(baseUnits->NodeRecord(0)->nearbyCount, 2u);
}

}  // namespace
}  // namespace lyptest
