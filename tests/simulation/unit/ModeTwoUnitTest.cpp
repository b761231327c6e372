// A processing unit in operating mode 2 set up by its start-up with the
// simulation object of its own: the engine's values follow the tasks'
// cycle time, which the lines write into the configuration only after the
// simulation was set up.
#include <gtest/gtest.h>

#include "core/fakes/UnitPlant.h"
#include "qb/QbOsSysControl.h"
#include "simulation/IoModuleSimulation.h"
#include "harness/Harness.h"
#include "simulation/CoilLoadModel.h"
#include "simulation/SimulationEngine.h"

namespace simtest {
namespace {

using namespace QbIoKyr;
using Core::Simulation::CoilLoadModel;
using Core::Simulation::SimulationEngine;
using coretest::PlantTask;

constexpr uint32_t kPidOperationMode = 0x0308022C;

class ModeTwoUnit : public coretest::UnitPlant {
 protected:
  void TearDown() override {
    Down();
    UnitPlant::TearDown();
    CoilLoadModel::InitialiseDefaults();
  }
  void Build(uint32_t cycleTimeNs) {
    ASSERT_NE(AddTask(0, cycleTimeNs), nullptr);
    coretest::PlantPart& part = AddPart();
    AddModule(part, 1, PlantTask(0));
    AddModule(part, 2, PlantTask(0));
    Write(kPidOperationMode, 2);
  }
  SimulationEngine* Engine() { return static_cast<SimulationEngine*>(unit->Registry().engine); }
};

struct CycleCase {
  uint32_t cycleTimeNs;
  uint32_t period;
  double frequency;
};

class ModeTwoUnitCycleTimes : public ModeTwoUnit, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(ModeTwoUnitCycleTimes, TheEngineTakesTheTasksCycleTime) {
  const CycleCase& c = GetParam();
  Build(c.cycleTimeNs);
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(unit->GetConfig()->CycleTime, c.cycleTimeNs / 1000);
  ASSERT_NE(Engine(), nullptr);
  EXPECT_EQ(unit->Registry().simulatedIo, &Engine()->Store());
  EXPECT_EQ(Engine()->ModuleCount(), 2u);
  EXPECT_EQ(Engine()->Store().period, c.period);
  EXPECT_DOUBLE_EQ(CoilLoadModel::CycleFrequency(), c.frequency);
  // The way down clears the registry and ends the unit's own simulation:
  // nothing in the registry points at it or its engine afterwards.
  Down();
  EXPECT_EQ(unit->Registry().simulation, nullptr);
  EXPECT_EQ(unit->Registry().engine, nullptr);
  EXPECT_EQ(unit->Registry().simulatedIo, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, ModeTwoUnitCycleTimes,
                         ::testing::Values(CycleCase{250000, 40, 4000.0}, CycleCase{500000, 20, 2000.0},
                                           CycleCase{1000000, 10, 1000.0}));

// A PS that fails after the simulation's set-up (the runtime's realtime
// system is missing at step 17) and then passes: the unit's own
// simulation is kept, and the second set-up leaves one object per module,
// the first set-up's ones released.
TEST_F(ModeTwoUnit, APsFailingAfterTheSetUpThenPassingKeepsOneObjectPerModule) {
  Build(250000);
  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
  RegisterAll();
  const auto liveBlocks = [] {
    QbMemStats stats{};
    QbStandInGetMemStats(&stats);
    return stats.liveBlocks;
  };
  ASSERT_EQ(runtime.server.RemoveObject(QB_OID_REALTIME_SYSTEM), QB_OK);
  EXPECT_NE(To(QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(runtime.server.AddObject(QB_OID_REALTIME_SYSTEM, static_cast<IComponentObject*>(&runtime.realtimeSystem)),
            QB_OK);
  SimulationEngine* first = Engine();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ModuleCount(), 2u);
  EXPECT_EQ(first->LocalModuleCount(), 2u);
  const int64_t afterFailure = liveBlocks();
  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK) << ::testing::PrintToString(MessageIds());
  EXPECT_EQ(Engine(), first);
  EXPECT_EQ(Engine()->ModuleCount(), 2u);
  EXPECT_EQ(Engine()->LocalModuleCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i)
    EXPECT_EQ(Engine()->SimulatedModule(i)->ModuleRecord(), Engine()->Store().ModuleIoRecord(i));
  // Down to PREOP and up again: each set-up replaces the objects of the
  // one before, so SAFEOP holds the same blocks each time.
  const int64_t inSafeop = liveBlocks();
  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
  ASSERT_EQ(To(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(liveBlocks(), inSafeop);
  EXPECT_GT(inSafeop, afterFailure);  // the realtime system and barriers the failed PS never took
}

// A unit started without module I/O switched to mode 2, and again: each
// switch sets the simulation up anew with one object per module.
TEST_F(ModeTwoUnit, ASwitchToModeTwoSetsTheSimulationUpOncePerSwitch) {
  ASSERT_NE(AddTask(0, 250000), nullptr);
  coretest::PlantPart& part = AddPart();
  AddModule(part, 1, PlantTask(0));
  AddModule(part, 2, PlantTask(0));
  Write(kPidOperationMode, 1);
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(Engine(), nullptr);
  ASSERT_EQ(unit->SetOperationMode(2), QB_OK);
  SimulationEngine* engine = Engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->ModuleCount(), 2u);
  ASSERT_EQ(unit->SetOperationMode(2), QB_OK);
  EXPECT_EQ(Engine(), engine);
  EXPECT_EQ(engine->ModuleCount(), 2u);
  EXPECT_EQ(engine->LocalModuleCount(), 2u);
  EXPECT_EQ(unit->SetOperationMode(3), QB_DEV_INVALIDVALUE);
}

TEST_F(ModeTwoUnit, TheMasterLinesOutputCallRunsTheEnginesStep) {
  Build(250000);
  detection.succeedAt = 1;
  ASSERT_EQ(Up(), QB_OK);
  ASSERT_NE(Engine(), nullptr);
  EXPECT_TRUE(Engine()->FirstCycle());
  qbstandin::HarnessConfig config;
  config.mode = qbstandin::HarnessMode::SingleTask;
  config.startTicks = 10'000'000;
  {
    qbstandin::Harness harness(runtime, config);
    ASSERT_TRUE(harness.RunCycles(30)) << harness.FailureText();
    EXPECT_FALSE(Engine()->FirstCycle());
    Down();
  }
}

}  // namespace
}  // namespace simtest
