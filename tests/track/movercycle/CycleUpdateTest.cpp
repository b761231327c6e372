// The mover's output step (drive states of the modules under it, its state
// machine, the drive fault report) and its input step (supervision, the
// standstill check, re-linking between module mover lists).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "CycleWorld.h"
#include "core/KyrConfigBlock.h"
#include "track/FrozenSupervisionSettings.h"
#include "track/Part.h"

namespace cycletest {
namespace {

// Runs movers by hand through the two halves of a cycle and checks what each half leaves in the
// images, flags, counters and captured reports. Supervise is the input half: it copies the
// position state into the input image and makes the position valid, without which the status stays
// 0. CycleUpdate is the output half: it weighs the control word against the drive states that the
// test sets per module. A test therefore sets the drive states, supervises once and then steps the
// control word upwards. Both halves share the mover's table row, so rows must be bound before
// Row() is dereferenced.
class MoverCycleTest : public CycleWorld {
 protected:
  // The mover asks for `control` and runs one output step.
  void Cycle(Mover* mover, uint16_t control, StateCounter6* counters = nullptr) {
    mover->Output()->Control = control;
    // Takes the counts when the caller does not want them; they are dropped on return, so a test
    // that checks counts has to pass its own counters.
    StateCounter6 own;
    mover->CycleUpdate(counters ? counters : &own, &logger);
  }
  // Supervise makes the position valid; the state machine then runs up to
  // operation enabled with every drive enabled.
  void Enable(Mover* mover) {
    mover->Supervise(&logger);
    // The first 0x06 only reaches switch on disabled (0x40), the second gives 0x21, then 0x07
    // gives 0x23 and 0x0F gives 0x27. While the mover has DriveEnabled, the drive under it must
    // already be at 7, or the last steps are held back.
    for (uint16_t control : {uint16_t(0x06), uint16_t(0x06), uint16_t(0x07), uint16_t(0x0F)}) Cycle(mover, control);
    // A failed ASSERT leaves only this helper; the calling test runs on with a mover that is not
    // enabled.
    ASSERT_EQ(mover->Input()->Status & 0x6F, 0x27);
  }
  uint16_t Status(Mover* mover) { return mover->Input()->Status; }
  // Writes the bit straight into the table's flag word, past the mover's own setters, to stand for
  // work that another part of the cycle would have done.
  void SetFlag(Mover* mover, uint16_t bit) { *Table().Flags(*mover->Row()) |= bit; }
};

TEST_F(MoverCycleTest, WithoutAModuleTheMoverIsNotReadyAndCountsNothing) {
  Mover* mover = MakeMover(0x03070001, "Mover1");
  BindRows();
  mover->SetFlagIncluded(true);
  // Starts from an enabled status with extra high bits: of 0x8227 the step must clear the state
  // bits 0x07 and keep 0x8220.
  mover->Input()->Status = 0x8227;
  StateCounter6 counters;
  Cycle(mover, 0x0F, &counters);
  EXPECT_EQ(Status(mover), 0x8220);
  EXPECT_EQ(counters.LastNonZero(), 0u);
}

TEST_F(MoverCycleTest, FirstValidCycleGoesToSwitchOnDisabledAndTheDrivesGateTheWayUp) {
  Mover* mover = PlacedMover(0, 125.0);
  // With every drive at 5 the mover can get as far as 0x21; each further step waits until the
  // drive itself has reached 6 and then 7.
  SetAllDriveStates(5);
  Cycle(mover, 0x06);
  EXPECT_EQ(Status(mover), 0x0000) << "no valid position before the supervision ran";
  mover->Supervise(&logger);
  Cycle(mover, 0x06);
  EXPECT_EQ(Status(mover) & 0x4F, 0x40);
  Cycle(mover, 0x06);
  EXPECT_EQ(Status(mover) & 0x6F, 0x21);
  StateCounter6 counters;
  Cycle(mover, 0x07, &counters);
  EXPECT_EQ(Status(mover) & 0x6F, 0x21) << "drives only ready to switch on";
  // The refused request for 0x07 is counted once in slot 4, which shows that the mover waits for a
  // drive and has not ignored the control word.
  EXPECT_EQ(counters.counts[4], 1u);
  // Only the first module's drive is raised. At 125 of 250 the mover stands in the middle of that
  // module, so the other drives, still at 5, do not hold it back.
  SetDriveState(0, 6);
  Cycle(mover, 0x07);
  EXPECT_EQ(Status(mover) & 0x6F, 0x23);
  Cycle(mover, 0x0F);
  EXPECT_EQ(Status(mover) & 0x6F, 0x23) << "drives only switched on";
  SetDriveState(0, 7);
  Cycle(mover, 0x0F);
  EXPECT_EQ(Status(mover) & 0x6F, 0x27);
  EXPECT_FALSE(mover->IsDriveFault());
}

TEST_F(MoverCycleTest, FaultReactionPassesStraightIntoTheStatus) {
  Mover* mover = PlacedMover(1, 125.0);
  SetAllDriveStates(7);
  Enable(mover);
  // Drive state 1 shows up as 0x0F in the same step, even though the control word still asks for
  // operation.
  SetDriveState(1, 1);
  StateCounter6 counters;
  Cycle(mover, 0x0F, &counters);
  EXPECT_EQ(Status(mover) & 0x4F, 0x0F);
  EXPECT_EQ(counters.LastNonZero(), 0u) << "no evaluation in fault reaction";
  EXPECT_TRUE(logger.reports.empty());
}

TEST_F(MoverCycleTest, ANeighbourInFaultLatchesTheCombinedStateUntilExactlyFour) {
  Mover* mover = PlacedMover(0, 240.0);
  SetAllDriveStates(7);
  Enable(mover);
  ModuleNeighbourhood& links = *mover->Links();
  // The link is set by hand, so the second module's drive counts for the mover although its own
  // module's drive stays at 7 throughout.
  links.reachedModule = &modules[1];
  SetDriveState(1, 2);
  Cycle(mover, 0x0F);
  EXPECT_EQ(links.faultyModule, &modules[1]);
  EXPECT_EQ(Status(mover) & 0x4F, 0x08);
  EXPECT_TRUE(mover->IsDriveFault());
  // The mover leaves the faulty module; the remembered fault still holds
  // the combined state at that drive's state until it is exactly 4.
  links.reachedModule = nullptr;
  // The rows run on one mover, each starting where the last one ended, so their order matters.
  // With reset (0x80) requested, 2 and 3 hold the mover at 0x08, but only 2 counts as a drive
  // fault. State 7 lets it go to 0x40 while the module is still remembered and the reset still
  // counted; only 4 ends both.
  const struct {
    uint32_t driveState;
    bool remembered;
    uint16_t statusBy4F;
    uint32_t resetsCounted;
    bool driveFault;
  } kSteps[] = {{2, true, 0x08, 1, true}, {3, true, 0x08, 1, false}, {7, true, 0x40, 1, false},
                {4, false, 0x40, 0, false}};
  for (const auto& step : kSteps) {
    SetDriveState(1, step.driveState);
    StateCounter6 counters;
    Cycle(mover, 0x80, &counters);
    EXPECT_EQ(links.faultyModule != nullptr, step.remembered) << step.driveState;
    EXPECT_EQ(Status(mover) & 0x4F, step.statusBy4F) << step.driveState;
    EXPECT_EQ(counters.counts[1], step.resetsCounted) << step.driveState;
    EXPECT_EQ(mover->IsDriveFault(), step.driveFault) << step.driveState;
  }
}

TEST_F(MoverCycleTest, TheRememberedFaultEndsAtSwitchOnDisabledOnly) {
  Mover* mover = PlacedMover(0, 125.0);
  SetAllDriveStates(7);
  Enable(mover);
  ModuleNeighbourhood& links = *mover->Links();
  SetDriveState(0, 2);
  Cycle(mover, 0x0F);
  ASSERT_EQ(links.faultyModule, &modules[0]);
  // Here the faulty drive is the mover's own. State 5 already lets the status reach 0x40 but keeps
  // the memory; 4 ends it, and the following 7 does not bring it back.
  const struct {
    uint32_t driveState;
    bool remembered;
    uint16_t statusBy4F;
  } kSteps[] = {{3, true, 0x08}, {5, true, 0x40}, {4, false, 0x40}, {7, false, 0x40}};
  for (const auto& step : kSteps) {
    SetDriveState(0, step.driveState);
    Cycle(mover, 0x80);
    EXPECT_EQ(links.faultyModule != nullptr, step.remembered) << step.driveState;
    EXPECT_EQ(Status(mover) & 0x4F, step.statusBy4F) << step.driveState;
  }
}

TEST_F(MoverCycleTest, DriveFaultReportsOncePerTaskAndCycleUntilTheMasterResetsTheCount) {
  Mover* a = MakeMover(0x03070001, "Mover1");
  Mover* b = MakeMover(0x03070002, "Mover2");
  BindRows();
  a->PlaceOnTrack(&topology, StateAt(0, 100.0));
  b->PlaceOnTrack(&topology, StateAt(2, 100.0));
  SetAllDriveStates(7);
  Enable(a);
  Enable(b);
  SetDriveState(0, 2);
  SetDriveState(2, 2);
  // The report depends on this flag and uses it up, so it must be set again before each fault that
  // is expected to be reported.
  for (Mover* mover : {a, b}) SetFlag(mover, MoverFlags::CurrentsSent);
  Cycle(a, 0x0F);
  Cycle(b, 0x0F);
  // Two movers fault on different modules, but they share one count: the first fault makes the
  // report, the second only raises the count to 2.
  ASSERT_EQ(logger.Ids(), (std::vector<uint32_t>{9003}));
  EXPECT_EQ(logger.reports[0].kind, MessageKind::Error);
  EXPECT_EQ(logger.reports[0].texts, (std::vector<std::string>{"Module1", "Drive1"}));
  EXPECT_EQ(DriveErrorCount(a), 2u);
  EXPECT_EQ(a->GetFlags() & MoverFlags::CurrentsSent, 0);
  // Already in fault, or without currents sent since: no new report.
  Cycle(a, 0x0F);
  EXPECT_EQ(DriveErrorCount(a), 2u);

  coretest::CapturingLogger master;
  // The master's report sets the shared count back to 0, and that is what lets the next fault be
  // reported by the task again.
  Table().ReportDriveErrors(&master);
  EXPECT_EQ(master.Ids(), (std::vector<uint32_t>{9071}));
  EXPECT_EQ(DriveErrorCount(a), 0u);
  // The next fault handled in this task reports again.
  SetDriveState(0, 4);
  // State 4 together with the reset ends both the fault and the remembered module. Going straight
  // to 7 would leave the module remembered.
  Cycle(a, 0x80);
  SetDriveState(0, 7);
  Enable(a);
  SetFlag(a, MoverFlags::CurrentsSent);
  SetDriveState(0, 2);
  Cycle(a, 0x0F);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{9003, 9003}));
}

TEST_F(MoverCycleTest, WithoutDriveEnabledEveryTransitionIsOpen) {
  // Set before the mover gets its row, because the DriveEnabled bit comes from the binding; the
  // next check confirms that it stayed clear.
  access->GetConfig()->OperationMode = 1;
  Mover* mover = PlacedMover(0, 125.0);
  EXPECT_EQ(mover->GetFlags() & MoverFlags::DriveEnabled, 0);
  SetAllDriveStates(2);  // faulty drives do not matter
  Enable(mover);
  EXPECT_FALSE(mover->IsDriveFault());
  // With the drives left out of the decision, nothing may be queued for any module either.
  for (uint32_t i = 0; i < kModules; ++i) EXPECT_EQ(tables->QueueAt(i)->count.load(), 0u) << i;
  EXPECT_TRUE(logger.reports.empty());
}

// --- the input step

TEST_F(MoverCycleTest, SupervisionCopiesTheStateIntoTheImages) {
  // Position 50 on the second module is 250 + 50 = 300 in the part, the value expected in
  // ActPosition and in the last position record.
  Mover* mover = PlacedMover(1, 50.0);
  MoverPositionState& state = *mover->PositionState();
  state.moduleValueA = 0.25;
  state.moduleValueB = 0.75;
  state.neighbour.position = 300.0;
  state.neighbourModuleIndex = 2;
  state.partInfo.isClosed = 1;
  state.trackPosition = 312.5;
  mover->Output()->SetPosition = 299.0;
  mover->Supervise(&logger);
  const ServolinInput& input = *mover->Input();
  EXPECT_EQ(input.ActPosition, 300.0);
  EXPECT_EQ(input.ActAmplitude, 0.25);
  EXPECT_EQ(input.ActAmplitude2, 0.75);
  EXPECT_EQ(input.ActPosition2, 300.0);
  EXPECT_EQ(input.ActTrackPosition, 312.5);
  EXPECT_EQ(input.ActTrackObjectId, kTrackId);
  EXPECT_EQ(input.ActPartLength, 3 * kModuleLength);
  EXPECT_EQ(input.ActPartObjectId, 0x03030001u);
  EXPECT_EQ(input.ActPartIsClosed, 1);
  EXPECT_EQ(input.reserve5, 1);
  EXPECT_EQ(input.reserve6, 2);
  // The set position is taken from the output image into the row, so the row holds 299 and not the
  // actual 300.
  EXPECT_EQ(*Table().HeldSetPosition(*mover->Row()), 299.0);
  const MoverPosition& last = *Table().LastPositionRecord(*mover->Row());
  EXPECT_EQ(last.PartPosition, 300.0);
  EXPECT_EQ(last.TrackObjectId, kTrackId);
  EXPECT_TRUE(mover->IsPositionValid());
  // The odometer adds the change of the track position since placement: 312.5 - 300 = 12.5.
  EXPECT_NEAR(Table().Odometer(*mover->Row())->distance, 12.5, 1e-9);
}

TEST_F(MoverCycleTest, DetectionStateKeepsStatus2BitZeroForNineCycles) {
  Mover* mover = PlacedMover(0, 50.0);
  Table().SetDetectionState(*mover->Row(), 10);
  for (uint32_t i = 1; i <= 10; ++i) {
    // The state of 10 is used up by ten supervisions. Bit 0 of Status2 is set through the first
    // nine and clear in the tenth, when the state has reached 0.
    mover->Supervise(&logger);
    EXPECT_EQ(mover->Input()->Status2 & 1, i < 10 ? 1 : 0) << i;
  }
  EXPECT_EQ(*Table().DetectionState(*mover->Row()), 0u);
}

TEST_F(MoverCycleTest, AFrozenMoverCountsAsNotValid) {
  Mover* mover = PlacedMover(0, 50.0);
  *Table().Flags(*mover->Row()) |= MoverFlags::Frozen;
  // The position state is still valid here; the Frozen bit alone makes the flag active, and
  // clearing that bit is enough to undo it.
  mover->Supervise(&logger);
  EXPECT_TRUE(mover->IsFlagActive());
  *Table().Flags(*mover->Row()) &= uint16_t(~MoverFlags::Frozen);
  mover->Supervise(&logger);
  EXPECT_FALSE(mover->IsFlagActive());
}

TEST_F(MoverCycleTest, ALostMoverReportsItsUnitAndPart) {
  Core::Part* part = NewComponentObject<Core::Part>();
  part->AddRef();
  part->SetObjectName("Part1");
  part->SetObjectId(0x03030007);
  // The report finds the part through the module under the mover, so the module must know it
  // before the supervision runs.
  modules[0].part = part;
  Mover* mover = PlacedMover(0, 50.0);
  // This earlier actual position must survive the invalid supervision, as it is the last number in
  // the report.
  mover->Input()->ActPosition = 12.5;
  mover->Input()->Status = 0x0027;
  mover->PositionState()->valid = 0;
  mover->Supervise(&logger);
  // Supervise itself takes the status from 0x27 to fault; no output step has run.
  EXPECT_EQ(mover->Input()->Status & 0x4F, 0x08);
  EXPECT_TRUE(mover->IsFlagActive());
  ASSERT_EQ(logger.Ids(), (std::vector<uint32_t>{9072}));
  const coretest::Report& report = logger.reports[0];
  EXPECT_EQ(report.texts, (std::vector<std::string>{"Mover1", "Kyr1", "Part1"}));
  EXPECT_EQ(report.numbers, (std::vector<double>{0x03070001, coretest::kUnitId, 0x03030007, 12.5}));
  // Cleared before the reference is given back, so that the module does not point to a destroyed
  // part during teardown.
  modules[0].part = nullptr;
  part->Release();
}

// Fault mended: without a module under it the lost mover has no part to
// ask; the report names an empty part with id 0.
TEST_F(MoverCycleTest, ALostMoverWithoutAModuleNamesNoPart) {
  Mover* mover = MakeMover(0x03070001, "Mover1");
  BindRows();
  mover->Supervise(&logger);
  ASSERT_EQ(logger.Ids(), (std::vector<uint32_t>{9072}));
  EXPECT_EQ(logger.reports[0].texts, (std::vector<std::string>{"Mover1", "Kyr1", ""}));
  EXPECT_EQ(logger.reports[0].numbers[2], 0.0);
}

struct FrozenCase {
  bool asError;
  // The first standing cycle, counted from 1, in which the Frozen flag and the report are
  // expected.
  uint32_t reportAt;
  uint32_t message;
  bool fault;
};

TEST_F(MoverCycleTest, AStandingMoverIsReportedOnceAtItsCycleCount) {
  // errorCycles is 5 in both rounds, yet the warning comes at cycle 3: that setting delays only
  // the error. Only the error puts the mover in fault.
  for (const FrozenCase c : {FrozenCase{false, 3, 5033, false}, FrozenCase{true, 5, 9049, true}}) {
    logger.reports.clear();
    // Movers of earlier rounds live until teardown, so the id grows with their number: 0x03070001,
    // then 0x03070002.
    Mover* mover = PlacedMover(0, 99.7, 0x03070001 + uint32_t(movers.size()));
    FrozenSupervisionSettings settings;
    settings.asError = c.asError;
    settings.errorCycles = 5;
    MoverPositionState& state = *mover->PositionState();
    state.positionChange = 0.5;
    mover->CheckFrozen(settings, &logger);
    EXPECT_EQ(mover->GetFlags() & MoverFlags::Frozen, 0);
    // A change this small counts as standing although it is not exactly zero.
    state.positionChange = 1e-8;
    for (uint32_t cycle = 1; cycle <= 8; ++cycle) {
      mover->CheckFrozen(settings, &logger);
      EXPECT_EQ((mover->GetFlags() & MoverFlags::Frozen) != 0, cycle >= c.reportAt) << cycle;
      // Runs on to cycle 8, past both limits, to show that a mover that keeps standing is not
      // reported again.
      EXPECT_EQ(logger.reports.size(), cycle >= c.reportAt ? 1u : 0u) << cycle;
    }
    ASSERT_EQ(logger.Ids(), (std::vector<uint32_t>{c.message}));
    EXPECT_EQ(logger.reports[0].kind, c.asError ? MessageKind::Error : MessageKind::Warning);
    // The position 99.7 is reported as 99, cut off rather than rounded.
    EXPECT_EQ(logger.reports[0].numbers, (std::vector<double>{99, kTrackId}));
    EXPECT_EQ((mover->Input()->Status & 0x4F) == 0x08, c.fault);
    // Moving again clears the flag and the count.
    state.positionChange = -0.1;
    mover->CheckFrozen(settings, &logger);
    EXPECT_EQ(mover->GetFlags() & MoverFlags::Frozen, 0);
    EXPECT_EQ(*Table().FrozenCycleCount(*mover->Row()), 0u);
  }
}

// --- the module mover lists

TEST_F(MoverCycleTest, EveryModuleListsExactlyItsMoversAfterCrossingsAndExchanges) {
  Mover* a = MakeMover(0x03070001, "Mover1");
  Mover* b = MakeMover(0x03070002, "Mover2");
  Mover* c = MakeMover(0x03070003, "Mover3");
  BindRows();
  // a and b at one position: b is listed behind a.
  a->PlaceOnTrack(&topology, StateAt(0, 240.0));
  b->PlaceOnTrack(&topology, StateAt(0, 240.0));
  c->PlaceOnTrack(&topology, StateAt(1, 10.0));
  ASSERT_EQ(modules[0].Listed(), (std::vector<MoverInterface*>{a->CoreView(), b->CoreView()}));
  // a crosses first although it is not the last entry of the old list.
  a->MoveToNeighbourModule(NeighbourhoodOf(topology, 1), true);
  EXPECT_EQ(modules[0].Listed(), (std::vector<MoverInterface*>{b->CoreView()}));
  // Crossing with true puts a in front of c, which already stands at 10 on that module.
  EXPECT_EQ(modules[1].Listed(), (std::vector<MoverInterface*>{a->CoreView(), c->CoreView()}));
  EXPECT_EQ(a->Links()->module, &modules[1]);
  EXPECT_EQ(a->Links()->rowIndex, uint32_t(a->GetRowIndex()));
  // c goes back to module 0, entering at its end; b and c exchange places.
  c->MoveToNeighbourModule(NeighbourhoodOf(topology, 0), false);
  EXPECT_EQ(modules[0].Listed(), (std::vector<MoverInterface*>{b->CoreView(), c->CoreView()}));
  // b takes over the state of a, which is on the second module by now, while c is linked directly
  // to the third. Neither call names the module being left, so removing the old entry is up to the
  // mover.
  b->CopyPositionState(*a);
  c->LinkToModule(NeighbourhoodOf(topology, 2));
  for (uint32_t i = 0; i < kModules; ++i) {
    for (Mover* mover : {a, b, c}) {
      const auto listed = modules[i].Listed();
      const size_t times = std::count(listed.begin(), listed.end(), mover->CoreView());
      // Counting, rather than just searching, catches both a stale entry in a module that was left
      // and a double entry in the current one.
      EXPECT_EQ(times, mover->Links()->module == &modules[i] ? 1u : 0u) << "module " << i << " " << mover->GetNamePointer();
    }
  }
}

}  // namespace
}  // namespace cycletest
