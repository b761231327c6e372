// The drive object on fakes: its links and transitions with their events,
// the walk to the processing unit, image and telegram mapping, the module
// registry with its filing at the manager, the hand-overs and the interfaces.
#include <gtest/gtest.h>

#include <string>

#include "drive/CQbServolin.h"
#include "drive/CQbServolinManager.h"
#include "drive/DriveFakes.h"
#include "framework/object/InitListBuilder.h"
#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"

using namespace QbIoKyr;
using namespace drivetest;
using objtest::InitListBuilder;

namespace {

constexpr uint32_t kTask = 0x02010010;
constexpr uint32_t kOtherTask = 0x02010020;
constexpr uint32_t kUnitId = 0x03010000;
constexpr uint32_t kPartId = 0x03020000;
constexpr uint32_t kMoverId = 0x03030000;
// The test of the walk to OP expects axis number 0x012 from this id, which is 0x0120 without its
// last hex digit.
constexpr uint32_t kAxisId = 0x05000120;
constexpr uint32_t kDriveId = 0x05100100;

// Gives each test a fresh drive in INIT with its axis as parent. The unit, part, mover and axis
// are registered at the object server, while the modules are not: they reach the drive through its
// registry.
class DriveTest : public ::testing::Test {
 protected:
  // taskCycleNs is read here, so a new value set in a test body comes too late. Both tasks get it,
  // because the same settings object is reused and just the id and name change.
  void SetUp() override {
    qbstandin::TaskSettings settings;
    settings.objectId = kTask;
    settings.name = "Task A";
    settings.cycleTimeNs = taskCycleNs;
    ASSERT_NE(runtime.CreateTask(settings), nullptr);
    settings.objectId = kOtherTask;
    settings.name = "Task B";
    ASSERT_NE(runtime.CreateTask(settings), nullptr);
    for (FakeObject* o : std::initializer_list<FakeObject*>{&unit, &part, &mover, &axis})
      ASSERT_EQ(runtime.server.AddObject(o->objectId, static_cast<IComponentObject*>(o)), QB_OK);
    filter1.isFilter = true;
    filter2.isFilter = true;
    encoder.values[0x0510011Bu] = 3;

    drive = NewComponentObject<CQbServolin>();
    // The fixture's own reference. TearDown gives it back and expects zero, so a test must release
    // each reference it takes on the drive.
    drive->AddRef();
    drive->AdoptManager(CQbServolinManager::GetInstance(false));
    drive->SetObjectId(kDriveId);
    drive->SetParentId(kAxisId);
    drive->SetObjectName("Drive 1");
  }
  void TearDown() override {
    // Walks down one state at a time from wherever the test ended, relying on the state constants
    // rising from INIT to OP. A drive left in PREOP is not above SAFEOP or PREOP, so it makes just
    // the step to INIT.
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
      uint32_t state = 0;
      // Read again in each round, since the step before may have changed it.
      drive->GetObjState(&state);
      if (state > s) drive->SetObjState(s, &runtime.server, nullptr);
    }
    EXPECT_EQ(drive->Release(), 0u);  // and with it the manager
  }

  // The init list: both image links to the mover, the task, and extras.
  QbResult ToPreop(uint32_t task = kTask, InitListBuilder list = InitListBuilder()) {
    // The list is taken by value, so a caller's extras come first in it and the links and the task
    // follow. Each link is four 32-bit words, hence the 16 bytes below.
    const ImageLink in{kMoverId, 1, 0, 0}, out{kMoverId, 2, 0, 0};
    list.Add(1, &in, 16).Add(2, &out, 16).AddU32(0x03002060u, task);
    return drive->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data());
  }
  IServolinModuleRegistry* Registry() {
    void* out = nullptr;
    EXPECT_EQ(drive->QueryInterface(IID_IServolinModuleRegistry, &out), QB_OK);
    // Gives back the reference QueryInterface took. The returned pointer is borrowed and stays
    // valid while the fixture holds the drive.
    drive->Release();
    return static_cast<IServolinModuleRegistry*>(out);
  }
  // Interpolator, encoder, position and velocity control, filter 1 and
  // feed-forward, as they reach PREOP->SAFEOP.
  void LinkSix() {
    // An ASSERT that fails in here leaves just this helper, and the calling test runs on with
    // fewer modules linked.
    IServolinModuleRegistry* r = Registry();
    ASSERT_EQ(r->RegisterInterpolator(&interpolator), QB_OK);
    ASSERT_EQ(r->RegisterEncoder(&encoder), QB_OK);
    ASSERT_EQ(r->RegisterPositionControl(&position), QB_OK);
    ASSERT_EQ(r->RegisterVelocityControl(&velocity), QB_OK);
    ASSERT_EQ(r->RegisterFilter(&filter1), QB_OK);
    ASSERT_EQ(r->RegisterFeedForward(&feedForward), QB_OK);
  }
  // Steps through the states with no init list and stops at the first failure, returning its code.
  // The later states are then not tried, and a success code other than QB_OK is not passed on.
  QbResult Walk(std::initializer_list<uint32_t> states) {
    for (uint32_t s : states) {
      QbResult r = drive->SetObjState(s, &runtime.server, nullptr);
      if (QbFailed(r)) return r;
    }
    return QB_OK;
  }
  // Counts since the start of the test or the last Clear, so events of earlier transitions are
  // included unless the test clears the log.
  int Events(uint32_t id) {
    int n = 0;
    for (const auto& e : runtime.eventLogger.events.Snapshot()) n += e.id == id;
    return n;
  }
  std::vector<std::string> EventArguments(uint32_t id) {
    // The first event with this id decides. If there is none the result is empty, so a missing
    // event shows up as a failed comparison of the arguments.
    for (const auto& e : runtime.eventLogger.events.Snapshot())
      if (e.id == id) return e.arguments;
    return {};
  }

  // In nanoseconds: 250000 is 250 microseconds, or 4000 cycles per second.
  uint32_t taskCycleNs = 250000;
  // The 6264 is what the drive must report as its magnet plate type once it is in OP.
  FakeUnit unit{kUnitId, 6264, 0};
  // Middle link of the parent chain from mover to part to unit, which the drive climbs to find its
  // unit.
  FakeObject part{kPartId, "Part", kUnitId};
  FakeMover mover{kMoverId, kPartId, kTask};
  FakeAxis axis{kAxisId};
  // Shared by the modules, so it records the order of calls across them and not just within one.
  ExchangeJournal journal;
  FakeModule interpolator{0x05200001, "Interpolator", &journal};
  FakeModule encoder{0x05200002, "Encoder", &journal};
  FakeModule position{0x05200003, "Position", &journal};
  FakeModule velocity{0x05200004, "Velocity", &journal};
  FakeModule filter1{0x05200005, "Filter1", &journal};
  FakeModule feedForward{0x05200006, "FeedForward", &journal};
  FakeModule filter2{0x05200007, "Filter2", &journal};
  FakeModule tuning{0x05200008, "Tuning", &journal};
  // Declared after the fakes and therefore destroyed before them, so the server is gone before the
  // objects registered at it.
  qbstandin::Runtime runtime;
  CQbServolin* drive = nullptr;
};

TEST_F(DriveTest, ReachesOpWithItsModulesAndComesBack) {
  ASSERT_EQ(ToPreop(), QB_OK);
  // Addresses are compared, so the cast goes through the IComponentObject base, by which the axis
  // is expected to know the drive.
  EXPECT_EQ(axis.attach.attached, static_cast<IBaseInterface*>(static_cast<IComponentObject*>(drive)));
  EXPECT_EQ(drive->AxisNumber(), 0x012u);
  LinkSix();
  EXPECT_TRUE(drive->IsRegistered());
  EXPECT_EQ(drive->Context().CycleTimeNs, 250000u);
  ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);
  // The step to SAFEOP writes the drive's id, axis number and axis id into the mover.
  EXPECT_EQ(mover.WrittenU32(0x03080289u), kDriveId);
  EXPECT_EQ(mover.WrittenU32(0x03080288u), 0x012u);
  EXPECT_EQ(mover.WrittenU32(0x0308028Au), kAxisId);
  EXPECT_EQ(mover.writes[0x03080326u].size(), 8u);
  EXPECT_TRUE(drive->HoldsUnit());
  EXPECT_EQ(drive->UnitObjectId(), kUnitId);

  // Drops what earlier steps recorded, so the comparison below sees just the calls of SAFEOP->OP,
  // in their exact order.
  journal.clear();
  ASSERT_EQ(Walk({QB_STATE_OP}), QB_OK);
  EXPECT_TRUE(drive->InCaller());
  EXPECT_NE(drive->InputImage(), nullptr);
  EXPECT_NE(drive->OutputImage(), nullptr);
  EXPECT_EQ(drive->MagnetPlateType(), 6264u);
  EXPECT_EQ(drive->EncoderFeedbackMode(), 3u);
  EXPECT_EQ(drive->Record().CycleTimeNs, 250000u);
  // The hand-over: the context to position control, the record to the others.
  EXPECT_EQ(journal, (ExchangeJournal{"Position 5100205", "Velocity 5100204", "Encoder 5100204", "Filter1 5100204",
                                      "FeedForward 5100204"}));
  EXPECT_EQ(Events(5024) + Events(5025), 0);
  EXPECT_EQ(drive->CommandTelegram(), drive->CommandTelegram());  // internal buffers: no link list

  ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);
  EXPECT_FALSE(drive->InCaller());
  EXPECT_EQ(drive->InputImage(), nullptr);
  EXPECT_FALSE(drive->HoldsUnit());
  // Every image pointer taken from the mover must be returned when OP is left, or the counts
  // differ.
  EXPECT_EQ(mover.images.handedOut, mover.images.givenBack);
  // SAFEOP->OP again maps and walks again.
  ASSERT_EQ(Walk({QB_STATE_OP}), QB_OK);
  EXPECT_TRUE(drive->HoldsUnit());
  EXPECT_NE(drive->InputImage(), nullptr);
  ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_PREOP}), QB_OK);
  // Going back to PREOP empties the places, but the filing at the manager lasts until INIT. That
  // is why the modules have to link again while IsRegistered stays true.
  EXPECT_EQ(drive->PlaceInterface(CQbServolin::kInterpolator), nullptr);
  EXPECT_TRUE(drive->IsRegistered());
  // The modules link again and the drive reaches OP again.
  LinkSix();
  ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP, QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}), QB_OK);
  EXPECT_FALSE(drive->IsRegistered());
  // One detach after two rounds through OP: the axis link lasts from PREOP until INIT and is not
  // renewed in between.
  EXPECT_EQ(axis.attach.detaches, 1);
  EXPECT_EQ(mover.images.handedOut, mover.images.givenBack);
  // Just the module's own first reference is left, so the drive gave back what it took in both
  // rounds of linking.
  EXPECT_EQ(interpolator.refs, 1);
}

// A task id of 0 still lets the drive into PREOP. The missing task is noticed where the context is
// needed.
TEST_F(DriveTest, WithoutATaskItFailsWith9005) {
  ASSERT_EQ(ToPreop(0), QB_OK);
  ServolinContext context;
  EXPECT_EQ(drive->GetContext(&context), QbCode(0x98110712));
  EXPECT_EQ(Walk({QB_STATE_SAFEOP}), QbCode(0x98110712));
  // One event from the direct GetContext and one from the refused transition.
  EXPECT_EQ(Events(9005), 2);
}

TEST_F(DriveTest, SafeopToOpWithoutATaskIsRefused) {
  mover.values[0x03002060u] = 0;
  ASSERT_EQ(ToPreop(0), QB_OK);
  mover.values.erase(0x03002060u);  // the mover's task cannot be read: PS keeps that result
  // The refused step leaves the drive in PREOP, so the same step can be tried again below once the
  // mover is gone.
  EXPECT_LT(Walk({QB_STATE_SAFEOP}), 0);
  runtime.server.RemoveObject(kMoverId);
  ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);  // no mover: the manager's result
  // Earlier steps may have logged the same ids, and the counts below are meant for SAFEOP->OP
  // alone.
  runtime.eventLogger.events.Clear();
  EXPECT_EQ(Walk({QB_STATE_OP}), QbCode(0x9811071D));
  EXPECT_EQ(Events(9005), 1);
  EXPECT_EQ(Events(5024), 1);
  EXPECT_EQ(Events(5025), 1);
  // TearDown then walks the drive down with the mover registered again.
  runtime.server.AddObject(kMoverId, static_cast<IComponentObject*>(&mover));
}

TEST_F(DriveTest, ATaskOfCycleTimeZeroCountsAs250Microseconds) {
  qbstandin::TaskSettings settings;
  settings.objectId = 0x02010030;
  settings.cycleTimeNs = 0;
  ASSERT_NE(runtime.CreateTask(settings), nullptr);
  ASSERT_EQ(ToPreop(0x02010030), QB_OK);
  ServolinContext context;
  ASSERT_EQ(drive->GetContext(&context), QB_OK);
  // The zero is replaced before the other values are derived: 250000 ns gives 2.5e-4 s, and 1 /
  // 2.5e-4 gives 4000 Hz. A zero carried on would make the frequency a division by zero.
  EXPECT_EQ(context.CycleTimeNs, 250000u);
  EXPECT_DOUBLE_EQ(context.CycleTime, 2.5e-4);
  EXPECT_DOUBLE_EQ(context.CycleFrequency, 4000.0);
}

TEST_F(DriveTest, AMoverOfAnotherTaskIsReportedWithItsNameCut) {
  mover.name = std::string(50, 'm');
  // The drive runs on Task B while the mover belongs to Task A. The result code is the same as for
  // a missing task, so event 9004 instead of 9005 is what tells the two apart.
  ASSERT_EQ(ToPreop(kOtherTask), QB_OK);
  EXPECT_EQ(Walk({QB_STATE_SAFEOP}), QbCode(0x98110712));
  const auto args = EventArguments(9004);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "Drive 1");
  // Ids are reported in hex without prefix or leading zero, so 0x05100100 becomes 5100100. The
  // mover's name of 50 characters arrives with 39.
  EXPECT_EQ(args[1], "5100100");
  EXPECT_EQ(args[2], std::string(39, 'm'));
  EXPECT_EQ(args[3], "3030000");
}

TEST_F(DriveTest, AMoverOfAnotherVersionFailsWith9001) {
  mover.version[2] = 97;
  ASSERT_EQ(ToPreop(), QB_OK);
  EXPECT_EQ(Walk({QB_STATE_SAFEOP}), QbCode(0x9811070E));
  EXPECT_EQ(EventArguments(9001), (std::vector<std::string>{"Drive 1", "4.0.98.0", "Mover", "4.0.97.0"}));
  // The version is checked before the drive writes its ids, so a mover that does not match is left
  // untouched.
  EXPECT_TRUE(mover.writes.empty());
}

TEST_F(DriveTest, TheUnitIsFoundAsParentGrandparentOrNotAtAll) {
  struct Case {
    uint32_t moverParent;
    bool found;
  };
  // The unit is the mover's parent in the first case and the parent of its parent in the second.
  // The third parent id belongs to no registered object. Finding no unit is not an error: SAFEOP
  // is still reached and the unit id reads 0.
  for (Case c : {Case{kUnitId, true}, Case{kPartId, true}, Case{0x03099999, false}}) {
    mover.parentId = c.moverParent;
    ASSERT_EQ(ToPreop(), QB_OK);
    ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);
    EXPECT_EQ(drive->HoldsUnit(), c.found) << std::hex << c.moverParent;
    EXPECT_EQ(drive->UnitObjectId(), c.found ? kUnitId : 0u);
    // Back to INIT, so that the next round binds to the mover anew with its changed parent.
    ASSERT_EQ(Walk({QB_STATE_PREOP, QB_STATE_INIT}), QB_OK);
  }
}

TEST_F(DriveTest, MandatoryModulesAreCheckedAtSafeopToOp) {
  ASSERT_EQ(ToPreop(), QB_OK);
  IServolinModuleRegistry* r = Registry();
  ASSERT_EQ(r->RegisterInterpolator(&interpolator), QB_OK);
  ASSERT_EQ(r->RegisterEncoder(&encoder), QB_OK);
  ASSERT_EQ(r->RegisterPositionControl(&position), QB_OK);
  ASSERT_EQ(r->RegisterVelocityControl(&velocity), QB_OK);
  ASSERT_EQ(r->RegisterFilter(&filter1), QB_OK);
  EXPECT_FALSE(drive->IsRegistered());
  // Five of the six modules are enough for SAFEOP; the missing feed-forward stops the drive at the
  // next step.
  ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);
  EXPECT_EQ(Walk({QB_STATE_OP}), QB_E_POINTER);
  EXPECT_EQ(Events(9011), 1);
  // Counts cannot be negative, so a sum of 0 means none of these events came: the five modules
  // present are not reported.
  EXPECT_EQ(Events(9006) + Events(9007) + Events(9008) + Events(9009) + Events(9010), 0);
  // A refused step to OP leaves the drive outside the cyclic caller and without mapped images.
  EXPECT_FALSE(drive->InCaller());
  EXPECT_EQ(drive->InputImage(), nullptr);
  // Linking the missing module in SAFEOP completes the set, and OP is then reached without going
  // back to PREOP.
  ASSERT_EQ(r->RegisterFeedForward(&feedForward), QB_OK);  // filter 1 only: OP
  EXPECT_TRUE(drive->IsRegistered());
  EXPECT_EQ(Walk({QB_STATE_OP}), QB_OK);
}

TEST_F(DriveTest, TheRegistryTakesEachPlaceOnce) {
  ASSERT_EQ(ToPreop(), QB_OK);
  IServolinModuleRegistry* r = Registry();
  EXPECT_EQ(r->RegisterInterpolator(nullptr), QB_E_POINTER);
  // Place 7 is outside the range of places and gets its own code, different from that of a place
  // already taken.
  EXPECT_EQ(drive->RegisterModule(&interpolator, 7), QbCode(0x98110706));
  ASSERT_EQ(r->RegisterPositionControl(&position), QB_OK);
  // This module and the two local ones below are destroyed before TearDown runs, so the drive must
  // keep no reference to a module it refused.
  FakeModule second(0x05200013, "Position 2");
  EXPECT_EQ(r->RegisterPositionControl(&second), QbCode(0x9811070F));
  EXPECT_EQ(drive->PlaceObjectId(CQbServolin::kPositionControl), position.objectId);
  ASSERT_EQ(r->RegisterFilter(&filter1), QB_OK);
  ASSERT_EQ(r->RegisterFilter(&filter2), QB_OK);
  EXPECT_EQ(drive->FilterCount(), 2);
  FakeModule third(0x05200017, "Filter 3");
  third.isFilter = true;
  // Two filters are the limit. A third gets the same code as a second module for an occupied
  // place.
  EXPECT_EQ(r->RegisterFilter(&third), QbCode(0x9811070F));
  FakeModule mute(0x05200018, "Mute");
  // A module without the exchange interface is refused and its place stays empty, so the proper
  // encoder can still register further down.
  mute.answersExchange = false;
  EXPECT_EQ(r->RegisterEncoder(&mute), QB_E_POINTER);
  EXPECT_EQ(drive->PlaceInterface(CQbServolin::kEncoder), nullptr);
  ASSERT_EQ(r->RegisterInterpolator(&interpolator), QB_OK);
  ASSERT_EQ(r->RegisterEncoder(&encoder), QB_OK);
  ASSERT_EQ(r->RegisterVelocityControl(&velocity), QB_OK);
  ASSERT_EQ(r->RegisterFeedForward(&feedForward), QB_OK);
  EXPECT_TRUE(drive->IsRegistered());
  // The sixth mandatory kind of module triggers the filing. The tuning assistant is not needed for
  // it.
  EXPECT_EQ(drive->Manager()->DriveSlotCount(), 1u);
  ASSERT_EQ(r->RegisterTuningAssistant(&tuning), QB_OK);  // filed again: still one slot
  EXPECT_EQ(drive->Manager()->DriveSlotCount(), 1u);
  EXPECT_EQ(drive->Manager()->FilterBankOf().Store().StageCount(), 2u);
  // Both filters were attached to the bank's stages.
  EXPECT_EQ(filter1.stage.handle->Index, 0u);
  EXPECT_EQ(filter2.stage.handle->Index, 1u);

  // The read-only object ids of the places.
  struct Case {
    uint32_t pid, id;
  };
  for (Case c : {Case{0x05100400u, kDriveId}, Case{0x05100401u, interpolator.objectId},
                 Case{0x05100402u, encoder.objectId}, Case{0x05100403u, position.objectId},
                 Case{0x05100404u, velocity.objectId}, Case{0x05100405u, filter1.objectId},
                 Case{0x05100406u, feedForward.objectId}, Case{0x05100407u, filter2.objectId},
                 Case{0x05100408u, kMoverId}, Case{0x05100409u, tuning.objectId}}) {
    // Size and data are passed by reference and can be changed by the call, so they are set anew
    // for each id.
    uint32_t value = 0, size = 4;
    void* data = &value;
    EXPECT_EQ(drive->GetObjPara(c.pid, size, data, 0), QB_OK) << std::hex << c.pid;
    EXPECT_EQ(value, c.id) << std::hex << c.pid;
  }
  uint64_t wide = 0;
  uint32_t size = 8;
  void* data = &wide;
  // The size must match exactly: a buffer of 8 bytes is refused although the value would fit, and
  // the size comes back as the 4 bytes needed.
  EXPECT_EQ(drive->GetObjPara(0x05100401u, size, data, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 4u);
}

TEST_F(DriveTest, AfterFilingAFilterReturnsOnlyIntoAFiledStage) {
  ASSERT_EQ(ToPreop(), QB_OK);
  LinkSix();
  ASSERT_TRUE(drive->IsRegistered());
  IServolinModuleRegistry* r = Registry();
  // There is room for a second filter in the drive, but filing with one filter fixed the number of
  // stages. The code therefore differs from the one for a third filter.
  EXPECT_EQ(r->RegisterFilter(&filter2), QbCode(0x9811070A));  // the drive was filed with one filter
  ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_PREOP}), QB_OK);
  LinkSix();  // filter 1 comes back into its stage
  EXPECT_EQ(drive->FilterCount(), 1);
  EXPECT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
}

TEST_F(DriveTest, OperatingModeOneAddsTheRecomputeNotice) {
  // This value in the unit is the operating mode the drive reads on its way to OP.
  unit.values[0x0308022Cu] = 1;
  ASSERT_EQ(ToPreop(), QB_OK);
  LinkSix();
  ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);
  journal.clear();
  ASSERT_EQ(Walk({QB_STATE_OP}), QB_OK);
  // Five hand-overs, as in the plain walk to OP, and then two notices, which go to position and
  // velocity control after the others have had their record.
  ASSERT_EQ(journal.size(), 7u);
  EXPECT_EQ(journal[5], "Position 5101000");
  EXPECT_EQ(journal[6], "Velocity 5101000");
}

// The telegram link list and switch, the NC object's state, and the mapping.
struct TelegramCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // How many of the two links are written: 1 gives a list of 16 bytes, 2 gives 32.
  uint32_t entries;
  uint32_t telegramSwitch;
  uint32_t axisState;
  // What the axis answers when its state is read and when it is changed.
  QbResult stateRead, stateChange;
  // Size in the command link. The cases show 16 being mapped and 8 refused.
  uint32_t commandSize;
  bool refuseArea3;
  // Whether the pointer lies in the axis's area afterwards. If false, the drive's pointer is
  // somewhere else.
  bool commandMapped, statusMapped;
  uint32_t event;  // 0: none
  QbResult result;
  uint32_t axisStateAfter;
};

class DriveTelegramTest : public DriveTest, public ::testing::WithParamInterface<TelegramCase> {};

TEST_P(DriveTelegramTest, MapsTheTelegramAsItsLinksSay) {
  const TelegramCase& c = GetParam();
  axis.state = c.axisState;
  axis.stateReadResult = c.stateRead;
  axis.stateChangeResult = c.stateChange;
  if (c.refuseArea3) axis.images.refusals[3] = QB_DEV_SIZE;
  InitListBuilder list;
  // The first entry is expected at offset 4 of the axis's area 2 for commands, the second at
  // offset 8 of its area 3 for status.
  const TelegramLink links[2] = {{kAxisId, 0, 4, c.commandSize}, {kAxisId, 0, 8, 32}};
  list.Add(0x03000029u, links, 16 * c.entries).AddU32(0x03008035u, c.telegramSwitch);
  ASSERT_EQ(ToPreop(kTask, list), QB_OK);
  LinkSix();
  ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);
  // Leaves just the events of the step to OP for the checks below.
  runtime.eventLogger.events.Clear();
  EXPECT_EQ(drive->SetObjState(QB_STATE_OP, &runtime.server, nullptr), c.result);
  uint8_t* areaCommand = axis.images.areas[2].data() + 4;
  uint8_t* areaStatus = axis.images.areas[3].data() + 8;
  EXPECT_EQ(drive->CommandTelegram() == areaCommand, c.commandMapped);
  EXPECT_EQ(drive->StatusTelegram() == areaStatus, c.statusMapped);
  if (c.commandMapped) EXPECT_EQ(areaCommand[0] | areaCommand[15], 0);  // cleared
  // This is offset 4 + 16 = 20 of the area, the first byte behind the command telegram. It still
  // holds the fill value, so the clearing stopped in time.
  if (c.commandMapped) EXPECT_EQ(areaCommand[16], 0xAA);                  // 16 bytes only
  if (c.event) EXPECT_GE(Events(c.event), 1);
  // The four telegram events exclude each other here: a case may raise its own one but none of the
  // rest.
  for (uint32_t id : {9012u, 9013u, 9014u, 9015u})
    if (id != c.event) EXPECT_EQ(Events(id), 0) << id;
  EXPECT_EQ(axis.state, c.axisStateAfter);
  // The drive's own areas 2 and 3 are where its pointers are.
  void* at = nullptr;
  uint32_t size = 16;
  // After a refused step the drive is still in SAFEOP, so the walk back from OP applies just to
  // the cases that succeed.
  if (QbSucceeded(c.result)) {
    ASSERT_EQ(drive->GetDataAreaPointer(2, 0, size, &at, 0), QB_OK);
    EXPECT_EQ(at, drive->CommandTelegram());
    ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);
    EXPECT_EQ(axis.images.handedOut, axis.images.givenBack);
  }
}

// Failure given by the fake axis. In the cases that use it the drive still reaches OP, since
// trouble with the axis's state is reported as an event and not as the drive's result.
constexpr QbResult kFail = QbCode(0x98110704);
// An axis in SAFEOP is moved to OP, one in PREOP is left there with event 9013, and one whose
// state cannot be read is not touched. Event 9015 has two outcomes: an area the axis refuses makes
// the step fail with the axis's code, while a link of 8 bytes just leaves the command telegram
// unmapped and OP is reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriveTelegramTest,
    ::testing::Values(
        TelegramCase{"OneEntry", 1, 1, QB_STATE_OP, QB_OK, QB_OK, 16, false, false, false, 0, QB_OK, QB_STATE_OP},
        TelegramCase{"SwitchOff", 2, 0, QB_STATE_OP, QB_OK, QB_OK, 16, false, false, false, 0, QB_OK, QB_STATE_OP},
        TelegramCase{"InOp", 2, 1, QB_STATE_OP, QB_OK, QB_OK, 16, false, true, true, 0, QB_OK, QB_STATE_OP},
        TelegramCase{"InSafeop", 2, 1, QB_STATE_SAFEOP, QB_OK, QB_OK, 16, false, true, true, 0, QB_OK, QB_STATE_OP},
        TelegramCase{"InPreop", 2, 1, QB_STATE_PREOP, QB_OK, QB_OK, 16, false, true, true, 9013, QB_OK,
                     QB_STATE_PREOP},
        TelegramCase{"NotMovedToOp", 2, 1, QB_STATE_SAFEOP, QB_OK, kFail, 16, false, true, true, 9012, QB_OK,
                     QB_STATE_SAFEOP},
        TelegramCase{"StateUnread", 2, 1, QB_STATE_OP, kFail, QB_OK, 16, false, true, true, 9014, QB_OK,
                     QB_STATE_OP},
        TelegramCase{"StatusRefused", 2, 1, QB_STATE_OP, QB_OK, QB_OK, 16, true, true, false, 9015, QB_DEV_SIZE,
                     QB_STATE_OP},
        TelegramCase{"EightByteEntry", 2, 1, QB_STATE_OP, QB_OK, QB_OK, 8, false, false, true, 9015, QB_OK,
                     QB_STATE_OP}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveTest, ParametersAndDataAreas) {
  ASSERT_EQ(ToPreop(), QB_OK);
  uint32_t value = 7;
  EXPECT_EQ(drive->SetObjPara(0x03002103u, 4, &value, 0), QB_OK);
  EXPECT_EQ(drive->SetObjPara(0x03002103u, 2, &value, 0), QB_DEV_SIZE);
  EXPECT_EQ(drive->SetObjPara(0x03002090u, 2, &value, 0), QB_OK);
  EXPECT_EQ(drive->SetObjPara(0x03002060u, 4, &value, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(drive->SetObjPara(0x05101234u, 4, &value, 0), QB_DEV_UNKNOWNPARA);
  // Unlike the id above, this one returns a success code: the write is accepted and has no effect.
  EXPECT_EQ(drive->SetObjPara(0x0510F234u, 4, &value, 0), QB_S_IGNORED);
  // The link list: sized by its first write.
  uint32_t size = 16;
  uint8_t buffer[64] = {};
  void* data = buffer;
  // Before the first write there is no list to read, which is an error and not an empty result.
  EXPECT_EQ(drive->GetObjPara(0x03000029u, size, data, 0), QB_DEV_INVALIDVALUE);
  // An empty write is accepted and does not yet fix the size, as the 48 bytes further down are
  // still taken.
  EXPECT_EQ(drive->SetObjPara(0x03000029u, 0, nullptr, 0), QB_OK);
  // Entries are 16 bytes, so 12 is no whole number of them. The 48 bytes below are three entries
  // and fix the size, after which even two whole entries (32) are refused.
  EXPECT_EQ(drive->SetObjPara(0x03000029u, 12, buffer, 0), QB_DEV_SIZE);
  EXPECT_EQ(drive->SetObjPara(0x03000029u, 48, buffer, 0), QB_OK);
  EXPECT_EQ(drive->SetObjPara(0x03000029u, 32, buffer, 0), QB_DEV_SIZE);
  size = 64;
  EXPECT_EQ(drive->GetObjPara(0x03000029u, size, data, 0), QB_OK);
  // A larger buffer is allowed for the list, and the size is cut to the bytes it really holds.
  EXPECT_EQ(size, 48u);
  MotorData motor{};
  motor.PoleCount = 12;
  EXPECT_EQ(drive->SetObjPara(0x05100104u, 72, &motor, 0), QB_OK);
  ServolinContext context;
  ASSERT_EQ(drive->GetContext(&context), QB_OK);
  EXPECT_EQ(context.Motor.PoleCount, 12u);
  // Versions.
  size = 0;
  data = nullptr;
  EXPECT_EQ(drive->GetObjPara(0x05100243u, size, data, 0), QB_OK);
  EXPECT_STREQ(static_cast<const char*>(data), "4.0.98.0");
  void* pointer = nullptr;
  size = 16;
  EXPECT_EQ(drive->GetObjParaPtr(0x05100245u, size, &pointer), QB_OK);
  size = 0;
  // Without a place for the pointer the call is a query for the size. With one, the size has to be
  // exactly 16, so 32 is refused below.
  EXPECT_EQ(drive->GetObjParaPtr(0x05100245u, size, nullptr), QB_OK);
  EXPECT_EQ(size, 16u);
  size = 32;
  EXPECT_EQ(drive->GetObjParaPtr(0x05100245u, size, &pointer), QB_DEV_SIZE);
  EXPECT_EQ(drive->GetObjParaPtr(0x05100400u, size, &pointer), QB_DEV_UNKNOWNPARA);
  // Data areas: 1 the monitor record, 2 and 3 the internal telegram buffers.
  struct Case {
    uint32_t area, offset, size, flags;
    QbResult result;
    uint32_t sizeAfter;
  };
  // The record has 168 bytes, so 16 from offset 160 would end at 176 and are refused; with flag 1
  // the size is cut to the 8 that remain. In the 32-byte telegram buffer offset 31 still holds one
  // byte, while offset 32 is already outside.
  for (Case c : {Case{1, 0, 168, 0, QB_OK, 168}, Case{1, 160, 16, 0, QB_DEV_SIZE, 16},
                 Case{1, 160, 16, 1, QB_OK, 8}, Case{2, 0, 16, 0, QB_OK, 16}, Case{3, 31, 1, 0, QB_OK, 1},
                 Case{3, 32, 1, 0, QB_DEV_INVALIDVALUE, 1}, Case{4, 0, 4, 0, QB_DEV_NODATAAREA, 4}}) {
    uint32_t s = c.size;
    void* at = nullptr;
    EXPECT_EQ(drive->GetDataAreaPointer(c.area, c.offset, s, &at, c.flags), c.result) << c.area << " " << c.offset;
    EXPECT_EQ(s, c.sizeAfter) << c.area << " " << c.offset;
  }
  uint32_t left = 0;
  // Size 0 and no pointer ask how much is left behind the offset: 32 - 8 = 24.
  EXPECT_EQ(drive->GetDataAreaPointer(3, 8, left, nullptr, 0), QB_OK);
  EXPECT_EQ(left, 24u);
}

TEST_F(DriveTest, InterfacesOfTheDrive) {
  void* out = nullptr;
  EXPECT_EQ(drive->QueryInterface(IID_IDriveExchange, &out), QB_DEV_NOIFACE);  // no interpolator yet
  for (const QbGuid& iid : {IID_IDriveLink, IID_IServolinDrive, IID_IAdiImage, IID_IParameterPointer, IID_ICyclic,
                            IID_IServolinModuleRegistry}) {
    ASSERT_EQ(drive->QueryInterface(iid, &out), QB_OK);
    // A successful query takes a reference, which must be given back here or TearDown's count is
    // not zero.
    static_cast<IBaseInterface*>(out)->Release();
  }
  ASSERT_EQ(drive->QueryInterface(IID_IDriveLink, &out), QB_OK);
  IDriveLink* link = static_cast<IDriveLink*>(out);
  EXPECT_EQ(link->Reserved3(), QB_OK);
  IComponentObject* object = nullptr;
  EXPECT_EQ(link->GetObject(nullptr), QB_E_POINTER);
  ASSERT_EQ(link->GetObject(&object), QB_OK);
  EXPECT_EQ(object, static_cast<IComponentObject*>(drive));
  EXPECT_EQ(static_cast<ObjectBase*>(drive)->ObjectId(), kDriveId);  // slot 18, as the simulation reads it
  link->Release();

  ASSERT_EQ(ToPreop(), QB_OK);
  ASSERT_EQ(Registry()->RegisterInterpolator(&interpolator), QB_OK);
  ASSERT_EQ(drive->QueryInterface(IID_IDriveExchange, &out), QB_OK);
  // The drive passes this query on to its interpolator, so the reference belongs to that module
  // and the Release below goes there. It also explains why the interface was missing before the
  // module was linked.
  EXPECT_EQ(out, static_cast<IDriveExchange*>(&interpolator.exchange));
  static_cast<IBaseInterface*>(out)->Release();

  IServolinFilterStage* stage = nullptr;
  EXPECT_EQ(drive->GetFilterStage(0, &stage), QbCode(0x98110706));  // no filter yet
  ASSERT_EQ(Registry()->RegisterFilter(&filter1), QB_OK);
  ASSERT_EQ(drive->GetFilterStage(0, &stage), QB_OK);
  EXPECT_EQ(stage, static_cast<IServolinFilterStage*>(&filter1.stage));
  // GetFilterStage hands out a reference of its own. An index at or above the number of linked
  // filters is refused.
  stage->Release();
  EXPECT_EQ(drive->GetFilterStage(1, &stage), QbCode(0x98110706));
}

// Borrowed in the same way as the pointer from Registry(): the reference is returned at once and
// the caller must not release it.
IServolinTuning* TuningOf(CQbServolin* drive) {
  void* out = nullptr;
  EXPECT_EQ(drive->QueryInterface(IID_IServolinDriveTuning, &out), QB_OK);
  drive->Release();
  return static_cast<IServolinTuning*>(out);
}

TEST_F(DriveTest, TuningValuesReachTheModulesParameters) {
  ASSERT_EQ(ToPreop(), QB_OK);
  IServolinTuning* tuning = TuningOf(drive);
  double value = -1.0;
  // An index whose module is not linked gets its own code, distinct from an unknown index.
  EXPECT_EQ(tuning->GetTuningValue(4, &value), QbCode(0x98110718));  // no position control yet
  LinkSix();
  position.values[0x05100120u] = 3;
  velocity.values[0x05100128u] = 1;
  position.reals[0x05100121u] = 0.25;
  // Each index leads to one module and one parameter. Index 4 is an integer of position control
  // and is converted to double, while index 0 is read as a double directly.
  EXPECT_EQ(tuning->GetTuningValue(4, &value), QB_OK);
  EXPECT_EQ(value, 3.0);
  EXPECT_EQ(tuning->GetTuningValue(0, &value), QB_OK);
  EXPECT_EQ(value, 0.25);
  EXPECT_EQ(tuning->SetTuningValue(13, 2.7), QB_OK);
  // The fraction is cut off and not rounded when the target is an integer: 2.7 is written as 2, in
  // 4 bytes. Index 10 leads to a double and is written in 8.
  EXPECT_EQ(velocity.WrittenU32(0x05100128u), 2u);
  EXPECT_EQ(velocity.writes[0x05100128u].size(), 4u);
  EXPECT_EQ(tuning->SetTuningValue(10, 1.5), QB_OK);
  EXPECT_EQ(velocity.writes[0x05100129u].size(), 8u);
  EXPECT_EQ(tuning->GetTuningValue(20, &value), QB_E_NOTIMPL);
  EXPECT_EQ(tuning->SetTuningValue(20, 1.0), QB_E_NOTIMPL);
  // Indexes 21 and 136 are not in the table at all, whereas 20 is known but not implemented. Index
  // 101 is known too and reaches its module, which has no such parameter here.
  EXPECT_EQ(tuning->GetTuningValue(21, &value), QbCode(0x98110704));
  EXPECT_EQ(tuning->SetTuningValue(136, 1.0), QbCode(0x98110704));
  EXPECT_EQ(tuning->GetTuningValue(101, &value), QB_DEV_UNKNOWNPARA);  // the module's answer
  EXPECT_EQ(tuning->Reserved5(), QB_E_NOTIMPL);
  double seconds = 0;
  EXPECT_EQ(tuning->GetCycleTime(&seconds), QB_OK);
  EXPECT_DOUBLE_EQ(seconds, 2.5e-4);
  EXPECT_EQ(tuning->SetOperationModeByte(0x0B), QB_OK);
  uint8_t mode = 0;
  EXPECT_EQ(tuning->GetOperationModeByte(&mode), QB_OK);
  EXPECT_EQ(mode, 0x0B);
}

TEST_F(DriveTest, PreparingABodePlotNeutralisesAndHandsOverTheOldValues) {
  struct Case {
    int32_t kind;
    uint8_t mode;
  };
  ASSERT_EQ(ToPreop(), QB_OK);
  LinkSix();
  // The kind of plot decides the operation mode byte: 17 gives 10, 2 gives 9 and 3 gives 8. The
  // values are set again in each round because the one before has neutralised them.
  for (Case c : {Case{17, 10}, Case{2, 9}, Case{3, 8}}) {
    position.values[0x05100120u] = 3;
    velocity.values[0x05100128u] = 2;
    feedForward.reals[0x05100133u] = 0.5;
    feedForward.reals[0x0510014Du] = 0.125;
    encoder.values[0x0510011Au] = 2;
    FakeTuningClient client;
    IServolinTuning* tuning = TuningOf(drive);
    EXPECT_EQ(tuning->PrepareBodePlot(&client, c.kind), QB_OK);
    // The client gets the old values with their tuning indexes, in this order, before they are
    // lost. The integers are set to 1 in both controls and to 0 in the encoder, the feed-forward
    // values to 0.
    EXPECT_EQ(client.taken, (std::vector<std::pair<uint8_t, double>>{{4, 3.0}, {13, 2.0}, {100, 0.5}, {110, 0.125},
                                                                       {135, 2.0}}));
    EXPECT_EQ(position.values[0x05100120u], 1u);
    EXPECT_EQ(velocity.values[0x05100128u], 1u);
    EXPECT_EQ(feedForward.reals[0x05100133u], 0.0);
    EXPECT_EQ(feedForward.reals[0x0510014Du], 0.0);
    EXPECT_EQ(encoder.values[0x0510011Au], 0u);
    uint8_t mode = 0;
    tuning->GetOperationModeByte(&mode);
    EXPECT_EQ(mode, c.mode) << c.kind;
    // Preparing keeps no reference to the client; StartBodePlot is what takes one.
    EXPECT_EQ(client.refs, 1);
  }
}

TEST_F(DriveTest, APrepareWhoseSecondGetFailsChangesOnlyPositionControl) {
  ASSERT_EQ(ToPreop(), QB_OK);
  LinkSix();
  position.values[0x05100120u] = 3;
  // The values are handled one after the other: read, handed to the client, neutralised. Refusing
  // the read of the second one therefore ends the work after position control is already changed,
  // and the operation mode stays unset.
  velocity.readRefusals[0x05100128u] = QB_DEV_UNKNOWNPARA;
  feedForward.reals[0x05100133u] = 0.5;
  FakeTuningClient client;
  EXPECT_EQ(TuningOf(drive)->PrepareBodePlot(&client, 17), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(position.values[0x05100120u], 1u);
  // The client holds the old value 3 of position control, the single value that was changed.
  EXPECT_EQ(client.taken.size(), 1u);
  // count is used because indexing the map would create the entry it is asking about.
  EXPECT_EQ(feedForward.writes.count(0x05100133u), 0u);
  EXPECT_EQ(drive->OperationModeWord(), 0u);
}

TEST_F(DriveTest, StartAndEndOfABodePlot) {
  IServolinTuning* tuning = TuningOf(drive);
  FakeTuningClient client;
  FakeBodeData data;
  EXPECT_EQ(tuning->StartBodePlot(nullptr, &data), QB_E_POINTER);
  EXPECT_EQ(tuning->StartBodePlot(&client, nullptr), QB_E_POINTER);
  EXPECT_EQ(tuning->EndBodePlot(nullptr), QB_E_POINTER);
  EXPECT_EQ(tuning->PrepareBodePlot(nullptr, 1), QB_E_POINTER);
  // Starting needs no modules and no PREOP: the drive is still in INIT here.
  ASSERT_EQ(tuning->StartBodePlot(&client, &data), QB_OK);
  EXPECT_TRUE(drive->BodePlotActive());
  // The drive holds the client for as long as the plot is active, and ending it returns that
  // reference.
  EXPECT_EQ(client.refs, 2);
  ASSERT_EQ(tuning->EndBodePlot(&client), QB_OK);
  EXPECT_FALSE(drive->BodePlotActive());
  EXPECT_EQ(client.refs, 1);
}

}  // namespace
