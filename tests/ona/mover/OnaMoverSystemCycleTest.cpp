// The mover system's cycle on the Ona mover world: placement (start
// position, linked movers, missing default track, a closed track held
// everywhere), module readings with the hand-over of modules and its
// hysteresis, free running, the legacy twin, and no allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/fakes/FakeMotorModule.h"
#include "ona/mover/OnaMoverWorld.h"
#include "qb/AllocationCounter.h"
#include "track/mover/MoverWorld.h"
#include "track/Mover.h"

namespace onamovertest {
namespace {

namespace Pid = Core::QbCom::OnaMoverPid;

class OnaSystemCycle : public OnaMoverWorld {
 protected:
  void SetUp() override {
    OnaMoverWorld::SetUp();
    // Modules 0-2 of the track at 0, 250, 500 read the scripted position.
    for (uint32_t i = 0; i < kModules; ++i) {
      modules[i].trackStart = i * kModuleLength;
      modules[i].moverAt = &moverAt;
    }
    access->GetRegistry()->SetLogger(&logger);
  }
  void TearDown() override {
    access->GetRegistry()->SetLogger(nullptr);
    OnaMoverWorld::TearDown();
  }
  template <typename T>
  QbResult Write(MoverBase* mover, uint32_t pid, T value) {
    return mover->SetObjPara(pid, sizeof(T), &value, 0);
  }
  OnaMover* StartAt(float start, uint32_t id = kMoverId, const char* name = "Mover1") {
    OnaMover* mover = MakeMover(id, name);
    EXPECT_EQ(Write(mover, Pid::StartPosition, start), QB_OK);
    return mover;
  }
  size_t Count(uint32_t id) const {
    size_t n = 0;
    for (const coretest::Report& r : logger.reports) n += r.id == id;
    return n;
  }
  std::vector<uint32_t> Active(OnaMover* mover) {
    const OnaTarget& t = *mover->GetTarget();
    return std::vector<uint32_t>(t.moduleIndices, t.moduleIndices + t.moduleCount);
  }

  double moverAt = 0.0;
  coretest::CapturingLogger logger;
};

TEST_F(OnaSystemCycle, PlacementAtTheStartPositionThenNothingElseThatCycle) {
  OnaMover* mover = StartAt(100.0f);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  System().Cycle();
  EXPECT_TRUE(System().IsPlaced());
  const OnaTarget& target = *mover->GetTarget();
  EXPECT_EQ(Active(mover), std::vector<uint32_t>{0});
  EXPECT_EQ(target.present, 1);
  EXPECT_EQ(target.trackPosition, 100.0f);
  EXPECT_EQ(target.mover, mover);
  EXPECT_TRUE(mover->IsIncluded());
  EXPECT_FALSE(mover->IsFlagActive());
  EXPECT_EQ(*Table().DetectionState(*mover->Row()), 10u);
  EXPECT_EQ(mover->GetCurrentTrackId(), kTrackId);
  EXPECT_EQ(modules[0].sensorSteps, 0u);  // the placement cycle reads nothing
  moverAt = 101.0;
  System().Cycle();
  EXPECT_EQ(modules[0].sensorSteps, 1u);
  EXPECT_EQ(target.trackPosition, 101.0f);
  EXPECT_EQ(mover->Input()->ActPosition, 101.0);
  EXPECT_EQ(mover->Input()->Status2 & 1, 1);
}

TEST_F(OnaSystemCycle, ModulesFollowTheMoverWithTheHysteresis) {
  OnaMover* mover = StartAt(200.0f);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  System().Cycle();
  // Forward 1 mm a cycle: module 1 joins once the position on it passes
  // -20 mm (10 mm inside its range), module 0 leaves once it is 12 mm past
  // the end of its range (260).
  double joined = 0.0, left = 0.0;
  for (moverAt = 200.0; moverAt <= 300.0; moverAt += 1.0) {
    System().Cycle();
    const std::vector<uint32_t> active = Active(mover);
    if (joined == 0.0 && active.size() == 2) joined = moverAt;
    if (joined != 0.0 && left == 0.0 && active == std::vector<uint32_t>{1}) left = moverAt;
    EXPECT_NEAR(mover->GetTarget()->trackPosition, moverAt, 1e-3) << moverAt;
  }
  EXPECT_EQ(joined, 231.0);
  EXPECT_EQ(left, 272.0);
  EXPECT_EQ(mover->GetTarget()->leftNeighbourIndex, 0u);
  EXPECT_EQ(mover->GetTarget()->rightNeighbourIndex, 2u);
  // Back again: module 0 joins below 270 (10 mm inside from its end).
  double back = 0.0;
  for (moverAt = 300.0; moverAt >= 200.0; moverAt -= 1.0) {
    System().Cycle();
    if (back == 0.0 && Active(mover).size() == 2) back = moverAt;
  }
  EXPECT_EQ(back, 269.0);
  EXPECT_EQ(Active(mover), std::vector<uint32_t>{0});
  EXPECT_EQ(Count(9072), 0u);
}

// A module that does not find the mover marks its reading unknown: the
// others place it; when none finds it the target holds its last position
// and modules instead of taking the mark for one.
TEST_F(OnaSystemCycle, AModuleThatDoesNotFindTheMoverIsLeftOut) {
  OnaMover* mover = StartAt(230.0f);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  System().Cycle();
  for (moverAt = 230.0; moverAt <= 240.0; moverAt += 1.0) System().Cycle();
  ASSERT_EQ(Active(mover), (std::vector<uint32_t>{0, 1}));
  const OnaTarget& target = *mover->GetTarget();
  modules[1].lost = true;
  moverAt = 241.0;
  System().Cycle();
  EXPECT_NEAR(target.trackPosition, 241.0, 1e-3);
  EXPECT_NEAR(mover->Input()->ActPosition, 241.0, 1e-3);
  modules[0].lost = true;
  for (moverAt = 242.0; moverAt <= 244.0; moverAt += 1.0) {
    System().Cycle();
    EXPECT_NEAR(target.trackPosition, 241.0, 1e-3) << moverAt;
    EXPECT_NEAR(mover->Input()->ActPosition, 241.0, 1e-3) << moverAt;
    EXPECT_EQ(target.present, 1);
    EXPECT_EQ(Active(mover), (std::vector<uint32_t>{0, 1}));
  }
  modules[0].lost = false;
  modules[1].lost = false;
  moverAt = 245.0;
  System().Cycle();
  EXPECT_NEAR(target.trackPosition, 245.0, 1e-3);
  EXPECT_NEAR(mover->Input()->ActPosition, 245.0, 1e-3);
  EXPECT_EQ(Count(9072), 0u);
}

TEST_F(OnaSystemCycle, TwiceRoundAClosedTrackAndBack) {
  topology.ClosedFlag() = 1;
  for (OnaWorldModule& module : modules) module.wrapLength = 750.0;
  OnaMover* mover = StartAt(100.0f);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  System().Cycle();
  auto check = [&](double at) {
    const OnaTarget& target = *mover->GetTarget();
    double expected = std::fmod(at, 750.0);
    if (expected < 0.0) expected += 750.0;
    ASSERT_EQ(target.present, 1) << at;
    // The seam itself may read either end.
    const double d = std::fabs(target.trackPosition - expected);
    EXPECT_LT(std::min(d, 750.0 - d), 1e-3) << at;
    EXPECT_EQ(target.partPosition, target.trackPosition) << at;
    ASSERT_GE(target.moduleCount, 1) << at;
    EXPECT_LE(target.moduleCount, 2) << at;
    // The active modules are consecutive and the neighbours just outside.
    EXPECT_EQ(target.leftNeighbourIndex, topology.PreviousModuleIndex(target.FirstModuleIndex())) << at;
    EXPECT_EQ(target.rightNeighbourIndex, topology.NextModuleIndex(target.LastModuleIndex())) << at;
    if (target.moduleCount == 2)
      EXPECT_EQ(target.moduleIndices[1], topology.NextModuleIndex(target.moduleIndices[0])) << at;
  };
  // Six module lengths forward, over the seam twice, then all the way back.
  for (moverAt = 100.0; moverAt <= 1600.0; moverAt += 2.0) {
    System().Cycle();
    check(moverAt);
  }
  for (moverAt = 1600.0; moverAt >= 100.0; moverAt -= 2.0) {
    System().Cycle();
    check(moverAt);
  }
  EXPECT_EQ(Active(mover), std::vector<uint32_t>{0});
  EXPECT_EQ(Count(9072), 0u);
}

TEST_F(OnaSystemCycle, AMoverLeavingTheTrackIsLostOnce) {
  OnaMover* mover = StartAt(700.0f);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  System().Cycle();
  moverAt = 700.0;
  for (; moverAt <= 800.0; moverAt += 2.0) System().Cycle();
  EXPECT_EQ(mover->GetTarget()->present, 0);
  EXPECT_TRUE(mover->IsFlagActive());
  EXPECT_EQ(Count(9072), 1u);
}

TEST_F(OnaSystemCycle, ADefaultTrackThatIsMissingIsRetriedEveryCycle) {
  OnaMover* mover = StartAt(100.0f);
  ASSERT_EQ(Write<uint32_t>(mover, Core::MoverPid::DefaultTrackId, 0x0304FFFF), QB_OK);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  for (int i = 0; i < 3; ++i) {
    System().Cycle();
    EXPECT_FALSE(System().IsPlaced());
  }
  EXPECT_EQ(System().PlaceMover(*mover, 10.0f), QB_DEV_NODATAAREA);
  Table().SetDefaultTrackId(*mover->Row(), kTrackId);
  System().Cycle();
  EXPECT_TRUE(System().IsPlaced());
  EXPECT_EQ(Active(mover), std::vector<uint32_t>{0});
}

TEST_F(OnaSystemCycle, ALinkedMoverWithoutValidPositionKeepsThePlacementWaiting) {
  OnaMover* leader = StartAt(0.0f, kMoverId, "Mover1");
  ASSERT_EQ(Write<uint8_t>(leader, Pid::Include, 0), QB_OK);
  OnaMover* follower = StartAt(0.0f, kMoverId + 1, "Mover2");
  ASSERT_EQ(Write<uint32_t>(follower, Pid::LinkedMoverObjectId, kMoverId), QB_OK);
  access->GetRegistry()->config->Commutation.Setting6 = 50.0f;
  ASSERT_EQ(SetUpSystem(), QB_OK);
  System().Cycle();
  EXPECT_FALSE(System().IsPlaced());
  EXPECT_FALSE(follower->IsIncluded());
  // The leader gets a valid position at 300 on the part.
  PlaceOn(leader, 1, 1, 50.0f);
  leader->Input()->ActPosition = 300.0;
  System().Cycle();
  EXPECT_TRUE(System().IsPlaced());
  EXPECT_EQ(follower->GetTarget()->trackPosition, 350.0f);
  EXPECT_EQ(Active(follower), std::vector<uint32_t>{1});
  access->GetRegistry()->config->Commutation.Setting6 = 0.0f;
}

TEST_F(OnaSystemCycle, AClosedTrackHeldEverywhereIsAnInvalidSetting) {
  for (OnaWorldModule& module : modules) module.reach = 1000.0;
  otherTopology.ClosedFlag() = 1;
  OnaMover* mover = StartAt(100.0f);
  ASSERT_EQ(Write<uint32_t>(mover, Core::MoverPid::DefaultTrackId, kOtherTrackId), QB_OK);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  System().Cycle();
  EXPECT_FALSE(System().IsPlaced());
  EXPECT_EQ(mover->GetTarget()->moduleCount, 0);
  EXPECT_FALSE(mover->IsIncluded());
  ASSERT_FALSE(logger.reports.empty());
  const coretest::Report& report = logger.reports.back();
  EXPECT_EQ(report.id, 9052u);
  EXPECT_EQ(report.texts, (std::vector<std::string>{"isClosed", "TrackB"}));
  EXPECT_EQ(System().PlaceMover(*mover, 100.0f), QB_DEV_NODATAAREA);
}

TEST_F(OnaSystemCycle, PlaceAtStartPositionOnlyWithTheDriveDisabled) {
  OnaMover* mover = StartAt(100.0f);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  System().Cycle();
  // The start position written after binding moves the next placement.
  ASSERT_EQ(Write(mover, Pid::StartPosition, 400.0f), QB_OK);
  mover->Input()->Status = 0x0027;
  EXPECT_EQ(mover->RequestDetection(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(Active(mover), std::vector<uint32_t>{0});
  mover->Input()->Status = 0x0040;
  EXPECT_EQ(mover->RequestDetection(), QB_OK);
  EXPECT_EQ(Active(mover), std::vector<uint32_t>{1});
  EXPECT_EQ(mover->GetTarget()->trackPosition, 400.0f);
}

TEST_F(OnaSystemCycle, AFreeRunningMoverBetweenModulesStaysPresentUntilItLeavesTheTrack) {
  OnaMover* mover = StartAt(260.0f);
  mover->SetFreeRunning(true);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  if (NoiseRecord* noise = access->GetRegistry()->noise) noise->JitterEnabled = 0;
  // The extended ranges shrink to 20 .. 230 mm of each module: 260 (10 on
  // module 1) lies between those of modules 0 and 1.
  for (OnaWorldModule& module : modules) module.reach = -20.0;
  System().Cycle();
  OnaTarget& target = *mover->GetTarget();
  EXPECT_EQ(target.moduleCount, 0);
  EXPECT_EQ(target.leftNeighbourIndex, 1u);
  EXPECT_EQ(target.rightNeighbourIndex, 2u);
  EXPECT_EQ(target.present, 1);
  // Moved by its set position while enabled.
  mover->Input()->Status = 0x0027;
  Table().SetHeldSetPosition(*mover->Row(), 100.0);
  mover->Output()->SetPosition = 100.0;
  System().Cycle();
  EXPECT_EQ(target.trackPosition, 260.0f);
  EXPECT_EQ(target.present, 1);
  // Then far beyond the end of the open track (750).
  mover->Output()->SetPosition = 700.0;
  System().Cycle();
  EXPECT_EQ(target.present, 0);
}

TEST_F(OnaSystemCycle, InModeOneAStandingMoverMovesOnlyByTheJitter) {
  access->GetRegistry()->config->OperationMode = 1;
  OnaMover* mover = StartAt(100.0f);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  NoiseRecord* noise = access->GetRegistry()->noise;
  ASSERT_NE(noise, nullptr);
  noise->JitterEnabled = 1;
  noise->JitterRange = 0.02;
  // Not included yet: the placement waits.
  System().Cycle();
  EXPECT_FALSE(System().IsPlaced());
  mover->SetFlagIncluded(true);
  System().Cycle();
  ASSERT_TRUE(System().IsPlaced());
  // Each cycle the modules' positions move by the new jitter minus the last
  // one: the mover stays within half the range of where it was placed.
  bool moved = false;
  for (int cycle = 0; cycle < 200; ++cycle) {
    System().Cycle();
    const OnaTarget& target = *mover->GetTarget();
    // The position moves by f32 differences near 100 mm: their rounding adds
    // up over the cycles (a few µm at most), far below the jitter's range.
    EXPECT_NEAR(target.trackPosition, 100.0f + target.lastJitter, 1e-3);
    EXPECT_LE(std::fabs(target.trackPosition - 100.0f), 0.0101f);
    moved = moved || target.trackPosition != 100.0f;
  }
  EXPECT_TRUE(moved);
  access->GetRegistry()->config->OperationMode = 0;
}

TEST_F(OnaSystemCycle, AFreeRunningMoverWithAControllerMovesByItsPositionError) {
  auto* controller = NewComponentObject<movertest::TestController>();
  controller->AddRef();
  ASSERT_EQ(runtime.server.AddObject(movertest::kControllerId, static_cast<IComponentObject*>(controller)), QB_OK);
  OnaMover* mover = MakeMover(kMoverId, "Mover1", QB_OK, movertest::kControllerId);
  ASSERT_EQ(Write(mover, Pid::StartPosition, 100.0f), QB_OK);
  mover->SetFreeRunning(true);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  if (NoiseRecord* noise = access->GetRegistry()->noise) noise->JitterEnabled = 0;
  System().Cycle();
  ASSERT_EQ(Active(mover), std::vector<uint32_t>{0});
  mover->Input()->Status = 0x0027;
  controller->positionError = 1.5;
  // The set position would say 50 mm: the controller's error wins.
  Table().SetHeldSetPosition(*mover->Row(), 10.0);
  mover->Output()->SetPosition = 60.0;
  System().Cycle();
  EXPECT_FLOAT_EQ(mover->GetTarget()->trackPosition, 101.5f);
  EXPECT_FLOAT_EQ(mover->GetTarget()->modulePositions[0].converted, 101.5f);
  // Disabled: nothing but the jitter (off).
  mover->Input()->Status = 0x0040;
  System().Cycle();
  EXPECT_FLOAT_EQ(mover->GetTarget()->trackPosition, 101.5f);
  Finish(movers.back());
  movers.pop_back();
  runtime.server.RemoveObject(movertest::kControllerId);
  EXPECT_EQ(controller->Release(), 0u);
}

TEST_F(OnaSystemCycle, NothingAllocatesInTheCycle) {
  for (uint32_t i = 0; i < 16; ++i) {
    const std::string name = "Mover" + std::to_string(i + 1);
    StartAt(100.0f, kMoverId + i, name.c_str());
  }
  ASSERT_EQ(SetUpSystem(), QB_OK);
  System().Cycle();
  ASSERT_TRUE(System().IsPlaced());
  // Every mover reads the same scripted position: back and forth over the
  // three modules, taking modules in and letting them go.
  uint64_t allocations = 0;
  {
    qbstandin::AllocationScope scope;
    for (uint32_t cycle = 0; cycle < 10000; ++cycle) {
      const uint32_t phase = cycle % 1000;
      moverAt = 100.0 + double(phase < 500 ? phase : 1000 - phase);
      System().Cycle();
    }
    allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
  for (MoverBase* mover : movers) EXPECT_EQ(mover->GetTarget()->present, 1);
  EXPECT_EQ(Count(9072), 0u);
}

// --- the legacy twin --------------------------------------------------------------------

class OnaLegacyCycle : public OnaSystemCycle {
 protected:
  void SetUp() override {
    legacy = true;
    OnaSystemCycle::SetUp();
  }
};

TEST_F(OnaLegacyCycle, EveryMoverFollowsItsOwnLinkedMover) {
  OnaMoverLegacy* a = MakeMover<OnaMoverLegacy>(kMoverId, "Mover1");
  OnaMoverLegacy* b = MakeMover<OnaMoverLegacy>(kMoverId + 1, "Mover2");
  // Every legacy mover has a linked mover: the leaders follow themselves.
  OnaMoverLegacy* leaderA = MakeMover<OnaMoverLegacy>(kMoverId + 2, "Leader1");
  OnaMoverLegacy* leaderB = MakeMover<OnaMoverLegacy>(kMoverId + 3, "Leader2");
  ASSERT_EQ(Write<uint32_t>(a, Pid::LinkedMoverObjectId, kMoverId + 2), QB_OK);
  ASSERT_EQ(Write<uint32_t>(b, Pid::LinkedMoverObjectId, kMoverId + 3), QB_OK);
  ASSERT_EQ(Write<uint32_t>(leaderA, Pid::LinkedMoverObjectId, kMoverId + 2), QB_OK);
  ASSERT_EQ(Write<uint32_t>(leaderB, Pid::LinkedMoverObjectId, kMoverId + 3), QB_OK);
  const float offset = 2.5f;
  uint32_t bits = 0;
  std::memcpy(&bits, &offset, 4);
  ASSERT_EQ(Write<uint32_t>(b, Pid::SecondValue, bits), QB_OK);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  auto& legacySystem = *static_cast<OnaMoverSystemLegacy*>(system);
  legacySystem.Cycle();
  EXPECT_FALSE(legacySystem.IsPlaced());
  EXPECT_FALSE(a->IsIncluded());
  // The leaders get valid positions: every mover is included.
  for (OnaMoverLegacy* leader : {leaderA, leaderB}) {
    leader->PositionState()->valid = 1;
    SetFlag(leader, MoverFlags::PositionNotValid, false);
  }
  legacySystem.Cycle();
  EXPECT_TRUE(legacySystem.IsPlaced());
  EXPECT_TRUE(a->IsIncluded());
  EXPECT_TRUE(b->IsIncluded());
  EXPECT_FALSE(b->IsFlagActive());
  leaderA->Input()->ActPosition = 100.0;
  leaderB->Input()->ActPosition = 300.0;
  legacySystem.Cycle();
  // Both follow, not only the first of the registry.
  EXPECT_EQ(a->Input()->ActPosition, 100.0);
  EXPECT_EQ(b->Input()->ActPosition, 302.5);
  EXPECT_EQ(legacySystem.ModuleList(b->SystemIndex())->count, 0u);  // no module table rows here
}

TEST_F(OnaLegacyCycle, TheModuleListHoldsTheModulesInTheLegacyRangeAtMostSeven) {
  // Ten table rows with track starts 0, 100, ..., 900.
  std::deque<coretest::FakeMotorModule> rows(10);
  ObjectRegistry& registry = *access->GetRegistry();
  ModuleTable* unitTable = registry.moduleTable;
  ObjectRegistry tableRegistry;
  for (coretest::FakeMotorModule& module : rows) tableRegistry.AddModule(&module);
  ModuleTable table;
  table.Initialize(&tableRegistry);
  ASSERT_EQ(table.RowCount(), 10u);
  for (uint32_t m = 0; m < 10; ++m) *table.Pid3080221(*table.Handle(m)) = 100.0f * m;
  OnaMoverLegacy* leader = MakeMover<OnaMoverLegacy>(kMoverId, "Leader1");
  OnaMoverLegacy* mover = MakeMover<OnaMoverLegacy>(kMoverId + 1, "Mover1");
  ASSERT_EQ(Write<uint32_t>(leader, Pid::LinkedMoverObjectId, kMoverId), QB_OK);
  ASSERT_EQ(Write<uint32_t>(mover, Pid::LinkedMoverObjectId, kMoverId), QB_OK);
  struct Case {
    uint16_t groups;  // legacy range [-102, (groups - 1) x 96 + 102]
    double position;
    std::vector<uint32_t> listed;
  };
  const Case cases[] = {
      {6, 300.0, {0, 1, 2, 3, 4}},       // x = 300 .. -100, all within; -200 is not
      {6, 1000.0, {5, 6, 7, 8, 9}},      // 500 .. 100 within, 582 the end
      {10, 1000.0, {1, 2, 3, 4, 5, 6, 7}},  // nine within: the first seven
      {6, -200.0, {}},
  };
  for (const Case& c : cases) {
    registry.config->Commutation.Setting3 = c.groups;
    ASSERT_EQ(SetUpSystem(), QB_OK);
    auto& legacySystem = *static_cast<OnaMoverSystemLegacy*>(system);
    registry.moduleTable = &table;
    leader->PositionState()->valid = 1;
    SetFlag(leader, MoverFlags::PositionNotValid, false);
    legacySystem.Cycle();
    ASSERT_TRUE(legacySystem.IsPlaced());
    leader->Input()->ActPosition = c.position;
    legacySystem.Cycle();
    const OnaModuleList& list = *legacySystem.ModuleList(mover->SystemIndex());
    EXPECT_EQ(std::vector<uint32_t>(list.modules, list.modules + list.count), c.listed) << c.position;
    uint32_t count = 0;
    uint32_t size = 4;
    void* data = &count;
    ASSERT_EQ(mover->GetObjPara(Pid::ActiveModuleCount, size, data, 0), QB_OK);
    EXPECT_EQ(count, c.listed.size());
    registry.moduleTable = unitTable;
  }
  registry.config->Commutation.Setting3 = 6;
}

TEST_F(OnaLegacyCycle, SendingAndDriveStatesFollowTheListedModules) {
  // The four Ona modules as table rows, starts 0, 250, 500, 750.
  ObjectRegistry& registry = *access->GetRegistry();
  ModuleTable* unitTable = registry.moduleTable;
  ObjectRegistry tableRegistry;
  for (OnaWorldModule& module : modules) tableRegistry.AddModule(&module);
  ModuleTable table;
  table.Initialize(&tableRegistry);
  ASSERT_EQ(table.RowCount(), 4u);
  for (uint32_t m = 0; m < 4; ++m) *table.Pid3080221(*table.Handle(m)) = 250.0f * m;
  OnaMoverLegacy* leader = MakeMover<OnaMoverLegacy>(kMoverId, "Leader1");
  OnaMoverLegacy* mover = MakeMover<OnaMoverLegacy>(kMoverId + 1, "Mover1");
  ASSERT_EQ(Write<uint32_t>(leader, Pid::LinkedMoverObjectId, kMoverId), QB_OK);
  ASSERT_EQ(Write<uint32_t>(mover, Pid::LinkedMoverObjectId, kMoverId), QB_OK);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  auto& legacySystem = *static_cast<OnaMoverSystemLegacy*>(system);
  registry.moduleTable = &table;
  leader->PositionState()->valid = 1;
  SetFlag(leader, MoverFlags::PositionNotValid, false);
  legacySystem.Cycle();
  // At 650: x = 650 (beyond 582), 400, 150, -100.
  leader->Input()->ActPosition = 650.0;
  legacySystem.Cycle();
  const OnaModuleList& list = *legacySystem.ModuleList(mover->SystemIndex());
  ASSERT_EQ(std::vector<uint32_t>(list.modules, list.modules + list.count), (std::vector<uint32_t>{1, 2, 3}));

  // Requests in each listed module's coordinates; a reversed mover that is
  // not a Mover 1 sends the negative current.
  mover->Output()->SetComPosition = 650.0;
  mover->Output()->SetCurrent = 2.0;
  SetFlag(mover, MoverFlags::Reversed, true);
  commutation.ClearQueues();
  mover->SendCurrentsToModules();
  EXPECT_TRUE(commutation.Queued(0).empty());
  ASSERT_EQ(commutation.Queued(1).size(), 1u);
  ASSERT_EQ(commutation.Queued(3).size(), 1u);
  EXPECT_FLOAT_EQ(commutation.Queued(1)[0].position, 400.0f);
  EXPECT_FLOAT_EQ(commutation.Queued(3)[0].position, -100.0f);
  EXPECT_FLOAT_EQ(commutation.Queued(3)[0].setValue, -2.0f);

  // The drive states of the listed modules count, not those of the first
  // three rows: module 0 in its fault reaction is not under the mover,
  // module 3 in fault is.
  modules[0].SetDriveState(1);
  modules[1].SetDriveState(7);
  modules[2].SetDriveState(7);
  modules[3].SetDriveState(2);
  SetFlag(mover, MoverFlags::DriveEnabled, true);
  mover->Input()->Status = 0x0027;
  mover->Output()->Control = 0x000F;
  StateCounter6 counters{};
  mover->CycleUpdate(&counters, nullptr);  // the class's first: the one-time clear
  EXPECT_TRUE(mover->IsDriveFault());
  mover->CycleUpdate(&counters, nullptr);
  EXPECT_TRUE(mover->IsDriveFault());
  EXPECT_EQ(mover->Input()->Status & 0x0F, 0x08);
  // With module 3 enabled again the fault flag goes.
  modules[3].SetDriveState(7);
  mover->CycleUpdate(&counters, nullptr);
  EXPECT_FALSE(mover->IsDriveFault());
  registry.moduleTable = unitTable;
}

}  // namespace
}  // namespace onamovertest
