// The controlled line on two tasks: a group per task, each closing the loop
// around its masses, in lock-step and serialised over seeds while the
// configuration thread rewrites a position gain; and ten thousand cycles of
// both groups, with area switches and mover events, allocating nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "movercontrol/plant/PlantFixture.h"
#include "qb/AllocationCounter.h"

namespace planttest {
namespace {

using qbstandin::HarnessMode;

constexpr uint32_t kContainerA = 0x06010001;
constexpr uint32_t kContainerB = 0x06010101;
constexpr uint32_t kArea = 0x05030001;
constexpr uint32_t kHold = 400;

struct RunMode {
  HarnessMode mode;
  uint64_t seed;
};

qbstandin::HarnessConfig TwoTasks(const RunMode& run) {
  qbstandin::HarnessConfig config;
  config.mode = run.mode;
  config.seed = run.seed;
  config.taskCount = 2;
  config.taskIds = {kTaskId, kOtherTaskId};
  config.timeout = std::chrono::milliseconds(20000);
  return config;
}

// Two movers per task; container B (half the velocity gain) in the area
// [250, 330], which two of them pass.
class TwoTaskPlant : public Plant {
 protected:
  void Build() {
    a = MakeContainer(kContainerA);
    b = MakeContainer(kContainerB);
    double kp = 0.0;
    uint32_t size = 8;
    void* data = &kp;
    ASSERT_EQ(a.velocity->GetObjPara(kPidVelocityKp, size, data, 0), QB_OK);
    ASSERT_EQ(WritePara(b.velocity, kPidVelocityKp, kp / 2), QB_OK);
    AddMover(kTaskId, 100.0, kContainerA);
    AddMover(kTaskId, 700.0, kContainerA);
    AddMover(kOtherTaskId, 200.0, kContainerA);
    AddMover(kOtherTaskId, 600.0, kContainerA);
    for (PlantMover& m : line)
      ASSERT_EQ(WritePara(static_cast<IComponentObject*>(static_cast<ObjectBase*>(m.controller)), kPidSwitchTime,
                          0.005),
                QB_OK);
    AddArea(kArea, 250.0, 330.0, {kContainerB});
  }
  Container a, b;
};

class PlantThreads : public TwoTaskPlant, public ::testing::WithParamInterface<RunMode> {};

TEST_P(PlantThreads, TwoGroupsFollowTheirAxesWhileAGainIsRewritten) {
  Build();
  const Trapezoid moves[4] = {{100.0, 400.0}, {700.0, 650.0}, {200.0, 350.0}, {600.0, 500.0}};
  Start({MoveScript(moves[0], kHold), MoveScript(moves[1], kHold), MoveScript(moves[2], kHold),
         MoveScript(moves[3], kHold)});
  ASSERT_EQ(Manager()->Groups().Size(), 2u);
  EXPECT_NE(&GroupOf(line[0]), &GroupOf(line[2]));
  qbstandin::Harness harness(runtime, TwoTasks(GetParam()));
  Attach(harness);

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> failed{0};
  std::thread parameters([&] {
    for (uint32_t k = 0; !stop.load(); ++k) {
      if (WritePara(a.position, kPidPositionKp, k % 2 ? 0.03 : 0.035) != QB_OK) failed.fetch_add(1);
      std::this_thread::yield();
    }
  });
  const bool ran = harness.RunCycles(kHold + 4000);
  stop.store(true);
  parameters.join();
  ASSERT_TRUE(ran) << harness.FailureText();
  // Settle on the last gain written.
  ASSERT_TRUE(harness.RunCycles(2000)) << harness.FailureText();
  EXPECT_EQ(failed.load(), 0u);
  for (size_t i = 0; i < line.size(); ++i) {
    EXPECT_NEAR(line[i].x, moves[i].to, 0.01) << i;
    EXPECT_EQ(RecordOf(line[i]).EventCode, 0) << i;
    EXPECT_EQ(line[i].axis->FailedCalls(), 0u) << i;
  }
  // The two that passed the area ran on B for a while and are back on A.
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(RecordOf(line[i]).ParameterSetIndex, a.Set()->ParameterSetIndex()) << i;
    EXPECT_EQ(RecordOf(line[i]).PreviousParameterSetIndex, b.Set()->ParameterSetIndex()) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PlantThreads,
                         ::testing::Values(RunMode{HarnessMode::LockStep, 1}, RunMode{HarnessMode::Serialised, 1},
                                           RunMode{HarnessMode::Serialised, 7},
                                           RunMode{HarnessMode::Serialised, 1234}));

// Back and forth through the area, with a fault reset in every pause.
std::vector<MotionAxis::ScriptStep> BackAndForth(double from, double to, uint32_t passes) {
  std::vector<MotionAxis::ScriptStep> script = MoveScript(Trapezoid{from, from}, kHold);
  for (uint32_t p = 0; p < passes; ++p) {
    const Trapezoid move = p % 2 ? Trapezoid{to, from} : Trapezoid{from, to};
    auto steps = MoveScript(move, 0);
    script.insert(script.end(), steps.begin(), steps.end());
    for (uint32_t k = 0; k < 400; ++k) {
      MotionAxis::ScriptStep step = script.back();
      step.controlWord = k == 200 ? 0x8F : 0x0F;
      script.push_back(step);
    }
  }
  return script;
}

class PlantAllocation : public TwoTaskPlant {};

TEST_F(PlantAllocation, TenThousandCyclesOfTwoGroupsWithSwitchesAndEventsAllocateNothing) {
  Build();
  Start({BackAndForth(100.0, 400.0, 8), BackAndForth(700.0, 600.0, 8), BackAndForth(200.0, 450.0, 8),
         BackAndForth(600.0, 500.0, 8)});
  // New placements now and then: event 0x1002 of the movers, grouped.
  line[0].detectionPulseEvery = line[1].detectionPulseEvery = 1500;
  line[2].detectionPulseEvery = 2100;
  qbstandin::Harness harness(runtime, TwoTasks(RunMode{HarnessMode::LockStep, 1}));
  Attach(harness);
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  const size_t eventsBefore = CoreEventIds().size();
  qbstandin::BeginGlobalRegion();
  const bool ran = harness.RunCycles(10000);
  const uint64_t allocations = qbstandin::EndGlobalRegion();
  ASSERT_TRUE(ran) << harness.FailureText();
  EXPECT_EQ(allocations, 0u);
  // The switches and the events happened.
  EXPECT_GT(line[0].axis->Writes(), 10000u);
  uint32_t grouped = 0, single = 0;
  const auto ids = CoreEventIds();
  for (size_t i = eventsBefore; i < ids.size(); ++i) {
    grouped += ids[i] == 5035;
    single += ids[i] == 5034;
  }
  EXPECT_GT(grouped, 0u);  // movers 1 and 2 of the first task together
  EXPECT_GT(single, 0u);   // mover 3 on its own
  // The grouped one names the first mover's controller and counts the others.
  for (const auto& e : runtime.eventLogger.events.Snapshot())
    if (e.eventClass == kControllerCoreEventClass && e.id == 5035) {
      EXPECT_EQ(e.arguments, (std::vector<std::string>{"Controller1", "1"}));
      break;
    }
  EXPECT_EQ(RecordOf(line[0]).PreviousParameterSetIndex, b.Set()->ParameterSetIndex());
}

}  // namespace
}  // namespace planttest
