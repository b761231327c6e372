// Two closed lines on two harness tasks (lock-step and serialised over
// seeds) while the configuration thread rewrites both filter modules'
// settings: every write redesigns the group's filters and the bank is
// swapped under the running cycles; both movers still follow their moves
// and rest on their targets, and nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "drive/ClosedLoopWorld.h"
#include "harness/Harness.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

constexpr uint32_t kTaskA = 0x02010010;
constexpr uint32_t kTaskB = 0x02010011;

class ClosedLoopThreads : public ClosedLoopWorld, public ::testing::WithParamInterface<qbstandin::HarnessMode> {};

TEST_P(ClosedLoopThreads, RedesignsFromTheConfigurationThreadWhileTwoDrivesRun) {
  for (uint64_t seed : {3u, 17u}) {
    SCOPED_TRACE(seed);
    ControlLine& a = AddLine(0x05010000 + uint32_t(seed) * 0x10000, kTaskA);
    ControlLine& b = AddLine(0x05011000 + uint32_t(seed) * 0x10000, kTaskB);
    qbstandin::HarnessConfig config;
    config.mode = GetParam();
    config.taskIds = {kTaskA, kTaskB};
    config.taskCount = 2;
    config.seed = seed;
    qbstandin::Harness harness(runtime, config);
    Start(a, harness.Task(0), Move(0.0, 20.0, 100.0, 20000));
    Start(b, harness.Task(1), Move(0.0, -10.0, 60.0, 20000));

    // The configuration thread writes new settings to the two filters in
    // turn; after each block of cycles the test waits for one write that
    // began after the block, so every block has at least one.
    std::atomic<int> block{0}, wrote{-1};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> accepted{0}, refused{0};
    std::thread configuration([&] {
      for (uint32_t i = 0; !stop.load(std::memory_order_acquire); ++i) {
        const int started = block.load(std::memory_order_acquire);
        const FilterSettingsBlock settings{1, 0, i % 2 ? 1200.0 : 1500.0, 1.0, 0.0, 0.0};
        CQbSvFilter* filter = i % 4 < 2 ? a.filter : b.filter;
        const QbResult r = filter->SetObjPara(kPidFilterSettings, sizeof settings, &settings, 0);
        (r == QB_OK ? accepted : refused).fetch_add(1, std::memory_order_relaxed);
        wrote.store(started, std::memory_order_release);
      }
    });
    bool ran = true;
    for (int k = 0; k < 40 && ran; ++k) {
      ran = harness.RunCycles(250);
      block.store(k + 1, std::memory_order_release);
      while (wrote.load(std::memory_order_acquire) < k + 1) std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    configuration.join();
    ASSERT_TRUE(ran) << harness.FailureText();
    Stop(a, harness.Task(0));
    Stop(b, harness.Task(1));

    EXPECT_GE(accepted.load(), 40u);
    EXPECT_EQ(refused.load(), 0u);
    // The last settings written are the ones the filters describe.
    for (ControlLine* l : {&a, &b}) {
      FilterSettingsBlock back{};
      uint32_t size = sizeof back;
      void* at = &back;
      ASSERT_EQ(l->filter->GetObjPara(kPidFilterSettings, size, at, 0), QB_OK);
      FilterSettingsBlock read{};
      std::memcpy(&read, at, sizeof read);
      EXPECT_TRUE(read.LowPassFrequency == 1200.0 || read.LowPassFrequency == 1500.0) << read.LowPassFrequency;
    }
    EXPECT_NEAR(a.plant.position, 20.0, 1e-3);
    EXPECT_NEAR(b.plant.position, -10.0, 1e-3);
    // The filter stage lies behind velocity control's current limit (the
    // feed-forward's limits would follow it); a redesign swaps its
    // coefficients under a running state, which may carry the command a
    // little past the limit for a few cycles, never far (a torn or
    // mismatched design would).
    EXPECT_LE(a.plant.peakCurrent, 1.5 * kMaxCurrent) << "cycle " << a.plant.peakCycle;
    EXPECT_LE(b.plant.peakCurrent, 1.5 * kMaxCurrent) << "cycle " << b.plant.peakCycle;
    EXPECT_EQ(a.drive->Block().ErrorFlags, 0u);
    EXPECT_EQ(b.drive->Block().ErrorFlags, 0u);
    EXPECT_EQ(a.axis.FailedCalls() + b.axis.FailedCalls(), 0u);
    // Down while the harness still exists: its tasks keep the cyclic calls.
    for (auto& line : lines) Down(*line);
    lines.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ClosedLoopThreads,
                         ::testing::Values(qbstandin::HarnessMode::LockStep, qbstandin::HarnessMode::Serialised));

}  // namespace
