// Several tasks of the stand-in wait at one binding in every cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "framework/task/BarrierBinding.h"
#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"

using namespace QbIoKyr;
using namespace qbstandin;

namespace {

// Runs the same scenario in both harness modes with a fresh runtime for each. The barrier is
// registered for as many participants as there are tasks, and each task is added to it.
TEST(BarrierBindingThreads, TasksMeetAtTheBindingEveryCycle) {
  for (HarnessMode mode : {HarnessMode::LockStep, HarnessMode::Serialised}) {
    Runtime runtime;
    HarnessConfig config;
    config.mode = mode;
    config.taskCount = 4;
    config.timeout = std::chrono::milliseconds(5000);
    Harness harness(runtime, config);

    BarrierBinding binding;
    ASSERT_EQ(binding.Bind(harness.TaskCount(), 1, QB_OID_REALTIME_SYSTEM, &runtime.server), QB_OK);
    for (uint32_t i = 0; i < harness.TaskCount(); ++i)
      ASSERT_EQ(binding.AddTask(&runtime.server, harness.Task(i).ObjectId()), QB_OK);

    // Results are combined with OR across all task threads, so one non-zero result in any cycle
    // stays visible to the end.
    std::atomic<uint32_t> failures{0};
    qbtest::FnIoDriver driver;
    // Each task waits once in its input step and once in its output step, so 20 cycles make 2 * 20
    // = 40 waits per task.
    driver.onInput = [&](auto&) { failures.fetch_or(uint32_t(binding.Wait())); };
    driver.onOutput = [&](auto&) { failures.fetch_or(uint32_t(binding.WaitSecond())); };
    std::vector<uint64_t> cookies(harness.TaskCount());
    for (uint32_t i = 0; i < harness.TaskCount(); ++i)
      ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, nullptr, 210, &cookies[i]), QB_OK);

    ASSERT_TRUE(harness.RunCycles(20)) << harness.FailureText();
    EXPECT_EQ(failures.load(), 0u);
    for (uint32_t i = 0; i < harness.TaskCount(); ++i)
      EXPECT_EQ(harness.Waits(i, binding.Cookie()), 40u) << i;

    // The callbacks refer to the binding, so the drivers are taken off the tasks before it is
    // dismantled.
    for (uint32_t i = 0; i < harness.TaskCount(); ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
    // Tests before it decrements, so the unsigned index runs 3, 2, 1, 0 and stops without wrapping
    // into the body.
    for (uint32_t i = harness.TaskCount(); i-- > 0;)
      EXPECT_EQ(binding.RemoveTask(&runtime.server, harness.Task(i).ObjectId()), QB_OK);
    EXPECT_EQ(binding.Unbind(), QB_OK);
  }
}

}  // namespace
