// The module position tables' mover side over bound movers: each line's
// update runs the included movers of its list only, counts their commands
// in that line's record, and the master's combination turns the counts of
// all lines into the system drive state.
#include <gtest/gtest.h>

#include <cstdint>

#include "CycleWorld.h"
#include "qb/AllocationCounter.h"

namespace cycletest {
namespace {

class TablesMoverSideTest : public CycleWorld {};

TEST_F(TablesMoverSideTest, RunsTheIncludedMoversOfTheLineIntoItsRecord) {
  Mover* included = MakeMover(0x03070001, "Mover1");
  Mover* excluded = MakeMover(0x03070002, "Mover2");
  BindRows();
  included->PlaceOnTrack(&topology, StateAt(0, 100.0));
  excluded->PlaceOnTrack(&topology, StateAt(1, 100.0));
  included->SetFlagIncluded(true);
  for (Mover* mover : {included, excluded}) {
    mover->Supervise(&logger);
    mover->Output()->Control = 0x06;  // shutdown: entry 3
  }
  coretest::FakeMover notAMover;  // a view of another kind is skipped
  SdkVector<MoverInterface*> line;
  line.PushBack(included->CoreView());
  line.PushBack(excluded->CoreView());
  line.PushBack(&notAMover);
  line.PushBack(nullptr);
  tables->TaskRecord(0)->moverStates.counts[5] = 7;  // last cycle's
  tables->RunMoverUpdates(1, &line);
  tables->RunMoverUpdates(0, nullptr);
  EXPECT_EQ(tables->TaskRecord(0)->moverStates.LastNonZero(), 0u);
  EXPECT_EQ(tables->TaskRecord(1)->moverStates.counts[3], 0u) << "switch on disabled first";
  EXPECT_EQ(included->Input()->Status & 0x4F, 0x40);
  EXPECT_EQ(excluded->Input()->Status, 0x0000) << "an excluded mover is not updated";
  SetAllDriveStates(7);
  {
    qbstandin::AllocationScope scope;
    tables->RunMoverUpdates(1, &line);
    EXPECT_EQ(scope.Count(), 0u);
  }
  EXPECT_EQ(tables->TaskRecord(1)->moverStates.counts[3], 1u);
  EXPECT_EQ(tables->SumMoverStates().counts[3], 1u);
}

struct CombineCase {
  uint32_t mode;
  uint32_t driveStates[2][8];
  uint32_t moverStates[2][6];
  uint32_t systemState;
};

TEST_F(TablesMoverSideTest, CombinesTheLinesInBothModes) {
  const CombineCase kCases[] = {
      {0, {{}, {}}, {{}, {}}, 0},
      {0, {{0, 0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 3, 0, 0}}, {{0, 0, 0, 0, 0, 9}, {}}, 2},
      {0, {{0, 0, 0, 0, 0, 0, 0, 4}, {0, 0, 0, 0, 0, 0, 2, 0}}, {{}, {}}, 6},
      {1, {{0, 0, 1, 0, 0, 0, 0, 0}, {}}, {{}, {}}, 0},
      {1, {{}, {}}, {{0, 0, 0, 1, 0, 0}, {0, 2, 0, 0, 0, 0}}, 5},
      {1, {{}, {}}, {{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 1, 0}}, 7},
      {1, {{}, {}}, {{0, 1, 0, 0, 0, 0}, {}}, 4},
  };
  for (const CombineCase& c : kCases) {
    ModulePositionTables* own = static_cast<ModulePositionTables*>(ModulePositionTables::Create());
    own->ResizeTaskRecords(2);
    if (c.mode == 1) own->EnableTaskMode();
    for (uint32_t l = 0; l < 2; ++l) {
      for (uint32_t k = 0; k < 8; ++k) own->TaskRecord(l)->driveStates.counts[k] = c.driveStates[l][k];
      for (uint32_t k = 0; k < 6; ++k) own->TaskRecord(l)->moverStates.counts[k] = c.moverStates[l][k];
    }
    own->CombineTaskStates();
    EXPECT_EQ(own->GetSystemDriveState(), c.systemState) << "mode " << c.mode;
    for (uint32_t l = 0; l < 2; ++l) EXPECT_EQ(own->TaskRecord(l)->driveStates.LastNonZero(), 0u);
    own->Destroy(1);
  }
}

}  // namespace
}  // namespace cycletest
