// The steps of the processing unit's PREOP->SAFEOP and what they build
// through the Repository: counts, path length, the module lists handed to
// the lines, the task checks, the master line, the detection's time-out,
// the coil-current pattern and the correction curves; and failed attempts
// that a later attempt repeats from empty lists.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/fakes/UnitPlant.h"
#include "core/ModuleTable.h"

namespace coretest {
namespace {

constexpr uint32_t kPidMagnetPlateType = 0x91;
constexpr uint32_t kPidOperationMode = 0x0308022C;
// This id and the cycle-time warning id below are set through SetObjPara with a one-byte value, so
// the size passed with them must be that of a uint8_t. The operation mode and the detection limit
// go through the plant's Write instead.
constexpr uint32_t kPidDebugMessages = 0x03080377;
constexpr uint32_t kPidCycleTimeWarningOff = 0x46;
constexpr uint32_t kPidDetectionTimeLimit = 0x03080293;

// Both the registering and the unregistering call go through this helper, so the unit sees the
// same base pointer each time.
IBaseInterface* Base(FakeComponent& object) { return static_cast<IComponentObject*>(&object); }

// Tests that only need the finished start-up call Up(QB_STATE_SAFEOP). Those that change something
// between two attempts spell it out as To(PREOP), RegisterAll, To(SAFEOP), because a failed
// attempt stays in PREOP and can be repeated from there without registering again.
class StartUpSteps : public UnitPlant {
 protected:
  // Two working lines: tasks 0 and 1, a part of three modules over them and
  // a mover on each.
  PlantPart& TwoLines() {
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which a function that returns
    // a reference cannot do.
    EXPECT_NE(AddTask(0), nullptr);
    EXPECT_NE(AddTask(1), nullptr);
    PlantPart& part = AddPart();
    AddModule(part, 1, PlantTask(0));
    AddModule(part, 2, PlantTask(0));
    AddModule(part, 3, PlantTask(1));
    AddMover(PlantTask(0));
    AddMover(PlantTask(1));
    return part;
  }
  // Collects the first argument of each 15000 message in the order reported. A message without
  // arguments adds an empty string, so positions in the result still match the messages.
  std::vector<std::string> DebugTexts() const {
    std::vector<std::string> texts;
    for (const auto& args : ArgumentsOf(15000)) texts.push_back(args.empty() ? "" : args[0]);
    return texts;
  }
  // A line without an I/O interface counts as 0 modules, the same answer as an empty list. The
  // line itself must exist.
  uint32_t ModulesOfLine(uint32_t line) {
    IoProcessingInterface* io = Line(line)->GetIoProcessingInterface();
    return io ? static_cast<uint32_t>(io->GetModuleList()->Size()) : 0;
  }
};

// --- counts, path length, module lists ---------------------------------------------------------

TEST_F(StartUpSteps, ReportsModulesMoversAndThePathLengthSummedInSinglePrecision) {
  TwoLines();
  PlantPart& second = AddPart();
  second.startGap = 1.25f;
  second.endGap = 0.3f;
  PlantModule& a = AddModule(second, 1, PlantTask(1));
  a.offset = 0.1;
  a.length = 250.0;
  parts[0]->startGap = 2.0f;
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(ArgumentsOf(1)[0], std::vector<std::string>{"4"});
  EXPECT_EQ(ArgumentsOf(2)[0], std::vector<std::string>{"2"});
  // Start gap 2, three modules of 100, then the second part: start gap
  // 1.25, the module's offset 0.1 and length 250, end gap 0.3; 553.65 in
  // exact arithmetic. Each addition rounds to float: 303.25 + 0.1f rounds up
  // to 303.350006103515625, + 250 gives 553.350006103515625, a tie between
  // two floats 2^-14 apart that rounds to the even 553.3499755859375, and
  // + 0.3f ends on 553.64996337890625, one float below 553.65f.
  constexpr float kSinglePrecisionSum = 553.64996337890625f;
  // Keeps the expected value apart from the nearest float to 553.65. A sum formed in double and
  // rounded once at the end would give 553.65f and fail the test, so the order and the precision
  // of the additions are part of what is checked.
  static_assert(kSinglePrecisionSum < 553.65f);
  ASSERT_EQ(ArgumentsOf(4).size(), 1u);
  // Compared as a double, so the message text has to carry enough digits to give the float back
  // exactly; a text rounded to 553.65 would fail.
  EXPECT_EQ(std::stod(ArgumentsOf(4)[0].at(0)), 553.64996337890625);
  EXPECT_EQ(unit->Repo().ComputePathLength(), kSinglePrecisionSum);
}

TEST_F(StartUpSteps, EveryModuleGoesToTheLineOfItsTaskInOrderKeyOrder) {
  PlantPart& part = TwoLines();
  std::swap(part.modules[0], part.modules[2]);  // keys 3, 2, 1: sorted by the part
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  // The part sorts its own list in place: the swap put key 3 in front, and after the start-up key
  // 1 stands there again.
  EXPECT_EQ(part.modules[0]->positionIndex, 1u);
  ASSERT_EQ(unit->Registry().modules.Size(), 3u);
  EXPECT_EQ(ModulesOfLine(0), 2u);
  EXPECT_EQ(ModulesOfLine(1), 1u);
  EXPECT_EQ(Count(9039), 0u);
  EXPECT_EQ(unit->Repo().Modules().RowCount(), 3u);
  for (auto& module : modules) EXPECT_EQ(module->registry, &unit->Registry());
  // Each module's corrected values in the unit's area 20, 32 slots apiece.
  EXPECT_EQ(unit->GetCorrectedEncoderImageSize(), 3u * 32u * 8u);
  // Summing the offsets leaves open which module gets which area. Three areas of 32 slots with 8
  // bytes each start at 0, 256 and 512, which adds up to 768.
  uint32_t offsets = 0;
  for (auto& module : modules) {
    EXPECT_EQ(module->area.imageId, kPlantUnitId);
    EXPECT_EQ(module->area.area, 20u);
    EXPECT_EQ(module->area.size, 256u);
    offsets += module->area.offset;
    // The last slot is inclusive, so a difference of 31 means 32 slots.
    EXPECT_EQ(module->slotLast - module->slotFirst, 31);
  }
  EXPECT_EQ(offsets, 0u + 256u + 512u);
}

TEST_F(StartUpSteps, AModuleThatTwoPartsListIsFiledAndHandedOnOnce) {
  TwoLines();
  PlantPart& other = AddPart();
  other.modules.push_back(parts[0]->modules[2]);
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(unit->Registry().modules.Size(), 3u);
  EXPECT_EQ(unit->Repo().Modules().RowCount(), 3u);
  EXPECT_EQ(ModulesOfLine(1), 1u);
  EXPECT_EQ(Count(9039), 0u);
}

// An empty part is reported once with 5024, but the start-up still succeeds.
TEST_F(StartUpSteps, APartWithoutModulesIsWarnedAbout) {
  TwoLines();
  AddPart();
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(Count(5024), 1u);
}

// --- failed attempts and the next one --------------------------------------------------------

TEST_F(StartUpSteps, FailuresAtTheTablesThePartOrderAndThePatternLeaveNothingForTheNextAttempt) {
  // One unit goes through three failing attempts, each stopped at a later step than the one
  // before, and then a good one. Each cause is removed before the next attempt, so the result code
  // shows which step stopped it. Anything an earlier attempt had left in a list would show up in
  // the counts at the end.
  PlantPart& part = TwoLines();
  PlantPart& broken = AddPart();
  broken.partName = "Part2";
  AddModule(broken, 1, PlantTask(1));
  AddModule(broken, 2, PlantTask(1));
  PlantModule& gap = AddModule(broken, 4, PlantTask(1));
  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
  RegisterAll();
  // Run after each failed attempt: no barrier, no realtime system, no driver on either line, and
  // the unit still in PREOP, which the next To(QB_STATE_SAFEOP) starts from.
  const auto nothingBound = [&] {
    EXPECT_FALSE(unit->Barrier1().IsBound());
    EXPECT_EQ(unit->Realtime(), nullptr);
    for (uint32_t i = 0; i < 2; ++i) EXPECT_FALSE(RealLine(i)->IsDriverRegistered());
    uint32_t state = 0;
    unit->GetObjState(&state);
    EXPECT_EQ(state, QB_STATE_PREOP);
  };

  tables.missing = 1;  // step 7
  EXPECT_EQ(To(QB_STATE_SAFEOP), QB_DEV_SECONDINSTANCE);
  nothingBound();
  EXPECT_TRUE(unit->Registry().modules.Empty());
  tables.missing = 0;

  EXPECT_EQ(To(QB_STATE_SAFEOP), QB_DEV_NODATAAREA);  // step 8: keys 1, 2, 4
  EXPECT_EQ(ArgumentsOf(9035), (std::vector<std::vector<std::string>>{{"Part2"}}));
  nothingBound();
  // Closes the gap in the keys, 1, 2, 4 becoming 1, 2, 3, so that the next attempt gets past the
  // part check and reaches the pattern step.
  gap.positionIndex = 3;

  unit->GetConfig()->MagnetPlateType = 8194;  // step 12: no pattern
  EXPECT_EQ(To(QB_STATE_SAFEOP), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(Count(9040), 1u);
  nothingBound();
  unit->GetConfig()->MagnetPlateType = 0;

  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
  // Every module once: in the registry, in the module table, in its line's
  // unit and in that line's ranges.
  EXPECT_EQ(unit->Registry().modules.Size(), 6u);
  EXPECT_EQ(unit->Repo().Modules().RowCount(), 6u);
  EXPECT_EQ(ModulesOfLine(0), 2u);
  EXPECT_EQ(ModulesOfLine(1), 4u);
  for (uint32_t i = 0; i < 2; ++i) {
    // Both ends of a range are inclusive, hence the + 1: rows 2 to 5 count as 5 - 2 + 1 = 4. A
    // module entered again by a repeated attempt would raise the sum above the module count.
    uint32_t rows = 0;
    for (ProcessingRange range : RealLine(i)->ModuleRanges()) rows += LastRowOf(range) - FirstRowOf(range) + 1;
    EXPECT_EQ(rows, i == 0 ? 2u : 4u) << i;
  }
  EXPECT_EQ(unit->Registry().companions.Size(), 2u);
  EXPECT_EQ(unit->Repo().Companions().Size(), 2u);
  EXPECT_EQ(unit->GetCorrectedEncoderImageSize(), 6u * 32u * 8u);
  EXPECT_TRUE(unit->Barrier1().IsBound());
  (void)part;
}

TEST_F(StartUpSteps, AFailureInTheSystemStepsStillReportsTheLypStepAndSkipsIt) {
  // The order of the steps is read from the debug messages, so they are switched on before the
  // first transition.
  const uint8_t on = 1;
  ASSERT_EQ(unit->SetObjPara(kPidDebugMessages, sizeof on, &on, 0), QB_OK);
  PlantPart& part = TwoLines();
  PlantModule* misplaced = part.modules[1];
  // Keys 1, 7, 3 make the part check fail. The attempt must return that error, and of the LYP
  // steps only the opening text may appear.
  misplaced->positionIndex = 7;
  FakeLypControllerObject controller(0x03060001);
  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
  RegisterAll();
  ASSERT_EQ(unit->RegisterLypController(Base(controller)), QB_OK);
  EXPECT_EQ(To(QB_STATE_SAFEOP), QB_DEV_NODATAAREA);
  EXPECT_EQ(DebugTexts(), std::vector<std::string>{"LYP System will be initialized..."});

  // Consistent parts: the LYP steps run. The plant installs only the
  // module and base-unit systems, which need the module and mover tables.
  misplaced->positionIndex = 2;
  EXPECT_EQ(To(QB_STATE_SAFEOP), QB_OK);
  const std::vector<std::string> texts = DebugTexts();
  ASSERT_FALSE(texts.empty());
  // The log still holds the single text of the failed attempt at index 0, so the comparison starts
  // at index 1. It covers nine texts, up to the command system; later ones are not compared.
  EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.begin() + 10),
            (std::vector<std::string>{"LYP System will be initialized...", "LypModuleSystem initialized!",
                                      "Repository::InitializeAntennaSubSytem",
                                      "Repository::InitializeLypBlockGroupSystem",
                                      "Repository::InitializeLypBaseUnitSystem", "-- No BaseUnitInterfaces --",
                                      "LypBaseUnitSystem::DetermineTasks!", "LypBaseUnitSystem initialized!",
                                      "Repository::InitializeLypCommandSystem"}));
  // The controller is a local object while the unit belongs to the fixture, so the unit has to
  // come down and give the controller up before the test body ends.
  Down();
  ASSERT_EQ(unit->UnregisterLypController(Base(controller)), QB_OK);
}

TEST_F(StartUpSteps, WithoutTheRealtimeSystemTheStartUpFailsWithTheLookupsResult) {
  TwoLines();
  void* found = nullptr;
  ASSERT_EQ(runtime.server.RemoveObject(QB_OID_REALTIME_SYSTEM), QB_OK);
  // The expected code is taken from the same lookup on the server rather than written down, so the
  // test demands that the unit passes the result on unchanged, whatever it is.
  const QbResult lookup = runtime.server.GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_IRealtimeSystem, &found);
  ASSERT_TRUE(QbFailed(lookup));
  EXPECT_EQ(Up(QB_STATE_SAFEOP), lookup);
  EXPECT_FALSE(unit->Barrier1().IsBound());
  Down();
  // Puts the realtime system back, so that the fixture is taken down with the server as it was set
  // up.
  ASSERT_EQ(runtime.server.AddObject(QB_OID_REALTIME_SYSTEM, static_cast<IComponentObject*>(&runtime.realtimeSystem)),
            QB_OK);
}

// With no task, module or mover there is nothing to make a line from, and the start-up is refused
// instead of running empty.
TEST_F(StartUpSteps, NoProcessingLineNoStartUp) {
  EXPECT_EQ(Up(QB_STATE_SAFEOP), QB_DEV_ERROR);
}

// The module on task 2 joins the part only after SAFEOP, so the way down meets a task that never
// got a line. A lookup that creates what it does not find would leave a third line and a third I/O
// unit behind.
TEST_F(StartUpSteps, TheWayDownFindsTheLinesOfThePartsModulesWithoutMakingOne) {
  PlantPart& part = TwoLines();
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  AddModule(part, 4, PlantTask(2));  // a task without a line
  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
  EXPECT_EQ(unit->Registry().lines.Size(), 2u);
  EXPECT_EQ(classes.ioUnits.size(), 2u);
}

// --- task checks ------------------------------------------------------------------------------

struct TaskCheckCase {
  const char* name;
  // Written to the operation mode parameter before the start-up. A 200 us task is refused under
  // mode 0 and accepted under mode 2.
  uint32_t mode;
  uint32_t cycleUs[2];  // 0: no second line
  uint32_t cpu[2];
  bool warningOff;
  bool contextTaskWithoutLine;
  bool moverOnAuxiliaryTask;
  QbResult result;
  // Expected in the order they are reported, one entry per report: two lines that each warn give
  // 5032 twice.
  std::vector<uint32_t> messages;  // of 9001, 5032, 9047, 9048, 9073, 9066
};

void PrintTo(const TaskCheckCase& c, std::ostream* os) { *os << c.name; }

class TaskChecks : public StartUpSteps, public ::testing::WithParamInterface<TaskCheckCase> {};

TEST_P(TaskChecks, ExamineEveryLine) {
  const TaskCheckCase& c = GetParam();
  Write(kPidOperationMode, c.mode);
  if (c.warningOff) {
    const uint8_t off = 1;
    ASSERT_EQ(unit->SetObjPara(kPidCycleTimeWarningOff, sizeof off, &off, 0), QB_OK);
  }
  PlantPart& part = AddPart();
  // Stops at the first cycle time of 0, so a case with one line leaves the second entry 0. AddTask
  // takes nanoseconds: 200 us becomes 200000.
  for (uint32_t i = 0; i < 2 && c.cycleUs[i] != 0; ++i) {
    ASSERT_NE(AddTask(i, c.cycleUs[i] * 1000, c.cpu[i]), nullptr);
    AddModule(part, i + 1, PlantTask(i));
  }
  if (c.contextTaskWithoutLine) {
    // Task 5 exists but has neither module nor mover, so no line is made for it, and naming it as
    // context task must fail.
    ASSERT_NE(AddTask(5), nullptr);
    unit->Parameters().contextTaskOid = PlantTask(5);
  }
  if (c.moverOnAuxiliaryTask) {
    ASSERT_NE(AddTask(6), nullptr);
    Write(kPidAuxTask, PlantTask(6));
    AddMover(PlantTask(6));
  }
  EXPECT_EQ(Up(QB_STATE_SAFEOP), c.result);
  std::vector<uint32_t> seen;
  for (uint32_t id : MessageIds())
    if (id == 9001 || id == 5032 || id == 9047 || id == 9048 || id == 9073 || id == 9066) seen.push_back(id);
  EXPECT_EQ(seen, c.messages);
}

// In mode 0, 250 and 300 us pass silently, 375 and 500 us warn, 200 and 600 us are refused. The
// order of the checks shows where a case breaks two rules. OutOfRangeSkipsTheOtherChecks also has
// unequal cycle times and a shared CPU, yet reports only 9001. DifferentCycleTimes shares CPU 1
// too, yet reports only 9047. The auxiliary task check is not skipped: it adds 9066 after a 9001.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskChecks,
    ::testing::Values(
        TaskCheckCase{"TwoHundredInHardware", 0, {200, 0}, {1, 0}, false, false, false, QB_DEV_INVALIDSTATE, {9001}},
        TaskCheckCase{"TwoHundredInSimulation", 2, {200, 0}, {1, 0}, false, false, false, QB_OK, {}},
        TaskCheckCase{"SixHundredInHardware", 0, {600, 0}, {1, 0}, false, false, false, QB_DEV_INVALIDSTATE, {9001}},
        TaskCheckCase{"ThreeSeventyFiveWarns", 0, {375, 375}, {1, 2}, false, false, false, QB_OK, {5032, 5032}},
        TaskCheckCase{"FiveHundredWarns", 0, {500, 0}, {1, 0}, false, false, false, QB_OK, {5032}},
        TaskCheckCase{"FiveHundredSwitchedOff", 0, {500, 0}, {1, 0}, true, false, false, QB_OK, {}},
        TaskCheckCase{"OutOfRangeSkipsTheOtherChecks", 0, {200, 250}, {1, 1}, false, false, false,
                      QB_DEV_INVALIDSTATE, {9001}},
        TaskCheckCase{"DifferentCycleTimes", 0, {250, 300}, {1, 1}, false, false, false, QB_DEV_INVALIDSTATE,
                      {9047}},
        TaskCheckCase{"OneCpuForTwoTasks", 1, {250, 250}, {3, 3}, false, false, false, QB_DEV_INVALIDSTATE, {9048}},
        TaskCheckCase{"ContextTaskWithoutLine", 1, {250, 0}, {1, 0}, false, true, false, QB_DEV_INVALIDSTATE,
                      {9073}},
        TaskCheckCase{"AuxiliaryTaskWithAMover", 1, {250, 0}, {1, 0}, false, false, true, QB_DEV_INVALIDSTATE,
                      {9066}},
        TaskCheckCase{"AuxiliaryCheckAfterAFailedRange", 0, {200, 0}, {1, 0}, false, false, true, QB_DEV_INVALIDSTATE,
                      {9001, 9066}}),
    [](const ::testing::TestParamInfo<TaskCheckCase>& info) { return std::string(info.param.name); });

TEST_F(StartUpSteps, TaskCheckMessagesNameTheirTasks) {
  PlantPart& part = AddPart();
  ASSERT_NE(AddTask(0, 250000, 1), nullptr);
  ASSERT_NE(AddTask(1, 375000, 2), nullptr);
  AddModule(part, 1, PlantTask(0));
  AddModule(part, 2, PlantTask(1));
  EXPECT_EQ(Up(QB_STATE_SAFEOP), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(ArgumentsOf(5032), (std::vector<std::vector<std::string>>{{"Task2", "375"}}));
  // The arguments run cycle time, name, name, cycle time, with the first line's pair in front. The
  // 375 us line gets its 5032 warning as well, although the start-up then fails on the unequal
  // times.
  EXPECT_EQ(ArgumentsOf(9047), (std::vector<std::vector<std::string>>{{"250", "Task1", "Task2", "375"}}));
}

TEST_F(StartUpSteps, TheUnusedContextTaskIsNamedWithAtMostFortyCharacters) {
  PlantPart& part = AddPart();
  ASSERT_NE(AddTask(0), nullptr);
  AddModule(part, 1, PlantTask(0));
  qbstandin::TaskSettings settings;
  settings.objectId = PlantTask(7);
  // Ten characters over the limit, so the message must show a cut name of exactly 40.
  settings.name = std::string(50, 'T');
  settings.cpuId = 7;
  ASSERT_NE(runtime.CreateTask(settings), nullptr);
  unit->Parameters().contextTaskOid = PlantTask(7);
  EXPECT_EQ(Up(QB_STATE_SAFEOP), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(ArgumentsOf(9073), (std::vector<std::vector<std::string>>{{std::string(40, 'T')}}));
}

// --- the master line and the cycle values -------------------------------------------------------

TEST_F(StartUpSteps, TheMasterIsTheContextTasksLineAndChosenAnewAtEveryStartUp) {
  TwoLines();
  unit->Parameters().contextTaskOid = PlantTask(1);
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  EXPECT_FALSE(Line(0)->IsMaster());
  EXPECT_TRUE(Line(1)->IsMaster());
  EXPECT_EQ(unit->Repo().MasterTaskObjectId(), PlantTask(1));
  EXPECT_EQ(unit->FileAccess().ContextTaskId(), PlantTask(1));

  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
  unit->Parameters().contextTaskOid = 0;
  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
  EXPECT_TRUE(Line(0)->IsMaster());
  EXPECT_FALSE(Line(1)->IsMaster());
  EXPECT_EQ(unit->Repo().MasterTaskObjectId(), PlantTask(0));
}

TEST_F(StartUpSteps, TheAuxiliaryLineIsMasterOnlyWhenItIsTheOnlyLine) {
  ASSERT_NE(AddTask(0), nullptr);
  ASSERT_NE(AddTask(1), nullptr);
  Write(kPidAuxTask, PlantTask(1));
  AddMover(PlantTask(0));
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  ASSERT_TRUE(Line(0)->IsAuxiliary());  // made first
  EXPECT_FALSE(Line(0)->IsMaster());
  EXPECT_TRUE(Line(1)->IsMaster());
  Down();

  // Only after Down, when the unit is finished with the movers. Task 0 then has nothing that would
  // bring it a line, so the auxiliary line is alone and has to take the master role.
  movers.clear();
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(unit->Registry().lines.Size(), 1u);
  EXPECT_TRUE(Line(0)->IsAuxiliary());
  EXPECT_TRUE(Line(0)->IsMaster());
}

struct CycleValueCase {
  uint32_t cycleUs;
  float reportPeriod;
  float cyclesPerSecond;
  uint32_t reportCycles;
  uint32_t timeOut;
};

class CycleValues : public StartUpSteps, public ::testing::WithParamInterface<CycleValueCase> {};

TEST_P(CycleValues, ComeFromTheFirstLinesTask) {
  const CycleValueCase& c = GetParam();
  const float period = c.reportPeriod;
  ASSERT_EQ(unit->SetObjPara(0x030802F2, sizeof period, &period, 0), QB_OK);
  PlantPart& part = AddPart();
  ASSERT_NE(AddTask(0, c.cycleUs * 1000), nullptr);
  AddModule(part, 1, PlantTask(0));
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  const KyrConfigBlock& config = *unit->GetConfig();
  EXPECT_EQ(config.CycleTime, c.cycleUs);
  // Compared with a float tolerance because 1000000 / 375 has no exact value.
  EXPECT_FLOAT_EQ(config.CyclesPerSecond, c.cyclesPerSecond);
  EXPECT_EQ(config.StartupReportCycles, c.reportCycles);
  EXPECT_EQ(detection.waitLimit, c.timeOut);
}

// Report cycles are the period times the cycles per second: 5 s at 4000 give 20000. The time-out
// is 10 s and does not follow the period, as the first two rows show. The 375 us row shows where
// each is rounded: 2 x 2666.67 is cut to 5333 only at the end, while the time-out takes whole
// cycles per second first, 2666 x 10 = 26660 and not 26666.
INSTANTIATE_TEST_SUITE_P(Table, CycleValues,
                         ::testing::Values(CycleValueCase{250, 10.0f, 4000.0f, 40000, 40000},
                                           CycleValueCase{250, 5.0f, 4000.0f, 20000, 40000},
                                           CycleValueCase{500, 5.0f, 2000.0f, 10000, 20000},
                                           CycleValueCase{375, 2.0f, 2666.6667f, 5333, 26660}));

// Turned into 250 us cycles, the largest limit no longer fits 32 bits. It must stay at the
// maximum, since a wrapped value could make the detection give up far too early. The conversion
// needs the cycle time, which is known only once the tasks are bound.
TEST_F(StartUpSteps, TheDetectionTimeOutIsTakenAfterTheTasksAreBoundAndSaturates) {
  Write(kPidDetectionTimeLimit, std::numeric_limits<uint32_t>::max());
  TwoLines();
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(detection.waitLimit, std::numeric_limits<uint32_t>::max());
}

// --- patterns and correction curves --------------------------------------------------------------

struct PatternCase {
  uint32_t plateType;
  uint32_t moduleType;
  bool made;
  CoilCurrentPatternKind kind;
  // Counted from 1, so these are values[2], values[3] and values[5] of the pattern's parameters.
  double p3, p4, p6;
};

class Patterns : public StartUpSteps, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(Patterns, ComeFromThePlateTypeWithTheHallTypesP3) {
  const PatternCase& c = GetParam();
  // Calls the factory directly, without a start-up, so the result depends on the two type codes
  // alone.
  SharedPtr<CoilCurrentPatternInterface> pattern = unit->Repo().CreateCoilCurrentPattern(c.moduleType, c.plateType);
  ASSERT_EQ(static_cast<bool>(pattern), c.made);
  // A refused combination yields a null pointer, and the rest of its row is only filler.
  if (!c.made) return;
  EXPECT_EQ(pattern->GetKind(), c.kind);
  const double* p = pattern->GetParameters()->values;
  EXPECT_EQ(p[0], 13.0);
  EXPECT_EQ(p[1], 1.0 / 26.0);
  EXPECT_EQ(p[2], c.p3);
  EXPECT_EQ(p[3], c.p4);
  EXPECT_EQ(p[4], 0.0);
  EXPECT_EQ(p[5], c.p6);
}

// Plate types 0, 2 and 8192 share the standard pattern. Module types 257 and 260 replace the
// plate's own p3 with 13.0, for 6263 instead of 20.333, while 2 and 261 keep it. In the rows that
// make a pattern p6 is a quarter of p4, such as 20.83 / 4 = 5.2075. Plate types 8194 and 3 make
// none.
INSTANTIATE_TEST_SUITE_P(
    Table, Patterns,
    ::testing::Values(PatternCase{0, 2, true, CoilCurrentPatternKind::Standard, 15.333, 20.0, 5.0},
                      PatternCase{2, 2, true, CoilCurrentPatternKind::Standard, 15.333, 20.0, 5.0},
                      PatternCase{8192, 2, true, CoilCurrentPatternKind::Standard, 15.333, 20.0, 5.0},
                      PatternCase{1, 2, true, CoilCurrentPatternKind::Type1, 15.542, 20.83, 5.2075},
                      PatternCase{6263, 2, true, CoilCurrentPatternKind::P6263, 20.333, 20.0, 5.0},
                      PatternCase{6264, 2, true, CoilCurrentPatternKind::P6264, 27.079, 20.833, 5.20825},
                      PatternCase{6265, 2, true, CoilCurrentPatternKind::P6265, 26.404, 21.429, 5.35725},
                      PatternCase{6263, 257, true, CoilCurrentPatternKind::P6263, 13.0, 20.0, 5.0},
                      PatternCase{1, 260, true, CoilCurrentPatternKind::Type1, 13.0, 20.83, 5.2075},
                      PatternCase{0, 261, true, CoilCurrentPatternKind::Standard, 15.333, 20.0, 5.0},
                      PatternCase{8194, 2, false, {}, 0, 0, 0}, PatternCase{3, 257, false, {}, 0, 0, 0}));

TEST_F(StartUpSteps, ASystemWithoutModulesMakesNoPatternAndReportsNothing) {
  ASSERT_NE(AddTask(0), nullptr);
  AddMover(PlantTask(0));
  // The plate type that stops a start-up with modules at the pattern step. Here the only line
  // comes from a mover, so no pattern is asked for and 9040 must stay away.
  unit->GetConfig()->MagnetPlateType = 8194;
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(Count(9040), 0u);
}

TEST_F(StartUpSteps, ThePatternOfTheFirstModuleGoesToThePositionTables) {
  TwoLines();
  // Both inputs must show in the result: the kind comes from plate type 6264, and p3 is 13.0
  // instead of that plate's 27.079 because of the first module's type.
  modules[0]->typeCode = 258;
  unit->GetConfig()->MagnetPlateType = 6264;
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  CoilCurrentPatternInterface* pattern = unit->Repo().PositionTables()->GetCoilCurrentPattern();
  ASSERT_NE(pattern, nullptr);
  EXPECT_EQ(pattern->GetKind(), CoilCurrentPatternKind::P6264);
  EXPECT_EQ(pattern->GetParameters()->values[2], 13.0);
}

struct CurveCase {
  uint32_t curveMode;
  uint32_t operationMode;
  bool curves;
  int moduleFlag;  // -1 untouched
};

class CorrectionCurves : public StartUpSteps, public ::testing::WithParamInterface<CurveCase> {};

TEST_P(CorrectionCurves, FollowTheModeAndLeaveSimulatedModulesAlone) {
  const CurveCase& c = GetParam();
  Write(0x47, c.curveMode);
  Write(kPidOperationMode, c.operationMode);
  TwoLines();
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  // The static_cast is not checked at run time; it relies on the start-up having put a
  // ModulePositionTables behind the interface.
  auto* tables = static_cast<ModulePositionTables*>(unit->Repo().PositionTables());
  EXPECT_EQ(tables->CurvesEnabled(), c.curves);
  for (auto& module : modules) EXPECT_EQ(module->correction, c.moduleFlag);
}

// With operation mode 1, curve mode 1 sets the modules' flag, 2 enables the curves in the tables
// and 3 does both. Mode 0 writes a 0 to the modules, whereas mode 2 does not touch them, hence -1.
// With operation mode 2 the modules keep their -1, but the tables still follow the curve mode.
INSTANTIATE_TEST_SUITE_P(Table, CorrectionCurves,
                         ::testing::Values(CurveCase{0, 1, false, 0}, CurveCase{1, 1, false, 1}, CurveCase{2, 1, true, -1},
                                           CurveCase{3, 1, true, 1}, CurveCase{3, 2, true, -1},
                                           CurveCase{0, 2, false, -1}));

}  // namespace
}  // namespace coretest
