// Start, stop and save requests from the configuration context while the
// master line runs the teaching cycle: on the harness in lock-step (with a
// second writer racing the first) and serialised over several seeds. Every
// accepted request is started exactly once, none is lost, and no run's
// selection is written while the run uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"
#include "signals/teachingprocedure/TeachingFixtures.h"

namespace teachingproceduretest {
namespace {

using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

constexpr uint32_t kCycles = 3000;

struct Requests {
  std::vector<uint8_t> movement = Request(1, "1-3");
  std::atomic<uint32_t> accepted{0};

  // One parameter write of the operator: a start, a stop or a save.
  void Write(TeachingProcedure& procedure, uint64_t step) {
    switch (step % 5) {
      case 0:
      case 2: {
        const QbResult r = procedure.StartMovement(uint32_t(movement.size()), movement.data());
        if (r == QB_OK) accepted.fetch_add(1, std::memory_order_relaxed);
        break;
      }
      case 3: procedure.Stop(); break;
      case 4: procedure.RequestSave(); break;
      default: break;
    }
  }
};

struct RunCase {
  HarnessMode mode;
  uint64_t seed;
  bool secondWriter;
};

TEST(TeachingThreads, EveryAcceptedRequestIsStartedOnceWhileTheCycleRuns) {
  const RunCase cases[] = {
      {HarnessMode::LockStep, 1, true},   {HarnessMode::Serialised, 1, false},
      {HarnessMode::Serialised, 2, false}, {HarnessMode::Serialised, 3, false},
      {HarnessMode::Serialised, 17, false}, {HarnessMode::Serialised, 4711, false},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.mode == HarnessMode::LockStep ? "lock-step" : "serialised, seed " + std::to_string(c.seed));
    auto system = std::make_unique<TeachingSystem>(
        std::vector<Family>{Family::Hall, Family::Hall, Family::Hall, Family::Encoder});
    TeachingSystem& s = *system;
    s.file.loaded = true;  // of an older kind: save requests are taken
    CountingLogger counting;
    ASSERT_EQ(s.Init(&counting), QB_OK);
    Requests requests;

    qbstandin::Runtime runtime;
    HarnessConfig config;
    config.mode = c.mode;
    config.seed = c.seed;
    config.taskCount = 2;
    qbstandin::Harness harness(runtime, config);
    qbtest::FnIoDriver masterLine, configuration;
    masterLine.onInput = [&](auto&) { s.procedure.RunCycle(); };
    std::atomic<uint64_t> step{0};
    configuration.onInput = [&](auto&) { requests.Write(s.procedure, step.fetch_add(1)); };
    uint64_t cookies[2];
    ASSERT_EQ(harness.Task(0).AddIoDriver(&masterLine, nullptr, 210, &cookies[0]), QB_OK);
    ASSERT_EQ(harness.Task(1).AddIoDriver(&configuration, nullptr, 210, &cookies[1]), QB_OK);

    std::atomic<bool> running{true};
    std::thread second;
    if (c.secondWriter) {
      second = std::thread([&] {
        for (uint64_t k = 0; running.load(std::memory_order_acquire); ++k) requests.Write(s.procedure, k);
      });
    }
    const bool ran = harness.RunCycles(kCycles);
    running.store(false, std::memory_order_release);
    if (second.joinable()) second.join();
    harness.Task(0).RemoveIoDriver(cookies[0]);
    harness.Task(1).RemoveIoDriver(cookies[1]);
    ASSERT_TRUE(ran) << harness.FailureText();

    // Let the last request run to its end.
    for (int i = 0; i < 100; ++i) {
      if (s.State() == TeachingProcedure::kStateRunning) s.procedure.Stop();
      s.procedure.RunCycle();
      if (s.State() == TeachingProcedure::kStateIdle && s.procedure.PendingRequests() == 0) break;
    }
    ASSERT_EQ(s.State(), TeachingProcedure::kStateIdle);
    ASSERT_EQ(s.procedure.PendingRequests(), 0u);

    const uint32_t accepted = requests.accepted.load();
    EXPECT_GT(accepted, 10u);
    EXPECT_EQ(counting.Count(9), accepted);
    EXPECT_EQ(counting.Count(10), accepted);
    for (uint32_t number = 1; number <= 3; ++number) {
      SCOPED_TRACE(number);
      EXPECT_EQ(s.Module(number).starts, accepted);
      EXPECT_EQ(s.Module(number).finishes, accepted);
      EXPECT_EQ(s.Module(number).startsWhileRunning, 0u);
    }
    EXPECT_EQ(s.Module(4).starts, 0u);
    EXPECT_EQ(counting.Count(9020) + counting.Count(9059), 0u);
    EXPECT_EQ(*s.procedure.GetSaveFlag(), 1);
  }
}

}  // namespace
}  // namespace teachingproceduretest
