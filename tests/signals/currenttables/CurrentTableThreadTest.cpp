// The tables in the cycle: after the preload, the lines' tasks ask the store
// for their tables (as the identity steps do), hold them and evaluate rows
// concurrently, without locks and without allocating.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "TableTestSupport.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::TableWriter;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// What one task evaluates each cycle: its module's table and a measurement
// of a mover standing at a row of it.
struct TaskLoad {
  CurrentTableKey key;
  uint32_t row;
  std::vector<double> measured;
  double expectedDot = 0.0;
  double expectedDistance = 0.0;
  double expectedWeight = 0.0;
};

class TablesInTheCycle : public ::testing::TestWithParam<HarnessMode> {
 protected:
  void SetUp() override {
    folder.WriteAllSynthetic();
    ASSERT_EQ(CurrentTableStore::Create(&runtime.server), QB_OK);
    CurrentTableStore::Instance()->Preload(&logger);
    ASSERT_TRUE(logger.messages.empty());
  }
  void TearDown() override { CurrentTableStore::Destroy(); }

  qbstandin::Runtime runtime;
  tabletest::TableFolder folder{runtime};
  tabletest::RecordingLogger logger;
};

TEST_P(TablesInTheCycle, TasksReadSharedTablesWithoutLocksOrAllocations) {
  // Two tasks share the standard table, the others read the hall tables.
  const std::vector<CurrentTableKey> keys = {{2, CurrentTableStore::kNewTableRevision},
                                             {14, CurrentTableStore::kNewTableRevision},
                                             {257, 0},
                                             {259, 0}};
  std::vector<TaskLoad> loads;
  for (const CurrentTableKey& key : keys) {
    SharedPtr<CurrentTable> table = CurrentTableStore::Instance()->Get(key);
    ASSERT_TRUE(table);
    const SyntheticLayout layout = *SyntheticLayoutOf(table->GetName());
    TaskLoad load{key, table->RowOfPosition(0.4 * layout.length), {}};
    for (int32_t c = 0; c < layout.columns; ++c)
      load.measured.push_back(SyntheticValue(layout, c, table->PositionOfRow(load.row)));
    const ValueVector x{load.measured.data(), uint32_t(load.measured.size())};
    load.expectedDot = table->RowDot(load.row, x);
    load.expectedDistance = table->RowSquaredDistance(load.row, x);
    load.expectedWeight = table->RowWeight(load.row);
    loads.push_back(load);
  }

  HarnessConfig config;
  config.mode = GetParam();
  config.taskCount = uint32_t(loads.size());
  config.seed = 27;
  Harness harness(runtime, config);
  std::atomic<uint32_t> mismatches{0};
  std::atomic<uint32_t> evaluations{0};
  qbtest::FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    const TaskLoad& load = loads[reinterpret_cast<uintptr_t>(call.context)];
    SharedPtr<CurrentTable> table = CurrentTableStore::Instance()->Get(load.key);
    const ValueVector x{load.measured.data(), uint32_t(load.measured.size())};
    // The search around the mover, as the evaluations walk it.
    uint32_t nearest = load.row - 20;
    for (uint32_t r = load.row - 19; r <= load.row + 20; ++r)
      if (table->RowSquaredDistance(r, x) < table->RowSquaredDistance(nearest, x)) nearest = r;
    if (nearest != load.row || table->RowDot(load.row, x) != load.expectedDot ||
        table->RowSquaredDistance(load.row, x) != load.expectedDistance ||
        table->RowWeight(load.row) != load.expectedWeight ||
        table->RowInverseSquaredNorm(table->RowOfPosition(table->PositionOfRow(load.row))) <= 0.0)
      mismatches.fetch_add(1);
    evaluations.fetch_add(1);
  };
  std::vector<uint64_t> cookies(loads.size());
  for (uint32_t i = 0; i < loads.size(); ++i)
    ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, reinterpret_cast<void*>(uintptr_t(i)), 210, &cookies[i]), QB_OK);

  // The harness's first cycles set up its threads; the cycles counted follow.
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  qbstandin::BeginGlobalRegion();
  const bool ran = harness.RunCycles(40);
  const uint64_t allocations = qbstandin::EndGlobalRegion();
  ASSERT_TRUE(ran) << harness.FailureText();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(evaluations.load(), 42u * loads.size());
  EXPECT_EQ(mismatches.load(), 0u);
  for (uint32_t i = 0; i < loads.size(); ++i) harness.Task(i).RemoveIoDriver(cookies[i]);

  // Only the store's references remain once the tasks let go.
  EXPECT_EQ(CurrentTableStore::Instance()->Get(keys[0]).UseCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, TablesInTheCycle, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const ::testing::TestParamInfo<HarnessMode>& info) {
                           return info.param == HarnessMode::LockStep ? "LockStep" : "Serialised";
                         });

}  // namespace
