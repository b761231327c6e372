// The processing unit's cycle on two to four lines in their own threads:
// values that change between two tasks' calls of one cycle, the way out of
// OP while the lines cycle, the barrier companion's second wait, a second
// OP and the allocation-free steady cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/fakes/UnitPlant.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"

namespace coretest {
namespace {

using qbstandin::BarrierState;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;
using qbstandin::InputHookInfo;

size_t CountOf(const std::vector<std::string>& names, const char* what) {
  return size_t(std::count(names.begin(), names.end(), what));
}

class CycleOnLines : public UnitPlant {
 protected:
  // n working lines on tasks 0..n-1, each with a module and a mover.
  void Build(uint32_t n) {
    lines = n;
    detection.succeedAt = 1;
    PlantPart& part = AddPart();
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_NE(AddTask(i), nullptr);
      AddModule(part, i + 1, PlantTask(i));
      AddMover(PlantTask(i));
    }
  }
  HarnessConfig Config(HarnessMode mode, uint64_t seed = 1) const {
    HarnessConfig config;
    config.mode = mode;
    config.taskCount = lines;
    config.seed = seed;
    return config;
  }
  // What every line did, by its task: equal on all lines when no line ran
  // ahead of or behind the others.
  void ExpectLinesInStep(const char* what) {
    const size_t first = CountOf(log.Names(PlantTask(0)), what);
    for (uint32_t t = 1; t < lines; ++t) EXPECT_EQ(CountOf(log.Names(PlantTask(t)), what), first) << what << " " << t;
  }
  void ExpectEqualWaits(Harness& harness) {
    for (BarrierBinding* barrier : {&unit->Barrier1(), &unit->Barrier2()}) {
      if (!barrier->IsBound()) continue;
      for (uint32_t t = 1; t < lines; ++t)
        EXPECT_EQ(harness.Waits(t, barrier->Cookie()), harness.Waits(0, barrier->Cookie())) << t;
    }
  }
  BarrierState StateOf(const BarrierBinding& barrier) {
    BarrierState state{};
    qbstandin::BarrierService& service = runtime.realtimeSystem.Barriers();
    service.State(service.SlotOf(barrier.Cookie()), &state);
    return state;
  }

  uint32_t lines = 0;
};

// --- values changed between two tasks' calls of one cycle ----------------------------------

struct SerialCase {
  uint32_t lines;
  uint64_t seed;
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.lines << " lines, seed " << c.seed; }

class ChangesBetweenTasks : public CycleOnLines, public ::testing::WithParamInterface<SerialCase> {};

// The restart write and the stop notification arrive in the middle of a
// cycle, after some tasks have made their input call and before the
// others: every line still branches alike, in the same cycles.
TEST_P(ChangesBetweenTasks, NeitherDeadlockNorShiftTheLines) {
  const SerialCase c = GetParam();
  Build(c.lines);
  ASSERT_EQ(Up(), QB_OK);
  Harness harness(runtime, Config(HarnessMode::Serialised, c.seed));
  const uint32_t writer = uint32_t(c.seed % c.lines);
  std::atomic<int> restarts{0}, stops{0};
  harness.SetBeforeInputHook([&](const InputHookInfo& info) {
    if (info.task->ObjectId() != PlantTask(writer) || info.sortValue != 210) return;
    if (info.cycle == 33 || info.cycle == 37) {
      const uint32_t on = 1;
      if (QbSucceeded(unit->SetObjPara(0x98, sizeof on, &on, 0))) restarts.fetch_add(1);
    }
    if (info.cycle == 45) stops.fetch_add(int(runtime.notifications.Fire(QB_NOTIFY_STOP)));
  });
  ASSERT_TRUE(harness.RunCycles(60)) << harness.FailureText() << harness.LogText();
  EXPECT_EQ(restarts.load(), 2);
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(runtime.realtimeSystem.Barriers().FaultCount(), 0u);
  ExpectLinesInStep("IO.CycleInput");
  ExpectLinesInStep("MPU.CycleMovers");
  ExpectLinesInStep("IO.CycleOutput");
  ExpectEqualWaits(harness);
  // The stop gate held every line's input call from one cycle on; the
  // output calls went on.
  const std::vector<std::string> first = log.Names(PlantTask(0));
  EXPECT_LT(CountOf(first, "IO.CycleInput"), CountOf(first, "IO.CycleOutput"));
  EXPECT_GE(CountOf(first, "IO.CycleInput"), 24u);
  EXPECT_EQ(CountOf(log.Names(PlantTask(0)), "Detection.Cycle"), 3u);  // the first pass and one after each restart
  harness.SetBeforeInputHook(nullptr);
  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
}

std::vector<SerialCase> SerialCases() {
  std::vector<SerialCase> cases;
  for (uint32_t n = 2; n <= 4; ++n)
    for (uint64_t seed = 1; seed <= 12; ++seed) cases.push_back({n, seed * 7919 + n});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChangesBetweenTasks, ::testing::ValuesIn(SerialCases()));

// --- out of OP while the lines cycle ---------------------------------------------------------

class LeavingOp : public CycleOnLines, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LeavingOp, LeavesNoTaskInTheUnitsCycleOrAtItsBarriers) {
  Build(GetParam());
  ASSERT_EQ(Up(), QB_OK);
  Harness harness(runtime, Config(HarnessMode::LockStep));
  std::atomic<bool> running{true};
  std::atomic<bool> runOk{true};
  std::atomic<uint64_t> batches{0};  // of ten cycles
  std::thread driver([&] {
    while (running.load() && runOk.load()) {
      runOk.store(harness.RunCycles(10));
      batches.fetch_add(1);
    }
  });
  while (batches.load() < 4 && runOk.load()) std::this_thread::yield();
  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
  // From here on no task makes a call of the unit or waits at its barriers.
  for (uint32_t t = 0; t < lines; ++t) EXPECT_EQ(runtime.FindTask(PlantTask(t))->IoDriverCount(), 0u) << t;
  const size_t inputs = CountOf(log.Names(PlantTask(0)), "IO.CycleInput");
  for (const BarrierBinding* barrier : {&unit->Barrier1(), &unit->Barrier2()}) {
    if (!barrier->IsBound()) continue;
    const BarrierState state = StateOf(*barrier);
    EXPECT_EQ(state.participants, 0u);
    EXPECT_EQ(state.arrived, 0u);
  }
  const uint64_t at = batches.load();
  while (batches.load() < at + 2 && runOk.load()) std::this_thread::yield();
  running.store(false);
  driver.join();
  ASSERT_TRUE(runOk.load()) << harness.FailureText();
  EXPECT_EQ(CountOf(log.Names(PlantTask(0)), "IO.CycleInput"), inputs);
  for (uint32_t t = 0; t < lines; ++t) EXPECT_EQ(runtime.FindTask(PlantTask(t))->WaitingAt(), 0u) << t;
  EXPECT_EQ(runtime.realtimeSystem.Barriers().FaultCount(), 0u);
  EXPECT_LE(Count(30), 1u);
  ExpectLinesInStep("IO.CycleOutput");
  ExpectEqualWaits(harness);
  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
}

INSTANTIATE_TEST_SUITE_P(Lines, LeavingOp, ::testing::Values(2u, 3u, 4u));

// --- the barrier companion ---------------------------------------------------------------

TEST_F(CycleOnLines, WithACompanionTaskEveryOutputStepEndsBeforeAnySecondOutputStep) {
  Build(3);
  Write(kPidCompanionTask, PlantTask(1));
  ASSERT_EQ(Up(), QB_OK);
  EXPECT_TRUE(unit->HasCompanionRegistration());
  EXPECT_TRUE(Line(1)->IsBarrierCompanion());
  EXPECT_EQ(runtime.FindTask(PlantTask(1))->IoDriverCount(), 2u);
  {
    Harness harness(runtime, Config(HarnessMode::LockStep));
    ASSERT_TRUE(harness.RunCycles(25)) << harness.FailureText();
    const uint64_t before = harness.Waits(1, unit->Barrier1().Cookie());
    log.Clear();
    ASSERT_TRUE(harness.RunCycles(40)) << harness.FailureText();
    // Per cycle: barrier 1, the step-2 wait and the companion's second one.
    EXPECT_EQ(harness.Waits(1, unit->Barrier1().Cookie()) - before, 40u * 3u);
    ExpectEqualWaits(harness);
    std::vector<char> steps;
    for (const Call& call : log.All()) {
      const std::string what = call.what;
      if (what == "MPU.CycleMoverUpdates") steps.push_back('U');
      if (what == "IO.CycleOutput") steps.push_back('S');
    }
    ASSERT_EQ(steps.size(), 40u * 2u * lines);
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], (i / lines) % 2 == 0 ? 'U' : 'S') << i;
    ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
  }
  EXPECT_FALSE(unit->HasCompanionRegistration());
  EXPECT_FALSE(Line(1)->IsBarrierCompanion());
  EXPECT_EQ(runtime.FindTask(PlantTask(1))->IoDriverCount(), 0u);
}

// --- a second OP -------------------------------------------------------------------------

TEST_F(CycleOnLines, OpSafeopOpRunsTheLinesAgain) {
  Build(3);
  ASSERT_EQ(Up(), QB_OK);
  Harness harness(runtime, Config(HarnessMode::LockStep));
  ASSERT_TRUE(harness.RunCycles(40)) << harness.FailureText();
  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
  ASSERT_TRUE(harness.RunCycles(5)) << harness.FailureText();
  const size_t movers = CountOf(log.Names(PlantTask(2)), "MPU.CycleMovers");
  ASSERT_EQ(To(QB_STATE_OP), QB_OK);
  ASSERT_TRUE(harness.RunCycles(40)) << harness.FailureText();
  EXPECT_EQ(CountOf(log.Names(PlantTask(2)), "MPU.CycleMovers"), movers + 20);
  EXPECT_EQ(Count(29), 2u);
  ExpectLinesInStep("MPU.CycleMovers");
  ExpectEqualWaits(harness);
  EXPECT_EQ(runtime.realtimeSystem.Barriers().FaultCount(), 0u);
  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
}

// --- no allocation in the steady cycle -----------------------------------------------------

TEST_F(CycleOnLines, TenThousandCyclesOnFourLinesAllocateNothing) {
  Build(4);
  unit->GetConfig()->TableStatusRecordsEnabled = 1;
  ASSERT_EQ(Up(), QB_OK);
  Harness harness(runtime, Config(HarnessMode::LockStep));
  ASSERT_TRUE(harness.RunCycles(30)) << harness.FailureText();  // the window open, the detection done
  qbstandin::BeginGlobalRegion();
  const bool ok = harness.RunCycles(10000);
  const uint64_t allocations = qbstandin::EndGlobalRegion();
  ASSERT_TRUE(ok) << harness.FailureText();
  EXPECT_EQ(allocations, 0u);
  ExpectLinesInStep("MPU.CycleMovers");
  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
}

}  // namespace
}  // namespace coretest
