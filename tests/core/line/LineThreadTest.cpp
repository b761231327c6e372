// Processing lines on the stand-in's tasks, one thread per task in lock-step:
// every task's steps reach the neighbours in the line's order with the
// line's own index, and movers deregistering while the lines cycle are
// never seen half-removed or after they were let go.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/KyrProcessingLine.h"
#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeTrackModel.h"
#include "core/fakes/NeighbourFakes.h"
#include "framework/object/ObjectMemory.h"
#include "harness/Harness.h"

namespace coretest {
namespace {

using Strings = std::vector<std::string>;

// Two tasks keep a line's index apart from its task ordinal. The fixture reverses them with kTasks
// - 1 - t, so task 0 gets line index 1 and task 1 gets line index 0. With a single task both would
// be 0 and the test could not tell them apart.
constexpr uint32_t kTasks = 2;
constexpr uint32_t kMoversPerLine = 8;

// Calls the line's steps in the order the processing unit calls them,
// without its barriers.
class StepDriver final : public ICyclicIoDriver {
 public:
  // The driver is a member of the fixture, so its lifetime does not depend on references. AddRef
  // and Release answer a constant, and Release never deletes.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void**) override { return QB_DEV_NOIFACE; }
  uint32_t Release() override { return 1; }
  // The context must be the line's ProcessingLineInterface pointer. The cast from void* adjusts
  // nothing, so a pointer to another base of the line would call through the wrong table.
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void* context) override {
    auto* line = static_cast<ProcessingLineInterface*>(context);
    line->InputStep();
    line->MoverStep();
    line->MarkInputEnd();
    return 0;
  }
  QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void* context) override {
    auto* line = static_cast<ProcessingLineInterface*>(context);
    line->OutputStep();
    line->MarkOutputStep();
    line->SecondOutputStep();
    return 0;
  }
};

// The task count comes from kTasks because the fixture asks the harness for Task(t) for each index
// below it.
qbstandin::HarnessConfig LockStep() {
  qbstandin::HarnessConfig config;
  config.mode = qbstandin::HarnessMode::LockStep;
  config.taskCount = kTasks;
  return config;
}

class LineThreadTest : public ::testing::Test {
 protected:
  // Works in two passes. The first fills the registry with both tasks' modules and movers, and the
  // second builds one line per task on top of it. An ASSERT that fails here returns at once, and
  // GoogleTest still runs TearDown.
  void SetUp() override {
    registry.config = &config;
    registry.baseUnitSystem = &baseUnits;
    registry.moduleSystem = &lypModules;
    for (uint32_t t = 0; t < kTasks; ++t) {
      const uint32_t task = harness.Task(t).ObjectId();
      modules[t].taskObjectId = task;
      registry.AddModule(&modules[t]);
      // The ranges are filed under the task's object id, not its ordinal. Both systems get an
      // entry for each task, which is what the range count of 1 in the order test rests on.
      baseUnits.ranges.PushBack({task, MakeProcessingRange(t, t)});
      lypModules.ranges.PushBack({task, MakeProcessingRange(t, t)});
      for (uint32_t m = 0; m < kMoversPerLine; ++m) {
        FakeMover& mover = movers[t][m];
        // Gives each mover its own id across both tasks: task 0 has 0x400 to 0x407 and task 1 has
        // 0x408 to 0x40F.
        mover.objectId = 0x400 + t * kMoversPerLine + m;
        mover.taskObjectId = task;
        registry.AddMover(&mover);
      }
    }
    // The tables are initialised after the loop, when the registry already holds both modules and
    // all 16 movers.
    moduleTable.Initialize(&registry);
    moverTable.Initialize(&registry);

    for (uint32_t t = 0; t < kTasks; ++t) {
      auto& repository = repositories[t];
      repository = std::make_unique<FakeRepository>(&runtime.server, FakeRepository::Mode::Real);
      repository->fakeIoOnly = true;
      repository->fakeIo.ready = true;
      repository->fakeIo.log = &log;
      repository->fakeIo.SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
      repository->registry = &registry;
      repository->logger = &logger;
      repository->tables = &tables;
      repository->detection = &detection;

      // The fixture takes its own reference here and gives it back in TearDown.
      KyrProcessingLine* line = NewComponentObject<KyrProcessingLine>();
      line->AddRef();
      uint32_t id = 0;
      runtime.server.AssignObjectId(&id);
      line->SetObjectId(id);
      line->SetObjectName("ProcessingLine");
      ASSERT_EQ(line->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
      // The line index is the creation order, which need not be the task's
      // ordinal in the tables: the second task's line was made first.
      line->SetLineIndex(kTasks - 1 - t);
      line->SetTaskObjectId(harness.Task(t).ObjectId());
      line->SetLogger(&logger);
      line->SetRepository(repository.get());
      line->SetRegistry(&registry);
      line->AddModule(&modules[t]);
      for (FakeMover& mover : movers[t]) line->AddMover(&mover);
      // Ranges and task binding come last, when the line has its task id, registry, repository,
      // module and movers. The pointer enters lines[t] only after both have succeeded.
      ASSERT_EQ(line->ConfigureIndexRanges(), QB_OK);
      ASSERT_EQ(line->BindTask(), QB_OK);
      lines[t] = line;
    }
  }

  // Takes the lines down before the I/O fakes, because each line still holds a plain pointer to
  // its repository until it is released.
  void TearDown() override {
    for (KyrProcessingLine* line : lines) {
      // The entry is still null if SetUp stopped before it finished this line.
      if (!line) continue;
      // The result is not checked, since a test that called StopCycling has already unregistered
      // the driver.
      line->UnregisterCyclicDriver();
      // Walks down one state at a time and skips the steps already behind the line. A line left in
      // SAFEOP skips the first target, then goes to PREOP and to INIT. The comparison relies on
      // the state constants rising from INIT to OP.
      for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
        uint32_t state = 0;
        line->GetObjState(&state);
        if (state > target) line->SetObjState(target, &runtime.server, nullptr);
      }
      line->Release();
    }
    for (auto& repository : repositories) {
      if (repository) repository->fakeIo.SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    }
  }

  // The driver is registered only once the line is in OP, so its steps are not driven during the
  // state changes.
  void StartCycling() {
    for (KyrProcessingLine* line : lines) {
      ASSERT_EQ(line->SetSafeop(), QB_OK);
      ASSERT_EQ(line->SetOp(), QB_OK);
      ASSERT_EQ(line->RegisterCyclicDriver(&driver), QB_OK);
    }
  }

  // Reverses StartCycling: the driver goes first, then the line leaves OP. It uses EXPECT, so a
  // failure on one line does not keep the other from being stopped. The lines remain in SAFEOP and
  // can still be inspected.
  void StopCycling() {
    for (KyrProcessingLine* line : lines) {
      EXPECT_EQ(line->UnregisterCyclicDriver(), QB_OK);
      EXPECT_EQ(line->SetSafeop(), QB_OK);
    }
  }

  qbstandin::Runtime runtime;
  // Members are built in the order they are declared, so the runtime must stand before the
  // harness, and the log before the fakes that are given it.
  qbstandin::Harness harness{runtime, LockStep()};
  CallLog log;
  CapturingLogger logger;
  KyrConfigBlock config;
  ObjectRegistry registry;
  FakeLypBaseUnitSystem baseUnits{log};
  FakeLypModuleSystem lypModules{log};
  FakeDetection detection{log};
  FakePositionTables tables{log};
  FakeMotorModule modules[kTasks];
  FakeMover movers[kTasks][kMoversPerLine];
  ModuleTable moduleTable;
  MoverTable moverTable;
  std::unique_ptr<FakeRepository> repositories[kTasks];
  // Each entry that is set stands for one reference owned by the fixture.
  KyrProcessingLine* lines[kTasks] = {};
  StepDriver driver;
};

TEST_F(LineThreadTest, EveryTaskReachesTheNeighboursInTheLinesOrderWithItsLineIndex) {
  StartCycling();
  constexpr uint64_t kCycles = 50;
  ASSERT_TRUE(harness.RunCycles(kCycles)) << harness.FailureText();
  StopCycling();

  // One cycle's calls in the order one task must log them. The check below takes entry i % 8, so
  // call 8 must be IO.CycleInput again and call 13 must be LypBaseUnits.CycleRanges.
  const Strings cycle{"IO.CycleInput",
                      "LypModules.ClearReceiveFlags",
                      "LypModules.ReceiveRanges",
                      "Detection.CyclicMoverUpdate",
                      "Tables.RunMoverUpdates",
                      "LypBaseUnits.CycleRanges",
                      "IO.CycleOutput",
                      "LypModules.SendRanges"};
  for (uint32_t t = 0; t < kTasks; ++t) {
    // Both threads write to the same log and their calls may interleave, so the order is judged
    // for each task by itself. Each should have 50 x 8 = 400 calls.
    const std::vector<Call> calls = log.OfTask(harness.Task(t).ObjectId());
    ASSERT_EQ(calls.size(), kCycles * cycle.size()) << t;
    for (size_t i = 0; i < calls.size(); ++i) {
      const Call& call = calls[i];
      ASSERT_EQ(call.what, cycle[i % cycle.size()]) << "task " << t << " call " << i;
      const std::string what = call.what;
      if (what == "IO.CycleInput" || what == "IO.CycleOutput") {
        EXPECT_EQ(call.a, t);  // the task ordinal
      }
      if (what == "LypModules.ClearReceiveFlags" || what == "Detection.CyclicMoverUpdate" ||
          what == "Tables.RunMoverUpdates") {
        EXPECT_EQ(call.a, kTasks - 1 - t) << what;  // the line index
      }
      if (what == "Detection.CyclicMoverUpdate") {
        EXPECT_EQ(call.b, kMoversPerLine);
      }
      // Matches names that start with "Lyp", which are four of the eight calls in a cycle.
      if (what.rfind("Lyp", 0) == 0) {
        EXPECT_EQ(call.b, 1u) << what;  // the line's one LYP range
      }
    }
  }
}

TEST_F(LineThreadTest, MoversDeregisteringWhileTheLinesCycleLeaveWhenTheLinesLeaveOp) {
  StartCycling();
  // The two flags are shared between the threads and therefore atomic. The failure text is a plain
  // string: the cycling thread writes it before it ends, and this thread reads it only after the
  // join.
  std::atomic<bool> ok{true};
  std::atomic<bool> removed{false};
  std::string failure;
  // The tasks cycle until the removals are done and some cycles more, so
  // every removal falls between two cycles however the threads are
  // scheduled.
  std::thread cycles([&] {
    bool running = true;
    while (running && !removed.load()) running = harness.RunCycles(10);
    // These 20 cycles run after the removals are finished, so the update count must rise beyond
    // the one taken at that moment.
    if (running) running = harness.RunCycles(20);
    if (!running) {
      failure = harness.FailureText();
      ok = false;
    }
  });
  // Deregister every mover while the tasks run, from the configuration
  // context, as the processing unit's removal does.
  while (ok && log.Count("Detection.CyclicMoverUpdate") < 20) std::this_thread::yield();
  for (uint32_t m = 0; m < kMoversPerLine; ++m) {
    for (uint32_t t = 0; t < kTasks; ++t) {
      // The first call deregisters the mover and the second finds it gone, although the list that
      // the tasks walk still holds it until the line leaves OP.
      EXPECT_TRUE(lines[t]->RemoveMover(&movers[t][m]));
      EXPECT_FALSE(lines[t]->RemoveMover(&movers[t][m]));
    }
    // Gives the cycling threads a chance to run between one pair of removals and the next.
    std::this_thread::yield();
  }
  // The count must be taken before the flag is set, because setting it lets the cycling thread
  // finish.
  const size_t updatesAtRemoval = log.Count("Detection.CyclicMoverUpdate");
  removed = true;
  cycles.join();
  ASSERT_TRUE(ok) << failure;
  // The removals were made while the tasks were still cycling.
  EXPECT_LT(updatesAtRemoval, log.Count("Detection.CyclicMoverUpdate"));

  // While OP held, every cycle saw each line's whole list.
  for (const Call& call : log.All()) {
    if (std::string(call.what) == "Detection.CyclicMoverUpdate" || std::string(call.what) == "Tables.RunMoverUpdates") {
      ASSERT_EQ(call.b, kMoversPerLine);
    }
  }
  StopCycling();
  for (uint32_t t = 0; t < kTasks; ++t) {
    // The mover count and the list's size part ways here: the count falls to 0 while the list
    // keeps 8 places, all null. Code that walks the list must therefore expect null entries.
    EXPECT_EQ(lines[t]->GetMoverCount(), 0u);
    SdkVector<MoverInterface*>* list = lines[t]->GetMoverProcessingInterface()->GetMoverList();
    EXPECT_EQ(list->Size(), kMoversPerLine);  // the entries keep their places
    for (MoverInterface* entry : *list) EXPECT_EQ(entry, nullptr);
  }
  log.Clear();
  // The steps are called directly from the test's thread, now that no driver is registered. The
  // update is still called once, with a count of 0 and not the 8 places of the list.
  lines[0]->MoverStep();
  lines[0]->OutputStep();
  ASSERT_EQ(log.Count("Detection.CyclicMoverUpdate"), 1u);
  EXPECT_EQ(log.All()[0].b, 0u);
}

}  // namespace
}  // namespace coretest
