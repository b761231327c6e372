// The output path of two processing lines over many cycles, with movers of
// each line standing on or reaching into modules of the other: the queues
// are emptied by their own line, filled by any line, and turned into coil
// set values, and nothing of it allocates.
#include <gtest/gtest.h>

#include <cstdint>

#include "CycleWorld.h"
#include "core/KyrConfigBlock.h"
#include "qb/AllocationCounter.h"

namespace cycletest {
namespace {

constexpr uint32_t kCycles = 10000;
constexpr uint32_t kLines = 2;

class OutputPathTest : public CycleWorld {};

TEST_F(OutputPathTest, TenThousandCyclesOfTwoLinesAcrossEachOthersModulesAllocateNothing) {
  access->GetConfig()->MagnetPlateType = 0;  // 60 mm movers
  tables->SetCoilCurrentPattern(drivetest::SharedPattern(0));
  // Modules 0 and 1 belong to line 0, module 2 to line 1.
  drivetest::LinkDrive(*tables->DriveAt(2), modules[2], areas[2], 1);
  SdkVector<ProcessingRange> ranges[kLines];
  ranges[0].PushBack(MakeProcessingRange(0, 1));
  ranges[1].PushBack(MakeProcessingRange(2, 2));

  Mover* a = MakeMover(0x03070001, "Mover1");  // line 0, on line 1's module
  Mover* b = MakeMover(0x03070002, "Mover2");  // line 0, reaching into line 1's module
  Mover* c = MakeMover(0x03070003, "Mover3");  // line 1, on line 0's module
  Mover* d = MakeMover(0x03070004, "Mover4");  // line 1, reaching back into line 0's module
  BindRows();
  const struct {
    Mover* mover;
    uint32_t module;
    double p;
    uint32_t line;
  } kPlaced[] = {{a, 2, 100.0, 0}, {b, 1, 240.0, 0}, {c, 0, 100.0, 1}, {d, 2, 10.0, 1}};
  SdkVector<MoverInterface*> lines[kLines];
  for (const auto& placed : kPlaced) {
    placed.mover->PlaceOnTrack(&topology, StateAt(placed.module, placed.p));
    placed.mover->SetFlagIncluded(true);
    placed.mover->Supervise(&logger);
    placed.mover->Output()->SetCurrent = 1.5;
    lines[placed.line].PushBack(placed.mover->CoreView());
  }
  SetAllDriveStates(7);

  uint64_t allocations = 0;
  {
    qbstandin::AllocationScope scope;
    for (uint32_t cycle = 0; cycle < kCycles; ++cycle) {
      for (uint32_t l = 0; l < kLines; ++l) tables->ClearRanges(&ranges[l]);
      // Up the state machine, then a slow back and forth around the place.
      const uint16_t control = cycle < 2 ? 0x06 : cycle == 2 ? 0x07 : 0x0F;
      const double swing = 0.001 * double(cycle % 200) - 0.1;
      for (const auto& placed : kPlaced) {
        ServolinOutput& output = *placed.mover->Output();
        output.Control = control;
        output.SetComPosition = placed.mover->PositionState()->partPosition + swing;
      }
      for (uint32_t l = 0; l < kLines; ++l) tables->RunMoverUpdates(l, &lines[l]);
      for (uint32_t l = 0; l < kLines; ++l) tables->WriteDriveOutputs(uint16_t(l), &ranges[l]);
    }
    allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);

  for (const auto& placed : kPlaced) EXPECT_EQ(placed.mover->Input()->Status & 0x6F, 0x27);
  // The last cycle's requests: module 0 from c; module 1 from b and from d
  // reaching back; module 2 from a, from b reaching on and from d.
  const uint32_t kHeld[kModules] = {1, 2, 3};
  for (uint32_t i = 0; i < kModules; ++i) EXPECT_EQ(tables->QueueAt(i)->Held(), kHeld[i]) << i;
  EXPECT_EQ(b->Links()->reachedModule, &modules[2]);
  EXPECT_EQ(d->Links()->reachedModule, &modules[1]);
  // Every module got coil set values from them.
  for (uint32_t i = 0; i < kModules; ++i) {
    bool written = false;
    for (uint32_t k = 0; k < modules[i].coilCount; ++k)
      written = written || (areas[i].set[k] != 0 && areas[i].set[k] != drivetest::DriveAreas::kUntouched);
    EXPECT_TRUE(written) << i;
  }
  // Sent from the third cycle on, once switched on.
  const SetValueHistory& history = *Table().SecondPositionState(*a->Row());
  EXPECT_EQ(history.writeIndex, (kCycles - 2) % SetValueHistory::kEntryCount);
  EXPECT_EQ(history.entries[history.writeIndex].setCurrent, 1.5);
}

}  // namespace
}  // namespace cycletest
