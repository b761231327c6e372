// Movers of several lines' tasks standing on one module evaluate their
// positions on its evaluation in the same cycle, while the teaching
// procedure's step on the master line starts and ends a run on it: every
// search has the candidate list to itself, nothing allocates, and a search
// during the run answers "not found" rather than a wrong position.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "EvaluationTestSupport.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"

namespace {

using namespace QbIoKyr;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

constexpr uint32_t kMoverTasks = 3;

class EvaluationInTasks : public ::testing::TestWithParam<HarnessMode> {};

TEST_P(EvaluationInTasks, ConcurrentSearchesOfOneModule) {
  // Three movers on the writer's standard table, each searched by its own
  // task from a position a little off its peak.
  const std::vector<double> movers = {50.0, 125.0, 200.0};
  evaltest::BoundEvaluation bound(32, evaltest::StandardTable());
  bound.SetRaw(evaltest::RawOf(evaltest::MoverSnapshot(movers, 4.0)));
  bound.evaluation.Accumulate();
  std::vector<double> expected;
  for (double mover : movers) {
    PositionReading alone{mover - 1.3, 0.0};
    ASSERT_TRUE(bound.evaluation.EvaluatePosition(&alone));
    expected.push_back(alone.position);
  }

  HarnessConfig config;
  config.mode = GetParam();
  config.taskCount = kMoverTasks + 1;  // the last one stands for the master line's teaching step
  config.seed = 28;
  qbstandin::Runtime runtime;
  Harness harness(runtime, config);
  std::atomic<uint32_t> wrong{0};
  std::atomic<uint32_t> found{0};
  std::atomic<uint32_t> missed{0};
  qbtest::FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    const uint32_t task = uint32_t(reinterpret_cast<uintptr_t>(call.context));
    if (task == kMoverTasks) {
      bound.evaluation.StartTeaching();
      if (bound.evaluation.CompleteTeaching()) wrong.fetch_add(1);  // no sample was taken
      return;
    }
    for (int search = 0; search < 20; ++search) {
      PositionReading reading{movers[task] - 1.3, 0.0};
      if (!bound.evaluation.EvaluatePosition(&reading)) {
        missed.fetch_add(1);
        continue;
      }
      found.fetch_add(1);
      if (reading.position != expected[task]) wrong.fetch_add(1);
      if (bound.evaluation.ScaledScore(reading) == 0.0) wrong.fetch_add(1);
    }
  };
  std::vector<uint64_t> cookies(config.taskCount);
  for (uint32_t i = 0; i < config.taskCount; ++i)
    ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, reinterpret_cast<void*>(uintptr_t(i)), 210, &cookies[i]), QB_OK);
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  qbstandin::BeginGlobalRegion();
  const bool ran = harness.RunCycles(50);
  const uint64_t allocations = qbstandin::EndGlobalRegion();
  for (uint32_t i = 0; i < config.taskCount; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
  ASSERT_TRUE(ran) << harness.FailureText();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(found.load() + missed.load(), 52u * kMoverTasks * 20);
  EXPECT_GT(found.load(), 0u);
  EXPECT_EQ(bound.evaluation.State(), EncoderEvaluation::kBound);
}

INSTANTIATE_TEST_SUITE_P(Modes, EvaluationInTasks, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const ::testing::TestParamInfo<HarnessMode>& info) {
                           return info.param == HarnessMode::LockStep ? "LockStep" : "Serialised";
                         });

}  // namespace
