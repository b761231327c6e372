// The processing unit's way up, through its cycles and back down, on one to
// four lines, in normal and in auxiliary-task mode: what each transition
// reports, binds and registers, in order, and how often every task waits at
// each barrier in each cycle.
#include <gtest/gtest.h>

#include "core/fakes/UnitPlant.h"
#include "harness/Harness.h"

namespace coretest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// The messages of a start-up without the ones that depend on the process
// (the module's banner, shown once) or on the target (no teaching file).
std::vector<uint32_t> Significant(std::vector<uint32_t> ids) {
  ids.erase(std::remove_if(ids.begin(), ids.end(), [](uint32_t id) { return id == 0 || id == 5003; }), ids.end());
  return ids;
}

struct Shape {
  uint32_t lines;      // working lines, each with a module and a mover
  bool auxiliary;      // and an auxiliary line in auxiliary-task mode (AuxTaskMode 1)
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.lines << " lines" << (s.auxiliary ? " + auxiliary" : ""); }

class StartUpSequence : public UnitPlant, public ::testing::WithParamInterface<Shape> {
 protected:
  // Working lines on tasks 0..n-1, the auxiliary task after them.
  void Build(const Shape& shape) {
    detection.succeedAt = 1;  // without an auxiliary task the first detection pass finds the movers
    PlantPart& part = AddPart();
    for (uint32_t i = 0; i < shape.lines; ++i) {
      ASSERT_NE(AddTask(i), nullptr);
      AddModule(part, i + 1, PlantTask(i));
      AddMover(PlantTask(i));
    }
    if (shape.auxiliary) {
      ASSERT_NE(AddTask(shape.lines), nullptr);
      Write(kPidAuxTask, PlantTask(shape.lines));
      Write(0x030802B3, 1);  // AuxTaskMode
    }
  }
  uint32_t TaskCount(const Shape& shape) const { return shape.lines + (shape.auxiliary ? 1 : 0); }
};

TEST_P(StartUpSequence, UpThroughTheCyclesAndDownAgain) {
  const Shape shape = GetParam();
  Build(shape);
  const uint32_t n = TaskCount(shape);
  const bool second = shape.auxiliary && shape.lines > 1;  // barrier 2 joins the working lines

  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(unit->Registry().lines.Size(), n);
  // The auxiliary line is made in INIT->PREOP, before any mover brings one.
  if (shape.auxiliary) {
    EXPECT_TRUE(Line(0)->IsAuxiliary());
  }
  EXPECT_EQ(unit->Barrier1().IsBound(), n > 1);
  EXPECT_EQ(unit->Barrier1().TaskCount(), n > 1 ? n : 0u);
  EXPECT_EQ(unit->Barrier2().IsBound(), second);
  if (second) {
    EXPECT_EQ(unit->Barrier2().TaskCount(), n - 1);
  }
  const BarrierBinding* step2 = second ? &unit->Barrier2() : (shape.auxiliary ? nullptr : &unit->Barrier1());
  EXPECT_EQ(unit->Step2Barrier(), step2);
  EXPECT_EQ(unit->Step1Barrier(), &unit->Barrier1());
  ASSERT_NE(unit->Realtime(), nullptr);
  // Every task of the system: 250 us, each on a CPU of its own.
  EXPECT_EQ(unit->GetConfig()->CycleTime, 250u);
  EXPECT_EQ(detection.waitLimit, 40000u);  // 10 s in cycles of the first line
  EXPECT_EQ(detection.trigger, static_cast<IDumpTrigger*>(unit));

  ASSERT_EQ(To(QB_STATE_OP), QB_OK);
  std::vector<uint32_t> expected = {1, 2, 4};
  if (n > 1) expected.push_back(26);
  if (second) expected.push_back(26);
  for (uint32_t i = 0; i < (n > 1 ? n : 0); ++i) expected.push_back(27);
  for (uint32_t i = 0; i < (second ? n - 1 : 0); ++i) expected.push_back(27);
  expected.push_back(28);
  EXPECT_EQ(Significant(MessageIds()), expected);
  EXPECT_EQ(ArgumentsOf(1)[0], std::vector<std::string>{std::to_string(shape.lines)});
  EXPECT_EQ(ArgumentsOf(2)[0], std::vector<std::string>{std::to_string(shape.lines)});
  if (n > 1) {
    EXPECT_EQ(ArgumentsOf(26)[0], std::vector<std::string>{std::to_string(n)});
  }
  if (second) {
    EXPECT_EQ(ArgumentsOf(26)[1], std::vector<std::string>{std::to_string(n - 1)});
  }
  // One registration per task, the line as context, sort value 210.
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(runtime.FindTask(PlantTask(i))->IoDriverCount(), 1u) << i;
  EXPECT_FALSE(unit->HasCompanionRegistration());

  {
    HarnessConfig config;
    config.mode = HarnessMode::LockStep;
    config.taskCount = n;
    Harness harness(runtime, config);
    ASSERT_TRUE(harness.RunCycles(60)) << harness.FailureText();
    EXPECT_EQ(Count(29), 1u);
    EXPECT_EQ(Count(30), 0u);
    // Normal operation: no step-2 wait in the input call, one in the output
    // call. Every working line waits at the step-2 barrier, the auxiliary
    // line only at barrier 1.
    const uint32_t before = harness.Waits(0, unit->Barrier1().Cookie());
    ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
    for (uint32_t t = 0; t < n && n > 1; ++t) {
      const bool aux = shape.auxiliary && t == n - 1;
      const uint64_t onFirst = harness.Waits(t, unit->Barrier1().Cookie());
      const uint64_t perCycleFirst = second || shape.auxiliary ? 1 : 2;
      if (t == 0) {
        EXPECT_EQ(onFirst - before, 10 * perCycleFirst);
      }
      if (second) {
        EXPECT_EQ(harness.Waits(t, unit->Barrier2().Cookie()), aux ? 0u : harness.Waits(0, unit->Barrier2().Cookie()))
            << t;
      }
      EXPECT_EQ(onFirst, harness.Waits(0, unit->Barrier1().Cookie())) << t;
    }
    // Every working line ran its steps in each cycle since the window opened.
    for (uint32_t t = 0; t < shape.lines; ++t) {
      const std::vector<std::string> steps = log.Names(PlantTask(t));
      EXPECT_EQ(std::count(steps.begin(), steps.end(), "MPU.CycleMoverUpdates"),
                std::count(steps.begin(), steps.end(), "IO.CycleOutput")) << t;
      EXPECT_GE(std::count(steps.begin(), steps.end(), "MPU.CycleMovers"), 40) << t;
    }
    ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
    // Unhooked: the tasks cycle without the unit.
    ASSERT_TRUE(harness.RunCycles(5)) << harness.FailureText();
  }
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(runtime.FindTask(PlantTask(i))->IoDriverCount(), 0u) << i;
  for (uint32_t i = 0; i < n; ++i) EXPECT_FALSE(RealLine(i)->IsDriverRegistered()) << i;

  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
  EXPECT_FALSE(unit->Barrier1().IsBound());
  EXPECT_FALSE(unit->Barrier2().IsBound());
  EXPECT_EQ(unit->Realtime(), nullptr);
  EXPECT_EQ(runtime.notifications.SubscriptionCount(QB_NOTIFY_STOP), 0u);
  ASSERT_EQ(To(QB_STATE_INIT), QB_OK);
  EXPECT_EQ(tables.releases, 1u);
  for (auto& mover : movers) EXPECT_EQ(mover->refs.load(), 1);
}

// A driver that does nothing, to fill a task's registrations.
class IdleDriver final : public ICyclicIoDriver {
 public:
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override { return QB_OK; }
  QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override { return QB_OK; }
};

class RefusedOp : public StartUpSequence {
 protected:
  void ExpectNothingHooked() {
    uint32_t state = 0;
    unit->GetObjState(&state);
    EXPECT_EQ(state, QB_STATE_SAFEOP);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_FALSE(RealLine(i)->IsDriverRegistered()) << i;
      uint32_t lineState = 0;
      RealLine(i)->GetObjState(&lineState);
      EXPECT_EQ(lineState, QB_STATE_SAFEOP) << i;
    }
    qbstandin::BarrierState barrier{};
    qbstandin::BarrierService& service = runtime.realtimeSystem.Barriers();
    ASSERT_TRUE(service.State(service.SlotOf(unit->Barrier1().Cookie()), &barrier));
    EXPECT_EQ(barrier.participants, 0u);
    EXPECT_EQ(Count(28), 0u);
  }
};

TEST_F(RefusedOp, ATaskThatTakesNoFurtherDriverLeavesNothingHooked) {
  Build(Shape{3, false});
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  IdleDriver idle;
  qbstandin::TaskObject* full = runtime.FindTask(PlantTask(2));
  std::vector<uint64_t> cookies;
  for (uint64_t cookie = 0; QbSucceeded(full->AddIoDriver(&idle, nullptr, 5, &cookie));) cookies.push_back(cookie);
  EXPECT_EQ(To(QB_STATE_OP), QB_DEV_NOMEMORY);
  // The server log shows the task id in hexadecimal.
  EXPECT_EQ(ArgumentsOf(9036), (std::vector<std::vector<std::string>>{{"2010012"}}));
  ExpectNothingHooked();
  for (uint32_t t = 0; t < 2; ++t) EXPECT_EQ(runtime.FindTask(PlantTask(t))->IoDriverCount(), 0u);
  for (uint64_t cookie : cookies) full->RemoveIoDriver(cookie);
  // With room again the next attempt hooks every line.
  ASSERT_EQ(To(QB_STATE_OP), QB_OK);
  for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(runtime.FindTask(PlantTask(t))->IoDriverCount(), 1u);
}

TEST_F(RefusedOp, ATaskThatCannotJoinTheBarrierLeavesNothingHooked) {
  Build(Shape{3, false});
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  qbstandin::TaskObject* gone = runtime.FindTask(PlantTask(1));
  ASSERT_EQ(runtime.server.RemoveObject(PlantTask(1)), QB_OK);
  EXPECT_EQ(To(QB_STATE_OP), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(ArgumentsOf(9037), (std::vector<std::vector<std::string>>{{"2010011"}}));
  EXPECT_EQ(ArgumentsOf(27).size(), 1u);  // the first task joined before
  ExpectNothingHooked();
  ASSERT_EQ(runtime.server.AddObject(PlantTask(1), static_cast<IComponentObject*>(gone)), QB_OK);
}

INSTANTIATE_TEST_SUITE_P(Shapes, StartUpSequence,
                         ::testing::Values(Shape{1, false}, Shape{2, false}, Shape{3, false}, Shape{4, false},
                                           Shape{1, true}, Shape{2, true}, Shape{3, true}));

}  // namespace
}  // namespace coretest
