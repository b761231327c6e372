// The simulated module I/O store: its sizing and the master line's group
// update over the module table's group leaders.
#include <gtest/gtest.h>

#include <cmath>

#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/ObjectRegistry.h"
#include "core/SimulatedModuleIo.h"
#include "core/fakes/FakeMotorModule.h"
#include "qb/AllocationCounter.h"

namespace coretest {
namespace {

class SimulatedIoTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRows = 4;

  void SetUp() override {
    registry.config = &config;
    for (FakeMotorModule& m : modules) {
      m.taskObjectId = 0x02010010;
      registry.AddModule(&m);
    }
    // The modules must be registered before this call, since the table takes its rows from the
    // registry.
    table.Initialize(&registry);
    ASSERT_TRUE(store.Size(kRows, 12, 250));
  }

  // Gives each row the index of its group's leader; a row that names itself leads its own group.
  void SetLeaders(const uint16_t (&leaders)[kRows]) {
    for (uint32_t row = 0; row < kRows; ++row) *table.GroupLeaderRow(*table.Handle(row)) = leaders[row];
  }

  KyrConfigBlock config;
  ObjectRegistry registry;
  FakeMotorModule modules[kRows];
  ModuleTable table;
  SimulatedModuleIo store;
};

TEST_F(SimulatedIoTest, SizingGivesZeroedArraysAndThePeriodOf10Ms) {
  // A cycle time of 250 gives 10000 / 250 = 40 calls. The cases below show rounding down, 10000 /
  // 3000 to 3, and a lower bound of 1 for a zero or overlong cycle.
  EXPECT_EQ(store.period, 40u);
  EXPECT_EQ(store.ModuleCount(), kRows);
  EXPECT_EQ(store.CoilCount(), 12u);
  for (uint32_t i = 0; i < kRows; ++i) {
    EXPECT_EQ(store.modulePower[i], 0.0);
    EXPECT_EQ(store.groupPowerAverage[i], 0.0);
    EXPECT_EQ(store.controlWords[i], 0);
  }
  for (uint32_t c = 0; c < 12; ++c) EXPECT_EQ(store.setCounts[c], 0);
  EXPECT_EQ(SimulatedModuleIo::PeriodFor(1000), 10u);
  EXPECT_EQ(SimulatedModuleIo::PeriodFor(3000), 3u);
  EXPECT_EQ(SimulatedModuleIo::PeriodFor(0), 1u);
  EXPECT_EQ(SimulatedModuleIo::PeriodFor(20000), 1u);
}

TEST_F(SimulatedIoTest, GroupSumsGoToEachRowsLeader) {
  SetLeaders({0, 0, 2, 2});
  const double power[kRows] = {1.5, -4.0, 2.0, 0.25};
  for (uint32_t i = 0; i < kRows; ++i) store.modulePower[i] = power[i];
  store.Update(&table);
  // Rows 0 and 1 add up to 1.5 - 4.0 = -2.5 at row 0, rows 2 and 3 to 2.25 at row 2. Rows that
  // lead no group stay at 0.
  EXPECT_DOUBLE_EQ(store.groupPower[0], -2.5);
  EXPECT_DOUBLE_EQ(store.groupPower[1], 0.0);
  EXPECT_DOUBLE_EQ(store.groupPower[2], 2.25);
  EXPECT_DOUBLE_EQ(store.groupPower[3], 0.0);
  // Each update starts the sums afresh.
  store.Update(&table);
  EXPECT_DOUBLE_EQ(store.groupPower[0], -2.5);
}

TEST_F(SimulatedIoTest, EveryPeriodthUpdateFiltersTheAbsoluteSums) {
  SetLeaders({0, 1, 2, 3});
  store.modulePower[0] = -64.0;
  // For 39 calls only the counter moves; the 40th runs the filter and sets the counter back to 0.
  for (uint32_t call = 1; call < 40; ++call) {
    store.Update(&table);
    EXPECT_EQ(store.callCounter, call);
    EXPECT_EQ(store.groupPowerAverage[0], 0.0);
  }
  store.Update(&table);
  EXPECT_EQ(store.callCounter, 0u);
  EXPECT_DOUBLE_EQ(store.groupPowerAverage[0], 1.0);  // |-64| / 64
  for (uint32_t call = 0; call < 40; ++call) store.Update(&table);
  // Forty more calls make one more filter step: 63/64 of the old 1.0 plus 64/64.
  EXPECT_DOUBLE_EQ(store.groupPowerAverage[0], 0.984375 + 1.0);
}

TEST_F(SimulatedIoTest, ALeaderOutsideTheTableLeavesItsRowOutOfEverySum) {
  SetLeaders({0, 7, 0, 0xFFFF});
  for (uint32_t i = 0; i < kRows; ++i) store.modulePower[i] = 1.0;
  store.Update(&table);
  // Rows 1 and 3 name leaders beyond the four rows and are skipped, so rows 0 and 2 give 1.0 +
  // 1.0.
  EXPECT_DOUBLE_EQ(store.groupPower[0], 2.0);
  store.Update(nullptr);  // without a table: no sums at all
  EXPECT_DOUBLE_EQ(store.groupPower[0], 0.0);
}

TEST_F(SimulatedIoTest, TheUpdateAllocatesNothing) {
  qbstandin::AllocationScope scope;
  // A hundred calls include two filter steps, at 40 and 80, so that path is covered too.
  for (int i = 0; i < 100; ++i) store.Update(&table);
  EXPECT_EQ(scope.Count(), 0u);
}

// Neither an unsized store nor one sized to zero modules may touch its arrays, and the call
// counter does not advance.
TEST(SimulatedModuleIo, AnEmptyStoreUpdatesNothing) {
  SimulatedModuleIo store;
  store.Update(nullptr);
  EXPECT_EQ(store.callCounter, 0u);
  ASSERT_TRUE(store.Size(0, 0, 250));
  store.Update(nullptr);
  EXPECT_EQ(store.ModuleCount(), 0u);
}

}  // namespace
}  // namespace coretest
