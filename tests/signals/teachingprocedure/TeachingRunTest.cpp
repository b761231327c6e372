// Teaching runs on the master line: when the modules are started and
// finished, the states on the way, the messages, and the cycle's
// allocations.
#include <gtest/gtest.h>

#include <vector>

#include "qb/AllocationCounter.h"
#include "signals/teachingprocedure/TeachingFixtures.h"

namespace teachingproceduretest {
namespace {

// A run leaves idle with the first cycle after an accepted request, stays in running until the
// cycle that finishes the modules, spends one cycle in check and returns to idle. The tests drive
// this by calling Cycle and compare the states seen after each cycle with the clock values the
// modules noted when they were started and finished.
constexpr uint32_t kIdle = TeachingProcedure::kStateIdle;
constexpr uint32_t kCheck = TeachingProcedure::kStateCheck;
constexpr uint32_t kRunning = TeachingProcedure::kStateRunning;

// The state after each cycle, collapsed into runs {state, cycles}.
struct StateRun {
  uint32_t state;
  uint32_t cycles;
  // Lets EXPECT_EQ compare whole vectors of runs.
  bool operator==(const StateRun&) const = default;
};

// Reads the state after each cycle, so the idle state before the first cycle is not in the result.
// A request that was not taken up would give just {idle, 1}. If the limit is reached first, the
// last entry is not idle and a comparison by the caller fails.
std::vector<StateRun> CycleUntilIdle(TeachingSystem& s, uint32_t limit = 100000) {
  std::vector<StateRun> runs;
  for (uint32_t i = 0; i < limit; ++i) {
    s.Cycle();
    const uint32_t state = s.State();
    if (!runs.empty() && runs.back().state == state) {
      ++runs.back().cycles;
    } else {
      runs.push_back({state, 1});
    }
    if (state == kIdle) break;
  }
  return runs;
}

// Gives the first report with the id, or nullptr. The pointer leads into the logger's own list, so
// use it before the reports are cleared.
const coretest::Report* Find(const coretest::CapturingLogger& logger, uint32_t id) {
  for (const coretest::Report& r : logger.reports) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

TEST(TeachingRun, AStandstillRunStartsAndFinishesItsModules4000CyclesApart) {
  TeachingSystem s;
  s.StartUp();
  ASSERT_TRUE(s.procedure.IsReady());
  s.logger.reports.clear();
  ASSERT_EQ(s.StartStandstill(1, "1, 3"), QB_OK);

  // Cycle advances the clock before it runs the procedure, so the next cycle sees clock + 1.
  const uint64_t startCycle = s.clock + 1;
  // With S as the starting cycle, the state is running after cycles S to S + 3999, which makes
  // 4000. Cycle S + 4000 finishes the modules and leaves check, and S + 4001 leaves idle.
  const std::vector<StateRun> states = CycleUntilIdle(s);
  // 7 from the starting cycle until the finishing one, which leaves 6.
  EXPECT_EQ(states, (std::vector<StateRun>{{kRunning, 4000}, {kCheck, 1}, {kIdle, 1}}));
  EXPECT_EQ(s.Module(1).startedAt, startCycle);
  EXPECT_EQ(s.Module(1).finishedAt, startCycle + 4000);
  EXPECT_EQ(s.Module(3).finishedAt, startCycle + 4000);
  EXPECT_EQ(s.Module(2).starts + s.Module(2).finishes, 0u);
  EXPECT_FALSE(s.Module(1).running);

  // Message 9 comes with the start and 10 with the finish, each carrying the number of modules.
  // Message 36 comes from the check that passed.
  EXPECT_EQ(s.logger.Ids(), (std::vector<uint32_t>{9, 10, 36}));
  EXPECT_EQ(Find(s.logger, 9)->numbers, std::vector<double>{2});
  EXPECT_EQ(Find(s.logger, 10)->numbers, std::vector<double>{2});
  EXPECT_EQ(s.file.digests.load(), 1u);  // after the run, before the check
  EXPECT_EQ(s.procedure.PendingRequests(), 0u);
  EXPECT_EQ(s.procedure.Limit(), 0u);
  EXPECT_TRUE(s.procedure.IsReady());
}

TEST(TeachingRun, TwoStandstillRunsInARowEachLast4000Cycles) {
  TeachingSystem s;
  s.StartUp();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Option 0 teaches every module except those named, so an empty text selects them all.
    ASSERT_EQ(s.StartStandstill(0, ""), QB_OK);
    const uint64_t startCycle = s.clock + 1;
    EXPECT_EQ(CycleUntilIdle(s), (std::vector<StateRun>{{kRunning, 4000}, {kCheck, 1}, {kIdle, 1}}));
    for (FixtureModule& m : s.modules) {
      EXPECT_EQ(m.startedAt, startCycle);
      EXPECT_EQ(m.finishedAt, startCycle + 4000);
      // The counter is never reset between the runs, so it shows exactly one start per run.
      EXPECT_EQ(m.starts, uint32_t(run + 1));
    }
  }
}

TEST(TeachingRun, StopDuringAStandstillRunIsRefusedAndTheRunKeepsItsLength) {
  TeachingSystem s;
  s.StartUp();
  ASSERT_EQ(s.StartStandstill(1, "2"), QB_OK);
  const uint64_t startCycle = s.clock + 1;
  // These cycles are S to S + 99, so the Stop below falls well inside the run.
  for (int i = 0; i < 100; ++i) s.Cycle();
  EXPECT_EQ(s.procedure.Stop(), QB_DEV_INVALIDSTATE);
  CycleUntilIdle(s);
  EXPECT_EQ(s.Module(2).finishedAt, startCycle + 4000);
}

TEST(TeachingRun, AMovementRunLastsUntilStopAndEndsInTheNextCycle) {
  TeachingSystem s({Family::Hall, Family::Hall});
  s.StartUp();
  s.logger.reports.clear();
  ASSERT_EQ(s.StartMovement(1, "1-2"), QB_OK);
  for (int i = 0; i < 10000; ++i) s.Cycle();  // far past the time-out of a Standstill run
  ASSERT_EQ(s.State(), kRunning);
  EXPECT_EQ(s.Module(1).finishes, 0u);
  EXPECT_EQ(s.procedure.Stop(), QB_OK);
  // Stop only asks for the end. The modules are finished by the following cycle, at clock + 1, and
  // no further running state is seen.
  const uint64_t stoppedAt = s.clock;
  EXPECT_EQ(CycleUntilIdle(s), (std::vector<StateRun>{{kCheck, 1}, {kIdle, 1}}));
  EXPECT_EQ(s.Module(1).finishedAt, stoppedAt + 1);
  EXPECT_EQ(s.Module(2).finishedAt, stoppedAt + 1);
  EXPECT_EQ(s.logger.Ids(), (std::vector<uint32_t>{9, 10, 36}));
  EXPECT_EQ(s.procedure.Stop(), QB_DEV_INVALIDSTATE);  // nothing runs any more
}

TEST(TeachingRun, AModuleNamedTwiceIsStartedOnceAndAnEmptySelectionRunsLikeAnyOther) {
  TeachingSystem s;
  s.StartUp();
  s.logger.reports.clear();
  // Three ways to name module 1. It must be started once and counted once, or message 9 would
  // carry 3.
  ASSERT_EQ(s.StartStandstill(1, "1,1,1-1"), QB_OK);
  CycleUntilIdle(s);
  EXPECT_EQ(s.Module(1).starts, 1u);
  EXPECT_EQ(s.Module(1).finishes, 1u);
  EXPECT_EQ(Find(s.logger, 9)->numbers, std::vector<double>{1});

  s.logger.reports.clear();
  // Unlike option 0, option 1 with an empty text selects no module. The run still takes its full
  // length and reports a count of 0.
  ASSERT_EQ(s.StartStandstill(1, ""), QB_OK);
  EXPECT_EQ(CycleUntilIdle(s), (std::vector<StateRun>{{kRunning, 4000}, {kCheck, 1}, {kIdle, 1}}));
  EXPECT_EQ(s.logger.Ids(), (std::vector<uint32_t>{9, 10, 36}));
  EXPECT_EQ(Find(s.logger, 9)->numbers, std::vector<double>{0});
}

TEST(TeachingRun, ARunThatLeavesAModuleFailingTheCheckClosesTheGate) {
  TeachingSystem s;
  s.StartUp();
  ASSERT_TRUE(s.procedure.IsReady());
  // Changed only after the start-up, so the gate is open first and it is this run's check that
  // closes it.
  s.Module(2).rangeAccepted = false;
  ASSERT_EQ(s.StartStandstill(1, "2"), QB_OK);
  // The request is already accepted here, yet message 9 is still expected: the starting cycle
  // reports it, not the request.
  s.logger.reports.clear();
  CycleUntilIdle(s);
  // Only module 2 holds taught data: one module tested, and it failed.
  EXPECT_EQ(s.logger.Ids(), (std::vector<uint32_t>{9, 10, 9061}));
  EXPECT_EQ(Find(s.logger, 9061)->numbers, (std::vector<double>{1, 1}));
  EXPECT_FALSE(s.procedure.IsReady());
}

TEST(TeachingRun, AWholeRunAllocatesNothingInTheCycle) {
  // Declared before the system so that it is destroyed after the procedure that was given its
  // address.
  CountingLogger counting;
  TeachingSystem s({Family::Encoder, Family::Encoder, Family::Hall});
  s.file.loaded = true;
  s.Init(&counting);
  const std::vector<uint8_t> standstill = Request(1, "1-2");
  const std::vector<uint8_t> movement = Request(1, "3, 3");

  // The request buffers, the system and Init come before the scope, so only the cycles and the
  // start and stop calls are counted.
  qbstandin::AllocationScope scope;
  s.RunStartUp();  // through the file's apply and the check
  ASSERT_EQ(s.State(), kIdle);
  ASSERT_EQ(s.procedure.StartStandstill(1028, standstill.data()), QB_OK);
  // 4000 cycles running, one in check and one back to idle.
  for (uint32_t i = 0; i < 4002; ++i) s.Cycle();
  ASSERT_EQ(s.State(), kIdle);
  ASSERT_EQ(s.procedure.StartMovement(1028, movement.data()), QB_OK);
  for (uint32_t i = 0; i < 100; ++i) s.Cycle();
  ASSERT_EQ(s.procedure.Stop(), QB_OK);
  // One cycle for check, one for idle and one to spare.
  for (uint32_t i = 0; i < 3; ++i) s.Cycle();
  EXPECT_EQ(scope.Count(), 0u);

  EXPECT_EQ(s.State(), kIdle);
  EXPECT_EQ(s.Module(1).finishes, 1u);
  EXPECT_EQ(s.Module(3).finishes, 1u);  // named twice, started once
  EXPECT_EQ(counting.Count(9), 2u);
  EXPECT_EQ(counting.Count(10), 2u);
  EXPECT_EQ(counting.Count(12), 1u);  // the file was applied
}

}  // namespace
}  // namespace teachingproceduretest
