// The processing line: interfaces, parameters, its units made on the first
// module and mover, the detection task, task binding, the cycle steps with
// their timing, and the transitions that move its units.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LineFixture.h"
#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeTrackModel.h"
#include "qb/AllocationCounter.h"

namespace coretest {
namespace {

using Strings = std::vector<std::string>;

// A cyclic driver that is only registered, never called.
class NullDriver final : public ICyclicIoDriver {
 public:
  // The counts are constants, so an instance on a test's stack is not deleted when a task releases
  // it.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void**) override { return QB_DEV_NOIFACE; }
  uint32_t Release() override { return 1; }
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override { return 0; }
  QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override { return 0; }
};

// Uses the default mode of the fixture, so the units in these tests come from real creators.
class LineTest : public LineFixture {};

// --- interfaces and parameters -----------------------------------------------------

TEST_F(LineTest, AnswersItsPrimaryInterfaceAndItsControlOnly) {
  // One query per row: the interface asked for, the answer, and the pointer that must come back.
  // The casts in the table matter because the bases of the line can lie at different addresses.
  struct Case {
    QbGuid iid;
    QbResult result;
    void* expected;
  };
  const Case cases[] = {
      {IID_IBaseInterface, QB_OK, static_cast<IComponentObject*>(line)},
      {IID_IBaseInterface2, QB_OK, static_cast<IComponentObject*>(line)},
      {IID_IComponentObject, QB_OK, static_cast<IComponentObject*>(line)},
      {IID_ProcessingLineControl, QB_OK, static_cast<ProcessingLineControl*>(line)},
      {IID_IIoProcessingUnitHandle, QB_DEV_NOIFACE, nullptr},
      {IID_IAdiImage, QB_DEV_NOIFACE, nullptr},
      {IID_IParameterPointer, QB_DEV_NOIFACE, nullptr},
  };
  for (const Case& c : cases) {
    // Starts out non-null, so a refused query passes only if it really writes null into the
    // result.
    void* out = line;
    EXPECT_EQ(line->QueryInterface(c.iid, &out), c.result);
    EXPECT_EQ(out, c.expected);
    // An answered query has added a reference. Without this release the line would outlive the
    // Release in TearDown.
    if (out) line->Release();
  }
  ProcessingLineInterface* internal = nullptr;
  EXPECT_EQ(line->GetLineInterface(nullptr), QB_E_POINTER);
  EXPECT_EQ(line->GetLineInterface(&internal), QB_OK);
  EXPECT_EQ(internal, static_cast<ProcessingLineInterface*>(line));
}

TEST_F(LineTest, ReadsItsParametersWithTheirSizes) {
  line->SetTaskObjectId(0x02010010);
  line->SetMaster(true);
  struct Case {
    uint32_t pid;
    uint32_t bufferSize;
    uint32_t selector;
    QbResult result;
    uint32_t sizeAfter;
  };
  const Case cases[] = {
      {0x3002060, 4, 0, QB_OK, 4},
      {0x3002060, 3, 0, QB_DEV_SIZE, 4},
      {336, 1, 0, QB_OK, 1},
      {337, 64, 0, QB_OK, 64},
      {337, 63, 0, QB_DEV_SIZE, 64},
      {338, 4, 0, QB_OK, 4},
      {0x3080510, 16, 0, QB_OK, 16},
      {0x3080287, 64, 0, QB_OK, 64},
      {0x3080287, 8, 0, QB_DEV_SIZE, 9},
      {0x1234, 64, 0, QB_DEV_UNKNOWNPARA, 64},
      {0x3002060, 4, 1, QB_DEV_SELECTOR, 4},
  };
  for (const Case& c : cases) {
    uint8_t buffer[64] = {};
    void* data = buffer;
    uint32_t size = c.bufferSize;
    EXPECT_EQ(line->GetObjPara(c.pid, size, data, c.selector), c.result) << std::hex << c.pid;
    EXPECT_EQ(size, c.sizeAfter) << std::hex << c.pid;
  }
  // The table checks results and sizes but not contents, so three of the parameters are read again
  // here for their values.
  uint32_t taskId = 0;
  uint32_t size = 4;
  void* data = &taskId;
  line->GetObjPara(0x3002060, size, data, 0);
  EXPECT_EQ(taskId, 0x02010010u);
  uint8_t master = 0;
  size = 1;
  data = &master;
  line->GetObjPara(336, size, data, 0);
  EXPECT_EQ(master, 1);
  char version[16] = {};
  size = sizeof version;
  data = version;
  line->GetObjPara(0x3080287, size, data, 0);
  EXPECT_STREQ(version, "4.0.98.0");
}

TEST_F(LineTest, WritesOnlyTheTaskObjectIdOfExactlyFourBytes) {
  // The size must match exactly, so 8 bytes are refused just like 2. Parameter 337 can be read but
  // not written, and 0x8001 gets QB_S_IGNORED where 0x0001 is unknown.
  struct Case {
    uint32_t pid;
    uint32_t size;
    uint32_t selector;
    QbResult result;
  };
  const uint32_t value = 0x02010020;
  const Case cases[] = {
      {0x3002060, 2, 0, QB_DEV_SIZE},      {0x3002060, 8, 0, QB_DEV_SIZE},
      {0x3002060, 4, 1, QB_DEV_SELECTOR},  {0x0001, 4, 0, QB_DEV_UNKNOWNPARA},
      {0x8001, 4, 0, QB_S_IGNORED},        {337, 64, 0, QB_DEV_UNKNOWNPARA},
      {0x3002060, 4, 0, QB_OK},
  };
  for (const Case& c : cases) {
    // As large as the biggest size in the table, so a read of c.size bytes stays inside the
    // buffer.
    uint8_t buffer[64] = {};
    std::memcpy(buffer, &value, sizeof value);
    EXPECT_EQ(line->SetObjPara(c.pid, c.size, buffer, c.selector), c.result) << std::hex << c.pid << " " << c.size;
  }
  EXPECT_EQ(line->GetTaskObjectId(), value);
  // The control interface has its own getter, which returns the id through a pointer. Both getters
  // must show the same stored value.
  uint32_t viaControl = 0;
  EXPECT_EQ(static_cast<ProcessingLineControl*>(line)->GetTaskObjectId(&viaControl), QB_OK);
  EXPECT_EQ(viaControl, value);
}

// --- units ------------------------------------------------------------------------

TEST_F(LineTest, FirstModuleMakesTheIoUnitAndLaterModulesOnlyJoinIt) {
  // Index 3 must reach the modules unchanged, while the I/O unit gets the id 4, one more than the
  // index. The index is set first because the unit is made during the first AddModule.
  line->SetLineIndex(3);
  FakeMotorModule first, second;
  // A null module is refused before a unit is made, so the creation count stays at zero.
  EXPECT_FALSE(line->AddModule(nullptr));
  EXPECT_EQ(repository.ioCreations, 0);
  EXPECT_EQ(line->GetIoProcessingInterface(), nullptr);
  EXPECT_EQ(line->GetModuleCount(), 0u);

  EXPECT_TRUE(line->AddModule(&first));
  EXPECT_TRUE(line->AddModule(&second));
  EXPECT_EQ(repository.ioCreations, 1);
  IoProcessingInterface* unit = line->GetIoProcessingInterface();
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->GetLine(), static_cast<ProcessingLineInterface*>(line));
  EXPECT_EQ(static_cast<Core::IoProcessingUnit*>(unit)->Id(), 4u);
  EXPECT_EQ(line->GetModuleCount(), 2u);
  EXPECT_EQ(first.lineIndex, 3u);
  EXPECT_EQ(second.lineIndex, 3u);

  // The second removal of the same module finds nothing and answers false.
  EXPECT_TRUE(line->RemoveModule(&first));
  EXPECT_FALSE(line->RemoveModule(&first));
  EXPECT_FALSE(line->RemoveModule(nullptr));
  EXPECT_EQ(line->GetModuleCount(), 1u);
  // Removal changes the count of the line but not the list of the unit, which still holds both
  // modules. The two sizes must not be taken as equal after a removal.
  EXPECT_EQ(unit->GetModuleList()->Size(), 2u);
}

TEST_F(LineTest, FirstMoverMakesTheMoverUnitWithTheRepositorysNeighbours) {
  FakePositionTables tables(log);
  FakeDetection detection(log);
  // The neighbours have to be in place before the first AddMover, because that call makes the unit
  // which is then asked for them.
  repository.tables = &tables;
  repository.detection = &detection;
  FakeMover a, b;
  // No mover unit exists yet, and removal must answer false instead of reaching for one.
  EXPECT_FALSE(line->RemoveMover(&a));
  EXPECT_TRUE(line->AddMover(&a));
  EXPECT_TRUE(line->AddMover(&b));
  EXPECT_EQ(repository.moverCreations, 1);
  MoverProcessingInterface* unit = line->GetMoverProcessingInterface();
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->GetModulePositionTables(), &tables);
  EXPECT_EQ(unit->GetMoverDetection(), &detection);
  EXPECT_EQ(unit->GetLine(), static_cast<ProcessingLineInterface*>(line));
  EXPECT_EQ(line->GetMoverCount(), 2u);
  // The record is the list of the unit itself and not a copy, so the comparison is of addresses.
  EXPECT_EQ(line->GetMoverRecord(), unit->GetMoverList());
  EXPECT_TRUE(line->RemoveMover(&a));
  EXPECT_EQ(line->GetMoverCount(), 1u);
  EXPECT_FALSE(line->RemoveMover(nullptr));
}

class LineWithoutUnitsTest : public LineFixture {
 protected:
  // In this mode the creators are called and counted but give no unit.
  LineWithoutUnitsTest() : LineFixture(FakeRepository::Mode::Fail) {}
};

TEST_F(LineWithoutUnitsTest, ModulesAndMoversAreRefusedWhenNoUnitCanBeMade) {
  FakeMotorModule module;
  FakeMover mover;
  EXPECT_FALSE(line->AddModule(&module));
  EXPECT_FALSE(line->AddMover(&mover));
  EXPECT_FALSE(line->AddModule(&module));
  EXPECT_EQ(repository.ioCreations, 2);  // tried again for the next module
  EXPECT_EQ(line->GetMoverProcessingInterface(), nullptr);
  // Without a Repository the call fails before any creator is reached, so the count stays at 2.
  line->SetRepository(nullptr);
  EXPECT_FALSE(line->AddModule(&module));
  EXPECT_EQ(repository.ioCreations, 2);
}

// Runs the line with scripted units that belong to the repository member. Tests can set the result
// of a unit's transition, watch its reference count and read its calls from the shared log.
class LineWithFakeUnitsTest : public LineFixture {
 protected:
  LineWithFakeUnitsTest() : LineFixture(FakeRepository::Mode::Fake) {}
  void SetUp() override {
    // The base goes first: it connects the registry and logger and makes the line. The fakes are
    // prepared before any test adds a module or mover.
    LineFixture::SetUp();
    repository.fakeIo.log = &log;
    repository.fakeIo.logName = "IO";
    repository.fakeMover.log = &log;
    repository.fakeMover.logName = "MPU";
    // The Repository creates its units in PREOP.
    repository.fakeIo.SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
    repository.fakeMover.SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
  }
  // The fakes are members and do not end with the line, so they are taken to INIT separately and
  // after it.
  void TearDown() override {
    OwnedObject* units[] = {&repository.fakeIo, &repository.fakeMover};
    // Results scripted to fail are set back first, otherwise the line or a unit could refuse its
    // way down.
    for (OwnedObject* unit : units) unit->psResult = unit->soResult = unit->osResult = unit->spResult = QB_OK;
    LineFixture::TearDown();
    for (OwnedObject* unit : units) StepDown(unit);
  }
};

TEST_F(LineWithFakeUnitsTest, AUnitThatHandsOutNoInterfaceIsNotKept) {
  // Creation succeeds here, but the unit then gives no processing interface. The line must refuse
  // the module and also return the reference it received, which the count of zero shows.
  repository.fakeIo.handsOutInterface = false;
  FakeMotorModule module;
  EXPECT_FALSE(line->AddModule(&module));
  EXPECT_EQ(line->GetIoProcessingInterface(), nullptr);
  EXPECT_EQ(repository.fakeIo.References(), 0u);
}

TEST_F(LineWithFakeUnitsTest, KeepsOneReferenceOnEachUnitAndGivesItBackAtInit) {
  FakeMotorModule module;
  FakeMover mover;
  line->AddModule(&module);
  line->AddMover(&mover);
  // One reference per unit, however many steps creation took to obtain it. A higher count would
  // keep the unit alive after the line has let go, a lower one would end it too early.
  EXPECT_EQ(repository.fakeIo.References(), 1u);
  EXPECT_EQ(repository.fakeMover.References(), 1u);
  // INIT is where the line drops its units: the references go back and the getters answer null,
  // although the line object itself still exists.
  ASSERT_EQ(line->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(repository.fakeIo.References(), 0u);
  EXPECT_EQ(repository.fakeMover.References(), 0u);
  EXPECT_EQ(line->GetIoProcessingInterface(), nullptr);
  EXPECT_EQ(line->GetMoverProcessingInterface(), nullptr);
}

// --- detection task ----------------------------------------------------------------

TEST_F(LineTest, TheDetectionTaskLineFinishesAndCyclesTheDetectionItself) {
  // Attaching null is ignored and does not make the line auxiliary. Attaching a detection enables
  // it at once, which is the first entry in the log with the argument 1.
  FakeDetection detection(log);
  line->AttachMoverDetection(nullptr);
  EXPECT_FALSE(line->IsAuxiliary());
  line->AttachMoverDetection(&detection);
  EXPECT_TRUE(line->IsAuxiliary());
  EXPECT_EQ(line->AttachedDetection(), &detection);
  // No task is bound and no unit exists, so the steps must cope with having neither. The finish
  // check has to come before the detection cycle.
  line->InputStep();
  line->MoverStep();
  line->OutputStep();
  line->SecondOutputStep();
  EXPECT_EQ(log.Names(), (Strings{"Detection.SetEnabled", "Detection.FinishIfFinalState", "Detection.Cycle"}));
  EXPECT_EQ(log.All()[0].a, 1u);
}

TEST_F(LineTest, WithAMoverUnitTheDetectionTaskLineLeavesTheDetectionCycleToTheUnit) {
  FakeDetection detection(log);
  // The detection is known to the mover unit through the Repository and to the line through the
  // attachment. The test makes sure that it is not cycled twice because of this.
  repository.detection = &detection;
  FakeMover mover;
  line->SetLineIndex(2);
  line->AddMover(&mover);
  line->AttachMoverDetection(&detection);
  // Drops the enabling call that the attachment logged, so the log holds just what MoverStep does.
  log.Clear();
  line->MoverStep();
  ASSERT_EQ(log.Names(), (Strings{"Detection.CyclicMoverUpdate"}));
  EXPECT_EQ(log.All()[0].a, 2u);  // the line index selects the detection's record
  EXPECT_EQ(log.All()[0].b, 1u);
}

TEST_F(LineTest, ALineWithoutUnitsOnlyStampsTheTime) {
  const uint32_t id = RegisterTask();
  // Each read of the time takes the next stamp. Without the two marks the four steps use a start
  // and an end each, so the first eight of these ten are consumed.
  task.stamps = {100, 130, 200, 260, 300, 340, 400, 450, 500, 520};
  line->SetTaskObjectId(id);
  ASSERT_EQ(line->BindTask(), QB_OK);
  // Puts the script back to its first stamp, whatever the binding has read from it.
  task.next = 0;
  line->InputStep();
  line->MoverStep();
  line->OutputStep();
  line->SecondOutputStep();
  EXPECT_TRUE(log.All().empty());
  double timings[8] = {};
  line->CopyTimings(timings);
  // Stamp differences are divided by ten: 130 - 100 = 30 gives 3.0.
  EXPECT_DOUBLE_EQ(timings[0], 3.0);  // 100 -> 130
  EXPECT_DOUBLE_EQ(timings[1], 6.0);  // 200 -> 260
  EXPECT_DOUBLE_EQ(timings[4], 7.0);  // 130 -> 200
  EXPECT_DOUBLE_EQ(timings[3], 4.0);  // 300 -> 340
  EXPECT_DOUBLE_EQ(timings[7], 6.0);  // 340 -> 400
}

// --- index ranges ------------------------------------------------------------------

class RangesTest : public LineFixture {
 protected:
  // Two tasks are enough to get split ranges. A comes first in the registry and so has ordinal 0,
  // and B has ordinal 1.
  static constexpr uint32_t kTaskA = 0x02010010;
  static constexpr uint32_t kTaskB = 0x02010011;

  // Modules of tasks A A B A B and movers of tasks A B A, in registry order.
  void SetUp() override {
    LineFixture::SetUp();
    // Neighbouring rows of one task join into one range. Task A has rows 0, 1 and 3, which gives
    // 0-1 and 3-3. Task B has rows 2 and 4, which gives 2-2 and 4-4.
    const uint32_t moduleTasks[] = {kTaskA, kTaskA, kTaskB, kTaskA, kTaskB};
    for (uint32_t i = 0; i < 5; ++i) {
      modules[i].objectId = 0x100 + i;
      modules[i].taskObjectId = moduleTasks[i];
      registry.AddModule(&modules[i]);
    }
    // Task A has mover rows 0 and 2, so its range is split by row 1 of task B, which has a single
    // range.
    const uint32_t moverTasks[] = {kTaskA, kTaskB, kTaskA};
    for (uint32_t i = 0; i < 3; ++i) {
      movers[i].objectId = 0x200 + i;
      movers[i].taskObjectId = moverTasks[i];
      registry.AddMover(&movers[i]);
    }
  }

  // Called by the tests and not by SetUp, so that a test can also run without tables. Nothing
  // hands the tables to the line; the registry is what they have in common.
  void InitializeTables() {
    moduleTable.Initialize(&registry);
    moverTable.Initialize(&registry);
  }

  // Unpacks ranges into first and last row, both inclusive, so that they can be compared with
  // plain numbers.
  std::vector<std::pair<uint32_t, uint32_t>> Pairs(const SdkVector<ProcessingRange>& ranges) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (ProcessingRange r : ranges) out.emplace_back(FirstRowOf(r), LastRowOf(r));
    return out;
  }

  // Keeps the debug reports in the order they were made, which shows how far ConfigureIndexRanges
  // came.
  Strings DebugTexts() const {
    Strings out;
    for (const Report& r : logger.reports) {
      if (r.id == 15000) out.push_back(r.texts.at(0));
    }
    return out;
  }

  FakeMotorModule modules[5];
  FakeMover movers[3];
  ModuleTable moduleTable;
  MoverTable moverTable;
};

using RangeList = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(RangesTest, WithoutRegistryNothingIsConfigured) {
  // The missing registry is answered before the first stage starts, so not even a debug report
  // appears.
  line->SetRegistry(nullptr);
  EXPECT_EQ(line->ConfigureIndexRanges(), QB_E_POINTER);
  EXPECT_TRUE(logger.reports.empty());
}

TEST_F(RangesTest, WithoutTablesTheFirstStageFails) {
  // The module stage comes first and ends the call, so there is one report, its counts are zero,
  // and no ordinal is set.
  line->SetTaskObjectId(kTaskA);
  EXPECT_EQ(line->ConfigureIndexRanges(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(DebugTexts(),
            (Strings{"KyrProcessingLine: Failed to configure module index ranges - system not initialized."}));
  EXPECT_EQ(logger.reports.at(0).kind, MessageKind::Debug);
  EXPECT_EQ(logger.reports.at(0).numbers, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(line->GetTaskOrdinal(), kNoTaskOrdinal);
}

TEST_F(RangesTest, TakesTheRangesOfItsTaskAndWarnsOfSplitMoverRanges) {
  InitializeTables();
  line->SetTaskObjectId(kTaskA);
  // The error comes from the third stage. The module and mover ranges taken before it stay in
  // place, so a failed call does not mean an unchanged line.
  EXPECT_EQ(line->ConfigureIndexRanges(), QB_DEV_INVALIDSTATE);  // no LYP systems
  EXPECT_EQ(line->GetTaskOrdinal(), 0u);
  EXPECT_EQ(Pairs(line->ModuleRanges()), (RangeList{{0, 1}, {3, 3}}));
  EXPECT_EQ(Pairs(*line->GetMoverRanges()), (RangeList{{0, 0}, {2, 2}}));
  EXPECT_EQ(DebugTexts(), (Strings{"KyrProcessingLine: Module processing index ranges are configured.",
                                   "KyrProcessingLine: Mover processing index ranges are configured.",
                                   "KyrProcessingLine: Failed to configure lyp base unit index ranges - system not "
                                   "initialized."}));
  // The first number of the report is the count of ranges taken, here 0-1 and 3-3.
  EXPECT_EQ(ReportsOf(15000).at(0)->numbers.at(0), 2.0);
  // Two mover ranges for one task cause a single warning.
  ASSERT_EQ(ReportsOf(5051).size(), 1u);
  EXPECT_EQ(ReportsOf(5051)[0]->kind, MessageKind::Warning);
}

TEST_F(RangesTest, ALineWithOneMoverRangeIsNotWarned) {
  InitializeTables();
  line->SetTaskObjectId(kTaskB);
  // Task B has two module ranges but one mover range. The missing warning shows that split module
  // ranges alone do not cause it.
  line->ConfigureIndexRanges();
  EXPECT_EQ(line->GetTaskOrdinal(), 1u);
  EXPECT_EQ(Pairs(line->ModuleRanges()), (RangeList{{2, 2}, {4, 4}}));
  EXPECT_EQ(Pairs(*line->GetMoverRanges()), (RangeList{{1, 1}}));
  EXPECT_TRUE(ReportsOf(5051).empty());
}

TEST_F(RangesTest, ATaskWithoutRowsGetsNoRangesAndNoOrdinal) {
  InitializeTables();
  // An id that owns no row in either table. The ordinal must then be the marker kNoTaskOrdinal,
  // since 0 would stand for the first task.
  line->SetTaskObjectId(0x02010099);
  line->ConfigureIndexRanges();
  EXPECT_EQ(line->GetTaskOrdinal(), kNoTaskOrdinal);
  EXPECT_TRUE(line->ModuleRanges().Empty());
  EXPECT_TRUE(line->GetMoverRanges()->Empty());
}

TEST_F(RangesTest, LypRangesOfTheTaskAreTakenWithAReportForEveryPair) {
  FakeLypBaseUnitSystem baseUnits(log);
  FakeLypModuleSystem lypModules(log);
  // The pair of the other task is listed first, so the line has to filter by task id and cannot
  // simply take the leading entry.
  baseUnits.ranges.PushBack({kTaskB, MakeProcessingRange(0, 1)});
  baseUnits.ranges.PushBack({kTaskA, MakeProcessingRange(2, 4)});
  lypModules.ranges.PushBack({kTaskA, MakeProcessingRange(0, 0)});
  lypModules.ranges.PushBack({kTaskA, MakeProcessingRange(3, 5)});
  registry.baseUnitSystem = &baseUnits;
  registry.moduleSystem = &lypModules;
  InitializeTables();
  line->SetTaskObjectId(kTaskA);
  EXPECT_EQ(line->ConfigureIndexRanges(), QB_OK);
  EXPECT_EQ(Pairs(line->BaseUnitRanges()), (RangeList{{2, 4}}));
  EXPECT_EQ(Pairs(line->LypModuleRanges()), (RangeList{{0, 0}, {3, 5}}));
  const auto debug = ReportsOf(15000);
  // One report for the modules, one for the movers, one for each of the two base unit pairs, and
  // one closing report for each LYP stage. The module pairs get no reports of their own.
  ASSERT_EQ(debug.size(), 6u);
  EXPECT_EQ(debug[2]->texts.at(0), "KyrProcessingLine: ConfigureLypBaseUnitIndexRanges()...");
  // A float keeps 24 significant bits, so near 0x02010010 it can hold multiples of 4 only. That id
  // is exact, but 0x02010011 rounds down to it. Both pairs therefore show the same task number and
  // differ just in their rows.
  EXPECT_EQ(debug[2]->numbers, (std::vector<double>{static_cast<float>(kTaskB), 0, 1}));  // a float argument
  EXPECT_EQ(debug[3]->numbers, (std::vector<double>{static_cast<float>(kTaskA), 2, 4}));
  EXPECT_EQ(debug[4]->texts.at(0), "KyrProcessingLine: LYP base unit processing index ranges are configured.");
  // One range taken out of two pairs in the system. The pair of task B is reported but not taken.
  EXPECT_EQ(debug[4]->numbers, (std::vector<double>{1, 2, 0}));
  EXPECT_EQ(debug[5]->texts.at(0), "KyrProcessingLine: LYP module processing index ranges are configured.");
  EXPECT_EQ(debug[5]->numbers, (std::vector<double>{2, 2, 0}));
}

TEST_F(RangesTest, ASystemThatIsNotReadyEndsTheCallAfterTheStagesBeforeIt) {
  FakeLypBaseUnitSystem baseUnits(log);
  FakeLypModuleSystem lypModules(log);
  // The base unit system is ready, so the call gets through three stages and fails in the last
  // one.
  lypModules.ready = false;
  registry.baseUnitSystem = &baseUnits;
  registry.moduleSystem = &lypModules;
  InitializeTables();
  line->SetTaskObjectId(kTaskA);
  EXPECT_EQ(line->ConfigureIndexRanges(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(DebugTexts().back(),
            "KyrProcessingLine: Failed to configure lyp module index ranges - system not initialized.");
  EXPECT_EQ(Pairs(line->ModuleRanges()), (RangeList{{0, 1}, {3, 3}}));
}

TEST_F(RangesTest, ConfiguringAgainGivesTheSameRanges) {
  FakeLypBaseUnitSystem baseUnits(log);
  FakeLypModuleSystem lypModules(log);
  // Each system has one pair for the task, so a second call that appended would show up as a
  // doubled list.
  baseUnits.ranges.PushBack({kTaskA, MakeProcessingRange(0, 1)});
  lypModules.ranges.PushBack({kTaskA, MakeProcessingRange(0, 2)});
  registry.baseUnitSystem = &baseUnits;
  registry.moduleSystem = &lypModules;
  InitializeTables();
  line->SetTaskObjectId(kTaskA);
  ASSERT_EQ(line->ConfigureIndexRanges(), QB_OK);
  // The tables are built again too, as their rows must also not pile up on a second start.
  InitializeTables();
  ASSERT_EQ(line->ConfigureIndexRanges(), QB_OK);
  EXPECT_EQ(Pairs(line->ModuleRanges()), (RangeList{{0, 1}, {3, 3}}));
  EXPECT_EQ(Pairs(*line->GetMoverRanges()), (RangeList{{0, 0}, {2, 2}}));
  EXPECT_EQ(Pairs(line->BaseUnitRanges()), (RangeList{{0, 1}}));
  EXPECT_EQ(Pairs(line->LypModuleRanges()), (RangeList{{0, 2}}));
}

// --- task binding ------------------------------------------------------------------

TEST_F(LineTest, BindsAStandInTaskAndRegistersTheDriverThere) {
  qbstandin::TaskSettings settings;
  settings.objectId = 0x02010010;
  settings.name = "PlcTask";
  // Given in nanoseconds, while the line reports microseconds: 500000 becomes 500.
  settings.cycleTimeNs = 500000;
  settings.cpuId = 3;
  qbstandin::TaskObject* standIn = runtime.CreateTask(settings);
  ASSERT_NE(standIn, nullptr);
  line->SetTaskObjectId(settings.objectId);
  ASSERT_EQ(line->BindTask(), QB_OK);
  EXPECT_STREQ(line->GetTaskName(), "PlcTask");
  EXPECT_EQ(line->GetCycleTimeUs(), 500u);
  EXPECT_EQ(line->GetCpuId(), 3u);
  EXPECT_TRUE(logger.reports.empty());

  NullDriver driver;
  EXPECT_EQ(line->RegisterCyclicDriver(&driver), QB_OK);
  EXPECT_EQ(standIn->IoDriverCount(), 1u);
  // One driver at a time: a second registration is refused while the first one stands, even for
  // the same driver.
  EXPECT_EQ(line->RegisterCyclicDriver(&driver), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(line->UnregisterCyclicDriver(), QB_OK);
  EXPECT_EQ(standIn->IoDriverCount(), 0u);
  // Unregistering also ends the use of the task's caller, so a new registration needs a new
  // BindTask first.
  EXPECT_EQ(line->RegisterCyclicDriver(&driver), QB_DEV_NOTBOUND);  // the caller was given back
  // With nothing registered, unregistering still succeeds, so it can be called without checking
  // first.
  EXPECT_EQ(line->UnregisterCyclicDriver(), QB_OK);
}

TEST_F(LineTest, RegistersWithItsInterfaceAsContextAndSortValue210) {
  const uint32_t id = RegisterTask();
  line->SetTaskObjectId(id);
  ASSERT_EQ(line->BindTask(), QB_OK);
  NullDriver driver;
  ASSERT_EQ(line->RegisterCyclicDriver(&driver), QB_OK);
  EXPECT_EQ(task.addedDriver, &driver);
  // The context is an untyped pointer, so it must be the address of exactly this base. The
  // receiver would cast it back to that type, and another base of the line may lie elsewhere.
  EXPECT_EQ(task.addedContext, static_cast<ProcessingLineInterface*>(line));
  EXPECT_EQ(task.addedSortValue, 210u);
  EXPECT_EQ(line->UnregisterCyclicDriver(), QB_OK);
  EXPECT_EQ(task.removedCookie, 0x5EEDu);
  // The caller is already given back here, yet the answer is the pointer error and not
  // QB_DEV_NOTBOUND. The driver is thus checked before the binding.
  EXPECT_EQ(line->RegisterCyclicDriver(nullptr), QB_E_POINTER);
}

TEST_F(LineTest, AnUnknownTaskIsReportedWithTheServersAnswer) {
  line->SetTaskObjectId(0x02010077);
  const QbResult r = line->BindTask();
  EXPECT_TRUE(QbFailed(r));
  const auto reports = ReportsOf(9041);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]->kind, MessageKind::Error);
  // A failing result is negative. The report carries its 32 bits as an unsigned number, so the
  // expected value takes the same way through uint32_t.
  EXPECT_EQ(reports[0]->numbers, (std::vector<double>{0x02010077, static_cast<double>(static_cast<uint32_t>(r))}));
}

TEST_F(LineTest, ATaskWithoutItsRealTimeInterfacesFailsTheBinding) {
  struct Case {
    bool task;
    bool caller;
  };
  // Covers a missing task interface, a missing caller and both missing. Any of them fails the
  // binding with the same report.
  for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    // The reports are counted per case, so those of the case before have to go.
    logger.reports.clear();
    task.answersTask = c.task;
    task.answersCaller = c.caller;
    const uint32_t id = RegisterTask();
    line->SetTaskObjectId(id);
    EXPECT_EQ(line->BindTask(), QB_E_FAIL);
    const auto reports = ReportsOf(9042);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->numbers, (std::vector<double>{static_cast<double>(id), 0}));
    NullDriver driver;
    // A failed binding keeps what it did get. With the caller present a driver can be registered
    // although BindTask failed, so the unregistering below is needed before the next case.
    EXPECT_EQ(line->RegisterCyclicDriver(&driver), c.caller ? QB_OK : QB_DEV_NOTBOUND);
    line->UnregisterCyclicDriver();
    // Takes the task back to INIT, because RegisterTask gives it a new id and moves it to PREOP
    // again in the next case.
    task.SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
  }
}

TEST_F(LineTest, BindingAgainGivesTheEarlierTaskReferencesBack) {
  const uint32_t id = RegisterTask();
  line->SetTaskObjectId(id);
  // Counted after the registration, so the references held by the server are already included and
  // the differences come from the line.
  const uint32_t before = task.References();
  ASSERT_EQ(line->BindTask(), QB_OK);
  const uint32_t bound = task.References();
  EXPECT_EQ(bound, before + 3);  // the object, its task interface and its caller
  ASSERT_EQ(line->BindTask(), QB_OK);
  // The same count after the second binding shows that the first three references were returned.
  // Otherwise it would be three higher.
  EXPECT_EQ(task.References(), bound);
  // The old line has to be gone before the count is checked. A new one takes its place because
  // TearDown steps down and releases whatever line points to.
  line->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
  line->Release();
  line = MakeLine();
  EXPECT_EQ(task.References(), before);
}

// --- timing -------------------------------------------------------------------------

TEST_F(LineTest, TimingsAreStampDifferencesInTenthsAcrossAWrappingStamp) {
  const uint32_t id = RegisterTask();
  line->SetTaskObjectId(id);
  ASSERT_EQ(line->BindTask(), QB_OK);
  // Reads: input start, input end, mover start, mover end, mark A, output
  // start, output end, mark B, second output start, second output end.
  task.stamps = {0xFFFFFFF0u, 0x00000010u, 0x00000030u, 0x00000064u, 0x00000070u,
                 0x00000080u, 0x000000A0u, 0x000000B0u, 0x000000C8u, 0x000000D0u};
  // Each read takes the next stamp, so the steps and marks below must run in exactly the order in
  // which the stamps are listed.
  task.next = 0;
  line->InputStep();
  line->MoverStep();
  line->MarkInputEnd();
  line->OutputStep();
  line->MarkOutputStep();
  line->SecondOutputStep();
  double timings[8] = {};
  line->CopyTimings(timings);
  // The subtraction is done in unsigned 32 bits, so it survives the wrap: 0x10 - 0xFFFFFFF0 =
  // 0x20, which is 32 and gives 3.2.
  EXPECT_DOUBLE_EQ(timings[0], 3.2);   // 0xFFFFFFF0 -> 0x10
  EXPECT_DOUBLE_EQ(timings[1], 5.2);   // 0x30 -> 0x64
  // This one spans from mark to mark and includes the whole output step: 0xB0 - 0x70 = 0x40, which
  // is 64 and gives 6.4.
  EXPECT_DOUBLE_EQ(timings[2], 6.4);   // A 0x70 -> B 0xB0
  EXPECT_DOUBLE_EQ(timings[3], 3.2);   // 0x80 -> 0xA0
  EXPECT_DOUBLE_EQ(timings[4], 3.2);   // input end 0x10 -> mover start 0x30
  // These two entries stay zero after a full round of steps and marks.
  EXPECT_DOUBLE_EQ(timings[5], 0.0);
  EXPECT_DOUBLE_EQ(timings[6], 0.0);
  EXPECT_DOUBLE_EQ(timings[7], 4.0);   // output end 0xA0 -> second output start 0xC8
  double viaParameter[8] = {};
  uint32_t size = sizeof viaParameter;
  void* data = viaParameter;
  ASSERT_EQ(line->GetObjPara(337, size, data, 0), QB_OK);
  // Parameter 337 hands out the same eight doubles as CopyTimings, 64 bytes in all, so a
  // comparison of the raw bytes is enough.
  EXPECT_EQ(std::memcmp(viaParameter, timings, sizeof timings), 0);
  // The smallest wrap: one step from the highest stamp to 0 counts as 1 and gives 0.1.
  EXPECT_DOUBLE_EQ(LineTiming::Between(0xFFFFFFFFu, 0u), 0.1);
  EXPECT_DOUBLE_EQ(LineTiming::Between(5u, 5u), 0.0);
}

// --- the cycle with both units --------------------------------------------------------

TEST_F(LineWithFakeUnitsTest, StepsCallTheUnitsAndLypSystemsInTheirOrder) {
  FakeLypBaseUnitSystem baseUnits(log);
  FakeLypModuleSystem lypModules(log);
  registry.baseUnitSystem = &baseUnits;
  registry.moduleSystem = &lypModules;
  const uint32_t taskId = 0x02010010;
  // One range per LYP system for the task of the line, so that these systems have something to
  // cycle.
  baseUnits.ranges.PushBack({taskId, MakeProcessingRange(0, 0)});
  lypModules.ranges.PushBack({taskId, MakeProcessingRange(1, 1)});
  FakeMotorModule module;
  module.taskObjectId = taskId;
  registry.AddModule(&module);
  FakeMover mover;
  mover.taskObjectId = taskId;
  registry.AddMover(&mover);
  ModuleTable modules;
  MoverTable movers;
  // The tables read the registry, so module and mover have to be registered before this, and the
  // ranges can be configured only afterwards.
  modules.Initialize(&registry);
  movers.Initialize(&registry);
  line->SetLineIndex(5);
  line->SetTaskObjectId(taskId);
  line->AddModule(&module);
  line->AddMover(&mover);
  ASSERT_EQ(line->ConfigureIndexRanges(), QB_OK);
  // Leaves out whatever setting up and configuring has logged.
  log.Clear();

  line->InputStep();
  line->MoverStep();
  line->OutputStep();
  line->SecondOutputStep();  // modules not ready: no output
  repository.fakeIo.ready = true;
  line->SecondOutputStep();
  // IO.CycleOutput and LypModules.SendRanges appear once although the second output step ran
  // twice: both wait until the I/O unit is ready. The LYP receive flags are cleared before new
  // data is received, so flags from the last cycle cannot be mistaken for new ones.
  EXPECT_EQ(log.Names(), (Strings{"IO.CycleInput", "LypModules.ClearReceiveFlags", "LypModules.ReceiveRanges",
                                  "MPU.CycleMovers", "MPU.CycleMoverUpdates", "LypBaseUnits.CycleRanges",
                                  "IO.CycleOutput", "LypModules.SendRanges"}));
  const std::vector<Call> calls = log.All();
  EXPECT_EQ(calls[0].a, 0u);  // the task ordinal
  EXPECT_EQ(calls[0].b, 1u);  // one module range
  // The I/O unit gets the task ordinal, while the LYP module system gets the line index. The
  // values 0 and 5 differ so that a mix-up would be noticed.
  EXPECT_EQ(calls[1].a, 5u);  // the line index
}

TEST_F(LineWithFakeUnitsTest, TheStepsAllocateNothing) {
  FakeMotorModule module;
  FakeMover mover;
  line->AddModule(&module);
  line->AddMover(&mover);
  // Makes the second output step take its output path, so that this path is measured too.
  repository.fakeIo.ready = true;
  const uint32_t id = RegisterTask();
  line->SetTaskObjectId(id);
  ASSERT_EQ(line->BindTask(), QB_OK);
  // Counting starts after units, task and binding are set up, since those may allocate.
  qbstandin::AllocationScope scope;
  // Many rounds, because a container that grows from cycle to cycle may have room left in a single
  // one.
  for (int i = 0; i < 100; ++i) {
    line->InputStep();
    line->MoverStep();
    line->MarkInputEnd();
    line->OutputStep();
    line->MarkOutputStep();
    line->SecondOutputStep();
  }
  EXPECT_EQ(scope.Count(), 0u);
}

// --- transitions ----------------------------------------------------------------------

TEST_F(LineWithFakeUnitsTest, GoingUpTheFirstFailingUnitEndsTheTransition) {
  FakeMotorModule module;
  FakeMover mover;
  line->AddModule(&module);
  line->AddMover(&mover);
  // The I/O unit is moved first. When it fails, the mover unit is not asked at all and the line
  // stays in PREOP.
  repository.fakeIo.psResult = QB_DEV_INVALIDSTATE;
  EXPECT_EQ(line->SetSafeop(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(State(line), QB_STATE_PREOP);
  EXPECT_EQ(State(&repository.fakeMover), QB_STATE_PREOP);  // never moved
  // A failure is reported twice with the same id: first with the name of the unit, then with the
  // name of the line whose own transition failed through it.
  ASSERT_EQ(ReportsOf(9032).size(), 2u);
  EXPECT_EQ(ReportsOf(9032)[0]->texts, (Strings{"IO processing unit"}));
  EXPECT_EQ(ReportsOf(9032)[1]->texts, (Strings{"ProcessingLine"}));

  logger.reports.clear();
  repository.fakeIo.psResult = QB_OK;
  // Now the I/O unit passes and the mover unit fails on the way to OP. The line answers with the
  // mover unit's error and keeps SAFEOP.
  repository.fakeMover.soResult = QB_DEV_NOMEMORY;
  ASSERT_EQ(line->SetSafeop(), QB_OK);
  EXPECT_EQ(line->SetOp(), QB_DEV_NOMEMORY);
  EXPECT_EQ(ReportsOf(9033)[0]->texts, (Strings{"mover processing unit"}));
  EXPECT_EQ(ReportsOf(9033)[1]->texts, (Strings{"ProcessingLine"}));
  EXPECT_EQ(State(line), QB_STATE_SAFEOP);
}

TEST_F(LineWithFakeUnitsTest, GoingDownBothUnitsMoveAndTheMoverUnitAnswers) {
  FakeMotorModule module;
  FakeMover mover;
  line->AddModule(&module);
  line->AddMover(&mover);
  ASSERT_EQ(line->SetSafeop(), QB_OK);
  ASSERT_EQ(line->SetOp(), QB_OK);
  // On the way down a failing I/O unit does not stop the others. It is reported, but the line
  // still answers with the mover unit's QB_OK and reaches SAFEOP itself, which is why there is no
  // second report for the line.
  repository.fakeIo.osResult = QB_DEV_INVALIDSTATE;
  EXPECT_EQ(line->SetSafeop(), QB_OK);
  EXPECT_EQ(State(&repository.fakeMover), QB_STATE_SAFEOP);
  // The id follows the target state and not the direction: 9032 is used for SAFEOP from above as
  // well as from below, 9031 for PREOP and 9033 for OP.
  ASSERT_EQ(ReportsOf(9032).size(), 1u);
  EXPECT_EQ(ReportsOf(9032)[0]->texts, (Strings{"IO processing unit"}));

  // The I/O unit kept OP when its handler failed, so it cannot go to PREOP;
  // the mover unit's failure is the line's.
  EXPECT_EQ(State(&repository.fakeIo), QB_STATE_OP);
  repository.fakeMover.spResult = QB_DEV_NOMEMORY;
  EXPECT_EQ(line->SetPreop(), QB_DEV_NOMEMORY);
  ASSERT_EQ(ReportsOf(9031).size(), 3u);
  EXPECT_EQ(ReportsOf(9031)[0]->texts, (Strings{"IO processing unit"}));
  EXPECT_EQ(ReportsOf(9031)[1]->texts, (Strings{"mover processing unit"}));
  EXPECT_EQ(ReportsOf(9031)[2]->texts, (Strings{"ProcessingLine"}));
}

TEST_F(LineWithFakeUnitsTest, GoingDownWithoutMoverUnitTheIoUnitAnswers) {
  FakeMotorModule module;
  line->AddModule(&module);
  ASSERT_EQ(line->SetSafeop(), QB_OK);
  // With a mover unit this failure would just be reported. Without one the I/O unit's result
  // becomes the answer of the line.
  repository.fakeIo.spResult = QB_DEV_INVALIDSTATE;
  EXPECT_EQ(line->SetPreop(), QB_DEV_INVALIDSTATE);
}

TEST_F(LineTest, AtInitTheLineTakesItsUnitsDownAndOutOfTheServer) {
  // Without module I/O: the I/O unit's hardware start-up needs EtherCAT.
  config.OperationMode = 1;
  FakeMotorModule module;
  FakeMover mover;
  line->AddModule(&module);
  line->AddMover(&mover);
  // Plain pointers without a reference of their own. They stay usable after the line has dropped
  // its units because the Repository still holds entries for them.
  IComponentObject* io = repository.LastIo();
  IComponentObject* mpu = repository.LastMover();
  uint32_t ioId = 0, mpuId = 0, lineId = 0;
  // The ids are noted now, as they are needed after INIT to ask the server whether the objects are
  // gone.
  io->GetObjectId(&ioId);
  mpu->GetObjectId(&mpuId);
  line->GetObjectId(&lineId);
  ASSERT_EQ(line->SetSafeop(), QB_OK);
  EXPECT_EQ(State(io), QB_STATE_SAFEOP);
  EXPECT_EQ(State(mpu), QB_STATE_SAFEOP);
  ASSERT_EQ(line->SetOp(), QB_OK);
  EXPECT_EQ(State(mpu), QB_STATE_OP);
  ASSERT_EQ(line->SetSafeop(), QB_OK);
  ASSERT_EQ(line->SetPreop(), QB_OK);
  EXPECT_EQ(State(io), QB_STATE_PREOP);
  // PREOP keeps the units registered. They leave the server on the step to INIT, together with the
  // line.
  EXPECT_TRUE(runtime.server.IsRegistered(ioId));
  ASSERT_EQ(line->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(State(io), QB_STATE_INIT);
  EXPECT_EQ(State(mpu), QB_STATE_INIT);
  EXPECT_FALSE(runtime.server.IsRegistered(ioId));
  EXPECT_FALSE(runtime.server.IsRegistered(mpuId));
  // Out of the server does not mean destroyed: the fixture's reference keeps the line object until
  // TearDown.
  EXPECT_FALSE(runtime.server.IsRegistered(lineId));
  // Only the Repository's references are left: giving them back ends the units.
  repository.ioEntries.clear();
  repository.moverEntries.clear();
}

TEST_F(LineTest, TheIoUnitNeedsItsRegistryToEnterSafeop) {
  // Has to be cleared before AddModule, since the unit is made there. Making it without a registry
  // succeeds, and the lack shows up at the step to SAFEOP.
  repository.registry = nullptr;
  FakeMotorModule module;
  line->AddModule(&module);
  EXPECT_EQ(line->SetSafeop(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(ReportsOf(9032).at(0)->texts, (Strings{"IO processing unit"}));
}

}  // namespace
}  // namespace coretest
