// The Ona movers under a processing unit: registration, parameters before
// and after binding, the mover system's set-up, the current requests, the
// cycle update, the supervision and the track change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ona/OnaCommutation.h"
#include "ona/mover/OnaMoverWorld.h"
#include "track/Mover.h"

namespace onamovertest {
namespace {

float Float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

class OnaMoverTest : public OnaMoverWorld {
 protected:
  template <typename T>
  QbResult Write(MoverBase* mover, uint32_t pid, T value) {
    return mover->SetObjPara(pid, sizeof(T), &value, 0);
  }
  template <typename T>
  QbResult Read(MoverBase* mover, uint32_t pid, T& value) {
    uint32_t size = sizeof(T);
    void* data = &value;
    return mover->GetObjPara(pid, size, data, 0);
  }
  // One bound mover with a target on modules 0 and 1 (at 240 mm on 0).
  OnaMover* BoundMover() {
    OnaMover* mover = MakeMover(kMoverId, "Mover1");
    EXPECT_EQ(SetUpSystem(), QB_OK);
    PlaceOn(mover, 0, 2, 240.0f);
    return mover;
  }
  coretest::CapturingLogger logger;
};

namespace OnaMoverPid_ = Core::QbCom::OnaMoverPid;

TEST_F(OnaMoverTest, RegistersAsAnOnaMoverAndLeavesTheUnitAgain) {
  OnaMover* mover = MakeMover(kMoverId, "Mover1");
  ASSERT_EQ(access->GetRegistry()->movers.Size(), 1u);
  EXPECT_EQ(MoverBase::FromCoreView(access->GetRegistry()->movers[0]), mover);
  ASSERT_EQ(mover->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(access->GetRegistry()->movers.Size(), 0u);
}

class OnaMoverWithoutNewGeneration : public OnaMoverTest {
 protected:
  void SetUp() override {
    UnitWorld::SetUp();
    MakeUnit();
    ASSERT_EQ(ToPreop(), QB_OK);
    access = unit;
  }
};

TEST_F(OnaMoverWithoutNewGeneration, IsRefusedWithItsTrace) {
  MakeMover(kMoverId, "Mover1", QB_DEV_INVALIDSTATE);
  EXPECT_EQ(access->GetRegistry()->movers.Size(), 0u);
  EXPECT_TRUE(Traced(20,
                     "Kyr1: Detected use of Ona development modules - Make sure that they are enabled first via "
                     "parameter of the processing unit. 98110712"));
}

TEST_F(OnaMoverTest, ParametersBeforeAndAfterBinding) {
  OnaMover* mover = MakeMover(kMoverId, "Mover1");
  // The settings' defaults.
  uint8_t include = 0;
  ASSERT_EQ(Read(mover, OnaMoverPid_::Include, include), QB_OK);
  EXPECT_EQ(include, 1);
  uint32_t count = 0;
  EXPECT_EQ(Read(mover, OnaMoverPid_::ActiveModuleCount, count), QB_DEV_INVALIDSTATE);
  // Before binding every value is written into the settings.
  EXPECT_EQ(Write<uint32_t>(mover, OnaMoverPid_::LinkedMoverObjectId, 0), QB_OK);
  EXPECT_EQ(Write<uint32_t>(mover, OnaMoverPid_::SecondValue, 77), QB_OK);
  EXPECT_EQ(Write<float>(mover, OnaMoverPid_::StartPosition, 120.5f), QB_OK);
  EXPECT_EQ(Write<uint8_t>(mover, OnaMoverPid_::Include, 1), QB_OK);
  EXPECT_EQ(Write<uint8_t>(mover, OnaMoverPid_::FreeRunning, 1), QB_OK);
  EXPECT_TRUE(mover->IsFreeRunning());
  // Wrong sizes and unknown ids.
  EXPECT_EQ(Write<uint16_t>(mover, OnaMoverPid_::SecondValue, 1), QB_DEV_SIZE);
  EXPECT_EQ(Write<double>(mover, OnaMoverPid_::StartPosition, 1.0), QB_DEV_SIZE);
  EXPECT_EQ(Write<uint32_t>(mover, OnaMoverPid_::FreeRunning, 1), QB_DEV_SIZE);
  EXPECT_EQ(Write<uint32_t>(mover, OnaMoverPid_::ActiveModuleCount, 1), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(Write<uint32_t>(mover, 0x03080FFF, 1), QB_DEV_UNKNOWNPARA);
  uint16_t small = 0;
  EXPECT_EQ(Read(mover, OnaMoverPid_::SecondValue, small), QB_DEV_SIZE);

  ASSERT_EQ(SetUpSystem(), QB_OK);
  const uint32_t k = mover->SystemIndex();
  ASSERT_EQ(k, 0u);
  EXPECT_EQ(mover->Settings(), nullptr);
  // The settings are in the columns now.
  EXPECT_EQ(*System().SecondValue(k), 77u);
  EXPECT_EQ(*System().StartPosition(k), 120.5f);
  EXPECT_EQ(*System().IncludeFlag(k), 1);
  EXPECT_EQ(*System().FreeRunningFlag(k), 1);
  uint32_t second = 0;
  ASSERT_EQ(Read(mover, OnaMoverPid_::SecondValue, second), QB_OK);
  EXPECT_EQ(second, 77u);
  // What exists only before binding is refused; the rest goes to the columns.
  EXPECT_EQ(Write<uint8_t>(mover, OnaMoverPid_::Include, 0), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(Write<uint32_t>(mover, OnaMoverPid_::LinkedMoverObjectId, 5), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(Write<uint32_t>(mover, OnaMoverPid_::SecondValue, 5), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(Write<float>(mover, OnaMoverPid_::StartPosition, 33.0f), QB_OK);
  EXPECT_EQ(*System().StartPosition(k), 33.0f);
  EXPECT_EQ(Write<uint8_t>(mover, OnaMoverPid_::FreeRunning, 0), QB_OK);
  EXPECT_FALSE(mover->IsFreeRunning());
  mover->SetFreeRunning(true);
  EXPECT_EQ(*System().FreeRunningFlag(k), 1);

  // The active modules and their ids; a small buffer is told the size.
  PlaceOn(mover, 0, 2, 240.0f);
  ASSERT_EQ(Read(mover, OnaMoverPid_::ActiveModuleCount, count), QB_OK);
  EXPECT_EQ(count, 2u);
  uint32_t ids[2] = {};
  uint32_t size = 4;
  void* data = ids;
  EXPECT_EQ(mover->GetObjPara(OnaMoverPid_::ActiveModuleIds, size, data, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 8u);
  ASSERT_EQ(mover->GetObjPara(OnaMoverPid_::ActiveModuleIds, size, data, 0), QB_OK);
  EXPECT_EQ(ids[0], modules[0].objectId);
  EXPECT_EQ(ids[1], modules[1].objectId);

  // Back to PREOP: the columns' values are the settings again.
  DestroySystem();
  ASSERT_NE(mover->Settings(), nullptr);
  EXPECT_EQ(mover->Settings()->startPosition, 33.0f);
  EXPECT_EQ(mover->Settings()->secondValue, 77u);
  EXPECT_EQ(Write<uint8_t>(mover, OnaMoverPid_::Include, 0), QB_OK);
}

TEST_F(OnaMoverTest, SlotsTheDumpWriterAndTheSystemUse) {
  OnaMover* mover = MakeMover(kMoverId, "Mover1");
  EXPECT_EQ(mover->GetTarget(), nullptr);
  EXPECT_EQ(mover->GetRowHandle(2), nullptr);
  EXPECT_EQ(mover->RequestDetection(), QB_DEV_INVALIDSTATE);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  EXPECT_EQ(reinterpret_cast<MoverSystemHandle*>(mover->GetRowHandle(2)), System().Handle(0));
  EXPECT_EQ(mover->GetRowHandle(1), mover->Row());
  OnaTarget* target = mover->GetTarget();
  ASSERT_EQ(target, System().Target(0));
  // Slot 41 through the core view, as the dump writer reads it.
  EXPECT_EQ(mover->CoreView()->GetOnaTarget(), target);
  EXPECT_EQ(target->moduleCount, 0);
  EXPECT_EQ(target->leftNeighbourIndex, 0xFFFFFFFFu);
  EXPECT_EQ(target->modulePositions[6].converted, OnaTarget::kNoReading);
  OnaTarget other;
  other.trackPosition = 42.0f;
  mover->SetTarget(&other);
  EXPECT_EQ(target->trackPosition, 42.0f);
  mover->SetTarget(nullptr);
  EXPECT_EQ(target->trackPosition, 42.0f);
  // A handle that names no system is refused.
  MoverSystemHandle wrong{nullptr, 0};
  EXPECT_FALSE(mover->BindRowVirtual(2, reinterpret_cast<MoverHandle*>(&wrong)));
}

TEST_F(OnaMoverTest, TypeFactorAndDriveLinkValuesFollowTheWeightCurve) {
  OnaMover* mover = BoundMover();
  // Module 0 at 240 (weight 30), module 1 at -215 (halfway up the rising
  // flank: 15).
  mover->GetTarget()->modulePositions[1].converted = -215.0f;
  const double w1 = 15.0;
  EXPECT_NEAR(mover->GetTypeFactor(), 30.0 + w1, 1e-6);
  EXPECT_NEAR(mover->GetDriveLinkValueB(), 3.0 * (30.0 + w1), 1e-6);
  EXPECT_NEAR(mover->GetDriveLinkValueA(), 10.0 * (30.0 + w1), 1e-6);
  mover->GetTarget()->Clear();
  EXPECT_EQ(mover->GetTypeFactor(), 0.0);
  EXPECT_EQ(mover->GetDriveLinkValueA(), 0.0);
}

TEST(OnaWeightCurve, IsTheTrapezoid) {
  SharedPtr<SampledCurve> curve = OnaMoverSystem::CreateWeightCurve();
  ASSERT_TRUE(curve);
  EXPECT_EQ(curve->Count(), 8301);
  EXPECT_DOUBLE_EQ(curve->Start(), -330.0);
  const struct {
    double x, w;
  } points[] = {{-400.0, 0.0}, {-330.0, 0.0}, {-300.0, 0.0}, {-215.0, 15.0}, {-130.0, 30.0}, {0.0, 30.0},
                {300.0, 30.0}, {385.0, 15.0}, {470.0, 0.0},   {500.0, 0.0},   {501.0, 0.0}};
  for (const auto& p : points) EXPECT_NEAR(curve->Evaluate(p.x, 0.0), p.w, 1e-9) << p.x;
}

// --- the set-up ---------------------------------------------------------------------------

class OnaMoverSetUp : public OnaMoverTest {
 protected:
  void SetUp() override {
    OnaMoverTest::SetUp();
    access->GetRegistry()->SetLogger(&logger);
  }
  void TearDown() override {
    access->GetRegistry()->SetLogger(nullptr);
    OnaMoverTest::TearDown();
  }
  bool Logged(const char* text) {
    for (const coretest::Report& r : logger.reports)
      if (r.id == 15000 && !r.texts.empty() && r.texts[0] == text) return true;
    return false;
  }
};

TEST_F(OnaMoverSetUp, FiveMoversOneLinked) {
  OnaMover* movers5[5];
  for (uint32_t i = 0; i < 5; ++i) {
    const std::string name = "Mover" + std::to_string(i + 1);
    movers5[i] = MakeMover(kMoverId + i, name.c_str());
  }
  EXPECT_EQ(Write<uint32_t>(movers5[4], OnaMoverPid_::LinkedMoverObjectId, kMoverId), QB_OK);
  // The movers are listed at the runtime's server since their INIT->PREOP.
  uint32_t refsBefore = movers5[0]->AddRef();
  movers5[0]->Release();

  ASSERT_EQ(SetUpSystem(), QB_OK);
  EXPECT_TRUE(System().IsReady());
  EXPECT_EQ(access->GetRegistry()->moverSystem, &System());
  EXPECT_EQ(System().MoverCount(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t k = static_cast<uint32_t>(movers5[i]->GetRowIndex());
    EXPECT_EQ(movers5[i]->SystemIndex(), k);
    EXPECT_EQ(System().BoundMover(k), movers5[i]);
    EXPECT_EQ(System().Handle(k)->system, &System());
  }
  const uint32_t k4 = movers5[4]->SystemIndex();
  EXPECT_EQ(*System().LinkedMover(k4), movers5[0]);
  EXPECT_EQ(*System().LinkedMover(movers5[0]->SystemIndex()), nullptr);
  EXPECT_TRUE(Traced(0, "Query Interface 3070001 - 4BC4DABB"));
  EXPECT_TRUE(Logged("Mover System initialized!"));
  // The looked-up interface went back.
  EXPECT_EQ(movers5[0]->AddRef(), refsBefore);
  movers5[0]->Release();

  // Back to INIT: every mover leaves its entry, the references are back at
  // their start (the test's own).
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(movers5[i]->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
    EXPECT_FALSE(movers5[i]->IsBound());
  }
  EXPECT_EQ(movers5[0]->AddRef(), 2u);
  movers5[0]->Release();
  EXPECT_EQ(movers5[4]->Settings()->linkedMoverObjectId, kMoverId);
}

TEST_F(OnaMoverSetUp, AMoverThatIsNotAnOnaMoverFailsTheBinding) {
  MakeMover(kMoverId, "Mover1");
  // A standard mover in the registry's list (its own registration would be
  // refused under the newer generation).
  Core::Mover* standard = NewComponentObject<Core::Mover>();
  standard->AddRef();
  access->GetRegistry()->AddMover(standard->CoreView());
  EXPECT_EQ(SetUpSystem(), QB_DEV_ERROR);
  EXPECT_FALSE(System().IsReady());
  EXPECT_TRUE(Logged("Mover System: Configuration of internal movers failed!"));
  access->GetRegistry()->RemoveMover(standard->CoreView());
  DestroySystem();
  EXPECT_EQ(standard->Release(), 0u);
}

TEST_F(OnaMoverSetUp, LinkedMoversThatCannotBeFound) {
  OnaMover* mover = MakeMover(kMoverId, "Mover1");
  // An object without IMover, then an id the server does not know.
  topologytest::TrackModuleHandle stranger(&modules[0]);
  ASSERT_EQ(runtime.server.AddObject(0x03090001, static_cast<IComponentObject*>(&stranger)), QB_OK);
  EXPECT_EQ(Write<uint32_t>(mover, OnaMoverPid_::LinkedMoverObjectId, 0x03090001), QB_OK);
  const QbResult r = SetUpSystem();
  EXPECT_TRUE(QbFailed(r));
  EXPECT_FALSE(System().IsReady());
  EXPECT_TRUE(Logged("Mover System: Connect to linked movers failed!"));
  EXPECT_TRUE(Traced(0, "Failed mover interface.. " + [&] {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(r));
    return std::string(text);
  }()));
  runtime.server.RemoveObject(0x03090001);
  EXPECT_EQ(stranger.refs, 1u);
  // Without an object server the lookup cannot run.
  DestroySystem();
  BindRows();
  system = OnaMoverSystem::Create();
  EXPECT_EQ(system->Initialize(access->GetRegistry(), nullptr), QB_DEV_ERROR);
}

TEST_F(OnaMoverSetUp, TheSetUpNeedsARegistryAndAMoverTable) {
  system = OnaMoverSystem::Create();
  EXPECT_EQ(system->Initialize(nullptr, &runtime.server), QB_E_POINTER);
  ObjectRegistry empty;
  EXPECT_EQ(system->Initialize(&empty, &runtime.server), QB_DEV_INVALIDSTATE);
  // It entered itself into the registry and built its curve before.
  EXPECT_EQ(empty.moverSystem, &System());
  EXPECT_NE(System().WeightCurve(), nullptr);
  empty.moverSystem = nullptr;
}

// --- the cycle ------------------------------------------------------------------------

struct SendCase {
  const char* name;
  bool reversed;
  bool mover1;
  uint32_t polarity[3];
  float position[3];  // the requests' positions per module
  float current[3];   // the requests' set values per module
};

class OnaMoverSending : public OnaMoverTest, public ::testing::WithParamInterface<SendCase> {};

// Target on modules 0, 1, 2 at 240, -10, -260 (readings the same), track
// position 250; the commanded position 256 on the part (start 0): d = 6.
// Two reversed modules in a row each mirror the mover's own d.
TEST_P(OnaMoverSending, RequestsPerModule) {
  const SendCase& c = GetParam();
  OnaMover* mover = BoundMover();
  PlaceOn(mover, 0, 3, 240.0f);
  mover->GetTarget()->trackPosition = 250.0f;
  for (uint32_t i = 0; i < 3; ++i) modules[i].polarity = c.polarity[i];
  Table().SetHeldSetPosition(*mover->Row(), 0.0);
  ServolinOutput& output = *mover->Output();
  output.SetComPosition = 256.0;
  output.SetCurrent = 2.0;
  SetFlag(mover, MoverFlags::Reversed, c.reversed);
  mover->SetMover1(c.mover1);
  commutation.ClearQueues();
  mover->SendCurrentsToModules();
  for (uint16_t i = 0; i < 3; ++i) {
    const std::vector<MoverRequest> queued = commutation.Queued(i);
    ASSERT_EQ(queued.size(), 1u) << i;
    EXPECT_EQ(queued[0].moverType, 0);
    EXPECT_FLOAT_EQ(queued[0].position, c.position[i]) << i;
    EXPECT_EQ(queued[0].positionChange, 0.0f);
    EXPECT_FLOAT_EQ(queued[0].setValue, c.current[i]) << i;
  }
  EXPECT_TRUE(commutation.Queued(3).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnaMoverSending,
    ::testing::Values(
        SendCase{"Plain", false, false, {1, 1, 1}, {246.0f, -4.0f, -254.0f}, {2.0f, 2.0f, 2.0f}},
        SendCase{"ReversedMover", true, false, {1, 1, 1}, {246.0f, -4.0f, -254.0f}, {-2.0f, -2.0f, -2.0f}},
        SendCase{"ReversedMover1", true, true, {1, 1, 1}, {246.0f, -4.0f, -254.0f}, {2.0f, 2.0f, 2.0f}},
        SendCase{"Mover1NotReversed", false, true, {1, 1, 1}, {246.0f, -4.0f, -254.0f}, {-2.0f, -2.0f, -2.0f}},
        // A module mounted reversed mirrors d and the sign for itself only.
        SendCase{"OneModuleReversed", false, false, {1, 0xFFFFFFFF, 1}, {246.0f, -16.0f, -254.0f},
                 {2.0f, -2.0f, 2.0f}},
        SendCase{"TwoReversedInARow", false, false, {0xFFFFFFFF, 0xFFFFFFFF, 1}, {234.0f, -16.0f, -254.0f},
                 {-2.0f, -2.0f, 2.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnaMoverTest, SendingAddsTheOffsetAndAFullQueueDropsTheRequest) {
  OnaMover* mover = BoundMover();
  access->GetRegistry()->config->Commutation.Setting6 = 1.5f;
  mover->Output()->SetComPosition = 250.0;
  mover->Output()->SetCurrent = 1.0;
  commutation.ClearQueues();
  for (int i = 0; i < 3; ++i) mover->SendCurrentsToModules();
  const std::vector<MoverRequest> queued = commutation.Queued(0);
  ASSERT_EQ(queued.size(), 2u);  // the third did not fit
  EXPECT_EQ(commutation.queues[0].count.load() >= 2, true);
  // d = 250 - 240 on the reading 240, and the offset.
  EXPECT_FLOAT_EQ(queued[0].position, 10.0f + 240.0f + 1.5f);
  access->GetRegistry()->config->Commutation.Setting6 = 0.0f;
}

struct CycleCase {
  const char* name;
  bool driveEnabled;
  uint32_t modules;  // active modules 0 .. modules - 1
  uint32_t states[3];
  uint32_t seen;     // what the status machine is given
  bool faultFlag;
};

class OnaMoverCycle : public OnaMoverTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(OnaMoverCycle, DriveStatesOfTheActiveModules) {
  const CycleCase& c = GetParam();
  OnaMover* mover = BoundMover();
  if (c.modules == 0) {
    mover->GetTarget()->Clear();
  } else {
    PlaceOn(mover, 0, c.modules, 240.0f);
  }
  for (uint32_t i = 0; i < c.modules; ++i) modules[i].SetDriveState(c.states[i]);
  SetFlag(mover, MoverFlags::DriveEnabled, c.driveEnabled);
  SetFlag(mover, MoverFlags::DriveFault, true);
  // Operation enabled, asked to stay so.
  ServolinInput& input = *mover->Input();
  input.Status = 0x0027;
  mover->Output()->Control = 0x000F;
  StateCounter6 counters{};
  StateCounter6 expectedCounters{};
  uint16_t expected = 0x0027;
  if (c.seen == 2) expected = static_cast<uint16_t>((expected & 0xFFB8) | 0x08);
  if (c.seen != 1) MoverBase::EvaluateDriveStatus(c.seen, 0x000F, expected, mover->IsPositionValid(), &expectedCounters);
  if (c.seen == 1) expected = static_cast<uint16_t>((expected & 0xFFBF) | 0x0F);
  expected &= 0xFFB0;  // the first update clears once
  mover->CycleUpdate(&counters, nullptr);
  EXPECT_EQ(input.Status, expected);
  EXPECT_EQ(mover->IsDriveFault(), c.faultFlag);
  EXPECT_EQ(std::memcmp(&counters, &expectedCounters, sizeof counters), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OnaMoverCycle,
                         ::testing::Values(CycleCase{"OneInFault", true, 3, {7, 7, 2}, 2, true},
                                           // Ends before the fault flag is touched.
                                           CycleCase{"OneInFaultReaction", true, 3, {7, 1, 7}, 1, true},
                                           CycleCase{"AllEnabled", true, 3, {7, 7, 7}, 7, false},
                                           CycleCase{"NoActiveModule", true, 0, {}, 0, false},
                                           CycleCase{"DriveNotEnabled", false, 3, {2, 2, 2}, 7, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnaMoverTest, TheOneTimeClearRunsOncePerClass) {
  OnaMover* mover = BoundMover();
  OnaMover* second = MakeMover(kMoverId + 1, "Mover2");
  ASSERT_EQ(SetUpSystem(), QB_OK);
  PlaceOn(mover, 0, 1, 100.0f);
  PlaceOn(second, 0, 1, 100.0f);
  modules[0].SetDriveState(7);
  StateCounter6 counters{};
  // A status of 0x40 (switch on disabled) loses the bits only once.
  mover->Input()->Status = 0x0040;
  SetFlag(mover, MoverFlags::DriveEnabled, false);
  SetFlag(second, MoverFlags::DriveEnabled, false);
  mover->Output()->Control = 0;
  second->Output()->Control = 0;
  mover->CycleUpdate(&counters, nullptr);
  EXPECT_EQ(mover->Input()->Status & 0x4F, 0x0000);
  second->Input()->Status = 0x0040;
  second->CycleUpdate(&counters, nullptr);
  EXPECT_EQ(second->Input()->Status & 0x40, 0x40);
  // The legacy class has its own.
  OnaMoverLegacy* legacyMover = MakeMover<OnaMoverLegacy>(kMoverId + 2, "Mover3");
  EXPECT_TRUE(legacyMover->TakeOneTimeClear());
  EXPECT_FALSE(legacyMover->TakeOneTimeClear());
  EXPECT_FALSE(mover->TakeOneTimeClear());
}

// The drive system's output pass over the line's mover rows: only the
// included movers of the ranges run their cycle update; their commands are
// counted afresh into the line's record each pass.
TEST_F(OnaMoverTest, TheDriveSystemsMoverPassRunsTheIncludedMoversOfItsRanges) {
  OnaMover* first = MakeMover(kMoverId, "Mover1");
  OnaMover* second = MakeMover(kMoverId + 1, "Mover2");
  OnaMover* third = MakeMover(kMoverId + 2, "Mover3");
  ASSERT_EQ(SetUpSystem(), QB_OK);
  for (OnaMover* mover : {first, second, third}) {
    PlaceOn(mover, 0, 1, 100.0f);
    SetFlag(mover, MoverFlags::DriveEnabled, true);
    mover->Input()->Status = 0x0023;   // switched on
    mover->Output()->Control = 0x000F;  // asked to enable operation
  }
  modules[0].SetDriveState(7);
  first->TakeOneTimeClear();  // spend the class's one-time clear
  second->SetFlagIncluded(false);
  OnaCommutation drive;
  // No module table: the set-up stops after taking the registry.
  EXPECT_EQ(drive.Initialize(access->GetRegistry()), QB_DEV_INVALIDSTATE);
  drive.ResizeLineRecords(1, 1);
  // Rows 0 and 1 are the line's; row 2 belongs to another line.
  const ProcessingRange ranges[] = {MakeProcessingRange(0, 1), MakeProcessingRange(5, 4)};
  for (int pass = 0; pass < 2; ++pass) {
    drive.CollectMoverStates(0, ranges, 2);
    const StateCounter6 counted = drive.Line(0)->moverStates.LoadPublished();
    uint32_t total = 0;
    for (uint32_t count : counted.counts) total += count;
    EXPECT_EQ(total, 1u) << pass;  // the first mover only, counted once per pass
    EXPECT_EQ(counted.counts[5], 1u) << pass;
  }
  EXPECT_EQ(first->Input()->Status & 0x6F, 0x27);   // enabled by its update
  EXPECT_EQ(second->Input()->Status, 0x0023);       // not included: untouched
  EXPECT_EQ(third->Input()->Status, 0x0023);        // not in the ranges
  drive.CollectMoverStates(3, ranges, 2);           // a line past the records: nothing
  access->GetRegistry()->commutation = nullptr;
}

TEST_F(OnaMoverTest, SupervisionAndTheLostMover) {
  OnaMover* mover = BoundMover();
  OnaTarget& target = *mover->GetTarget();
  Table().SetDetectionState(*mover->Row(), 2);
  mover->Output()->SetPosition = 12.5;
  mover->Supervise(&logger);
  const ServolinInput& input = *mover->Input();
  EXPECT_EQ(input.ActPosition, double(target.partPosition));
  EXPECT_EQ(input.ActTrackPosition, 240.0);
  EXPECT_EQ(input.ActTrackObjectId, kTrackId);
  EXPECT_EQ(input.ActPartObjectId, kPartId);
  EXPECT_EQ(input.Status2 & 1, 1);
  EXPECT_EQ(*Table().DetectionState(*mover->Row()), 1u);
  EXPECT_EQ(*Table().HeldSetPosition(*mover->Row()), 12.5);
  EXPECT_EQ(Table().LastPositionRecord(*mover->Row())->PartObjectId, kPartId);
  mover->Supervise(&logger);
  EXPECT_EQ(input.Status2 & 1, 0);
  EXPECT_EQ(*Table().DetectionState(*mover->Row()), 0u);
  // The odometer counted from the placement.
  target.UpdatePosition(260.0f);
  mover->Supervise(&logger);
  EXPECT_EQ(Table().Odometer(*mover->Row())->distance, 20.0);
  EXPECT_TRUE(logger.reports.empty());

  // Lost: fault bit, flag 0x80 and message 9072 naming the target's part.
  target.part = part;
  target.RemoveFirstModule(false);
  target.RemoveFirstModule(false);
  ASSERT_EQ(target.present, 0);
  mover->Input()->Status = 0x0027;
  mover->Supervise(&logger);
  EXPECT_EQ(input.Status, (0x0027 & 0xFFB8) | 0x08);
  EXPECT_TRUE(mover->IsFlagActive());
  EXPECT_FALSE(mover->IsPositionValid());
  ASSERT_EQ(logger.reports.size(), 1u);
  const coretest::Report& lost = logger.reports[0];
  EXPECT_EQ(lost.id, 9072u);
  ASSERT_EQ(lost.texts.size(), 3u);
  EXPECT_EQ(lost.texts[0], "Mover1");
  EXPECT_EQ(lost.texts[1], "Kyr1");
  EXPECT_EQ(lost.texts[2], "PartA");
  ASSERT_EQ(lost.numbers.size(), 4u);
  EXPECT_EQ(lost.numbers[0], double(kMoverId));
  EXPECT_EQ(lost.numbers[1], double(coretest::kUnitId));
  EXPECT_EQ(lost.numbers[2], double(kPartId));
  EXPECT_FLOAT_EQ(lost.numbers[3], float(input.ActPosition));
  // A target that never had a part reports nothing.
  target.part = nullptr;
  mover->Supervise(&logger);
  EXPECT_EQ(logger.reports.size(), 1u);
}

TEST_F(OnaMoverTest, TrackChange) {
  OnaMover* mover = BoundMover();
  const uint32_t other = kOtherTrackId;
  // Only in OP.
  EXPECT_EQ(mover->SetObjPara(Core::MoverPid::CurrentTrackId, 4, &other, 0), QB_OK);
  EXPECT_EQ(Table().TrackChangeMailbox(*mover->Row())->requestedTrack.load(), 0u);
  ASSERT_EQ(mover->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(mover->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(mover->RequestTrackChange(2, &other), QB_DEV_SIZE);
  const uint32_t unknown = 0x03040009;
  EXPECT_EQ(mover->RequestTrackChange(4, &unknown), QB_DEV_INVALIDVALUE);
  const uint32_t same = kTrackId;
  EXPECT_EQ(mover->RequestTrackChange(4, &same), QB_OK);
  // Module 0 is not on the other track: dropped.
  EXPECT_EQ(mover->RequestTrackChange(4, &other), QB_OK);
  EXPECT_EQ(Table().TrackChangeMailbox(*mover->Row())->requestedTrack.load(), 0u);

  // Modules 1 and 2 are on both tracks: taken in the next cycle.
  PlaceOn(mover, 1, 2, 100.0f);
  ASSERT_EQ(mover->GetTarget()->trackPosition, 350.0f);
  EXPECT_EQ(mover->RequestTrackChange(4, &other), QB_OK);
  EXPECT_EQ(Table().TrackChangeMailbox(*mover->Row())->requestedTrack.load(), kOtherTrackId);
  mover->ApplyTrackChange();
  const OnaTarget& target = *mover->GetTarget();
  EXPECT_EQ(Table().TrackChangeMailbox(*mover->Row())->requestedTrack.load(), 0u);
  EXPECT_EQ(mover->GetCurrentTrackId(), kOtherTrackId);
  EXPECT_EQ(*Table().TrackTopology(*mover->Row()), &otherTopology);
  EXPECT_EQ(target.trackId, kOtherTrackId);
  EXPECT_EQ(target.moduleIndices[0], 0u);
  EXPECT_EQ(target.moduleIndices[1], 1u);
  EXPECT_EQ(target.trackPosition, 100.0f);
  EXPECT_EQ(target.partInfo.partObjectId, kOtherPartId);
  EXPECT_EQ(Table().Odometer(*mover->Row())->lastPosition, 100.0);
  // Nothing pending: nothing changes.
  mover->ApplyTrackChange();
  EXPECT_EQ(mover->GetCurrentTrackId(), kOtherTrackId);
  // Without active modules there is nothing to move.
  mover->GetTarget()->Clear();
  EXPECT_EQ(mover->RequestTrackChange(4, &same), QB_DEV_INVALIDSTATE);
}

// --- the legacy variant ---------------------------------------------------------------

class OnaMoverLegacyTest : public OnaMoverTest {
 protected:
  void SetUp() override {
    legacy = true;
    OnaMoverTest::SetUp();
  }
};

TEST_F(OnaMoverLegacyTest, ConstantsParametersAndEveryMoverLinked) {
  OnaMoverLegacy* linked = MakeMover<OnaMoverLegacy>(kMoverId, "Mover1");
  OnaMoverLegacy* mover = MakeMover<OnaMoverLegacy>(kMoverId + 1, "Mover2");
  EXPECT_EQ(mover->GetTypeFactor(), 30.0);
  EXPECT_EQ(mover->GetDriveLinkValueB(), 90.0);
  EXPECT_EQ(mover->GetDriveLinkValueA(), 300.0);
  EXPECT_EQ(mover->GetTarget(), nullptr);
  EXPECT_FALSE(mover->IsFreeRunning());
  EXPECT_EQ(Write<float>(mover, OnaMoverPid_::StartPosition, 1.0f), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(Write<uint8_t>(mover, OnaMoverPid_::Include, 1), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(Write<uint32_t>(mover, OnaMoverPid_::SecondValue, 0x40A00000), QB_OK);  // 5.0f
  // Every legacy mover needs its linked mover, also with id 0.
  EXPECT_EQ(Write<uint32_t>(mover, OnaMoverPid_::LinkedMoverObjectId, kMoverId), QB_OK);
  EXPECT_TRUE(QbFailed(SetUpSystem()));
  // Bound to the failed system until it goes.
  EXPECT_EQ(Write<uint32_t>(linked, OnaMoverPid_::LinkedMoverObjectId, kMoverId), QB_DEV_INVALIDSTATE);
  DestroySystem();
  EXPECT_EQ(Write<uint32_t>(linked, OnaMoverPid_::LinkedMoverObjectId, kMoverId), QB_OK);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  auto& legacySystem = *static_cast<OnaMoverSystemLegacy*>(system);
  EXPECT_EQ(access->GetRegistry()->moverSystemLegacy, &legacySystem);
  EXPECT_EQ(*legacySystem.LinkedMover(mover->SystemIndex()), linked);
  EXPECT_EQ(legacySystem.PositionOffset(mover->SystemIndex()), Float(0x40A00000));
  EXPECT_EQ(Write<uint32_t>(mover, OnaMoverPid_::SecondValue, 1), QB_DEV_INVALIDSTATE);
  uint32_t count = 9;
  ASSERT_EQ(Read(mover, OnaMoverPid_::ActiveModuleCount, count), QB_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace onamovertest
