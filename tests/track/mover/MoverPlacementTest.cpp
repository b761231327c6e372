// A mover's row and its place on a track: the binding in the three
// operating modes, the flags and ids, placement and reset with the module
// mover lists, the exchange of places between movers, and the values that
// follow the magnet plate and the module under the mover.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qb/AllocationCounter.h"
#include "track/OnaTarget.h"
#include "track/mover/MoverWorld.h"

namespace movertest {
namespace {

namespace Pid = Core::MoverPid;

// The operating mode and the reversed setting are both read when the row is bound, so each pass
// sets them before BindRows and then compares the whole flag word, which also catches a bit that
// should not be there.
TEST_F(MoverWorld, BindingSetsTheFlagsOfItsOperatingMode) {
  struct Case {
    uint32_t mode;
    bool reversed;
    uint16_t flags;
  };
  // The words differ by bit: 0x0080 is in all four, 0x0100 joins it in modes 0 and 2 but not in
  // mode 1, and 0x0004 follows the reversed setting. Mode 2 reversed thus gives 0x0080 + 0x0100 +
  // 0x0004 = 0x0184.
  const Case cases[] = {{0, false, 0x0180}, {1, false, 0x0080}, {2, true, 0x0184}, {1, true, 0x0084}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    InitListBuilder list;
    list.AddBytes(Pid::Reversed, {static_cast<uint8_t>(c.reversed ? 1 : 0)});
    Mover* mover = MakeMover(0x03070001, "Mover1", list);
    Config().OperationMode = c.mode;
    BindRows();
    ASSERT_NE(mover->Row(), nullptr);
    EXPECT_EQ(mover->GetFlags(), c.flags);
    EXPECT_EQ(mover->GetRowIndex(), 0);
    // The argument names a kind of row: a mover answers its handle for kind 1 and null for kind 2.
    EXPECT_EQ(mover->GetRowHandle(1), mover->Row());
    EXPECT_EQ(mover->GetRowHandle(2), nullptr);
    EXPECT_EQ(mover->IsReversed(), c.reversed);
    // Finishing and removing the mover ends its hold on the fixture, so the next pass again binds
    // a single mover and can expect row index 0.
    Finish(movers.back());
    movers.pop_back();
  }
}

// Values given before the binding, by init list or by setter, must all arrive in the row.
// Afterwards the row is the one place they live, so accessors, setters and direct table writes
// have to agree.
TEST_F(MoverWorld, BindingCopiesTheSettingsAndFreesThem) {
  InitListBuilder list;
  list.AddU32(Pid::DefaultTrackId, 0x03040009).AddU32(Pid::ConfiguredPartId, 0x03030002);
  const double position = 123.25;
  // The position goes in as the 8 raw bytes of the double, where the ids go in as 32-bit values.
  list.Add(Pid::ConfiguredPartPosition, &position, 8).AddU32(Pid::DriveObjectId, 0x04000002);
  Mover* mover = MakeMover(0x03070001, "Mover1", list);
  // There is no row yet, so these two setters have to keep their values until the binding carries
  // them over.
  ASSERT_EQ(mover->SetControllerSlot(5), QB_OK);
  ASSERT_EQ(mover->SetParameterSetSlot(0x04000003), QB_OK);
  BindRows();
  MoverTable& t = Table();
  const MoverHandle& h = *mover->Row();
  EXPECT_EQ(*t.DefaultTrackId(h), 0x03040009u);
  EXPECT_EQ(*t.Pid3080278Value(h), 0x03030002u);
  EXPECT_EQ(*t.Pid3080279Value(h), 123.25);
  EXPECT_EQ(*t.Pid3080289Value(h), 0x04000002u);
  EXPECT_EQ(*t.ControllerSlot(h), 5u);
  EXPECT_EQ(*t.ParameterSetSlot(h), 0x04000003u);
  EXPECT_EQ(*t.TaskObjectId(h), kTaskId);
  // The default track is a setting only: binding leaves the mover on no track until it is placed.
  EXPECT_EQ(*t.CurrentTrackId(h), 0u);
  // The accessors answer from the row; the setters write it.
  EXPECT_EQ(mover->GetDefaultTrackId(), 0x03040009u);
  EXPECT_EQ(mover->GetTaskObjectId(), kTaskId);
  EXPECT_EQ(mover->GetConfiguredPartPosition(), 123.25);
  ASSERT_EQ(mover->SetConfiguredPartId(0x03030003), QB_OK);
  EXPECT_EQ(*t.Pid3080278Value(h), 0x03030003u);
  ASSERT_EQ(mover->SetControllerSlot(6), QB_OK);
  EXPECT_EQ(*t.ControllerSlot(h), 6u);
  // The settings are gone: the reversed flag is the row's.
  EXPECT_FALSE(mover->IsReversed());
  *t.Flags(h) |= MoverFlags::Reversed;
  // The flag was written straight into the row, past any setter, so a true answer here can only
  // come from the row.
  EXPECT_TRUE(mover->IsReversed());
  uint32_t task = 0;
  IMover* iface = mover->MoverInterfacePointer();
  ASSERT_EQ(iface->GetTaskObjectId(&task), QB_OK);
  EXPECT_EQ(task, kTaskId);
  // A null result pointer is accepted here and still answers QB_OK, unlike GetOwner, which answers
  // QB_E_POINTER.
  EXPECT_EQ(iface->GetTaskObjectId(nullptr), QB_OK);
}

TEST_F(MoverWorld, TheDetectedIdDecidesMover1) {
  Mover* mover = MakeMover(0x03070001, "Mover1");
  BindRows();
  // Only "1" (0x31) and "A" (0x41) make Mover 1; lower case "a" (0x61) does not. 0x131 has 0x31 as
  // its low byte and must still fail, so the whole id is compared and not just one byte.
  const std::pair<uint32_t, bool> cases[] = {{0x31, true}, {0x42, false}, {0x41, true}, {0x61, false},
                                             {0, false},   {0x131, false}};
  for (const auto& [id, mover1] : cases) {
    // One mover runs through the cases in turn, so a false case after a true one also proves that
    // a new id clears the flag the last one set.
    mover->SetDetectedId(id);
    EXPECT_EQ(mover->GetDetectedId(), id);
    EXPECT_EQ(mover->IsMover1(), mover1) << id;
  }
  mover->SetMover1(true);
  EXPECT_TRUE(mover->GetFlags() & MoverFlags::Mover1);
  mover->SetFlagIncluded(true);
  // Two bits were set by this test and two come from the binding; comparing the whole word shows
  // that the setters touch no other bit.
  EXPECT_EQ(mover->GetFlags(), MoverFlags::Mover1 | MoverFlags::Included | MoverFlags::PositionNotValid |
                                   MoverFlags::DriveEnabled);
  mover->SetFlagActive(false);
  EXPECT_FALSE(mover->IsFlagActive());
  mover->SetFlagActive(true);
  EXPECT_TRUE(mover->IsFlagActive());
  EXPECT_FALSE(mover->IsDriveFault());
}

TEST_F(MoverWorld, APositionIsValidWithTheStateValidAndFlag80Clear) {
  Mover* mover = MakeMover(0x03070001, "Mover1");
  // Without a row there is neither state nor flags to consult, and the answer is false.
  EXPECT_FALSE(mover->IsPositionValid());
  BindRows();
  mover->PlaceOnTrack(&topology, StateAt(0, 100.0));
  EXPECT_FALSE(mover->IsPositionValid());  // flag 0x80 from the binding
  mover->SetFlagActive(false);
  EXPECT_TRUE(mover->IsPositionValid());
  // The flag is already clear, so the state's own valid mark is now the only thing that can turn
  // the answer.
  mover->PositionState()->valid = 0;
  EXPECT_FALSE(mover->IsPositionValid());
}

TEST_F(MoverWorld, TheTypeFactorAndTheDriveLinkValuesFollowTheMagnetPlate) {
  Mover* mover = MakeMover(0x03070001, "Mover1");
  EXPECT_EQ(mover->GetTypeFactor(), 7.7);  // no row: no configured plate
  EXPECT_EQ(mover->GetDriveLinkValueA(), 0.0);
  BindRows();
  // The last three types have no factor of their own and fall back to 7.7, the value a mover
  // without a row also gives.
  const std::pair<uint32_t, double> cases[] = {{1, 5.4},     {2, 8.1},     {6263, 16.0}, {6264, 11.8},
                                               {6265, 10.0}, {8192, 7.0},  {0, 7.7},     {8194, 7.7},
                                               {3, 7.7}};
  for (const auto& [type, factor] : cases) {
    SCOPED_TRACE(type);
    Config().MagnetPlateType = type;
    EXPECT_EQ(mover->GetTypeFactor(), factor);
    EXPECT_EQ(mover->GetDriveLinkValueA(), 0.0);  // no module under the mover
    mover->PlaceOnTrack(&topology, StateAt(0, 10.0));
    // The link values scale with the factor: type 1 gives 5.4 * 12.0 = 64.8 for A and 5.4 * 3.7 =
    // 19.98 for B.
    EXPECT_DOUBLE_EQ(mover->GetDriveLinkValueA(), factor * 12.0);
    EXPECT_DOUBLE_EQ(mover->GetDriveLinkValueB(), factor * 3.7);
    // Taking the mover off its module lets the next pass start with a link value of 0 again.
    mover->ResetData();
  }
}

// Three movers on a track of three modules.
class Placement : public MoverWorld {
 protected:
  void SetUp() override {
    MoverWorld::SetUp();
    a = MakeMover(0x03070001, "MoverA");
    b = MakeMover(0x03070002, "MoverB");
    c = MakeMover(0x03070003, "MoverC");
    BindRows();
  }
  // The module lists hold core view pointers, not Mover pointers, so expected lists are built
  // through this.
  MoverInterface* V(Mover* m) { return m->CoreView(); }
  std::vector<MoverInterface*> On(uint32_t module) { return modules[module].Listed(); }

  Mover* a = nullptr;
  Mover* b = nullptr;
  Mover* c = nullptr;
};

// The movers are placed in the order 200, 50, 120, so neither appending nor prepending would give
// the sorted list.
TEST_F(Placement, APlacedMoverIsListedAtItsModuleInPositionOrder) {
  c->PlaceOnTrack(&topology, StateAt(0, 200.0));
  a->PlaceOnTrack(&topology, StateAt(0, 50.0));
  b->PlaceOnTrack(&topology, StateAt(0, 120.0));
  EXPECT_EQ(On(0), (std::vector<MoverInterface*>{V(a), V(b), V(c)}));
  EXPECT_TRUE(On(1).empty());

  const ModuleNeighbourhood& links = *b->Links();
  EXPECT_EQ(links.module, &modules[0]);
  EXPECT_EQ(links.previousModule, nullptr);  // an open track has nothing before its first module
  EXPECT_EQ(links.nextModule, &modules[1]);
  EXPECT_EQ(links.index, 0u);
  // 3 is the number of modules, one past the last index, and stands for "no neighbour" on a placed
  // mover. A mover on no track has 0xFFFFFFFF instead.
  EXPECT_EQ(links.previousIndex, 3u);
  EXPECT_EQ(links.nextIndex, 1u);
  EXPECT_EQ(links.rowIndex, static_cast<uint32_t>(b->GetRowIndex()));
  EXPECT_EQ(links.reachedModule, nullptr);
  EXPECT_EQ(b->GetCurrentTrackId(), kTrackId);
  EXPECT_EQ(*Table().TrackTopology(*b->Row()), &topology);
  const MoverPositionState& state = *b->PositionState();
  // The state keeps the address of the MoverBase part. The static_cast must come first, since a
  // base part may lie at another address than the whole object.
  EXPECT_EQ(state.mover, reinterpret_cast<uint64_t>(static_cast<MoverBase*>(b)));
  EXPECT_EQ(state.partPosition, 120.0);
  EXPECT_EQ(b->Input()->ActPosition, 120.0);
  const MoverOdometer& odometer = *Table().Odometer(*b->Row());
  EXPECT_EQ(odometer.lastPosition, 120.0);
  EXPECT_EQ(odometer.trackLength, 750.0);
  EXPECT_EQ(odometer.wrapThreshold, 0.0);
}

TEST_F(Placement, APlacedMoverShowsItsWholePositionInItsInputImageAtOnce) {
  // Before the supervision's next write: position, track and part together,
  // as the supervision then writes them again.
  MoverPositionState state = StateAt(2, 600.0);
  state.partInfo.isClosed = 1;
  a->PlaceOnTrack(&topology, state);
  // A copy, not a reference: Supervise writes the same image, and a reference would compare the
  // new values with themselves.
  const ServolinInput placed = *a->Input();
  EXPECT_EQ(placed.ActPosition, 600.0);
  EXPECT_EQ(placed.ActTrackPosition, 600.0);
  EXPECT_EQ(placed.ActTrackObjectId, kTrackId);
  EXPECT_EQ(placed.ActPartObjectId, 0x03030001u);
  EXPECT_EQ(placed.ActPartLength, 750.0);
  EXPECT_EQ(placed.ActPartIsClosed, 1);
  a->Supervise(nullptr);
  const ServolinInput& supervised = *a->Input();
  EXPECT_EQ(supervised.ActPosition, placed.ActPosition);
  EXPECT_EQ(supervised.ActTrackPosition, placed.ActTrackPosition);
  EXPECT_EQ(supervised.ActTrackObjectId, placed.ActTrackObjectId);
  EXPECT_EQ(supervised.ActPartObjectId, placed.ActPartObjectId);
  EXPECT_EQ(supervised.ActPartLength, placed.ActPartLength);
  EXPECT_EQ(supervised.ActPartIsClosed, placed.ActPartIsClosed);
}

TEST_F(Placement, APlacedMoverTakesItsPlaceByItsNewPositionNotItsOldOne) {
  // The mover stood at 500 before; the list must order it where it is put.
  a->Input()->ActPosition = 500.0;
  b->PlaceOnTrack(&topology, StateAt(0, 100.0));
  a->PlaceOnTrack(&topology, StateAt(0, 50.0));
  // Sorted by the stale 500 the list would read b, a; sorted by the new 50 it reads a, b.
  EXPECT_EQ(On(0), (std::vector<MoverInterface*>{V(a), V(b)}));
}

TEST_F(Placement, OnAClosedTrackTheEndsAreNeighboursAndTheOdometerWraps) {
  // Set before placing, because placement is what works out the neighbours and the wrap threshold.
  topology.closed = true;
  a->PlaceOnTrack(&topology, StateAt(2, 700.0));
  const ModuleNeighbourhood& links = *a->Links();
  EXPECT_EQ(links.nextModule, &modules[0]);
  EXPECT_EQ(links.nextIndex, 0u);
  EXPECT_EQ(links.previousModule, &modules[1]);
  // Half the track length: 750 / 2 = 375. On an open track the threshold is 0.
  EXPECT_EQ(Table().Odometer(*a->Row())->wrapThreshold, 375.0);
}

TEST_F(Placement, PlacingElsewhereMovesTheMoverBetweenTheLists) {
  a->PlaceOnTrack(&topology, StateAt(0, 50.0));
  b->PlaceOnTrack(&topology, StateAt(0, 100.0));
  // No reset comes between the two placements; placing itself has to take the mover out of the old
  // module's list.
  a->PlaceOnTrack(&topology, StateAt(1, 300.0));
  EXPECT_EQ(On(0), (std::vector<MoverInterface*>{V(b)}));
  EXPECT_EQ(On(1), (std::vector<MoverInterface*>{V(a)}));
  // On no track the mover names no module and no list holds it.
  a->PlaceOnTrack(nullptr, StateAt(1, 300.0));
  // The state still names module 1, but the null topology decides.
  EXPECT_TRUE(On(1).empty());
  EXPECT_EQ(a->GetCurrentTrackId(), 0u);
  const ModuleNeighbourhood& links = *a->Links();
  EXPECT_EQ(links.module, nullptr);
  EXPECT_EQ(links.index, 0xFFFFFFFFu);
  // The link's row index is cleared too, although the mover keeps its row, as the next check
  // through Row() shows.
  EXPECT_EQ(links.rowIndex, 0xFFFFFFFFu);
  EXPECT_EQ(*Table().TrackTopology(*a->Row()), nullptr);
}

TEST_F(Placement, ResetDataTakesTheMoverOffTheTrack) {
  a->PlaceOnTrack(&topology, StateAt(1, 300.0));
  b->PlaceOnTrack(&topology, StateAt(1, 310.0));
  a->SetFlagIncluded(true);
  // Status, current and the stored position are made non-zero first, so that the zero checks after
  // the reset prove something.
  a->Input()->Status = 0x0027;
  a->Output()->SetCurrent = 2.5;
  a->StoreTrackPosition();
  a->ResetData();
  EXPECT_EQ(On(1), (std::vector<MoverInterface*>{V(b)}));
  EXPECT_FALSE(a->IsIncluded());
  EXPECT_EQ(a->GetCurrentTrackId(), 0u);
  EXPECT_EQ(*Table().TrackTopology(*a->Row()), nullptr);
  EXPECT_EQ(a->Links()->module, nullptr);
  EXPECT_EQ(a->Links()->nextIndex, 0xFFFFFFFFu);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(a->Input());
  const uint8_t* out = reinterpret_cast<const uint8_t*>(a->Output());
  // Both images are compared byte by byte over their full 104 and 96 bytes, so a field left out of
  // the clearing shows up whichever it is.
  EXPECT_EQ(std::vector<uint8_t>(in, in + 104), std::vector<uint8_t>(104, 0));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 96), std::vector<uint8_t>(96, 0));
  const MoverPositionState& state = *a->PositionState();
  EXPECT_EQ(state.partPosition, 0.0);
  EXPECT_EQ(state.moduleValueA, 0.0);
  EXPECT_EQ(state.moduleSideCount, 0u);
  EXPECT_EQ(state.mover, 0u);
  // StoreTrackPosition had put 300.0 here, so the reset clears the stored position as well.
  EXPECT_EQ(Table().LastPositionRecord(*a->Row())->PartPosition, 0.0);
  // The other bits stay.
  EXPECT_TRUE(a->GetFlags() & MoverFlags::PositionNotValid);
}

// CopyPositionState works both ways: each mover takes the other's position, module and detected
// id. The module lists must then be mended on both sides, even when both movers stand on the same
// module.
TEST_F(Placement, ExchangedPlacesKeepEveryListExactAndOrdered) {
  a->PlaceOnTrack(&topology, StateAt(0, 50.0));
  b->PlaceOnTrack(&topology, StateAt(0, 150.0));
  c->PlaceOnTrack(&topology, StateAt(1, 300.0));
  a->SetDetectedId(0x41);  // "A": Mover 1
  b->SetDetectedId(0x42);
  c->SetDetectedId(0x43);

  // Between modules: a and c change places and ids.
  a->CopyPositionState(*c);
  EXPECT_EQ(On(0), (std::vector<MoverInterface*>{V(c), V(b)}));
  EXPECT_EQ(On(1), (std::vector<MoverInterface*>{V(a)}));
  EXPECT_EQ(a->PositionState()->partPosition, 300.0);
  EXPECT_EQ(c->PositionState()->partPosition, 50.0);
  // The back pointer is not exchanged with the rest: each state goes on naming the mover whose row
  // it is in.
  EXPECT_EQ(c->PositionState()->mover, reinterpret_cast<uint64_t>(static_cast<MoverBase*>(c)));
  EXPECT_EQ(a->GetDetectedId(), 0x43u);
  EXPECT_EQ(c->GetDetectedId(), 0x41u);
  EXPECT_FALSE(a->IsMover1());
  EXPECT_TRUE(c->IsMover1());

  // Within one module: c and b change places; the list follows.
  c->CopyPositionState(*b);
  EXPECT_EQ(On(0), (std::vector<MoverInterface*>{V(b), V(c)}));
  EXPECT_TRUE(b->IsMover1());
  EXPECT_FALSE(c->IsMover1());

  // A rotation of all three, as mover detection builds it.
  a->CopyPositionState(*b);
  // Before these two calls a is at 300, b at 50 and c at 150. The first puts a at 50 and b at 300,
  // the second b at 150 and c at 300, which is the starting arrangement again, ids included.
  b->CopyPositionState(*c);
  const std::vector<MoverInterface*> first = On(0), second = On(1);
  // Together with the count of 1 per mover below, a total of 3 rules out both a lost entry and a
  // stale one left in the other list.
  EXPECT_EQ(first.size() + second.size(), 3u);
  for (const auto* list : {&first, &second}) {
    for (size_t i = 1; i < list->size(); ++i)
      EXPECT_LE((*list)[i - 1]->GetActPosition(), (*list)[i]->GetActPosition());
  }
  for (Mover* m : {a, b, c}) {
    const uint32_t module = m->Links()->index;
    const std::vector<MoverInterface*> listed = On(module);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), V(m)), 1) << m->GetNamePointer();
    // The input image has to follow the exchange too, since the core view's position and the list
    // order are checked against it.
    EXPECT_EQ(m->Input()->ActPosition, m->PositionState()->partPosition);
  }
  // Exactly one of them is still Mover 1, the one with the id "A".
  int mover1 = 0;
  for (Mover* m : {a, b, c}) mover1 += m->IsMover1() ? 1 : 0;
  EXPECT_EQ(mover1, 1);
}

TEST_F(Placement, TheNewerGenerationsPlacementAndTheCompanionAndTheLastPosition) {
  OnaTarget target;
  // 210.5 has an exact float form, so the odometer's double can be compared for equality.
  target.trackPosition = 210.5f;
  topology.closed = true;
  a->SetTrackFromSystem(&topology, &target);
  EXPECT_EQ(target.mover, static_cast<MoverBase*>(a));
  EXPECT_EQ(a->GetCurrentTrackId(), kTrackId);
  EXPECT_EQ(*Table().TrackTopology(*a->Row()), &topology);
  EXPECT_EQ(Table().Odometer(*a->Row())->lastPosition, 210.5);
  EXPECT_TRUE(On(0).empty());  // the newer generation keeps no module lists

  coretest::FakeMover stranger;
  struct Companion final : MoverCompanion {
    MoverInterface* mover = nullptr;
    MoverInterface* GetMover() override { return mover; }
    void SetMover(MoverInterface* m) override { mover = m; }
    MoverIdDetectionInterface* GetDetection() override { return nullptr; }
    uint32_t GetRetryLimit() override { return 5; }
    uint32_t GetAnswerTimeout() override { return 4; }
  } companion;
  // The companion already names another mover, so attaching has to overwrite that pointer and not
  // merely fill an empty one.
  companion.mover = &stranger;
  b->AttachCompanion(&companion);
  EXPECT_EQ(companion.mover, V(b));
  EXPECT_EQ(*Table().Companion(*b->Row()), &companion);
  EXPECT_EQ(MoverBase::OfCoreView(companion.mover), b);

  // c is on no track here; the values are written by hand to show that the stored record is taken
  // from the input image.
  ServolinInput& in = *c->Input();
  in.ActPosition = 77.5;
  in.ActPartObjectId = 0x03030001;
  in.ActTrackObjectId = kTrackId;
  c->StoreTrackPosition();
  const MoverPosition& last = *Table().LastPositionRecord(*c->Row());
  EXPECT_EQ(last.PartPosition, 77.5);
  EXPECT_EQ(last.PartObjectId, 0x03030001u);
  EXPECT_EQ(last.TrackObjectId, kTrackId);
}

TEST_F(Placement, TheCoreViewAnswersFromTheRow) {
  a->PlaceOnTrack(&topology, StateAt(1, 333.0));
  a->SetDetectedId(0x35);
  MoverInterface* view = V(a);
  EXPECT_EQ(view->GetActPosition(), 333.0);
  EXPECT_EQ(view->GetDetectedId(), 0x35u);
  EXPECT_EQ(view->GetObjectId(), 0x03070001u);
  EXPECT_EQ(view->GetTaskObjectId(), kTaskId);
  double position = 0;
  EXPECT_EQ(a->MoverInterfacePointer()->GetActPosition(&position), QB_OK);
  EXPECT_EQ(position, 333.0);
  EXPECT_EQ(a->MoverInterfacePointer()->GetActPosition(nullptr), QB_OK);
  MoverInterface* owner = nullptr;
  EXPECT_EQ(a->MoverInterfacePointer()->GetOwner(&owner), QB_OK);
  EXPECT_EQ(owner, view);
  EXPECT_EQ(a->MoverInterfacePointer()->GetOwner(nullptr), QB_E_POINTER);
  EXPECT_EQ(a->MoverInterfacePointer()->Reserved10(), QB_OK);
  // BindRowVirtual of another kind changes nothing.
  EXPECT_FALSE(a->BindRowVirtual(2, b->Row()));
  EXPECT_EQ(a->Row(), Table().Handle(static_cast<uint32_t>(a->GetRowIndex())));
}

TEST_F(Placement, PlacementAndTheAccessorsAllocateNothing) {
  // Movers and rows were made in SetUp, before counting starts, but no mover has been placed yet,
  // so the very first entry into a module list is counted as well.
  qbstandin::AllocationScope scope;
  for (int round = 0; round < 20; ++round) {
    a->PlaceOnTrack(&topology, StateAt(0, 40.0 + round));
    b->PlaceOnTrack(&topology, StateAt(1, 260.0 + round));
    c->PlaceOnTrack(&topology, StateAt(0, 80.0));
    // The exchange leaves a on module 1 and b on module 0, so the next round's placements move
    // both across lists again.
    a->CopyPositionState(*b);
    a->SetDetectedId(0x41);
    b->SetFlagIncluded(true);
    (void)a->IsPositionValid();
    (void)a->GetTypeFactor();
    (void)b->GetDriveLinkValueA();
    (void)c->GetCurrentTrackId();
    (void)c->GetController();
    a->StoreTrackPosition();
    // With c off the track, the next round covers placing from nowhere, while a and b cover
    // placing from another module.
    c->ResetData();
  }
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
}  // namespace movertest
