// The base-unit cycle on a track of three 250 mm modules (LYP, LYP, standard)
// with placed movers: which queues get a unit's requests and where, the
// window and nearby units, the status word, the send arbitration, skipped
// units, and no allocation with 16 units over 10000 cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ona/LypFrameLayer.h"
#include "ona/LypNodeRequests.h"
#include "ona/lyp/LypUnitCycleFixture.h"
#include "qb/AllocationCounter.h"

namespace lyptest {
namespace {

struct PlacementCase {
  double track;
  float reach;
  uint32_t queued0, queued1;
  float positionA, positionB;  // B: on the neighbour, when it is pushed
};

class UnitRequestPlacement : public UnitCycle, public ::testing::WithParamInterface<PlacementCase> {};

// Where request A and request B go for one unit, by its place and the reach.
TEST_P(UnitRequestPlacement, RequestsGoToTheModuleUnderTheMoverAndNearAnEndToItsLypNeighbour) {
  const PlacementCase& c = GetParam();
  Set<float>(0x03080365, c.reach);
  Build(1);
  Place(0, c.track);
  Cycle();
  ASSERT_EQ(Queued(0), c.queued0);
  ASSERT_EQ(Queued(1), c.queued1);
  const uint32_t under = c.track < 250.0 ? 0 : 1;
  EXPECT_FLOAT_EQ(Entry(under, 0).position_mm, c.positionA);
  EXPECT_EQ(Entry(under, 0).unitIndex, 0u);
  if (c.queued0 + c.queued1 == 2) {
    EXPECT_FLOAT_EQ(Entry(1 - under, 0).position_mm, c.positionB);
    EXPECT_EQ(Entry(1 - under, 0).flags & kLypCarriesFrame, 0);
  }
  // The next cycle pushes again into emptied queues.
  Cycle();
  EXPECT_EQ(Queued(0), c.queued0);
  EXPECT_EQ(Queued(1), c.queued1);
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnitRequestPlacement,
    ::testing::Values(PlacementCase{130.0, 130.0f, 1, 1, 130.0f, -120.0f},  // 260 beyond 250: module 1
                      PlacementCase{130.0, 100.0f, 1, 0, 130.0f, 0.0f},     // 230 not beyond 250: nowhere
                      PlacementCase{350.0, 150.0f, 1, 1, 100.0f, 350.0f},   // 100 - 150 < 0: module 0
                      PlacementCase{350.0, 50.0f, 0, 1, 100.0f, 0.0f},      // 50 not below 0: nowhere
                      PlacementCase{50.0, 200.0f, 1, 0, 50.0f, 0.0f},       // no module before module 0
                      PlacementCase{450.0, 200.0f, 0, 1, 200.0f, 0.0f}));   // module 2 is not a LYP module

// A mover on the standard module, a unit without a mover row and a mover
// without a topology push nothing and leave their records alone.
TEST_F(UnitCycle, UnitsOffTheLypModulesAreSkipped) {
  Set<float>(0x03080365, 500.0f);
  Build(3);
  Place(0, 600.0);  // module 2
  Place(1, 100.0);
  moverTable.SetTrackTopology(*moverTable.Handle(moverTable.FindRowByMoverId(kFirstMover + 1)), nullptr);
  baseUnits->Node(2)->moverRow = 0xFFFF;
  Cycle();
  EXPECT_EQ(Queued(0), 0u);
  EXPECT_EQ(Queued(1), 0u);
  for (uint32_t u = 0; u < 3; ++u) {
    EXPECT_EQ(baseUnits->NodeRecord(u)->statusWord, 0u) << u;
    EXPECT_EQ(baseUnits->NodeRecord(u)->nearbyCount, 0u) << u;
  }
}

// The window by antenna: in the first antenna from the previous LYP
// module's second antenna (none before module 0: from 125 mm before it
// while the address is unset) to the end of the own second antenna; in
// the second from the own first antenna to the end of the next LYP
// module's first antenna. The status word from the modules, the position,
// the address and the crowd; an unnamed bit stays.
TEST_F(UnitCycle, WindowNearbyUnitsAndStatusWord) {
  Build(3);
  Place(0, 50.0);   // module 0, first antenna: window -125..250
  Place(1, 240.0);  // module 0, second antenna: 0..375
  Place(2, 300.0);  // module 1, first antenna: 125..500
  io[0].status = io[1].status = 0x0001;
  io[1].control = 0x0004;
  baseUnits->NodeRecord(0)->statusWord = 0x0010;
  Cycle();
  EXPECT_EQ(baseUnits->NodeRecord(0)->nearbyCount, 2u);
  EXPECT_EQ(baseUnits->NodeRecord(1)->nearbyCount, 3u);
  EXPECT_EQ(baseUnits->NodeRecord(2)->nearbyCount, 2u);
  // Modules 0 and 1 ready, an antenna current on, position valid, crowded:
  // bit 3 stays clear; bit 4 as it was; the address unset.
  EXPECT_EQ(baseUnits->NodeRecord(0)->statusWord, 0x0417);
  // Module 2 is present and no LYP module: bit 0 clear.
  EXPECT_EQ(baseUnits->NodeRecord(2)->statusWord, 0x0406);

  // Alone with an address, and without the antenna current.
  io[1].control = 0;
  *database->Entry(8, moverTable.FindRowByMoverId(kFirstMover)).data = 4;
  lists[0]->Remove(movers[1].get());
  lists[1]->Remove(movers[2].get());
  moverTable.ServolinInput(*moverTable.Handle(moverTable.FindRowByMoverId(kFirstMover + 1)))->ActTrackPosition = 900.0;
  Cycle();
  EXPECT_EQ(baseUnits->NodeRecord(0)->nearbyCount, 1u);
  EXPECT_EQ(baseUnits->NodeRecord(0)->statusWord, 0x0010 | 0x0001 | 0x0004 | 0x0020);
  io[1].control = 0x0001;
  Cycle();
  EXPECT_EQ(baseUnits->NodeRecord(0)->statusWord, 0x0010 | 0x000F | 0x0020);
  // A position no longer valid takes bits 2 and 3.
  moverTable.PositionState(*moverTable.Handle(moverTable.FindRowByMoverId(kFirstMover)))->valid = 0;
  Cycle();
  EXPECT_EQ(baseUnits->NodeRecord(0)->statusWord, 0x0010 | 0x0003 | 0x0020);
}

// Of units near each other only the one of the highest priority sends; the
// others send once it has gone out of their windows.
TEST_F(UnitCycle, OnlyTheHighestPriorityNearbySends) {
  Build(3, {3, 5, 1});
  Place(0, 50.0);
  Place(1, 240.0);
  Place(2, 300.0);
  for (uint32_t u = 0; u < 3; ++u) ASSERT_EQ(LypNodeRequests::ReadAddress(*baseUnits, u), QB_OK);
  auto framesBy = [&](uint32_t unit) {
    uint32_t n = 0;
    for (uint32_t q = 0; q < 2; ++q)
      for (uint32_t i = 0; i < Queued(q); ++i)
        if (Entry(q, i).unitIndex == unit && (Entry(q, i).flags & kLypCarriesFrame)) ++n;
    return n;
  };
  Cycle();
  EXPECT_EQ(framesBy(0), 0u);
  EXPECT_EQ(framesBy(1), 1u);
  EXPECT_EQ(framesBy(2), 0u);
  EXPECT_EQ(Entry(0, 1).unitIndex, 1u);  // unit 1's request A on module 0
  // Unit 1 leaves: units 0 and 2 are alone in their windows and send.
  lists[0]->Remove(movers[1].get());
  moverTable.ServolinInput(*moverTable.Handle(moverTable.FindRowByMoverId(kFirstMover + 1)))->ActTrackPosition = 900.0;
  Cycle();
  EXPECT_EQ(framesBy(0), 1u);
  EXPECT_EQ(framesBy(2), 1u);
}

// 16 units on the two LYP modules reading data continuously for 10000
// cycles, the movers moving: nothing allocates, every queue keeps its bound.
TEST_F(UnitCycle, SixteenUnitsAllocateNothing) {
  Set<float>(0x03080365, 150.0f);
  Build(16, {}, 16);
  for (uint32_t i = 0; i < 16; ++i) Place(i, 20.0 + 28.0 * i);
  const uint8_t readData[2] = {1, 1};
  for (uint32_t u = 0; u < 16; ++u) ASSERT_EQ(LypNodeRequests::ReadData(*baseUnits, u, readData), QB_OK);
  io[0].status = io[1].status = 1;
  logger.SetKindEnabled(MessageKind::Debug, false);
  uint64_t allocations = 0;
  uint64_t pushed = 0;
  {
    qbstandin::AllocationScope scope;
    for (uint32_t cycle = 1; cycle <= 10000; ++cycle) {
      for (uint32_t i = 0; i < 16; ++i)
        moverTable.ServolinInput(*moverTable.Handle(moverTable.FindRowByMoverId(kFirstMover + i)))->ActTrackPosition =
            20.0 + 28.0 * i + (cycle % 8);
      Cycle();
      pushed += Queued(0) + Queued(1);
    }
    allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_GE(pushed, 16u * 10000u);
  EXPECT_LE(Queued(0), 16u);
  EXPECT_LE(Queued(1), 16u);
  for (uint32_t u = 0; u < 16; ++u) EXPECT_EQ(baseUnits->NodeRecord(u)->cyclicAction, 2u) << u;
}

}  // namespace
}  // namespace lyptest
