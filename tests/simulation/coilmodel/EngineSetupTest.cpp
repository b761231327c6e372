// The engine's module set-up over position tables of drive-layer modules:
// the store behind every module's drive record, one simulated I/O object
// per module (the simulation's, or one of the engine's own) with its store
// record, attached to its module.
#include <gtest/gtest.h>

#include "core/KyrConfigBlock.h"
#include "simulation/IoModuleSimulation.h"
#include "simulation/KyrSimulation.h"
#include "simulation/SimulationEngine.h"
#include "track/positiontables/TablesFixture.h"

namespace simtest {
namespace {

using namespace QbIoKyr;
using drivetest::ModuleSetup;
using drivetest::TablesFixture;


TEST(EngineSetupTest, EveryModuleGetsTheStoreAndALocalObjectWithoutAServer) {
  TablesFixture fixture({{}, {.coils = 45}});
  KyrConfigBlock config;
  config.SetCycleTime(500);
  fixture.registry.config = &config;
  ASSERT_EQ(fixture.Initialize(), QB_OK);
  fixture.tables->SetCoilCurrentPattern(drivetest::SharedPattern(0));
  fixture.LinkAll();
  // The simulation has no object server yet (INIT): the engine makes the
  // objects itself.
  SharedPtr<KyrSimulationInterface> simulation = Core::Simulation::KyrSimulation::CreateOwned();
  auto* object = static_cast<Core::Simulation::KyrSimulation*>(simulation->GetComponentObject());
  simulation->Setup(&fixture.registry);
  Core::Simulation::SimulationEngine* engine = object->Engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(fixture.registry.engine, engine);
  EXPECT_EQ(fixture.registry.simulatedIo, &engine->Store());
  EXPECT_EQ(fixture.registry.simulation, simulation.Get());
  ASSERT_EQ(engine->ModuleCount(), 2u);
  EXPECT_EQ(engine->LocalModuleCount(), 2u);
  SimulatedModuleIo& store = engine->Store();
  EXPECT_EQ(store.CoilCount(), 60u);
  EXPECT_EQ(store.period, 20u);
  EXPECT_DOUBLE_EQ(Core::Simulation::CoilLoadModel::CycleFrequency(), 2000.0);
  EXPECT_NE(store.coilModel, nullptr);
  for (uint32_t i = 0; i < 2; ++i) {
    Core::Simulation::IoModuleSimulation* simulated = engine->SimulatedModule(i);
    ASSERT_NE(simulated, nullptr);
    EXPECT_EQ(simulated->ModuleRecord(), store.ModuleIoRecord(i));
    EXPECT_EQ(simulated->CoilCount(), fixture.modules[i].coilCount);
    EXPECT_EQ(fixture.tables->DriveAt(i)->GetDriveRecord()->setValues,
              reinterpret_cast<uint16_t*>(store.setCounts + (i == 0 ? 0 : 15)));
  }
  // A second set-up starts from empty lists.
  simulation->Setup(&fixture.registry);
  EXPECT_EQ(engine->ModuleCount(), 2u);
  EXPECT_EQ(engine->LocalModuleCount(), 2u);
  Core::Simulation::CoilLoadModel::InitialiseDefaults();
}

// The simulation going before the unit clears its registry takes the
// registry's references to it, its engine and its store with it; told to
// forget the registry first, it touches the registry no more.
TEST(EngineSetupTest, TheRegistryKeepsNoReferenceToASimulationThatWent) {
  for (bool forgetFirst : {false, true}) {
    SCOPED_TRACE(forgetFirst);
    TablesFixture fixture({{}, {.coils = 45}});
    KyrConfigBlock config;
    fixture.registry.config = &config;
    ASSERT_EQ(fixture.Initialize(), QB_OK);
    fixture.tables->SetCoilCurrentPattern(drivetest::SharedPattern(0));
    fixture.LinkAll();
    SharedPtr<KyrSimulationInterface> simulation = Core::Simulation::KyrSimulation::CreateOwned();
    simulation->Setup(&fixture.registry);
    ASSERT_NE(fixture.registry.engine, nullptr);
    ASSERT_NE(fixture.registry.simulatedIo, nullptr);
    ObjectRegistry other;
    simulation->ForgetRegistry(&other);  // not its registry: nothing changes
    EXPECT_EQ(fixture.registry.simulation, simulation.Get());
    EXPECT_NE(fixture.registry.engine, nullptr);
    // A value the simulation must leave alone once it forgot the registry.
    SimulatedModuleIo unrelated;
    if (forgetFirst) {
      simulation->ForgetRegistry(&fixture.registry);
      EXPECT_EQ(fixture.registry.simulation, nullptr);
      EXPECT_EQ(fixture.registry.engine, nullptr);
      EXPECT_EQ(fixture.registry.simulatedIo, nullptr);
      fixture.registry.simulatedIo = &unrelated;
    }
    simulation = SharedPtr<KyrSimulationInterface>();
    EXPECT_EQ(fixture.registry.simulation, nullptr);
    EXPECT_EQ(fixture.registry.engine, nullptr);
    EXPECT_EQ(fixture.registry.simulatedIo, forgetFirst ? &unrelated : nullptr);
    fixture.registry.simulatedIo = nullptr;
  }
}

}  // namespace
}  // namespace simtest
