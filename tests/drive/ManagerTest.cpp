// The drive manager: groups by context, slots by task, the filter stages of
// the filed drives in the bank and their attaches, unlinking, redesigns, the
// event reporter, its parameters and interface answers.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>

#include "drive/CQbServolinManager.h"
#include "drive/ControlElements.h"
#include "drive/ServolinEvents.h"
#include "drive/ManagerFakes.h"
#include "server/Runtime.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

constexpr uint32_t kTaskA = 0x02010010;
constexpr uint32_t kTaskB = 0x02010020;

// Holds one manager and one IServolinManager interface to it for each test. Tests register fake
// drives through the interface and check the outcome on the drives' fields, the manager's
// parameters and its filter bank.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = CQbServolinManager::GetInstance(false);
    ASSERT_NE(manager, nullptr);
    void* out = nullptr;
    ASSERT_EQ(manager->QueryInterface(IID_IServolinManager, &out), QB_OK);
    iface = static_cast<IServolinManager*>(out);
  }
  // The interface from SetUp has its own reference and is given back first. Expecting 0 afterwards
  // makes each test a leak check: a reference taken in a test body and not released fails here.
  // The drives are still alive at this point, since members are destroyed after TearDown.
  void TearDown() override {
    iface->Release();
    EXPECT_EQ(manager->Release(), 0u);  // the test's was the only reference
  }

  // Passes an index to the manager even if the caller wants none. Its start value would show up in
  // `group` if a registration did not write the index.
  QbResult Register(FakeDrive& drive, uint32_t* group = nullptr) {
    uint32_t index = 0xFFFFFFFFu;
    QbResult r = iface->RegisterDrive(&drive, &index);
    if (group) *group = index;
    return r;
  }
  uint32_t ReadU32(uint32_t pid) {
    uint32_t value = 0xDEADBEEF, size = 4;
    void* data = &value;
    EXPECT_EQ(manager->GetObjPara(pid, size, data, 0), QB_OK) << std::hex << pid;
    return value;
  }

  // Drives live as long as the fixture: the manager holds them until it goes.
  template <typename... A>
  FakeDrive& Drive(A... args) {
    // A deque does not move its elements when it grows at the end, so references returned earlier
    // stay valid as more drives are added. A vector would not do: it would have to move drives,
    // which cannot be moved.
    return drives.emplace_back(args...);
  }

  std::deque<FakeDrive> drives;
  qbstandin::Runtime runtime;
  CQbServolinManager* manager = nullptr;
  IServolinManager* iface = nullptr;
};

// Groups are numbered in the order their contexts first appear. The first two drives share 0, six
// poles open group 1 and the 500000 ns cycle opens group 2, although all four run in the same
// task. Slots are counted per drive, so there are four slots for three groups.
TEST_F(ManagerTest, DrivesOfEqualContextShareAGroup) {
  FakeDrive& first = Drive(kTaskA);
  FakeDrive& second = Drive(kTaskA);
  FakeDrive& otherPoles = Drive(kTaskA, 6);
  FakeDrive& otherCycle = Drive(kTaskA, 4, 500000);
  uint32_t groups[4] = {};
  ASSERT_EQ(Register(first, &groups[0]), QB_OK);
  ASSERT_EQ(Register(second, &groups[1]), QB_OK);
  ASSERT_EQ(Register(otherPoles, &groups[2]), QB_OK);
  EXPECT_EQ(groups[0], 0u);
  EXPECT_EQ(groups[1], 0u);
  EXPECT_EQ(groups[2], 1u);
  EXPECT_EQ(ReadU32(kPidGroupCount), 2u);
  ASSERT_EQ(Register(otherCycle, &groups[3]), QB_OK);
  EXPECT_EQ(groups[3], 2u);
  EXPECT_EQ(ReadU32(kPidGroupCount), 3u);
  EXPECT_EQ(ReadU32(kPidDriveSlotCount), 4u);
  for (FakeDrive* d : {&first, &second, &otherPoles, &otherCycle}) EXPECT_EQ(d->refs, 2);  // the list's
}

TEST_F(ManagerTest, TheGroupKeyIsTheDigestOfCycleTimeAndMotorData) {
  // The contexts differ in CycleTime and GroupIndex, yet their keys must match. A change of 1e-9
  // in one motor value must then separate them, so there is no tolerance: values that are merely
  // close land in different groups.
  ServolinContext a, b;
  a.CycleTimeNs = b.CycleTimeNs = 250000;
  a.CycleTime = 1.0;  // not part of the key
  a.GroupIndex = 7;
  EXPECT_TRUE(ComputeContextKey(a) == ComputeContextKey(b));
  b.Motor.M3 = 1e-9;
  EXPECT_FALSE(ComputeContextKey(a) == ComputeContextKey(b));
  // MD5 (RFC 1321) of 90 D0 03 00 (250000) and 72 zero bytes, by a second
  // implementation (Python's hashlib).
  ServolinContext plain;
  plain.CycleTimeNs = 250000;
  // 250000 is 0x0003D090, which little-endian order turns into 90 D0 03 00. The digest covers 76
  // bytes in all, so a change to the size, order or defaults of the hashed fields breaks this
  // comparison and with it the grouping.
  const uint8_t expected[16] = {0x5c, 0xfc, 0x86, 0x14, 0xb4, 0x32, 0x6a, 0x1a,
                                0x9b, 0x88, 0xb1, 0xdf, 0xf4, 0xc6, 0xd1, 0x36};
  const ContextKey key = ComputeContextKey(plain);
  ::testing::Message m;
  for (uint8_t byte : key.bytes) m << std::hex << int(byte) << " ";
  EXPECT_EQ(std::memcmp(key.bytes, expected, 16), 0) << m;
}

// The third registration has to insert: a1 takes slot 0, b slot 1, then a2 joins its task's run at
// 1 and pushes b to 2. A drive is told its slot again just when it changes, hence two entries for
// b and one for a1.
TEST_F(ManagerTest, DrivesOfOneTaskLieInOneRunOfSlots) {
  FakeDrive& a1 = Drive(kTaskA);
  FakeDrive& b = Drive(kTaskB);
  FakeDrive& a2 = Drive(kTaskA);
  ASSERT_EQ(Register(a1), QB_OK);
  ASSERT_EQ(Register(b), QB_OK);
  ASSERT_EQ(Register(a2), QB_OK);
  EXPECT_EQ(a1.slot, 0u);
  EXPECT_EQ(a2.slot, 1u);
  EXPECT_EQ(b.slot, 2u);
  EXPECT_EQ(b.toldSlots, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(a1.toldSlots, (std::vector<uint32_t>{0}));
}

// `other` is filed first and takes group 0 and slot 0, so the drive under test lands in group 1
// and slot 1 and a wrong zero cannot pass unnoticed. Registering it again must add no slot, stage
// or reference, but does attach its stage a second time.
TEST_F(ManagerTest, ADriveRegisteredTwiceKeepsOneSlotAndOneRange) {
  AttachJournal journal;
  FakeFilterStage stage("A0", &journal);
  FakeDrive& drive = Drive(kTaskA, 6);
  drive.filters = {&stage};
  FakeDrive& other = Drive(kTaskA);
  ASSERT_EQ(Register(other), QB_OK);
  uint32_t first = 0, again = 0;
  ASSERT_EQ(Register(drive, &first), QB_OK);
  ASSERT_EQ(Register(drive, &again), QB_OK);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(again, 1u);
  EXPECT_EQ(ReadU32(kPidDriveSlotCount), 2u);
  EXPECT_EQ(manager->FilterBankOf().Store().StageCount(), 1u);
  EXPECT_EQ(drive.refs, 2);
  EXPECT_EQ(journal, (AttachJournal{"A0", "A0"}));  // attached to the stage it was filed with
  // Slot 1, place 0: the handle after the second attach must be the one in the current bank.
  EXPECT_EQ(stage.handle, manager->FilterBankOf().Current()->StageHandle(1, 0));
}

// An unreadable task gets the manager's own code, whereas a failing context has its code passed on
// unchanged. Both drives must leave no trace: no group, no slot, and for the first a reference
// count back at 1.
TEST_F(ManagerTest, ADriveWhoseTaskOrContextCannotBeReadIsNotFiled) {
  FakeDrive& noTask = Drive(kTaskA);
  noTask.taskReadable = false;
  EXPECT_EQ(Register(noTask), QbCode(0x9811070A));
  FakeDrive& noContext = Drive(kTaskA);
  noContext.contextResult = QbCode(0x98110712);
  EXPECT_EQ(Register(noContext), QbCode(0x98110712));
  EXPECT_EQ(ReadU32(kPidGroupCount), 0u);
  EXPECT_EQ(ReadU32(kPidDriveSlotCount), 0u);
  EXPECT_EQ(noTask.refs, 1);
  EXPECT_EQ(iface->RegisterDrive(nullptr, nullptr), QB_E_POINTER);
}

// `never` has the same task and context as the filed drive, so a search by content would wrongly
// find it. Unlinking gives back the list's reference but keeps the slot, so the slots of other
// drives need not shift.
TEST_F(ManagerTest, UnlinkingFindsTheDriveByItsIdentity) {
  FakeDrive& filed = Drive(kTaskA);
  FakeDrive& never = Drive(kTaskA);
  ASSERT_EQ(Register(filed), QB_OK);
  EXPECT_EQ(iface->UnlinkDrive(&never), QbCode(0x98110706));
  EXPECT_EQ(iface->UnlinkDrive(nullptr), QB_E_POINTER);
  EXPECT_EQ(iface->UnlinkDrive(&filed), QB_OK);
  EXPECT_EQ(filed.refs, 1);
  EXPECT_EQ(ReadU32(kPidDriveSlotCount), 1u);  // the slot stays
  EXPECT_EQ(iface->UnlinkDrive(&filed), QbCode(0x98110706));
  // An emptied slot and one beyond the end get the same answer, so a caller cannot tell them apart
  // by the code.
  EXPECT_EQ(iface->UpdateGroupFilters(0), QbCode(0x98110706));  // no drive in the slot
  EXPECT_EQ(iface->UpdateGroupFilters(5), QbCode(0x98110706));
}

// Registering b attaches a's stages again before its own: A0, A1 from the first call, then A0, A1,
// B0 from the second. A stage must therefore cope with repeated attaches and use the latest
// pointers.
TEST_F(ManagerTest, FiledStagesAreAttachedInSlotOrder) {
  AttachJournal journal;
  FakeFilterStage a0("A0", &journal), a1("A1", &journal), b0("B0", &journal);
  // Type, frequency and the other values differ between the stages, so settings copied to the
  // wrong place would be noticed.
  a0.own = FilterSettingsBlock{1, 0, 100.0, 0, 0, 0};
  a1.own = FilterSettingsBlock{4, 1, 200.0, 0.7, 0, 0};
  b0.own = FilterSettingsBlock{1, 2, 300.0, 0, 0, 0};
  FakeDrive& a = Drive(kTaskA);
  FakeDrive& b = Drive(kTaskA);
  a.filters = {&a0, &a1};
  b.filters = {&b0};
  ASSERT_EQ(Register(a), QB_OK);
  ASSERT_EQ(Register(b), QB_OK);
  EXPECT_EQ(journal, (AttachJournal{"A0", "A1", "A0", "A1", "B0"}));

  GroupFilterBank& bank = manager->FilterBankOf();
  FilterBank* current = bank.Current();
  ASSERT_NE(current, nullptr);
  // The bank is as wide as its widest drive: a has two stages and b one, so each slot offers two
  // places.
  EXPECT_EQ(current->FilterCount(), 2);
  const FakeFilterStage* stages[] = {&a0, &a1, &b0};
  // Stages are numbered through across drives: a's get 0 and 1, b's gets 2. The handle must refer
  // to the current bank and the settings to the store's block, which has taken over the values
  // from `own`.
  for (uint64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(stages[k]->handle->Index, k);
    EXPECT_EQ(stages[k]->handle->Bank, current);
    EXPECT_EQ(stages[k]->settings, bank.Store().Settings(k));
    EXPECT_EQ(stages[k]->settings->FilterType, stages[k]->own.FilterType);
  }
  // Slot 1 begins after the two stages of slot 0. For stage 2, a low pass at 300 Hz and 250 µs,
  // the exponent is about -0.471, which makes B0 about 0.376.
  EXPECT_EQ(bank.Store().Range(1).First, 2u);
  // Designed with the drive's cycle time.
  EXPECT_DOUBLE_EQ(bank.Store().Coefficients(2)->B0, 1.0 - std::exp(-2.0 * 3.14159265358979323846 * 300.0 * 250e-6));
  // The bank has two places per slot but b filed one stage, so place 1 of slot 1 has no filter and
  // must return its input unchanged.
  EXPECT_EQ(StepStage(current->StageHandle(1, 1), 2.5), 2.5);  // b's second place passes
}

// The stage's error must reach the caller of RegisterDrive unchanged. The fake counts attempts
// before failing, so a count of 1 also shows that the attach is not tried again.
TEST_F(ManagerTest, AFailingAttachIsTheAnswer) {
  FakeFilterStage stage("S");
  stage.attachResult = QbCode(0x98110706);
  FakeDrive& drive = Drive(kTaskA);
  drive.filters = {&stage};
  EXPECT_EQ(Register(drive), QbCode(0x98110706));
  EXPECT_EQ(stage.attaches, 1);
}

TEST_F(ManagerTest, UpdateGroupFiltersRedesignsTheSlotsStages) {
  FakeFilterStage stage("S");
  stage.own = LowPassSettings(100.0);
  FakeDrive& drive = Drive(kTaskA);
  drive.filters = {&stage};
  ASSERT_EQ(Register(drive), QB_OK);
  *stage.settings = FilterSettingsBlock{4, 0, 400.0, 0.5, 0, 0};  // the module's write, in place
  // The argument is a slot, here the first. After registration `stage.settings` points into the
  // manager's store, so the write above changed the settings there; this call works out the
  // coefficients from them.
  EXPECT_EQ(iface->UpdateGroupFilters(0), QB_OK);
  const FilterCoefficients c = DesignFilterElement(4, 400.0, 0.5, 0, 0, 250e-6);
  const CoefficientBlock& block = *manager->FilterBankOf().Store().Coefficients(0);
  // Compared exactly, since both sides should come from the same design function with the same
  // inputs. The 250e-6 s is the cycle time of the drive in the slot.
  EXPECT_EQ(block.A1, c.A1);
  EXPECT_EQ(block.A2, c.A2);
  EXPECT_EQ(block.B2, c.B2);
  // The stage now steps as a second-order stage.
  FilterElement reference;
  // A separate element with the same sample time and settings runs alongside. Five steps of a
  // constant input also compare the stored state, which a single step or the coefficients alone
  // would not cover.
  reference.SetSampleTime(250e-6);
  reference.SetSettings(*stage.settings);
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(StepStage(stage.handle, 1.0), reference.Step(1.0));
}

// Both calls must return the same object, and each share counts for itself. The messages go
// through the second share, and their kinds must arrive as severities: Error as 3, Warning as 2.
TEST_F(ManagerTest, EveryCallHandsOutAShareOfOneReporter) {
  SharedPtr<ObjectLogger> first = manager->GetEventReporter(&runtime.server);
  SharedPtr<ObjectLogger> second = manager->GetEventReporter(&runtime.server);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), second.Get());
  ReportMessage(second.Get(), 9005, MessageKind::Error, "Drive 1");
  ReportMessage(second.Get(), 5024, MessageKind::Warning, "Drive 1");
  const auto events = runtime.eventLogger.events.Snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].eventClass == kServolinEventClass);
  EXPECT_EQ(events[0].id, 9005u);
  EXPECT_EQ(events[0].severity, 3);
  EXPECT_EQ(events[1].severity, 2);
  ASSERT_EQ(events[0].arguments.size(), 1u);
  EXPECT_EQ(events[0].arguments[0], "Drive 1");
}

// The sum follows the inclusive ranges: 0 to 13 are 14 events, 5000 to 5030 are 31, 9000 to 9016
// are 17, and 15000 stands alone, 63 in total. The cases below test both ends of each range, the
// last loop the ids just outside.
TEST_F(ManagerTest, TheEventMapCoversItsRanges) {
  SharedPtr<MessageEventMap> map = BuildServolinEventMap();
  EXPECT_EQ(map->Count(), 14u + 31u + 17u + 1u);
  struct Case {
    uint32_t id, severity;
  };
  for (Case c : {Case{0, 1}, Case{13, 1}, Case{5000, 2}, Case{5030, 2}, Case{9000, 3}, Case{9016, 3}, Case{15000, 0}}) {
    auto found = map->Find(c.id);
    ASSERT_FALSE(found.IsEnd()) << c.id;
    EXPECT_EQ(found->value.eventId, c.id);
    EXPECT_EQ(found->value.severity, c.severity) << c.id;
    EXPECT_TRUE(found->value.eventClass == kServolinEventClass);
  }
  for (uint32_t id : {14u, 4999u, 5031u, 8999u, 9017u, 14999u}) EXPECT_TRUE(map->Find(id).IsEnd()) << id;
}

// Every report site reports an event of the table, with its kind and types;
// every event of the table lies in the map's ranges with the severity of its
// kind.
TEST(ServolinEvents, ReportSitesMatchTheEventTable) {
  // Guards against a report site and the table drifting apart when one of them is edited. `where`
  // names the site, so a failure points to the call to look at.
  for (const ServolinReportSite& site : kServolinReportSites) {
    const ServolinEvent* event = FindServolinEvent(site.id);
    ASSERT_NE(event, nullptr) << site.where;
    EXPECT_EQ(site.kind, event->kind) << site.where;
    EXPECT_STREQ(site.types, event->types) << site.where;
  }
  SharedPtr<MessageEventMap> map = BuildServolinEventMap();
  for (const ServolinEvent& event : kServolinEvents) {
    auto found = map->Find(event.id);
    ASSERT_FALSE(found.IsEnd()) << event.id;
    // Kinds other than Info and Warning are expected to map to 3. Since 15000 has severity 0 in
    // the map, an event listed in the table under that id would fail here.
    const uint32_t severity = event.kind == MessageKind::Info ? 1 : event.kind == MessageKind::Warning ? 2 : 3;
    EXPECT_EQ(found->value.severity, severity) << event.id;
    // The first argument of each event in the table must be a string, whatever follows it.
    EXPECT_EQ(std::string(event.types).substr(0, 2), "%s") << event.id;
  }
}

TEST_F(ManagerTest, Parameters) {
  FakeDrive& drive = Drive(kTaskA);
  ASSERT_EQ(Register(drive), QB_OK);
  struct Case {
    uint32_t pid, size;
    QbResult result;
    uint32_t sizeAfter;
  };
  // Each row gives the size passed in and the size expected back. A wrong size, too large or too
  // small, is refused and replaced by the right one: 8 and 2 both become 4. The other refusals in
  // the table leave the size as it was.
  const Case cases[] = {
      {kPidParameterSetCount, 4, QB_OK, 4},       {kPidParameterSetCount, 8, QB_DEV_SIZE, 4},
      {kPidDriveSlotCount, 4, QB_OK, 4},          {kPidDriveSlotCount, 2, QB_DEV_SIZE, 4},
      {kPidGroupCount, 4, QB_OK, 4},              {kPidParameterSetIds, 16, QB_DEV_INVALIDSTATE, 16},
      {0x05100245u, 16, QB_OK, 16},               {0x05100245u, 8, QB_DEV_SIZE, 16},
      {0x05100203u, 4, QB_DEV_UNKNOWNPARA, 4},    {0x81000000u, 4, QB_DEV_NODATAAREA, 4},
  };
  for (const Case& c : cases) {
    // 16 bytes match the largest size in the table, so no row claims more room than there is.
    uint8_t buffer[16] = {};
    uint32_t size = c.size;
    void* data = buffer;
    EXPECT_EQ(manager->GetObjPara(c.pid, size, data, 0), c.result) << std::hex << c.pid;
    EXPECT_EQ(size, c.sizeAfter) << std::hex << c.pid;
  }
  uint32_t size = 4;
  void* data = nullptr;
  EXPECT_EQ(manager->GetObjPara(kPidGroupCount, size, data, 1), QB_DEV_SELECTOR);
  // `data` is still null here: for this parameter the manager sets the pointer to its own text
  // instead of filling a buffer, which is why the size does not matter.
  EXPECT_EQ(manager->GetObjPara(0x05100243u, size, data, 0), QB_OK);
  EXPECT_STREQ(static_cast<const char*>(data), "4.0.98.0");
  ObjectVersion version{};
  // Size and pointer are both set anew, because the calls before used them for other parameters
  // and `data` now points to the version text.
  size = sizeof version;
  data = &version;
  ASSERT_EQ(manager->GetObjPara(0x05100245u, size, data, 0), QB_OK);
  EXPECT_EQ(version.build, 98u);
}

TEST_F(ManagerTest, InterfacesAndTheObjectServerHandOver) {
  void* out = nullptr;
  EXPECT_EQ(manager->QueryInterface(IID_IAdiImage, &out), QB_DEV_NOIFACE);
  EXPECT_EQ(out, nullptr);
  // Asking through the other interface must lead to the same component object. The query adds a
  // reference, which the Release below gives back; without it the count in TearDown would not
  // reach 0.
  ASSERT_EQ(iface->QueryInterface(IID_IComponentObject, &out), QB_OK);
  EXPECT_EQ(out, static_cast<IComponentObject*>(manager));
  manager->Release();
  EXPECT_EQ(iface->Reserved7(), QB_E_NOTIMPL);

  // Starts at 9, which is neither answer, so both 0 and 1 prove that the call wrote the value. The
  // manager counts as managed once a server has been set; the null server is refused.
  uint8_t managed = 9;
  EXPECT_EQ(iface->IsManaged(&managed), QB_OK);
  EXPECT_EQ(managed, 0);
  EXPECT_EQ(iface->SetObjectServer(nullptr), QB_E_POINTER);
  EXPECT_EQ(iface->SetObjectServer(&runtime.server), QB_OK);
  EXPECT_EQ(iface->IsManaged(&managed), QB_OK);
  EXPECT_EQ(managed, 1);
  EXPECT_EQ(iface->IsManaged(nullptr), QB_E_POINTER);

  // A non-null marker that is not dereferenced. Finding null afterwards proves that the failing
  // call cleared the output instead of leaving the caller with a stale pointer.
  IServolinParameterSet* set = reinterpret_cast<IServolinParameterSet*>(0x1);
  EXPECT_EQ(iface->GetParameterSet(1, 2, &set), QB_E_POINTER);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(iface->AddParameterSet(nullptr), QB_E_POINTER);
  EXPECT_EQ(iface->RemoveParameterSet(nullptr), QB_E_POINTER);
}

}  // namespace
