// Rebuilds of the group filter bank on the configuration thread while two
// drive tasks step their stages through the handles they were attached to:
// every step reads a live bank (ASan) without a race (TSan), and each task's
// outputs continue its own stage's recurrence across every renumbering.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "drive/FilterBank.h"

using namespace QbIoKyr;

namespace {

constexpr double kT = 0.00025;
constexpr double kPi = 3.14159265358979323846;

FilterSettingsBlock LowPass(double pole) {
  return FilterSettingsBlock{1, 0, -std::log(pole) / (2.0 * kPi * kT), 0.0, 0.0, 0.0};
}

uint64_t File(GroupFilterBank& bank, uint64_t slot, const FilterSettingsBlock& settings) {
  CoefficientStore& store = bank.Store();
  EXPECT_EQ(store.InsertDriveStages(slot, 1, &settings), QB_OK);
  store.DesignStage(store.Range(slot).First, kT);
  return store.Range(slot).First;
}

// A drive task: steps the stage its filter module is attached to, and checks
// each output against the stage's recurrence y = b0 x − a1 y1 kept beside it.
struct SteppingTask {
  std::atomic<const FilterStageHandle*> handle{nullptr};
  double b0 = 0.0, a1 = 0.0, sign = 1.0;
  uint64_t steps = 0, mismatches = 0;

  void Run(const std::atomic<bool>& stop) {
    double y = 0.0;
    while (!stop.load(std::memory_order_acquire)) {
      // Acquire: the handle's bank was built whole before it was attached.
      const FilterStageHandle* h = handle.load(std::memory_order_acquire);
      const double x = sign * (1.0 + static_cast<double>(steps % 50));
      const double expected = b0 * x - a1 * y;
      y = StepStage(h, x);
      if (y != expected) ++mismatches;
      ++steps;
    }
  }
};

TEST(FilterBankThreads, RebuildsWhileTasksStepTheirStages) {
  GroupFilterBank bank;
  SteppingTask tasks[2];
  const uint64_t stageA = File(bank, 0, LowPass(0.8));
  const uint64_t stageB = File(bank, 1, LowPass(0.6));
  uint64_t slots[2] = {0, 1};
  const uint64_t stages[2] = {stageA, stageB};
  FilterBank* b = bank.Rebuild();
  for (int t = 0; t < 2; ++t) {
    tasks[t].b0 = bank.Store().Coefficients(stages[t])->B0;
    tasks[t].a1 = bank.Store().Coefficients(stages[t])->A1;
    tasks[t].sign = t == 0 ? 1.0 : -1.0;
    tasks[t].handle.store(b->StageHandle(slots[t], 0), std::memory_order_release);
  }

  std::atomic<bool> stop{false};
  std::thread a([&] { tasks[0].Run(stop); });
  std::thread c([&] { tasks[1].Run(stop); });

  constexpr int kRebuilds = 10000;
  for (int i = 0; i < kRebuilds; ++i) {
    // Now and then a drive is filed before both, and one after them.
    if (i % 400 == 0) {
      File(bank, 0, LowPass(0.5));
      ++slots[0];
      ++slots[1];
    } else if (i % 400 == 200) {
      File(bank, bank.Store().SlotCount(), LowPass(0.9));
    }
    b = bank.Rebuild();
    for (int t = 0; t < 2; ++t) tasks[t].handle.store(b->StageHandle(slots[t], 0), std::memory_order_release);
  }
  stop.store(true, std::memory_order_release);
  a.join();
  c.join();

  EXPECT_EQ(bank.BuildCount(), static_cast<uint64_t>(kRebuilds + 1));
  for (int t = 0; t < 2; ++t) {
    EXPECT_GT(tasks[t].steps, 0u) << t;
    EXPECT_EQ(tasks[t].mismatches, 0u) << t;
  }
}

}  // namespace
