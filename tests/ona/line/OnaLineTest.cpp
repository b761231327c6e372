// The Ona processing lines as runtime objects in the stand-in: interfaces,
// slots and parameters, range configuration, task binding and the cyclic
// registrations, the transitions with their data-area checks, and the drive
// passes by variant and operating mode.
#include <gtest/gtest.h>

#include <cstring>

#include "common/VtableSlot.h"
#include "core/MoverTable.h"
#include "core/fakes/CapturingLogger.h"
#include "core/iounit/IoUnitPlant.h"
#include "ona/OnaCommutation.h"
#include "ona/OnaProcessingLine.h"
#include "ona/OnaProcessingLineLegacy.h"
#include "signals/DriveStatus.h"

namespace onalinetest {
namespace {

using namespace QbIoKyr;
using Core::QbCom::OnaProcessingLine;
using Core::QbCom::OnaProcessingLineCommon;
using Core::QbCom::OnaProcessingLineLegacy;
using iounittest::PlantModule;

// Takes line objects of both variants through their object states on a simulated runtime and
// checks what each step leaves behind. A typical test adds modules, builds the module and mover
// tables, makes a line in PREOP, configures its index ranges and then moves it to SAFEOP and OP.
// That order matters, because configuring needs both tables and SAFEOP needs configured ranges.
// Results are read back from the captured reports, from counters kept by the fixture modules and,
// for the drive passes, from plain status and control words owned by the test.
constexpr uint32_t kDrive = 0x03000011;
constexpr uint32_t kEncoder = 0x03000012;
constexpr uint32_t kOtherTask = 0x02010011;

// Counts the calls a task makes of the driver, with the context it was given.
class RecordingDriver final : public ICyclicIoDriver {
 public:
  // AddRef and Release return a constant because the driver is a local variable of the test. Its
  // lifetime is the scope it stands in, so a release by the task must not destroy it.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void**) override { return QB_DEV_NOIFACE; }
  uint32_t Release() override { return 1; }
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void* context) override {
    ++inputs;
    // Kept so that a test can check which pointer the line hands to the task as context.
    lastContext = context;
    return QB_OK;
  }
  QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override {
    ++outputs;
    return QB_OK;
  }
  uint32_t inputs = 0;
  uint32_t outputs = 0;
  void* lastContext = nullptr;
};

// Fixture that owns the lines a test makes and the tables they read. A test gets its lines from
// MakeLine, which records them so that TearDown can bring them down whatever state they were left
// in.
class OnaLine : public iounittest::IoUnitPlant {
 protected:
  void SetUp() override {
    AddDevice(iounittest::kDeviceA, "Coupler A", iounittest::kNetIdA);
    // Both terminals exist before a line is made, because module sources refer to kDrive by object
    // ID. The binding test also uses kDrive as an object that exists but is no task.
    AddTerminals({{kDrive, "Drive 1", iounittest::kDeviceA, 1001, {1, 2, 3, 4}, 0, 0},
                  {kEncoder, "Encoder 1", iounittest::kDeviceA, 1002, {1, 2, 3, 5}, 0, 0}});
  }
  void TearDown() override {
    for (OnaProcessingLineCommon* line : lines) {
      // Comes before the state changes so that the task no longer calls a line that is being taken
      // down. It is also called for lines that never registered a driver, which answer QB_OK.
      line->UnregisterCyclicDriver();
      // Steps down one state at a time and skips those at or above the current one. A line in
      // SAFEOP goes to PREOP and then INIT, and one already in PREOP only to INIT. This relies on
      // the state constants rising from INIT to OP.
      for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT})
        if (StateOf(line) > target) line->SetObjState(target, &runtime.server, nullptr);
      // Gives back the reference taken by AddRef in MakeLine.
      line->Release();
    }
    lines.clear();
    world.registry.commutation = nullptr;
    world.registry.commutationLegacy = nullptr;
  }

  static uint32_t StateOf(OnaProcessingLineCommon* line) {
    uint32_t state = 0;
    line->GetObjState(&state);
    return state;
  }

  // A line in PREOP, made as the Repository makes it.
  template <typename L = OnaProcessingLine>
  L* MakeLine(uint32_t taskObjectId = iounittest::kTaskId, uint32_t lineIndex = 0) {
    auto* line = NewComponentObject<L>();
    line->AddRef();
    line->SetObjectName("OnaProcessingLine");
    // The ID is built from the number of lines made so far, so lines that live side by side in one
    // test differ: the first gets 0x03020001, the second 0x03020002. It has to be computed before
    // the push_back below.
    line->SetObjectId(0x03020001 + static_cast<uint32_t>(lines.size()));
    line->SetLineIndex(lineIndex);
    line->SetTaskObjectId(taskObjectId);
    line->SetRegistry(&world.registry);
    line->SetLogger(&logger);
    // Recorded before the state change, so TearDown releases the line even when reaching PREOP
    // fails.
    lines.push_back(line);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns the line.
    EXPECT_EQ(line->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    return line;
  }

  // Modules of the task (each with one group that needs its pointers, a
  // "bad" one asking for more than its terminal holds), then both tables.
  PlantModule& AddModule(const std::string& name, uint32_t taskObjectId = iounittest::kTaskId, int groups = 1) {
    PlantModule& m = world.MakeModule(name, 1025, taskObjectId);
    // The drive and encoder configurations differ only in their last number, 10 against 11. The
    // linking test reads that number back as the serial and can so tell which of the two a module
    // was linked with.
    m.driveConfig = {7, 8, 9, 10};
    m.encoderConfig = {7, 8, 9, 11};
    const bool bad = name.find("bad") != std::string::npos;
    // Good groups lie one after another, at offsets 0 and 8 for two groups. In a bad module all
    // groups ask for 8 bytes from offset 60, which ends at byte 68.
    for (int g = 0; g < groups; ++g)
      m.AddSource(kSourceNeedsDataPointers, {{kDrive, 0, bad ? 60u : 8u * g, 8}}, name);
    world.registry.AddModule(&m);
    return m;
  }
  // Call this after the modules have been added and before ConfigureIndexRanges, which answers
  // QB_DEV_INVALIDSTATE while either table is not initialized.
  void BuildTables() {
    moduleTable.Initialize(&world.registry);
    moverTable.Initialize(&world.registry);
  }

  // Picks the captured reports with one ID, in the order they were logged. The result points into
  // logger.reports, so it must not be used after that list is cleared or more has been logged.
  std::vector<const coretest::Report*> Of(uint32_t id) const {
    std::vector<const coretest::Report*> found;
    for (const coretest::Report& r : logger.reports)
      if (r.id == id) found.push_back(&r);
    return found;
  }

  coretest::CapturingLogger logger;
  ModuleTable moduleTable;
  MoverTable moverTable;
  // Raw pointers, with one reference held for each line until TearDown.
  std::vector<OnaProcessingLineCommon*> lines;
};

TEST(OnaLineSlots, TheLineInterfaceIsTheCoresAndTheObjectsOwnFollowTheBase) {
  // The numbers are positions in the virtual table. Inserting, removing or reordering a virtual
  // method ahead of one of these shifts its slot, and a caller built against the old layout would
  // then reach a different method.
  testslots::ExpectSlots({SLOT(OnaProcessingLine, GetObjParaPtr, 31), SLOT(OnaProcessingLine, GetDataAreaPointer, 32)});
  testslots::ExpectSlots({SLOT(ProcessingLineInterface, ConfigureIndexRanges, 28),
                          SLOT(ProcessingLineInterface, SecondOutputStep, 33),
                          SLOT(ProcessingLineInterface, CopyTimings, 39)});
}

TEST_F(OnaLine, AnswersItsInterfacesAndRefusesModulesAndMovers) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    OnaProcessingLineCommon* line = legacy ? static_cast<OnaProcessingLineCommon*>(MakeLine<OnaProcessingLineLegacy>())
                                           : MakeLine();
    QbGuid classId{};
    ASSERT_EQ(line->GetClassId(&classId), QB_OK);
    EXPECT_EQ(classId, legacy ? Core::QbCom::CLSID_OnaProcessingLineLegacy : Core::QbCom::CLSID_OnaProcessingLine);
    void* out = nullptr;
    EXPECT_EQ(line->QueryInterface(IID_ILineTaskBinding, &out), QB_OK);
    // The expected address is formed with a cast because the object has several interface bases. A
    // pointer to one of them need not equal the pointer to the whole object.
    EXPECT_EQ(out, static_cast<ILineTaskBinding*>(line));
    // Balances the reference that a successful QueryInterface adds. Without it the line would
    // outlive the Release in TearDown.
    static_cast<IBaseInterface*>(out)->Release();
    EXPECT_EQ(line->QueryInterface(IID_ICyclic, &out), QB_OK);
    EXPECT_EQ(out, static_cast<ICyclic*>(line));
    static_cast<IBaseInterface*>(out)->Release();
    for (const QbGuid& iid : {IID_IAdiImage, IID_IParameterPointer, IID_IComponentObject}) {
      EXPECT_EQ(line->QueryInterface(iid, &out), QB_OK);
      ASSERT_NE(out, nullptr);
      static_cast<IBaseInterface*>(out)->Release();
    }
    EXPECT_EQ(line->QueryInterface(IID_ICyclicCaller, &out), QB_DEV_NOIFACE);
    // Here out still holds the pointer from the last successful query, so the check proves that a
    // refused query clears it.
    EXPECT_EQ(out, nullptr);
    ProcessingLineInterface* own = nullptr;
    EXPECT_EQ(line->GetLineInterface(nullptr), QB_E_POINTER);
    ASSERT_EQ(line->GetLineInterface(&own), QB_OK);
    EXPECT_EQ(own, static_cast<ProcessingLineInterface*>(line));

    PlantModule module("Module1", 1025);
    // Modules reach a line through the registry and the configured ranges, not through this
    // interface. The refused calls must therefore leave both counts at 0.
    EXPECT_FALSE(own->AddModule(&module));
    EXPECT_FALSE(own->RemoveModule(&module));
    EXPECT_FALSE(own->AddMover(nullptr));
    EXPECT_EQ(own->GetModuleCount(), 0u);
    EXPECT_EQ(own->GetMoverCount(), 0u);
    EXPECT_EQ(own->GetIoProcessingInterface(), nullptr);
    EXPECT_EQ(own->GetMoverProcessingInterface(), nullptr);
    EXPECT_EQ(own->GetMoverRecord(), nullptr);
    own->SetMaster(true);
    own->SetAuxiliary(true);
    EXPECT_TRUE(own->IsMaster());
    EXPECT_TRUE(own->IsAuxiliary());
    EXPECT_FALSE(own->IsBarrierCompanion());
    double timings[8];
    // With all bits set, a double is a NaN and compares unequal to 0.0. An element that
    // CopyTimings left unwritten would fail the loop below.
    std::memset(timings, 0xFF, sizeof timings);
    own->CopyTimings(timings);
    for (double t : timings) EXPECT_EQ(t, 0.0);

    // No data areas; the version from the object base.
    uint32_t version[4] = {};
    uint32_t size = sizeof version;
    void* data = version;
    ASSERT_EQ(line->GetObjPara(0x3080510, size, data, 0), QB_OK);
    EXPECT_EQ(version[0], 4u);
    EXPECT_EQ(version[2], 98u);
    EXPECT_EQ(line->GetObjPara(0x3080510, size, data, 1), QB_DEV_SELECTOR);
    EXPECT_EQ(line->GetObjPara(0x1234, size, data, 0), QB_DEV_UNKNOWNPARA);
    uint32_t areaSize = 4;
    void* area = &areaSize;
    EXPECT_EQ(line->GetDataAreaPointer(1, 0, areaSize, &area, 0), QB_DEV_NODATAAREA);
  }
}

TEST_F(OnaLine, ConfiguringTheRangesNeedsRegistryTaskAndBothTables) {
  struct Case {
    const char* what;
    bool registry;
    uint32_t task;
    bool modules;
    bool movers;
    QbResult expected;
    const char* lastText;
  };
  const Case cases[] = {
      {"no registry", false, iounittest::kTaskId, true, true, QB_E_POINTER,
       "(OnaProcessingLine): ObjectIndex passed to ConfigureProcessingRanges() is null. Aborting..."},
      {"task 0", true, 0, true, true, QB_DEV_INVALIDSTATE, "(OnaProcessingLine): Task object ID is zero! Aborting..."},
      {"no module table", true, iounittest::kTaskId, false, true, QB_DEV_INVALIDSTATE,
       "(OnaProcessingLine): ModuleSystem must be initialized in order to configure the processing ranges. "
       "Aborting..."},
      {"no mover table", true, iounittest::kTaskId, true, false, QB_DEV_INVALIDSTATE,
       "(OnaProcessingLine): MoverSystem must be initialized in order to configure the processing ranges. "
       "Aborting..."},
  };
  AddModule("Module1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger.reports.clear();
    // Drops the tables of the preceding case. Otherwise the "no module table" case would still
    // find the one initialized two cases earlier and would not fail.
    world.registry.moduleTable = nullptr;
    world.registry.moverTable = nullptr;
    if (c.modules) moduleTable.Initialize(&world.registry);
    if (c.movers) moverTable.Initialize(&world.registry);
    OnaProcessingLine* line = MakeLine(c.task);
    // Taken away only after MakeLine has brought the line to PREOP, so the missing registry is met
    // by the configuration alone.
    if (!c.registry) line->SetRegistry(nullptr);
    EXPECT_EQ(line->ConfigureIndexRanges(), c.expected);
    EXPECT_FALSE(line->RangesConfigured());
    // Fatal on an empty list, because back() in the next check needs at least one report.
    ASSERT_FALSE(Of(15000).empty());
    EXPECT_EQ(Of(15000).back()->texts[0], c.lastText);
    // Unconfigured, PREOP->SAFEOP refuses.
    logger.reports.clear();
    // Puts the registry back for the "no registry" case, so the refusal that follows can only come
    // from the ranges that were never configured.
    line->SetRegistry(&world.registry);
    EXPECT_EQ(line->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_DEV_INVALIDSTATE);
    ASSERT_EQ(Of(15000).size(), 1u);
    EXPECT_EQ(Of(15000)[0]->texts[0],
              "Processing ranges must be configured before PS transition of OnaProcessingLine is executed! "
              "Aborting...");
  }
}

TEST_F(OnaLine, ALineWithoutRowsConfiguresZeroRangesAndStartsUp) {
  // The only module belongs to another task, so this line gets no rows. Starting it up must still
  // succeed and must leave the foreign module's data areas unregistered.
  AddModule("Module1", kOtherTask);
  BuildTables();
  OnaProcessingLine* line = MakeLine();
  ASSERT_EQ(line->ConfigureIndexRanges(), QB_OK);
  EXPECT_TRUE(line->RangesConfigured());
  const auto debug = Of(15000);
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0]->texts[0], "(OnaProcessingLine): Count of module processing ranges: ");
  EXPECT_EQ(debug[0]->numbers[0], 0.0);
  EXPECT_EQ(debug[1]->texts[0], "(OnaProcessingLine): Count of mover processing ranges: ");
  EXPECT_EQ(debug[1]->numbers[0], 0.0);
  EXPECT_EQ(line->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(line->ImageRegistry().Sources().Size(), 0u);
  EXPECT_EQ(world.modules[0]->dataAreaRegistrations, 0u);
  // A repeated configuration lists every range once.
  ASSERT_EQ(line->ConfigureIndexRanges(), QB_OK);
  EXPECT_EQ(line->ModuleRanges().Size(), 0u);
}

TEST_F(OnaLine, BindingFindsTheTaskAndItsInterfacesAndRegistersBothCalls) {
  OnaProcessingLine* line = MakeLine();
  RecordingDriver driver;
  // Unbound: nothing is registered.
  EXPECT_EQ(line->RegisterCyclicDriver(&driver), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(line->UnregisterCyclicDriver(), QB_OK);

  // A task that does not exist, then an object that is no task.
  line->SetTaskObjectId(0x02019999);
  EXPECT_TRUE(QbFailed(line->BindTask()));
  ASSERT_EQ(Of(9041).size(), 1u);
  // The two failures carry different reports: 9041 when no object has the ID, 9042 when the object
  // found is not a task. Both give the ID in question as their number.
  EXPECT_EQ(Of(9041)[0]->numbers[0], 0x02019999);
  line->SetTaskObjectId(kDrive);
  EXPECT_EQ(line->BindTask(), QB_E_FAIL);
  ASSERT_EQ(Of(9042).size(), 1u);
  EXPECT_EQ(Of(9042)[0]->numbers[0], kDrive);
  // A failed binding leaves the line unbound, so registration is refused just as it was before the
  // first attempt.
  EXPECT_EQ(line->RegisterCyclicDriver(&driver), QB_DEV_INVALIDSTATE);

  line->SetTaskObjectId(iounittest::kTaskId);
  ASSERT_EQ(line->BindTask(), QB_OK);
  EXPECT_STREQ(line->GetTaskName(), "Task 1");
  EXPECT_EQ(line->GetCycleTimeUs(), 250u);
  ASSERT_EQ(line->RegisterCyclicDriver(&driver), QB_OK);
  // A nonzero cookie stands for a live registration, one for the I/O call and one for the cyclic
  // call. Both return to 0 when the driver is unregistered.
  EXPECT_NE(line->IoCookie(), 0u);
  EXPECT_NE(line->CyclicCookie(), 0u);
  EXPECT_EQ(line->RegisterCyclicDriver(&driver), QB_DEV_INVALIDSTATE);  // once only
  task->RunCycle(1, nullptr, 1);
  EXPECT_EQ(driver.inputs, 1u);
  EXPECT_EQ(driver.outputs, 1u);
  // The context is the line's ProcessingLineInterface, not the address of the whole object. A
  // driver has to cast it back to exactly that type.
  EXPECT_EQ(driver.lastContext, static_cast<ProcessingLineInterface*>(line));
  // Unregistered here and not left to TearDown, which runs after the local driver has gone out of
  // scope.
  ASSERT_EQ(line->UnregisterCyclicDriver(), QB_OK);
  EXPECT_EQ(line->IoCookie(), 0u);
  EXPECT_EQ(line->CyclicCookie(), 0u);
  task->RunCycle(2, nullptr, 2);
  // Still 1 after a second cycle, so the task no longer reaches the driver.
  EXPECT_EQ(driver.inputs, 1u);
  // Released with the registrations: a second registration needs a new binding.
  EXPECT_EQ(line->RegisterCyclicDriver(&driver), QB_DEV_INVALIDSTATE);
}

TEST_F(OnaLine, TwoRequiredGroupsOfOneModuleAreReportedOnceAndStopTheStart) {
  AddModule("Ona module bad", iounittest::kTaskId, 2);
  AddModule("Ona module good");
  BuildTables();
  OnaProcessingLine* line = MakeLine();
  ASSERT_EQ(line->ConfigureIndexRanges(), QB_OK);
  // SAFEOP succeeds despite the bad groups, because it only registers the data areas. The missing
  // pointers are noticed on the way to OP.
  ASSERT_EQ(line->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(world.modules[0]->dataAreaRegistrations, 1u);
  EXPECT_EQ(line->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_DEV_NODATAAREA);
  // Both groups of the bad module fail, yet there is one report, since it names the module and not
  // the group.
  ASSERT_EQ(Of(9053).size(), 1u);
  EXPECT_EQ(Of(9053)[0]->texts[0], "Ona module bad");
  // Left in SAFEOP it holds no pointer, and no module was linked.
  for (auto& m : world.modules)
    for (auto& source : m->sources) EXPECT_FALSE(source->HasValidDataPointers()) << m->name;
  // The good module was not linked either: a single missing pointer stops the step to OP before
  // linking begins.
  EXPECT_EQ(world.modules[1]->linkCalls, 0u);
  // Again: the name was reported for the whole module already.
  EXPECT_EQ(line->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_DEV_NODATAAREA);
  EXPECT_EQ(Of(9053).size(), 1u);
}

TEST_F(OnaLine, GoingToOpLinksEveryModuleFromItsOwnConfiguration) {
  AddModule("Ona module 1");
  AddModule("Ona module 2");
  BuildTables();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    // Both variants run over the same modules, so the counters start again at 0 and a count of 1
    // belongs to the line under test.
    for (auto& m : world.modules) m->linkCalls = m->identityCalls = 0;
    logger.reports.clear();
    OnaProcessingLineCommon* line = legacy ? static_cast<OnaProcessingLineCommon*>(MakeLine<OnaProcessingLineLegacy>())
                                           : MakeLine();
    ASSERT_EQ(line->ConfigureIndexRanges(), QB_OK);
    ASSERT_EQ(line->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(line->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(Of(31).size(), 1u);
    EXPECT_EQ(Of(31)[0]->numbers[0], 2.0);  // one pointer per module
    EXPECT_TRUE(Of(9044).empty());
    for (auto& m : world.modules) {
      EXPECT_EQ(m->linkCalls, 1u);
      EXPECT_EQ(m->terminalWord, 0u);
      // Serial 10 is the last number of the drive configuration. The identity applied below has
      // serial 11, from the encoder configuration.
      EXPECT_EQ(m->linkedIdentity.serial, 10u);
      // The legacy line only links the drive.
      EXPECT_EQ(m->identityCalls, legacy ? 0u : 1u);
      if (!legacy) EXPECT_EQ(m->appliedIdentity.serial, 11u);
      EXPECT_TRUE(m->sources[0]->HasValidDataPointers());
    }
    // Leaving OP has to drop the data pointers. The next variant then also starts with sources
    // that hold none.
    ASSERT_EQ(line->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    for (auto& m : world.modules) EXPECT_FALSE(m->sources[0]->HasValidDataPointers());
  }
}

TEST_F(OnaLine, ItsOwnStateChangesReportAFailureWithItsName) {
  OnaProcessingLine* line = MakeLine();
  // Unconfigured, the way up fails at PREOP->SAFEOP.
  EXPECT_EQ(line->SetOp(), QB_DEV_INVALIDSTATE);
  ASSERT_EQ(Of(9033).size(), 1u);
  EXPECT_EQ(Of(9033)[0]->texts[0], "OnaProcessingLine");
  EXPECT_EQ(Of(9033)[0]->kind, MessageKind::Error);
  EXPECT_EQ(line->SetSafeop(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(Of(9032).size(), 1u);
  // The line never left PREOP after the failed attempts, so this succeeds and logs nothing.
  EXPECT_EQ(line->SetPreop(), QB_OK);
  EXPECT_TRUE(Of(9031).empty());
}

TEST_F(OnaLine, TheLegacyLineTracesItsStepIntoPreop) {
  // Counts over the whole trace history, which is not cleared between the two lines. The 0 after
  // the first line is what shows that the later 1 comes from the legacy line.
  const auto traced = [&] {
    uint32_t n = 0;
    for (const auto& t : runtime.server.traces.Snapshot()) n += t.level == 0 && t.text == "SetObjStateIP" ? 1 : 0;
    return n;
  };
  MakeLine();
  EXPECT_EQ(traced(), 0u);
  MakeLine<OnaProcessingLineLegacy>();
  EXPECT_EQ(traced(), 1u);
}

// The drive passes of each variant by operating mode: the status decode of
// the input step and the control word of the second output step.
TEST_F(OnaLine, ModesOneAndTwoSkipTheDrivePassesOfTheNewLineOnly) {
  AddModule("Ona module 1");
  BuildTables();
  struct Words {
    uint16_t status = 0x0040, control = 0x5A5A, angle = 0, torque = 0;
  } words;
  OnaCommutation drive;
  OnaCommutationLegacy legacyDrive;
  // Both drive systems are attached to the same module and words, so the words show whether a pass
  // ran. Which system ran it shows in the line counts.
  for (OnaCommutation* d : {&drive, static_cast<OnaCommutation*>(&legacyDrive)}) {
    d->ResizeLineRecords(1, 1);
    d->EnsureDriveRecords(1);
    d->DriveRecord(0)->SetDataPointers(&words.status, &words.control, &words.angle, &words.torque);
    d->DriveRecord(0)->Attach(world.modules[0].get(), 0);
  }
  world.registry.commutation = &drive;
  world.registry.commutationLegacy = &legacyDrive;
  struct Case {
    bool legacy;
    uint32_t mode;
    bool passes;
  };
  const Case cases[] = {{false, 0, true}, {false, 1, false}, {false, 2, false},
                        {true, 0, true},  {true, 1, true},   {true, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "legacy " << c.legacy << " mode " << c.mode);
    // Set before the line is made, so that the line runs in this mode from its start.
    world.config.OperationMode = c.mode;
    OnaProcessingLineCommon* line = c.legacy ? static_cast<OnaProcessingLineCommon*>(MakeLine<OnaProcessingLineLegacy>())
                                             : MakeLine();
    ASSERT_EQ(line->ConfigureIndexRanges(), QB_OK);
    // With both systems in the registry, a line takes the one of its own variant.
    EXPECT_EQ(line->DriveSystem(), c.legacy ? static_cast<OnaCommutation*>(&legacyDrive) : &drive);
    OnaCommutation& used = *line->DriveSystem();
    // The three cases of a variant count on the same line record 0. Without this fold the total
    // checked below would include the input steps of earlier cases.
    used.UpdateState(0);  // clears the line's counts
    // Written again for each case, because a pass that runs replaces the word with 0x00. A skipped
    // pass must leave 0x5A5A standing.
    words.control = 0x5A5A;
    // The bound is inclusive, which makes kStatusSettledCount + 1 steps. That is enough for the
    // status word to settle and be counted at least once as decoded.
    for (uint32_t i = 0; i <= kStatusSettledCount; ++i) line->InputStep();
    // Counted once per input step (decoded once the word has settled), or
    // not at all.
    uint32_t counted = 0;
    for (uint32_t count : used.Line(0)->driveStates.counts) counted += count;
    // Sums over all drive states, because steps taken before the word has settled are counted
    // under state 0 and not under state 4.
    EXPECT_EQ(counted, c.passes ? kStatusSettledCount + 1 : 0u);
    EXPECT_EQ(used.Line(0)->driveStates.counts[4] > 0, c.passes);  // switch on disabled
    line->SecondOutputStep();
    // No mover asks for anything: voltage disabled, or the word untouched.
    EXPECT_EQ(words.control, c.passes ? 0x00 : 0x5A5A);
  }
  world.config.OperationMode = 0;
}

// A line of movers only in a legacy system has no legacy drive system of
// its own kind to use: it takes the one the registry holds.
TEST_F(OnaLine, ALineUsesTheDriveSystemTheRegistryHolds) {
  BuildTables();
  OnaCommutationLegacy legacyDrive;
  world.registry.commutationLegacy = &legacyDrive;
  OnaProcessingLine* line = MakeLine();
  EXPECT_EQ(line->DriveSystem(), &legacyDrive);
  world.registry.commutationLegacy = nullptr;
  // The answer follows the registry at once, so the line must not be assumed to keep the drive
  // system it found earlier.
  EXPECT_EQ(line->DriveSystem(), nullptr);
  line->InputStep();  // nothing to run
  line->OutputStep();
  line->SecondOutputStep();
}

}  // namespace
}  // namespace onalinetest
