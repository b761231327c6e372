// The processing unit's cycle on one line, run on the calling thread: the
// window, the detection phase and the hand-over to normal operation, the
// per-part steps, the stop notification, the status words and line
// timings, the dump and the copy of the simulated module data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/SimulatedModuleData.h"
#include "core/fakes/UnitPlant.h"
#include "harness/Harness.h"

namespace coretest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// Fixed, so that expected times are constants: 10,000,000 ticks plus 20 cycles of 2500 opens the
// window at 10,050,000.
constexpr int64_t kStartTicks = 10'000'000;
// Not handed to the harness in Start, so it has to equal the cycle time the plant's task already
// runs at.
constexpr uint32_t kCycleTicks = 2500;

// Compares whole names and gives 0 for a step that was not logged.
size_t CountOf(const std::vector<std::string>& names, const char* what) {
  return size_t(std::count(names.begin(), names.end(), what));
}

// Fixture for one line. The order is Build, Up, Start, then RunCycles: Up takes the plant as
// built, and the harness then drives its task from cycle 0. The scripted detection may still be
// set after Up, since it is not asked before the window opens in cycle 20.
class CycleOnOneLine : public UnitPlant {
 protected:
  // One line with a module and a mover on task 0.
  void Build() {
    ASSERT_NE(AddTask(0), nullptr);
    PlantPart& part = AddPart();
    AddModule(part, 1, PlantTask(0));
    AddMover(PlantTask(0));
  }
  // Single-task mode runs the cycles on the calling thread, so a test may change fakes and
  // configuration between two RunCycles calls without locking.
  void Start() {
    HarnessConfig config;
    config.mode = HarnessMode::SingleTask;
    config.startTicks = kStartTicks;
    harness = std::make_unique<Harness>(runtime, config);
  }
  // The unit goes down while the harness still exists, and the harness goes before the plant whose
  // runtime it was built on.
  void TearDown() override {
    Down();
    harness.reset();
    UnitPlant::TearDown();
  }
  // RunCycles does not clear the log, so counts taken from it add up from the start. A test that
  // looks at a later stretch takes a count first and compares the difference.
  std::vector<std::string> Steps() const { return log.Names(PlantTask(0)); }

  std::unique_ptr<Harness> harness;
};

// Cycles count from 0. In cycle 0 the master sets the enable time 20 cycles ahead; cycles 0 to 19
// (1 + 19 runs) leave no step in the log, and cycle 20, the 21st run, makes the first input and
// output call.
TEST_F(CycleOnOneLine, TheWindowOpensTwentyCyclesAfterTheMastersFirstCall) {
  Build();
  detection.succeedAt = 1;
  ASSERT_EQ(Up(), QB_OK);
  // The largest value means that no time is set yet, so the window cannot open before the master's
  // first call.
  EXPECT_EQ(unit->EnableTime(), std::numeric_limits<int64_t>::max());
  Start();
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(unit->EnableTime(), kStartTicks + 20 * kCycleTicks);
  EXPECT_TRUE(Steps().empty());
  ASSERT_TRUE(harness->RunCycles(19)) << harness->FailureText();
  EXPECT_TRUE(Steps().empty());
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();  // cycle 20
  EXPECT_EQ(CountOf(Steps(), "IO.CycleInput"), 1u);
  EXPECT_EQ(CountOf(Steps(), "IO.CycleOutput"), 1u);
  ASSERT_TRUE(harness->RunCycles(30)) << harness->FailureText();
  // Still 1 after 31 open cycles: this message goes with the opening of the window, not with the
  // cycle.
  EXPECT_EQ(Count(29), 1u);
  EXPECT_EQ(Count(30), 0u);
}

// The window opens in cycle 20, so 24 cycles hold four detection steps (20 to 23) and the 25th
// holds the fifth, which succeeds. That cycle still belongs to the detection: the movers step from
// the next one on, hence 0 there and 3 after three more.
TEST_F(CycleOnOneLine, MoverStepsBeginTheCycleAfterTheDetectionSucceeded) {
  Build();
  detection.succeedAt = 5;
  ASSERT_EQ(Up(), QB_OK);
  Start();
  ASSERT_TRUE(harness->RunCycles(20 + 4)) << harness->FailureText();
  EXPECT_EQ(CountOf(Steps(), "Detection.Cycle"), 4u);
  EXPECT_EQ(CountOf(Steps(), "MPU.CycleMovers"), 0u);
  EXPECT_EQ(unit->StartUpCount(), 0u);
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();  // succeeds
  EXPECT_EQ(unit->StartUpCount(), 1u);
  EXPECT_EQ(CountOf(Steps(), "MPU.CycleMovers"), 0u);
  ASSERT_TRUE(harness->RunCycles(3)) << harness->FailureText();
  EXPECT_EQ(CountOf(Steps(), "Detection.Cycle"), 5u);
  EXPECT_EQ(CountOf(Steps(), "MPU.CycleMovers"), 3u);
  // The restart write takes the unit back to the detection phase.
  const uint32_t on = 1;
  ASSERT_EQ(unit->SetObjPara(0x98, sizeof on, &on, 0), QB_OK);
  // The first of these two cycles still steps the movers (3 + 1 = 4); the second belongs to the
  // detection again, so they pause in it.
  ASSERT_TRUE(harness->RunCycles(2)) << harness->FailureText();
  EXPECT_EQ(CountOf(Steps(), "MPU.CycleMovers"), 4u);  // the write took effect from the next cycle
  EXPECT_EQ(unit->StartUpCount(), 1u);                  // the detection succeeded again at once
}

// The switch is read while the unit cycles, not just at start-up: ten open cycles with it off
// leave no reset step, then five cycles with it on make five. The five state updates are the total
// too, so none came while it was off.
TEST_F(CycleOnOneLine, PartStepsRunOnlyWithPerPartUpdates) {
  Build();
  ASSERT_EQ(Up(), QB_OK);
  PlantPart& part = *parts[0];
  unit->GetConfig()->PartResetEnabled = 0;
  Start();
  detection.succeedAt = 1;
  ASSERT_TRUE(harness->RunCycles(30)) << harness->FailureText();
  EXPECT_EQ(part.resetSteps, 0u);
  unit->GetConfig()->PartResetEnabled = 1;
  ASSERT_TRUE(harness->RunCycles(5)) << harness->FailureText();
  EXPECT_EQ(part.resetSteps, 5u);
  EXPECT_EQ(part.stateUpdates, 5u);
}

TEST_F(CycleOnOneLine, AfterTheStopNotificationTheInputCallsDoNothingButTheOutputCallsGoOn) {
  Build();
  detection.succeedAt = 1;
  ASSERT_EQ(Up(), QB_OK);
  // Without a subscription, Fire would reach nobody and the counts below would show nothing.
  ASSERT_EQ(runtime.notifications.SubscriptionCount(QB_NOTIFY_STOP), 1u);
  Start();
  ASSERT_TRUE(harness->RunCycles(25)) << harness->FailureText();
  ASSERT_EQ(runtime.notifications.Fire(QB_NOTIFY_STOP), 1u);
  EXPECT_EQ(unit->NotificationCount(), 1u);
  // Both counts are taken after Fire, between two cycles. Of the next ten cycles one still makes
  // its input call and nine do not, while all ten make their output call.
  const size_t inputs = CountOf(Steps(), "IO.CycleInput");
  const size_t outputs = CountOf(Steps(), "IO.CycleOutput");
  ASSERT_TRUE(harness->RunCycles(10)) << harness->FailureText();
  // The master sampled the notification in the next cycle's input call; the
  // gate acts from the cycle after.
  EXPECT_EQ(CountOf(Steps(), "IO.CycleInput"), inputs + 1);
  EXPECT_EQ(CountOf(Steps(), "IO.CycleOutput"), outputs + 10);
}

TEST_F(CycleOnOneLine, TheMasterRewritesTheStatusWordsAndEachLineItsTimings) {
  Build();
  detection.succeedAt = 1;
  ASSERT_EQ(Up(), QB_OK);
  // Before the first cycle the last two words hold 10 and 20. The 3 and 4 scripted below differ
  // from them, so finding those later shows that the master wrote the words.
  EXPECT_EQ(std::vector<uint32_t>(unit->StatusWords(), unit->StatusWords() + 4), (std::vector<uint32_t>{0, 0, 10, 20}));
  Start();
  detection.Value(DetectionValue::Detected) = 3;
  detection.Value(DetectionValue::Expected) = 4;
  ASSERT_TRUE(harness->RunCycles(22)) << harness->FailureText();
  // Found and valid alike (the scripted detection's one mover), teaching idle.
  EXPECT_EQ(std::vector<uint32_t>(unit->StatusWords(), unit->StatusWords() + 4), (std::vector<uint32_t>{1, 1, 3, 4}));
  EXPECT_EQ(detection.allValid, 1);
  // One value drives two results: word 0 and the detection's allValid both fall back to 0 in the
  // next cycle, so neither is latched.
  detection.Value(DetectionValue::MoversValid) = 0;
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(unit->StatusWords()[0], 0u);
  EXPECT_EQ(detection.allValid, 0);
  // The line's timings land in entry 0 of each array; the virtual clock
  // stands still inside a cycle, so they are all 0, and every other
  // entry stays untouched.
  double timing[8];
  // The eight values and the unit's arrays do not match one to one: arrays 0 to 4 take values 0 to
  // 4, but arrays 5 and 6 take values 6 and 7. Value 5 is not compared here.
  Line(0)->CopyTimings(timing);
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(unit->LineTimings(k)[0], timing[k]);
  EXPECT_EQ(unit->LineTimings(5)[0], timing[6]);
  EXPECT_EQ(unit->LineTimings(6)[0], timing[7]);
}

// Entering OP drops the old enable time before any cycle runs, so the wait starts over: of the 30
// cycles after the second OP, 20 pass closed and 10 make an output call. With the old time kept,
// which is long past, the window would be open at once.
TEST_F(CycleOnOneLine, ASecondOpOpensTheWindowAgain) {
  Build();
  detection.succeedAt = 1;
  ASSERT_EQ(Up(), QB_OK);
  Start();
  ASSERT_TRUE(harness->RunCycles(30)) << harness->FailureText();
  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
  ASSERT_TRUE(harness->RunCycles(5)) << harness->FailureText();
  ASSERT_EQ(To(QB_STATE_OP), QB_OK);
  EXPECT_FALSE(unit->IsEnableTimeSet());
  const size_t outputs = CountOf(Steps(), "IO.CycleOutput");
  ASSERT_TRUE(harness->RunCycles(30)) << harness->FailureText();
  EXPECT_EQ(Count(29), 2u);
  EXPECT_EQ(CountOf(Steps(), "IO.CycleOutput"), outputs + 10);
}

// The two figures differ by the closed cycles: 30 cycles ran, and the clock's own count began with
// the window, 30 - 20 = 10.
TEST_F(CycleOnOneLine, TheMasterAdvancesTheMessageClockOncePerOpenCycle) {
  Build();
  detection.succeedAt = 1;
  ASSERT_EQ(Up(), QB_OK);
  ASSERT_TRUE(unit->Counter());
  Start();
  ASSERT_TRUE(harness->RunCycles(30)) << harness->FailureText();
  EXPECT_EQ(unit->Counter()->GetCount(), 10u);
  EXPECT_EQ(unit->Counter()->GetValue(), 30u);  // the real-time system's count of the last cycle
}

// Hardware mode: the master line groups the rows by device once, in the
// first open cycle in which every line's I/O unit has its modules ready.
TEST_F(CycleOnOneLine, TheMasterGroupsTheRowsOnceEveryUnitIsReady) {
  Build();
  detection.succeedAt = 1;
  ASSERT_EQ(Up(), QB_OK);
  ASSERT_EQ(unit->GetOperationMode(), 0u);
  // Up creates the I/O units, so the fake can be reached from here on and not before.
  FakeIoUnit& io = *classes.ioUnits.at(0);
  io.ready = false;
  Start();
  // Cycles 20 to 24 are open but find the unit not ready. The master does not give up after the
  // first of them: it looks again in later cycles.
  ASSERT_TRUE(harness->RunCycles(25)) << harness->FailureText();
  EXPECT_FALSE(unit->Repo().Modules().IsGrouped());
  io.ready = true;
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_TRUE(unit->Repo().Modules().IsGrouped());
}

TEST_F(CycleOnOneLine, WithoutModuleIoTheRowsAreNotGroupedByDevice) {
  Build();
  detection.succeedAt = 1;
  ASSERT_EQ(unit->SetOperationMode(1), QB_OK);
  ASSERT_EQ(Up(), QB_OK);
  // The I/O unit is ready, so the operation mode alone keeps the rows ungrouped.
  classes.ioUnits.at(0)->ready = true;
  Start();
  ASSERT_TRUE(harness->RunCycles(30)) << harness->FailureText();
  EXPECT_FALSE(unit->Repo().Modules().IsGrouped());
}

// A unit under a driver decides over its lines' I/O units once they are
// all in SAFEOP: none with a bound image runs without module I/O.
TEST_F(CycleOnOneLine, ADriverOwnedUnitWithoutBoundImagesRunsWithoutModuleIo) {
  Build();
  // Has to be set before Up, because the decision falls on the way to SAFEOP. The mode of 1 below
  // is its result, as the test never sets it, and no wiring fault (9053) is reported when all
  // lines agree.
  unit->SetDriverOwned(true);
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(unit->GetOperationMode(), 1u);
  EXPECT_EQ(Count(9053), 0u);
}

// The counterpart of the driver-owned case: the same plant without a bound image, but with no
// driver the mode stays 0.
TEST_F(CycleOnOneLine, AUnitOfItsOwnKeepsHardwareModeWithoutBoundImages) {
  Build();
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(unit->GetOperationMode(), 0u);
}

// One line with its images bound and one without: a wiring fault, which
// ends the start-up before the real-time system and the barriers are taken.
TEST_F(CycleOnOneLine, LinesWithAndWithoutBoundImagesEndTheStartUp) {
  Build();
  ASSERT_NE(AddTask(1), nullptr);
  AddModule(AddPart(), 2, PlantTask(1));
  unit->SetDriverOwned(true);
  ProcessImageRegistry images;
  images.GetOrCreateEntry(0x0A000001, false).bound = true;
  classes.onNewIoUnit = [&](FakeIoUnit& io) {
    // The new fake is already in the list when this hook runs, so a size of 1 means the first
    // line's unit. It gets the registry with the bound entry; the second line's unit gets none.
    if (classes.ioUnits.size() == 1) io.images = &images;
  };
  EXPECT_EQ(Up(QB_STATE_SAFEOP), QB_DEV_NODATAAREA);
  EXPECT_EQ(Count(9053), 1u);
  // A mixed plant is refused, not switched to running without module I/O.
  EXPECT_EQ(unit->GetOperationMode(), 0u);
  EXPECT_FALSE(unit->Barrier1().IsBound());
  EXPECT_EQ(unit->Realtime(), nullptr);
}

class TeachingInTheCycle : public CycleOnOneLine {
 protected:
  // The spy is set before ReplaceUnit because a unit picks it up when it is made; the one from
  // UnitPlant::SetUp came too early for it.
  void SetUp() override {
    UnitPlant::SetUp();
    PlantTeaching() = &teaching;
    ReplaceUnit("Kyr1");  // takes the spy
    Build();
    detection.succeedAt = 1;
  }
  // It writes into the plant's log, so its calls appear in Steps beside the unit's. As a member of
  // the derived class it is destroyed before the plant's own members, so the unit has to be done
  // with it by the end of TearDown.
  SpyTeaching teaching{log};
};

TEST_F(TeachingInTheCycle, IsBoundAtStartUpStepsOnTheMasterLineAndSavesWhenTheUnitLeavesOp) {
  ASSERT_EQ(Up(), QB_OK);
  EXPECT_EQ(teaching.registry, &unit->Registry());
  EXPECT_EQ(teaching.files, unit->Repo().Files());
  EXPECT_EQ(log.Count("Teaching.Init"), 1u);
  Start();
  ASSERT_TRUE(harness->RunCycles(30)) << harness->FailureText();
  const std::vector<std::string> steps = Steps();
  // Ten open cycles give ten steps, so teaching also steps in cycle 20, which the detection still
  // uses.
  EXPECT_EQ(CountOf(steps, "Teaching.RunCycle"), 10u);
  EXPECT_EQ(log.Count("Teaching.SaveIfRequested"), 0u);
  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
  // Counted over the whole log, not task 0's part: the save comes with the state change and not
  // with a cycle.
  EXPECT_EQ(log.Count("Teaching.SaveIfRequested"), 1u);
}

// The answer of the binding comes back from Up unchanged, and the barrier is not bound at that
// point, so a refusal leaves none behind.
TEST_F(TeachingInTheCycle, ARefusedBindingEndsTheStartUp) {
  teaching.initAnswer = QB_DEV_INVALIDSTATE;
  EXPECT_EQ(Up(QB_STATE_SAFEOP), QB_DEV_INVALIDSTATE);
  EXPECT_FALSE(unit->Barrier1().IsBound());
}

// --- dumps ------------------------------------------------------------------------------------

class Dumps : public CycleOnOneLine {
 protected:
  // mkdtemp writes the final name over the X's, so the pattern is a local array and not a literal.
  // The dump switches are set after ReplaceUnit because they belong to the new unit's
  // configuration; the tests request dumps with reason 2, which has a switch of its own beside
  // DumpEnabled.
  void SetUp() override {
    UnitPlant::SetUp();
    char pattern[] = "/tmp/kyr_dump_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    target = pattern;
    runtime.files.SetTargetDirectory(target);
    PlantDumpWriter() = &writer;
    ReplaceUnit("1:Kyr Unit/A");  // takes the scripted writer
    Build();
    detection.succeedAt = 1;
    unit->GetConfig()->DumpEnabled = 1;
    unit->GetConfig()->DumpReason2 = 1;
  }
  // Unit and harness go first, so that no file job is still at work when the directory is removed.
  void TearDown() override {
    CycleOnOneLine::TearDown();
    std::system(("rm -rf '" + target + "'").c_str());
  }
  // The paths as the unit passed them, in the order of its requests, not the places on disk where
  // the runtime put the files.
  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    for (const auto& r : runtime.files.Requests())
      if (r.async && r.op == qbstandin::FileOp::Open) names.push_back(r.path);
    return names;
  }
  // Reads from the directory the runtime uses for the unit's target. A file that does not exist
  // gives an empty text.
  std::string FileText(const std::string& name) const {
    std::ifstream in(target + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string target;
  ScriptedDumpWriter writer;
};

TEST_F(Dumps, ARequestWritesOneFileAndTheNext4000CyclesAbsorbFurtherRequests) {
  ASSERT_EQ(Up(), QB_OK);
  EXPECT_EQ(writer.initializations, 1u);
  Start();
  ASSERT_TRUE(harness->RunCycles(25)) << harness->FailureText();
  unit->GetDumpTrigger()->RequestDump(2);
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(writer.writes, 1u);
  // The name: the target directory (the fallback "C:\"), the unit's name
  // with its leading "1:" and the slash made safe, the harness's calendar
  // (2024-01-01, a few ms in) and the dump counter.
  const std::string name = "C:\\QbIoKyr.__Kyr Unit_A.20240101-000000.01.dump";
  EXPECT_STREQ(unit->DumpFileName(), name.c_str());
  // One message with one argument, the full file name.
  EXPECT_EQ(ArgumentsOf(19), (std::vector<std::vector<std::string>>{{name}}));
  ASSERT_TRUE(harness->RunCycles(3)) << harness->FailureText();  // open, write, close
  EXPECT_EQ(Written(), std::vector<std::string>{name});
  EXPECT_EQ(FileText("QbIoKyr.__Kyr Unit_A.20240101-000000.01.dump"), ScriptedDumpWriter::text);

  // A request inside the hold-off is dropped in the end, not served late. It is still pending 3 +
  // 3990 = 3993 cycles after the dump; ten more pass the 4000 and clear it without a write. A
  // request made after that is served in the next cycle.
  unit->GetDumpTrigger()->RequestDump(2);
  ASSERT_TRUE(harness->RunCycles(3990)) << harness->FailureText();
  EXPECT_EQ(writer.writes, 1u);
  EXPECT_TRUE(unit->IsDumpRequested());
  ASSERT_TRUE(harness->RunCycles(10)) << harness->FailureText();
  EXPECT_FALSE(unit->IsDumpRequested());  // cleared 4000 cycles after the dump
  unit->GetDumpTrigger()->RequestDump(2);
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(writer.writes, 2u);
  EXPECT_EQ(unit->DumpCounter(), 2u);
}

// A second condition beside the hold-off. The write stays pending for 6000 polls, so after 4005
// cycles the hold-off is over but the job still runs. The new request then waits instead of being
// dropped: 100 cycles bring no dump, and 2000 more (6105 in all) outlast the job and bring the
// second one.
TEST_F(Dumps, NoDumpIsWrittenOrReportedWhileTheLastFileJobStillRuns) {
  runtime.files.SetPendingPolls(qbstandin::FileOp::Write, 6000);
  ASSERT_EQ(Up(), QB_OK);
  Start();
  ASSERT_TRUE(harness->RunCycles(25)) << harness->FailureText();
  unit->GetDumpTrigger()->RequestDump(2);
  ASSERT_TRUE(harness->RunCycles(4005)) << harness->FailureText();
  ASSERT_TRUE(unit->FileAccess().IsActive());
  unit->GetDumpTrigger()->RequestDump(2);
  ASSERT_TRUE(harness->RunCycles(100)) << harness->FailureText();
  EXPECT_EQ(writer.writes, 1u);
  EXPECT_EQ(Count(19), 1u);
  EXPECT_EQ(unit->DumpHoldOff(), 0u);  // waiting for the job
  ASSERT_TRUE(harness->RunCycles(2000)) << harness->FailureText();
  EXPECT_EQ(writer.writes, 2u);
  EXPECT_EQ(Count(19), 2u);
}

TEST_F(Dumps, ATooSmallBufferNeedsTheFallbackMode) {
  ASSERT_EQ(Up(), QB_OK);
  Start();
  ASSERT_TRUE(harness->RunCycles(25)) << harness->FailureText();
  // Used up by one attempt, which is why it is set again below. WriteDumpFile is called directly,
  // so neither the trigger nor the hold-off takes part.
  writer.tooSmall = 1;
  unit->WriteDumpFile();
  EXPECT_EQ(Count(5041), 1u);
  EXPECT_EQ(Count(9054), 1u);
  EXPECT_EQ(Count(19), 0u);
  EXPECT_EQ(writer.writes, 1u);

  // With the fallback, the refused attempt is followed by a resize and a second try, so writes
  // goes from 1 to 3 and the file is reported (19). Message 5041 comes in both modes; 9054 marks
  // the dump given up without the fallback, 42 the retry with it.
  unit->GetConfig()->DumpWriterFallbackMode = 1;
  writer.tooSmall = 1;
  unit->WriteDumpFile();
  EXPECT_EQ(Count(5041), 2u);
  EXPECT_EQ(Count(42), 1u);
  EXPECT_EQ(writer.resizes, std::vector<uint32_t>{0});
  EXPECT_EQ(writer.writes, 3u);
  EXPECT_EQ(Count(19), 1u);
}

struct SafeNameCase {
  const char* name;
  const char* safe;
};

class SafeNames : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeNames, KeepLettersDigitsAndAFewSigns) {
  char out[260];
  KyrProcessingUnit::MakeSafeFileName(GetParam().name, out, sizeof out);
  EXPECT_STREQ(out, GetParam().safe);
}

// A colon survives only as the second character after a leading letter, as in a drive: "D:a:b"
// keeps the first and loses the second. In "1:Kyr" the digit goes too, though digits elsewhere
// stay. The backslash is kept and the slash replaced. Replacement works byte by byte, so a
// two-byte UTF-8 character becomes two underscores.
INSTANTIATE_TEST_SUITE_P(Table, SafeNames,
                         ::testing::Values(SafeNameCase{"Kyr1", "Kyr1"}, SafeNameCase{"1:Kyr", "__Kyr"},
                                           SafeNameCase{"D:Kyr", "D:Kyr"}, SafeNameCase{"D:a:b", "D:a_b"},
                                           SafeNameCase{"a b+c-d.e\\f_g", "a b+c-d.e\\f_g"},
                                           SafeNameCase{"x/y*z?\"<>|", "x_y_z_____"}, SafeNameCase{"", ""},
                                           SafeNameCase{":", "_"}, SafeNameCase{"\xC3\xA4", "__"}));

// Four bytes hold three characters and the terminator. A null name still writes a terminator, so
// the "abc" of the first call does not remain.
TEST(SafeName, IsCutToItsBuffer) {
  char out[4];
  KyrProcessingUnit::MakeSafeFileName("abcdef", out, sizeof out);
  EXPECT_STREQ(out, "abc");
  KyrProcessingUnit::MakeSafeFileName(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

// --- simulated module data -------------------------------------------------------------------

class FakeSource final : public SimulatedDataSource, public SimulatedDataView {
 public:
  const SimulatedDataInfo* GetCurrentInfo() override { return hasInfo ? &info : nullptr; }
  // The fake is its own view, so one object records both halves of the exchange.
  SimulatedDataView* GetView(const SimulatedDataInfo*) override { return hasView ? this : nullptr; }
  uint32_t GetKindSize(uint16_t kind) override {
    askedKind = kind;
    return size;
  }
  uint8_t* GetKindData(uint16_t kind) override { return kind == 45 ? data : nullptr; }

  SimulatedDataInfo info{2};
  bool hasInfo = true;
  bool hasView = true;
  uint32_t size = 4;
  uint16_t askedKind = 0;
  // Twice the block's length, so that bytes written past its end would show.
  uint8_t data[8] = {};
};

struct CopyCase {
  const char* name;
  uint32_t kind;
  bool hasInfo;
  bool hasView;
  uint32_t viewSize;
  uint32_t blockLength;
  bool copied;
};

// GoogleTest uses this to print a parameter; without it a failure would show the struct's raw
// bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class SimulatedDataCopies : public ::testing::TestWithParam<CopyCase> {};

// Four conditions have to hold together: a current record, its kind 2, a view, and a view size
// equal to the block length. A size of 3 or 8 against a block of 4 copies nothing, not even the
// part that would fit.
TEST_P(SimulatedDataCopies, OnlyARecordOfKindTwoWithAViewOfTheBlocksSize) {
  const CopyCase& c = GetParam();
  FakeSource source;
  source.info.kind = c.kind;
  source.hasInfo = c.hasInfo;
  source.hasView = c.hasView;
  source.size = c.viewSize;
  const uint8_t block[4] = {1, 2, 3, 4};
  const SimulatedDataCopy record{&source, block, c.blockLength};
  CopySimulatedModuleData(&record);
  const uint8_t copied[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  const uint8_t untouched[8] = {};
  EXPECT_EQ(std::memcmp(source.data, c.copied ? copied : untouched, 8), 0);
  // The view is asked for its size once record, kind and view are there, so the size mismatches
  // also reach this check.
  if (c.hasInfo && c.hasView && c.kind == 2) {
    EXPECT_EQ(source.askedKind, 45);
  }
}

// The last argument names the tests after their cases; such names have to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SimulatedDataCopies,
                         ::testing::Values(CopyCase{"Copied", 2, true, true, 4, 4, true},
                                           CopyCase{"OtherKind", 1, true, true, 4, 4, false},
                                           CopyCase{"NoInfo", 2, false, true, 4, 4, false},
                                           CopyCase{"NoView", 2, true, false, 4, 4, false},
                                           CopyCase{"ViewTooSmall", 2, true, true, 3, 4, false},
                                           CopyCase{"ViewTooLarge", 2, true, true, 8, 4, false}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(SimulatedDataCopy, ANullRecordOrSourceCopiesNothing) {
  CopySimulatedModuleData(nullptr);
  const SimulatedDataCopy empty{nullptr, nullptr, 0};
  CopySimulatedModuleData(&empty);
  FakeSource source;
  // The source is valid and the length equals its view size of 4, so the null block pointer alone
  // stops the copy.
  const SimulatedDataCopy noBlock{&source, nullptr, 4};
  CopySimulatedModuleData(&noBlock);
  EXPECT_EQ(source.data[0], 0);
}

// --- the newer generation: its mover system ends the detection phase -----------------------------

// A mover system whose readiness is the test's.
struct ScriptedMoverSystem final : OnaMoverSystemInterface {
  // Just notes the call and frees nothing: the object is a member of the fixture.
  void Destroy(uint32_t) override { destroyed = true; }
  QbResult Initialize(ObjectRegistry*, IObjectServer*) override {
    ++initializations;
    return QB_OK;
  }
  bool IsReady() override { return ready; }
  bool ready = false;
  bool destroyed = false;
  uint32_t initializations = 0;
};
// The creator is a plain function without a context argument, so the fixture hands its object over
// through this pointer. It is null outside OnaStartUp's tests.
ScriptedMoverSystem* g_moverSystem = nullptr;
OnaMoverSystemInterface* CreateScriptedMoverSystem() { return g_moverSystem; }

// The newer generation's lines: the plant's processing line under the
// newer generation's class id.
struct OnaLineClass final : IClassFactory {
  // Fixed counts here and in Release: the factory belongs to the fixture and does not live by its
  // references.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  // Makes the plant's usual line whatever class id is asked for; the registration alone ties it to
  // the newer generation.
  QbResult CreateInstance(const QbGuid&, const QbGuid& iid, void** out) override {
    return CreateComponent<KyrProcessingLine>(iid, out);
  }
  QbResult EnumClassId(uint32_t*, QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetClassName(const QbGuid&, const char**) override { return QB_E_NOTIMPL; }
};
constexpr QbGuid kOnaLineClassId = QbMakeGuid("{B9E4770F-897A-494D-9B93-5C7A4422EE85}");
constexpr uint32_t kOnaModuleType = 1025;
constexpr uint32_t kPidOnaEnabled = 0x03080349;

class OnaStartUp : public CycleOnOneLine {
 protected:
  // The creators are a copy of the plant's with one entry replaced, so the other views stay the
  // usual fakes. The global is set first, so that the creator has an object to return when it is
  // called.
  void SetUp() override {
    CycleOnOneLine::SetUp();
    g_moverSystem = &system;
    views = kPlantViewCreators;
    views.createOnaMoverSystem = &CreateScriptedMoverSystem;
    InstallNeighbourViewCreators(&views);
    runtime.server.RegisterClass(kOnaLineClassId, &lineClass);
  }
  // The unit goes down first, while its line class is still registered and the mover system still
  // reachable.
  void TearDown() override {
    CycleOnOneLine::TearDown();
    runtime.server.UnregisterClass(kOnaLineClassId);
    g_moverSystem = nullptr;
  }
  // One line with an Ona module on task 0 and no mover (the newer
  // generation's movers register with its mover system).
  void BuildOna() {
    ASSERT_NE(AddTask(0), nullptr);
    // The type code is changed on the row AddModule returns, before Up reads the plant.
    AddModule(AddPart(), 1, PlantTask(0)).typeCode = kOnaModuleType;
    const uint8_t on = 1;  // a one-byte setting
    ASSERT_EQ(unit->SetObjPara(kPidOnaEnabled, sizeof on, &on, 0), QB_OK);
  }

  NeighbourViewCreators views{};
  ScriptedMoverSystem system;
  OnaLineClass lineClass;
};

TEST_F(OnaStartUp, AReadyMoverSystemCountsAsDetectionSuccess) {
  BuildOna();
  ASSERT_EQ(Up(), QB_OK);
  ASSERT_EQ(unit->GetConfig()->OnaEnabled, 1u);
  EXPECT_EQ(system.initializations, 1u);
  // The line was made through the class registered in SetUp.
  EXPECT_EQ(unit->Registry().lines.Size(), 1u);
  Start();
  // The detection never succeeds; while the system is not ready the
  // start-up waits.
  ASSERT_TRUE(harness->RunCycles(20 + 5)) << harness->FailureText();
  EXPECT_EQ(CountOf(Steps(), "Detection.Cycle"), 5u);
  EXPECT_EQ(unit->StartUpCount(), 0u);
  // The detection is still stepped in the cycle that finds the system ready, which gives its sixth
  // and last call.
  system.ready = true;
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(unit->StartUpCount(), 1u);
  EXPECT_EQ(CountOf(Steps(), "Detection.Cycle"), 6u);
  // From then on the detection phase is over.
  ASSERT_TRUE(harness->RunCycles(3)) << harness->FailureText();
  EXPECT_EQ(CountOf(Steps(), "Detection.Cycle"), 6u);
  EXPECT_EQ(unit->StartUpCount(), 1u);
}

// The detection succeeds at its third call, in cycle 22: after 22 runs (cycles 0 to 21) it has had
// two calls, and one more run completes the start-up.
TEST_F(OnaStartUp, WithoutTheNewerGenerationTheDetectionDecides) {
  // The same plant with the standard generation: no mover system is made,
  // the start-up follows the detection alone.
  ASSERT_NE(AddTask(0), nullptr);
  AddModule(AddPart(), 1, PlantTask(0));
  detection.succeedAt = 3;
  // Ready from the beginning, so a unit that listened to it would start up in cycle 20, too early
  // for the checks below.
  system.ready = true;
  ASSERT_EQ(Up(), QB_OK);
  EXPECT_EQ(system.initializations, 0u);
  Start();
  ASSERT_TRUE(harness->RunCycles(20 + 2)) << harness->FailureText();
  EXPECT_EQ(unit->StartUpCount(), 0u);
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(unit->StartUpCount(), 1u);
}

}  // namespace
}  // namespace coretest
