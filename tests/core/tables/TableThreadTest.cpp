// Status words changed from several tasks at once: the grouping of one task
// sets bit 0x20 in rows that other tasks change at the same time, and no
// change of either side may be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"
#include "core/tables/TableFakes.h"

namespace coretest {
namespace {

using namespace QbIoKyr;
using namespace qbstandin;

TEST(ModuleTableThreads, ConcurrentStatusBitChangesLoseNoBit) {
  TableWorld world;
  world.AddModule(A);
  ModuleTable table;
  table.Initialize(&world.registry);
  const ModuleHandle& h = *table.Handle(0);
  constexpr int kRounds = 200000;
  // Each thread owns some bits, toggles them and ends with them set.
  auto toggle = [&](uint16_t bits) {
    for (int i = 0; i < kRounds; ++i) {
      table.SetStatusBits(h, bits);
      table.ClearStatusBits(h, bits);
    }
    table.SetStatusBits(h, bits);
  };
  std::thread first(toggle, static_cast<uint16_t>(ModuleStatus::DataReceived | ModuleStatus::TeachingRunning));
  std::thread second(toggle, static_cast<uint16_t>(ModuleStatus::EvaluationEnabled | ModuleStatus::TeachingValid));
  first.join();
  second.join();
  EXPECT_EQ(table.ReadStatusWord(h), ModuleStatus::DataReceived | ModuleStatus::TeachingRunning |
                                         ModuleStatus::EvaluationEnabled | ModuleStatus::TeachingValid);
}

// Task 0 groups all modules every cycle; task 1 toggles the evaluation bit
// of every module in the same cycles. Lock-step runs both at once,
// serialised mode interleaves them by seed.
TEST(ModuleTableThreads, GroupingOnOneTaskKeepsTheBitsOfAnother) {
  for (HarnessMode mode : {HarnessMode::LockStep, HarnessMode::Serialised}) {
    for (uint64_t seed : {1u, 7u}) {
      TableWorld world;
      constexpr uint32_t kModules = 12;
      for (uint32_t i = 0; i < kModules; ++i) world.AddModule(i < 6 ? A : B);
      world.AddIoUnit(true);
      ModuleTable table;
      table.Initialize(&world.registry);
      for (uint32_t row = 0; row < kModules; ++row) {
        const ModuleHandle& h = *table.Handle(row);
        uint8_t* netId = table.EtherCatNetId(h);
        netId[0] = 10;
        netId[4] = static_cast<uint8_t>(row / 4);  // three devices of four modules
        *table.DriveTerminalPort(h) = static_cast<uint16_t>(1001 + row % 4);
        *table.DriveTerminalWord(h) = 0x40;
      }

      Runtime runtime;
      HarnessConfig config;
      config.mode = mode;
      config.taskCount = 2;
      config.seed = seed;
      Harness harness(runtime, config);
      std::atomic<uint32_t> togglerCycles{0};
      qbtest::FnIoDriver grouper;
      grouper.onInput = [&](auto&) { table.GroupByNetId(); };
      qbtest::FnIoDriver toggler;
      toggler.onInput = [&](auto&) {
        const bool on = togglerCycles.fetch_add(1) % 2 == 0;
        for (uint32_t row = 0; row < kModules; ++row) {
          const ModuleHandle& h = *table.Handle(row);
          if (on) {
            table.SetStatusBits(h, ModuleStatus::EvaluationEnabled);
          } else {
            table.ClearStatusBits(h, ModuleStatus::EvaluationEnabled);
          }
          table.SetStatusBits(h, ModuleStatus::DataReceived);
        }
      };
      uint64_t cookies[2] = {};
      ASSERT_EQ(harness.Task(0).AddIoDriver(&grouper, nullptr, 210, &cookies[0]), QB_OK);
      ASSERT_EQ(harness.Task(1).AddIoDriver(&toggler, nullptr, 210, &cookies[1]), QB_OK);
      ASSERT_TRUE(harness.RunCycles(51)) << harness.FailureText();
      harness.Task(0).RemoveIoDriver(cookies[0]);
      harness.Task(1).RemoveIoDriver(cookies[1]);

      ASSERT_EQ(togglerCycles.load(), 51u);
      for (uint32_t row = 0; row < kModules; ++row) {
        const ModuleHandle& h = *table.Handle(row);
        const uint16_t leader = row % 4 == 0 ? ModuleStatus::GroupLeader : 0;
        EXPECT_EQ(table.ReadStatusWord(h), leader | ModuleStatus::DataReceived | ModuleStatus::EvaluationEnabled)
            << "row " << row;
        EXPECT_EQ(*table.GroupLeaderRow(h), row - row % 4);
      }
    }
  }
}

}  // namespace
}  // namespace coretest
