// The I/O processing unit in hardware mode against the stand-in EtherCAT
// master: the start-up from PREOP to the running cycle, the wait for a late
// device, the terminals' identities reaching their modules, the data
// pointers and the devices behind them, and leaving OP.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IoUnitPlant.h"
#include "core/provider/ProviderFixture.h"

namespace iounittest {
namespace {

// Takes a unit with three modules on two devices through its states and checks what each step
// leaves behind. The move to SAFEOP lists the terminal reads, the move to OP binds the data
// pointers and collects the devices, and the cycle then waits for the devices, reads the terminals
// and steps the modules once all are ready. The evidence is the message ids in the world's logger
// and the counters in the modules; both add up over a whole test. A second fixture gives module 1
// a dictionary to follow its data reads, and the last tests make single start-up steps fail.
constexpr uint32_t kDrive1 = 0x03000011;
constexpr uint32_t kEncoder1 = 0x03000012;
constexpr uint32_t kDrive2 = 0x03000021;
constexpr uint32_t kEncoder2 = 0x03000022;
constexpr uint32_t kDrive3 = 0x03000023;

// The fields are vendor, product code, revision and serial, in the order SameIdentity compares
// them. Each terminal has its own serial, so an identity handed to the wrong module shows.
const Identity kDrive1Identity{0x00000AB1, 0x11110001, 0x00120000, 101};
const Identity kEncoder1Identity{0x00000AB1, 0x22220001, 0x00130000, 102};
const Identity kDrive2Identity{0x00000AB1, 0x11110002, 0x00120001, 201};
const Identity kEncoder2Identity{0x00000AB1, 0x22220002, 0x00130001, 202};
const Identity kDrive3Identity{0x00000AB1, 0x33330003, 0x00140000, 203};

// Two devices: device A carries module 1's two terminals, device B those of
// module 2 and the drive terminal of module 3, a type without an encoder
// terminal. Each module's data-area group lies in its drive terminal's image.
class HardwareStartTest : public IoUnitPlant {
 protected:
  void SetUp() override {
    AddDevice(kDeviceA, "Coupler A", kNetIdA);
    AddDevice(kDeviceB, "Coupler B", kNetIdB);
    // The last number of each row is the word that goes to LinkDriveTerminal with the identity,
    // 0x0040 for module 1. Address 1001 occurs on both devices, so it takes net id and address
    // together to name a terminal.
    AddTerminals({{kDrive1, "Drive 1", kDeviceA, 1001, kDrive1Identity, 7, 0x0040},
                  {kEncoder1, "Encoder 1", kDeviceA, 1002, kEncoder1Identity, 8, 0x0001},
                  {kDrive2, "Drive 2", kDeviceB, 1001, kDrive2Identity, 9, 0x0002},
                  {kEncoder2, "Encoder 2", kDeviceB, 1002, kEncoder2Identity, 10, 0x0003},
                  {kDrive3, "Drive 3", kDeviceB, 1003, kDrive3Identity, 11, 0x0004}});
    world.config.StartupReportCycles = 3;
    unit = world.MakeUnit(kTaskId, 0);
    m1 = &AddModule("Module 1", 2, kDrive1, kEncoder1);
    m2 = &AddModule("Module 2", 2, kDrive2, kEncoder2, kNetIdB, 1001);
    m3 = &AddModule("Module 3", 513, kDrive3, 0, kNetIdB, 1003);
    ranges.PushBack(MakeProcessingRange(0, 2));
  }

  // The group is added before the module goes to the unit, because RegisterDataAreas hands over
  // just the groups present when it is called.
  PlantModule& AddModule(const std::string& name, uint32_t type, uint32_t drive, uint32_t encoder,
                         const std::array<uint8_t, 6>& netId = kNetIdA, uint16_t port = 1001) {
    PlantModule& m = world.MakeModule(name, type);
    m.driveId = drive;
    m.encoderId = encoder;
    m.netId = netId;
    m.port = port;
    m.AddSource(kSourceNeedsDataPointers, {{drive, 0, 0, 8}}, name + " drive");
    unit->AddModule(&m);
    return m;
  }

  uint32_t CallsOf(const char* what) const {
    uint32_t n = 0;
    for (const auto& call : world.log.All()) n += std::string(call.what) == what ? 1 : 0;
    return n;
  }

  // Owned by world, as are the modules below; those sit on the heap behind unique_ptr, so the
  // pointers hold when more modules are added.
  Core::IoProcessingUnit* unit = nullptr;
  PlantModule* m1 = nullptr;
  PlantModule* m2 = nullptr;
  PlantModule* m3 = nullptr;
};

TEST_F(HardwareStartTest, ALateDeviceIsWaitedForThenTheTerminalsLinkTheModulesAndTheModulesRun) {
  master.SetDeviceState(kDeviceB, 0);

  // PREOP->SAFEOP: the terminals are asked for, the providers built.
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(world.logger.Of(32).size(), 1u);
  EXPECT_EQ(world.logger.Of(32)[0].numbers, std::vector<double>{3});
  struct Read {
    uint32_t terminal;
    IMotorModule* module;
    Core::IoProcessingUnit::TerminalAction action;
  };
  using Action = Core::IoProcessingUnit::TerminalAction;
  // Modules in the order added, drive terminal before encoder terminal. Module 3 has encoder id 0,
  // so its drive terminal is asked twice, once to link and once to apply the identity: 2 + 2 + 2
  // reads.
  const std::vector<Read> expected = {{kDrive1, m1, Action::LinkDriveTerminal}, {kEncoder1, m1, Action::ApplyIdentity},
                                      {kDrive2, m2, Action::LinkDriveTerminal}, {kEncoder2, m2, Action::ApplyIdentity},
                                      {kDrive3, m3, Action::LinkDriveTerminal}, {kDrive3, m3, Action::ApplyIdentity}};
  ASSERT_EQ(unit->TerminalReads().Size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& read = *unit->TerminalReads()[i];
    EXPECT_EQ(read.request.terminalObjectId, expected[i].terminal) << i;
    EXPECT_EQ(read.module, expected[i].module) << i;
    EXPECT_EQ(read.action, expected[i].action) << i;
  }
  for (uint32_t terminal : {kDrive1, kDrive2, kDrive3}) {
    auto found = unit->GetProcessImageRegistry()->GetImageMap().Find(terminal);
    ASSERT_FALSE(found.IsEnd()) << terminal;
    EXPECT_TRUE(found->value.bound) << terminal;
  }
  for (auto& m : world.modules) EXPECT_EQ(m->record.callback, &unit->DataCallback()) << m->name;
  EXPECT_TRUE(master.Requests().empty());  // nothing is sent before the cycle

  // SAFEOP->OP: the pointers are bound and the two devices collected.
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
  for (auto& m : world.modules) {
    EXPECT_EQ(m->pointerInitialisations, 1u);
    EXPECT_TRUE(m->sources[0]->HasValidDataPointers());
  }
  ASSERT_EQ(world.logger.Of(31).size(), 1u);
  EXPECT_EQ(world.logger.Of(31)[0].numbers, std::vector<double>{3});
  EXPECT_TRUE(world.logger.Of(9044).empty());
  ASSERT_NE(unit->Devices(), nullptr);
  // Three drive images lie on two devices: device B carries two of them and is still collected
  // once.
  ASSERT_EQ(unit->Devices()->Count(), 2u);
  EXPECT_STREQ(unit->Devices()->At(0)->Name(), "Coupler A");
  EXPECT_STREQ(unit->Devices()->At(1)->Name(), "Coupler B");

  // Device B is down: every fourth call (StartupReportCycles + 1) names it,
  // and nothing else happens.
  Cycle(12);
  const auto waits = world.logger.Of(5009);
  ASSERT_EQ(waits.size(), 3u);
  for (const auto& w : waits) {
    EXPECT_EQ(w.kind, MessageKind::Warning);
    EXPECT_EQ(w.texts, std::vector<std::string>{"Coupler B"});
    EXPECT_EQ(w.numbers, (std::vector<double>{1, double(kDeviceB)}));
  }
  EXPECT_FALSE(unit->IsEtherCatReady());
  EXPECT_FALSE(unit->AreModulesReady());
  for (auto& m : world.modules) {
    EXPECT_EQ(m->sensorSteps, 0u);
    EXPECT_EQ(m->linkCalls, 0u);
  }
  EXPECT_TRUE(master.Requests().empty());
  EXPECT_EQ(CallsOf("Tables.ClearRanges"), 0u);

  // Up: ready at once, then the terminals are read and the modules linked.
  master.SetDeviceState(kDeviceB, QB_IODEVICE_STATE_OP);
  Cycle(1);
  ASSERT_EQ(world.logger.Of(18).size(), 1u);
  EXPECT_EQ(world.logger.Of(18)[0].numbers, (std::vector<double>{1, 2}));
  ASSERT_TRUE(CycleUntil([&] { return unit->AreModulesReady(); }));
  EXPECT_TRUE(SameIdentity(m1->linkedIdentity, kDrive1Identity));
  EXPECT_EQ(m1->terminalWord, 0x0040);
  EXPECT_TRUE(SameIdentity(m1->appliedIdentity, kEncoder1Identity));
  EXPECT_TRUE(SameIdentity(m2->linkedIdentity, kDrive2Identity));
  EXPECT_EQ(m2->terminalWord, 0x0002);
  EXPECT_TRUE(SameIdentity(m2->appliedIdentity, kEncoder2Identity));
  EXPECT_TRUE(SameIdentity(m3->linkedIdentity, kDrive3Identity));
  EXPECT_TRUE(SameIdentity(m3->appliedIdentity, kDrive3Identity));
  // One detection serves all terminals of a device, three of them on device B.
  EXPECT_EQ(master.DetectionStarts(kDeviceA), 1u);
  EXPECT_EQ(master.DetectionStarts(kDeviceB), 1u);
  for (auto& m : world.modules) EXPECT_EQ(m->sensorSteps, 0u) << m->name;

  // Running: each cycle every module's sensor step with the dump trigger,
  // the queues of the ranges emptied and the hardware pass written.
  const uint32_t passesBefore = CallsOf("Tables.WriteDriveOutputs");
  Cycle(5);
  for (auto& m : world.modules) {
    EXPECT_EQ(m->sensorSteps, 5u) << m->name;
    EXPECT_EQ(m->simulationSteps, 0u) << m->name;
    EXPECT_EQ(m->lastTrigger, &world.access.trigger) << m->name;
  }
  EXPECT_EQ(CallsOf("Tables.ClearRanges"), 5u);
  EXPECT_EQ(CallsOf("Tables.WriteDriveOutputs"), passesBefore + 5);
  EXPECT_EQ(CallsOf("Tables.WriteSimulatedOutputs"), 0u);
  EXPECT_EQ(world.logger.Of(18).size(), 1u);
  // The module data provider has started on the modules' terminals.
  const auto requests = master.Requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) {
    return r.indexGroup == 0xF3FC && r.targetPort == 1001;
  }));

  // OP->SAFEOP: the modules' pointers are given back.
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  for (auto& m : world.modules) EXPECT_FALSE(m->sources[0]->HasValidDataPointers()) << m->name;
  EXPECT_TRUE(master.ProtocolFaults().empty());
}

TEST_F(HardwareStartTest, WithEveryDeviceUpTheFirstCallReportsReady) {
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
  // StartupReportCycles spaces out the warnings and not the check itself, so one call is enough.
  Cycle(1);
  EXPECT_TRUE(unit->IsEtherCatReady());
  ASSERT_EQ(world.logger.Of(18).size(), 1u);
  EXPECT_TRUE(world.logger.Of(5009).empty());
  // The first call only checked the devices: the terminals go out from the next.
  EXPECT_TRUE(master.Requests().empty());
  ASSERT_TRUE(CycleUntil([&] { return unit->AreModulesReady(); }));
}

TEST_F(HardwareStartTest, ATerminalWhoseInformationCannotBeReadKeepsItsModuleAndTheLineWaiting) {
  // Module 2's encoder is not in device B's address list.
  master.SetModuleAddresses(kDeviceB, {1001, 1003});
  // Dropping 1002 moves 1003 from position 2 to position 1. Module information goes by position,
  // so Drive 3's has to replace what SetUp stored there for Encoder 2; otherwise module 3 would
  // get the wrong identity.
  master.SetModuleInfo(kDeviceB, 1, 11, kDrive3Identity, 0x0004);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
  ASSERT_TRUE(CycleUntil([&] { return !unit->InfoService().HasPendingRequests(); }));
  Cycle(20);
  // Module 2 is linked but has no identity applied, and its IsReady needs both. One such module
  // holds back the sensor steps of all three, even after twenty more cycles.
  EXPECT_EQ(m2->linkCalls, 1u);
  EXPECT_EQ(m2->identityCalls, 0u);
  EXPECT_TRUE(m1->IsReady());
  EXPECT_TRUE(m3->IsReady());
  EXPECT_FALSE(unit->AreModulesReady());
  for (auto& m : world.modules) EXPECT_EQ(m->sensorSteps, 0u) << m->name;
}

TEST_F(HardwareStartTest, EachEntryIntoOpStartsTheWaitAgain) {
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
  ASSERT_TRUE(CycleUntil([&] { return unit->AreModulesReady(); }));
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
  // Both flags fall with the new entry into OP, while linkCalls and identityCalls in the modules
  // stay as they were. So the device check is repeated, and message 18 appears a second time.
  EXPECT_FALSE(unit->AreModulesReady());
  EXPECT_FALSE(unit->IsEtherCatReady());
  Cycle(1);
  EXPECT_EQ(world.logger.Of(18).size(), 2u);
  // The modules kept their identities: the next call finds them ready.
  Cycle(1);
  EXPECT_TRUE(unit->AreModulesReady());
}

TEST_F(HardwareStartTest, ARepeatedStartUpKeepsThePartsRecordsAndAsksForTheTerminalsAnew) {
  // Mere keys: no object lies at these addresses, so they must not be dereferenced. Modules 1 and
  // 3 share one, which makes two state records for three modules.
  auto* partA = reinterpret_cast<Core::Part*>(0x1000);
  auto* partB = reinterpret_cast<Core::Part*>(0x2000);
  m1->part = partA;
  m2->part = partB;
  m3->part = partA;
  // The unit files parts as modules are added; these were added without.
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(unit->PartStates().Size(), 2u);
  EXPECT_NE(m1->stateRecord, nullptr);
  EXPECT_EQ(m1->stateRecord, m3->stateRecord);
  EXPECT_NE(m1->stateRecord, m2->stateRecord);
  uint32_t* first = m1->stateRecord;
  uint32_t* second = m2->stateRecord;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(first[i], 0u);

  ASSERT_EQ(world.MoveTo(unit, QB_STATE_PREOP), QB_OK);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(unit->PartStates().Size(), 2u);
  // The modules hold raw pointers to the records, so these must stay at the same address through a
  // second start-up. The read list is rebuilt instead: 6 entries, not 12.
  EXPECT_EQ(m1->stateRecord, first);
  EXPECT_EQ(m2->stateRecord, second);
  EXPECT_EQ(unit->TerminalReads().Size(), 6u);
  EXPECT_EQ(world.logger.Of(32).size(), 2u);
}

TEST_F(HardwareStartTest, ModulesWithIdentitiesFromTheirConfigurationAreReadyWithoutTheirTerminals) {
  world.noise.Shortcut = 1;
  m1->driveConfig = ToModuleIdentity(kDrive1Identity);
  m1->encoderConfig = ToModuleIdentity(kEncoder1Identity);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
  // No cycle has run, so the calls counted here come from the state changes alone. That is why the
  // word is 0; from its terminal module 1 would have received 0x0040.
  for (auto& m : world.modules) {
    EXPECT_EQ(m->linkCalls, 1u) << m->name;
    EXPECT_EQ(m->terminalWord, 0u) << m->name;
    EXPECT_EQ(m->identityCalls, 1u) << m->name;
  }
  EXPECT_TRUE(SameIdentity(m1->linkedIdentity, kDrive1Identity));
  EXPECT_TRUE(SameIdentity(m1->appliedIdentity, kEncoder1Identity));
}

// --- the module data provider on the unit's modules ------------------------------------

class ModuleDataTest : public HardwareStartTest {
 protected:
  // Module 1's dictionary has an object of every request kind k (0x6000 + k)
  // and its terminal lists them all; the other modules' terminals list none.
  void GiveModule1EveryKind() {
    // The object index carries the kind, so KindsReadFromModule1 can get it back from a request.
    for (uint16_t kind = 0; kind < kRequestKindCount; ++kind)
      dictionary.Add(kind, uint16_t(0x6000 + kind), {providertest::Entry(CoeValueType::U8, CoeValueType::U8, 0, 1, 0)});
    m1->dictionary = dictionary.Slots();
    std::vector<uint16_t> objects;
    for (uint16_t kind = 0; kind < kRequestKindCount; ++kind) objects.push_back(uint16_t(0x6000 + kind));
    master.SetObjectList(kDeviceA, 1001, objects);
  }

  // The request kinds of the CoE reads from module 1's terminal, in order.
  std::vector<uint16_t> KindsReadFromModule1() const {
    std::vector<uint16_t> kinds;
    for (const auto& r : master.Requests()) {
      // The object index is the upper half of the offset: 0x600D0100 gives 0x600D, which is kind
      // 13. The net id is checked below as well, since Drive 2 also answers at port 1001.
      const uint32_t object = r.indexOffset >> 16;
      if (r.write || r.indexGroup != QB_ADSIGRP_COE_SDO || r.targetPort != 1001 || r.netId != kNetIdA) continue;
      if (object >= 0x6000 && object < 0x6000 + kRequestKindCount) kinds.push_back(uint16_t(object - 0x6000));
    }
    return kinds;
  }

  // Waits until each of the three modules has been told of its data, then runs 300 more cycles, in
  // which repeated reads show up or, with the refresh off, have to stay away. A failed ASSERT
  // leaves just this helper, not the calling test.
  void RunUntilTheFirstListIsThrough() {
    ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
    ASSERT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
    ASSERT_TRUE(CycleUntil([&] { return m1->dataReceived > 0 && m2->dataReceived > 0 && m3->dataReceived > 0; }));
    Cycle(300);
  }

  providertest::TestDictionary dictionary;
};

TEST_F(ModuleDataTest, TheFirstListIsReadOnceThenTheSecondOverAndOver) {
  GiveModule1EveryKind();
  RunUntilTheFirstListIsThrough();
  const std::vector<uint16_t> kinds = KindsReadFromModule1();
  const std::vector<uint16_t> first(std::begin(Core::IoProcessingUnit::kFirstRequestKinds),
                                    std::end(Core::IoProcessingUnit::kFirstRequestKinds));
  // Six more than the first list's nine make two full rounds of the second list, so the loop below
  // cannot pass on too few reads.
  ASSERT_GE(kinds.size(), first.size() + 6);
  EXPECT_EQ(std::vector<uint16_t>(kinds.begin(), kinds.begin() + first.size()), first);
  EXPECT_EQ(first, (std::vector<uint16_t>{13, 1, 2, 3, 4, 9, 8, 10, 11}));
  const uint16_t second[] = {8, 10, 11};
  // The second list starts behind the first: i = 9 expects 8, i = 11 expects 11 and i = 12 expects
  // 8 again.
  for (size_t i = first.size(); i < kinds.size(); ++i) EXPECT_EQ(kinds[i], second[(i - first.size()) % 3]) << i;
  for (auto& m : world.modules) EXPECT_EQ(m->dataReceived, 1u) << m->name;
}

TEST_F(ModuleDataTest, WithoutCyclicRefreshOnlyTheFirstListIsRead) {
  world.config.CyclicModuleDataRefresh = 0;
  GiveModule1EveryKind();
  RunUntilTheFirstListIsThrough();
  // Compared as a whole, so a single repeated read during the 300 extra cycles would fail it.
  EXPECT_EQ(KindsReadFromModule1(), (std::vector<uint16_t>{13, 1, 2, 3, 4, 9, 8, 10, 11}));
}

// --- failures of the start-up --------------------------------------------------------

TEST_F(HardwareStartTest, WithoutItsRegistryTheUnitDoesNotEnterSafeop) {
  // SetUp has already added the modules, so here the missing registry is met in the move to
  // SAFEOP, which must refuse without a report.
  unit->SetRegistry(nullptr);
  EXPECT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_DEV_INVALIDSTATE);
  EXPECT_TRUE(world.logger.reports.empty());
}

TEST_F(HardwareStartTest, AnInformationServiceThatCannotStartEndsTheStartUpWith9043) {
  // The unit is already in PREOP and needs the task in the move to SAFEOP, so changing the line
  // here still takes effect.
  world.lines[0]->taskObjectId = 0x02010099;  // no such task
  const QbResult r = world.MoveTo(unit, QB_STATE_SAFEOP);
  EXPECT_TRUE(QbFailed(r));
  ASSERT_EQ(world.logger.Ids(), std::vector<uint32_t>{9043});
  EXPECT_EQ(world.logger.reports[0].kind, MessageKind::Error);
  EXPECT_EQ(world.logger.reports[0].numbers, std::vector<double>{double(uint32_t(r))});
  EXPECT_EQ(UnitWorld::StateOf(unit), QB_STATE_PREOP);
}

// Answers the first port request and fails the later ones.
class OnePortAds final : public ITaskAds {
 public:
  // A unit's queues keep the interface until the unit goes, after the test.
  static OnePortAds& Over(ITaskAds* inner) {
    // One static object outlives every unit that still holds it, so AddRef and Release need not
    // count. The port counter goes back to 0 on each use, or a second use would get no port at
    // all.
    static OnePortAds ads;
    ads.inner_ = inner;
    ads.ports_ = 0;
    return ads;
  }
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!(iid == IID_ITaskAds) && !(iid == IID_IBaseInterface)) return QB_E_NOINTERFACE;
    *out = static_cast<ITaskAds*>(this);
    return QB_OK;
  }
  uint32_t Release() override { return 1; }
  // The counter goes up with every request: the first sees 0 and is passed on, the second sees 1
  // and gets kRefused.
  QbResult GetAdsPort(uint16_t* port) override { return ports_++ == 0 ? inner_->GetAdsPort(port) : kRefused; }
  QbResult AdsRead(uint16_t p, uint32_t i, const QbAmsAddr& t, uint32_t g, uint32_t o, uint32_t l, void* b) override {
    return inner_->AdsRead(p, i, t, g, o, l, b);
  }
  QbResult AdsWrite(uint16_t p, uint32_t i, const QbAmsAddr& t, uint32_t g, uint32_t o, uint32_t l,
                    const void* d) override {
    return inner_->AdsWrite(p, i, t, g, o, l, d);
  }
  QbResult FetchAnswer(uint16_t p, uint32_t* c, uint32_t* l) override { return inner_->FetchAnswer(p, c, l); }
  QbResult ReleaseAnswer(uint16_t p) override { return inner_->ReleaseAnswer(p); }

  static constexpr QbResult kRefused = QB_DEV_BUSY;

 private:
  ITaskAds* inner_ = nullptr;
  uint32_t ports_ = 0;
};

TEST_F(HardwareStartTest, AProviderThatCannotStartEndsTheStartUpWith9065NamingIt) {
  OnePortAds& ads = OnePortAds::Over(master.Ads());
  // Set before the move, in which the ports are requested. The information service gets the first
  // one, so the module data provider is refused; a service that failed to start would have
  // reported 9043 instead.
  task->SetAdsInterface(&ads);
  EXPECT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), OnePortAds::kRefused);
  ASSERT_EQ(world.logger.Ids(), std::vector<uint32_t>{9065});
  EXPECT_EQ(world.logger.reports[0].texts, std::vector<std::string>{"COE module controller"});
  EXPECT_EQ(world.logger.reports[0].numbers, std::vector<double>{double(uint32_t(OnePortAds::kRefused))});
  task->SetAdsInterface(master.Ads());
}

TEST_F(HardwareStartTest, AnImageWhoseProviderCannotBeBuiltEndsTheStartUpWithItsResult) {
  // A group in the image of an object that the server does not know.
  PlantModule& m4 = world.MakeModule("Module 4", 2);
  // Module 4 borrows module 1's known terminals, so the image of the unknown object is what makes
  // the start-up fail.
  m4.driveId = kDrive1;
  m4.encoderId = kEncoder1;
  m4.AddSource(kSourceNeedsDataPointers, {{0x03000099, 0, 0, 4}}, "Module 4 drive");
  unit->AddModule(&m4);
  const QbResult r = world.MoveTo(unit, QB_STATE_SAFEOP);
  EXPECT_TRUE(QbFailed(r));
  EXPECT_EQ(UnitWorld::StateOf(unit), QB_STATE_PREOP);
}

}  // namespace
}  // namespace iounittest
