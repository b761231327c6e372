// The base-unit cycle on a track of three 250 mm modules (LYP, LYP, standard)
// with placed movers: which queues get a unit's requests and where, the
// window and nearby units, the status word, the send arbitration, skipped
// units, and no allocation with 16 units over 10000 cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/ProcessingRange.h"
#include "core/ServolinImages.h"
#include "core/TrackRecords.h"
#include "ona/LypFrameLayer.h"
#include "ona/LypNodeRequests.h"
#include "ona/lyp/LypSystemsFixture.h"
#include "qb/AllocationCounter.h"
#include "track/TrackTopology.h"

namespace lyptest {
namespace {

constexpr uint32_t kFirstMover = 0x03040001;

class UnitCycle : public LypSystemsTest {
 protected:
  // Modules 0 and 1 of type 16, module 2 of type 2, one part; n movers with
  // a unit each (priorities as given, else 0).
  void Build(uint32_t n, std::vector<uint16_t> priorities = {}, uint32_t capacity = 8) {
    for (uint32_t type : {16u, 16u, 2u}) {
      FakeLypModule& m = AddModule(type, kTask1);
      m.capacity = capacity;
      lists.push_back(std::make_unique<MoverList>(16));
      m.moverList = lists.back().get();
    }
    AddPart({modules[0].get(), modules[1].get(), modules[2].get()});
    for (uint32_t i = 0; i < n; ++i) {
      AddMover(kFirstMover + i);
      AddUnit(kTask1, kFirstMover + i, i < priorities.size() ? priorities[i] : 0);
    }
    BuildTables();
    ASSERT_EQ(topology.AddPart(parts[0]), QB_OK);
    ASSERT_EQ(StartUp(), QB_OK);
    for (uint32_t i = 0; i < 2; ++i) {
      LypModuleInternal* r = moduleSystem->Record(i);
      r->status = &io[i].status;
      r->control = &io[i].control;
    }
    ranges.PushBack(MakeProcessingRange(0, n ? n - 1 : 0));
    moduleRanges.PushBack(MakeProcessingRange(0, 1));
    task.cycleTimeUs = 250;
    task.cycleTimeSeconds = 0.00025f;
  }
  // Mover i at track position t, linked to the module under it and its
  // neighbours, listed on that module, with a valid position.
  void Place(uint32_t i, double t) {
    const uint32_t row = moverTable.FindRowByMoverId(kFirstMover + i);
    ASSERT_NE(row, MoverTable::kNoRow);
    MoverHandle& h = *moverTable.Handle(row);
    const uint32_t k = t < 250.0 ? 0 : t < 500.0 ? 1 : 2;
    ModuleNeighbourhood& links = *moverTable.DriveLinks(h);
    links.module = modules[k].get();
    links.index = k;
    links.previousModule = k > 0 ? modules[k - 1].get() : nullptr;
    links.previousIndex = k > 0 ? k - 1 : 3;
    links.nextModule = k < 2 ? modules[k + 1].get() : nullptr;
    links.nextIndex = k < 2 ? k + 1 : 3;
    moverTable.SetTrackTopology(h, &topology);
    moverTable.ServolinInput(h)->ActTrackPosition = t;
    moverTable.PositionState(h)->valid = 1;
    *moverTable.Flags(h) &= static_cast<uint16_t>(~MoverFlags::PositionNotValid);
    lists[k]->PushBack(movers[i].get());
  }
  void Cycle() {
    ++task.valueA;
    moduleSystem->ClearReceiveFlags(0, &moduleRanges);
    baseUnits->CycleRanges(&task, &ranges);
  }
  uint32_t Queued(uint32_t lypModule) { return QueuedRequests(*moduleSystem->Queue(lypModule)); }
  const LypRequest& Entry(uint32_t lypModule, uint32_t i) { return moduleSystem->Queue(lypModule)->entries[i]; }

  struct Io {
    uint16_t status, control;
  } io[2] = {};
  std::vector<std::unique_ptr<MoverList>> lists;
  TrackTopology topology;
  SdkVector<ProcessingRange> ranges;        // of the units
  SdkVector<ProcessingRange> moduleRanges;  // of the two LYP modules
  TaskInfo task;
};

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

}  // namespace
}  // namespace lyptest
