// The module position tables as the processing core drives them: per-line
// records sized by the line count and indexed by the line index, the
// combination of the lines' drive states into the system drive state, and
// the shared coil-current pattern.
#include <gtest/gtest.h>

#include <vector>

#include "core/ObjectRegistry.h"
#include "core/fakes/FakeTrackModel.h"
#include "qb/AllocationCounter.h"
#include "track/ModulePositionTables.h"

namespace coretest {
namespace {

class PositionTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables = static_cast<ModulePositionTables*>(ModulePositionTables::Create());
    ASSERT_NE(tables, nullptr);
    tables->ResizeTaskRecords(3);
  }
  void TearDown() override { tables->Destroy(1); }

  ModulePositionTables* tables = nullptr;
};

// The link runs both ways: the registry finds the tables, and the tables keep the registry.
TEST_F(PositionTablesTest, InitialisingPointsTheRegistryBackAtIt) {
  ObjectRegistry registry;
  EXPECT_EQ(tables->Initialize(&registry), QB_OK);
  EXPECT_EQ(registry.positionTables, tables);
  EXPECT_EQ(tables->Registry(), &registry);
}

TEST_F(PositionTablesTest, TheSystemDriveStateIsTheLowestCountedState) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> counts;  // (line, drive state)
    uint32_t expected;
  };
  const Case cases[] = {
      {{}, 0},
      {{{0, 2}, {1, 5}}, 2},
      {{{2, 7}}, 7},
      {{{1, 0}, {2, 3}}, 0},
      {{{0, 6}, {0, 4}, {2, 4}}, 4},
  };
  // The cases share one set of tables, which works because combining empties the counts.
  for (const Case& c : cases) {
    for (auto [line, state] : c.counts) tables->CountState(line, state);
    tables->CombineTaskStates();
    EXPECT_EQ(tables->GetSystemDriveState(), c.expected);
    // The combination took the counts: the next one starts from nothing.
    tables->CombineTaskStates();
    EXPECT_EQ(tables->GetSystemDriveState(), 0u);
  }
}

// Mover states map to drive states as 0 to 0, 1 and 2 to 4, 3 to 5, 4 to 6 and 5 to 7.
TEST_F(PositionTablesTest, InTaskModeTheHighestMoverStateDecides) {
  tables->EnableTaskMode();
  struct Case {
    uint32_t line;
    uint32_t moverState;
    uint32_t expected;
  };
  for (const Case c : {Case{0, 0, 0}, Case{1, 1, 4}, Case{2, 2, 4}, Case{0, 3, 5}, Case{1, 4, 6}, Case{2, 5, 7}}) {
    // Running the updates zeroes a line's mover counts, so the state set next is the single one
    // counted, whichever line the previous case used.
    for (uint32_t l = 0; l < 3; ++l) tables->RunMoverUpdates(l, nullptr);
    tables->TaskRecord(c.line)->moverStates.counts[c.moverState] = 2;
    tables->CountState(c.line, 1);  // drive states do not count in this mode
    tables->CombineTaskStates();
    EXPECT_EQ(tables->GetSystemDriveState(), c.expected) << c.moverState;
  }
  // With the mover counts cleared and none set, the result falls back to 0 from the 7 of the last
  // case.
  for (uint32_t l = 0; l < 3; ++l) tables->RunMoverUpdates(l, nullptr);
  tables->CombineTaskStates();
  EXPECT_EQ(tables->GetSystemDriveState(), 0u);
}

TEST_F(PositionTablesTest, EachLineClearsOnlyItsOwnMoverStates) {
  for (uint32_t l = 0; l < 3; ++l) tables->TaskRecord(l)->moverStates.counts[1] = 5;
  FakeMover mover;
  SdkVector<MoverInterface*> movers;
  // The list holds a null entry as well, which the update has to pass over.
  movers.PushBack(&mover);
  movers.PushBack(nullptr);
  tables->RunMoverUpdates(1, &movers);
  EXPECT_EQ(tables->TaskRecord(0)->moverStates.counts[1], 5u);
  EXPECT_EQ(tables->TaskRecord(1)->moverStates.counts[1], 0u);
  EXPECT_EQ(tables->TaskRecord(2)->moverStates.counts[1], 5u);
  EXPECT_EQ(tables->SumMoverStates().counts[1], 10u);
}

TEST_F(PositionTablesTest, ALineIndexPastTheLineCountIsIgnored) {
  tables->CountState(3, 2);
  tables->CountState(0, 8);  // no such drive state
  tables->RunMoverUpdates(3, nullptr);
  tables->CombineTaskStates();
  EXPECT_EQ(tables->GetSystemDriveState(), 0u);
  EXPECT_EQ(tables->TaskRecord(3), nullptr);
}

TEST_F(PositionTablesTest, GrowingTheRecordsKeepsTheirCountsAndZeroesTheNewOnes) {
  tables->CountState(2, 3);
  tables->ResizeTaskRecords(5);
  EXPECT_EQ(tables->TaskRecordCount(), 5u);
  for (uint32_t l = 3; l < 5; ++l) {
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(tables->TaskRecord(l)->driveStates.counts[k], 0u);
  }
  tables->CountState(4, 6);
  tables->CombineTaskStates();
  EXPECT_EQ(tables->GetSystemDriveState(), 3u);
}

TEST_F(PositionTablesTest, KeepsTheSharedPatternAndItsSwitches) {
  class Pattern final : public CoilCurrentPatternInterface {
   public:
    CoilCurrentPatternKind GetKind() override { return CoilCurrentPatternKind::P6263; }
    const CoilCurrentPatternParameters* GetParameters() override { return &parameters; }
    CoilCurrentPatternParameters parameters{};
  };
  // The use count shows the ownership: 2 while the tables share the pattern, and 1 once an empty
  // pointer has replaced it.
  SharedPtr<CoilCurrentPatternInterface> pattern = MakeShared<Pattern>();
  tables->SetCoilCurrentPattern(pattern);
  EXPECT_EQ(tables->GetCoilCurrentPattern(), pattern.Get());
  EXPECT_EQ(pattern.UseCount(), 2u);
  tables->SetCoilCurrentPattern({});
  EXPECT_EQ(tables->GetCoilCurrentPattern(), nullptr);
  EXPECT_EQ(pattern.UseCount(), 1u);
  tables->SelectCorrectionCurves(true, 2);
  EXPECT_TRUE(tables->CurvesEnabled());
  tables->SelectCorrectionCurves(false, 2);
  EXPECT_FALSE(tables->CurvesEnabled());
  EXPECT_EQ(tables->MoverStateMode(), 0u);
}

TEST_F(PositionTablesTest, TheCycleOperationsAllocateNothing) {
  SdkVector<ProcessingRange> ranges;
  ranges.PushBack(MakeProcessingRange(0, 3));
  SdkVector<MoverInterface*> movers;
  // Opened after the lists are filled, since PushBack may allocate; just the cycle calls below are
  // counted.
  qbstandin::AllocationScope scope;
  for (uint32_t i = 0; i < 100; ++i) {
    tables->ClearRanges(&ranges);
    // Over 100 rounds this visits all three lines and all eight drive states.
    tables->CountState(i % 3, i % 8);
    tables->RunMoverUpdates(i % 3, &movers);
    tables->WriteDriveOutputs(0, &ranges);
    tables->WriteSimulatedOutputs(0, &ranges);
    tables->CombineTaskStates();
  }
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
}  // namespace coretest
